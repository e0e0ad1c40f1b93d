/*
 * Checks the base part of SQL processing through a double that counts its virtual calls: the
 * starting state, how the statement text is stored, and when changed parameters are applied again.
 * Each OpenQuery compares the parameters with those of the open before it, so the steps of that
 * test depend on their order.
 */
#include "qrd/core/base/QRDSQLProcessor.h"

#include <gtest/gtest.h>

#include "tests/qrd/core/base/SessionDoubles.h"

namespace qrd {
namespace {

using core_test::TSQLProcessorDouble;

TEST(QRDSQLProcessor, CreateGivesAnEmptyProcessor) {
    TSQLProcessorDouble plain;
    EXPECT_EQ(plain.QRDQuery(), nullptr);
    EXPECT_EQ(plain.SQLParams()->Count(), 0);
    EXPECT_EQ(plain.SQLText(), u"");
    EXPECT_FALSE(plain.CaseInsensitive());
    EXPECT_FALSE(plain.ParamsChanged());
    // Only the address matters here: it serves as a recognisable non-null query pointer and is not
    // a real data set.
    auto* query = reinterpret_cast<platform::TDataSet*>(&plain);
    TSQLProcessorDouble forQuery(query);
    EXPECT_EQ(forQuery.QRDQuery(), query);
    EXPECT_EQ(forQuery.SQLParams()->Count(), 0);
}

TEST(QRDSQLProcessor, PrepareStatementTakesTheText) {
    TSQLProcessorDouble processor;
    processor.PrepareStatement(u"SELECT * FROM T");
    EXPECT_EQ(processor.SQLText(), u"SELECT * FROM T");
    // A null text is accepted and clears the earlier statement.
    processor.PrepareStatement(nullptr);
    EXPECT_EQ(processor.SQLText(), u"");
}

// Opens with the parameters given the values of each step, and counts the
// UpdateParams calls of each open.
TEST(QRDSQLProcessor, ParametersAreAppliedAgainOnlyWhenAValueChanged) {
    TSQLProcessorDouble processor;
    TQRDSQLParam* a = processor.SQLParams()->AddCreated();
    a->SetName(u"A");
    a->SetAsInteger(1);
    TQRDSQLParam* b = processor.SQLParams()->AddCreated();
    b->SetName(u"B");
    b->SetAsWideString(u"x");

    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.UpdateParamsCalls, 0) << "the first open";
    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.UpdateParamsCalls, 0) << "unchanged values";
    a->SetAsInteger(2);
    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.UpdateParamsCalls, 1) << "a value changed";
    EXPECT_TRUE(processor.ParamsChanged());
    b->SetAsWideString(u"y");
    b->SetAsWideString(u"x");
    processor.OpenQuery(nullptr);
    // The comparison is made at open time against the values of the last open, not at each
    // assignment, so "y" followed by "x" counts as no change.
    EXPECT_EQ(processor.UpdateParamsCalls, 1) << "changed and changed back";
    EXPECT_FALSE(processor.ParamsChanged());
    b->SetNull(b->DataType());
    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.UpdateParamsCalls, 2) << "a value became NULL";
    // The name is part of the comparison as well, although the value stays NULL.
    b->SetName(u"C");
    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.UpdateParamsCalls, 3) << "a name changed";
}

TEST(QRDSQLProcessor, ExecuteQueryOpensWithoutTableNamesAndResetsRowsAffected) {
    TSQLProcessorDouble processor;
    processor.RowsAfterOpen = 5;
    processor.OpenQuery(nullptr);
    EXPECT_EQ(processor.RowsAffected(), 5);
    // Opens the query a second time. RowsAfterBasePart is 0 although the first open left 5, so the
    // base part clears the old count.
    processor.ExecuteQuery();
    EXPECT_EQ(processor.OpenCalls, 2);
    EXPECT_EQ(processor.RowsAfterBasePart, 0);
}

}  // namespace
}  // namespace qrd
