#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qr4::components_test
