/*
 * Pins down a date-time value that is a double: whole days counted from 1899-12-30, with the time
 * of day as the fraction. Below zero the fraction still runs forward through the day, so -1.25 is
 * 06:00 on 1899-12-29, and many rows exist for that rule. Tables of known values drive the
 * calendar and text tests, and a later test reuses them to compare whole texts with their parts.
 * Invalid input is checked in two forms, a false return from the Try functions and an
 * EConversionError from the others. The calendar is also compared with std::chrono day by day, and
 * Now with the system clock.
 */
#include "platform/text/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Errors.h"

namespace platform {
namespace {

struct KnownDate {
    int32_t year, month, day;
    double value;
    int32_t dayOfWeek;  // 1 = Sunday
};

// The rows cover both ends of the year range, days around zero and the leap rules: 1900-03-01 is 2
// + 31 + 28 = 61 because 1900 has no 29 February, while 1600 and 2000 have one. Days below zero
// also test the weekday, since a C++ remainder takes the sign of the dividend; day -1 must still
// give 6.
const KnownDate KnownDates[] = {
    {1899, 12, 30, 0, 7},        {1899, 12, 31, 1, 1},       {1900, 1, 1, 2, 2},
    {1899, 12, 29, -1, 6},       {2000, 2, 29, 36585, 3},    {2000, 3, 1, 36586, 4},
    {2011, 3, 5, 40607, 7},      {1900, 3, 1, 61, 5},        {9999, 12, 31, 2958465, 6},
    {1, 1, 1, -693593, 2},       {1600, 2, 29, -109512, 3},  {1, 12, 31, -693229, 2},
};

TEST(DateTimeCalendar, KnownDatesEncodeAndDecode) {
    for (const auto& c : KnownDates) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.value);
        const TDateParts parts = DecodeDate(c.value);
        EXPECT_EQ(parts.Year, c.year);
        EXPECT_EQ(parts.Month, c.month);
        EXPECT_EQ(parts.Day, c.day);
        EXPECT_EQ(DayOfWeek(c.value), c.dayOfWeek);
        // The time must not move the weekday. On day -1, 18:00 is written -1.75, so rounding down
        // to -2 would name the day before.
        EXPECT_EQ(DayOfWeek(ComposeDateTime(c.value, 0.75)), c.dayOfWeek);
    }
}

TEST(DateTimeCalendar, InvalidDatesAndTimes) {
    struct Case {
        int32_t year, month, day;
    };
    // Each row breaks one rule: a day missing from its month, a month or day out of range, or a
    // year outside 1 to 9999.
    const Case dates[] = {{2001, 2, 29}, {2001, 13, 1}, {2001, 0, 1}, {2001, 1, 0}, {2001, 4, 31},
                          {1900, 2, 29}, {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
    for (const auto& c : dates) {
        TDateTime result = 123;
        EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, result));
        // A failed try must leave the caller's value as it was, so 123 has to survive.
        EXPECT_EQ(result, 123);
        EXPECT_THROW(EncodeDate(c.year, c.month, c.day), EConversionError);
    }
    // One field at a time is just outside its range while the others are valid zeros, so each
    // limit is tested alone.
    const TTimeParts times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times) {
        EXPECT_THROW(EncodeTime(t.Hour, t.Minute, t.Second, t.MilliSecond), EConversionError);
    }
    EXPECT_THROW(EncodeDateTime(2001, 2, 29, 0, 0, 0, 0), EConversionError);
    // The message is checked too, so the exception is caught by hand; FAIL reports the case where
    // nothing was thrown.
    try {
        EncodeDate(2001, 2, 29);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
}

TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
    struct Case {
        int32_t year;
        bool leap;
    };
    // 1900 and 2100 divide by 100 but not by 400 and are common years; 2000 and 2400 divide by 400
    // and are leap years.
    const Case cases[] = {{1900, false}, {2000, true}, {2004, true}, {2011, false}, {2100, false}, {2400, true}, {4, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
    }
    EXPECT_EQ(DaysInMonth(2011, 4), 30);
    EXPECT_EQ(DaysInMonth(2011, 12), 31);
    // A month that doesn't exist gives 0 days, not an exception.
    EXPECT_EQ(DaysInMonth(2011, 13), 0);
}

// Every supported day against the standard library's civil calendar.
TEST(DateTimeCalendar, EveryDayAgreesWithCivilCalendar) {
    using namespace std::chrono;
    // Adding a number of days to a sys_days is plain counting; the calendar work happens in the
    // conversion to year_month_day, which makes it an independent reference.
    const sys_days base = sys_days{year{1899} / December / 30};
    for (int32_t day = static_cast<int32_t>(MinDateTime); day <= static_cast<int32_t>(MaxDateTime); ++day) {
        const year_month_day ymd{base + days{day}};
        const TDateParts parts = DecodeDate(day);
        const int32_t y = static_cast<int>(ymd.year()), m = static_cast<unsigned>(ymd.month()),
                      d = static_cast<unsigned>(ymd.day());
        // The loop covers about 3.65 million days, so the parts are compared with a plain
        // condition, and FAIL ends the test at the first day that differs, in either direction of
        // the conversion.
        if (parts.Year != y || parts.Month != m || parts.Day != d || EncodeDate(y, m, d) != day) {
            FAIL() << "day " << day << " decodes as " << parts.Year << "-" << parts.Month << "-" << parts.Day;
        }
    }
}

TEST(DateTimeCalendar, OutOfRangeValuesRefuseToDecode) {
    // NaN makes every ordered comparison false, so a range check has to be written so that it
    // still refuses it. 1e300 doesn't fit an integer, and converting it before the range check
    // would be undefined behaviour.
    const double values[] = {MinDateTime - 1, MaxDateTime + 1, 1e300, -1e300, NAN, INFINITY};
    for (double v : values) {
        TDateParts parts;
        EXPECT_FALSE(TryDecodeDate(v, parts)) << v;
        EXPECT_THROW(DecodeDate(v), EConversionError) << v;
        EXPECT_THROW(DateToStr(v), EConversionError) << v;
        EXPECT_THROW(DayOfWeek(v), EConversionError) << v;
    }
}

struct KnownDateTime {
    double value;
    TDateParts date;
    TTimeParts time;
};

const KnownDateTime KnownDateTimes[] = {
    {0.5, {1899, 12, 30}, {12, 0, 0, 0}},
    {-0.5, {1899, 12, 30}, {12, 0, 0, 0}},
    {-1.25, {1899, 12, 29}, {6, 0, 0, 0}},
    {-1.75, {1899, 12, 29}, {18, 0, 0, 0}},
    {-693593.5, {1, 1, 1}, {12, 0, 0, 0}},
    {1.75, {1899, 12, 31}, {18, 0, 0, 0}},
    {40607 + 52200250.0 / MSecsPerDay, {2011, 3, 5}, {14, 30, 0, 250}},
    {2958465 + 86399999.0 / MSecsPerDay, {9999, 12, 31}, {23, 59, 59, 999}},
    {0.99999999999, {1899, 12, 31}, {0, 0, 0, 0}},  // rounds to the next midnight
    // Below zero the next midnight is the next day too.
    {-0.99999999999, {1899, 12, 31}, {0, 0, 0, 0}},
    {-1.99999999999, {1899, 12, 30}, {0, 0, 0, 0}},
    {-693593 - 1.0 / MSecsPerDay, {1, 1, 1}, {0, 0, 0, 1}},
    {-36357 - 23400250.0 / MSecsPerDay, {1800, 6, 15}, {6, 30, 0, 250}},
};

TEST(DateTimeCalendar, DateTimesDecodeWithTimeOfDay) {
    for (const auto& c : KnownDateTimes) {
        SCOPED_TRACE(c.value);
        int32_t y, m, d, h, n, s, ms;
        DecodeDateTime(c.value, y, m, d, h, n, s, ms);
        EXPECT_EQ(y, c.date.Year);
        EXPECT_EQ(m, c.date.Month);
        EXPECT_EQ(d, c.date.Day);
        EXPECT_EQ(h, c.time.Hour);
        EXPECT_EQ(n, c.time.Minute);
        EXPECT_EQ(s, c.time.Second);
        EXPECT_EQ(ms, c.time.MilliSecond);
        // Two kinds of value don't encode back to themselves. -0.5 comes back as 0.5, and a time
        // rounded up to midnight comes back as the next whole day, so -0.99999999999 would return
        // as 1. The limit also leaves out 23:59:59.999, whose fraction is about 0.99999999.
        if (c.value != -0.5 && std::fabs(c.value - std::trunc(c.value)) < 0.9999999) {
            EXPECT_NEAR(EncodeDateTime(y, m, d, h, n, s, ms), c.value, 1e-9);
        }
    }
    // The sign belongs to the day alone, so the time of -1.25 is plus 0.25. These numbers are
    // exact in binary, which allows comparing without a tolerance.
    EXPECT_EQ(DateOf(-1.25), -1);
    EXPECT_EQ(TimeOf(-1.25), 0.25);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

struct TextCase {
    double value;
    const char* date;
    const char* time;
    const char* dateTime;
};

// Near 2958465 neighbouring doubles lie about 40 microseconds apart, so 23:59:59 may be stored
// slightly low. The time has to be rounded to milliseconds before it is cut to seconds, or
// 23:59:58 could come out.
const TextCase TextCases[] = {
    {0, "1899-12-30", "00:00:00", "1899-12-30 00:00:00"},
    {40607 + 52200000.0 / MSecsPerDay, "2011-03-05", "14:30:00", "2011-03-05 14:30:00"},
    {-693593, "0001-01-01", "00:00:00", "0001-01-01 00:00:00"},
    {2958465 + 86399.0 / SecsPerDay, "9999-12-31", "23:59:59", "9999-12-31 23:59:59"},
    {-1.75, "1899-12-29", "18:00:00", "1899-12-29 18:00:00"},
};

// Widens byte by byte, which is right only for ASCII; where char is signed, a byte from 0x80 up
// would turn into a different unit.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

TEST(DateTimeText, WritesFixedFormatsAndReadsThemBack) {
    for (const auto& c : TextCases) {
        SCOPED_TRACE(c.dateTime);
        EXPECT_EQ(DateToAnsiStr(c.value), c.date);
        EXPECT_EQ(TimeToAnsiStr(c.value), c.time);
        EXPECT_EQ(DateTimeToAnsiStr(c.value), c.dateTime);
        EXPECT_EQ(DateToStr(c.value), Wide(c.date));
        EXPECT_EQ(TimeToStr(c.value), Wide(c.time));
        EXPECT_EQ(DateTimeToStr(c.value), Wide(c.dateTime));
        // 1e-9 of a day is about 86 microseconds: wider than the rounding of the largest dates,
        // yet far below one millisecond. Dates alone are whole numbers and are compared exactly.
        EXPECT_NEAR(StrToDateTime(c.dateTime), c.value, 1e-9);
        EXPECT_NEAR(StrToDateTime(Wide(c.dateTime)), c.value, 1e-9);
        EXPECT_EQ(StrToDate(c.date), DateOf(c.value));
        EXPECT_NEAR(StrToTime(Wide(c.time)), TimeOf(c.value), 1e-12);
    }
    // Milliseconds are dropped when writing, not rounded.
    EXPECT_EQ(TimeToAnsiStr(EncodeTime(1, 2, 3, 999)), "01:02:03");
}

// The texts written into a string are the new strings' texts, whatever the string held;
// one with room keeps it; a value out of range leaves the string as it was.
TEST(DateTimeText, TextsIntoAStringAreTheNewTexts) {
    using Into = void (*)(TDateTime, std::u16string&);
    using Make = std::u16string (*)(TDateTime);
    // Pairs the function that writes into a given string with the one that makes a new string, so
    // one loop can hold all three kinds of text to the same rules.
    struct Writer {
        const char* name;
        Into into;
        Make make;
    };
    const Writer writers[] = {{"date", DateToStrInto, DateToStr},
                              {"time", TimeToStrInto, TimeToStr},
                              {"date-time", DateTimeToStrInto, DateTimeToStr}};
    const std::u16string befores[] = {u"", u"x", u"a text longer than any date-time text"};
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        for (const auto& c : TextCases) {
            for (const std::u16string& before : befores) {
                std::u16string text = before;
                w.into(c.value, text);
                EXPECT_EQ(text, w.make(c.value)) << c.dateTime;
            }
        }
        std::u16string roomy(40, u'x');
        const char16_t* room = roomy.data();
        w.into(TextCases[1].value, roomy);
        // An unchanged address shows that the text was written into the existing room and not into
        // a new string put in its place.
        EXPECT_EQ(roomy.data(), room);
    }
    // Out of range: what the new string refuses, the string's text refuses, leaving it.
    for (double v : {MinDateTime - 1, MaxDateTime + 1, 1e300, double(NAN)}) {
        SCOPED_TRACE(v);
        // The refusal has to come before the first write, or "kept" would be damaged. The time
        // writer must refuse these values as well, although its text shows no date.
        for (const Writer& w : writers) {
            EXPECT_THROW(w.make(v), EConversionError) << w.name;
            std::u16string text = u"kept";
            EXPECT_THROW(w.into(v, text), EConversionError) << w.name;
            EXPECT_EQ(text, u"kept") << w.name;
        }
    }
}

TEST(DateTimeText, ReadsShortAndOptionalFields) {
    struct Case {
        const char* text;
        double expected;
    };
    const double d = 40607;  // 2011-03-05
    // Digits after the point are a decimal fraction of a second, not a count of milliseconds:
    // ".25" is 250 ms and ".5" is 500 ms. Fields may be one digit wide, as in "1:2:3", which is
    // 3600 + 120 + 3 = 3723 seconds, and a year written "1" is year 1.
    const Case dateTimes[] = {
        {"2011-03-05", d},
        {"  2011-3-5  ", d},
        {"2011-03-05 14:30", d + 52200000.0 / MSecsPerDay},
        {"2011-03-05   14:30:00.250", d + 52200250.0 / MSecsPerDay},
        {"2011-03-05 14:30:00.25", d + 52200250.0 / MSecsPerDay},
        {"2011-03-05 14:30:00.5", d + 52200500.0 / MSecsPerDay},
        {"2011-03-05 1:2:3", d + 3723000.0 / MSecsPerDay},
        {"\t1-1-1 0:0", -693593},
        {"1899-12-29 06:00", -1.25},
    };
    for (const auto& c : dateTimes) {
        EXPECT_NEAR(StrToDateTime(c.text), c.expected, 1e-9) << c.text;
    }
    const Case times[] = {{"14:30", 52200000.0 / MSecsPerDay}, {" 0:00:01 ", 1000.0 / MSecsPerDay}, {"23:59:59.999", 86399999.0 / MSecsPerDay}};
    for (const auto& c : times) {
        EXPECT_NEAR(StrToTime(c.text), c.expected, 1e-12) << c.text;
    }
}

TEST(DateTimeText, RejectsEverythingElse) {
    const char* dates[] = {"", " ", "2011-02-29", "2011-13-01", "2011-03", "2011/03/05", "12011-03-05",
                           "2011-003-05", "2011-03-05x", "2011-03-05 10:00", "+2011-03-05", "0000-01-01",
                           "2011-03-05 ", "x"};
    for (const char* text : dates) {
        TDateTime result = 0;
        // This is the one row that must be accepted. The std::string makes the comparison look at
        // the characters; two char pointers would compare addresses.
        if (std::string(text) == "2011-03-05 ") {
            EXPECT_TRUE(TryStrToDate(text, result));  // blanks around are allowed
            continue;
        }
        EXPECT_FALSE(TryStrToDate(text, result)) << text;
        EXPECT_THROW(StrToDate(text), EConversionError) << text;
    }
    // Hour and minute are required, a separator must be followed by digits, and the fraction has
    // at most three digits.
    const char* times[] = {"", "14", "24:00", "14:60", "14:30:60", "14:30:00.1234", "14:30:", "14:30:00.",
                           "14:30 PM", "-1:00", "2011-03-05", "14:30:00:00"};
    for (const char* text : times) {
        EXPECT_THROW(StrToTime(text), EConversionError) << text;
        EXPECT_THROW(StrToTime(Wide(text)), EConversionError) << text;
    }
    // A bare time is refused here because the date is required, and one valid half doesn't make up
    // for an invalid other half.
    const char* dateTimes[] = {"14:30", "2011-03-05T14:30", "2011-03-05 25:00", "2011-03-05 14:30 x",
                               "2011-02-29 00:00"};
    for (const char* text : dateTimes) {
        EXPECT_THROW(StrToDateTime(text), EConversionError) << text;
    }
    try {
        StrToDate(u"2011-02-29");
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"'2011-02-29' is not a valid date");
    }
}

// The date-time text is made in one piece: it must be the date's text, a blank and
// the time's text for every value, and refuse what the date's text refuses.
TEST(DateTimeText, DateTimeIsTheDateABlankAndTheTime) {
    // At 0.99999999999 the time may round up to midnight. The date has to take the same carry in
    // the joined text as in the separate ones, or the two sides would differ by a day.
    std::vector<double> values = {MinDateTime, MaxDateTime, -0.5, 0.99999999999, -1.00000000001};
    for (const auto& c : TextCases) values.push_back(c.value);
    for (const auto& c : KnownDateTimes) values.push_back(c.value);
    // The uneven step gives about 460 values on both sides of zero, with a different time of day
    // at each.
    for (double v = MinDateTime; v < MaxDateTime; v += 7919.123456789) values.push_back(v);
    for (double v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(DateTimeToStr(v), DateToStr(v) + u" " + TimeToStr(v));
        EXPECT_EQ(DateTimeToAnsiStr(v), DateToAnsiStr(v) + " " + TimeToAnsiStr(v));
    }
    for (double v : {MinDateTime - 1, MaxDateTime + 1, 1e300, -1e300, double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(v);
        // The date's own error is caught first so that its message can serve as the expected one.
        // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining values.
        try {
            DateToStr(v);
            ADD_FAILURE() << "the date's text took the value";
        } catch (const EConversionError& expected) {
            try {
                DateTimeToStr(v);
                ADD_FAILURE() << "the date-time text took the value";
            } catch (const EConversionError& e) {
                EXPECT_EQ(e.Message(), expected.Message());
            }
            EXPECT_THROW(DateTimeToAnsiStr(v), EConversionError);
        }
    }
}

}  // namespace
TEST(DateTimeNow, IsTheLocalClockWithinASecond) {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Adding the fraction to the day works because today's value is above zero; below zero it
    // would have to be subtracted. tm counts years from 1900 and months from 0, hence the two
    // corrections.
    const TDateTime expected = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                               (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
    // time() drops the part of the second already gone, and Now is read a little later, so two
    // seconds are allowed.
    EXPECT_NEAR(Now(), expected, 2.0 / 86400.0);
}

}  // namespace platform
