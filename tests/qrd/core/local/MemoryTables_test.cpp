// Memory tables through the private local cursor: an index built over existing
// records, and the whole memory-database stream. The local engine's start-up
// registers the local cursor's creator.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDMemEngineTables.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

// Every test works on a memory database of its own, and Session is tied to it by hand:
// ConnectSession tells the database about the session, and Session.Database gives the session a
// plain pointer back. MakeTable fills tables through the storage's managers without a local
// cursor. The tests then build an index over those records or send the whole database through a
// stream.
class MemoryTablesWithLocalCursor : public ::testing::Test {
protected:
    void SetUp() override {
        StartUpLocalEngine();
        Db = std::make_unique<TQRDMemoryDatabaseData>();
        Db->ConnectSession(&Session);
        Session.Database = Db.get();
    }
    // Runs SetUp backwards: the session leaves while the database still exists, the database goes
    // next, and the engine it was made under stops last.
    void TearDown() override {
        Db->DisconnectSession(&Session);
        Db.reset();
        ShutDownLocalEngine();
    }
    TQRDMemoryTableData* MakeTable(const std::u16string& Name, int32_t Records) {
        core_test::TCursorDouble cursor;
        cursor.SetSession(&Session);
        cursor.SetTableName(Name);
        core_test::TTableDefs defs;
        defs.Field(u"I", aftInteger);
        auto* table = static_cast<TQRDMemoryTableData*>(Db->CreateTableData(&cursor));
        table->CreateTable(&cursor, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        for (int32_t i = 0; i < Records; ++i) {
            core_test::TRecord record(*table->FieldManager()->FieldDefs());
            // 7919 is a prime that divides none of the record counts used here, so the values are
            // 0 to Records - 1, each once, in scattered order. With 10000 records they start 0,
            // 7919, 5838, 3757. The product fits int32_t up to i = 271181.
            record.SetInt(0, (i * 7919) % Records);
            TQRDRecordID id;
            table->RecordManager()->AddRecord(record.Data(), id, Session.SessionID());
        }
        return table;
    }

    core_test::TSessionDouble Session;
    std::unique_ptr<TQRDMemoryDatabaseData> Db;
};

TEST_F(MemoryTablesWithLocalCursor, AnIndexBuiltOverExistingRecordsHoldsEveryRecordInKeyOrder) {
    TQRDMemoryTableData* table = MakeTable(u"T", 10000);
    core_test::TCursorDouble cursor;
    cursor.SetSession(&Session);
    cursor.SetTableName(u"T");
    cursor.SetInMemory(true);
    TQRDIndexDef def;
    def.SetName(u"IX");
    def.SetColumnCount(1);
    def.Columns(0).SetFieldName(u"I");
    // CreateIndex returns the object id that OpenIndex takes.
    const int32_t id = table->IndexManager()->CreateIndex(&cursor, &def);
    auto* index = static_cast<TQRDBTreeIndex*>(table->IndexManager()->OpenIndex(id));
    index->CheckIntegrity(Session.SessionID());
    TQRDKeyPath path;
    ASSERT_TRUE(index->GoToFirstPosition(Session.SessionID(), path));
    // Starts at 1 because GoToFirstPosition already stands on the first key, and the loop counts
    // only the steps after it.
    int32_t count = 1;
    while (index->GoToNextPosition(Session.SessionID(), path)) ++count;
    EXPECT_EQ(count, 10000);
}

TEST_F(MemoryTablesWithLocalCursor, AddingAnIndexToATableWithRecordsAppliesItsWholeTree) {
    TQRDMemoryTableData* table = MakeTable(u"T", 2000);
    core_test::TCursorDouble cursor;
    cursor.SetSession(&Session);
    cursor.SetTableName(u"T");
    cursor.SetInMemory(true);
    TQRDIndexDef def;
    def.SetName(u"IX");
    def.SetColumnCount(1);
    def.Columns(0).SetFieldName(u"I");
    table->AddIndex(&def, &cursor);
    EXPECT_EQ(table->TableState().LastTableOperation, ltoAddIndex);
    // Applied: cancelling the cache's changes afterwards takes no page away.
    const int32_t pages = table->GetPageManager()->PageCount();
    table->CancelChanges();
    EXPECT_EQ(table->GetPageManager()->PageCount(), pages);
    // AddIndex is used here without an id coming back. The table was made without indexes, so
    // definition 0 can only be IX.
    const int32_t id = table->IndexManager()->IndexDefs()->GetIndexDef(0)->ObjectID();
    auto* index = static_cast<TQRDBTreeIndex*>(table->IndexManager()->OpenIndex(id));
    index->CheckIntegrity(Session.SessionID());
    TQRDKeyPath path;
    ASSERT_TRUE(index->GoToFirstPosition(Session.SessionID(), path));
    int32_t count = 1;
    while (index->GoToNextPosition(Session.SessionID(), path)) ++count;
    EXPECT_EQ(count, 2000);
    table->IndexManager()->CloseIndex(id);
}

TEST_F(MemoryTablesWithLocalCursor, TheWholeDatabaseStreamCarriesTablesAndNoViews) {
    MakeTable(u"A", 10);
    MakeTable(u"B", 20);
    MakeTable(u"C", 30);
    TQRDObjectNameArray readsA;
    readsA.Add(u"A");
    // The view is there to be left out: it must neither raise the table count in the stream nor
    // turn up in the loaded database.
    Db->CreateView(&Session, u"V", new TQRDViewDef(u"V", u"SELECT * FROM A", readsA, nullptr, false, u""));
    TQRDMemoryStream stream;
    Db->SaveDatabaseToStream(&Session, stream, qcaNone, 0, 4096);
    stream.SetPosition(0);
    uint8_t count[4] = {};
    stream.Read(count, 4);
    // The stream opens with a four-byte table count, low byte first, so three tables give 3 in
    // byte 0.
    EXPECT_EQ(count[0], 3);
    TQRDMemoryDatabaseData loaded;
    core_test::TSessionDouble other;
    loaded.ConnectSession(&other);
    other.Database = &loaded;
    // Reading the count moved the position to 4, and the load has to start at the count again.
    stream.SetPosition(0);
    loaded.LoadDatabaseFromStream(&other, stream);
    EXPECT_TRUE(loaded.TableExists(&other, u"A"));
    EXPECT_TRUE(loaded.TableExists(&other, u"B"));
    EXPECT_TRUE(loaded.TableExists(&other, u"C"));
    EXPECT_FALSE(loaded.TableExists(&other, u"V"));
    loaded.DisconnectSession(&other);
}

TEST_F(MemoryTablesWithLocalCursor, AWholeDatabaseStreamThatClaimsMoreTablesKeepsThoseLoaded) {
    MakeTable(u"A", 10);
    TQRDMemoryStream stream;
    Db->SaveDatabaseToStream(&Session, stream, qcaNone, 0, 4096);
    stream.SetPosition(0);
    const uint8_t two[4] = {2, 0, 0, 0};
    // Overwrites the count 1 with 2 and leaves the rest alone. The loader reads A, then finds no
    // data for a second table.
    stream.Write(two, 4);
    TQRDMemoryDatabaseData loaded;
    core_test::TSessionDouble other;
    loaded.ConnectSession(&other);
    other.Database = &loaded;
    stream.SetPosition(0);
    EXPECT_EQ(test_support::Raised([&] { loaded.LoadDatabaseFromStream(&other, stream); }).code, 10160);
    EXPECT_TRUE(loaded.TableExists(&other, u"A"));
    // The session must leave by hand: locals die in reverse order, so other would be gone before
    // the database it is connected to.
    loaded.DisconnectSession(&other);
}

}  // namespace
}  // namespace qrd
