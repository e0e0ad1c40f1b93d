#include <gtest/gtest.h>

#include <filesystem>

#include "qr4/components/QR4Table.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using TableSequence = ComponentsTest;

// The stored value is what a new session finds: drawn values, a deleted last record
// and a value set directly all count; a closed table answers -1.
TEST_F(TableSequence, TheStoredValueIsTheSequencesWhateverTheSessionDrew) {
    MakeDatabase(Path("s.qdb"));
    auto database = NewDatabase("db", Path("s.qdb"));
    database->Open();
    auto table = NewTable("db", "T");
    table->AdvFieldDefs().Add("ID", aftAutoInc);
    table->AdvFieldDefs().Add("N", aftInteger);
    table->CreateTable();
    table->Open();
    for (int i = 0; i < 3; ++i) {
        table->Append();
        table->FieldByName(u"N")->SetAsInteger(i);
        table->Post();
    }
    table->Last();
    table->Delete();
    EXPECT_EQ(table->StoredAutoincValue("ID"), 3);
    table->Close();
    EXPECT_EQ(table->StoredAutoincValue("ID"), -1);

    database->Close();
    database->Open();
    table->Open();
    EXPECT_EQ(table->StoredAutoincValue("ID"), 3);
    EXPECT_NE(Failure([&] { (void)table->LastAutoincValue("ID"); }), "");
    table->SetLastAutoincValue(10, "ID");
    EXPECT_EQ(table->StoredAutoincValue("ID"), 10);
    EXPECT_NE(Failure([&] { (void)table->StoredAutoincValue("NOPE"); }), "");
    table->Close();
    database->Close();
}

// What a closed database leaves in its file holds the drawn values: a copy of the file,
// which shares nothing with this process's open tables, goes on after them.
TEST_F(TableSequence, ACopyOfTheClosedFileGoesOnAfterTheDrawnValues) {
    MakeDatabase(Path("c.qdb"));
    auto database = NewDatabase("db", Path("c.qdb"));
    database->Open();
    auto table = NewTable("db", "T");
    table->AdvFieldDefs().Add("ID", aftAutoInc);
    table->AdvFieldDefs().Add("N", aftInteger);
    table->CreateTable();
    database->Close();
    database->Open();
    table->Open();
    for (int i = 0; i < 3; ++i) {
        table->Append();
        table->FieldByName(u"N")->SetAsInteger(i);
        table->Post();
    }
    database->Close();  // closes the open table too
    std::filesystem::copy_file(Path("c.qdb"), Path("copy.qdb"));
    auto copied = NewDatabase("copydb", Path("copy.qdb"));
    copied->Open();
    auto other = NewTable("copydb", "T");
    other->Open();
    EXPECT_EQ(other->RecordCount(), 3);
    EXPECT_EQ(other->StoredAutoincValue("ID"), 3);
    other->Append();
    other->FieldByName(u"N")->SetAsInteger(3);
    other->Post();
    EXPECT_EQ(other->FieldByName(u"ID")->AsInteger(), 4);
    other->Close();
    copied->Close();
}

}  // namespace
}  // namespace qr4::components_test
