// The local cursor's filters and Locate with the real expression parser.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// Disk table T (N integer, NAME string 10) with N = 1 … 10 and NAME "n<N>", except
// "ABC" at N 4, open in a shared cursor.
class ParsedFiltersTest : public LocalTest {
protected:
    // Prepares ten records through a real session and cursor, on which the tests set filters and
    // run Locate with conditions that are actually parsed. The engine has to be started before the
    // session opens, and the cursor is built on the session.
    void SetUp() override {
        LocalTest::SetUp();
        StartUpLocalEngine();
        Session = NewSession(Path("db.qr4"), true);
        CreateTable(*Session, "T", {{"N", aftInteger}, {"NAME", aftString, 10}});
        C = std::make_unique<Cursor>(*Session, "T");
        C->Open();
        for (int32_t n = 1; n <= 10; ++n) ASSERT_EQ(C->InsertInt(n, n == 4 ? "ABC" : "n" + std::to_string(n)), 0);
    }
    // Releases in the reverse order of SetUp: the cursor before its session, and both before the
    // engine shuts down.
    void TearDown() override {
        C.reset();
        Session.reset();
        ShutDownLocalEngine();
        LocalTest::TearDown();
    }

    std::unique_ptr<TQR4LocalSession> Session;
    std::unique_ptr<Cursor> C;
};

TEST_F(ParsedFiltersTest, AFilterShowsTheMatchingRecordsInOrder) {
    (*C)->ActivateFilters("N > 5", false, false);
    EXPECT_EQ(C->Ints(), (std::vector<int32_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(C->Count(), 5);
}

TEST_F(ParsedFiltersTest, AFilterThatDoesNotParseLeavesNoFilter) {
    (*C)->ActivateFilters("N > 5", false, false);
    // The earlier filter is active at this point. It is dropped too, so all 10 records are visible
    // again instead of 5.
    const RaisedError error = ErrorOf([&] { (*C)->ActivateFilters("N >", false, false); });
    EXPECT_NE(error.Code, -1);
    EXPECT_FALSE((*C)->IsFilterApplied());
    EXPECT_EQ(C->Count(), 10);
}

TEST_F(ParsedFiltersTest, LocateComparesAsAsked) {
    // With case ignored, "abc" finds the record "ABC"; the last call, which respects case, must
    // not.
    EXPECT_TRUE((*C)->Locate("NAME", platform::Variant::FromAnsiString("abc"), true, false));
    EXPECT_EQ(C->Int(0), 4);
    EXPECT_FALSE((*C)->Locate("NAME", platform::Variant::FromAnsiString("zzz"), true, false));
    EXPECT_FALSE((*C)->Locate("NAME", platform::Variant::FromAnsiString("abc"), false, false));
}

}  // namespace
}  // namespace qr4::local_test
