// The SQL script of a table or view: the structure, indexes, records and foreign
// keys of one table as known texts, every kind of value, names that need brackets,
// in-memory tables and views, the database's script with its shared foreign-key
// text, and a record that cannot be read.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Unicode.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/tables/QRDDiskTableData.h"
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

// Milliseconds since midnight: 14 * 60 + 7 = 847 minutes, 847 * 60 + 9 = 50829 seconds, and so
// 50829045.
constexpr int32_t DateTimeTime = ((14 * 60 + 7) * 60 + 9) * 1000 + 45;  // 14:07:09.045

// Turns a calendar date into the day number that the engine's date fields and variants hold.
int32_t Day(int32_t Year, int32_t Month, int32_t DayOfMonth) {
    return DateTimeToQRDDate(platform::EncodeDate(Year, Month, DayOfMonth));
}

// The tests compare scripts as UTF-8 so that gtest prints a failed comparison as readable text.
std::string Utf8(const std::u16string& Text) { return platform::WideToUtf8(Text); }

// All eight choices, or the ones named.
TQRDSQLExportOptions AllOptions(bool Brackets = false) {
    // The values go by position, in the order Export passes them on. The seventh is the choice of
    // brackets, the only one a caller varies here.
    return {true, true, true, true, true, true, Brackets, true};
}

// Spreads the options over eight neighbouring bool parameters. The compiler cannot notice two of
// them swapped, so keep this order in step with ExportTableToSQL.
std::u16string Export(TQRDLocalCursor& C, const TQRDSQLExportOptions& O) {
    return C.ExportTableToSQL(O.ExportStructure, O.AddDropTableCommand, O.ExportIndexes, O.AddDropIndexCommand,
                              O.ExportData, O.ExportBLOBFields, O.UseBracketsForNames, O.ExportForeignKeys);
}

TQRDSQLExportOptions StructureOnly(bool Brackets = false) {
    // Relies on a fresh TQRDSQLExportOptions having every choice off, and so do DataOnly and the
    // tests that set a single field.
    TQRDSQLExportOptions o;
    o.ExportStructure = true;
    o.UseBracketsForNames = Brackets;
    return o;
}

TQRDSQLExportOptions DataOnly(bool BLOBs) {
    TQRDSQLExportOptions o;
    o.ExportData = true;
    o.ExportBLOBFields = BLOBs;
    return o;
}

// Tables are made on a disk database in a fresh folder, opened through the Cursor wrapper and
// filled record by record; the export is then compared with the full expected text, line breaks
// and spaces included. Create must have returned before Open is called for the same table, because
// it holds the table exclusively through a cursor that lives only as long as the call.
class LocalCursorExport : public ::testing::Test {
protected:
    // Creates Name from Defs, with a comment, through a local cursor of the session.
    static void Create(TQRDLocalSession& Session, const std::u16string& Name, TTableDefs& Defs,
                       const std::u16string& Comment = u"") {
        auto creator = std::unique_ptr<TQRDLocalCursor>(
            static_cast<TQRDLocalCursor*>(Session.CreateCursor(Name, false)));
        creator->SetInMemory(Session.InMemory());
        // Exclusive use lasts until creator is destroyed on return. A creator kept alive longer
        // would stand in the way of the shared Open that follows.
        creator->SetExclusive(true);
        creator->SetComment(Comment);
        creator->CreateTable(Defs.Fields.get(), Defs.Indexes.get(), Defs.Constraints.get());
    }
    static std::unique_ptr<Cursor> Open(TQRDLocalSession& Session, const std::u16string& Name) {
        auto c = std::make_unique<Cursor>(Session, Name);
        (*c)->SetDirectSetAutoInc(true);
        c->Open();
        return c;
    }
    // Fill picks the variant's type through the setter it calls, so a single helper serves dates,
    // times, numbers and wide text.
    static void Set(Cursor& C, int32_t FieldNo, const std::function<void(TQRDVariant&)>& Fill) {
        TQRDVariant value;
        Fill(value);
        C->SetFieldValue(value, FieldNo, true);
    }
    // Writes into the record being inserted, so it goes between NewRecord and Post. The field is
    // closed here because a post drops an open writer that has no component stream. Empty Bytes
    // are allowed and come out of the export as NULL.
    static void WriteBLOB(Cursor& C, int32_t FieldNo, const std::string& Bytes) {
        TQRDStream* stream = C->InternalCreateBlobStream(true, FieldNo, bomWrite);
        stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        C->InternalCloseBLOB(FieldNo);
    }
    // The cursor reports a failed post through ErrorCode, so it is checked here. ASSERT leaves
    // only this helper, and the test itself runs on.
    static void Post(Cursor& C) {
        C->InternalPost(true);
        ASSERT_EQ(C->ErrorCode(), 0) << Utf8(C->ErrorMessage());
    }

    // T: ID autoincrement, NAME with a default, N with a check, D, M; the indexes PK,
    // IX and UX; one record.
    void MakeT() {
        TTableDefs defs;
        TQRDFieldDef* id = defs.Field(u"ID", aftAutoIncInteger);
        id->AutoincInitialValue = 1;
        id->AutoincIncrement = 1;
        // The lower bound 0 and the upper bound INT64_MAX are written as NOMINVALUE and
        // NOMAXVALUE, not as numbers.
        id->AutoincMinValue = 0;
        id->AutoincMaxValue = INT64_MAX;
        id->AutoincCycled = false;
        // The quote in the default, the record and the comment must come out doubled, as 'it''s'.
        defs.Field(u"NAME", aftString, 20)->DefaultValue().SetAsString("it's");
        defs.Field(u"N", aftInteger);
        defs.Field(u"D", aftDateTime);
        TQRDFieldDef* memo = defs.Field(u"M", aftMemo);
        memo->BLOBBlockSize = 102400;
        memo->BLOBCompressionAlgorithm = qcaZLIB;
        memo->BLOBCompressionMode = 1;
        // The script gives no constraint names: NN_NAME becomes NOT NULL on the column's line, and
        // CK_N becomes MINVALUE 0 MAXVALUE 100 on the line of N.
        defs.NotNull(u"NN_NAME", u"NAME");
        TQRDConstraintDefCheck* check = defs.Check(u"CK_N", u"N");
        check->MinValue().SetAsInteger(0);
        check->MaxValue().SetAsInteger(100);
        defs.NotNull(u"NN_N", u"N");
        // The primary key is written inside CREATE TABLE as PRIMARY KEY PK (ID). IX and UX get
        // DROP INDEX and CREATE INDEX statements of their own.
        defs.Index(u"PK", {u"ID"}, true, true);
        defs.Index(u"IX", {u"N"})->Columns(0).Descending = true;
        defs.Index(u"UX", {u"NAME"}, true)->Columns(0).CaseInsensitive = true;
        Create(*Disk, u"T", defs, u"it's a test");
        T = Open(*Disk, u"T");
        T->NewRecord();
        T->SetInt(0, 1);
        T->SetText(1, "it's");
        T->SetInt(2, 5);
        Set(*T, 3, [](TQRDVariant& v) { v.SetAsQRDDateTime({Day(2010, 3, 5), DateTimeTime}); });
        WriteBLOB(*T, 4, "abc");
        Post(*T);
    }

    // The order of these members matters, as they are destroyed from last to first: the cursor T,
    // then the session, then the folder with the database file, and the engine at the end.
    local_test::LocalEngineScope Engine;
    platform_test::TempFolder Folder;
    std::unique_ptr<TQRDLocalSession> Disk = local_test::NewSession(Folder / "export.qrd", true);
    std::unique_ptr<Cursor> T;
};

// ---- One table ----

TEST_F(LocalCursorExport, TheWholeScriptOfATable) {
    MakeT();
    // The text follows the order drop, create, indexes, records. AUTOINC stands two spaces after
    // its column name, other types one. Time parts carry no leading zeros, so 14:07:09.045 becomes
    // 14:7:9:45, and the memo "abc" is written in base64 as YWJj.
    const std::u16string expected =
        u"DROP TABLE T CASCADE;\r\n\r\nCREATE TABLE T (\r\n"
        u"\tID  AUTOINC (AUTOINCINTEGER INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
        u"\tNAME STRING (20) DEFAULT 'it''s' NOT NULL,\r\n\tN INTEGER MINVALUE 0 MAXVALUE 100 NOT NULL,\r\n"
        u"\tD DATETIME,\r\n\tM MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 1,\r\n"
        u"PRIMARY KEY PK (ID)\r\n) COMMENT 'it''s a test';\r\n"
        u"DROP INDEX IF EXISTS T.IX;\r\nCREATE INDEX IX ON T (\r\n\tN DESC\r\n);\r\n"
        u"DROP INDEX IF EXISTS T.UX;\r\nCREATE UNIQUE INDEX UX ON T (\r\n\tNAME NOCASE\r\n);\r\n"
        u"INSERT INTO T VALUES (\r\n\t1,\r\n\t'it''s',\r\n\t5,\r\n"
        u"\tTODATE('3/5/2010 14:7:9:45','M/D/YYYY H24:N:S:Z'),\r\n\tTOBLOB ('YWJj',MIME64)\r\n);\r\n";
    const std::u16string script = Export(**T, AllOptions());
    EXPECT_EQ(Utf8(script), Utf8(expected));
    EXPECT_EQ(script.size(), 638u);
    EXPECT_EQ((*T)->TableName(), u"T");
}

TEST_F(LocalCursorExport, DataWithoutBLOBValuesNamesTheOtherColumns) {
    MakeT();
    // Leaving out M means the values no longer match the table's columns one for one, so the
    // statement must name the columns it fills. With BLOB values included, the column list is
    // dropped.
    EXPECT_EQ(Utf8(Export(**T, DataOnly(false))),
              "INSERT INTO T (ID, NAME, N, D) VALUES (\r\n\t1,\r\n\t'it''s',\r\n\t5,\r\n"
              "\tTODATE('3/5/2010 14:7:9:45','M/D/YYYY H24:N:S:Z')\r\n);\r\n");
    // A first column that is a BLOB leaves no leading separator.
    TTableDefs defs;
    defs.Field(u"B", aftBlob);
    defs.Field(u"X", aftInteger);
    Create(*Disk, u"T2", defs);
    auto t2 = Open(*Disk, u"T2");
    t2->NewRecord();
    t2->SetInt(1, 7);
    // Two bytes, 01 02, which base64 pads to AQI=.
    WriteBLOB(*t2, 0, "\x01\x02");
    Post(*t2);
    EXPECT_EQ(Utf8(Export(**t2, DataOnly(false))), "INSERT INTO T2 (X) VALUES (\r\n\t7\r\n);\r\n");
    EXPECT_EQ(Utf8(Export(**t2, DataOnly(true))), "INSERT INTO T2 VALUES (\r\n\tTOBLOB ('AQI=',MIME64),\r\n\t7\r\n);\r\n");
    // Whatever the export uses to read BLOB values, it must leave no stream listed, or the
    // cursor's next writer of that field could be refused.
    EXPECT_TRUE((*t2)->BLOBStreams()->empty());
}

TEST_F(LocalCursorExport, TheCursorKeepsItsPositionAndBuffer) {
    MakeT();
    (*T)->InternalFirst();
    ASSERT_EQ((*T)->GetRecordBuffer(grmNext), grrOK);
    // A copy, not a reference, as the export moves through all records of this same cursor before
    // it puts the position back.
    const TQRDRecordID at = (*T)->CurrentRecordID;
    uint8_t* buffer = (*T)->CurrentRecordBuffer();
    Export(**T, AllOptions());
    EXPECT_EQ((*T)->CurrentRecordID.PageNo, at.PageNo);
    EXPECT_EQ((*T)->CurrentRecordID.PageItemNo, at.PageItemNo);
    EXPECT_FALSE((*T)->FirstPosition);
    EXPECT_EQ((*T)->CurrentRecordBuffer(), buffer);
    // The buffer must still hold the record too, not just be the same pointer: field N reads 5 as
    // before.
    EXPECT_EQ(T->Int(2), 5);
}

// ---- Values ----

struct ValueCase {
    const char* Name;
    TQRDAdvancedFieldType Type;
    std::function<void(Cursor&)> Fill;  // the value of field 0; nothing leaves it NULL
    const char* Text;
};

TEST_F(LocalCursorExport, EveryKindOfValue) {
    // A time alone gets the date 12/30/1899, and a date alone gets the time 0:0:0:0, since both
    // share one TODATE form. The memo bytes pass their length 3 explicitly because the first is
    // zero; 00 01 02 gives AAEC. An empty memo is written as NULL, the same as a field never set.
    const std::vector<ValueCase> cases = {
        {"NULL", aftInteger, nullptr, "NULL"},
        {"empty memo", aftMemo, [](Cursor& c) { WriteBLOB(c, 0, ""); }, "NULL"},
        {"memo bytes", aftMemo, [](Cursor& c) { WriteBLOB(c, 0, std::string("\0\1\2", 3)); },
         "TOBLOB ('AAEC',MIME64)"},
        {"time", aftTime, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsQRDTime(DateTimeTime); }); },
         "TODATE('12/30/1899 14:7:9:45','M/D/YYYY H24:N:S:Z')"},
        {"date", aftDate, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsQRDDate(Day(2010, 3, 5)); }); },
         "TODATE('3/5/2010 0:0:0:0','M/D/YYYY H24:N:S:Z')"},
        {"double", aftDouble, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsDouble(1.5); }); }, "1.5"},
        {"large double", aftDouble, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsDouble(1e20); }); },
         "1E20"},
        {"currency", aftCurrency, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsCurrency(12.34); }); },
         "12.34"},
        {"logical", aftBoolean, [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsBoolean(true); }); }, "True"},
        {"wide text", aftWideString,
         [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsWideString(u"a'\u0416"); }); }, "'a''\u0416'"},
        {"large integer", aftLargeint,
         [](Cursor& c) { Set(c, 0, [](TQRDVariant& v) { v.SetAsInt64(-9000000000LL); }); }, "-9000000000"},
    };
    int n = 0;
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A table for each case, named VA, VB and on to VK for the eleven cases. The single letter
        // would run out after 26.
        const std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
        TTableDefs defs;
        // Only the wide string needs a length, and the other types take 0.
        defs.Field(u"F", c.Type, c.Type == aftWideString ? 10 : 0);
        Create(*Disk, name, defs);
        auto v = Open(*Disk, name);
        v->NewRecord();
        // A case with nullptr gives an empty function, which must not be called. Its field keeps
        // the NULL from NewRecord.
        if (c.Fill) c.Fill(*v);
        Post(*v);
        EXPECT_EQ(Utf8(Export(**v, DataOnly(true))),
                  "INSERT INTO " + Utf8(name) + " VALUES (\r\n\t" + std::string(c.Text) + "\r\n);\r\n");
    }
}

TEST_F(LocalCursorExport, DateDefaultsAndBoundsUseTheDateForm) {
    TTableDefs defs;
    defs.Field(u"D", aftDate)->DefaultValue().SetAsQRDDate(Day(2010, 3, 5));
    defs.Check(u"CK_D", u"D")->MinValue().SetAsQRDDate(Day(2010, 3, 5));
    defs.Field(u"S", aftString, 5);
    TQRDConstraintDefCheck* text = defs.Check(u"CK_S", u"S");
    // The bound z' becomes 'z''': the inner quote is doubled and the closing one follows. No lower
    // bound is set, so no MINVALUE appears.
    text->MaxValue().SetAsString("z'");
    Create(*Disk, u"DD", defs);
    auto c = Open(*Disk, u"DD");
    EXPECT_EQ(Utf8(Export(**c, StructureOnly())),
              "CREATE TABLE DD (\r\n"
              "\tD DATE DEFAULT TODATE('3/5/2010 0:0:0:0','M/D/YYYY H24:N:S:Z') "
              "MINVALUE TODATE('3/5/2010 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
              "\tS STRING (5) MAXVALUE 'z'''\r\n);\r\n");
}

// ---- In-memory tables and names ----

TEST_F(LocalCursorExport, AnInMemoryTableIsNamedWithMemory) {
    // An empty path makes NewSession use an in-memory database, separate from the fixture's disk
    // session.
    auto memory = local_test::NewSession("");
    TTableDefs defs;
    defs.Field(u"X", aftInteger);
    Create(*memory, u"MT", defs);
    auto mt = Open(*memory, u"MT");
    mt->NewRecord();
    mt->SetInt(0, 7);
    Post(*mt);
    TQRDSQLExportOptions structure = StructureOnly();
    EXPECT_EQ(Utf8(Export(**mt, structure)), "CREATE TABLE MEMORY MT (\r\n\tX INTEGER\r\n);\r\n");
    EXPECT_EQ(Utf8(Export(**mt, DataOnly(true))), "INSERT INTO MEMORY MT VALUES (\r\n\t7\r\n);\r\n");
    // The wrapper frees its buffers through the cursor, so it has to go while the session is still
    // connected.
    mt.reset();
    memory->SetConnected(false);
}

TEST_F(LocalCursorExport, NamesThatNeedBracketsGetThem) {
    struct NameCase {
        const char16_t* Name;
        bool Brackets;
        const char16_t* Written;
    };
    // Without the option a name stays plain only if it starts with an ASCII letter, goes on with
    // letters, digits or underscores, and is not reserved. ORDER is caught in either case, while
    // ABSOLUTE passes. A closing bracket inside a name is doubled, so a]b becomes [a]]b], with the
    // option or without it.
    const std::vector<NameCase> cases = {
        {u"a]b", true, u"[a]]b]"},       {u"my col", false, u"[my col]"}, {u"ORDER", false, u"[ORDER]"},
        {u"order", false, u"[order]"},   {u"ABSOLUTE", false, u"ABSOLUTE"}, {u"x_1", false, u"x_1"},
        {u"_x1", false, u"[_x1]"},       {u"1x", false, u"[1x]"},         {u"\u0416x", false, u"[\u0416x]"},
        {u"a]b", false, u"[a]]b]"},
    };
    int n = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(Utf8(c.Name));
        const std::u16string table = u"N" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
        TTableDefs defs;
        defs.Field(c.Name, aftInteger);
        Create(*Disk, table, defs);
        auto t = Open(*Disk, table);
        // The table names NA to NJ need no brackets themselves, so they get them only when the
        // option asks for them.
        const std::u16string tableName = c.Brackets ? u"[" + table + u"]" : table;
        EXPECT_EQ(Utf8(Export(**t, StructureOnly(c.Brackets))),
                  Utf8(u"CREATE TABLE " + tableName + u" (\r\n\t" + std::u16string(c.Written) + u" INTEGER\r\n);\r\n"));
    }
}

TEST_F(LocalCursorExport, BracketsReachEveryName) {
    MakeT();
    const std::u16string script = Export(**T, AllOptions(true));
    // Searches for fragments, one for each place a name can stand: table, column, primary key,
    // index with its table in front, indexed column and insert target. The full layout is compared
    // in the test of the whole script.
    for (const char16_t* part : {u"DROP TABLE [T] CASCADE;", u"CREATE TABLE [T] (\r\n\t[ID]  AUTOINC (",
                                 u"\t[NAME] STRING (20)", u"PRIMARY KEY [PK] ([ID])", u"DROP INDEX IF EXISTS [T].[IX];",
                                 u"CREATE UNIQUE INDEX [UX] ON [T] (\r\n\t[NAME] NOCASE", u"INSERT INTO [T] VALUES"})
        EXPECT_NE(script.find(part), std::u16string::npos) << Utf8(part);
}

// ---- Foreign keys ----

// C's key FK_C on PID referencing P, defined by hand in the cursor's definitions.
TEST_F(LocalCursorExport, ForeignKeyStatements) {
    TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PID", aftInteger);
    Create(*Disk, u"C", defs);
    auto c = Open(*Disk, u"C");
    struct KeyCase {
        TQRDConstraintForeignKeyMatchType Match;
        TQRDConstraintForeignKeyAction OnDelete;
        TQRDConstraintForeignKeyAction OnUpdate;
        const char* Tail;
    };
    // A default match type or action adds no clause, while NO ACTION is spelled out. The spaces
    // are exact: one always follows the table name, and ON UPDATE brings one in front. With both
    // the match and the delete action left out, that makes two spaces before ON UPDATE, and with
    // nothing at all a space before the semicolon.
    const std::vector<KeyCase> cases = {
        {cfkmtFull, cfkaCascade, cfkaDefault, "REFERENCES P MATCH FULL ON DELETE CASCADE;"},
        {cfkmtFull, cfkaCascade, cfkaCascade, "REFERENCES P MATCH FULL ON DELETE CASCADE ON UPDATE CASCADE;"},
        {cfkmtDefault, cfkaDefault, cfkaSetNull, "REFERENCES P  ON UPDATE SET NULL;"},
        {cfkmtDefault, cfkaDefault, cfkaDefault, "REFERENCES P ;"},
        {cfkmtPartial, cfkaNoAction, cfkaNoAction,
         "REFERENCES P MATCH PARTIAL ON DELETE NO ACTION ON UPDATE NO ACTION;"},
        {cfkmtDefault, cfkaSetDefault, cfkaSetDefault, "REFERENCES P ON DELETE SET DEFAULT ON UPDATE SET DEFAULT;"},
    };
    TQRDSQLExportOptions keysOnly;
    keysOnly.ExportForeignKeys = true;
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.Tail);
        TQRDConstraintDefs* constraints = (*c)->ConstraintDefs();
        // Takes away the key of the case before, so each script holds one statement.
        constraints->Clear();
        TQRDConstraintDefForeignKey* key = constraints->AddFK();
        key->SetName(u"FK_C");
        // No table P exists in this database. The statement is written from the cursor's
        // definitions alone.
        key->ReferencedTableName = u"P";
        // A column's name goes with its field number in C: ID is 0 and PID is 1.
        key->Columns.push_back({u"PID", 1});
        key->MatchType = k.Match;
        key->DeleteAction = k.OnDelete;
        key->UpdateAction = k.OnUpdate;
        EXPECT_EQ(Utf8(Export(**c, keysOnly)), "ALTER TABLE C ADD FOREIGN KEY FK_C (PID) " + std::string(k.Tail));
        EXPECT_EQ((*c)->TableName(), u"C");
    }
    // Two keys are joined by a line break; an action half is no statement.
    TQRDConstraintDefForeignKey* second = (*c)->ConstraintDefs()->AddFK();
    // FK_C is still there from the last case of the loop, so its SET DEFAULT actions show up in
    // the text below.
    second->SetName(u"FK_2");
    second->ReferencedTableName = u"Q";
    second->Columns.push_back({u"ID", 0});
    second->Columns.push_back({u"PID", 1});
    (*c)->ConstraintDefs()->AddFKAction()->SetName(u"FK_X_Action");
    EXPECT_EQ(Utf8(Export(**c, keysOnly)),
              "ALTER TABLE C ADD FOREIGN KEY FK_C (PID) REFERENCES P ON DELETE SET DEFAULT ON UPDATE SET DEFAULT;\r\n"
              "ALTER TABLE C ADD FOREIGN KEY FK_2 (ID, PID) REFERENCES Q ;");
    // Without the choice, no key text.
    EXPECT_EQ(Utf8(Export(**c, StructureOnly())), "CREATE TABLE C (\r\n\tID INTEGER,\r\n\tPID INTEGER\r\n);\r\n");
}

// The database's script: every table's statements, then the foreign keys of all.
TEST_F(LocalCursorExport, TheDatabaseScriptGathersTheForeignKeysAtTheEnd) {
    TTableDefs p;
    p.Field(u"ID", aftInteger);
    fk_test::AddPrimaryKey(p, u"PKP", u"ID");
    // P has to exist before C, whose stored key refers to it. The script lists the tables in the
    // same order.
    Create(*Disk, u"P", p);
    TTableDefs c;
    c.Field(u"ID", aftInteger);
    c.Field(u"PID", aftInteger);
    fk_test::AddPrimaryKey(c, u"PKC", u"ID");
    fk_test::AddKey(c, u"FK_C", {u"PID"}, u"P", cfkaCascade, cfkaDefault, cfkmtFull);
    Create(*Disk, u"C", c);
    const std::string tables =
        "CREATE TABLE P (\r\n\tID INTEGER,\r\nPRIMARY KEY PKP (ID)\r\n);\r\n\r\n"
        "CREATE TABLE C (\r\n\tID INTEGER,\r\n\tPID INTEGER,\r\nPRIMARY KEY PKC (ID)\r\n);\r\n";
    // The first argument asks for the structures and the eighth for the foreign keys. The next
    // call differs only in the eighth.
    EXPECT_EQ(Utf8(Disk->ExportDatabaseToSQL(true, false, false, false, false, false, false, true, false, false)),
              tables + "\r\nALTER TABLE C ADD FOREIGN KEY FK_C (PID) REFERENCES P MATCH FULL ON DELETE CASCADE;");
    // Without foreign keys the script ends with the last table.
    EXPECT_EQ(Utf8(Disk->ExportDatabaseToSQL(true, false, false, false, false, false, false, false, false, false)),
              tables);
    // A table without keys after the first adds a line break to the key text.
    TTableDefs z;
    z.Field(u"X", aftInteger);
    Create(*Disk, u"Z", z);
    EXPECT_EQ(Utf8(Disk->ExportDatabaseToSQL(true, false, false, false, false, false, false, true, false, false)),
              tables + "\r\nCREATE TABLE Z (\r\n\tX INTEGER\r\n);\r\n"
                       "\r\nALTER TABLE C ADD FOREIGN KEY FK_C (PID) REFERENCES P MATCH FULL ON DELETE CASCADE;\r\n");
}

// ---- Views ----

TEST_F(LocalCursorExport, AViewHasOnlyItsCreateText) {
    // This cursor has no session and is never opened. A view's script comes from the properties
    // set here alone.
    TQRDLocalCursor view;
    view.SetIsView(true);
    view.SetViewName(u"V");
    view.SetViewSelect(u"SELECT * FROM T");
    // Indexes, data and foreign keys stay chosen, yet a view yields nothing for them.
    TQRDSQLExportOptions noDrop = AllOptions();
    noDrop.AddDropTableCommand = false;
    EXPECT_EQ(Utf8(Export(view, noDrop)), "CREATE VIEW V AS\r\nSELECT * FROM T\r\n;\r\n");
    view.SetViewColumns(u"a,b");
    view.SetViewSelect(u"SELECT A, B FROM T");
    view.SetIsViewWithCheckOption(true);
    EXPECT_EQ(Utf8(Export(view, noDrop)), "CREATE VIEW V (a,b) AS\r\nSELECT A, B FROM T\r\nWITH CHECK OPTION;\r\n");
    view.SetComment(u"it's");
    // The column list is split at the comma and each name is checked by itself, so my b gets
    // brackets without the option while a stays plain.
    view.SetViewColumns(u"a,my b");
    // The choice that drops a table writes DROP VIEW for a view.
    EXPECT_EQ(Utf8(Export(view, AllOptions(false))),
              "DROP VIEW V CASCADE;\r\n\r\nCREATE VIEW V (a,[my b]) AS\r\nSELECT A, B FROM T\r\nWITH CHECK OPTION "
              "COMMENT 'it''s';\r\n");
}

TEST_F(LocalCursorExport, AClosedCursorHasNoTableToExport) {
    MakeT();
    // The wrapper makes the cursor, but Open is not called, so there is no table behind it,
    // although T exists on disk. The error names the table the cursor was meant for.
    Cursor closed(*Disk, u"T");
    EXPECT_EQ(ErrorOf([&] { Export(*closed, AllOptions()); }), Error(11487, "Table not found, table name = T"));
}

// ---- A record that cannot be read ----

TEST_F(LocalCursorExport, ARecordThatCannotBeReadEndsTheExportWithAnError) {
    TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    // The wide column spreads twelve records over several pages. The test needs at least three,
    // which it checks below.
    defs.Field(u"PAD", aftChar, 1000);
    Create(*Disk, u"T", defs);
    auto t = Open(*Disk, u"T");
    for (int32_t i = 1; i <= 12; ++i) {
        t->NewRecord();
        t->SetInt(0, i);
        t->SetText(1, "x");
        Post(*t);
    }
    // The pages the records lie on, in order, and the last record of the first.
    std::vector<int32_t> pages;
    TQRDRecordID lastOfFirst;
    (*t)->InternalFirst();
    while ((*t)->GetRecordBuffer(grmNext) == grrOK) {
        const TQRDRecordID id = (*t)->CurrentRecordID;
        if (pages.empty() || pages.back() != id.PageNo) pages.push_back(id.PageNo);
        // The page number is added before this test, so the first record of the second page makes
        // the size 2 and is not taken. What stays is the last record of page one.
        if (pages.size() == 1) lastOfFirst = id;
    }
    // The second page is the one to fail, and a third behind it shows that the export stops there
    // instead of going on.
    ASSERT_GE(pages.size(), 3u);
    (*t)->InternalFirst();
    ASSERT_EQ((*t)->GetRecordBuffer(grmNext), grrOK);
    const TQRDRecordID at = (*t)->CurrentRecordID;
    uint8_t* buffer = (*t)->CurrentRecordBuffer();
    auto* disk = static_cast<TQRDDiskTableData*>((*t)->TableData());
    const int32_t damaged = pages[1];
    // The hook raises an error whenever the cache is asked for that one page, and lets every other
    // page through. The page number is captured by value, so the hook does not depend on the local
    // variable.
    disk->Cache()->SetPageOperationHook([damaged](TQRDCachePageOperation Operation, int32_t PageNo) {
        if (Operation == TQRDCachePageOperation::GetPage && PageNo == damaged)
            RaiseQRDErrorText(99999, u"page cannot be read");
    });
    // The message names the last record that was read, not the one that failed, because the export
    // breaks on the step from it to the next page. The hook's code 99999 is replaced by 11487.
    EXPECT_EQ(ErrorOf([&] { Export(**t, DataOnly(true)); }),
              Error(11487, "Error - cannot load record (PageNo = " + std::to_string(lastOfFirst.PageNo) +
                               ", PageItemNo = " + std::to_string(lastOfFirst.PageItemNo) + ") in table 'T'"));
    // Taken off at once, so that closing the table and the session can read the page again.
    disk->Cache()->SetPageOperationHook(nullptr);
    // The position and the buffer are put back after a failed export just as after a good one, so
    // the cursor still shows record 1.
    EXPECT_EQ((*t)->CurrentRecordID.PageNo, at.PageNo);
    EXPECT_EQ((*t)->CurrentRecordID.PageItemNo, at.PageItemNo);
    EXPECT_EQ((*t)->CurrentRecordBuffer(), buffer);
    EXPECT_EQ(t->Int(0), 1);
}

}  // namespace
}  // namespace qrd
