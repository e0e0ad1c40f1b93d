// The older core's search and foreign-key cases run again with the real expression: the
// filters and Locate conditions the search hands to an index, the condition that holds
// for no record, and the NULL rules of the foreign-key check.

#include <gtest/gtest.h>

#include <optional>

#include "qr4/expressions/QR4Expression.h"
#include "tests/qr4/core/base/ForeignKeyFixture.h"
#include "tests/qr4/core/base/SearchCases.h"

namespace qr4::core_test {
namespace {

std::unique_ptr<TQR4ScanConditionSource> MakeRealFilter(TQR4Cursor& Cursor, const std::string& Text) {
    auto expression = std::make_unique<TQR4Expression>();
    expression->ParseForFilter(&Cursor, Text, false, false);
    return expression;
}

TEST(SearchWithExpressions, AnIncompatibleFilterMatchesNothing) { RunIncompatibleFilterCase(MakeRealFilter); }
TEST(SearchWithExpressions, LocateFindsTheFirstMatchInTheCursorsOrder) { RunLocateCase(MakeRealFilter); }
TEST(SearchWithExpressions, AFilteredCursorCountsAndWalksItsMatches) { RunFilteredViewCase(MakeRealFilter); }

// C (X, Y) referencing P (K1, K2), P holding (1, 2); the check builds its condition
// through the expression creator, here the real expression.
class ForeignKeyWithExpressions : public ForeignKeyFixture {
protected:
    ForeignKeyWithExpressions() {
        MakeTable("P", {"K1", "K2"}, {"K1", "K2"});
        MakeTable("C", {"X", "Y"});
        Insert("P", {{"K1", 1}, {"K2", 2}});
    }
    void SetKey(TQR4ConstraintForeignKeyMatchType Match) {
        TQR4ConstraintDefs& defs = Table("C")->ConstraintManager()->ConstraintDefs();
        while (defs.Count() > 0) defs.Delete(0);
        TQR4ConstraintDefForeignKey* key = defs.AddFK();
        key->Assign(*MakeKey({"FK", "P", {"X", "Y"}, Match}));
        for (TQR4ConstraintColumn& column : key->Columns)
            column.ColumnObjectID = Table("C")->Fields().GetFieldDefByName(column.ColumnName)->ObjectID;
    }
    RaisedError InsertC(std::optional<int32_t> X, std::optional<int32_t> Y) {
        TTableCursor* cursor = Open("C");
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        if (X) cursor->SetInt("X", *X);
        if (Y) cursor->SetInt("Y", *Y);
        RaisedError error = ErrorOf([&] {
            Table("C")->CheckConstraints(cursor, 1, cursor->FCurrentRecordBuffer, nullptr, true, {}, false);
        });
        Close(cursor);
        return error;
    }
};

TEST_F(ForeignKeyWithExpressions, NullRulesOfTheMatchTypes) {
    const RaisedError passed{-1, ""};
    const RaisedError violated{11420, WithCode("Constraint foreign key 'FK' violated in table 'C'", 11420)};
    const struct {
        TQR4ConstraintForeignKeyMatchType Match;
        std::optional<int32_t> X, Y;
        bool Passes;
    } cases[] = {
        {cfkmtDefault, std::nullopt, 1, true}, {cfkmtDefault, 1, 2, true},   {cfkmtDefault, 1, 3, false},
        {cfkmtFull, std::nullopt, std::nullopt, true}, {cfkmtFull, std::nullopt, 1, false},
        {cfkmtPartial, std::nullopt, std::nullopt, true}, {cfkmtPartial, std::nullopt, 2, true},
        {cfkmtPartial, std::nullopt, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "match " << c.Match << " X " << (c.X ? *c.X : -1) << " Y "
                                        << (c.Y ? *c.Y : -1));
        SetKey(c.Match);
        EXPECT_EQ(InsertC(c.X, c.Y), c.Passes ? passed : violated);
    }
}

}  // namespace
}  // namespace qr4::core_test
