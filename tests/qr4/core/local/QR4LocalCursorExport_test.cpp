// The local cursor's SQL export: the statements of the structure, the indexes and the
// data, byte for byte (keywords, blanks, TAB, CR LF, names, literals), and the cursor
// left as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "tests/qr4/core/local/TableOperationSupport.h"

namespace qr4::local_test {
namespace {

// The export options, named.
struct Options {
    // The defaults describe a plain CREATE TABLE, so passing {} exports the structure and nothing
    // else. A test for other statements has to turn Structure off, or the CREATE TABLE text comes
    // first in the result.
    bool Structure = true;
    bool DropTable = false;
    bool Indexes = false;
    bool DropIndex = false;
    bool Data = false;
    bool BLOBFields = false;
    bool Brackets = false;
};

// Base of the export tests. A table is made and opened with Make, and the text is taken with
// Export or, for a single column line, with Column. The cursors, the disk session and the optional
// in-memory session belong to the fixture, so a test can hold plain references to them until it
// ends.
class ExportTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        Disk = NewSession(Path("db.qr4"), true);
    }
    void TearDown() override {
        // The read hook is static, not part of a session, so a hook set by one test would also act
        // on the tests after it. It is cleared before the cursors and sessions are torn down.
        TQR4DiskRecordManager::SetReadHook({});
        // Cursors are built on a reference to their session, so they have to go before the
        // sessions do.
        Cursors.clear();
        Disk.reset();
        Memory.reset();
        LocalTest::TearDown();
    }

    // Creates the table through a cursor of the session and opens it (exclusive).
    Cursor& Make(TQR4LocalSession& Session, const std::string& Name, TableDefs& Defs) {
        // The vector holds pointers, not cursors, so the reference returned here stays valid when
        // a later Make grows the vector.
        Cursors.push_back(std::make_unique<Cursor>(Session, Name, true));
        Cursor& c = *Cursors.back();
        // The table has to exist before Open, because the cursor is opened by name without
        // definitions to create it from.
        c->CreateTable(&Defs.Fields, &Defs.Indexes, &Defs.Constraints);
        c.Open();
        return c;
    }
    Cursor& Make(const std::string& Name, TableDefs& Defs) { return Make(*Disk, Name, Defs); }
    TQR4LocalSession& MemoryDatabase() {
        // The in-memory session is made on the first request and then shared, so a second call in
        // the same test reaches the same database.
        if (Memory == nullptr) Memory = FreshMemorySession("EXPORT_");
        return *Memory;
    }
    // Turns the named options into the seven positional flags of ExportTableToSQL. They are all
    // bool, so the compiler would accept two swapped arguments; the order here must follow the
    // parameter order of the call.
    static std::string Export(Cursor& C, const Options& O) {
        return C->ExportTableToSQL(O.Structure, O.DropTable, O.Indexes, O.DropIndex, O.Data, O.BLOBFields,
                                   O.Brackets);
    }
    // The text of one column line of a one-field table's CREATE TABLE.
    std::string Column(TableDefs& Defs, const std::string& Table = "T") {
        // The result is the text between the fixed head and the next CR LF. For a one-field table
        // T the script "CREATE TABLE T (", CR LF, TAB, "ID INTEGER", CR LF, ");" yields "ID
        // INTEGER", with no comma because no second column follows.
        const std::string script = Export(Make(Table, Defs), {});
        const std::string head = "CREATE TABLE " + Table + " (\r\n\t";
        // An EXPECT is used because an ASSERT cannot stand in a function that returns a value. A
        // wrong head is reported and the function still goes on to cut the text.
        EXPECT_EQ(script.substr(0, head.size()), head);
        // The search starts behind the head, since the head itself contains a CR LF that would
        // otherwise be found first.
        const size_t end = script.find("\r\n", head.size());
        return script.substr(head.size(), end - head.size());
    }
    std::unique_ptr<TQR4LocalSession> Disk;
    std::unique_ptr<TQR4LocalSession> Memory;
    std::vector<std::unique_ptr<Cursor>> Cursors;
};

// ---- Structure ----

TEST_F(ExportTest, CreateTableWithAndWithoutBracketsAndDropTable) {
    TableDefs defs;
    defs.Field("ID", aftInteger);
    defs.Field("NAME", aftString, 20);
    Cursor& c = Make("T1", defs);
    // Columns are separated by a comma and CR LF, so the last one carries no comma. The closing
    // line ends with CR LF too, which lets statements be joined without a separator.
    EXPECT_EQ(Export(c, {}), "CREATE TABLE T1 (\r\n\tID INTEGER,\r\n\tNAME STRING (20)\r\n);\r\n");
    Options bracketed;
    bracketed.DropTable = true;
    bracketed.Brackets = true;
    EXPECT_EQ(Export(c, bracketed),
              "DROP TABLE [T1] CASCADE;\r\nCREATE TABLE [T1] (\r\n\t[ID] INTEGER,\r\n\t[NAME] STRING (20)\r\n);\r\n");

    // For a table of an in-memory database the word MEMORY stands before the table name, in the
    // DROP as well as in the CREATE statement. A script without it would name a table of the disk
    // database.
    TableDefs memoryDefs;
    memoryDefs.Field("ID", aftInteger);
    Options drop;
    drop.DropTable = true;
    const std::string script = Export(Make(MemoryDatabase(), "T1", memoryDefs), drop);
    // 31 is the length of the expected DROP line: 29 characters up to the semicolon plus CR and
    // LF. The comparison therefore also proves that DROP comes first in the script.
    EXPECT_EQ(script.substr(0, 31), "DROP TABLE MEMORY T1 CASCADE;\r\n");
    EXPECT_NE(script.find("CREATE TABLE MEMORY T1 (\r\n"), std::string::npos);
}

TEST_F(ExportTest, ColumnDefinitions) {
    // Each case fills the definitions of a one-field table and gives the column line expected for
    // it. Constraints are added to the same definitions, so the cases also show which constraints
    // are folded into the column line.
    struct Case {
        std::string Name;
        std::function<void(TableDefs&)> Define;
        std::string Expected;
    };
    const std::vector<Case> cases{
        {"autoinc with the defaults",
         [](TableDefs& d) {
             // The minimum and maximum are left unset here, which is written as NOMINVALUE and
             // NOMAXVALUE. The two blanks after the column name and the word AUTOINC both outside
             // and inside the parentheses belong to the expected text.
             TQR4FieldDef& f = d.Field("ID", aftAutoInc);
             f.AutoincInitialValue = 1;
             f.AutoincIncrement = 1;
         },
         "ID  AUTOINC (AUTOINC INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED)"},
        {"autoinc smallint with bounds, cycled",
         [](TableDefs& d) {
             // The outer word stays AUTOINC for the smaller type; the word inside the parentheses,
             // AUTOINCSMALLINT, is what tells the two apart. Bounds that are set replace the NO
             // forms of the case before.
             TQR4FieldDef& f = d.Field("A", aftAutoIncSmallint);
             f.AutoincInitialValue = 10;
             f.AutoincIncrement = 5;
             f.AutoincMinValue = 1;
             f.AutoincMaxValue = 1000;
             f.AutoincCycled = true;
         },
         "A  AUTOINC (AUTOINCSMALLINT INITIALVALUE 10 INCREMENT 5 MINVALUE 1 MAXVALUE 1000 CYCLED)"},
        {"memo with its BLOB settings",
         [](TableDefs& d) {
             // The block size, algorithm and mode follow the type as keyword and value pairs, in
             // this fixed order and without parentheses.
             TQR4FieldDef& f = d.Field("NOTE", aftMemo);
             f.BLOBBlockSize = 102400;
             f.BLOBCompressionAlgorithm = qcaZLIB;
             f.BLOBCompressionMode = 6;
         },
         "NOTE MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6"},
        {"text default with a quote, NOT NULL named in lower case",
         [](TableDefs& d) {
             // A quote inside a text default is doubled, so it's becomes 'it''s'. Without that the
             // literal would end after "it" and the script could not be read back.
             d.Field("NAME", aftString, 20).DefaultValue().SetAsString("it's");
             TQR4ConstraintDefNotNull* nn = d.Constraints.AddNotNull();
             nn->SetName("NN");
             // The constraint names the column as "name" while the field is "NAME", so the export
             // has to match them without regard to case, or NOT NULL would be lost. The
             // constraint's own name NN does not appear in the column line.
             nn->SetNames("name", "T", "");
         },
         "NAME STRING (20) DEFAULT 'it''s' NOT NULL"},
        {"integer default and CHECK bounds",
         [](TableDefs& d) {
             d.Field("N", aftInteger).DefaultValue().SetAsInteger(5);
             // A check constraint with bounds is written as MINVALUE and MAXVALUE of its column,
             // after the default. Its name CK is not exported.
             TQR4ConstraintDefCheck* check = d.Constraints.AddCheck();
             check->SetName("CK");
             check->SetNames("N", "T", "");
             check->MinValue().SetAsInteger(0);
             check->MaxValue().SetAsInteger(100);
         },
         "N INTEGER DEFAULT 5 MINVALUE 0 MAXVALUE 100"},
        {"date default as a TODATE literal",
         [](TableDefs& d) {
             // A date is written with a zero time part and the same format string as a full date
             // and time. Numbers are not padded: January 5 gives 1/5, and midnight gives 0:0:0:0.
             d.Field("D", aftDate).DefaultValue().SetAsTDate(platform::EncodeDateTime(2010, 1, 5, 0, 0, 0, 0));
         },
         "D DATE DEFAULT TODATE('1/5/2010 0:0:0:0','M/D/YYYY H24:N:S:Z')"},
        {"bytes size",
         [](TableDefs& d) { d.Field("BT", aftBytes, 16); },
         "BT BYTES (16)"},
        {"wide text size",
         [](TableDefs& d) { d.Field("W", aftWideString, 30); },
         "W WIDESTRING (30)"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TableDefs defs;
        cases[i].Define(defs);
        // The tables of all cases stay in one database until the test ends, so each gets its own
        // name, T0, T1 and so on. The case name is printed on failure because the table name alone
        // says little.
        EXPECT_EQ(Column(defs, "T" + std::to_string(i)), cases[i].Expected) << cases[i].Name;
    }
}

TEST_F(ExportTest, PrimaryKeyAndForeignKeyClauses) {
    TableDefs parent;
    parent.Field("ID", aftInteger);
    parent.PrimaryIndex("PPK", {"ID"});
    // The children refer to P, so it is created first. Make leaves it open in an exclusive cursor,
    // which is closed here so that it does not hold P while the children are made.
    Make("P", parent)->CloseTable();

    // The clause is the text after the primary key line. The blank behind the parent name is
    // always written and each action brings its own leading blank. With no match type but an
    // action, two blanks stand after P; with neither, the clause ends in one blank.
    struct Case {
        TQR4ConstraintForeignKeyMatchType Match;
        TQR4ConstraintForeignKeyAction Delete;
        TQR4ConstraintForeignKeyAction Update;
        std::string Clause;
    };
    // A default match type or action writes nothing, whereas NO ACTION is a choice of its own and
    // is spelled out. The four rows mix both kinds so that each part is seen present and absent.
    const std::vector<Case> cases{
        {cfkmtDefault, cfkaDefault, cfkaDefault, "FOREIGN KEY F (PID) REFERENCES P "},
        {cfkmtFull, cfkaCascade, cfkaSetNull,
         "FOREIGN KEY F (PID) REFERENCES P MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL"},
        {cfkmtDefault, cfkaCascade, cfkaDefault, "FOREIGN KEY F (PID) REFERENCES P  ON DELETE CASCADE"},
        {cfkmtPartial, cfkaSetDefault, cfkaNoAction,
         "FOREIGN KEY F (PID) REFERENCES P MATCH PARTIAL ON DELETE SET DEFAULT ON UPDATE NO ACTION"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TableDefs child;
        child.Field("ID", aftInteger);
        child.Field("PID", aftInteger);
        child.PrimaryIndex("PK", {"ID"});
        // The arguments are the constraint name, the referring column of the child and the parent
        // table. The parent's column is not given and does not appear in the clause either.
        TQR4ConstraintDefForeignKey& fk = child.ForeignKey("F", "PID", "P");
        fk.MatchType = cases[i].Match;
        fk.DeleteAction = cases[i].Delete;
        fk.UpdateAction = cases[i].Update;
        const std::string name = "C" + std::to_string(i);
        // Key clauses start at the beginning of the line, without the TAB of the columns. The
        // primary key line ends in a comma because the foreign key follows.
        EXPECT_EQ(Export(Make(name, child), {}),
                  "CREATE TABLE " + name + " (\r\n\tID INTEGER,\r\n\tPID INTEGER,\r\nPRIMARY KEY PK (ID),\r\n" +
                      cases[i].Clause + "\r\n);\r\n")
            << cases[i].Clause;
    }
}

TEST_F(ExportTest, IndexStatementsLeaveOutThePrimaryIndex) {
    TableDefs defs;
    defs.Field("ID", aftInteger);
    defs.Field("NAME", aftString, 20);
    defs.PrimaryIndex("PK", {"ID"});
    TQR4IndexDef& ix = defs.Index("IX", {"NAME", "ID"});
    ix.Unique = true;
    // The two attributes are set on the first column alone, so NAME gets DESC NOCASE while ID is
    // written bare. This shows that ascending, case-sensitive columns need no keyword.
    ix.GetColumn(0).Descending = true;
    ix.GetColumn(0).CaseInsensitive = true;
    Options indexes;
    // With the structure off, the result holds nothing but index statements. PK must then be
    // missing from both the DROP and the CREATE part, as the primary key is written inside CREATE
    // TABLE.
    indexes.Structure = false;
    indexes.Indexes = true;
    indexes.DropIndex = true;
    EXPECT_EQ(Export(Make("T1", defs), indexes),
              "DROP INDEX IF EXISTS T1.IX;\r\nCREATE UNIQUE INDEX IX ON T1 (\r\n\tNAME DESC NOCASE,\r\n\tID\r\n);\r\n");

    TableDefs memoryDefs;
    memoryDefs.Field("ID", aftInteger);
    memoryDefs.Index("IX", {"ID"});
    // The same options are used again, now with brackets. The table and index names are bracketed
    // separately, giving [T1].[IX], since one pair around both would make a single name. MEMORY
    // stays outside the brackets.
    indexes.Brackets = true;
    EXPECT_EQ(Export(Make(MemoryDatabase(), "T1", memoryDefs), indexes),
              "DROP INDEX IF EXISTS MEMORY [T1].[IX];\r\nCREATE INDEX [IX] ON MEMORY [T1] (\r\n\t[ID]\r\n);\r\n");
}

TEST_F(ExportTest, NamesFromTheFileAreBracketedWhenTheyAreNoPlainIdentifier) {
    TableDefs defs;
    // A closing bracket inside a name is doubled, so a]b is written as [a]]b]. Otherwise the name
    // would end after the a.
    defs.Field("a]b", aftInteger);
    Cursor& c = Make("my table", defs);
    const std::string expected = "CREATE TABLE [my table] (\r\n\t[a]]b] INTEGER\r\n);\r\n";
    EXPECT_EQ(Export(c, {}), expected);
    Options brackets;
    brackets.Brackets = true;
    // Asking for brackets changes nothing here: both names need them anyway, and they must not be
    // put on twice.
    EXPECT_EQ(Export(c, brackets), expected);

    struct Case {
        std::string Name;
        std::string Written;
    };
    // ORDER is a reserved word in either case, while ABSOLUTE passes as a plain name. A leading
    // underscore or digit, a hyphen and a byte above ASCII force brackets; an underscore or digit
    // further on does not. The escape in the last name ends before the x, which is no hex digit,
    // so that name has two characters.
    const std::vector<Case> cases{{"ORDER", "[ORDER]"}, {"order", "[order]"}, {"ABSOLUTE", "ABSOLUTE"},
                                  {"x_1", "x_1"},       {"_x1", "[_x1]"},     {"1x", "[1x]"},
                                  {"a-b", "[a-b]"},     {"\xC4x", "[\xC4x]"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        TableDefs one;
        one.Field(cases[i].Name, aftInteger);
        EXPECT_EQ(Column(one, "N" + std::to_string(i)), cases[i].Written + " INTEGER") << cases[i].Name;
    }
}

TEST_F(ExportTest, ForeignKeyNamesFollowTheSameRules) {
    TableDefs parent;
    parent.Field("ID", aftInteger);
    parent.PrimaryIndex("PK", {"ID"});
    Make("P", parent)->CloseTable();
    TableDefs child;
    child.Field("PID", aftInteger);
    // The hyphen makes this constraint name unfit as a plain identifier, so it is bracketed while
    // PID and P stay bare: the choice is made name by name.
    child.ForeignKey("FOREIGN_KEY_12-34", "PID", "P");
    EXPECT_EQ(Export(Make("C", child), {}),
              "CREATE TABLE C (\r\n\tPID INTEGER,\r\nFOREIGN KEY [FOREIGN_KEY_12-34] (PID) REFERENCES P \r\n);\r\n");
}

// ---- Data ----

class ExportDataTest : public ExportTest {
protected:
    // T2 (B BLOB, ID, NAME string 10) with ("abc", 1, "O'Brien") and (empty, 2, NULL).
    Cursor& MakeT2() {
        // The BLOB is deliberately the first field. Leaving it out then shifts the other values,
        // which shows whether the column list and the values still agree.
        TableDefs defs;
        defs.Field("B", aftBlob);
        defs.Field("ID", aftInteger);
        defs.Field("NAME", aftString, 10);
        Cursor& c = Make("T2", defs);
        c.NewRecord();
        WriteBLOB(c, 0, "abc");
        c.SetInt(1, 1);
        c.SetText(2, "O'Brien");
        Post(c);
        // B and NAME are never set in the second record, so both have to be exported as NULL.
        c.NewRecord();
        c.SetInt(1, 2);
        Post(c);
        return c;
    }
};

TEST_F(ExportDataTest, InsertStatementsWithAndWithoutBLOBFields) {
    Cursor& c = MakeT2();
    Options data;
    data.Structure = false;
    data.Data = true;
    // Without BLOB fields the statement leaves out B, so it must list the columns it does fill.
    // Otherwise the value 1 would go to the BLOB column.
    EXPECT_EQ(Export(c, data),
              "INSERT INTO T2 (ID, NAME) VALUES (\r\n\t1,\r\n\t'O''Brien'\r\n);\r\n"
              "INSERT INTO T2 (ID, NAME) VALUES (\r\n\t2,\r\n\tNULL\r\n);\r\n");
    data.BLOBFields = true;
    // With BLOB fields included, the values cover the whole table in field order and no column
    // list is written. YWJj is the Base64 form of the three bytes "abc".
    EXPECT_EQ(Export(c, data),
              "INSERT INTO T2 VALUES (\r\n\tTOBLOB ('YWJj',MIME64),\r\n\t1,\r\n\t'O''Brien'\r\n);\r\n"
              "INSERT INTO T2 VALUES (\r\n\tNULL,\r\n\t2,\r\n\tNULL\r\n);\r\n");
    // Reading BLOB values for the export must not leave streams registered at the cursor.
    EXPECT_TRUE(c->BLOBStreams().empty());

    // The export writes the table's fields, whatever the cursor shows.
    std::vector<std::string> names{"NAME"};
    // An empty alias keeps the field's own name. After this projection the cursor shows NAME
    // alone, yet the export below must give the same text as before.
    std::vector<std::string> aliases{""};
    c->ApplyProjection(&names, &aliases);
    EXPECT_EQ(Export(c, data),
              "INSERT INTO T2 VALUES (\r\n\tTOBLOB ('YWJj',MIME64),\r\n\t1,\r\n\t'O''Brien'\r\n);\r\n"
              "INSERT INTO T2 VALUES (\r\n\tNULL,\r\n\t2,\r\n\tNULL\r\n);\r\n");
}

TEST_F(ExportDataTest, ValueLiterals) {
    TableDefs defs;
    defs.Field("DT", aftDateTime);
    defs.Field("D", aftDate);
    defs.Field("TM", aftTime);
    defs.Field("F", aftDouble);
    defs.Field("E", aftDouble);
    defs.Field("CUR", aftCurrency);
    defs.Field("L", aftLargeint);
    defs.Field("BO", aftBoolean);
    defs.Field("BL", aftBlob);
    defs.Field("WS", aftWideString, 5);
    Cursor& c = Make("V", defs);
    c.NewRecord();
    // Assigns one field through a fresh variant, so that each value arrives with the type of the
    // setter used and nothing remains from the field before.
    const auto set = [&](int32_t FieldNo, const std::function<void(TQR4Variant&)>& Assign) {
        TQR4Variant value;
        Assign(value);
        c->SetFieldValue(value, FieldNo, true, nullptr);
    };
    set(0, [](TQR4Variant& v) { v.SetAsTDateTime(platform::EncodeDateTime(2010, 1, 5, 14, 3, 7, 250)); });
    set(1, [](TQR4Variant& v) { v.SetAsTDate(platform::EncodeDateTime(2010, 1, 5, 0, 0, 0, 0)); });
    set(2, [](TQR4Variant& v) { v.SetAsTTime(platform::EncodeDateTime(1899, 12, 30, 14, 3, 7, 250)); });
    set(3, [](TQR4Variant& v) { v.SetAsDouble(1.5); });
    set(4, [](TQR4Variant& v) { v.SetAsDouble(1e20); });
    set(5, [](TQR4Variant& v) { v.SetAsCurrency(12.5); });
    set(6, [](TQR4Variant& v) { v.SetAsInt64(INT64_MIN); });
    set(7, [](TQR4Variant& v) { v.SetAsBoolean(true); });
    // The length is given because the first byte is zero and would end a C string at once. The
    // five bytes are encoded as AAEC for 00 01 02 and A/8= for 03 FF.
    WriteBLOB(c, 8, std::string("\x00\x01\x02\x03\xFF", 5));
    set(9, [](TQR4Variant& v) { v.SetAsWideString(u"\u03A9"); });
    Post(c);
    Options data;
    data.Structure = false;
    data.Data = true;
    data.BLOBFields = true;
    // A time is written as a full date and time on 12/30/1899, day zero of this date type. The
    // large double takes the short form 1E20, the smallest 64-bit integer keeps its digits, and
    // True stands without quotes.
    EXPECT_EQ(Export(c, data),
              "INSERT INTO V VALUES (\r\n"
              "\tTODATE('1/5/2010 14:3:7:250','M/D/YYYY H24:N:S:Z'),\r\n"
              "\tTODATE('1/5/2010 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
              "\tTODATE('12/30/1899 14:3:7:250','M/D/YYYY H24:N:S:Z'),\r\n"
              "\t1.5,\r\n\t1E20,\r\n\t12.5,\r\n\t-9223372036854775808,\r\n\tTrue,\r\n"
              "\tTOBLOB ('AAECA/8=',MIME64),\r\n"
              "\t'?'\r\n);\r\n");
}

TEST_F(ExportDataTest, TheCursorIsLeftAsItWasAfterEveryExport) {
    Cursor& c = MakeT2();
    c->InternalFirst();
    // InternalFirst puts the cursor before the first record; this read moves it onto that record.
    // The export therefore starts from a real position that it has to restore.
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    const TQR4RecordID position = c->CurrentRecordID;
    uint8_t* buffer = c->FCurrentRecordBuffer;
    // The contents are copied, because the cursor keeps using the same memory. Comparing the
    // buffer with itself after the export would prove nothing.
    const std::vector<uint8_t> bytes(buffer, buffer + c->FRecordBufferSize);
    Options all;
    // Structure is on by default, so this export walks through structure, index and data parts in
    // one call and may disturb the cursor in each.
    all.DropTable = true;
    all.Indexes = true;
    all.Data = true;
    all.BLOBFields = true;
    Export(c, all);
    EXPECT_TRUE(c->CurrentRecordID == position);
    EXPECT_FALSE(c->FirstPosition);
    // The pointer and the bytes are checked separately: an export might put back the right buffer
    // but leave another record in it, or restore the bytes elsewhere.
    EXPECT_EQ(c->FCurrentRecordBuffer, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c->FRecordBufferSize), bytes);
    EXPECT_TRUE(c->FIsOpen);
    EXPECT_TRUE(c->BLOBStreams().empty());
}

TEST_F(ExportDataTest, AnUnreadableRecordRaisesOnceTheCursorIsBack) {
    Cursor& c = MakeT2();
    c.NewRecord();
    c.SetInt(1, 3);
    Post(c);
    // The record IDs are collected in reading order before the hook is set, so that the failing
    // record is known to be the second one the export reaches.
    std::vector<TQR4RecordID> ids;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) ids.push_back(c->CurrentRecordID);
    ASSERT_EQ(ids.size(), 3u);
    const TQR4RecordID second = ids[1];
    // The ID is captured by value and the hook changes the result for that record alone. The first
    // record still loads, so the export fails in the middle of its work and not at the start.
    TQR4DiskRecordManager::SetReadHook([second](TQR4NavigationInfo& Info) {
        if (Info.RecordID == second) Info.GetRecordResult = grrError;
    });
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    uint8_t* buffer = c->FCurrentRecordBuffer;
    Options data;
    data.Structure = false;
    data.Data = true;
    // The message names the page and item of the record that failed, not of the record the cursor
    // stands on.
    EXPECT_EQ(ErrorOf([&] { Export(c, data); }),
              (RaisedError{11466, WithCode("Error - cannot load record (PageNo = " + std::to_string(second.PageNo) +
                                               ", PageItemNo = " + std::to_string(second.PageItemNo) +
                                               ") in table 'T2'",
                                           11466)}));
    // Although the export had moved on to the second record when it failed, the position and the
    // buffer are those from before the call. The error may leave the export only after they are
    // restored.
    EXPECT_TRUE(c->CurrentRecordID == ids[0]);
    EXPECT_EQ(c->FCurrentRecordBuffer, buffer);
    EXPECT_TRUE(c->FIsOpen);
}

TEST_F(ExportDataTest, ABytesValueHasNoTextForm) {
    TableDefs defs;
    defs.Field("ID", aftInteger);
    defs.Field("BT", aftBytes, 4);
    Cursor& c = Make("Y", defs);
    c.NewRecord();
    c.SetInt(0, 1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The four bytes are written raw into the current record buffer, past any conversion from a
    // variant.
    c->SetFieldData(1, bytes, c.Current());
    Post(c);
    // The cursor is left before the first record, a state without a current record. The failed
    // export must return to it, which the check of FirstPosition confirms.
    c->InternalFirst();
    Options data;
    data.Structure = false;
    data.Data = true;
    EXPECT_EQ(ErrorOf([&] { Export(c, data); }).Code, 30052);
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_TRUE(c->FIsOpen);
}

TEST_F(ExportTest, AClosedCursorHasNoTableToExport) {
    TableDefs defs;
    defs.Field("ID", aftInteger);
    Cursor& c = Make("T1", defs);
    // The cursor object still exists and knows its table name, which is how the message can name
    // T1 after the table is gone.
    c->CloseTable();
    EXPECT_EQ(ErrorOf([&] { Export(c, {}); }),
              (RaisedError{10028, WithCode("Table not found, table name = T1", 10028)}));
}

}  // namespace
}  // namespace qr4::local_test
