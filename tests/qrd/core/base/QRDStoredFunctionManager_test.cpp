#include "qrd/core/base/QRDStoredFunctionManager.h"

#include <gtest/gtest.h>

#include "tests/qrd/core/base/StoredFunctionDoubles.h"

namespace qrd {
namespace {

using core_test::TFakeStoredFunctionCatalog;
using Call = TFakeStoredFunctionCatalog::Call;

template <class T>
T* Token(int n) {
    static char storage[16];
    return reinterpret_cast<T*>(&storage[n]);
}

TEST(QRDStoredFunctionManager, ANewCatalogHasAZeroHeaderAndKnowsItsDatabase) {
    TFakeStoredFunctionCatalog catalog(Token<TQRDDatabaseData>(1));
    EXPECT_EQ(catalog.DatabaseData(), Token<TQRDDatabaseData>(1));
    EXPECT_EQ(catalog.Header().Count, 0);
    EXPECT_EQ(catalog.Header().State, 0u);
}

TEST(QRDStoredFunctionManager, CallsThroughTheBaseReachTheCatalogClass) {
    TFakeStoredFunctionCatalog fake(nullptr);
    TQRDStoredFunctionManager& catalog = fake;
    auto* session = Token<TQRDBaseSession>(2);
    catalog.Lock(true);
    catalog.DropStoredFunction(session, u"F");
    catalog.Unlock();
    EXPECT_EQ(catalog.FindStoredFunction(u"G"), u"result");
    std::u16string sql = u"before";
    catalog.ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql, u"result");
    EXPECT_EQ(fake.Calls, (std::vector<Call>{{"Lock(true)", u"", {}},
                                             {"DropStoredFunction", u"F", {session}},
                                             {"Unlock", u"", {}},
                                             {"FindStoredFunction", u"G", {}},
                                             {"ExportStoredFunctionsToSQL", u"before", {}}}));
}

}  // namespace
}  // namespace qrd
