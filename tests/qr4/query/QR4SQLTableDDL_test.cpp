// CREATE TABLE and DROP TABLE: column types and attributes, keys and foreign keys turned
// into the table's definitions, the statements' errors with their positions, names and
// numbers the components cannot take, and what an error leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "qr4/components/QR4AdvDefs.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using CreateTableTest = DMLTest;
using DropTableTest = DMLTest;

// Opens a table of QDB for the length of a scope and closes it in the destructor, also when a
// fatal assertion leaves the test early. The definitions read through it belong to this component,
// so the tests use them only while it is in scope.
struct OpenTable {
    explicit OpenTable(const std::string& Name) {
        table.SetDatabaseName("QDB");
        table.SetTableName(Name);
        table.Open();
    }
    ~OpenTable() { table.Close(); }
    // Returns the first index whose name starts with Prefix, or nullptr if there is none. The
    // match is by prefix, so C_Unique$a would also find an index on a column whose name merely
    // begins with a; choose column names in the tests accordingly.
    const platform::TIndexDef* Index(const std::u16string& Prefix) {
        for (int i = 0; i < table.IndexDefs().Count(); ++i)
            if (table.IndexDefs().Items(i)->Name().starts_with(Prefix)) return table.IndexDefs().Items(i);
        return nullptr;
    }
    TQR4Table table{nullptr};
};

// Asks through a fresh component that is never opened, so the answer does not depend on a table
// object the test may already hold.
bool TableExists(const std::string& Name) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName(Name);
    return table.Exists();
}

// The statement's attributes are checked through the definitions of the reopened table, not
// through the parser. Exec gives 0 here because no row is changed.
TEST_F(CreateTableTest, ColumnsKeysAndDefaults) {
    EXPECT_EQ(Exec("CREATE TABLE t2 (id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE 10), "
                   "name VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (id))"),
              0);
    OpenTable t2("t2");
    const TQR4AdvFieldDef* id = t2.table.AdvFieldDefs().Find("id");
    const TQR4AdvFieldDef* name = t2.table.AdvFieldDefs().Find("name");
    ASSERT_NE(id, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(id->DataType, aftAutoInc);
    EXPECT_EQ(id->AutoincIncrement, 2);
    EXPECT_EQ(id->AutoincInitialValue, 10);
    EXPECT_EQ(name->DataType, aftString);
    EXPECT_EQ(name->Size, 20);
    EXPECT_TRUE(name->Required);
    EXPECT_EQ(name->DefaultValue().AsString(), "x");
    // An unnamed PRIMARY KEY gets a generated name beginning with C_PK$ and the column name.
    const platform::TIndexDef* key = t2.Index(u"C_PK$id");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->Options().Contains(platform::ixPrimary));
    EXPECT_EQ(key->Fields(), u"id");
}

// UNIQUE on two columns makes two separate indexes, while a composite key makes one. Its fields
// are joined with ';', and DESC and NOCASE go into lists of their own: (a DESC, b NOCASE) becomes
// fields a;b, descending a, case-insensitive b.
TEST_F(CreateTableTest, UniqueAndCompositePrimaryKey) {
    Exec("CREATE TABLE t3 (a INTEGER UNIQUE, b INTEGER UNIQUE)");
    {
        OpenTable t3("t3");
        ASSERT_NE(t3.Index(u"C_Unique$a"), nullptr);
        ASSERT_NE(t3.Index(u"C_Unique$b"), nullptr);
        EXPECT_TRUE(t3.Index(u"C_Unique$a")->Options().Contains(platform::ixUnique));
    }
    Exec("CREATE TABLE t4 (a INTEGER, b VARCHAR(5), PRIMARY KEY (a DESC, b NOCASE))");
    OpenTable t4("t4");
    const platform::TIndexDef* key = t4.Index(u"C_PK$a$b");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Fields(), u"a;b");
    EXPECT_EQ(key->DescFields(), u"a");
    EXPECT_EQ(key->CaseInsFields(), u"b");
}

// FOO and BAR must not end the column list: b, declared after them, still has to appear with its
// bounds 1 and 9.
TEST_F(CreateTableTest, WordsThatAreNoAttributeAreSkipped) {
    Exec("CREATE TABLE t3 (a INTEGER FOO BAR, b INTEGER NULL MINVALUE 1 MAXVALUE 9)");
    OpenTable t3("t3");
    ASSERT_NE(t3.table.AdvFieldDefs().Find("a"), nullptr);
    const TQR4AdvFieldDef* b = t3.table.AdvFieldDefs().Find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->MinValue().AsInt64(), 1);
    EXPECT_EQ(b->MaxValue().AsInt64(), 9);
}

// The parent is created first, then the child that refers to it. The two actions differ, so a
// mix-up of ON DELETE and ON UPDATE would fail the checks.
TEST_F(CreateTableTest, ForeignKeyActions) {
    Exec("CREATE TABLE p (id INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE c (a INTEGER, FOREIGN KEY fk (a) REFERENCES p ON DELETE CASCADE ON UPDATE SET NULL)");
    OpenTable c("c");
    // Fatal, since the next line takes element 0.
    ASSERT_EQ(c.table.ForeignKeyDefs().Count(), 1);
    const TQR4ForeignKeyDef* fk = c.table.ForeignKeyDefs()[0];
    EXPECT_EQ(fk->Name, "fk");
    EXPECT_EQ(fk->ReferencedTableName, "p");
    EXPECT_EQ(fk->DeleteAction, fkaCascade);
    EXPECT_EQ(fk->UpdateAction, fkaSetNull);
}

TEST_F(CreateTableTest, Errors) {
    // [a;b] is accepted as a column name but refused in a key, because an index keeps its fields
    // as one list joined with ';' and the name would read as two columns. After the ON DELETE
    // action only ON UPDATE may follow, so the error points at the second DELETE, column 82.
    const ErrorCase cases[] = {
        {"CREATE TABLE t3 (a INT)", "Unknown field type 'INT' at line 1, column 20 - Native error: 30232"},
        {"CREATE TABLE t3 (a VARCHAR)", "'(' symbol expected, but ')' found at line 1, column 27 - Native error: 30233"},
        {"CREATE TABLE t3 (a VARCHAR(x))",
         "Decimal constant expected, but 'x' found at line 1, column 28 - Native error: 30235"},
        {"CREATE TABLE t3 (a AUTOINC(FLOAT))",
         "Unsupported Autoinc DataType (FLOAT) found at line 1, column 28 - Native error: 30295"},
        {"CREATE TABLE t3 (a AUTOINCBYTE(SMALLINT))",
         "Unexpected token 'SMALLINT' found at line 1, column 32 - Native error: 30294"},
        {"CREATE TABLE t3 (a INTEGER DEFAULT 1 DEFAULT 2)",
         "default value for column 'a' declared twice - Native error: 30299"},
        {"CREATE TABLE t3 (a INTEGER NOT 5)", "Unexpected end of SQL command found at line 1, column 32 - Native error: 30237"},
        {"CREATE TABLE t3 (a INTEGER NOT DEFAULT)",
         "'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 32 - Native error: 02011"},
        {"CREATE TABLE t3 (a INTEGER) x", "Unexpected token 'x' found at line 1, column 29 - Native error: 30246"},
        {"CREATE TABLE t3 ([a;b] INTEGER, PRIMARY KEY ([a;b]))",
         "Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 46 - "
         "Native error: 12632"},
        {"CREATE TABLE t3 (a INTEGER, FOREIGN KEY fk (a) REFERENCES p ON DELETE CASCADE ON DELETE NO ACTION)",
         "Token 'UPDATE' expected, but 'DELETE' found at line 1, column 82 - Native error: 11473"},
        {"CREATE TABLE t3 (a INTEGER, FOREIGN fk (a) REFERENCES p)",
         "Token 'KEY' expected, but 'fk' found at line 1, column 37 - Native error: 11467"},
        {"CREATE TABLE t (a INTEGER)", "Cannot create table. Table 't' already exists - Native error: 30247"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(ExecError(c.Sql), c.Message) << c.Sql;
    // None of the failed statements may leave a t3 behind, and the refused CREATE TABLE t must
    // leave the rows of the existing table as they were.
    EXPECT_FALSE(TableExists("t3"));
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// Two kinds of refusal are told apart. Numbers too large for the attribute, such as 3000000000,
// which is above the signed 32-bit limit of 2147483647, raise 30051. A block size of 0 is a
// readable number and fails later, with the message for creating the table wrapped around error
// 10421.
TEST_F(CreateTableTest, BlobAttributesOutOfRangeAreRefused) {
    for (const char* sql : {"CREATE TABLE t3 (m BLOB BLOBCOMPRESSIONMODE 300)",
                            "CREATE TABLE t3 (m BLOB BLOBBLOCKSIZE 3000000000)"}) {
        EXPECT_NE(ExecError(sql).find("Native error: 30051"), std::string::npos) << sql;
        EXPECT_FALSE(TableExists("t3"));
    }
    const std::string zero = ExecError("CREATE TABLE t3 (m BLOB BLOBBLOCKSIZE 0)");
    EXPECT_EQ(zero.rfind("Error creating table: '", 0), 0u) << zero;
    EXPECT_NE(zero.find("10421"), std::string::npos) << zero;
    EXPECT_FALSE(TableExists("t3"));
    // The same attributes with acceptable values. It can use the name t3 only because the refused
    // statements above left no table.
    Exec("CREATE TABLE t3 (m BLOB BLOBCOMPRESSIONMODE 5 BLOBCOMPRESSIONALGORITHM ZLIB BLOBBLOCKSIZE 4096)");
    OpenTable t3("t3");
    const TQR4AdvFieldDef* m = t3.table.AdvFieldDefs().Find("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->BlobCompressionMode, 5);
    EXPECT_EQ(m->BlobCompressionAlgorithm, caZLIB);
    EXPECT_EQ(m->BlobBlockSize, 4096);
}

// The insert names only a, so b must take its default 'd'. The second insert repeats key 1 and
// must fail; its message is not fixed here, only that there is one.
TEST_F(CreateTableTest, CreatedTableTakesRows) {
    Exec("CREATE TABLE t3 (a INTEGER, b VARCHAR(10) DEFAULT 'd', PRIMARY KEY (a))");
    EXPECT_EQ(Exec("INSERT INTO t3 (a) VALUES (1)"), 1);
    EXPECT_EQ(TableRows("t3"), (Rows{{"1", "d"}}));
    EXPECT_NE(ExecError("INSERT INTO t3 VALUES (1, 'x')"), "");
}

// Dropping a table that does not exist passes without an error. The statement with a stray x must
// fail before anything is dropped, so it runs while t still exists, and t is checked before the
// valid DROP removes it.
TEST_F(DropTableTest, FormsAndEndCheck) {
    Exec("DROP TABLE nosuch");
    EXPECT_EQ(ExecError("DROP TABLE t x"), "Unexpected token 'x' found at line 1, column 14 - Native error: 30246");
    EXPECT_TRUE(TableExists("t"));
    Exec("DROP TABLE t RESTRICT");
    EXPECT_FALSE(TableExists("t"));
    Exec("DROP TABLE u CASCADE");
    EXPECT_FALSE(TableExists("u"));
}

// The foreign key of c holds p in place. The error has to name the drop and carry 30250, and p
// must still exist afterwards.
TEST_F(DropTableTest, ReferencedTableIsRefusedWithoutCascade) {
    Exec("CREATE TABLE p (id INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE c (a INTEGER, FOREIGN KEY fk (a) REFERENCES p)");
    const std::string error = ExecError("DROP TABLE p");
    EXPECT_EQ(error.rfind("Error dropping table: '", 0), 0u) << error;
    EXPECT_NE(error.find("Native error: 30250"), std::string::npos) << error;
    EXPECT_TRUE(TableExists("p"));
}

// The engine's own SQL export run back through one query into an empty database: a table
// of every column type (an autoincrement with bounds, BLOB settings, a default, a required
// column, a descending and a case-insensitive index), a parent and a child with a foreign
// key, NULLs and texts holding quotes; and fixture F. The script is ANSI text: wide texts
// hold characters of the code page (a wide memo goes as its bytes and holds any).
class ExportedScriptTest : public DMLTest {
protected:
    // The base SetUp comes first, as it provides the database QDB that the tables are added to. P
    // is created and filled before Q, because Q's foreign key refers to it and its rows use the
    // parent keys 1 and 3.
    void SetUp() override {
        DMLTest::SetUp();
        MakeEveryTypeTable();
        TQR4Table parent(nullptr);
        parent.SetDatabaseName("QDB");
        parent.SetTableName("P");
        parent.AdvFieldDefs().Add("ID", aftInteger, 0, true);
        // The default holds a quote, so the export must escape it inside a string literal or the
        // script would break at this column.
        parent.AdvFieldDefs().Add("NAME", aftString, 20)->DefaultValue().SetAsString("it's");
        parent.AdvFieldDefs().Add("NOTE", aftMemo);
        parent.IndexDefs().Add(u"PK_P", u"ID", {platform::ixPrimary, platform::ixUnique});
        parent.CreateTable();
        Insert("P", {{"1", "it's", "a 'quoted' memo\r\nover two lines"}, {"2", "NULL", "NULL"}, {"3", "''", "'"}});
        TQR4Table child(nullptr);
        child.SetDatabaseName("QDB");
        child.SetTableName("Q");
        child.AdvFieldDefs().Add("ID", aftAutoInc);
        child.AdvFieldDefs().Add("P_ID", aftInteger);
        child.AdvFieldDefs().Add("W", aftWideString, 10);
        child.IndexDefs().Add(u"PK_Q", u"ID", {platform::ixPrimary, platform::ixUnique});
        // One index over two columns where only W is descending and case-insensitive; the script
        // has to keep these settings per column and not spread them to P_ID.
        platform::TIndexDef* byW = child.IndexDefs().Add(u"IX_W", u"W;P_ID", {platform::ixUnique});
        byW->SetDescFields(u"W");
        byW->SetCaseInsFields(u"W");
        // The two actions are different on purpose: if the export exchanged them, the copy's own
        // export would no longer equal the source's.
        child.ForeignKeyDefs().Add("FK_Q_P", "P_ID", "P", fkmtDefault, fkaCascade, fkaSetNull);
        child.CreateTable();
        // The middle row has a NULL P_ID and so no parent, which the script must also be able to
        // insert.
        Insert("Q", {{"NULL", "1", "é'x"}, {"NULL", "NULL", "y"}, {"NULL", "3", "NULL"}});
    }
    // ALLT: one column of every type, two rows of values and one of NULLs.
    void MakeEveryTypeTable() {
        struct Column {
            const char* Name;
            TQR4AdvancedFieldType Type;
            int32_t Size;
        };
        // Size is given for the character and byte types that have a length, and is 0 for the
        // rest.
        const Column columns[] = {
            {"ID", aftAutoIncSmallint, 0}, {"C", aftChar, 5},          {"S", aftString, 20},
            {"WC", aftWideChar, 5},        {"WS", aftWideString, 10},  {"I8", aftShortint, 0},
            {"I16", aftSmallint, 0},       {"I32", aftInteger, 0},     {"I64", aftLargeint, 0},
            {"U8", aftByte, 0},            {"U16", aftWord, 0},        {"U32", aftCardinal, 0},
            {"F32", aftSingle, 0},         {"F64", aftDouble, 0},      {"F80", aftExtended, 0},
            {"BO", aftBoolean, 0},         {"CU", aftCurrency, 0},     {"DA", aftDate, 0},
            {"TI", aftTime, 0},            {"DT", aftDateTime, 0},     {"TS", aftTimeStamp, 0},
            {"BY", aftBytes, 4},           {"VB", aftVarBytes, 6},     {"BL", aftBlob, 0},
            {"GR", aftGraphic, 0},         {"ME", aftMemo, 0},         {"FM", aftFormattedMemo, 0},
            {"WM", aftWideMemo, 0},
        };
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("ALLT");
        for (const Column& column : columns) {
            TQR4AdvFieldDef* field = table.AdvFieldDefs().Add(column.Name, column.Type, column.Size);
            // The autoincrement settings all differ from one another, so a value written to the
            // wrong attribute shows up when the exports are compared.
            if (column.Type == aftAutoIncSmallint) {
                field->AutoincInitialValue = 10;
                field->AutoincIncrement = 5;
                field->AutoincMinValue = 1;
                field->AutoincMaxValue = 1000;
                field->AutoincCycled = true;
            }
            if (column.Type == aftMemo) {
                field->BlobCompressionAlgorithm = caZLIB;
                field->BlobCompressionMode = 6;
                field->BlobBlockSize = 2048;
            }
            if (column.Type == aftInteger) field->DefaultValue().SetAsInteger(42);
            // S is the only column marked required here, which lets the third row be posted with S
            // alone.
            field->Required = column.Type == aftString;
        }
        table.IndexDefs().Add(u"PK_ALLT", u"ID", {platform::ixPrimary, platform::ixUnique});
        table.IndexDefs().Add(u"IX_I32", u"I32", {platform::ixDescending});
        table.IndexDefs().Add(u"IX_S", u"S", {platform::ixCaseInsensitive});
        table.CreateTable();
        table.Open();
        for (int row = 1; row <= 3; ++row) {
            table.Append();
            // Looks the field up by name on each call, converting the name to the wide text
            // FieldByName takes.
            auto field = [&](const char* Name) { return table.FieldByName(platform::Utf8ToWide(Name)); };
            field("S")->SetAsString(row == 3 ? u"only S" : u"it's row " + platform::Utf8ToWide(std::to_string(row)));
            // Posts the third row with its other columns untouched, then goes on before the
            // assignments below.
            if (row == 3) {
                table.Post();
                continue;
            }
            // Row 1 gets positive numbers and row 2 the same ones negated, so the signed types are
            // exported with both signs. The values lie close to the limits: 100 of 127, 30000 of
            // 32767, 2000000000 of 2147483647.
            const int sign = row == 1 ? 1 : -1;
            field("C")->SetAsString(u"ab'");
            field("WC")->SetAsString(u"éx");
            field("WS")->SetAsString(u"wide 'é'");
            field("I8")->SetAsInteger(sign * 100);
            field("I16")->SetAsInteger(sign * 30000);
            field("I32")->SetAsInteger(sign * 2000000000);
            field("I64")->SetAsLargeInt(sign * 9000000000000000000LL);
            // The unsigned values lie above the signed range of the same width: 250 over 127,
            // 65000 over 32767, 4000000000 over 2147483647. The last one needs SetAsLargeInt
            // because it does not fit a 32-bit integer.
            field("U8")->SetAsInteger(250);
            field("U16")->SetAsInteger(65000);
            field("U32")->SetAsLargeInt(4000000000LL);
            // 1.5 is exact in binary but 0.1 is not, so the script must write enough digits for
            // the same double to be read back. 1e300 is far beyond the range of a single.
            field("F32")->SetAsFloat(sign * 1.5);
            field("F64")->SetAsFloat(sign * 0.1);
            field("F80")->SetAsFloat(sign * 1e300);
            field("BO")->SetAsBoolean(row == 1);
            field("CU")->SetAsFloat(sign * 12345.6789);
            field("DA")->SetAsDateTime(platform::EncodeDateTime(2010, 1, 5, 0, 0, 0, 0));
            // 1899-12-30 is day zero of the Delphi date count, so this value is a time of day
            // alone. Its 250 ms, like the 999 ms below, show whether milliseconds survive the
            // script.
            field("TI")->SetAsDateTime(platform::EncodeDateTime(1899, 12, 30, 13, 45, 7, 250));
            field("DT")->SetAsDateTime(platform::EncodeDateTime(1999, 12, 31, 23, 59, 59, 999));
            // One second past 03:14:07, the last moment a signed 32-bit count of Unix seconds can
            // hold.
            field("TS")->SetAsDateTime(platform::EncodeDateTime(2038, 1, 19, 3, 14, 8, 0));
            // A control character inside the BLOB. The space after \x01 also ends the escape;
            // without it the b of "bytes" would be read as another hex digit.
            field("BL")->SetAsString(u"blob \x01 bytes");
            field("GR")->SetAsString(u"graphic");
            // A quote and a line break in one value: the literal must be escaped and must not be
            // taken as ended at the line break.
            field("ME")->SetAsString(u"memo with 'quotes'\r\nand a second line");
            field("FM")->SetAsString(u"{\\rtf1 formatted}");
            field("WM")->SetAsString(u"wide memo Жж");
            table.Post();
        }
        table.Close();
    }
    // A new empty database component named BACK on a file of its own.
    std::unique_ptr<TQR4Database> EmptyDatabase(const std::string& FileName) {
        // The file is made first, then a component is opened on it. The caller owns the component
        // and must keep it alive while the script runs and the tables are compared, since both
        // reach the database by the name BACK.
        const std::string path = Folder / FileName;
        MakeDatabase(path);
        auto database = components_test::NewDatabase("BACK", path);
        database->Open();
        return database;
    }
    // Hands the whole script, many statements long, to a single query on BACK. An error is not
    // caught here but passes to the caller.
    void RunScript(const std::string& Script) {
        TQR4Query query(nullptr);
        query.SetDatabaseName("BACK");
        query.SetSQLText(Script);
        query.ExecSQL();
    }
    // Uses the same switches for both databases, names without brackets, so two texts differ only
    // if the tables do.
    static std::string Export(const std::string& DatabaseName, const std::string& Table) {
        TQR4Table table(nullptr);
        table.SetDatabaseName(DatabaseName);
        table.SetTableName(Table);
        return table.ExportTableToSQL(true, false, true, false, true, true, false);
    }
    // Each table of the source the same in BACK: its whole export (columns with their
    // attributes, keys, indexes, every record's values in record order) and its rows
    // through every index.
    void ExpectSameTables(const std::vector<std::string>& Tables) {
        // Comparing the two exports covers definitions as well as data. The trace names the table,
        // as the same checks run for each one.
        for (const std::string& table : Tables) {
            SCOPED_TRACE(table);
            EXPECT_EQ(Export("BACK", table), Export("QDB", table));
            EXPECT_EQ(TableRows(table, "BACK"), TableRows(table, "QDB"));
        }
    }
    // The order matters: the scripts are joined in this order, and P must be created and filled
    // before Q, which refers to it.
    const std::vector<std::string> Tables{"ALLT", "P", "Q", "t", "u", "w", "e"};
};

// Each table is exported on its own and the texts are joined into one script, once with plain
// names and once with bracketed ones. The comparison uses the plain form in both passes, so
// brackets may affect only how the script is written and not what it creates.
TEST_F(ExportedScriptTest, EachTablesScriptRunsBackIntoAnEmptyDatabase) {
    for (const bool brackets : {false, true}) {
        SCOPED_TRACE(brackets ? "names in brackets" : "plain names");
        std::string script;
        for (const std::string& table : Tables) {
            TQR4Table source(nullptr);
            source.SetDatabaseName("QDB");
            source.SetTableName(table);
            script += source.ExportTableToSQL(true, false, true, false, true, true, brackets);
        }
        // A file of its own for each pass, so the second one does not meet the tables of the
        // first.
        auto back = EmptyDatabase(brackets ? "brackets.qr4" : "plain.qr4");
        // An empty text means the script ran without an error. The check is fatal, because
        // comparing a half-filled database would only add noise, and at most the first 4000
        // characters of the script are printed.
        ASSERT_EQ(ErrorOf([&] { RunScript(script); }), "") << script.substr(0, 4000);
        ExpectSameTables(Tables);
        // Closed at the end of each pass, before the next one opens another component under the
        // same name BACK.
        back->Close();
    }
}

// Here the export of the whole database sets the order of the tables. The script has to create and
// fill the same seven tables in an order the foreign key of Q accepts, and the result is checked
// exactly as for the joined scripts.
TEST_F(ExportedScriptTest, TheDatabasesScriptRunsBackIntoAnEmptyDatabase) {
    const std::string script = Db->ExportDatabaseToSQL(true, false, true, false, true, true, false);
    auto back = EmptyDatabase("whole.qr4");
    ASSERT_EQ(ErrorOf([&] { RunScript(script); }), "") << script.substr(0, 4000);
    ExpectSameTables(Tables);
    back->Close();
}

}  // namespace
}  // namespace qr4::query_test
