/*
 * Exercises the managers that a table uses for its sequences, its autoincrement fields and its
 * indexes, with test doubles in place of the database, session and cursor. A fixture test first
 * gives its table fields and managers, then adds sequence or index definitions, and where index
 * entries matter it stores a record and stands the cursor on it. The manager call under test
 * follows. Results are read back from the definitions, from the record buffer and from a test
 * index store that counts calls by index object ID. That store can also make builds and drops fail
 * on request.
 */
#include "qrd/core/base/QRDTableManagers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

// Each manager starts with a definition list that exists but is empty, so callers can count or add
// without a null check. The field manager also keeps the sequence manager it was given and reports
// engine version 6.0 until another is set.
TEST(QRDTableManagers, NewManagersHoldEmptyDefinitions) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");

    TQRDBaseSequenceManager sequences(&data);
    EXPECT_EQ(sequences.DatabaseData(), &data);
    ASSERT_NE(sequences.SequenceDefs(), nullptr);
    EXPECT_EQ(sequences.SequenceDefs()->Count(), 0);

    TQRDBaseFieldManager fields(&tableData, &sequences);
    EXPECT_EQ(fields.TableData(), &tableData);
    EXPECT_EQ(fields.SequenceManager(), &sequences);
    ASSERT_NE(fields.FieldDefs(), nullptr);
    EXPECT_EQ(fields.FieldDefs()->Count(), 0);
    EXPECT_EQ(fields.EngineVersion(), 6.0);
    fields.SetEngineVersion(5.1);
    EXPECT_EQ(fields.EngineVersion(), 5.1);

    TQRDBaseIndexManager indexes(&tableData);
    EXPECT_EQ(indexes.TableData(), &tableData);
    ASSERT_NE(indexes.IndexDefs(), nullptr);
    EXPECT_EQ(indexes.IndexDefs()->Count(), 0);
    EXPECT_TRUE(indexes.OpenIndexList().empty());
}

// An index manager frees the index objects it holds open when it goes.
class TIndexManagerHoldingIndexes : public TQRDBaseIndexManager {
public:
    using TQRDBaseIndexManager::TQRDBaseIndexManager;
    // Ownership passes to the manager's open list directly, without going through OpenIndex, so no
    // matching definition or index store is needed.
    void Hold(std::unique_ptr<TQRDIndex> Index) { FOpenIndexList.push_back(std::move(Index)); }
};

// The flags are declared outside the inner block because they are read after the manager is gone.
// Each index double gets the address of one flag, and both must be true once the block ends. A
// definition is added as well, so the manager is destroyed with both of its lists filled.
TEST(QRDTableManagers, AnIndexManagerFreesItsOpenIndexes) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    bool destroyed[2] = {false, false};
    {
        TIndexManagerHoldingIndexes manager(&tableData);
        for (bool& flag : destroyed) manager.Hold(std::make_unique<core_test::TIndexDouble>(&manager, &flag));
        manager.IndexDefs()->AddCreated()->SetName(u"IX");
        EXPECT_EQ(manager.OpenIndexList().size(), 2u);
    }
    EXPECT_TRUE(destroyed[0]);
    EXPECT_TRUE(destroyed[1]);
}

using core_test::Error;
using core_test::ErrorOf;
using core_test::TFieldSpec;
using core_test::TManagedTableData;
using core_test::TRecord;
using core_test::TTestIndexStore;

// A table T with managers over its fields, a session and the test index.
class ManagersTest : public ::testing::Test {
protected:
    // Must run before SequenceFor or AddIndexDef, since both reach through the table's managers,
    // and SequenceFor also looks up a field by its position.
    void Use(const std::vector<TFieldSpec>& Fields) { Table.UseManagers(Fields); }

    // A sequence for field FieldNo, standing at LastValue.
    TQRDSequenceDef* SequenceFor(int32_t FieldNo, int64_t LastValue, int64_t Increment = 1) {
        TQRDBaseSequenceManager* sequences = Table.SequenceManager();
        TQRDFieldDef* field = Table.Fields().FieldDef(FieldNo);
        // The name is generated first, so a second call for the same field would find it taken,
        // get a suffixed name and make another sequence instead of returning this one.
        TQRDSequenceDef* def = sequences->GetOrCreateSequenceDefByName(
            sequences->GenerateSequenceName(true, field->Name(), Table.TableName()));
        // LastValue is the value already handed out: with LastValue 10 and Increment 1 the next
        // value is 11. The limits of -1000 and 1000 are wide enough for every value these tests
        // use.
        def->LastValue = LastValue;
        def->Increment = Increment;
        def->MinValue = -1000;
        def->MaxValue = 1000;
        // The field refers to its sequence by object ID, not by name or pointer.
        field->SequenceDefObjectId = def->ObjectID();
        return def;
    }

    // An index definition on the given columns, added to the index manager.
    TQRDIndexDef* AddIndexDef(const std::u16string& Name, const std::vector<std::u16string>& Columns,
                              bool Unique = false) {
        TQRDIndexDef* def = Table.IndexManager()->IndexDefs()->AddCreated();
        def->SetName(Name);
        // The index store keeps its data by object ID, so every definition needs an ID of its own
        // before an index is opened on it.
        def->SetObjectID(Data.GetNewObjectId());
        def->Unique = Unique;
        // The column count is set before the names, because the columns have to exist before they
        // can be reached by position.
        def->SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) def->Columns(static_cast<int32_t>(i)).SetFieldName(Columns[i]);
        return def;
    }

    // The cursor stands on a record stored from Record.
    void StoreAndStand(TRecord& Record) {
        // AddRecord fills in the cursor's current record ID. The cursor then works on the caller's
        // own buffer rather than a copy, so Record has to stay alive while the cursor is used, and
        // a manager that reads a record through the cursor overwrites it.
        Table.Records().AddRecord(Record.Data(), Cursor.CurrentRecordID, 1);
        Cursor.SetCurrentRecordBuffer(Record.Data());
    }

    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"T"};
    core_test::TSessionDouble Session;
    core_test::TCursorDouble Cursor;
    TTestIndexStore Indexes;
};

// Follows one sequence from 10 through three records. A null field takes 10 + 1 = 11. An explicit
// 100 is kept and moves the sequence up to 100, so the next null field gets 101 and cannot collide
// with it. The session's last value follows both the explicit and the generated value.
TEST_F(ManagersTest, AutoincrementFieldsTakeTheirSequencesValues) {
    Use({{u"ID", aftAutoInc}, {u"N", aftInteger}});
    TQRDSequenceDef* sequence = SequenceFor(0, 10);
    TQRDBaseFieldManager* fields = Table.FieldManager();

    TRecord null(Table.Fields());
    fields->ApplyAutoIncValuesToRecordBuffer(&Session, null.Data());
    EXPECT_FALSE(null.IsNull(0));
    EXPECT_EQ(null.Int(0), 11);
    EXPECT_TRUE(null.IsNull(1)) << "other fields are left alone";

    TRecord explicitValue(Table.Fields());
    explicitValue.SetInt(0, 100);
    fields->ApplyAutoIncValuesToRecordBuffer(&Session, explicitValue.Data());
    EXPECT_EQ(explicitValue.Int(0), 100);
    EXPECT_EQ(sequence->LastValue, 100);
    EXPECT_EQ(Table.SequenceManager()->GetLastVal(&Session, sequence->ObjectID()), 100);

    TRecord next(Table.Fields());
    fields->ApplyAutoIncValuesToRecordBuffer(&Session, next.Data());
    EXPECT_EQ(next.Int(0), 101);
    EXPECT_EQ(Table.SequenceManager()->GetLastVal(&Session, sequence->ObjectID()), 101);
}

// In one byte, -5 is stored as 0xFB. Read without its sign it would be 251, which still lies
// within the sequence's limits and so would not be caught by them. The increment of -1 makes the
// sequence run downwards, so -5 lies ahead of 10 and becomes the new last value.
TEST_F(ManagersTest, AnExplicitNegativeValueOfASignedFieldIsSignExtended) {
    Use({{u"ID", aftAutoIncShortint}});
    TQRDSequenceDef* sequence = SequenceFor(0, 10, -1);
    TRecord record(Table.Fields());
    record.SetInt(0, -5);
    ASSERT_EQ(record.Bytes()[static_cast<size_t>(Table.Fields().FieldDef(0)->MemoryOffset)], 0xFB);
    Table.FieldManager()->ApplyAutoIncValuesToRecordBuffer(&Session, record.Data());
    EXPECT_EQ(sequence->LastValue, -5);
    EXPECT_EQ(record.Int(0), -5);
}

TEST_F(ManagersTest, SequenceErrors) {
    Use({{u"ID", aftAutoInc}});
    TQRDSequenceDef* sequence = SequenceFor(0, 0);
    TQRDBaseSequenceManager* sequences = Table.SequenceManager();
    // The sequence exists, but this session has not taken a value from it yet. That has its own
    // error, distinct from an unknown sequence ID.
    EXPECT_EQ(ErrorOf([&] { sequences->GetLastVal(&Session, sequence->ObjectID()); }),
              Error(30012, "No SequenceLastValue in session for sequence '$S_Autoinc$T$ID'. Call GetNextVal first"));
    // The four calls report an unknown ID with the same text but with different codes, so the code
    // alone tells which call failed. The two forms of GetNextVal differ in code as well.
    const struct {
        int32_t Code;
        std::function<void()> Call;
    } cases[] = {
        {30010, [&] { sequences->GetNextVal(&Session, 99); }},
        {12296, [&] { sequences->GetNextVal(&Session, 99, 5); }},
        {30011, [&] { sequences->GetLastVal(&Session, 99); }},
        {30013, [&] { sequences->GetSequenceDef(99); }},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Call), Error(c.Code, "Sequence #99 not found"));
    EXPECT_EQ(sequences->GetSequenceDef(sequence->ObjectID()), sequence);
    EXPECT_EQ(sequences->GetOrCreateSequenceDefByName(u"$s_autoinc$t$id"), sequence) << "names match by CRC, any case";
}

// Generating a name does not register it, so every round meets the same single taken name. The
// suffix is random, hence the twenty rounds: each must give one to five digits with a value of at
// most 65534.
TEST_F(ManagersTest, ATakenSequenceNameGetsARandomSuffix) {
    Use({{u"ID", aftAutoInc}});
    TQRDBaseSequenceManager* sequences = Table.SequenceManager();
    EXPECT_EQ(sequences->GenerateSequenceName(false, u"ID", u"T"), u"$S_Linked$T$ID");
    sequences->GetOrCreateSequenceDefByName(u"$S_Autoinc$T$ID");
    for (int round = 0; round < 20; ++round) {
        const std::u16string name = sequences->GenerateSequenceName(true, u"ID", u"T");
        ASSERT_EQ(name.rfind(u"$S_Autoinc$T$ID", 0), 0u);
        // 15 is the length of $S_Autoinc$T$ID, so what remains is the suffix alone.
        const std::u16string digits = name.substr(15);
        ASSERT_FALSE(digits.empty());
        ASSERT_LE(digits.size(), 5u);
        int64_t value = 0;
        for (char16_t c : digits) {
            ASSERT_TRUE(c >= u'0' && c <= u'9');
            value = value * 10 + (c - u'0');
        }
        EXPECT_LE(value, 65534);
    }
}

// Runs one definition through a failed build, a good build, a failed drop and a good drop. A
// failed build must leave neither a definition nor an index object behind. A failed drop closes
// the index but keeps its definition, so the same ID can be dropped again.
TEST_F(ManagersTest, AFailedBuildLeavesTheDefinitionsAndAFailedDropStillClosesItsIndex) {
    Use({{u"A", aftInteger}});
    TQRDBaseIndexManager* indexes = Table.IndexManager();
    auto def = std::make_unique<TQRDIndexDef>();
    def->SetName(u"IX");
    def->SetColumnCount(1);
    def->Columns(0).SetFieldName(u"A");

    Indexes.FailBuild = true;
    EXPECT_EQ(ErrorOf([&] { indexes->CreateIndex(&Cursor, def.get()); }).Code, 99001);
    EXPECT_EQ(indexes->IndexDefs()->Count(), 0);
    EXPECT_EQ(Indexes.ObjectsAlive, 0) << "the building index object is freed";

    Indexes.FailBuild = false;
    TRecord record(Table.Fields());
    record.SetInt(0, 4);
    StoreAndStand(record);
    // The same definition is used again after the failure. CreateIndex works on a copy and returns
    // the new object ID, while the caller goes on owning the original.
    const int32_t id = indexes->CreateIndex(&Cursor, def.get());
    ASSERT_EQ(indexes->IndexDefs()->Count(), 1);
    EXPECT_EQ(indexes->IndexDefs()->Items(0)->ObjectID(), id);
    EXPECT_EQ(Indexes.Data(id).Entries.size(), 1u) << "the index was built over the stored record";
    EXPECT_EQ(indexes->IndexDefs()->GetIndexDef(0)->RootPageNo, 1000) << "the built definition replaced the copy";

    Indexes.FailDrop = true;
    EXPECT_EQ(ErrorOf([&] { indexes->DropIndex(1, id); }).Code, 99002);
    EXPECT_TRUE(indexes->OpenIndexList().empty());
    EXPECT_EQ(indexes->IndexDefs()->Count(), 1);
    Indexes.FailDrop = false;
    indexes->DropIndex(1, id);
    EXPECT_EQ(indexes->IndexDefs()->Count(), 0);
    EXPECT_TRUE(indexes->OpenIndexList().empty());
}

// A definition starts with root page -1, meaning that no page exists yet. The page is made during
// the insert, and the manager has to copy its number back, or the definition would still say -1
// after the index has entries.
TEST_F(ManagersTest, TheFirstInsertCopiesTheNewRootPageIntoTheDefinition) {
    Use({{u"A", aftInteger}});
    TQRDIndexDef* def = AddIndexDef(u"IX", {u"A"});
    ASSERT_EQ(def->RootPageNo, -1);
    TRecord record(Table.Fields());
    record.SetInt(0, 1);
    StoreAndStand(record);
    Table.IndexManager()->InsertRecord(&Cursor);
    EXPECT_EQ(def->RootPageNo, 1000);
    const auto& calls = Indexes.Data(def->ObjectID()).Calls;
    EXPECT_EQ(calls.Insert, 1);
    // Exactly one cache clear is recorded for the insert, with session number -1.
    EXPECT_EQ(calls.ClearedSessions, std::vector<int32_t>{-1});
}

// With the stored record gone there is no key to read, so the manager does not call the index's
// delete at all and the existing entry stays.
TEST_F(ManagersTest, DeletingARecordThatIsNoLongerStoredLeavesTheIndexes) {
    Use({{u"A", aftInteger}});
    TQRDIndexDef* def = AddIndexDef(u"IX", {u"A"});
    TRecord record(Table.Fields());
    record.SetInt(0, 1);
    StoreAndStand(record);
    Table.IndexManager()->InsertRecord(&Cursor);
    Table.Records().Records().clear();
    Table.IndexManager()->DeleteRecord(&Cursor);
    EXPECT_EQ(Indexes.Data(def->ObjectID()).Calls.Delete, 0);
    EXPECT_EQ(Indexes.Data(def->ObjectID()).Entries.size(), 1u);
}

// The index holds an entry for key 1 while the buffer already says 2. Deleting by the buffer would
// look for key 2 and leave the entry for 1 behind, so the stored record is read back first. This
// discards the edit in the buffer.
TEST_F(ManagersTest, DeletingReadsTheStoredKeyFirst) {
    Use({{u"A", aftInteger}});
    TQRDIndexDef* def = AddIndexDef(u"IX", {u"A"});
    TRecord record(Table.Fields());
    record.SetInt(0, 1);
    StoreAndStand(record);
    Table.IndexManager()->InsertRecord(&Cursor);
    record.SetInt(0, 2);  // an edit not yet stored
    Table.IndexManager()->DeleteRecord(&Cursor);
    EXPECT_EQ(record.Int(0), 1) << "the stored record was read into the current buffer";
    EXPECT_EQ(Indexes.Data(def->ObjectID()).Calls.Delete, 1);
    EXPECT_TRUE(Indexes.Data(def->ObjectID()).Entries.empty());
}

// The records are (1, 1) and (1, 2), equal in the first column only. The last argument limits how
// many columns are compared: 0 takes them all and finds the first record smaller, 1 stops after
// the first column and finds them equal.
TEST_F(ManagersTest, IndexErrorsAndComparisonOverAllColumns) {
    Use({{u"A", aftInteger}, {u"B", aftInteger}});
    TQRDIndexDef* def = AddIndexDef(u"IX", {u"A", u"B"});
    TRecord r1(Table.Fields()), r2(Table.Fields());
    r1.SetInt(0, 1);
    r1.SetInt(1, 1);
    r2.SetInt(0, 1);
    r2.SetInt(1, 2);
    TQRDBaseIndexManager* indexes = Table.IndexManager();
    EXPECT_LT(indexes->CompareRecordBuffersByIndex(def->ObjectID(), r1.Data(), r2.Data(), 0), 0);
    EXPECT_EQ(indexes->CompareRecordBuffersByIndex(def->ObjectID(), r1.Data(), r2.Data(), 1), 0);
    // The comparison leaves its index open: another thread may be using that index object.
    TQRDIndex* compared = indexes->FindOpenIndex(def->ObjectID());
    EXPECT_NE(compared, nullptr) << "the comparison leaves its index open";
    // An unknown index ID gives a different code and text here than in OpenIndex, so callers
    // cannot test for one error in both places.
    EXPECT_EQ(ErrorOf([&] { indexes->CompareRecordBuffersByIndex(99, r1.Data(), r2.Data(), 0); }),
              Error(11497, "Cannot find index by ID = 99"));
    EXPECT_EQ(ErrorOf([&] { indexes->OpenIndex(99); }), Error(20018, "Index not found"));
    TQRDIndex* open = indexes->OpenIndex(def->ObjectID());
    EXPECT_EQ(open, compared);
    EXPECT_EQ(indexes->OpenIndex(def->ObjectID()), open) << "an open index is found again";
    EXPECT_EQ(indexes->FindOpenIndex(def->ObjectID()), open);
    indexes->ClearIndexCache(3);
    EXPECT_EQ(Indexes.Data(def->ObjectID()).Calls.ClearedSessions, std::vector<int32_t>{3});
    indexes->CloseIndex(def->ObjectID());
    EXPECT_EQ(indexes->FindOpenIndex(def->ObjectID()), nullptr);
}

// The index opened last is answered first: each of two open indexes is found again as
// itself in any order, and an index closed and opened again is a new object.
TEST_F(ManagersTest, OpenIndexesAreFoundAgainInAnyOrderAndAClosedOneIsOpenedAnew) {
    Use({{u"A", aftInteger}});
    const int32_t a = AddIndexDef(u"IA", {u"A"})->ObjectID();
    const int32_t b = AddIndexDef(u"IB", {u"A"})->ObjectID();
    TQRDBaseIndexManager* indexes = Table.IndexManager();
    TQRDIndex* first = indexes->OpenIndex(a);
    TQRDIndex* second = indexes->OpenIndex(b);
    ASSERT_NE(first, second);
    // The order mixes repeated requests with switches between the two indexes, so an answer
    // remembered from the previous call must be checked against the requested ID. It ends on b,
    // which makes b the index opened last when it is closed below.
    for (const int32_t id : {a, a, b, b, a, b}) {
        TQRDIndex* open = indexes->OpenIndex(id);
        EXPECT_EQ(open, id == a ? first : second) << id;
        EXPECT_EQ(open->IndexDef()->ObjectID(), id);
    }
    EXPECT_EQ(indexes->OpenIndexList().size(), 2u);
    // One open for each index shows that the repeated requests were answered from the open list.
    EXPECT_EQ(Indexes.Data(a).Calls.Open, 1);
    EXPECT_EQ(Indexes.Data(b).Calls.Open, 1);
    // Closing the index opened last, then the other.
    indexes->CloseIndex(b);
    EXPECT_EQ(indexes->FindOpenIndex(b), nullptr);
    EXPECT_EQ(Indexes.ObjectsAlive, 1);
    TQRDIndex* again = indexes->OpenIndex(b);
    EXPECT_EQ(again->IndexDef()->ObjectID(), b);
    // The open count proves that b was opened anew. Comparing the new pointer with the old one
    // would not, since a new object may be given the address of the freed one.
    EXPECT_EQ(Indexes.Data(b).Calls.Open, 2);
    // This request makes a the latest answer, so the close that follows again hits the remembered
    // index, this time with b still open.
    EXPECT_EQ(indexes->OpenIndex(a), first);
    indexes->CloseIndex(a);
    EXPECT_EQ(indexes->OpenIndex(b), again);
    TQRDIndex* reopened = indexes->OpenIndex(a);
    EXPECT_EQ(reopened->IndexDef()->ObjectID(), a);
    EXPECT_EQ(Indexes.Data(a).Calls.Open, 2);
    EXPECT_EQ(indexes->OpenIndexList().size(), 2u);
    // A dropped index is gone for good.
    indexes->DropIndex(1, a);
    EXPECT_EQ(ErrorOf([&] { indexes->OpenIndex(a); }), Error(20018, "Index not found"));
    EXPECT_EQ(indexes->OpenIndex(b), again);
}

// Emptying calls each index once and leaves the definitions in place, whereas dropping removes the
// definitions too and leaves no index object alive.
TEST_F(ManagersTest, EmptyingEveryIndexKeepsTheDefinitions) {
    Use({{u"A", aftInteger}});
    TQRDIndexDef* a = AddIndexDef(u"IA", {u"A"});
    TQRDIndexDef* b = AddIndexDef(u"IB", {u"A"});
    Table.IndexManager()->EmptyAllIndexes(1);
    EXPECT_EQ(Indexes.Data(a->ObjectID()).Calls.Empty, 1);
    EXPECT_EQ(Indexes.Data(b->ObjectID()).Calls.Empty, 1);
    EXPECT_EQ(Table.IndexManager()->IndexDefs()->Count(), 2);
    Table.IndexManager()->DropAllIndexes(1);
    EXPECT_EQ(Table.IndexManager()->IndexDefs()->Count(), 0);
    // The drops are summed over the whole store because the definitions behind a and b have left
    // the list and their IDs should no longer be read through them.
    EXPECT_EQ(Indexes.Total(&core_test::TTestIndexCalls::Drop), 2);
    EXPECT_EQ(Indexes.ObjectsAlive, 0);
}

// Values go in as 3, 1, 2 and must come back as 1, 2, 3, which shows that the index order is
// followed and not the storage order. The second part removes the record that the request stands
// on and asks for the next one.
TEST_F(ManagersTest, NavigationInIndexOrderStopsWhenTheCurrentRecordIsGone) {
    Use({{u"A", aftInteger}});
    TQRDIndexDef* def = AddIndexDef(u"IX", {u"A"});
    for (int v : {3, 1, 2}) {
        TRecord record(Table.Fields());
        record.SetInt(0, v);
        StoreAndStand(record);
        Table.IndexManager()->InsertRecord(&Cursor);
    }
    TRecord buffer(Table.Fields());
    TQRDNavigationInfo info;
    info.IndexID = def->ObjectID();
    info.RecordBuffer = buffer.Data();
    info.GetRecordMode = grmNext;
    // Set once, before the loop. GetRecordBuffer has to clear it after the first record, or the
    // walk would return 1 again and again.
    info.FirstPosition = true;
    std::vector<int64_t> seen;
    for (;;) {
        Table.IndexManager()->GetRecordBuffer(1, info);
        if (info.GetRecordResult != grrOK) break;
        seen.push_back(buffer.Int(0));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));

    info.RecordID = {2, 0};  // the record holding 1
    // The finished walk may have left position marks in the request. Clearing both makes it start
    // from RecordID, in the middle of the index.
    info.FirstPosition = info.LastPosition = false;
    Table.Records().Records().erase(2);
    // Preset to a result other than grrOK, so that an untouched request can be told from one that
    // was answered.
    info.GetRecordResult = grrReloadCache;
    Table.IndexManager()->GetRecordBuffer(1, info);
    EXPECT_EQ(info.GetRecordResult, grrReloadCache) << "the request is left as it was";
    EXPECT_EQ(info.RecordID.PageNo, 2);
    EXPECT_EQ(info.GetRecordMode, grmNext);
}

class IndexPagesTest : public ManagersTest {
protected:
    // Runs once the test's own table has been destroyed and while Pages still exists. Page numbers
    // can have gaps, so each is checked before it is removed, and the manager is closed last.
    void TearDown() override {
        for (int32_t n = 0; n < Pages.AllocatedPageCount(); ++n)
            if (Pages.IsPageAllocated(n)) Pages.DirectRemovePage(n);
        Pages.Close();
    }
    TQRDMemoryPageManager Pages;
};

// Starts from definitions that are already in the list, unlike CreateIndex, which adds its own.
// Each index must be created empty once, get its own root page, and be closed again afterwards.
TEST_F(IndexPagesTest, CreatingAllIndexesPutsEachOnANewPageOfItsOwn) {
    Data.SetPageManager(&Pages);
    // A second table is made here because the fixture's own was constructed before the database
    // had a page manager.
    TManagedTableData table(&Data, u"T2");
    table.UseManagers({{u"A", aftInteger}, {u"B", aftInteger}});
    for (const char16_t* name : {u"I1", u"I2", u"I3"}) {
        TQRDIndexDef* def = table.IndexManager()->IndexDefs()->AddCreated();
        def->SetName(name);
        def->SetObjectID(Data.GetNewObjectId());
        def->SetColumnCount(1);
        def->Columns(0).SetFieldName(u"A");
    }
    table.IndexManager()->CreateAllIndexes(1);
    std::vector<int32_t> roots;
    for (int32_t i = 0; i < 3; ++i) {
        const TQRDIndexDef* def = table.IndexManager()->IndexDefs()->GetIndexDef(i);
        roots.push_back(def->RootPageNo);
        EXPECT_EQ(Indexes.Data(def->ObjectID()).Calls.CreateEmpty, 1);
    }
    // All three pairs are compared, since two equal roots would make two indexes write to the same
    // page. The check against 0 rules out a root still at its unset value of -1.
    EXPECT_NE(roots[0], roots[1]);
    EXPECT_NE(roots[1], roots[2]);
    EXPECT_NE(roots[0], roots[2]);
    for (int32_t root : roots) EXPECT_GE(root, 0);
    EXPECT_TRUE(table.IndexManager()->OpenIndexList().empty());
    table.CancelChanges();
}

}  // namespace
}  // namespace qrd
