#include "platform/db/DBTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Errors.h"

namespace {

using namespace platform;

TEST(DBTypesTest, EnumerationOrdinals) {
    EXPECT_EQ(dsInternalCalc, 8);
    EXPECT_EQ(dsCalcFields, 5);
    EXPECT_EQ(grError, 3);
    EXPECT_EQ(bfInserted, 3);
    EXPECT_EQ(fkLookup, 2);
    EXPECT_EQ(dePropertyChange, 7);
    EXPECT_EQ(bmReadWrite, 2);
    EXPECT_EQ(ixCaseInsensitive, 3);
    TResyncMode mode{rmExact, rmCenter};
    EXPECT_TRUE(mode.Contains(rmCenter));
    EXPECT_TRUE(TResyncMode{}.Empty());
}

TEST(DBTypesTest, SQLTimeStampLayout) {
    EXPECT_EQ(sizeof(TSQLTimeStamp), 16u);
    const size_t offsets[] = {offsetof(TSQLTimeStamp, Year),   offsetof(TSQLTimeStamp, Month),
                              offsetof(TSQLTimeStamp, Day),    offsetof(TSQLTimeStamp, Hour),
                              offsetof(TSQLTimeStamp, Minute), offsetof(TSQLTimeStamp, Second),
                              offsetof(TSQLTimeStamp, Fractions)};
    EXPECT_EQ(std::vector<size_t>(std::begin(offsets), std::end(offsets)),
              (std::vector<size_t>{0, 2, 4, 6, 8, 10, 12}));
}

TEST(DBTypesTest, SQLTimeStampRoundTripsToTheMillisecond) {
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> dist(MinDateTime, MaxDateTime + 0.999);
    for (int i = 0; i < 20000; ++i) {
        double d = dist(rng);
        double back = SQLTimeStampToDateTime(DateTimeToSQLTimeStamp(d));
        int32_t day1, ms1, day2, ms2;
        ASSERT_TRUE(TrySplitDateTime(d, day1, ms1));
        ASSERT_TRUE(TrySplitDateTime(back, day2, ms2));
        ASSERT_EQ(day1, day2) << d;
        ASSERT_EQ(ms1, ms2) << d;
    }
}

TEST(DBTypesTest, SQLTimeStampParts) {
    TSQLTimeStamp ts = DateTimeToSQLTimeStamp(EncodeDateTime(2011, 3, 5, 14, 30, 0, 250));
    EXPECT_EQ(ts.Year, 2011);
    EXPECT_EQ(ts.Month, 3);
    EXPECT_EQ(ts.Day, 5);
    EXPECT_EQ(ts.Hour, 14);
    EXPECT_EQ(ts.Minute, 30);
    EXPECT_EQ(ts.Second, 0);
    EXPECT_EQ(ts.Fractions, 250u);
    // 23:59:59.9996 rounds into the next day.
    TSQLTimeStamp carried =
        DateTimeToSQLTimeStamp(EncodeDate(2011, 3, 5) + (86399999.6 / MSecsPerDay));
    EXPECT_EQ(carried.Day, 6);
    EXPECT_EQ(carried.Hour + carried.Minute + carried.Second + carried.Fractions, 0u);
}

TEST(DBTypesTest, SQLTimeStampErrors) {
    TSQLTimeStamp month13{2011, 13, 1, 0, 0, 0, 0};
    try {
        SQLTimeStampToDateTime(month13);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
    TSQLTimeStamp fractions{2011, 1, 1, 0, 0, 0, 1000};
    try {
        SQLTimeStampToDateTime(fractions);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to time encode");
    }
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 2958466.0, -693594.0}) {
        EXPECT_THROW(DateTimeToSQLTimeStamp(bad), EConversionError) << bad;
    }
}

TEST(DBTypesTest, NativeDateForms) {
    EXPECT_EQ(DateTimeToDateNumber(0.0), 693594);
    EXPECT_EQ(DateTimeToDateNumber(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(DateTimeToDateNumber(EncodeDate(2011, 3, 5)), 734201);
    EXPECT_EQ(DateNumberToDateTime(734201), EncodeDate(2011, 3, 5));
    EXPECT_EQ(DateTimeToTimeMSecs(EncodeTime(14, 30, 0, 0)), 52200000);
    EXPECT_EQ(TimeMSecsToDateTime(52200000), EncodeTime(14, 30, 0, 0));
    EXPECT_EQ(DateTimeToMSecs(EncodeDateTime(2011, 3, 5, 14, 30, 0, 0)), 63435018600000.0);
    EXPECT_NEAR(MSecsToDateTime(63435018600000.0), EncodeDateTime(2011, 3, 5, 14, 30, 0, 0), 1e-9);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12, -1e12}) {
        EXPECT_THROW(DateTimeToDateNumber(bad), EConversionError) << bad;
    }
    EXPECT_THROW(DateTimeToTimeMSecs(std::nan("")), EConversionError);
}

TEST(DBTypesTest, ExtractFieldName) {
    struct Case {
        std::u16string Text;
        std::vector<std::u16string> Names;
    } cases[] = {
        {u"A; B;C", {u"A", u"B", u"C"}},
        {u"A;", {u"A"}},
        {u"A;;B", {u"A", u"", u"B"}},
        {u"", {}},
        {u"  Long Name  ;x", {u"Long Name", u"x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> names;
        size_t pos = 0;
        while (pos < c.Text.size()) names.push_back(ExtractFieldName(c.Text, pos));
        EXPECT_EQ(names, c.Names);
    }
    size_t beyond = 10;
    EXPECT_EQ(ExtractFieldName(u"A;B", beyond), u"");
    EXPECT_EQ(beyond, 10u);
}

}  // namespace
