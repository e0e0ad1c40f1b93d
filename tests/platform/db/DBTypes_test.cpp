/*
 * Checks the dataset enumerations and the conversions between the date-time number, whose day 0 is
 * 1899-12-30, and other forms: the SQL time stamp, day numbers that count 0001-01-01 as day 1, and
 * milliseconds. Values are converted there and back and also compared with fixed results, and
 * out-of-range input has to raise EConversionError. The last test walks a semicolon-separated
 * field list by a position that the call advances.
 */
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

// The ordinals are pinned, so inserting or moving an enumerator ahead of one of these fails here.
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
    // Six fields two bytes apart fill bytes 0 to 11; Fractions starts at 12 and the structure ends
    // at 16.
    const size_t offsets[] = {offsetof(TSQLTimeStamp, Year),   offsetof(TSQLTimeStamp, Month),
                              offsetof(TSQLTimeStamp, Day),    offsetof(TSQLTimeStamp, Hour),
                              offsetof(TSQLTimeStamp, Minute), offsetof(TSQLTimeStamp, Second),
                              offsetof(TSQLTimeStamp, Fractions)};
    EXPECT_EQ(std::vector<size_t>(std::begin(offsets), std::end(offsets)),
              (std::vector<size_t>{0, 2, 4, 6, 8, 10, 12}));
}

TEST(DBTypesTest, SQLTimeStampRoundTripsToTheMillisecond) {
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> dist(MinDateTime, MaxDateTime + 0.999);
    for (int i = 0; i < 20000; ++i) {
        double d = dist(rng);
        double back = SQLTimeStampToDateTime(DateTimeToSQLTimeStamp(d));
        int32_t day1, ms1, day2, ms2;
        // Compared as day and millisecond, not as doubles, because the time stamp keeps nothing
        // finer than a millisecond.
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
    // Date and time parts fail with different texts; 1000 is one past the last valid millisecond.
    TSQLTimeStamp fractions{2011, 1, 1, 0, 0, 0, 1000};
    try {
        SQLTimeStampToDateTime(fractions);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to time encode");
    }
    // The last two lie one day outside the range: 9999-12-31 is 2958465 and 0001-01-01 is -693593.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 2958466.0, -693594.0}) {
        EXPECT_THROW(DateTimeToSQLTimeStamp(bad), EConversionError) << bad;
    }
}

TEST(DBTypesTest, NativeDateForms) {
    EXPECT_EQ(DateTimeToDateNumber(0.0), 693594);
    EXPECT_EQ(DateTimeToDateNumber(EncodeDate(1, 1, 1)), 1);
    // 2011-03-05 is 40607 as a date-time number, and 40607 + 693594 = 734201.
    EXPECT_EQ(DateTimeToDateNumber(EncodeDate(2011, 3, 5)), 734201);
    EXPECT_EQ(DateNumberToDateTime(734201), EncodeDate(2011, 3, 5));
    EXPECT_EQ(DateTimeToTimeMSecs(EncodeTime(14, 30, 0, 0)), 52200000);
    EXPECT_EQ(TimeMSecsToDateTime(52200000), EncodeTime(14, 30, 0, 0));
    // 734201 x 86,400,000 + 52,200,000 for 14:30 = 63,435,018,600,000, which a double holds
    // exactly.
    EXPECT_EQ(DateTimeToMSecs(EncodeDateTime(2011, 3, 5, 14, 30, 0, 0)), 63435018600000.0);
    EXPECT_NEAR(MSecsToDateTime(63435018600000.0), EncodeDateTime(2011, 3, 5, 14, 30, 0, 0), 1e-9);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12, -1e12}) {
        EXPECT_THROW(DateTimeToDateNumber(bad), EConversionError) << bad;
    }
    EXPECT_THROW(DateTimeToTimeMSecs(std::nan("")), EConversionError);
}

// The milliseconds run on linearly across 1899-12-30, where the date-time number keeps
// the day toward zero and the time of day as its fraction's absolute value.
TEST(DBTypesTest, NativeDateFormsOnBothSidesOf18991230) {
    const struct {
        int32_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
        double MSecs;  // day number x 86,400,000 + the time of day
    } cases[] = {
        {1, 1, 1, 0, 0, 0, 0, 86400000.0},
        {1, 1, 1, 0, 0, 0, 1, 86400001.0},
        {1, 1, 1, 12, 0, 0, 0, 86400000.0 + 43200000},
        {1, 1, 1, 23, 59, 59, 999, 86400000.0 + 86399999},
        {1800, 6, 15, 6, 30, 0, 250, 657237 * 86400000.0 + 23400250},
        {1899, 12, 29, 12, 0, 0, 0, 693593 * 86400000.0 + 43200000},
        {1899, 12, 29, 23, 59, 59, 999, 693593 * 86400000.0 + 86399999},
        {1899, 12, 30, 0, 0, 0, 1, 693594 * 86400000.0 + 1},
        {1900, 1, 1, 12, 0, 0, 0, 693596 * 86400000.0 + 43200000},
        {9999, 12, 31, 23, 59, 59, 999, 3652059 * 86400000.0 + 86399999},
    };
    for (const auto& c : cases) {
        const TDateTime value = EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MilliSecond);
        SCOPED_TRACE(value);
        EXPECT_EQ(DateTimeToMSecs(value), c.MSecs);
        const TDateTime back = MSecsToDateTime(c.MSecs);
        // 1e-9 of a day is about 0.09 ms, so a result off by one millisecond would fail.
        EXPECT_NEAR(back, value, 1e-9);
        EXPECT_EQ(DateTimeToStr(back), DateTimeToStr(value));
        const TTimeParts time = DecodeTime(back);
        EXPECT_EQ(time.MilliSecond, c.MilliSecond);
        const int32_t timeOfDay = ((c.Hour * 60 + c.Minute) * 60 + c.Second) * 1000 + c.MilliSecond;
        EXPECT_EQ(DateTimeToTimeMSecs(value), timeOfDay);
        // Dividing by a day's milliseconds and truncating leaves the day number.
        EXPECT_EQ(DateTimeToDateNumber(value), static_cast<int32_t>(c.MSecs / 86400000.0));
    }
    // Half a day into day 693593 is noon on 1899-12-29: day -1 with fraction 0.5, written -1.5 and
    // not -0.5.
    EXPECT_EQ(MSecsToDateTime(693593 * 86400000.0 + 43200000), -1.5);
    EXPECT_EQ(DateTimeToMSecs(-1.5), 693593 * 86400000.0 + 43200000);
    // The sign belongs to the day: 0.25 x 86,400,000 = 21,600,000, which is 06:00.
    EXPECT_EQ(DateTimeToTimeMSecs(-1.25), 21600000);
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
        // Each call takes one name and moves pos past the semicolon. For "A;" pos becomes 2, the
        // text's size, so the loop ends without an empty last name; the empty name inside "A;;B"
        // is kept, and outer spaces are trimmed.
        size_t pos = 0;
        while (pos < c.Text.size()) names.push_back(ExtractFieldName(c.Text, pos));
        EXPECT_EQ(names, c.Names);
    }
    size_t beyond = 10;
    // A start past the end gives an empty name and leaves the position alone.
    EXPECT_EQ(ExtractFieldName(u"A;B", beyond), u"");
    EXPECT_EQ(beyond, 10u);
}

}  // namespace
