// An enciphered database: table names, comments, views and record values never
// appear in the file, read back after a reopen with the password, and the table
// state slots stay plain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;

// The first test has no session object, so this id is handed straight to the record manager, for
// the write and again for the read after the reopen.
constexpr int32_t Session = 1;

// Reports the same id that the first test puts in the list item, 77, so the table objects built
// before and after the reopen agree with the list entry.
class TableDouble : public core_test::TTableDataDouble {
public:
    using core_test::TTableDataDouble::TTableDataDouble;
    int32_t GetTableID() override { return 77; }
};

// Looks for the text both as single bytes and as 16-bit little-endian characters, since names are
// UTF-16 and record values are char strings: "AB" is sought as 41 42 and as 41 00 42 00. This
// widening holds for ASCII text only.
bool Contains(const Bytes& file, const std::string& text) {
    Bytes ansi(text.begin(), text.end());
    Bytes wide;
    for (char c : text) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    return std::search(file.begin(), file.end(), ansi.begin(), ansi.end()) != file.end() ||
           std::search(file.begin(), file.end(), wide.begin(), wide.end()) != file.end();
}

TEST(EncryptedDatabaseTest, NamesAndValuesAreEncipheredAndReadBackWithThePassword) {
    // No marker is a substring of another (MARKERCHAR does not occur in MARKERVARCHAR), so a hit
    // names the item that leaked.
    const char* markers[] = {"MARKERTABLE", "MARKERCOMMENT", "MARKERVIEW", "MARKERVARCHAR", "MARKERCHAR"};
    tables_test::OpenDatabase db(true, craRijndael_256);
    int32_t listPage = -1;
    TQRDTableListItem item;
    TQRDFieldDefs defs;
    TQRDFieldDef* note = defs.AddCreated();
    note->SetName(u"NOTE");
    note->SetFieldDefDataType(bftVarchar, 50);
    TQRDFieldDef* code = defs.AddCreated();
    code->SetName(u"CODE");
    code->SetFieldDefDataType(bftChar, 20);
    defs.RecalcFieldOffsets();
    const int32_t memorySize = defs.GetMemoryRecordBufferSize();
    // CODE is the last field, so its end is the length of the disk record. A field added after it
    // would have to take its place here.
    const int32_t diskSize = code->DiskOffset + code->DiskDataSize;
    // Zeroed null bits mean not NULL, so both fields count as holding a value.
    Bytes record(static_cast<size_t>(memorySize), 0);
    std::strcpy(reinterpret_cast<char*>(record.data() + note->MemoryOffset), "MARKERVARCHAR");
    std::strcpy(reinterpret_cast<char*>(record.data() + code->MemoryOffset), "MARKERCHAR");
    TQRDRecordID recordID;
    // The map travels from the first record manager to the second in memory, not through the file,
    // so it is declared outside the block.
    platform::TMemoryStream map;
    TQRDTableState state;
    state.TableState = 0x5A5A1234;
    {
        // The list, table and record manager work on the page manager, so this block ends them
        // before the database is closed.
        TQRDTableListFile list(db.Manager.get());
        listPage = list.CreateFile();
        list.Load();
        item.TableNameCRC = GetNameCRC(u"MARKERTABLE", true);
        item.TableID = 77;
        list.CreateTable(item, state, u"MARKERTABLE", u"MARKERCOMMENT");
        list.SaveTableState(item, state);
        list.CreateView(u"MARKERVIEW", std::make_unique<TQRDViewDef>(u"MARKERVIEW", u"select 1", TQRDObjectNameArray(),
                                                                     nullptr, false, u""));
        list.Save();

        core_test::TDatabaseDataDouble data;
        data.SetPageManager(db.Manager.get());
        TableDouble table(&data, u"MARKERTABLE");
        TQRDDiskRecordManager records(memorySize, diskSize, &table, 10, &defs);
        records.AddRecord(record.data(), recordID, Session);
        // Writes the session's pages to the file. Without it the marker checks could pass simply
        // because the record was never written; reading it back below rules that out.
        table.ApplyChanges(table.TableState().TableState, dbstNone, 0);
        records.SaveTablePFSMapToStream(map);
    }
    db.Manager->CloseDatabase();
    const Bytes file = disk_test::ReadFileBytes(db.Path());
    for (const char* marker : markers) EXPECT_FALSE(Contains(file, marker)) << marker;

    // The state slot is plain: 16 bytes at its place in its page.
    Bytes slot(16);
    // The expected bytes come from WriteTableState, and the search accepts them at any offset in
    // the file.
    WriteTableState(slot.data(), state);
    EXPECT_NE(std::search(file.begin(), file.end(), slot.begin(), slot.end()), file.end());

    auto reopened = db.Database.Open(true);
    TQRDTableListFile list(reopened.get());
    list.OpenFile(listPage);
    list.Load();
    EXPECT_TRUE(list.TableExists(u"MARKERTABLE"));
    EXPECT_EQ(list.GetTableComment(u"MARKERTABLE"), u"MARKERCOMMENT");
    EXPECT_TRUE(list.ViewExists(u"MARKERVIEW"));
    TQRDTableListItem stored;
    ASSERT_TRUE(list.GetTableItemIfExists(item.TableNameCRC, u"MARKERTABLE", stored));
    EXPECT_EQ(list.LoadTableState(stored).TableState, state.TableState);

    core_test::TDatabaseDataDouble data;
    data.SetPageManager(reopened.get());
    TableDouble table(&data, u"MARKERTABLE");
    TQRDDiskRecordManager records(memorySize, diskSize, &table, 10, &defs);
    // Saving left the stream at its end, so it is rewound before loading. The map is loaded before
    // the record is asked for by its id.
    map.SetPosition(0);
    records.LoadTablePFSMapFromStream(map);
    Bytes back(static_cast<size_t>(memorySize), 0);
    TQRDNavigationInfo info;
    info.SessionID = Session;
    info.RecordID = recordID;
    info.RecordBuffer = back.data();
    records.GetRecordBuffer(info);
    ASSERT_EQ(info.GetRecordResult, grrOK);
    EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + note->MemoryOffset), "MARKERVARCHAR");
    EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + code->MemoryOffset), "MARKERCHAR");
}

TEST(EncryptedDatabaseTest, ATableCreatedAndOpenedThroughTheDatabaseObjectIsEnciphered) {
    const char* markers[] = {"MARKERTABLE", "MARKERCOMMENT", "MARKERVIEW", "MARKERVARCHAR", "MARKERCHAR"};
    // The non-empty password makes NewSession set Rijndael and CBC on each session; with an empty
    // one the sessions would ask for no encryption.
    tables_test::DiskTableDatabase db(true, 100, "marker secret");
    auto* session = db.Connect();
    {
        auto fields = tables_test::MakeFields({{u"NOTE", bftVarchar, 50}, {u"CODE", bftChar, 20}});
        tables_test::DiskCursor cursor(db.Database, session, u"MARKERTABLE");
        cursor.SetComment(u"MARKERCOMMENT");
        cursor.Create(fields.get());
    }
    db.Database->CreateView(session, u"MARKERVIEW",
                            new TQRDViewDef(u"MARKERVIEW", u"select 1", TQRDObjectNameArray(), nullptr, false, u""));
    {
        // The cursor's destructor closes the table at the end of this block, before the sessions
        // are disconnected.
        tables_test::DiskCursor cursor(db.Database, session, u"MARKERTABLE");
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        tables_test::TestRecord record(table);
        record.SetText(0, "MARKERVARCHAR");
        record.SetText(1, "MARKERCHAR");
        TQRDRecordID id;
        cursor.Records()->AddRecord(record.Data(), id, cursor.SessionID());
        // The state is raised before ApplyChanges receives it and is saved last, so the stored
        // slot holds the state after the insert.
        table->SaveMostUpdatedData(cursor.SessionID());
        table->IncTableState(ltoInsert);
        table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
        table->SaveTableState();
    }
    // Read while a session is still connected, because the last disconnect closes the file.
    const TQRDTableState state = db.Database->GetTableState(u"MARKERTABLE");
    db.DisconnectAll();
    const Bytes file = disk_test::ReadFileBytes(db.Path);
    for (const char* marker : markers) EXPECT_FALSE(Contains(file, marker)) << marker;
    Bytes slot(16);
    WriteTableState(slot.data(), state);
    EXPECT_NE(std::search(file.begin(), file.end(), slot.begin(), slot.end()), file.end());

    // DisconnectAll destroyed the earlier session object, so the old pointer must be replaced
    // before it is used again.
    session = db.Connect();
    EXPECT_EQ(db.Database->GetTableComment(u"MARKERTABLE"), u"MARKERCOMMENT");
    // The name is a view's: TableExists is expected to answer true for views as well.
    EXPECT_TRUE(db.Database->TableExists(session, u"MARKERVIEW"));
    tables_test::DiskCursor cursor(db.Database, session, u"MARKERTABLE");
    cursor.Open();
    const std::vector<tables_test::TestRecord> records = tables_test::ReadAll(cursor.OpenTable(), cursor.SessionID());
    // Stops the test here on a wrong count, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text(0), "MARKERVARCHAR");
    EXPECT_EQ(records[0].Text(1), "MARKERCHAR");
}

}  // namespace
}  // namespace qrd
