// The stored-function catalog of a disk database: its internal file and header, and
// what one copy of the catalog sees of another copy's changes through the file.

#include "qrd/storage/tables/QRDDiskStoredFunctionManager.h"

#include <gtest/gtest.h>

#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::Error;
using tables_test::ErrorOf;
using tables_test::InternalFileData;
using tables_test::Le32;

// One copy of a database's catalog, over a page manager of its own, as another
// process would hold it.
struct CatalogCopy {
    // startPage is shared by reference between the copies of a test. The copy made with create
    // true has to come first, because the value starts at -1 and the later copies locate the
    // catalog's file through it.
    CatalogCopy(ifile_test::DiskDatabase& db, int32_t& startPage, bool create)
        : Manager(db.Open(false)) {
        Data.SetPageManager(Manager.get());
        Catalog = std::make_unique<TQRDDiskStoredFunctionManager>(&Data, create, startPage);
    }
    // The catalog goes before the objects it was built on: it was given a pointer to Data, and
    // Data holds the raw pointer of Manager.
    ~CatalogCopy() { Catalog.reset(); }
    // The members are built in this order and destroyed in reverse. Data gets a borrowed pointer
    // to Manager, and Catalog one to Data, so reordering the declarations would leave a pointer to
    // a destroyed object during teardown.
    std::unique_ptr<TQRDDiskPageManager> Manager;
    core_test::TDatabaseDataDouble Data;
    std::unique_ptr<TQRDDiskStoredFunctionManager> Catalog;
};

class DiskCatalog : public ::testing::Test {
protected:
    // The cast gives the null session a type, so that overload resolution picks the form of the
    // call that takes a session.
    void Create(TQRDStoredFunctionManager& catalog, const std::u16string& text) {
        catalog.CreateStoredFunction(static_cast<TQRDBaseSession*>(nullptr), text);
    }
    Bytes FileData(CatalogCopy& copy) {
        return InternalFileData(copy.Manager.get(), QRDPageTypeStoredFunctions, startPage);
    }
    core_test::TWordCompileHookScope hook;
    ifile_test::DiskDatabase db;
    // Stays -1 until the first CatalogCopy with create true has run; FileData and the copies made
    // with create false depend on the value it leaves here.
    int32_t startPage = -1;
};

TEST_F(DiskCatalog, TheFileHoldsTheStreamWithoutItsHeaderAndTheHeaderLiesInTheHeaderArea) {
    CatalogCopy a(db, startPage, true);
    EXPECT_EQ(FileData(a), Bytes());
    Create(*a.Catalog, u"create function F");
    Create(*a.Catalog, u"create function G");
    a.Catalog->DropStoredFunction(nullptr, u"G");

    TQRDMemoryStream whole;
    a.Catalog->Save(whole, false);
    const Bytes stream(whole.Buffer(), whole.Buffer() + whole.StreamSize());
    // The first 8 bytes of the saved stream are the header, which the file leaves out. The file
    // ends in 8 zero bytes instead, so a stream of 108 bytes would give 100 bytes of content and 8
    // of padding.
    Bytes expected(stream.begin() + 8, stream.end());
    expected.insert(expected.end(), 8, 0);
    EXPECT_EQ(FileData(a), expected);
    EXPECT_EQ(a.Manager->OffsetToSFMHeader(), 322);
    // The next check reads the database by its path and not through the page manager, so the
    // buffers have to reach the file first. The expected 1 and 3 agree with one function left and
    // three changes made: two creations and a drop.
    a.Manager->FlushFileBuffers();
    EXPECT_EQ(disk_test::Slice(disk_test::ReadFileBytes(db.Path()), 322, 8), core_test::Concat({Le32(1), Le32(3)}));

    // Dropping the last function leaves an empty file, without even the 8 zero bytes.
    a.Catalog->DropStoredFunction(nullptr, u"F");
    EXPECT_EQ(FileData(a), Bytes());
}

TEST_F(DiskCatalog, AnotherCopySeesChangesWhenItReloads) {
    CatalogCopy a(db, startPage, true);
    CatalogCopy b(db, startPage, false);
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"F"), u"");

    Create(*a.Catalog, u"create function F");
    // GetStoredFunctionByName looks at what the copy has in memory and does not reload, so F is
    // still unknown here. FindStoredFunction reloads, and after it the same lookup succeeds. It
    // also finds F under the name f, as names ignore case.
    EXPECT_EQ(b.Catalog->GetStoredFunctionByName(u"F", nullptr), nullptr);
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"f"), u"create function F");
    EXPECT_NE(b.Catalog->GetStoredFunctionByName(u"F", nullptr), nullptr);

    a.Catalog->AlterStoredFunction(nullptr, u"F", u"create function F -- second");
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"F"), u"create function F -- second");

    // A rename changes the name under which the function is found but not its text, which still
    // says F.
    a.Catalog->AlterStoredFunctionRename(nullptr, u"F", u"G");
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"G"), u"create function F -- second");
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"F"), u"");

    a.Catalog->DropStoredFunction(nullptr, u"G");
    std::vector<std::u16string> names;
    b.Catalog->GetStoredFunctions(&names, nullptr, false);
    EXPECT_TRUE(names.empty());

    // A copy opened afterwards reads the stored catalog at its first use.
    Create(*a.Catalog, u"create procedure P");
    // This copy is built after the creation of P, and its first call is an export, so the export
    // itself has to load the catalog.
    CatalogCopy c(db, startPage, false);
    std::u16string sql;
    c.Catalog->ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql, u"create procedure P");
}

TEST_F(DiskCatalog, CallsAndRunsSeeAnotherCopysChangesAtOnce) {
    CatalogCopy a(db, startPage, true);
    CatalogCopy b(db, startPage, false);
    EXPECT_FALSE(b.Catalog->AcquireStoredFunction(u"F", nullptr));
    Create(*a.Catalog, u"create function F");
    {
        // The hold counts as one use while it lives. The inner scope ends it before the function
        // is altered and dropped further down.
        TQRDStoredFunctionHold held = b.Catalog->AcquireStoredFunction(u"F", nullptr);
        ASSERT_TRUE(held);
        EXPECT_EQ(held.Get()->UseCount(), 1);
    }
    // Call parsing refreshes too, before it takes the catalog's read lock.
    SetParseStoredFunctionParamsHook([](TQRDStoredFunctionManager& c, TQRDBaseSession*, TQRDLexer*,
                                        TQRDStoredFunction*, TToken&, TQRDExpressions*&) {
        // This lookup does not reload by itself, so a result other than null shows that
        // ParseStoredFunctionParams had refreshed the catalog before it called the hook.
        return c.GetStoredFunctionByName(u"G", nullptr);
    });
    Create(*a.Catalog, u"create function G");
    TQRDExpressions* params = nullptr;
    // The hook ignores its token argument; these bytes only give the reference something to bind
    // to.
    alignas(8) char tokenBytes[8] = {};
    TToken& token = *reinterpret_cast<TToken*>(tokenBytes);
    EXPECT_NE(b.Catalog->ParseStoredFunctionParams(nullptr, nullptr, nullptr, token, params), nullptr);
    // The hook is global to the process and would otherwise stay in force for later tests.
    SetParseStoredFunctionParamsHook(nullptr);

    a.Catalog->AlterStoredFunction(nullptr, u"F", u"create function f -- second");
    // The new text spells the name in lower case, and the altered function takes its name from
    // that text.
    EXPECT_EQ(b.Catalog->AcquireStoredFunction(u"F", nullptr).Get()->FunctionName(), u"f");
    a.Catalog->DropStoredFunction(nullptr, u"F");
    EXPECT_FALSE(b.Catalog->AcquireStoredFunction(u"F", nullptr));
    EXPECT_FALSE(b.Catalog->ExecuteStoredFunction(nullptr, u"F", nullptr, nullptr));
}

TEST_F(DiskCatalog, AChangeWhileAnotherCopyHoldsTheLockByteRaises12301) {
    CatalogCopy a(db, startPage, true);
    Create(*a.Catalog, u"create function F");
    CatalogCopy b(db, startPage, false);
    const Bytes header = disk_test::Slice(disk_test::ReadFileBytes(db.Path()), 322, 8);
    disk_test::RecordingClock clock(1000);
    storage_test::StorageClockScope scope(clock);
    // The second copy now holds the lock that the first copy needs to change the catalog and also
    // to reload it.
    ASSERT_TRUE(b.Manager->LockStoredFunctions());
    const std::string name = platform::WideToUtf8(a.Manager->GetDatabaseFileName());
    EXPECT_EQ(ErrorOf([&] { Create(*a.Catalog, u"create function G"); }),
              Error(12301, "Error - cannot lock Stored Function Manager, database file name = " + name));
    // The failed creation drops the first copy's catalog from memory, so G cannot linger there.
    // The next use has to reload, which is why even FindStoredFunction fails with 12300 while the
    // lock is held.
    EXPECT_TRUE(a.Catalog->NotLoaded());
    EXPECT_EQ(ErrorOf([&] { a.Catalog->DropStoredFunction(nullptr, u"F"); }).Code, 12302);
    EXPECT_EQ(ErrorOf([&] { a.Catalog->FindStoredFunction(u"F"); }).Code, 12300);
    EXPECT_EQ(disk_test::Slice(disk_test::ReadFileBytes(db.Path()), 322, 8), header);
    b.Manager->UnlockStoredFunctions();
    // With the lock released the reload succeeds and shows the state before the failed changes: no
    // G, and F still present despite the refused drop.
    EXPECT_EQ(a.Catalog->FindStoredFunction(u"G"), u"");
    EXPECT_EQ(a.Catalog->FindStoredFunction(u"F"), u"create function F");
}

TEST_F(DiskCatalog, TwoNamesWithOneCRCAreTwoStoredFunctions) {
    // A different name with the same CRC as SELECT. A lookup that compared checksums alone could
    // return the wrong text, so both names are looked up in a copy that read them from the file.
    const std::u16string other = u"SELEKT\u7C75\u58B7";
    CatalogCopy a(db, startPage, true);
    Create(*a.Catalog, u"create function SELECT");
    Create(*a.Catalog, u"create function " + other);
    CatalogCopy b(db, startPage, false);
    EXPECT_EQ(b.Catalog->FindStoredFunction(u"select"), u"create function SELECT");
    EXPECT_EQ(b.Catalog->FindStoredFunction(other), u"create function " + other);
}

TEST_F(DiskCatalog, ADetachedCatalogKeepsWhatItHeldInMemory) {
    CatalogCopy a(db, startPage, true);
    Create(*a.Catalog, u"create function F");
    // The catalog must let go of the page manager before the manager is destroyed; from then on a
    // lookup is answered from memory without a reload.
    a.Catalog->DetachPageManager();
    a.Manager.reset();
    EXPECT_EQ(a.Catalog->FindStoredFunction(u"F"), u"create function F");
}

}  // namespace
}  // namespace qrd
