/*
 * Checks the nodes for date and time functions, CAST, LASTAUTOINC and TOBLOB. SQL text is parsed
 * into an expression and evaluated, and the value's text is compared, with the public type and
 * size where a row gives them. Nodes are built by hand where an operand is missing or the operator
 * does not belong to the node. The LASTAUTOINC test works through a registered fake source, whose
 * log shows when sources are made.
 */
#include "qrd/expressions/QRDExprNodesFunctions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

class FunctionNodes : public ExprFixture {
protected:
    struct Case {
        std::u16string text;
        std::string value;
        int type = -1;
        int size = -1;
    };

    // An exception is caught for each row and reported as a failure with the row's text, so one
    // bad row does not hide the rest. A type or size of -1 leaves that check out.
    void Check(const std::vector<Case>& Cases) {
        for (const Case& c : Cases) {
            const std::string name = platform::WideToUtf8(c.text);
            try {
                auto e = ParseValue(c.text);
                EXPECT_EQ(TextOf(e->GetValue()), c.value) << name;
                if (c.type >= 0) {
                    EXPECT_EQ(static_cast<int>(e->GetDataType()), c.type) << name;
                }
                if (c.size >= 0) {
                    EXPECT_EQ(e->GetDataSize(), c.size) << name;
                }
            } catch (const platform::Exception& x) {
                ADD_FAILURE() << name << ": " << platform::WideToUtf8(x.Message());
            }
        }
    }

    TQRDBaseFieldType ValueType(std::u16string_view Text) { return ParseValue(Text)->GetValue()->DataType(); }
};

TEST_F(FunctionNodes, DateParts) {
    // 7 March 2011 is a Monday: WEEKDAY counts from Sunday = 1 and gives 2, DAYOFWEEK from Sunday
    // = 0 and gives 1. 1 January 2010 still belongs to ISO week 53 of 2009. DATEDIFF(YEAR) counts
    // changes of year, so dates one day apart give 1. An unknown date part such as FORTNIGHT
    // leaves the date unchanged and raises no error.
    Check({
        {u"YEAR('2011-03-05')", "2011", aftWord},
        {u"MONTH(D)", "3"},
        {u"DAY(D)", "5"},
        {u"QUARTER('2011-05-15')", "2"},
        {u"MONTHNAME('2011-05-15')", "May", aftString, 9},
        {u"WEEKDAY('2011-03-07')", "2"},
        {u"DAYOFWEEK('2011-03-07')", "1"},
        {u"DAYNAME('2011-03-06')", "Sunday", aftString, 9},
        {u"DAYOFYEAR(D)", "64"},
        {u"WEEK('2011-01-03')", "2"},
        {u"ISOWEEK('2010-01-01')", "53"},
        {u"HOUR('2011-03-05 14:30:15.250')", "14"},
        {u"MINUTE('2011-03-05 14:30:15.250')", "30"},
        {u"SECOND('2011-03-05 14:30:15.250')", "15"},
        {u"MSECOND('2011-03-05 14:30:15.250')", "250"},
        {u"YEAR(N)", "NULL"},
        {u"TOSTRING(D, 'DD.MM.YYYY')", "05.03.2011", aftString, 10},
        {u"DATEADD(DAY, 1, D)", "2011-03-06", aftDate},
        {u"DATEADD(FORTNIGHT, 1, D)", "2011-03-05"},
        {u"DATEDIFF(YEAR, '2010-12-31', '2011-01-01')", "1", aftInteger},
        {u"DATEDIFF(DAY, '2011-01-02', '2011-01-01')", "-1"},
    });
    EXPECT_EQ(ValueType(u"YEAR(N)"), bftUnsignedInt16);
    // TODATE yields a time, a date or both, according to the parts its format asks for.
    EXPECT_EQ(ValueType(u"TODATE('14:30', 'HH24:NN')"), bftTime);
    EXPECT_EQ(ValueType(u"TODATE('2011-03-05', 'YYYY-MM-DD')"), bftDate);
    EXPECT_EQ(ValueType(u"TODATE('2011-03-05 14:30', 'YYYY-MM-DD HH24:NN')"), bftDateTime);
}

TEST_F(FunctionNodes, CurrentDateAndTime) {
    const double before = platform::Now();
    auto sysdate = ParseValue(u"SYSDATE");
    auto date = ParseValue(u"CURRENT_DATE");
    auto time = ParseValue(u"CURRENT_TIME");
    TQRDVariant* s = sysdate->GetValue();
    TQRDVariant* d = date->GetValue();
    TQRDVariant* t = time->GetValue();
    const double after = platform::Now();
    EXPECT_EQ(s->DataType(), bftDateTime);
    EXPECT_EQ(d->DataType(), bftDate);
    EXPECT_EQ(t->DataType(), bftTime);
    EXPECT_GE(s->AsTDateTime(), before - 1e-8);
    EXPECT_LE(s->AsTDateTime(), after + 1e-8);
    EXPECT_TRUE(d->AsTDate() == std::floor(before) || d->AsTDate() == std::floor(after));
    const double tb = before - std::floor(before);
    const double ta = after - std::floor(after);
    // The second half accepts a run across midnight, where the later reading has the smaller time
    // of day and the two form no interval. The tolerance of 1e-8 days is just under a millisecond.
    EXPECT_TRUE((t->AsTTime() >= tb - 1e-8 && t->AsTTime() <= ta + 1e-8) || ta < tb);
    for (auto* e : {sysdate.get(), date.get(), time.get()}) EXPECT_EQ(e->GetDataType(), aftDateTime);
}

TEST_F(FunctionNodes, NodesBuiltDirectly) {
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateFunction(nullptr, doYEAR, nullptr, u"").GetDataValue(); }),
              Error(11606, "Argument expected in SQL function YEAR"));
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateAddFunction(nullptr, dpDAY, Int(1), nullptr).GetDataValue(); }),
              Error(12438, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateAddFunction(nullptr, dpDAY, Int(1), nullptr).GetDataType(); }).Code, 12439);
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateDiffFunction(nullptr, dpDAY, nullptr, Int(1)).GetDataValue(); }).Code,
              12449);
    // ABS is not a date operator; asking for the value and asking for the type each raise a code
    // of their own.
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateFunction(nullptr, doABS, Int(1), u"").GetDataValue(); }).Code, 30130);
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeDateFunction(nullptr, doABS, Int(1), u"").GetDataType(); }).Code, 30287);
}

TEST_F(FunctionNodes, DateDiffLeavesItsOperandsAlone) {
    // From 2 January to 5 March is 29 + 28 + 5 = 62 days. The start date is a text and must still
    // be one afterwards, so its conversion to a date may not be stored in the operand.
    TQRDExprNodeDateDiffFunction node(nullptr, dpDAY, Text(u"2011-01-02"), Field(u"D", &Cursor));
    node.AssignCursorBuffer(R.data());
    EXPECT_EQ(TextOf(node.GetDataValue()), "62");
    EXPECT_EQ(node.FStartDate()->Value.DataType(), bftChar);
    EXPECT_EQ(node.FEndDate()->Value.DataType(), bftDate);
}

TEST_F(FunctionNodes, Cast) {
    // The length cuts a text, but the number 12345 keeps all its digits in CHAR(3).
    Check({
        {u"CAST('abcdef' AS CHAR(3))", "abc"},
        {u"CAST(12345 AS CHAR(3))", "12345"},
        {u"CAST('12' AS INTEGER)", "12", aftInteger},
        {u"CAST(N AS STRING)", "NULL"},
    });
    EXPECT_EQ(ValueType(u"CAST(N AS STRING)"), bftVarchar);
    EXPECT_EQ(ErrorOf([&] { ParseValue(u"CAST('x' AS INTEGER)")->GetValue(); }),
              Error(30051, "Cannot cast from 'CHAR' to 'INTEGER'"));
}

TEST_F(FunctionNodes, LastAutoinc) {
    {
        TFakeLastAutoincSource::Registration fake;
        auto e = ParseValue(u"LASTAUTOINC(T, ID)");
        EXPECT_EQ(TextOf(e->GetValue()), "42");
        EXPECT_EQ(e->GetValue()->DataType(), bftSignedInt32);
        EXPECT_EQ(e->GetDataType(), aftAutoInc);
        // One entry after two evaluations: the source is made when the expression is parsed and is
        // then kept. The DB1 expression below is therefore logged without being evaluated.
        ASSERT_EQ(fake.Log.size(), 1u);
        EXPECT_FALSE(fake.Log[0].InMemory);
        EXPECT_EQ(fake.Log[0].TableName, u"T");
        auto memory = ParseValue(u"LASTAUTOINC(MEMORY T, ID)");
        EXPECT_EQ(TextOf(memory->GetValue()), "42");
        EXPECT_TRUE(fake.Log.back().InMemory);
        auto db = ParseValue(u"LASTAUTOINC(DB1 T, ID)");
        EXPECT_EQ(fake.Log.back().DatabaseName, "DB1");
        EXPECT_EQ(fake.Log.back().TableName, u"T");
        EXPECT_EQ(ErrorOf([&] { ParseValue(u"LASTAUTOINC(T, X)"); }), Error(30337, "Field 'X' not found"));
        const size_t made = fake.Log.size();
        TQRDExprNodePtr copy = e->RootExprNode()->MakeCopy(nullptr);
        EXPECT_EQ(fake.Log.size(), made + 1);  // the copy holds a source of its own
        EXPECT_EQ(TextOf(copy->GetDataValue()), "42");
    }
    // The fake was registered for the block above only, so parsing now finds no creator and must
    // raise an error that names TQRDTable.
    try {
        ParseValue(u"LASTAUTOINC(T, ID)");
        ADD_FAILURE() << "no error without the creator";
    } catch (const platform::EAbstractError& e) {
        EXPECT_NE(platform::WideToUtf8(e.Message()).find("TQRDTable"), std::string::npos);
    }
}

TEST_F(FunctionNodes, ToBLOB) {
    // '4142' in hex and 'QUI=' in MIME64 are the same two bytes, 0x41 and 0x42. With no format
    // given, the text is read as MIME64. The size is exactly 2, with no terminator counted.
    for (const char16_t* text : {u"TOBLOB('4142', HEX)", u"TOBLOB('QUI=')", u"TOBLOB('QUI=', MIME64)"}) {
        auto e = ParseValue(text);
        TQRDVariant* v = e->GetValue();
        ASSERT_FALSE(v->IsNull());
        EXPECT_EQ(v->DataType(), bftBlob);
        ASSERT_EQ(v->DataSize(), 2);
        EXPECT_EQ(static_cast<const uint8_t*>(v->PData())[0], 0x41);
        EXPECT_EQ(static_cast<const uint8_t*>(v->PData())[1], 0x42);
        EXPECT_EQ(e->GetDataType(), aftBlob);
        EXPECT_EQ(e->GetDataSize(), 0);
    }
    EXPECT_EQ(ErrorOf([&] { ParseValue(u"TOBLOB('4G', HEX)"); }),
              Error(11344, "Error - cannot convert BLOB value \"4G\", format = 1"));
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeBLOBFunction(nullptr, doABS, "QUI=", bvfMIME64).GetDataValue(); }).Code,
              11343);
}

}  // namespace
}  // namespace qrd
