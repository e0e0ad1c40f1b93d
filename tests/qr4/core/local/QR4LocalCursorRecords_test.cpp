// The local cursor's records: posting and deleting with the result codes and their
// messages, the saved position, and the index definitions.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// The field positions follow this order, so the tests below read and write ID as field 0 and NAME
// as field 1.
const Fields kIdName = {{"ID", aftInteger}, {"NAME", aftString, 10}};

// An in-memory table whose record changes answer false or raise on request.
class TRefusingTable : public TQR4MemoryTableData {
public:
    // Raise gives an engine error with code 12345, while RaiseOther throws a plain
    // std::runtime_error. A test can thus tell errors the cursor turns into result codes from
    // those it must let through.
    enum class Answer { Pass, False, Raise, RaiseOther };
    explicit TRefusingTable(TQR4DatabaseData* Database) : TQR4MemoryTableData(Database, 1000) {}

    // The base method is called by its qualified name inside the lambda; a plain call would
    // dispatch back to this override and recurse without end. Each of the three overrides looks at
    // its own answer, so a test can refuse updates while inserts still pass.
    bool InsertRecord(TQR4Cursor* Cursor) override { return Answered(Insert, [&] { return TQR4MemoryTableData::InsertRecord(Cursor); }); }
    bool UpdateRecord(TQR4Cursor* Cursor) override { return Answered(Update, [&] { return TQR4MemoryTableData::UpdateRecord(Cursor); }); }
    bool DeleteRecord(TQR4Cursor* Cursor) override { return Answered(Delete, [&] { return TQR4MemoryTableData::DeleteRecord(Cursor); }); }

    Answer Insert = Answer::Pass;
    Answer Update = Answer::Pass;
    Answer Delete = Answer::Pass;
    int Calls = 0;

private:
    // The base method runs only for Answer::Pass, so a refused or raising change never touches the
    // stored records.
    bool Answered(Answer Wanted, const std::function<bool()>& Pass) {
        ++Calls;
        switch (Wanted) {
            case Answer::False: return false;
            case Answer::Raise: RaiseQR4ErrorText(12345, "table refused");
            case Answer::RaiseOther: throw std::runtime_error("not an engine error");
            case Answer::Pass: break;
        }
        return Pass();
    }
};

class LocalCursorRecords : public LocalTest {
protected:
    // A disk database with table T (ID, NAME) and a connected session.
    void SetUp() override {
        LocalTest::SetUp();
        Session = NewSession(Path("db.qr4"), true);
        CreateTable(*Session, "T", kIdName);
    }
    void TearDown() override {
        // The session goes before the base fixture is torn down, the reverse of the order in
        // SetUp.
        Session.reset();
        LocalTest::TearDown();
    }

    // A refusing table of the in-memory database with the fields ID, NAME, open in a
    // cursor attached to it as a disk cursor named T would be.
    struct Refusing {
        // The order of the members matters: they are destroyed from last to first, so the cursor
        // goes before the table it is open on, and the table before the session whose database
        // data it was built with.
        std::unique_ptr<TQR4LocalSession> Memory;
        std::unique_ptr<TRefusingTable> Table;
        std::unique_ptr<Cursor> C;
    };
    Refusing MakeRefusing() {
        Refusing r;
        r.Memory = MemorySession();
        r.Table = std::make_unique<TRefusingTable>(r.Memory->DatabaseData());
        r.Table->SetTableName("T");
        // The probe only carries the CreateTable call. The cursor handed to the test is a fresh
        // one, made once the table exists.
        Cursor probe(*r.Memory, "T");
        auto fields = core_test::MakeFieldDefs(kIdName);
        TQR4IndexDefs noIndexes;
        TQR4ConstraintDefs noConstraints;
        r.Table->CreateTable(probe.C.get(), fields.get(), &noIndexes, &noConstraints);
        // FInMemory is cleared before OpenTable so that the cursor takes its disk path; the insert
        // message checked later shows this as "InMemory = 0". The table object is passed in
        // directly, which is what puts the overridden record methods under the cursor.
        r.C = std::make_unique<Cursor>(*r.Memory, "T");
        (*r.C)->FInMemory = false;
        (*r.C)->OpenTable(r.Table.get());
        // The cursor was opened through OpenTable rather than the fixture's own Open, so its
        // record buffers are given in a separate step.
        r.C->GiveBuffers();
        // Handing the struct back is harmless to the cursor's pointer to the table: the objects
        // live on the heap, and only their owners change place.
        return r;
    }

    std::unique_ptr<TQR4LocalSession> Session;
};

TEST_F(LocalCursorRecords, AnInsertSetsTheBookmarkAndAnotherSessionReadsIt) {
    Cursor c(*Session, "T");
    c.Open();
    ASSERT_EQ(c.InsertInt(1, "one"), 0);
    EXPECT_EQ(c->FErrorMessage, "");
    // A record ID is written as six bytes. The bookmark begins with those bytes at
    // FBookmarkOffset, and the byte checked next is the one right behind them, at offset 6.
    uint8_t id[6];
    c->CurrentRecordID.WriteTo(id);
    EXPECT_EQ(std::memcmp(c.Current() + c->FBookmarkOffset, id, 6), 0);
    EXPECT_EQ(c.Current()[c->FBookmarkOffset + 6], 3);

    // A second session on the same file has its own cursor and buffer, so the values it finds must
    // have come through the table and not from the buffer of c.
    auto other = NewSession(Path("db.qr4"));
    Cursor reader(*other, "T");
    reader.Open();
    ASSERT_TRUE(reader.Find(1));
    EXPECT_EQ(reader.Text(1), "one");
}

TEST_F(LocalCursorRecords, AFailedConstraintLeavesTheRecordOutAndTheWritersOpen) {
    TQR4ConstraintDefs constraints;
    TQR4ConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->SetName("NN");
    notNull->ColumnName = "NAME";
    // The BLOB field is there so that a writer can be open on the record while its post fails.
    CreateTable(*Session, "NN", {{"ID", aftInteger}, {"NAME", aftString, 10}, {"B", aftBlob}}, nullptr, &constraints);
    Cursor c(*Session, "NN");
    c.Open();
    // NAME is never set after this, so it is still null when the record is posted, and that is
    // what the constraint catches.
    c.NewRecord();
    c.SetInt(0, 1);
    TQR4Stream* writer = c->InternalCreateBlobStream(true, 2, bomWrite);
    writer->WriteBuffer("x", 1);
    // InternalPost takes true for a new record and false for a changed one. The violation is not
    // raised to the caller: it ends up in FErrorCode and FErrorMessage.
    c->InternalPost(true);
    EXPECT_EQ(c->FErrorCode, -8);
    EXPECT_EQ(c->FErrorMessage, WithCode("Constraint 'NN' violated. Value in field 'NAME' cannot be null", 30026));
    // The failed post must not close or drop the stream, so the caller still has its BLOB data
    // after the error.
    EXPECT_EQ(c->BLOBStreams().size(), 1u);
    EXPECT_EQ(c.Count(), 0);
}

TEST_F(LocalCursorRecords, RefusedAndFailedChangesGiveTheirCodes) {
    Refusing r = MakeRefusing();
    Cursor& c = *r.C;
    r.Table->Insert = TRefusingTable::Answer::False;
    // A table that answers false gives -1 and a message built by the cursor, since the table
    // supplied no text of its own.
    EXPECT_EQ(c.InsertInt(1), -1);
    EXPECT_EQ(c->FErrorMessage, "Error adding record, table name = T, InMemory = 0, Temporary = 0");
    // An engine error during an insert passes through to the caller with its own code, unlike one
    // during an update, which becomes code -2 further down.
    r.Table->Insert = TRefusingTable::Answer::Raise;
    EXPECT_EQ(ErrorOf([&] { c.InsertInt(2); }).Code, 12345);

    // The update and delete cases need a stored record to work on, so one insert is let through
    // first.
    r.Table->Insert = TRefusingTable::Answer::Pass;
    ASSERT_EQ(c.InsertInt(3), 0);
    ASSERT_TRUE(c.Find(3));
    struct Case {
        TRefusingTable::Answer Update;
        std::string Message;
    };
    // Both answers end in -2 and differ only in the text: false leaves nothing behind the colon,
    // while a raised engine error has its message and code appended there.
    for (const Case& k : {Case{TRefusingTable::Answer::False, "Error updating record: "},
                          Case{TRefusingTable::Answer::Raise, "Error updating record: " + WithCode("table refused", 12345)}}) {
        r.Table->Update = k.Update;
        c->InternalEdit();
        c->InternalPost(false);
        EXPECT_EQ(c->FErrorCode, -2);
        EXPECT_EQ(c->FErrorMessage, k.Message);
        // The failed post leaves the edit to be cancelled here, so that the second case starts its
        // own InternalEdit from a clean state.
        c->InternalCancel(false);
    }
    // A refused delete has its own code, -3, and an empty message, with no prefix such as the
    // update has.
    r.Table->Delete = TRefusingTable::Answer::False;
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -3);
    EXPECT_EQ(c->FErrorMessage, "");
    r.Table->Delete = TRefusingTable::Answer::RaiseOther;
    EXPECT_THROW(c->InternalDelete(), std::runtime_error) << "only engine and platform errors become codes";
    c->CloseTable();
}

TEST_F(LocalCursorRecords, ATemporaryTableRefusesEditsCancelsAndDeletes) {
    auto temp = TemporarySession();
    TQR4TableData* table = CreateTable(*temp, "W", kIdName);
    // The cursor is opened by the name the table itself reports, not by the "W" that was asked
    // for.
    Cursor c(*temp, table->TableName());
    c.Open();
    ASSERT_EQ(c.InsertInt(1), 0);
    ASSERT_TRUE(c.Find(1));
    // Each refused operation has its own code, so the caller can tell which one was turned down.
    // None of them raises.
    const std::vector<std::pair<int32_t, std::function<void()>>> calls = {
        {-9, [&] { c->InternalEdit(); }}, {-11, [&] { c->InternalCancel(false); }}, {-10, [&] { c->InternalDelete(); }}};
    for (const auto& [code, call] : calls) {
        // The message is filled beforehand so that the empty text checked after the loop proves it
        // was cleared. Because the check stands behind the loop, it shows the result of the last
        // call, the delete.
        c->FErrorMessage = "before";
        call();
        EXPECT_EQ(c->FErrorCode, code);
    }
    EXPECT_EQ(c->FErrorMessage, "");
    EXPECT_EQ(c.Count(), 1);
    // Posting a change is refused too, even without an InternalEdit before it. It gives the same
    // code and bare prefix as a table that answers false to an update.
    c.SetInt(0, 9);
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, -2);
    EXPECT_EQ(c->FErrorMessage, "Error updating record: ");
}

TEST_F(LocalCursorRecords, ADeleteOfARecordAnotherSessionHoldsGivesTheLockError) {
    Cursor c(*Session, "T");
    c.Open();
    ASSERT_EQ(c.InsertInt(1, "a"), 0);
    auto other = NewSession(Path("db.qr4"));
    other->LockParams() = TQR4LockParams{1, 0};
    Cursor holder(*other, "T");
    holder.Open();
    ASSERT_TRUE(holder.Find(1));
    // The other session's edit stays open across the delete below, and this is what keeps the
    // record locked.
    holder->InternalEdit();
    // The delete works on the current record, so c must stand on the same record; its ID is also
    // what the expected message names.
    ASSERT_TRUE(c.Find(1));
    Session->LockParams() = TQR4LockParams{1, 0};
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -3);
    // The code is -3 as for a plain refusal, but here the lock error raised underneath leaves its
    // text and code 10562 in the message.
    EXPECT_EQ(c->FErrorMessage,
              WithCode("Error editing record - cannot lock record in 'U' mode. TableName = 'T', SessionID = " +
                           std::to_string(Session->SessionID()) + ", PageNo = " +
                           std::to_string(c->CurrentRecordID.PageNo) +
                           ", PageItemNo = " + std::to_string(c->CurrentRecordID.PageItemNo),
                       10562));
    // Once the holder cancels, the record is counted again to show that the failed delete removed
    // nothing.
    holder->InternalCancel(false);
    EXPECT_EQ(c.Count(), 1);
}

TEST_F(LocalCursorRecords, DeleteAndUpdateChangeTheTable) {
    Cursor c(*Session, "T");
    c.Open();
    for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(c.InsertInt(n, "n" + std::to_string(n)), 0);
    ASSERT_TRUE(c.Find(2));
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, 0);
    ASSERT_TRUE(c.Find(3));
    c->InternalEdit();
    // The edit buffer receives the stored bytes before SetText changes the current one, so at the
    // post the cursor has both the old and the new state of the record.
    std::memcpy(c->FEditRecordBuffer, c.Current(), static_cast<size_t>(c->FRecordBufferSize));
    c.SetText(1, "three");
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0) << c->FErrorMessage;
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Ints(), (std::vector<int32_t>{1, 3}));
    ASSERT_TRUE(c.Find(3));
    EXPECT_EQ(c.Text(1), "three");
}

TEST_F(LocalCursorRecords, ASavedPositionComesBackWithItsBuffer) {
    Cursor c(*Session, "T");
    c.Open();
    for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(c.InsertInt(n), 0);

    // The first half saves a position while there is no current buffer. The real buffer is put
    // back only for the step in between, which needs somewhere to read into, and the restore must
    // then bring back the null pointer together with the position before the first record.
    uint8_t* current = c->FCurrentRecordBuffer;
    c->FCurrentRecordBuffer = nullptr;
    c->InternalFirst();
    c->SaveCurrentPosition();
    c->FCurrentRecordBuffer = current;
    c->GetRecordBuffer(grmNext);
    c->RestoreSavedPosition();
    EXPECT_EQ(c->FCurrentRecordBuffer, nullptr);
    EXPECT_TRUE(c->FirstPosition);
    // The restore left the pointer null, so the buffer is put back by hand before the next reads.
    c->FCurrentRecordBuffer = current;

    ASSERT_TRUE(c.Find(2));
    const TQR4RecordID id = c->CurrentRecordID;
    const bool first = c->FirstPosition;
    const bool last = c->LastPosition;
    // The bytes are copied out because the buffer itself is overwritten below, first by three
    // steps forward and then by the value 99. Comparing with the copy shows that the restore
    // brings back the contents and not just the record ID.
    const std::vector<uint8_t> bytes(current, current + c->FRecordBufferSize);
    c->SaveCurrentPosition();
    for (int i = 0; i < 3; ++i) c->GetRecordBuffer(grmNext);
    c.SetInt(0, 99);
    c->RestoreSavedPosition();
    EXPECT_EQ(c->CurrentRecordID, id);
    EXPECT_EQ(c->FirstPosition, first);
    EXPECT_EQ(c->LastPosition, last);
    EXPECT_EQ(std::vector<uint8_t>(current, current + c->FRecordBufferSize), bytes);
    // A saved position serves one restore: afterwards neither the position nor its buffer is kept.
    EXPECT_EQ(c->SavedPosition(), nullptr);
    EXPECT_EQ(c->SavedRecordBuffer(), nullptr);
}

// A scan in index order steps on from the position its index keeps instead of reading
// the current record again. Run once as it is and once with the kept positions forgotten
// before every step (so that each step reads its record first), the same scan, with
// changes by another session and a rolled-back insert between its steps, gives the same
// answers, values, buffer bytes and errors.
TEST_F(LocalCursorRecords, AnIndexScanAnswersAsIfItReadItsRecordBeforeEachStep) {
    const auto run = [&](const std::string& Name, bool Forget) {
        auto index = IndexOn("ID", "IX");
        CreateTable(*Session, Name, kIdName, index.get());
        auto other = NewSession(Path("db.qr4"));
        Cursor a(*Session, Name);
        Cursor b(*other, Name);
        a.Open();
        b.Open();
        // The records are inserted out of key order, so a scan by record order would give other
        // values than one by index order.
        for (int32_t n : {5, 1, 4, 2, 3}) EXPECT_EQ(b.InsertInt(n, "n" + std::to_string(n)), 0);
        a->SetIndexName("IX");
        a->InternalFirst();
        std::vector<std::string> seen;
        const auto step = [&](TQR4GetRecordMode Mode) {
            if (Forget) a->TableData()->IndexManager()->ClearIndexCache(-1);
            TQR4GetRecordResult result = grrError;
            try {
                result = a.Read(Mode);
            } catch (const EQR4Exception& e) {
                // A raised error becomes an entry like any other answer, so both runs must fail at
                // the same steps with the same code, and the number of entries stays equal to the
                // number of steps.
                seen.push_back("raised " + std::to_string(e.NativeError));
                return;
            }
            // The comparison stops at the bookmark. It holds the record ID, which can differ
            // between the two runs because each fills its own table in the same file.
            const std::string bytes(reinterpret_cast<const char*>(a.Current()),
                                    static_cast<size_t>(a->FBookmarkOffset));
            seen.push_back(std::to_string(result) + ":" + std::to_string(a.Int(0)) + ":" + a.Text(1) + ":" + bytes);
        };
        step(grmNext);
        step(grmNext);  // on 2
        EXPECT_TRUE(b.Find(3));
        b->InternalDelete();  // the record after it goes
        step(grmNext);
        EXPECT_TRUE(b.Find(4));
        b->InternalDelete();  // the record the scan stands on goes
        step(grmNext);
        a->InternalFirst();
        step(grmNext);
        step(grmNext);
        EXPECT_EQ(b.InsertInt(6, "six"), 0);
        // With 3 and 4 deleted and 6 added, the records are 1, 2, 5 and 6. From 2, the five steps
        // reach 5 and 6 and then ask three times more at the end.
        for (int i = 0; i < 5; ++i) step(grmNext);  // past the end
        a.SetInt(0, 99);  // a changed buffer at the end comes back as stored
        step(grmNext);
        step(grmPrior);
        // The scan is put on a record that exists only inside the transaction. After the rollback
        // that record is gone, and the steps in both directions must cope with a position that no
        // longer has one.
        Session->StartTransaction();
        EXPECT_EQ(a.InsertInt(0, "zero"), 0);
        a->InternalFirst();
        step(grmNext);  // on the inserted 0
        Session->Rollback();
        step(grmNext);
        step(grmPrior);
        for (int i = 0; i < 6; ++i) step(grmPrior);  // past the start
        step(grmNext);
        return seen;
    };
    const std::vector<std::string> kept = run("S1", false);
    // The second run gets a table of its own, since the first has changed the records of S1.
    EXPECT_EQ(kept, run("S2", true));
    // One entry for each step: 4 up to the second InternalFirst, 2 after it, 5 past the end, 2 at
    // the end, 1 on the inserted record, 2 after the rollback, 6 past the start and 1 forward, 23
    // in all. The count guards against two runs that agree only because both stopped short.
    EXPECT_EQ(kept.size(), 23u);
}

// Steps inside a leaf and across leaves, forward and back, with a turn inside a leaf
// and at a leaf's edge: the same answers and values whether each step goes on from the
// kept position or reads its record first.
TEST_F(LocalCursorRecords, AnIndexScanOverSeveralLeavesAnswersAsIfItReadItsRecordFirst) {
    constexpr int32_t kRecords = 1500;  // several leaves of a 4-byte key
    const auto run = [&](const std::string& Name, bool Forget) {
        auto index = IndexOn("ID", "IX");
        CreateTable(*Session, Name, kIdName, index.get());
        Cursor a(*Session, Name);
        a.Open();
        Session->StartTransaction();
        // Inserting from the highest ID down makes record order the reverse of index order, so the
        // first value read, 1, can only come from the index.
        for (int32_t n = kRecords; n >= 1; --n) EXPECT_EQ(a.InsertInt(n, "n"), 0);
        Session->Commit(false);
        a->SetIndexName("IX");
        a->InternalFirst();
        std::vector<std::string> seen;
        const auto step = [&](TQR4GetRecordMode Mode) {
            if (Forget) a->TableData()->IndexManager()->ClearIndexCache(-1);
            const TQR4GetRecordResult result = a.Read(Mode);
            seen.push_back(std::to_string(result) + ":" + std::to_string(a.Int(0)));
        };
        // The loop makes 1501 steps: 1500 records, then one that answers grrEOF with 1500 still in
        // the buffer.
        for (int32_t i = 0; i <= kRecords; ++i) step(grmNext);  // to the end
        for (int32_t i = 0; i < 700; ++i) step(grmPrior);
        for (int32_t i = 0; i < 3; ++i) step(grmNext);
        // From 804, 803 steps back reach 1 and one more answers grrBOF, which makes the 804 steps
        // of this loop.
        for (int32_t i = 0; i < kRecords - 700 + 4; ++i) step(grmPrior);  // from 804 past 1 to the start
        return seen;
    };
    const std::vector<std::string> kept = run("L1", false);
    EXPECT_EQ(kept, run("L2", true));
    // 1501 + 700 + 3 + 804 steps give 3008 entries, which is 2 * 1500 + 8.
    ASSERT_EQ(kept.size(), static_cast<size_t>(2 * kRecords + 8));
    // Entry 2203 is the last of the three forward steps. The first step back from the end gives
    // 1500, the 700th gives 801, and three forward lead to 804.
    EXPECT_EQ(kept[static_cast<size_t>(kRecords + 700 + 3)], std::to_string(grrOK) + ":804");
    EXPECT_EQ(kept[0], std::to_string(grrOK) + ":1");
    EXPECT_EQ(kept[static_cast<size_t>(kRecords)], std::to_string(grrEOF) + ":" + std::to_string(kRecords));
    EXPECT_EQ(kept.back(), std::to_string(grrBOF) + ":1");
}

TEST_F(LocalCursorRecords, IndexDefinitionsAreCheckedAndReloaded) {
    Cursor c(*Session, "T", true);
    c.Open();
    auto ix = IndexOn("ID", "IX");
    c->AddIndex(ix->GetIndexDef(0));
    // The same definition is added a second time, so the name is already taken; the error is
    // raised to the caller and not stored as a result code as in the record operations.
    EXPECT_EQ(ErrorOf([&] { c->AddIndex(ix->GetIndexDef(0)); }),
              (RaisedError{20022, WithCode("Cannot create index 'IX'. Index already exists", 20022)}));
    EXPECT_EQ(ErrorOf([&] { c->DeleteIndex("NO"); }),
              (RaisedError{20021, WithCode("Cannot delete index 'NO'. Index not found", 20021)}));
    EXPECT_EQ(ErrorOf([&] { c->FindOrCreateIndex(nullptr, nullptr, nullptr); }),
              (RaisedError{11394, WithCode("Error - operation is not supported", 11394)}));
    c->DeleteIndex("IX");
    EXPECT_EQ(c->GetIndexDefs()->Count(), 0);

    // Two cursors are open on one in-memory table. The index is added through b, and a must see it
    // in its own definitions without being reopened.
    auto memory = MemorySession();
    CreateTable(*memory, "M", kIdName);
    Cursor a(*memory, "M");
    Cursor b(*memory, "M");
    a.Open();
    b.Open();
    auto ix2 = IndexOn("ID", "IX2");
    b->AddIndex(ix2->GetIndexDef(0));
    ASSERT_EQ(a->GetIndexDefs()->Count(), 1);
    EXPECT_EQ(a->GetIndexDefs()->GetIndexDef(0)->Name(), "IX2");
}

// The stamp of the records moves with each change and stays through reads; it is given
// only to an exclusive open in an index's order without a filter, of a disk table
// without BLOB fields. The index order compares the keys of two record buffers.
TEST_F(LocalCursorRecords, TheRecordsStampMovesWithEveryChangeOfAnExclusiveIndexedTable) {
    // The index definitions are a temporary that lives until the end of this full statement, long
    // enough for CreateTable to use the pointer.
    CreateTable(*Session, "X", kIdName, IndexOn("ID", "PK_X", true).get());
    Cursor c(*Session, "X", true);
    c.Open();
    // Zero means that no stamp is given, so a caller must not compare it as if it were one.
    EXPECT_EQ(c->UnchangedRecordsStamp(), 0u);  // record order
    c->SetIndexName("PK_X");
    uint64_t stamp = c->UnchangedRecordsStamp();
    EXPECT_NE(stamp, 0u);
    // Each call compares with the stamp of the call before and then keeps the new one, so every
    // check below covers only what happened since the last. A stamp of 0 counts as not moved, so
    // losing the stamp would fail the check too.
    const auto moved = [&] {
        const uint64_t now = c->UnchangedRecordsStamp();
        const bool result = now != stamp && now != 0;
        stamp = now;
        return result;
    };
    ASSERT_EQ(c.InsertInt(1, "one"), 0);
    EXPECT_TRUE(moved()) << "insert";
    ASSERT_EQ(c.InsertInt(2, "two"), 0);
    EXPECT_TRUE(moved()) << "second insert";
    ASSERT_TRUE(c.Find(1));
    EXPECT_EQ(c.Ints(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(moved()) << "reads";
    // Ints has read through the table, so the cursor is placed on the record again before the
    // edit.
    ASSERT_TRUE(c.Find(2));
    c->InternalEdit();
    std::memcpy(c->FEditRecordBuffer, c.Current(), static_cast<size_t>(c->FRecordBufferSize));
    c.SetText(1, "TWO");
    c->InternalPost(false);
    ASSERT_EQ(c->FErrorCode, 0) << c->FErrorMessage;
    EXPECT_TRUE(moved()) << "update";
    ASSERT_TRUE(c.Find(1));
    c->InternalDelete();
    ASSERT_EQ(c->FErrorCode, 0);
    EXPECT_TRUE(moved()) << "delete";
    // Starting a transaction moves the stamp although no record has changed, and so does the
    // rollback below. A stamp taken inside the transaction therefore no longer matches once its
    // changes are undone.
    Session->StartTransaction();
    EXPECT_TRUE(moved()) << "transaction start";
    ASSERT_EQ(c.InsertInt(3, "three"), 0);
    EXPECT_TRUE(moved()) << "insert in the transaction";
    Session->Rollback();
    EXPECT_TRUE(moved()) << "rollback";
    EXPECT_EQ(c.Ints(), (std::vector<int32_t>{2}));

    // Key order: 5 sorts after 2, neither 2 after 5 nor 2 after itself.
    std::vector<uint8_t> two(static_cast<size_t>(c->FRecordBufferSize)), five(two.size());
    ASSERT_TRUE(c.Find(2));
    std::memcpy(two.data(), c.Current(), two.size());
    // This record is never posted: the comparison works on two buffers alone, so key 5 need not
    // exist in the table.
    c.NewRecord();
    c.SetInt(0, 5);
    std::memcpy(five.data(), c.Current(), five.size());
    EXPECT_TRUE(c->FollowsInIndexOrder(five.data(), two.data()));
    EXPECT_FALSE(c->FollowsInIndexOrder(two.data(), five.data()));
    // The order is strict, so equal keys do not follow each other.
    EXPECT_FALSE(c->FollowsInIndexOrder(two.data(), two.data()));

    // The filter accepts every record, yet the stamp is withheld: having a filter is enough,
    // whatever it answers. Removing it brings the stamp back without reopening the table.
    c->FilterRecord = [](const uint8_t*, TQR4DataSetLink*) { return true; };
    EXPECT_EQ(c->UnchangedRecordsStamp(), 0u) << "a filter";
    c->FilterRecord = nullptr;
    EXPECT_NE(c->UnchangedRecordsStamp(), 0u);
    c->SetIndexName("");
    // The same pair answered true under the index. Without one there is no key order to compare
    // by, so the answer is false.
    EXPECT_FALSE(c->FollowsInIndexOrder(five.data(), two.data())) << "record order";
}

// Each cursor misses just one condition. The first has an index order and no BLOB field but is not
// exclusive; the second is exclusive and in index order, but its table has a BLOB field.
TEST_F(LocalCursorRecords, NoRecordsStampForASharedOpenOrATableWithBLOBs) {
    CreateTable(*Session, "S", kIdName, IndexOn("ID", "PK_S", true).get());
    CreateTable(*Session, "B", {{"ID", aftInteger}, {"DATA", aftBlob}}, IndexOn("ID", "PK_B", true).get());
    Cursor shared(*Session, "S");
    shared.Open();
    shared->SetIndexName("PK_S");
    EXPECT_EQ(shared->UnchangedRecordsStamp(), 0u);
    Cursor blobs(*Session, "B", true);
    blobs.Open();
    blobs->SetIndexName("PK_B");
    EXPECT_EQ(blobs->UnchangedRecordsStamp(), 0u);
}

}  // namespace
}  // namespace qr4::local_test
