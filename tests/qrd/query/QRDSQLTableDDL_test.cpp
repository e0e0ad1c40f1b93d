// The column-definition list and the key clauses of the table statements, through CREATE
// TABLE on a fresh database: the definitions the table gets, the indexes and foreign keys
// made from the keys, and the errors with their positions (a failed statement leaves no
// table).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/query/DDLFixture.h"

namespace qrd::query_test {
namespace {

// A CREATE TABLE that fails: its columns after "CREATE TABLE T ", its code and whole text
// (nil: the code only).
struct CreateError {
    // The text goes straight after a 15-character lead, so its first character stands at column 16
    // of the statement. The columns in the expected texts count from there.
    const char16_t* Columns;
    int32_t Code;
    const char* Text;
};

// Adds one shared loop for failing statements to the DDL fixture. Two aliases below give it two
// suite names, so column tests and key tests report apart while they use the same code.
class CreateFixture : public DDLFixture {
protected:
    // Each statement raises its error and leaves no table T.
    void ExpectCreateErrors(const std::vector<CreateError>& Cases) {
        // The cases of one call run in turn on the same database, so each relies on the one before
        // it having left no T.
        for (const CreateError& c : Cases) {
            // For "(A FOO)" the '(' lands at column 16, A at 17 and FOO at 19, which is the column
            // its message names. Changing the lead or the table name would shift the columns in
            // the expected texts.
            const std::u16string sql = u"CREATE TABLE T " + std::u16string(c.Columns);
            SCOPED_TRACE(platform::WideToUtf8(sql));
            auto [code, text] = ErrorOf([&] { Exec(sql); });
            // ErrorOf gives -1 when nothing is raised, so a statement that wrongly succeeds fails
            // here. The text is streamed because the code alone says little.
            EXPECT_EQ(code, c.Code) << text;
            if (c.Text != nullptr) {
                // Native joins the code to the bare message, so the tables of cases can hold the
                // message without its ending.
                EXPECT_EQ(text, Native(c.Text, c.Code));
            }
            // Checked inside the loop: a T left by one case would make the next fail as an
            // existing table instead of with its own error.
            EXPECT_FALSE(Exists(u"T"));
        }
    }
};

using ColumnDefinitions = CreateFixture;
using KeyClauses = CreateFixture;

// Follows one statement from its parsed options to the stored definitions, and then to the values
// that inserted rows receive.
TEST_F(ColumnDefinitions, AutoincVarcharAndDecimalColumns) {
    Exec(u"CREATE TABLE T (ID AUTOINC(LARGEINT, INCREMENT 10, INITIALVALUE 100, NOCYCLED) PRIMARY KEY, "
         u"NAME VARCHAR(40) NOT NULL DEFAULT 'x', PRICE DECIMAL(10,2))");
    TQRDTable& table = Open(u"T");
    const TQRDAdvFieldDef* id = table.AdvFieldDefs()->Find(u"ID");
    const TQRDAdvFieldDef* name = table.AdvFieldDefs()->Find(u"NAME");
    const TQRDAdvFieldDef* price = table.AdvFieldDefs()->Find(u"PRICE");
    // The pointers are dereferenced from here on, so a column that was not found must end the test
    // at once.
    ASSERT_TRUE(id != nullptr && name != nullptr && price != nullptr);
    EXPECT_EQ(id->DataType, aftAutoIncLargeint);
    EXPECT_EQ(id->AutoincIncrement, 10);
    EXPECT_EQ(id->AutoincInitialValue, 100);
    EXPECT_FALSE(id->AutoincCycled);
    EXPECT_EQ(name->DataType, aftString);
    EXPECT_EQ(name->Size, 40);
    EXPECT_TRUE(name->Required);
    EXPECT_EQ(platform::WideToUtf8(name->DefaultValue().AsWideString()), "x");
    // A scale other than 0 gives the extended type. With scale 0, as in DECIMAL(5,0) in the next
    // test, the column becomes an integer type.
    EXPECT_EQ(price->DataType, aftExtended);
    ASSERT_EQ(table.IndexDefs().Count(), 1);
    const platform::TIndexDef* primary = table.IndexDefs().Items(0);
    // Only the start of the name is compared. The key has no name in the statement, so the name is
    // generated from C_PK and the key's column.
    EXPECT_TRUE(StartsWith(primary->Name(), u"C_PK$ID")) << platform::WideToUtf8(primary->Name());
    EXPECT_TRUE(primary->Options().Contains(platform::ixPrimary));
    // The definition pointers above belong to the open table, so every check through them comes
    // before this close.
    CloseTables();
    // The autoincrement starts after its initial value and steps by its increment.
    Exec(u"INSERT INTO T (NAME) VALUES ('a')");
    Exec(u"INSERT INTO T (NAME) VALUES ('b')");
    // ID is left out of both inserts. The first row gets 100 + 10 = 110 and the second 110 + 10 =
    // 120, so the initial value itself is not handed out.
    EXPECT_EQ(Select(u"SELECT ID, NAME FROM T ORDER BY ID"), (Rows{{"110", "a"}, {"120", "b"}}));
}

// Puts every type name into one table and finds each column again by its number, so the position
// in the list ties a definition to its expected type and size.
TEST_F(ColumnDefinitions, TypeNamesGiveTheirTypesAndSizes) {
    struct Case {
        const char16_t* Definition;
        TQRDAdvancedFieldType Type;
        int32_t Size;
    };
    // NUMERIC picks the integer type by its digits: 2 gives Shortint, 4 Smallint, 9 Integer and 10
    // Largeint, and no digits give Integer. A size other than 0 is expected just for the character
    // and VARBYTES columns; the memo and blob types keep 0.
    const std::vector<Case> cases{
        {u"NUMERIC(2)", aftShortint, 0},     {u"NUMERIC(4)", aftSmallint, 0},     {u"NUMERIC(9)", aftInteger, 0},
        {u"NUMERIC(10)", aftLargeint, 0},    {u"NUMERIC", aftInteger, 0},         {u"DECIMAL(5,0)", aftInteger, 0},
        {u"DECIMAL(5,1)", aftExtended, 0},   {u"GUID", aftChar, 38},              {u"AUTOINC(SHORTINT)", aftAutoIncShortint, 0},
        {u"AUTOINC(INTEGER)", aftAutoInc, 0}, {u"AUTOINC", aftAutoInc, 0},          {u"CHAR(3)", aftChar, 3},
        {u"WIDESTRING(12)", aftWideString, 12}, {u"VARBYTES(20)", aftVarBytes, 20}, {u"SMALLINT", aftSmallint, 0},
        {u"WORD", aftWord, 0},               {u"BYTE", aftByte, 0},               {u"CARDINAL", aftCardinal, 0},
        {u"INT64", aftLargeint, 0},          {u"FLOAT", aftDouble, 0},            {u"SINGLE", aftSingle, 0},
        {u"BOOLEAN", aftBoolean, 0},         {u"MONEY", aftCurrency, 0},          {u"DATE", aftDate, 0},
        {u"TIMESTAMP", aftTimeStamp, 0},     {u"CLOB", aftMemo, 0},               {u"WIDEMEMO", aftWideMemo, 0},
        {u"GRAPHIC", aftGraphic, 0},         {u"BLOB", aftBlob, 0},
    };
    std::u16string sql = u"CREATE TABLE N (";
    // Builds "C0 NUMERIC(2), C1 NUMERIC(4), ..." with the separator before each column but the
    // first. The numbered names let the check below find a column without a name in the case.
    for (size_t i = 0; i < cases.size(); ++i)
        sql += (i == 0 ? u"" : u", ") + (u"C" + platform::Utf8ToWide(std::to_string(i))) + u" " + cases[i].Definition;
    // All the definitions go into one statement, so a single type name that is not accepted raises
    // here and no column is checked.
    Exec(sql + u")");
    TQRDTable& table = Open(u"N");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(platform::WideToUtf8(cases[i].Definition));
        const TQRDAdvFieldDef* def = table.AdvFieldDefs()->Find(u"C" + platform::Utf8ToWide(std::to_string(i)));
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->DataType, cases[i].Type);
        EXPECT_EQ(def->Size, cases[i].Size);
    }
}

// Covers the options that may follow a type, first through the stored definitions and then through
// inserts that the options must accept or refuse.
TEST_F(ColumnDefinitions, ColumnOptions) {
    Exec(u"CREATE TABLE T (A INTEGER COLLATE X, B INTEGER CONSTRAINT NN NOT NULL, C INTEGER CONSTRAINT PK PRIMARY KEY, "
         u"D INTEGER DEFAULT NULL, E INTEGER DEFAULT 1 + 2, "
         u"F BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6 BLOBBLOCKSIZE 8192, "
         u"G INTEGER MINVALUE 1 MAXVALUE 9, H INTEGER NULL, I INTEGER MINVALUE -5 MAXVALUE +7, "
         u"J AUTOINC(MINVALUE -100, INITIALVALUE -10))");
    TQRDTable& table = Open(u"T");
    const TQRDAdvFieldDefs& defs = *table.AdvFieldDefs();
    // A has no NULL option and H states NULL. Both end up not required; only NOT NULL, here behind
    // a constraint name on B, sets the flag.
    EXPECT_FALSE(defs.Find(u"A")->Required);
    EXPECT_TRUE(defs.Find(u"B")->Required);
    EXPECT_FALSE(defs.Find(u"H")->Required);
    ASSERT_EQ(table.IndexDefs().Count(), 1);
    EXPECT_EQ(table.IndexDefs().Items(0)->Fields(), u"C");
    // The constraint name PK on the column does not become the index name, which is still
    // generated from the column. A table-level constraint does pass its name on, as the key tests
    // show.
    EXPECT_TRUE(StartsWith(table.IndexDefs().Items(0)->Name(), u"C_PK$C"));
    // DEFAULT NULL is accepted and leaves the default null.
    EXPECT_TRUE(defs.Find(u"D")->DefaultValue().IsNull());
    // The default 1 + 2 is held as its result 3, not as an expression to be worked out again.
    EXPECT_EQ(defs.Find(u"E")->DefaultValue().AsInt64(), 3);
    const TQRDAdvFieldDef& blob = *defs.Find(u"F");
    EXPECT_EQ(blob.BlobCompressionAlgorithm, caZLIB);
    EXPECT_EQ(blob.BlobCompressionMode, 6);
    EXPECT_EQ(blob.BlobBlockSize, 8192);
    const TQRDAdvFieldDef& limited = *defs.Find(u"G");
    EXPECT_EQ(limited.MinValue().AsInt64(), 1);
    EXPECT_EQ(limited.MaxValue().AsInt64(), 9);
    // Signed limits, as the table export writes them.
    EXPECT_EQ(defs.Find(u"I")->MinValue().AsInt64(), -5);
    EXPECT_EQ(defs.Find(u"I")->MaxValue().AsInt64(), 7);
    // J gives autoincrement options without a type in front of them, and both accept a negative
    // number.
    EXPECT_EQ(defs.Find(u"J")->AutoincMinValue, -100);
    EXPECT_EQ(defs.Find(u"J")->AutoincInitialValue, -10);
    CloseTables();
    // G takes 9, its own maximum, so the upper limit is inclusive. The refused inserts below use
    // 10 and 0, one step outside the range of 1 to 9.
    Exec(u"INSERT INTO T (B, C, G) VALUES (1, 1, 9)");
    EXPECT_FALSE(ExecError(u"INSERT INTO T (B, C, G) VALUES (1, 2, 10)").empty());
    EXPECT_FALSE(ExecError(u"INSERT INTO T (B, C, G) VALUES (1, 3, 0)").empty());
    // G is within its limits and C is new, so the missing B, which is NOT NULL and has no default,
    // is what refuses this row. Each insert has its own C for the same reason: the primary key
    // must not be the cause.
    EXPECT_FALSE(ExecError(u"INSERT INTO T (C, G) VALUES (4, 5)").empty());
    // Only the first row was stored, and its E was filled from the default 3.
    EXPECT_EQ(Select(u"SELECT C, E, G FROM T"), (Rows{{"1", "3", "9"}}));
}

TEST_F(ColumnDefinitions, ErrorsNameTheirTokenAndLeaveNoTable) {
    // Most rows name the offending token and its column; the one for a default declared twice
    // names the column definition instead. An unclosed '(' is reported where it opens, at column
    // 16. The rows with a null text check the code alone. A block size of 3000000000 is beyond a
    // signed 32-bit integer and gets another code than 0, which parses and fails later.
    const std::vector<CreateError> cases{
        {u"(A VARCHAR)", 30233, "'(' symbol expected, but ')' found at line 1, column 26"},
        {u"(A INTEGER(10))", 30229, "')' or ',' symbol expected, but '10' found at line 1, column 27"},
        {u"(A FOO)", 30232, "Unknown field type 'FOO' at line 1, column 19"},
        {u"(A AUTOINC(FLOAT))", 30295, "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27"},
        {u"(A AUTOINCWORD(SMALLINT))", 30294, "Unexpected token 'SMALLINT' found at line 1, column 31"},
        {u"(A AUTOINC(INCREMENT x))", 30292, "Integer expected, but 'x' found at line 1, column 37"},
        {u"(A AUTOINC(INCREMENT - x))", 30292, "Integer expected, but 'x' found at line 1, column 39"},
        {u"(A INTEGER MINVALUE - x)", 30051, nullptr},
        {u"(A INTEGER DEFAULT 1 DEFAULT 2)", 30299, "default value for column 'A' declared twice"},
        {u"(A INTEGER NOT 5)", 30237, "Unexpected end of SQL command found at line 1, column 31"},
        {u"(A INTEGER NOT DEFAULT 1)", 2011, "'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 31"},
        {u"(B BLOB BLOBCOMPRESSIONMODE 300)", 30051, nullptr},
        {u"(B BLOB BLOBBLOCKSIZE 3000000000)", 30051, nullptr},
        {u"(B BLOB BLOBBLOCKSIZE 0)", 30248, nullptr},
        {u"()", 30227, "Field name expected, but ')' found at line 1, column 17"},
        {u"(A 'INTEGER')", 30228, "Field type expected, but 'INTEGER' found at line 1, column 19"},
        {u"(A VARCHAR(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 27"},
        {u"(A VARCHAR(5 x))", 30236, "')' or ',' symbol expected, but 'x' found at line 1, column 29"},
        {u"(A DECIMAL(x))", 12517, "Error - size expected, but 'x' found at line 1, column 27"},
        {u"(A DECIMAL(5 x))", 12518, "Token ', or )' expected, but 'x' found at line 1, column 29"},
        {u"(A DECIMAL(5, x))", 12519, "Error - size expected, but 'x' found at line 1, column 30"},
        {u"(A DECIMAL(5, 2 x))", 12520, "')' symbol expected, but 'x' found at line 1, column 32"},
        {u"(A INTEGER", 30059, "Missing symbol ')' at line 1, column 16"},  // the lexer's
        {u"A INTEGER", 30226, "Token '(' expected, but 'INTEGER' found at line 1, column 18"},  // A is an alias
        {u"(A INTEGER) COMMENT ,", 11963, "Error - table comment expected, but '','' found at line 1, column 36"},
        {u"(A INTEGER) X", 30246, "Unexpected token 'X' found at line 1, column 28"},
        {u"(A INTEGER MINVALUE x)", 30051, nullptr},
    };
    ExpectCreateErrors(cases);
    // Stands outside the list because the loop puts a table name into every statement, and this
    // case needs the command to end right after TABLE.
    EXPECT_EQ(ExecError(u"CREATE TABLE"), Native("Blank SQL command", 30249));
    // A block size of 0 reaches the core's check, whose error the create wraps.
    const std::string zeroBlocks = ExecError(u"CREATE TABLE T (B BLOB BLOBBLOCKSIZE 0)");
    // The inner code is searched for inside the text, since the error as a whole carries the code
    // 30248 from the list above.
    EXPECT_NE(zeroBlocks.find("Native error: 10421"), std::string::npos) << zeroBlocks;
}

// A table-level key can carry its own index name, and each of its columns its own direction and
// case rule.
TEST_F(KeyClauses, TablePrimaryKeyWithNameDirectionAndCase) {
    Exec(u"CREATE TABLE T (A VARCHAR(10), B INTEGER, PRIMARY KEY PK1 (A DESC NOCASE, B))");
    TQRDTable& table = Open(u"T");
    const int index = table.IndexDefs().IndexOf(u"PK1");
    // A negative index means the name was not found, and Items must not be called with it.
    ASSERT_GE(index, 0);
    const platform::TIndexDef& def = *table.IndexDefs().Items(index);
    // The columns of a key are joined with ';' in key order. The descending and case-insensitive
    // lists repeat just the columns they apply to, so B appears in neither.
    EXPECT_EQ(def.Fields(), u"A;B");
    EXPECT_EQ(def.DescFields(), u"A");
    EXPECT_EQ(def.CaseInsFields(), u"A");
    EXPECT_TRUE(def.Options().Contains(platform::ixPrimary));
}

// Two columns marked PRIMARY KEY share one index over both, while each UNIQUE column gets an index
// of its own.
TEST_F(KeyClauses, ColumnKeysMakeOnePrimaryIndexAndUniqueIndexes) {
    Exec(u"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY DESC, C INTEGER UNIQUE, D INTEGER UNIQUE)");
    TQRDTable& table = Open(u"T");
    // One primary index over A and B, plus one unique index each for C and D.
    ASSERT_EQ(table.IndexDefs().Count(), 3);
    std::vector<std::u16string> unique;
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        const platform::TIndexDef& def = *table.IndexDefs().Items(i);
        if (def.Options().Contains(platform::ixPrimary)) {
            // The key columns follow the order of the column definitions. DESC was written on B
            // only, so A stays ascending although both are in the same index.
            EXPECT_EQ(def.Fields(), u"A;B");
            EXPECT_EQ(def.DescFields(), u"B");
            EXPECT_TRUE(StartsWith(def.Name(), u"C_PK$A$B"));
        } else {
            EXPECT_TRUE(def.Options().Contains(platform::ixUnique));
            unique.push_back(def.Name());
        }
    }
    // Guards the two element accesses below. The names are sorted first, so the check does not
    // depend on the order in which the table lists its indexes.
    ASSERT_EQ(unique.size(), 2u);
    std::sort(unique.begin(), unique.end());
    EXPECT_TRUE(StartsWith(unique[0], u"C_Unique$C"));
    EXPECT_TRUE(StartsWith(unique[1], u"C_Unique$D"));
    CloseTables();
    Exec(u"INSERT INTO T VALUES (1, 1, 1, 1)");
    // The row differs from the first in A, B and D and repeats only C = 1, so the unique index on
    // C must be what refuses it.
    EXPECT_FALSE(ExecError(u"INSERT INTO T VALUES (2, 2, 1, 2)").empty());
}

// A name given by a table-level CONSTRAINT reaches the primary index and the foreign key alike.
TEST_F(KeyClauses, ConstraintNamesNameThePrimaryKeyOnly) {
    Exec(u"CREATE TABLE P (A INTEGER PRIMARY KEY)");
    // B is defined after both constraints, so the list may mix columns and key clauses in any
    // order. REFERENCES P names no columns, and P's primary key is what the key refers to.
    Exec(u"CREATE TABLE T (A INTEGER, CONSTRAINT PK1 PRIMARY KEY (A), CONSTRAINT F1 FOREIGN KEY (A) REFERENCES P, "
         u"B INTEGER)");
    TQRDTable& table = Open(u"T");
    EXPECT_GE(table.IndexDefs().IndexOf(u"PK1"), 0);
    ASSERT_EQ(table.ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(table.ForeignKeyDefs()->GetForeignKeyDef(0)->Name, u"F1");
}

TEST_F(KeyClauses, ForeignKeysWithTheirActionsCheckInserts) {
    Exec(u"CREATE TABLE P (A INTEGER, B INTEGER, PRIMARY KEY (A, B))");
    // The only parent row is (1, 1). The inserts into C are judged against this pair.
    Exec(u"INSERT INTO P VALUES (1, 1)");
    Exec(u"CREATE TABLE C (ID INTEGER, A INTEGER, B INTEGER, "
         u"FOREIGN KEY (A, B) REFERENCES P ON DELETE CASCADE ON UPDATE SET NULL)");
    TQRDTable& table = Open(u"C");
    ASSERT_EQ(table.ForeignKeyDefs()->Count(), 1);
    const TQRDForeignKeyDef& key = *table.ForeignKeyDefs()->GetForeignKeyDef(0);
    EXPECT_EQ(key.Columns, u"A;B");
    EXPECT_EQ(key.ReferencedTableName, u"P");
    EXPECT_EQ(key.DeleteAction, fkaCascade);
    EXPECT_EQ(key.UpdateAction, fkaSetNull);
    // The statement has no MATCH clause, which leaves the default match type.
    EXPECT_EQ(key.MatchType, fkmtDefault);
    CloseTables();
    Exec(u"INSERT INTO C VALUES (1, 1, 1)");
    // A = 1 and B = 2 have no common row in P. Column A alone would match, so this shows that the
    // key is compared as a whole pair.
    EXPECT_FALSE(ExecError(u"INSERT INTO C VALUES (2, 1, 2)").empty());
    EXPECT_EQ(Select(u"SELECT ID FROM C"), (Rows{{"1"}}));
    Exec(u"DELETE FROM P");
    // ON DELETE CASCADE took the child row along with its parent.
    EXPECT_TRUE(Select(u"SELECT ID FROM C").empty());
}

TEST_F(KeyClauses, ErrorsAndLeftOverNamesLeaveNoTable) {
    // P must exist with a one-column key, so that the foreign key cases fail on their own fault
    // and not on a missing table.
    Exec(u"CREATE TABLE P (A INTEGER PRIMARY KEY)");
    // In the cases with the code 12632 the column depends on where the key is written. A
    // table-level key points at the name in its list, column 45 for PRIMARY KEY ([a;b]). A key
    // option on a column points at the option, column 31 for UNIQUE after "([a,b] INTEGER". The
    // separators are refused because the stored key lists join their columns with ';'.
    const std::vector<CreateError> cases{
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P ON DELETE CASCADE ON DELETE NO ACTION)", 11473,
         "Token 'UPDATE or DELETE' expected, but 'DELETE' found at line 1, column 78"},
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P ON INSERT CASCADE)", 11472,
         "Token 'UPDATE or DELETE' expected, but 'INSERT' found at line 1, column 60"},
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P ON DELETE SET x)", 11474,
         "Token 'NULL or DEFAULT' expected, but 'x' found at line 1, column 71"},
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P ON DELETE NO x)", 11475,
         "Token 'ACTION' expected, but 'x' found at line 1, column 70"},
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P ON DELETE x)", 11476,
         "Token 'CASCADE or SET or NO' expected, but 'x' found at line 1, column 67"},
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES P MATCH x)", 11471,
         "Token 'FULL or PARTIAL' expected, but 'x' found at line 1, column 63"},
        {u"(A INTEGER, FOREIGN (A) REFERENCES P)", 11467, "Token 'KEY' expected, but '(' found at line 1, column 36"},
        {u"(A INTEGER, FOREIGN KEY F A (A) REFERENCES P)", 11468,
         "'(' symbol expected, but 'A' found at line 1, column 42"},
        {u"(A INTEGER, FOREIGN KEY (A B) REFERENCES P)", 11470,
         "')' or ',' symbol expected, but 'B' found at line 1, column 43"},
        {u"(A INTEGER, FOREIGN KEY (A) P)", 11477, "Token 'REFERENCES' expected, but 'P' found at line 1, column 44"},
        {u"(A INTEGER, B INTEGER, FOREIGN KEY (A, B) REFERENCES P)", 30248, nullptr},  // not P's key width
        {u"(A INTEGER, FOREIGN KEY (A) REFERENCES NOSUCH)", 30248, nullptr},
        {u"(A INTEGER, PRIMARY KEY A)", 30327, "'(' symbol expected, but ')' found at line 1, column 41"},
        {u"(A INTEGER, PRIMARY KEY (A B))", 30245, "')' or ',' symbol expected, but 'B' found at line 1, column 43"},
        {u"(A INTEGER, PRIMARY KEY (1))", 30244, "Field name expected, but '1' found at line 1, column 41"},
        {u"(A INTEGER, PRIMARY KEY (NOSUCH))", 30248, nullptr},
        {u"(A INTEGER, CONSTRAINT C CHECK (A > 0))", 30228, "Field type expected, but '(' found at line 1, column 47"},
        {u"([a;b] INTEGER, PRIMARY KEY ([a;b]))", 12632,
         "Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 45"},
        {u"([a,b] INTEGER PRIMARY KEY)", 12632,
         "Error - column name 'a,b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 31"},
        {u"([a,b] INTEGER UNIQUE)", 12632,
         "Error - column name 'a,b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 31"},
        {u"([a;b] INTEGER, FOREIGN KEY ([a;b]) REFERENCES P)", 12632,
         "Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, column 45"},
    };
    ExpectCreateErrors(cases);
    // Such a name is still a column.
    Exec(u"CREATE TABLE T ([a;b] INTEGER)");
    // The same bracketed name that the keys refused works for storing and selecting, so the limit
    // belongs to keys and indexes and not to column names.
    Exec(u"INSERT INTO T VALUES (5)");
    EXPECT_EQ(Select(u"SELECT [a;b] FROM T"), (Rows{{"5"}}));
}

}  // namespace
}  // namespace qrd::query_test
