/*
 * Checks that StoredAutoincValue reads the sequence value kept with the table, while
 * LastAutoincValue depends on what the current session has drawn. Setting a value must change the
 * stored one and survive closing and reopening the table.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/ComponentsFixture.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;

// The fixture's customers drew ids 1 .. 3 through their sequence in another session.
class TableSequence : public ComponentsFixture {
protected:
    void SetUp() override {
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("db");
        database->SetDatabaseFileNameAnsi(CopyOfFixture());
        table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(u"customers");
    }
    void TearDown() override {
        // The table goes first, as it works through the database component.
        table.reset();
        database.reset();
    }
    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TQRDTable> table;
};

TEST_F(TableSequence, TheStoredValueIsTheSequencesWhateverTheSessionDrew) {
    // A closed table answers -1 and raises nothing.
    EXPECT_EQ(table->StoredAutoincValue(u"id"), -1);
    table->Open();
    EXPECT_EQ(table->StoredAutoincValue(u"id"), 3);
    bool raised = false;
    try {
        (void)table->LastAutoincValue(u"id");
    } catch (const platform::Exception&) {
        raised = true;
    }
    // This session has inserted nothing, so it has no last value to give, although the stored
    // value is 3.
    EXPECT_TRUE(raised);
    table->SetLastAutoincValue(11, u"id");
    EXPECT_EQ(table->StoredAutoincValue(u"id"), 11);
    table->Close();
    table->Open();
    EXPECT_EQ(table->StoredAutoincValue(u"id"), 11);
    table->Close();
}

}  // namespace
}  // namespace qrd
