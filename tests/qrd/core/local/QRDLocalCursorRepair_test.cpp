// The repair of a damaged disk table: records on pages that cannot be read are
// lost and logged, every other record comes back with its memo and autoincrement
// value, a record the new table refuses is logged, and a failure of the copy
// itself leaves the old table as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TTableDefs;
using local_test::Cursor;

// Repairs real tables while chosen reads, writes or file operations are made to fail, then
// compares the result, the log and the table list with what stood before. A repair copies the
// records into a new table, forward from the first and, if that breaks off, backward from the
// last, and then puts the copy in the old table's place. Lost data gives false and a log entry,
// whereas a failure of the copy as a whole is raised. The faults are process-wide hooks, so they
// are armed after the table has been built and measured, and cleared before the result is read.
// The last fixture covers tables tied by foreign keys.
constexpr int32_t RecordCount = 300;
// These numbers follow the order in which MakeT defines the fields, so the two have to change
// together.
constexpr int32_t FieldID = 0;
constexpr int32_t FieldM = 1;
constexpr int32_t FieldPad = 2;

// The text is derived from the ID, for example "memo 7" for record 7, so a test can tell that a
// memo came back with its own record.
std::string Memo(int64_t Id) { return "memo " + std::to_string(Id); }

// One record as read back: its ID, memo and place.
struct Row {
    int64_t ID;
    std::string M;
    // The place is good for naming a record in the old table. Comparisons across a repair use the
    // ID and the memo, because the records are copied to a new table.
    TQRDRecordID At;
};

// Every GetPage of one page of one table fails while it is armed.
class DamagedPage {
public:
    DamagedPage(int32_t TableID, int32_t PageNo) {
        // There is one hook for the whole process, so arming another replaces this one. The two
        // numbers are captured by value and stay valid after the constructor returns.
        TQRDCache::SetTablePageReadHook([TableID, PageNo](int32_t Table, int32_t Page) {
            if (Table == TableID && Page == PageNo) RaiseQRDErrorText(99001, u"damaged page");
        });
    }
    ~DamagedPage() { TQRDCache::SetTablePageReadHook(nullptr); }
    // A copy's destructor would clear the hook while the original still counts on it.
    DamagedPage(const DamagedPage&) = delete;
    DamagedPage& operator=(const DamagedPage&) = delete;
};

std::string CannotGetRecord(int32_t Code, const TQRDRecordID& At) {
    // The log is compared as a whole, so the spelling and spacing of this text have to stay
    // exactly as the engine writes them.
    return "Error during table repairing. Cannot get record, PageNo = " + std::to_string(At.PageNo) +
           ", PageItemNo = " + std::to_string(At.PageItemNo) + ", talbeName =  - Native error: " +
           std::to_string(Code);
}

class LocalCursorRepair : public ::testing::Test {
protected:
    void TearDown() override {
        // A failed ASSERT leaves a test before its own clean-up lines, and these faults would then
        // hit the next test, so they are all disarmed here.
        TQRDCache::SetTablePageReadHook(nullptr);
        TQRDDatabaseFile::FailWrite(0, 0);
        TQRDDatabaseFile::SetWriteLog(nullptr);
        TQRDInternalDBFile::SetOperationHook(nullptr);
    }

    // T: ID autoincrement, M memo and a pad that spreads the records over several
    // pages; Count records with IDs 1 .. Count.
    static void MakeT(TQRDLocalSession& Session, int32_t Count = RecordCount) {
        TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"M", aftMemo)->BLOBBlockSize = 64;
        defs.Field(u"PAD", aftChar, 100);
        defs.Index(u"PK", {u"ID"}, true, true);
        {
            // The creating cursor is exclusive and has to be gone before another cursor opens the
            // table, hence the block around it.
            std::unique_ptr<TQRDLocalCursor> creator(NewCursor(Session, u"T", true));
            creator->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        }
        Cursor t(Session, u"T");
        t.Open();
        // The ID is not set: on a new table the autoincrement hands out 1, 2, 3 and so on, which
        // is why the memo can be built from the loop counter.
        for (int32_t i = 1; i <= Count; ++i) {
            t.NewRecord();
            t.SetText(FieldPad, "pad");
            TQRDStream* stream = t->InternalCreateBlobStream(true, FieldM, bomWrite);
            const std::string memo = Memo(i);
            stream->WriteBuffer(memo.data(), static_cast<int64_t>(memo.size()));
            // The memo stream is closed before the record is posted, so that its content is
            // complete when the record is stored.
            t->InternalCloseBLOB(FieldM);
            t->InternalPost(true);
            // ASSERT returns from this helper alone, not from the test that called it, which goes
            // on with a shorter table.
            ASSERT_EQ(t->ErrorCode(), 0) << platform::WideToUtf8(t->ErrorMessage());
        }
    }
    // The caller owns the cursor. It is not opened yet, so the exclusive flag is in place by the
    // time it is.
    static TQRDLocalCursor* NewCursor(TQRDLocalSession& Session, const std::u16string& Name, bool Exclusive) {
        auto* c = static_cast<TQRDLocalCursor*>(Session.CreateCursor(Name, false));
        c->SetExclusive(Exclusive);
        return c;
    }
    // Every record of the table in physical order.
    static std::vector<Row> Rows(TQRDLocalSession& Session, const std::u16string& Name = u"T") {
        std::vector<Row> rows;
        Cursor t(Session, Name);
        t.Open();
        // Standing before the first record lets the loop below fetch the first one with the same
        // call as the others.
        t->InternalFirst();
        TQRDVariant memo;
        while (t->GetRecordBuffer(grmNext) == grrOK) {
            t->GetFieldValue(memo, FieldM, true, true);
            // A NULL memo is returned as an empty string. This is unambiguous here because the
            // memos MakeT writes have text.
            rows.push_back({t.Int(FieldID), memo.IsNull() ? std::string() : std::string(memo.AsString().c_str()),
                            t->CurrentRecordID});
        }
        return rows;
    }
    static int32_t TableID(TQRDLocalSession& Session) {
        Cursor t(Session, u"T");
        t.Open();
        // Tests that need the ID read it before arming a hook, since finding it opens the table.
        return t->TableData()->Cache()->TableID();
    }
    static std::vector<int32_t> Pages(const std::vector<Row>& Records) {
        std::vector<int32_t> pages;
        // Neighbours on the same page are merged, so records on pages 5, 5, 6 give 5, 6. A page
        // met again later would be listed twice, which is why some callers put the result in a
        // set.
        for (const Row& r : Records)
            if (pages.empty() || pages.back() != r.At.PageNo) pages.push_back(r.At.PageNo);
        return pages;
    }
    static std::vector<std::u16string> Tables(TQRDLocalSession& Session) {
        TQRDWideStringList list;
        // Comparing the whole list with T alone also proves that no working table of the repair
        // was left behind.
        Session.GetTablesList(&list);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
        return names;
    }
    static bool Repair(TQRDLocalSession& Session, std::string& Log, TQRDLocalSession* NewSession = nullptr,
                       TQRDConstraintDefs* ConstraintDefs = nullptr) {
        // The cursor lives for this call alone, so its exclusive hold is over when a test opens
        // the table to look at the result.
        std::unique_ptr<TQRDLocalCursor> c(NewCursor(Session, u"T", true));
        return c->RepairTable(Log, NewSession, ConstraintDefs);
    }
    // Inserts a record without an ID and gives the ID it received.
    static int64_t InsertNext(TQRDLocalSession& Session) {
        Cursor t(Session, u"T");
        t.Open();
        t.NewRecord();
        t->InternalPost(true);
        EXPECT_EQ(t->ErrorCode(), 0) << platform::WideToUtf8(t->ErrorMessage());
        // The generated ID is read from the cursor's buffer, where the insert has put it.
        return t.Int(FieldID);
    }

    // The database-file writes made before each insert into the new table during a
    // repair of a sound T of Count records in a database of its own, the same as
    // Disk's: element k is the count before the (k+1)-th record's insert, element
    // Count the count before the last autoincrement values are set. Each record's
    // read of a row page of T comes right before its insert.
    std::vector<int64_t> WritesBeforeInserts(int32_t Count) {
        // A separate file keeps the rehearsal from touching Disk, while the same content leads to
        // the same sequence of writes.
        auto dry = local_test::NewSession(Folder / "dry.qrd", true);
        MakeT(*dry, Count);
        std::set<int32_t> rowPages;
        for (int32_t page : Pages(Rows(*dry))) rowPages.insert(page);
        const int32_t id = TableID(*dry);
        int64_t writes = 0;
        std::vector<int64_t> before;
        TQRDDatabaseFile::SetWriteLog([&writes](int64_t, int64_t) { ++writes; });
        TQRDCache::SetTablePageReadHook([&](int32_t Table, int32_t Page) {
            // Several reads of row pages can come before one insert, so a count is added only if
            // writes were made since the last one. If the count is 40 at a record's first read,
            // further reads at 40 add nothing, and after an insert of three writes the next read
            // adds 43.
            if (Table == id && rowPages.count(Page) != 0 && (before.empty() || before.back() != writes))
                before.push_back(writes);
        });
        std::string log;
        EXPECT_TRUE(Repair(*dry, log));
        // Both hooks refer to locals of this function and must be removed before it returns.
        TQRDCache::SetTablePageReadHook(nullptr);
        TQRDDatabaseFile::SetWriteLog(nullptr);
        EXPECT_EQ(log, "");
        dry->SetConnected(false);
        return before;
    }

    local_test::LocalEngineScope Engine;
    platform_test::TempFolder Folder;
    // Declared last because it needs the folder for its file and the engine to run; it is also
    // destroyed before either of them.
    std::unique_ptr<TQRDLocalSession> Disk = local_test::NewSession(Folder / "repair.qrd", true);
};

TEST_F(LocalCursorRepair, TheCursorMustBeExclusive) {
    MakeT(*Disk, 1);
    std::unique_ptr<TQRDLocalCursor> shared(NewCursor(*Disk, u"T", false));
    std::string log;
    // A cursor that is not exclusive is a misuse and raises an error, unlike damage in the table,
    // which gives false and a log entry.
    EXPECT_EQ(ErrorOf([&] { shared->RepairTable(log, nullptr, nullptr); }),
              Error(11165, "Error - table 'T' is not opened in exclusive mode"));
    EXPECT_EQ(log, "");
}

TEST_F(LocalCursorRepair, AnInMemoryTableNeedsNothing) {
    auto memory = local_test::NewSession("");
    MakeT(*memory, 3);
    std::string log;
    // The call succeeds and leaves the records in place, so an in-memory session can be treated
    // like a disk one by the caller.
    EXPECT_TRUE(Repair(*memory, log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(Tables(*memory), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(Rows(*memory).size(), 3u);
    memory->SetConnected(false);
}

TEST_F(LocalCursorRepair, ASoundTableComesBackWhole) {
    MakeT(*Disk, 20);
    // The comment is kept apart from the records, so its survival is checked separately.
    Disk->SetTableComment(u"T", u"kept");
    const std::vector<Row> before = Rows(*Disk);
    std::string log;
    EXPECT_TRUE(Repair(*Disk, log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(Disk->GetTableComment(u"T"), u"kept");
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    const std::vector<Row> after = Rows(*Disk);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].ID, before[i].ID);
        EXPECT_EQ(after[i].M, before[i].M);
    }
    // The IDs ran to 20, so 21 shows that the counter was carried over and did not start again at
    // 1.
    EXPECT_EQ(InsertNext(*Disk), 21);
}

TEST_F(LocalCursorRepair, RecordsOfAnUnreadablePageAreLostAndLogged) {
    MakeT(*Disk);
    const std::vector<Row> before = Rows(*Disk);
    const std::vector<int32_t> pages = Pages(before);
    // Four pages or more leave readable pages on both sides of the one in the middle, so both
    // passes have something to rescue.
    ASSERT_GE(pages.size(), 4u);
    const int32_t damaged = pages[pages.size() / 2];
    // The forward pass stops at the record before the page, the backward pass at
    // the record after it.
    TQRDRecordID lastBefore;
    TQRDRecordID firstAfter;
    std::set<int64_t> kept;
    // With records on pages 7, 7, 8, 8, 9 and page 8 damaged, the second record is the last one
    // before the damage, the fifth is the first one after it, and the IDs of the three records on
    // 7 and 9 are kept.
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].At.PageNo == damaged) {
            if (i > 0 && before[i - 1].At.PageNo != damaged) lastBefore = before[i - 1].At;
            if (i + 1 < before.size() && before[i + 1].At.PageNo != damaged) firstAfter = before[i + 1].At;
        } else {
            kept.insert(before[i].ID);
        }
    }
    std::string log;
    {
        DamagedPage fault(TableID(*Disk), damaged);
        // False means that something was lost, not that the repair was given up: the table is
        // still replaced by the rescued records.
        EXPECT_FALSE(Repair(*Disk, log));
    }
    // The forward pass ends with code 11167 and names the last record it could read; the backward
    // pass then ends with 11168 and names its own last good one.
    EXPECT_EQ(log, "Error during table repairing. Cannot get records from first, table: T\r\n" +
                       CannotGetRecord(11167, lastBefore) +
                       "\r\nError during table repairing. Cannot get records from last, table: T\r\n" +
                       CannotGetRecord(11168, firstAfter) + "\r\n");
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    std::set<int64_t> found;
    int64_t largest = 0;
    for (const Row& r : Rows(*Disk)) {
        found.insert(r.ID);
        EXPECT_EQ(r.M, Memo(r.ID));
        largest = std::max(largest, r.ID);
    }
    EXPECT_EQ(found, kept);
    // Numbering goes on from the largest rescued ID, so a new record cannot collide with one that
    // came back.
    EXPECT_EQ(InsertNext(*Disk), largest + 1);
}

TEST_F(LocalCursorRepair, AnUnreadableMemoIsLoggedAndItsRecordKept) {
    MakeT(*Disk, 20);
    const std::vector<Row> before = Rows(*Disk);
    std::set<int32_t> rowPages;
    for (int32_t page : Pages(before)) rowPages.insert(page);
    const int32_t id = TableID(*Disk);
    // The pages the fifth record's memo is read from.
    std::set<int32_t> memoPages;
    {
        Cursor t(*Disk, u"T");
        t.Open();
        t->InternalFirst();
        // Five steps reach the fifth record, which is element 4 of the rows compared at the end.
        for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(t->GetRecordBuffer(grmNext), grrOK);
        TQRDCache::SetTablePageReadHook([&](int32_t Table, int32_t Page) {
            // Row pages are left out because they hold the record itself; damaging one of them
            // would lose the whole record and not just its memo.
            if (Table == id && rowPages.count(Page) == 0) memoPages.insert(Page);
        });
        TQRDVariant memo;
        t->GetFieldValue(memo, FieldM, true, true);
        TQRDCache::SetTablePageReadHook(nullptr);
    }
    ASSERT_FALSE(memoPages.empty());
    std::string log;
    // This time the set of pages is captured by value, so the hook has a copy of its own.
    TQRDCache::SetTablePageReadHook([id, memoPages](int32_t Table, int32_t Page) {
        if (Table == id && memoPages.count(Page) != 0) RaiseQRDErrorText(99005, u"damaged memo page");
    });
    EXPECT_FALSE(Repair(*Disk, log));
    TQRDCache::SetTablePageReadHook(nullptr);
    const std::string entry = "Error during table repairing. Cannot read BLOB values, field: M.T\r\n";
    ASSERT_EQ(log.rfind(entry, 0), 0u) << log;
    size_t entries = 0;
    // Memos of other records may lie on the same pages, so the number of failures is counted and
    // not assumed to be one. It must equal the number of records that came back without a memo.
    for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++entries;
    // Every record is kept; the ones whose memo could not be read have none.
    const std::vector<Row> after = Rows(*Disk);
    ASSERT_EQ(after.size(), before.size());
    size_t emptied = 0;
    for (const Row& r : after) {
        if (r.M.empty()) {
            ++emptied;
        } else {
            EXPECT_EQ(r.M, Memo(r.ID));
        }
    }
    EXPECT_EQ(emptied, entries);
    // The memo whose pages were chosen is certain to be among the lost ones.
    EXPECT_EQ(after[4].M, "");
}

TEST_F(LocalCursorRepair, AnUnreadableLastPageStopsBothPasses) {
    MakeT(*Disk, 60);
    const std::vector<Row> before = Rows(*Disk);
    const std::vector<int32_t> pages = Pages(before);
    ASSERT_GE(pages.size(), 2u);
    std::set<int64_t> kept;
    // Nothing lies behind the last page, so the backward pass has no record to add and just the
    // records before that page can be rescued.
    for (const Row& r : before)
        if (r.At.PageNo != pages.back()) kept.insert(r.ID);
    std::string log;
    {
        DamagedPage fault(TableID(*Disk), pages.back());
        EXPECT_FALSE(Repair(*Disk, log));
    }
    const std::string fromFirst = "Error during table repairing. Cannot get records from first, table: T\r\n";
    const std::string fromLast = "Error during table repairing. Cannot get records from last, table: T\r\n";
    ASSERT_EQ(log.rfind(fromFirst, 0), 0u) << log;
    const size_t last = log.find(fromLast);
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_NE(log.find("Native error: 11167\r\n"), std::string::npos);
    // The ending "Native error: 11168" with its line break is 21 characters long, and its place at
    // the very end shows that the backward pass failed last.
    EXPECT_EQ(log.substr(log.size() - 21), "Native error: 11168\r\n");
    std::set<int64_t> found;
    for (const Row& r : Rows(*Disk)) found.insert(r.ID);
    EXPECT_EQ(found, kept);
}

TEST_F(LocalCursorRepair, ARecordTheNewTableRefusesIsLoggedWithItsPlace) {
    constexpr int32_t Count = 30;
    const std::vector<int64_t> before = WritesBeforeInserts(Count);
    // More than Count elements are needed, because the next test uses the element after the last
    // record's.
    ASSERT_GT(before.size(), static_cast<size_t>(Count));
    MakeT(*Disk, Count);
    const std::vector<Row> rows = Rows(*Disk);
    // The write that starts the tenth record's insert fails.
    TQRDDatabaseFile::FailWrite(static_cast<int32_t>(before[9] + 1), EIO);
    std::string log;
    EXPECT_FALSE(Repair(*Disk, log));
    TQRDDatabaseFile::FailWrite(0, 0);
    const std::string first = "Error during table repairing. Cannot insert record (PageNo = " +
                              std::to_string(rows[9].At.PageNo) + ", PageItemNo = " +
                              std::to_string(rows[9].At.PageItemNo) + "), table: T\r\n";
    // The entry first gives the record's place in the old table, then the insert's own message,
    // which shows the name the new table bears while it is being filled.
    EXPECT_EQ(log.rfind(first + "Error adding record, table name = T_REPAIRED_", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    std::set<int64_t> found;
    for (const Row& r : Rows(*Disk)) found.insert(r.ID);
    // One refused record does not stop the copy: 29 of the 30 come back, and the tenth is the one
    // missing.
    EXPECT_EQ(found.size(), static_cast<size_t>(Count - 1));
    EXPECT_EQ(found.count(rows[9].ID), 0u);
}

TEST_F(LocalCursorRepair, AFailureToSetTheAutoincrementValuesKeepsTheOldTable) {
    constexpr int32_t Count = 30;
    const std::vector<int64_t> before = WritesBeforeInserts(Count);
    ASSERT_GT(before.size(), static_cast<size_t>(Count));
    MakeT(*Disk, Count);
    // Element Count is taken after the last insert, so the failing write belongs to setting the
    // autoincrement values, when the records have all been copied.
    TQRDDatabaseFile::FailWrite(static_cast<int32_t>(before[Count] + 1), EIO);
    std::string log;
    const int32_t code = ErrorOf([&] { Repair(*Disk, log); }).Code;
    TQRDDatabaseFile::FailWrite(0, 0);
    // The write error passes; no record was refused.
    EXPECT_EQ(code, 10475);
    EXPECT_EQ(log, "");
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    const std::vector<Row> rows = Rows(*Disk);
    ASSERT_EQ(rows.size(), static_cast<size_t>(Count));
    for (const Row& r : rows) EXPECT_EQ(r.M, Memo(r.ID));
    EXPECT_EQ(InsertNext(*Disk), Count + 1);
}

TEST_F(LocalCursorRepair, AFailureToDeleteTheOldTableDropsTheNewOne) {
    MakeT(*Disk, 10);
    const int32_t id = TableID(*Disk);
    TQRDInternalDBFile::SetOperationHook([id](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        // The check on the object ID limits the fault to the old table's file, so the new table
        // can still be deleted during the clean-up.
        if (Operation == TQRDInternalFileOperation::Delete && File.ObjectID() == id)
            RaiseQRDErrorText(99004, u"file cannot be deleted");
    });
    std::string log;
    const int32_t code = ErrorOf([&] { Repair(*Disk, log); }).Code;
    TQRDInternalDBFile::SetOperationHook(nullptr);
    EXPECT_EQ(code, 99004);
    EXPECT_EQ(log, "");
    // The copy was complete when the deletion failed, yet it is the new table that goes, leaving
    // one table named T.
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(Rows(*Disk).size(), 10u);
}

TEST_F(LocalCursorRepair, ATableThatCannotBeOpenedIsNotRepaired) {
    MakeT(*Disk, 5);
    TQRDInternalDBFile::SetOperationHook([](const TQRDInternalDBFile&, TQRDInternalFileOperation Operation) {
        // Reads of internal files fail whichever file they concern, so the table cannot even be
        // opened. The repair then returns false without an exception.
        if (Operation == TQRDInternalFileOperation::Read) RaiseQRDErrorText(99002, u"metadata cannot be read");
    });
    std::string log = "earlier\r\n";
    EXPECT_FALSE(Repair(*Disk, log));
    TQRDInternalDBFile::SetOperationHook(nullptr);
    // Text already in the log stays, and nothing is added to it for this failure.
    EXPECT_EQ(log, "earlier\r\n");
    EXPECT_EQ(Tables(*Disk), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(Rows(*Disk).size(), 5u);
}

// ---- Tables with foreign keys ----

class LocalCursorRepairKeys : public ::testing::Test {
protected:
    // P, and C with FK_C (cascade) holding (10, NULL) and (11, NULL): no record
    // needs a check.
    void SetUp() override {
        // P has to exist first because C's key refers to it.
        Db.CreateP();
        Db.CreateC(true, cfkaCascade);
        auto c = Db.Open(u"C", true);
        for (int32_t id : {10, 11}) {
            c->NewRecord();
            c->SetInt(0, id);
            // NULL in the key field refers to no record of P, so these inserts pass whatever P
            // holds.
            TQRDVariant null;
            (*c)->SetFieldValue(null, 1, true);
            (*c)->InternalPost(true);
            ASSERT_EQ((*c)->ErrorCode(), 0) << platform::WideToUtf8((*c)->ErrorMessage());
        }
    }
    bool Repair(const std::u16string& Table, std::string& Log, TQRDLocalSession* NewSession,
                TQRDConstraintDefs* ConstraintDefs) {
        std::unique_ptr<TQRDLocalCursor> c(static_cast<TQRDLocalCursor*>(Db.Session->CreateCursor(Table, false)));
        c->SetExclusive(true);
        // The target is handed over as an untyped pointer. It is converted to the base session
        // first, because the address of a base part can differ from that of the whole object and
        // an untyped pointer cannot be adjusted later.
        void* target = NewSession != nullptr ? static_cast<TQRDBaseSession*>(NewSession) : nullptr;
        return c->RepairTable(Log, target, ConstraintDefs);
    }
    static std::vector<std::u16string> Tables(TQRDLocalSession& Session) {
        TQRDWideStringList list;
        Session.GetTablesList(&list);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
        return names;
    }

    local_test::LocalEngineScope Engine;
    fk_test::ForeignKeyTables Db;
};

TEST_F(LocalCursorRepairKeys, IntoANewSessionTheKeysMoveToTheCaller) {
    auto target = local_test::NewSession(Db.Folder / "new.qrd", true);
    // Receives the keys taken off the new table, so that the caller can add them once the tables
    // they refer to are there.
    TQRDConstraintDefs keys;
    std::string log;
    EXPECT_TRUE(Repair(u"C", log, target.get(), &keys));
    EXPECT_EQ(log, "");
    EXPECT_EQ(fk_test::ConstraintNames(keys), std::vector<std::string>{"FK_C"});
    ASSERT_NE(fk_test::Half(keys, u"FK_C"), nullptr);
    EXPECT_EQ(fk_test::Half(keys, u"FK_C")->ReferencedTableName, u"P");
    // The new table holds the records without the key.
    EXPECT_EQ(Tables(*target), std::vector<std::u16string>{u"C"});
    {
        local_test::Cursor copy(*target, u"C");
        copy.Open();
        EXPECT_EQ(copy.Count(), 2);
        // The target database has no table P, so a key stored with the copy would refer to
        // nothing.
        EXPECT_FALSE(copy->ConstraintDefs()->ForeignKeysExists);
        EXPECT_EQ(fk_test::Half(*copy->ConstraintDefs(), u"FK_C"), nullptr);
    }
    // The old table and the referenced one are as they were.
    EXPECT_NE(fk_test::Half(*Db.StoredConstraints(u"C"), u"FK_C"), nullptr);
    EXPECT_NE(fk_test::Half(*Db.StoredConstraints(u"P"), u"FK_C_Action"), nullptr);
    EXPECT_EQ(Db.Open(u"C")->Count(), 2);
    target->SetConnected(false);
}

TEST_F(LocalCursorRepairKeys, InPlaceATableWithKeysIsRefusedBeforeAnythingIsMade) {
    const std::vector<std::string> pBefore = fk_test::ConstraintNames(*Db.StoredConstraints(u"P"));
    const std::vector<std::string> cBefore = fk_test::ConstraintNames(*Db.StoredConstraints(u"C"));
    struct Case {
        const char16_t* Table;
        bool WithDefs;
    };
    // Both sides of a key are tried: C, which holds it, with and without a list to receive the
    // keys, and P, which is referred to. Offering a list does not lift the refusal.
    for (const Case& c : {Case{u"C", false}, Case{u"C", true}, Case{u"P", false}}) {
        SCOPED_TRACE(platform::WideToUtf8(c.Table));
        TQRDConstraintDefs keys;
        std::string log;
        EXPECT_EQ(ErrorOf([&] { Repair(c.Table, log, nullptr, c.WithDefs ? &keys : nullptr); }),
                  Error(11481, "Cannot delete table '" + platform::WideToUtf8(c.Table) +
                                   "' - foreign key constraint(s) violated"));
        // An empty log, an empty list and an unchanged table list show that the refusal comes
        // before any copying starts.
        EXPECT_EQ(log, "");
        EXPECT_EQ(keys.Count(), 0);
        EXPECT_EQ(Tables(*Db.Session), (std::vector<std::u16string>{u"P", u"C"}));
    }
    EXPECT_EQ(fk_test::ConstraintNames(*Db.StoredConstraints(u"P")), pBefore);
    EXPECT_EQ(fk_test::ConstraintNames(*Db.StoredConstraints(u"C")), cBefore);
}

}  // namespace
}  // namespace qrd
