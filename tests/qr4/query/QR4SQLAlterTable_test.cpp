// ALTER TABLE and RENAME TABLE: each action on the fixture's tables, the whole command
// used, key clauses refused inside a column list, and the errors wrapped whole; every
// change of a table's structure refused while another process reads the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qr4/components/QR4AdvDefs.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using AlterTableTest = DMLTest;

// The field names of Name, in order; empty when the table does not exist.
std::vector<std::string> FieldNames(const std::string& Name) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName(Name);
    if (!table.Exists()) return {};
    table.Open();
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.AdvFieldDefs().Count(); ++i) names.push_back(table.AdvFieldDefs()[i]->Name);
    table.Close();
    return names;
}

using FieldList = std::vector<std::string>;

TEST_F(AlterTableTest, AddDropModifyAndRenameColumns) {
    Exec("ALTER TABLE t ADD (c2 INTEGER, d2 VARCHAR(10))");
    EXPECT_EQ(FieldNames("t"), (FieldList{"ID", "A", "B", "C", "c2", "d2"}));
    Exec("ALTER TABLE t ADD COLUMN (c3 INTEGER)");
    Exec("ALTER TABLE t DROP c2, d2");
    Exec("ALTER TABLE t DROP (c3)");
    EXPECT_EQ(FieldNames("t"), (FieldList{"ID", "A", "B", "C"}));
    EXPECT_EQ(TableRows("t"), FixtureT());
    Exec("ALTER TABLE t MODIFY (b VARCHAR(30))");
    {
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("t");
        table.Open();
        EXPECT_EQ(table.AdvFieldDefs().Find("b")->Size, 30);
        EXPECT_EQ(table.AdvFieldDefs().Find("b")->DataType, aftString);
        table.Close();
    }
    EXPECT_EQ(TableRows("t"), FixtureT());
    Exec("ALTER TABLE t RENAME a TO a2");
    Exec("ALTER TABLE t RENAME COLUMN a2 TO a3");
    EXPECT_EQ(FieldNames("t"), (FieldList{"ID", "a3", "b", "C"}));
}

TEST_F(AlterTableTest, RenameTableForms) {
    Exec("ALTER TABLE t RENAME TO t9");
    EXPECT_TRUE(FieldNames("t").empty());
    Exec("RENAME TABLE t9 TO t8");
    Exec("RENAME t8 TO t7");
    EXPECT_EQ(FieldNames("t7"), (FieldList{"ID", "A", "B", "C"}));
    EXPECT_EQ(TableRows("t7"), FixtureT());
}

TEST_F(AlterTableTest, ConstraintsAsActions) {
    Exec("ALTER TABLE e ADD PRIMARY KEY pk (a)");
    {
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("e");
        table.Open();
        EXPECT_GE(table.IndexDefs().IndexOf(u"pk"), 0);
        table.Close();
    }
    Exec("CREATE TABLE c (a INTEGER, FOREIGN KEY fk (a) REFERENCES e)");
    EXPECT_EQ(ExecError("ALTER TABLE c DROP CONSTRAINT fk KEEP"),
              "Token 'CASCADE or RESTRICT' expected, but 'KEEP' found at line 1, column 34 - Native error: 11496");
    Exec("ALTER TABLE c DROP CONSTRAINT fk CASCADE");
}

TEST_F(AlterTableTest, ErrorsChangeNothing) {
    const ErrorCase cases[] = {
        {"ALTER TABLE t ADD c4 INTEGER", "Token '(' expected, but 'c4' found at line 1, column 19 - Native error: 30226"},
        {"ALTER TABLE t ADD (a INTEGER)",
         "Error altering teble: 'Field by name 'a' already exists - Native error: 30351' - Native error: 30265"},
        {"ALTER TABLE t ADD (k INTEGER PRIMARY KEY)",
         "Error - PRIMARY KEY is not supported in ALTER TABLE … ADD at line 1, column 30 - Native error: 12633"},
        {"ALTER TABLE t MODIFY (a INTEGER, FOREIGN KEY (a) REFERENCES p)",
         "Error - FOREIGN KEY is not supported in ALTER TABLE … MODIFY at line 1, column 34 - Native error: 12633"},
        {"ALTER TABLE t DROP a c", "Unexpected token 'c' found at line 1, column 22 - Native error: 12616"},
        {"ALTER TABLE t RENAME a TO a2, b TO b2",
         "Unexpected token ',' found at line 1, column 29 - Native error: 12616"},
        // A word that is no keyword is refused as such; a keyword that starts no action too.
        {"ALTER TABLE t FOO", "ADD, DROP or ALTER keyword expected, but 'FOO' found at line 1, column 15 - Native error: 30253"},
        {"ALTER TABLE t SELECT",
         "ADD, DROP or ALTER keyword expected, but 'SELECT' found at line 1, column 15 - Native error: 30252"},
        {"ALTER TABLE t 5", "ADD, DROP or ALTER keyword expected, but '5' found at line 1, column 15 - Native error: 30253"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(ExecError(c.Sql), c.Message) << c.Sql;
    EXPECT_EQ(FieldNames("t"), (FieldList{"ID", "A", "B", "C"}));
    EXPECT_EQ(TableRows("t"), FixtureT());
    const std::string missing = ExecError("ALTER TABLE nosuch ADD (c INTEGER)");
    EXPECT_EQ(missing.rfind("Error altering teble: '", 0), 0u) << missing;
    EXPECT_NE(missing.find("Native error: 30265"), std::string::npos);
}

TEST_F(AlterTableTest, RenameInsideTransactionIsRefused) {
    Exec("START TRANSACTION");
    const std::string error = ExecError("ALTER TABLE t RENAME TO t9");
    EXPECT_NE(error.find("10839"), std::string::npos) << error;
    EXPECT_NE(error.find("Native error: 30265"), std::string::npos) << error;
    Exec("ROLLBACK");
    EXPECT_EQ(TableRows("t"), FixtureT());
}

// The columns (a text column with its size) and the index names of Name, "" when the
// table does not exist.
std::string Shape(const std::string& Name) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName(Name);
    if (!table.Exists()) return "";
    table.Open();
    std::string shape;
    for (int32_t i = 0; i < table.AdvFieldDefs().Count(); ++i) {
        const TQR4AdvFieldDef* def = table.AdvFieldDefs()[i];
        shape += def->Name;
        if (def->DataType == aftString) shape += "/" + std::to_string(def->Size);
        shape += " ";
    }
    std::vector<std::string> indexes;
    table.GetIndexNames(indexes);
    std::sort(indexes.begin(), indexes.end());
    shape += "|";
    for (const std::string& index : indexes) shape += " " + index;
    table.Close();
    return shape;
}

// A format-4 file has one writing process. While the peer reads h (a copy of t with one
// index), every statement that changes h's structure is refused with the component's
// 10799, h keeps its definition and rows, and the peer goes on reading; once the peer lets
// h go, the statement runs. Deleting and renaming through a table component, which open
// no cursor first, are refused the same way.
TEST_F(AlterTableTest, StructureChangesWhileAnotherProcessReadsTheTable) {
    Db->Close();
    Db->SetExclusive(false);
    Db->Open();
    components_test::ComponentsPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("dbopenro " + File), "ok");
    const auto component = [](const std::function<void(TQR4Table&)>& Action) {
        return [Action] {
            TQR4Table table(nullptr);
            table.SetDatabaseName("QDB");
            table.SetTableName("h");
            Action(table);
        };
    };
    const std::string whole = "ID A B/10 C | ih";
    struct Case {
        std::string Label;
        std::function<void()> Change;
        std::string Table;  // the table whose shape shows the change
        std::string After;
    };
    const Case cases[] = {
        {"DROP TABLE h", [&] { Exec("DROP TABLE h"); }, "h", ""},
        {"RENAME TABLE h TO h2", [&] { Exec("RENAME TABLE h TO h2"); }, "h2", whole},
        {"ALTER TABLE h RENAME TO h2", [&] { Exec("ALTER TABLE h RENAME TO h2"); }, "h2", whole},
        {"ALTER TABLE h ADD (Z INTEGER)", [&] { Exec("ALTER TABLE h ADD (Z INTEGER)"); }, "h", "ID A B/10 C Z | ih"},
        {"ALTER TABLE h DROP (C)", [&] { Exec("ALTER TABLE h DROP (C)"); }, "h", "ID A B/10 | ih"},
        {"ALTER TABLE h MODIFY (B VARCHAR(30))", [&] { Exec("ALTER TABLE h MODIFY (B VARCHAR(30))"); }, "h",
         "ID A B/30 C | ih"},
        {"ALTER TABLE h RENAME C TO C2", [&] { Exec("ALTER TABLE h RENAME C TO C2"); }, "h", "ID A B/10 C2 | ih"},
        {"ALTER TABLE h ADD PRIMARY KEY pk (ID)", [&] { Exec("ALTER TABLE h ADD PRIMARY KEY pk (ID)"); }, "h",
         "ID A B/10 C | ih pk"},
        {"DROP INDEX h.ih", [&] { Exec("DROP INDEX h.ih"); }, "h", "ID A B/10 C |"},
        {"TQR4Table::DeleteTable", component([](TQR4Table& t) { t.DeleteTable(); }), "h", ""},
        {"TQR4Table::RenameTable", component([](TQR4Table& t) { t.RenameTable("h2"); }), "h2", whole},
        {"TQR4Table::EmptyTable", component([](TQR4Table& t) { t.EmptyTable(); }), "h", whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        MakeTable("h", {{"ID", aftInteger}, {"A", aftInteger}, {"B", aftString, 10}, {"C", aftDouble}},
                  {{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}});
        Exec("CREATE INDEX ih ON h (A)");
        ASSERT_EQ(peer.Ask("topen h shared"), "ok");
        const std::string refused = ErrorOf(c.Change);
        EXPECT_NE(refused.find("Native error: 10799"), std::string::npos) << refused;
        EXPECT_EQ(Shape("h"), whole);
        EXPECT_EQ(Shape("h2"), "");
        EXPECT_EQ(TableRows("h"), FixtureT());
        EXPECT_EQ(peer.Ask("tcount"), "ok 4");
        ASSERT_EQ(peer.Ask("tclose"), "ok");

        EXPECT_EQ(ErrorOf(c.Change), "");
        EXPECT_EQ(Shape(c.Table), c.After);
        if (c.Table == "h2") {
            EXPECT_EQ(Shape("h"), "");
        }
        Exec("DROP TABLE h");
        Exec("DROP TABLE h2");
    }
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

// A MODIFY that would cut a stored text, or turn letters of a wide text outside the 8-bit
// code page into '?', is refused with the record named, and the table keeps its values;
// one whose stored texts all fit runs.
TEST_F(AlterTableTest, NarrowingModifyKeepsEveryStoredText) {
    Exec("INSERT INTO t (id, b) VALUES (5, 'abcdef')");
    MakeTable("wt", {{"ID", aftInteger}, {"W", aftWideString, 10}}, {{"1", "abc"}, {"2", "Жук"}, {"3", "NULL"}});
    const ErrorCase cases[] = {
        {"ALTER TABLE t MODIFY (b VARCHAR(5))",
         "Error altering teble: 'Error - the new type of column 'B' would cut or change the text of record "
         "#5 - Native error: 12661' - Native error: 30265"},
        {"ALTER TABLE t MODIFY (b CHAR(3))",
         "Error altering teble: 'Error - the new type of column 'B' would cut or change the text of record "
         "#5 - Native error: 12661' - Native error: 30265"},
        {"ALTER TABLE wt MODIFY (w WIDESTRING(2))",
         "Error altering teble: 'Error - the new type of column 'W' would cut or change the text of record "
         "#1 - Native error: 12661' - Native error: 30265"},
        {"ALTER TABLE wt MODIFY (w VARCHAR(10))",
         "Error altering teble: 'Error - the new type of column 'W' would cut or change the text of record "
         "#2 - Native error: 12661' - Native error: 30265"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(ExecError(c.Sql), c.Message) << c.Sql;
    EXPECT_EQ(Shape("t"), "ID A B/10 C | PK_t");
    EXPECT_EQ(TableRows("t").back(), (Row{"5", "NULL", "abcdef", "NULL"}));
    EXPECT_EQ(TableRows("wt"), (Rows{{"1", "abc"}, {"2", "Жук"}, {"3", "NULL"}}));
    // Every stored text fits: the column narrows and keeps them.
    Exec("ALTER TABLE t MODIFY (b VARCHAR(6))");
    EXPECT_EQ(Shape("t"), "ID A b/6 C | PK_t");
    EXPECT_EQ(TableRows("t").back(), (Row{"5", "NULL", "abcdef", "NULL"}));
    Exec("ALTER TABLE wt MODIFY (w WIDESTRING(3))");
    EXPECT_EQ(TableRows("wt"), (Rows{{"1", "abc"}, {"2", "Жук"}, {"3", "NULL"}}));
}

}  // namespace
}  // namespace qr4::query_test
