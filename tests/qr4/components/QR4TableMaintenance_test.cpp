// The table component's whole-table transfers: table streams and files, import from any
// dataset, export into any dataset and the SQL script.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;

// Gives each test a new database file with the component DB on it, and helpers that turn tables
// into text, so that two tables can be compared in one check. Tables and further databases are
// kept until TearDown.
class TableMaintenanceTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("m.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
    }
    void TearDown() override {
        // The tables are freed before the databases they work on, and the base fixture comes last.
        Tables.clear();
        Dbs.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    TQR4Table& Table(const std::string& DatabaseName, const std::string& Name) {
        Tables.push_back(NewTable(DatabaseName, Name));
        return *Tables.back();
    }
    // A table component of the in-memory database, where table streams load.
    TQR4Table& MemoryTable(const std::string& Name) {
        // The database name is left empty because the in-memory flag selects the database. An
        // empty table name is allowed for a table that takes its name from a loaded stream.
        TQR4Table& t = Table("", Name);
        t.SetInMemory(true);
        return t;
    }
    // A second database component, Name, on a fresh file.
    std::string OtherDatabase(const std::string& Name) {
        const std::string file = Path(Name + ".qr4");
        MakeDatabase(file);
        Dbs.push_back(NewDatabase(Name, file));
        return file;
    }
    // A BLOB's content, else the native bytes in hex; "<null>" for NULL.
    static std::string Text(platform::TField& F) {
        if (F.IsNull()) return "<null>";
        if (F.IsBlob()) return platform::WideToUtf8(F.AsString());
        std::vector<uint8_t> native(static_cast<size_t>(F.DataSize()));
        // A field that cannot be read becomes text starting with an exclamation mark, so the
        // comparison shows which field failed instead of ending the test.
        try {
            F.GetData(native.data());
        } catch (const std::exception& e) {
            return std::string("!") + e.what();
        }
        std::string hex;
        // The high half of the byte comes first: 0x2F gives "2F".
        for (const uint8_t b : native) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
        return hex;
    }
    // Every record of T as text: per field its name, whether NULL and its text.
    static std::vector<std::string> Contents(TQR4Table& T) {
        // A closed table is opened for the walk and closed again, so the caller finds it as it
        // was. A table that was open stays open, but is left at its end.
        const bool wasOpen = T.Active();
        if (!wasOpen) T.Open();
        std::vector<std::string> rows;
        for (T.First(); !T.Eof(); T.Next()) {
            std::string row;
            for (int i = 0; i < T.Fields().Count(); ++i) {
                platform::TField* f = T.Fields()[i];
                row += platform::WideToUtf8(f->FieldName()) + "=" + Text(*f) + ";";
            }
            rows.push_back(row);
        }
        if (!wasOpen) T.Close();
        return rows;
    }
    // One text per definition, of the form name:type:size, with the type as its number. The
    // definitions are updated first, so they come from the stored table and not from earlier
    // settings of the component.
    static std::vector<std::string> Definitions(TQR4Table& T) {
        std::vector<std::string> defs;
        T.FieldDefs().Update();
        for (int i = 0; i < T.FieldDefs().Count(); ++i) {
            const platform::TFieldDef* d = T.FieldDefs().Items(i);
            defs.push_back(platform::WideToUtf8(d->Name()) + ":" + std::to_string(d->DataType()) + ":" +
                           std::to_string(d->Size()));
        }
        return defs;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Database>> Dbs;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

// An in-memory table (where table streams save and load) with BLOBs is saved through a
// stream (compressed or not) and through a file of a wide name, emptied and loaded back:
// the same definitions and records under the saved name.
TEST_F(TableMaintenanceTest, SavedTableLoadsUnchanged) {
    TQR4Table& source = MemoryTable("T");
    source.AdvFieldDefs().Add("ID", aftInteger);
    source.AdvFieldDefs().Add("NAME", aftString, 20);
    source.AdvFieldDefs().Add("AMOUNT", aftDouble);
    // This field has a compression of its own, apart from the one chosen for the whole stream in
    // the cases below.
    source.AdvFieldDefs().Add("NOTE", aftMemo)->BlobCompressionAlgorithm = caZLIB;
    source.AdvFieldDefs().Add("DATA", aftBlob);
    source.CreateTable();
    source.Open();
    // Row 1 gets "n1", 1.5, a note of 700 times the letter b and 50 bytes of value 1. Every third
    // row has a NULL note, and the contents grow with the row number, up to 7700 characters in row
    // 11 and 600 bytes in row 12.
    for (int32_t i = 1; i <= 12; ++i)
        source.AppendRecord(std::vector<Variant>{
            Variant::FromInt32(i), Variant::FromAnsiString("n" + std::to_string(i)), Variant::FromDouble(i * 1.5),
            i % 3 == 0 ? Variant::Null() : Variant::FromAnsiString(std::string(static_cast<size_t>(i) * 700, 'a' + i)),
            Variant::FromBytes(std::vector<uint8_t>(static_cast<size_t>(i) * 50, static_cast<uint8_t>(i)))});
    source.Close();
    const std::vector<std::string> records = Contents(source);
    ASSERT_EQ(records.size(), 12u);
    // Makes sure that the text form tells NULL from content before it is used for comparison: row
    // 1 has data, and row 3 has no note.
    EXPECT_EQ(records[0].find("DATA=<null>"), std::string::npos) << records[0];
    EXPECT_NE(records[2].find("NOTE=<null>"), std::string::npos) << records[2];
    const std::vector<std::string> definitions = Definitions(source);
    struct Case {
        const char* Name;
        TCompressionAlgorithm Algorithm;
        bool ThroughFile;
    };
    // Each round empties T and loads it back under the same name, so the next round saves what the
    // previous one loaded. A loss in one round would therefore show in the later ones too.
    for (const Case& c : std::vector<Case>{{"zlib", caZLIB, false}, {"plain", caNone, false}, {"file", caBZIP, true}}) {
        SCOPED_TRACE(c.Name);
        TQR4Table& loaded = MemoryTable("");
        if (c.ThroughFile) {
            // The name holds a letter outside ASCII, written as its two UTF-8 bytes. The literal
            // is split because the b that follows would otherwise be read as another hex digit of
            // the escape.
            const std::u16string wide = platform::Utf8ToWide(Path("t\xC3\xA4" "ble.qr4t"));
            source.SaveTableToFile("", c.Algorithm, 1, 102400, wide);
            ASSERT_TRUE(std::filesystem::exists(platform::WideToUtf8(wide)));
            source.EmptyTable();
            loaded.LoadTableFromFile("", wide);
        } else {
            platform::TMemoryStream stream;
            source.SaveTableToStream(stream, c.Algorithm, 1, 102400);
            // Saving leaves the stream at its end, and loading reads from the current position.
            stream.Seek(0, platform::soBeginning);
            // With the source emptied, the records compared below can only come from the stream.
            source.EmptyTable();
            loaded.LoadTableFromStream(stream);
        }
        EXPECT_EQ(loaded.TableName(), "T");
        EXPECT_EQ(Definitions(loaded), definitions);
        EXPECT_EQ(Contents(loaded), records);
    }
}

// A cut stream raises an engine error and the table of that name stays as it was.
TEST_F(TableMaintenanceTest, TruncatedTableStreamLeavesTheExistingTable) {
    MakeIdNameTable(File, "T", {1, 2, 3, 4, 5});
    TQR4Table& disk = Table("DB", "T");
    TQR4Table& kept = MemoryTable("T");
    disk.Open();
    // The in-memory table gets its definitions and its five records from the table on disk, so
    // nothing has to be set up by hand.
    ASSERT_TRUE(kept.ImportTable(disk));
    const std::vector<std::string> saved = Contents(kept);
    ASSERT_EQ(saved.size(), 5u);
    platform::TMemoryStream stream;
    kept.SaveTableToStream(stream, caNone, 0, 102400);
    // The in-memory T holds 7 and 8 now.
    kept.EmptyTable();
    kept.Open();
    for (const int32_t id : {7, 8}) kept.AppendRecord(std::vector<Variant>{Variant::FromInt32(id), Variant::FromAnsiString("k")});
    kept.Close();
    const std::vector<std::string> before = Contents(kept);
    ASSERT_EQ(before.size(), 2u);
    const int64_t size = stream.Size();
    std::vector<int64_t> cuts;
    // The first 64 lengths are tried one by one, from the empty stream on. Five more are spread
    // over the rest: a stream of 664 bytes would be cut at 164, 264, 364, 464 and 564, never at
    // its full length.
    for (int64_t cut = 0; cut < 64 && cut < size; ++cut) cuts.push_back(cut);
    for (int64_t k = 1; k <= 5; ++k) cuts.push_back(64 + (size - 64) * k / 6);
    for (const int64_t cut : cuts) {
        SCOPED_TRACE(cut);
        platform::TMemoryStream part;
        part.Write(stream.Memory(), cut);
        part.Seek(0, platform::soBeginning);
        TQR4Table& loaded = MemoryTable("");
        // Failure returns the message of what was raised and an empty text if nothing was, so this
        // asks that each cut is noticed.
        EXPECT_NE(Failure([&] { loaded.LoadTableFromStream(part); }), "");
    }
    // Checked after all the cuts, so one failed load that touched the table is enough to fail
    // here.
    EXPECT_EQ(Contents(kept), before);
    // The whole stream replaces it.
    stream.Seek(0, platform::soBeginning);
    MemoryTable("").LoadTableFromStream(stream);
    EXPECT_EQ(Contents(kept), saved);
}

TEST_F(TableMaintenanceTest, ImportFromAPlatformDatasetMapsTheTextTypes) {
    platform_test::TMemDataSet source;
    source.LogHooks = false;
    source.InsertAtEnd = true;
    source.AddField(u"ID", platform::ftInteger);
    source.AddField(u"NAME", platform::ftString, 10);
    source.Open();
    for (int32_t i = 1; i <= 3; ++i)
        source.AppendRecord(std::vector<Variant>{Variant::FromInt32(i), Variant::FromAnsiString("n" + std::to_string(i))});
    TQR4Table& t = Table("DB", "IMPORTED");
    std::string log;
    EXPECT_TRUE(t.ImportTable(source, log));
    EXPECT_EQ(log, "");
    // The import leaves the target closed, so it has to be opened before its records can be read.
    EXPECT_FALSE(t.Active());
    t.Open();
    // The source's string field arrives as a fixed-length character field, with its size of 10
    // unchanged.
    EXPECT_EQ(t.FieldDefs().Find(u"NAME")->DataType(), platform::ftFixedChar);
    EXPECT_EQ(t.FieldDefs().Find(u"NAME")->Size(), 10);
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(std::to_string(t.FieldByName(u"ID")->AsInteger()) + ":" +
                       platform::WideToUtf8(t.FieldByName(u"NAME")->AsString()));
    EXPECT_EQ(rows, (std::vector<std::string>{"1:n1", "2:n2", "3:n3"}));
}

// Importing from a table of this engine takes its definitions over, indexes included.
TEST_F(TableMaintenanceTest, ImportFromAnEngineTableTakesItsDefinitions) {
    MakeIdNameTable(File, "S", {3, 1, 2});
    TQR4Table& source = Table("DB", "S");
    source.SetIndexName("PK_S");
    source.Open();
    TQR4Table& t = Table("DB", "COPY");
    EXPECT_TRUE(t.ImportTable(source));
    // Selecting the source's index on the copy works only if the import created it there. With it
    // both tables are read in the order 1, 2, 3.
    t.SetIndexName("PK_S");
    EXPECT_EQ(Contents(t), Contents(source));
}

// Closing after the import does not drop a temporary table.
TEST_F(TableMaintenanceTest, ImportIntoATemporaryTableKeepsIt) {
    MakeIdNameTable(File, "S", {1, 2, 3});
    TQR4Table& source = Table("DB", "S");
    source.Open();
    // No table name is given, so the import must find one for the temporary table.
    TQR4Table& t = Table("", "");
    t.SetTemporary(true);
    EXPECT_TRUE(t.ImportTable(source));
    EXPECT_FALSE(t.TableName().empty());
    EXPECT_FALSE(t.Active());
    // The import has closed the table by now. Finding three records after opening it again shows
    // that the closing did not drop it.
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(TableMaintenanceTest, ImportThatCannotCreateTheTableLogsAndAnswersFalse) {
    MakeIdNameTable(File, "T", {1});
    TQR4Table& open = Table("DB", "T");
    // The table T exists and is in use, so creating another of that name has to fail.
    open.Open();
    platform_test::TMemDataSet source;
    source.LogHooks = false;
    source.AddField(u"ID", platform::ftInteger);
    source.Open();
    TQR4Table& t = Table("DB", "T");
    // The engine's own text for this failure is taken from a direct attempt, so the expected log
    // below need not repeat its wording.
    const std::string message = Failure([&] {
        TQR4Table& probe = Table("DB", "T");
        probe.AdvFieldDefs().Add("ID", aftInteger);
        probe.CreateTable();
    });
    ASSERT_NE(message, "");
    // The log starts with text to show that the import appends to it and does not replace it.
    std::string log = "before\r\n";
    EXPECT_FALSE(t.ImportTable(source, log));
    EXPECT_EQ(log, "before\r\nError importing table. Cannot create table due to error: " + message + "\r\n");
    open.Close();
    // The failed import must not have touched the table that was in its way.
    EXPECT_EQ(IdsOf(File, "T"), std::vector<int32_t>{1});
}

TEST_F(TableMaintenanceTest, ExportIntoATableOfAnotherDatabase) {
    MakeIdNameTable(File, "T", {1, 2, 3, 4});
    OtherDatabase("D2");
    TQR4Table& source = Table("DB", "T");
    source.Open();
    // Moves from the first record to ID 3, so that a changed position can be seen after the
    // export.
    source.MoveBy(2);
    TQR4Table& dest = Table("D2", "T");
    int created = 0;
    std::string log;
    // The export leaves making the target table to the caller and hands over the target dataset,
    // here a table component, which makes the cast valid.
    EXPECT_TRUE(source.ExportTable(dest, [&](platform::TDataSet& D) {
        ++created;
        static_cast<TQR4Table&>(D).CreateTable();
    }, log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(dest.Active());
    EXPECT_TRUE(source.Active());
    // Exporting reads through the source and must then return to its record. This is checked
    // before Contents, which moves the table itself.
    EXPECT_EQ(source.FieldByName(u"ID")->AsInteger(), 3);
    EXPECT_EQ(Contents(dest), Contents(source));
}

TEST_F(TableMaintenanceTest, ExportProblemsAreLoggedAndAnswerFalse) {
    MakeIdNameTable(File, "T", {1, 2});
    OtherDatabase("D2");
    // The expected log of the second case is only its beginning, since the engine's reason follows
    // it. That is why the loop compares the start and the line end separately.
    struct Case {
        const char* Name;
        std::function<void(platform::TDataSet&)> Create;
        std::string Log;
    };
    const std::vector<Case> cases = {
        {"create raises", [](platform::TDataSet&) { throw platform::EDatabaseError(u"no room"); },
         "Error exporting table. Cannot create table due to error: no room\r\n"},
        {"nothing created", [](platform::TDataSet&) {}, "Error exporting table. Cannot open destination table due to error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4Table& source = Table("DB", "T");
        TQR4Table& dest = Table("D2", "MISSING");
        std::string log;
        EXPECT_FALSE(source.ExportTable(dest, c.Create, log));
        EXPECT_EQ(log.substr(0, c.Log.size()), c.Log);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
        // After a failure the target stays closed, unlike the successful export above, which
        // leaves it open.
        EXPECT_FALSE(dest.Active());
    }
}

TEST_F(TableMaintenanceTest, SqlScriptBracketsKeywordsAndOddNames) {
    TQR4Table& t = Table("DB", "Order");
    t.AdvFieldDefs().Add("a]b", aftInteger);
    t.AdvFieldDefs().Add("NAME", aftString, 10);
    t.CreateTable();
    t.Open();
    t.AppendRecord(std::vector<Variant>{Variant::FromInt32(5), Variant::FromAnsiString("x")});
    t.Close();
    const std::string script = t.ExportTableToSQL(true, false, true, false, true, true, false);
    EXPECT_NE(script.find("[Order]"), std::string::npos) << script;
    // A closing bracket inside a name is doubled, so a]b becomes [a]]b] and the name does not end
    // early.
    EXPECT_NE(script.find("[a]]b]"), std::string::npos) << script;
    EXPECT_FALSE(t.Active());
    t.Open();
    // The script must not depend on whether the table was open, and making it must leave that
    // state alone: closed stays closed above, and open stays open here.
    EXPECT_EQ(t.ExportTableToSQL(true, false, true, false, true, true, false), script);
    EXPECT_TRUE(t.Active());
}

}  // namespace
}  // namespace qr4::components_test
