// Foreign keys on real disk tables through local sessions and cursors: the table data
// opens the referenced and referencing tables through private local cursors, checks a
// new child record, and runs a cascade when a parent record is deleted. Expressions
// come from the test expression.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/ForeignKeyFixture.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

class LocalForeignKeys : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        // The referential actions select the referencing records through the cursor's
        // SQL filter.
        try {
            TQR4LocalCursor probe;
            probe.SetSQLFilter(nullptr);
        } catch (const platform::EAbstractError&) {
            FAIL() << "the local cursor's SQL filter is missing";
        }
    }

    core_test::TTestExpressionCreator Expressions;
};

TEST_F(LocalForeignKeys, AChildNeedsItsParentAndACascadeDeletesTheChildren) {
    auto s = NewSession(Path("db.qr4"), true);
    CreateTable(*s, "P", {{"ID", aftInteger}}, IndexOn("ID", "PK_P", true).get());
    TQR4ConstraintDefs keys;
    keys.Add(core_test::MakeKey({"F", "P", {"PID"}, cfkmtDefault, cfkaCascade, cfkaDefault}));
    CreateTable(*s, "C", {{"ID", aftInteger}, {"PID", aftInteger}}, IndexOn("ID", "PK_C", true).get(), &keys);

    Cursor parent(*s, "P");
    parent.Open();
    ASSERT_EQ(parent.InsertInt(1), 0) << parent->FErrorMessage;
    ASSERT_EQ(parent.InsertInt(2), 0) << parent->FErrorMessage;
    Cursor child(*s, "C");
    child.Open();
    const auto insertChild = [&](int32_t ID, int32_t PID) {
        child.NewRecord();
        child.SetInt(0, ID);
        child.SetInt(1, PID);
        child->InternalInsert();
        child->InternalPost(true);
        return child->FErrorCode;
    };
    EXPECT_EQ(insertChild(1, 1), 0) << child->FErrorMessage;
    EXPECT_EQ(insertChild(2, 2), 0) << child->FErrorMessage;
    EXPECT_EQ(insertChild(3, 1), 0) << child->FErrorMessage;
    EXPECT_EQ(insertChild(4, 9), -8);
    EXPECT_EQ(child->FErrorMessage, WithCode("Constraint foreign key 'F' violated in table 'C'", 11420));
    EXPECT_EQ(child.Count(), 3);

    ASSERT_TRUE(parent.Find(1));
    parent->InternalDelete();
    EXPECT_EQ(parent->FErrorCode, 0) << parent->FErrorMessage;
    EXPECT_EQ(parent.Ints(), std::vector<int32_t>{2});
    EXPECT_EQ(child.Ints(), std::vector<int32_t>{2});
}

}  // namespace
}  // namespace qr4::local_test
