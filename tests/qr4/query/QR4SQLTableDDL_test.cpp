// CREATE TABLE and DROP TABLE: column types and attributes, keys and foreign keys turned
// into the table's definitions, the statements' errors with their positions, names and
// numbers the components cannot take, and what an error leaves.

#include <gtest/gtest.h>

#include <string>

#include "qr4/components/QR4AdvDefs.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using CreateTableTest = DMLTest;
using DropTableTest = DMLTest;

struct OpenTable {
    explicit OpenTable(const std::string& Name) {
        table.SetDatabaseName("QDB");
        table.SetTableName(Name);
        table.Open();
    }
    ~OpenTable() { table.Close(); }
    const platform::TIndexDef* Index(const std::u16string& Prefix) {
        for (int i = 0; i < table.IndexDefs().Count(); ++i)
            if (table.IndexDefs().Items(i)->Name().starts_with(Prefix)) return table.IndexDefs().Items(i);
        return nullptr;
    }
    TQR4Table table{nullptr};
};

bool TableExists(const std::string& Name) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName(Name);
    return table.Exists();
}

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
    const platform::TIndexDef* key = t2.Index(u"C_PK$id");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->Options().Contains(platform::ixPrimary));
    EXPECT_EQ(key->Fields(), u"id");
}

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

TEST_F(CreateTableTest, WordsThatAreNoAttributeAreSkipped) {
    Exec("CREATE TABLE t3 (a INTEGER FOO BAR, b INTEGER NULL MINVALUE 1 MAXVALUE 9)");
    OpenTable t3("t3");
    ASSERT_NE(t3.table.AdvFieldDefs().Find("a"), nullptr);
    const TQR4AdvFieldDef* b = t3.table.AdvFieldDefs().Find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->MinValue().AsInt64(), 1);
    EXPECT_EQ(b->MaxValue().AsInt64(), 9);
}

TEST_F(CreateTableTest, ForeignKeyActions) {
    Exec("CREATE TABLE p (id INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE c (a INTEGER, FOREIGN KEY fk (a) REFERENCES p ON DELETE CASCADE ON UPDATE SET NULL)");
    OpenTable c("c");
    ASSERT_EQ(c.table.ForeignKeyDefs().Count(), 1);
    const TQR4ForeignKeyDef* fk = c.table.ForeignKeyDefs()[0];
    EXPECT_EQ(fk->Name, "fk");
    EXPECT_EQ(fk->ReferencedTableName, "p");
    EXPECT_EQ(fk->DeleteAction, fkaCascade);
    EXPECT_EQ(fk->UpdateAction, fkaSetNull);
}

TEST_F(CreateTableTest, Errors) {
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
    EXPECT_FALSE(TableExists("t3"));
    EXPECT_EQ(TableRows("t"), FixtureT());
}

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
    Exec("CREATE TABLE t3 (m BLOB BLOBCOMPRESSIONMODE 5 BLOBCOMPRESSIONALGORITHM ZLIB BLOBBLOCKSIZE 4096)");
    OpenTable t3("t3");
    const TQR4AdvFieldDef* m = t3.table.AdvFieldDefs().Find("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->BlobCompressionMode, 5);
    EXPECT_EQ(m->BlobCompressionAlgorithm, caZLIB);
    EXPECT_EQ(m->BlobBlockSize, 4096);
}

TEST_F(CreateTableTest, CreatedTableTakesRows) {
    Exec("CREATE TABLE t3 (a INTEGER, b VARCHAR(10) DEFAULT 'd', PRIMARY KEY (a))");
    EXPECT_EQ(Exec("INSERT INTO t3 (a) VALUES (1)"), 1);
    EXPECT_EQ(TableRows("t3"), (Rows{{"1", "d"}}));
    EXPECT_NE(ExecError("INSERT INTO t3 VALUES (1, 'x')"), "");
}

TEST_F(DropTableTest, FormsAndEndCheck) {
    Exec("DROP TABLE nosuch");
    EXPECT_EQ(ExecError("DROP TABLE t x"), "Unexpected token 'x' found at line 1, column 14 - Native error: 30246");
    EXPECT_TRUE(TableExists("t"));
    Exec("DROP TABLE t RESTRICT");
    EXPECT_FALSE(TableExists("t"));
    Exec("DROP TABLE u CASCADE");
    EXPECT_FALSE(TableExists("u"));
}

TEST_F(DropTableTest, ReferencedTableIsRefusedWithoutCascade) {
    Exec("CREATE TABLE p (id INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE c (a INTEGER, FOREIGN KEY fk (a) REFERENCES p)");
    const std::string error = ExecError("DROP TABLE p");
    EXPECT_EQ(error.rfind("Error dropping table: '", 0), 0u) << error;
    EXPECT_NE(error.find("Native error: 30250"), std::string::npos) << error;
    EXPECT_TRUE(TableExists("p"));
}

}  // namespace
}  // namespace qr4::query_test
