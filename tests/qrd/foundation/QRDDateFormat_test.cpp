/*
 * Checks how date-time numbers are split into calendar parts, written as text through a format
 * string and read back from text. The constructor of TDateFormater turns a format into a token
 * list. TOString uses that list to write a value and ToDate uses it to read one, so a parsing
 * change can show up in the write and read tests too. Known answers sit in tables, while ISO weeks
 * and weeks of the year are also checked day by day against separate calculations. The last tests
 * cover copying a formatter and token kinds outside the known set.
 */
#include "qrd/foundation/QRDDateFormat.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;
using platform::EncodeTime;
using test_support::Raised;

// Makes UTF-16 text printable in test messages. A character from 0x80 up becomes '?', so different
// texts can look alike here; use the result for messages, not for comparisons.
std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// ---- token table and names ----

TEST(QRDDateFormatTables, TokenTableAndNames) {
    // The enumerators index this table directly, so its rows must keep the order of the enum.
    // dfText is 28, one past the last index 27: literal text has a kind but no row, and using
    // dfText as an index would read past the end.
    EXPECT_EQ(DateFormatTokenTexts.size(), 28u);
    EXPECT_EQ(DateFormatTokenMaxLength, 5u);
    EXPECT_EQ(static_cast<int>(dfText), 28);
    EXPECT_EQ(DateFormatTokenTexts[dfMONTH], u"MONTH");
    EXPECT_EQ(DateFormatTokenTexts[dfHH24], u"HH24");
    EXPECT_EQ(DateFormatTokenTexts[dfAMPM], u"AMPM");
    EXPECT_EQ(QRDDateFormat::GetDayName(1), u"Sunday");
    EXPECT_EQ(QRDDateFormat::GetDayName(7), u"Saturday");
    EXPECT_EQ(QRDDateFormat::GetMonthName(1), u"January");
    EXPECT_EQ(QRDDateFormat::GetMonthName(12), u"December");
    // Day and month numbers start at 1, so 0 and 13 are the nearest values outside the two ranges.
    EXPECT_THROW(QRDDateFormat::GetDayName(0), platform::EArithmeticError);
    EXPECT_THROW(QRDDateFormat::GetMonthName(13), platform::EArithmeticError);
}

// ---- date parts ----

struct PartsCase {
    // Counts days from 1899-12-30, with the time of day as the fraction.
    TDateTime value;
    // dayOfWeek counts from Sunday = 1, isoDayOfWeek from Monday = 1. isoYear is kept apart from
    // year because they differ near 1 January: 2011-01-01 lies in week 52 of ISO year 2010.
    int32_t year, month, dayOfYear, dayOfWeek, isoDayOfWeek, weekOfYear, isoYear, isoWeek, hour;
};

// The rows cluster around year ends, where the two week counts part. 2012 began on a Sunday, so 2
// January already opened week 2 and Monday 31 December reaches week 54, while by ISO that Monday
// is in week 1 of 2013. In the last row -1.25 means day -1 plus a quarter of a day, 1899-12-29
// 06:00: the fraction counts forward even below zero.
const PartsCase PartsCases[] = {
    {40607 + 14.5 / 24, 2011, 3, 64, 7, 6, 10, 2011, 9, 14},
    {40546, 2011, 1, 3, 2, 1, 2, 2011, 1, 0},
    {40545, 2011, 1, 2, 1, 7, 1, 2010, 52, 0},
    {40544, 2011, 1, 1, 7, 6, 1, 2010, 52, 0},
    {40179, 2010, 1, 1, 6, 5, 1, 2009, 53, 0},
    {41274, 2012, 12, 366, 2, 1, 54, 2013, 1, 0},
    {41273, 2012, 12, 365, 1, 7, 53, 2012, 52, 0},
    {36891, 2000, 12, 366, 1, 7, 53, 2000, 52, 0},
    {39811, 2008, 12, 364, 2, 1, 53, 2009, 1, 0},
    {-1.25, 1899, 12, 363, 6, 5, 53, 1899, 52, 6},
};

TEST(QRDDateFormatParts, KnownDates) {
    for (const auto& c : PartsCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QRDDateFormat::GetYear(c.value), c.year);
        EXPECT_EQ(QRDDateFormat::GetMonth(c.value), c.month);
        EXPECT_EQ(QRDDateFormat::GetDayOfYear(c.value), c.dayOfYear);
        EXPECT_EQ(QRDDateFormat::GetDayOfWeek(c.value), c.dayOfWeek);
        EXPECT_EQ(QRDDateFormat::GetISODayOfWeek(c.value), c.isoDayOfWeek);
        EXPECT_EQ(QRDDateFormat::GetWeekOfYear(c.value), c.weekOfYear);
        EXPECT_EQ(QRDDateFormat::GetISOWeekOfYear(c.value), c.isoWeek);
        // Zero is not a valid year, week or weekday here, so a decode that left an output unset
        // would fail the checks below.
        int32_t y = 0, w = 0, d = 0;
        QRDDateFormat::DecodeISOWeek(c.value, y, w, d);
        EXPECT_EQ(y, c.isoYear);
        EXPECT_EQ(w, c.isoWeek);
        EXPECT_EQ(d, c.isoDayOfWeek);
        EXPECT_EQ(QRDDateFormat::GetHour(c.value), c.hour);
        // The expected value is a whole day number, so the time of day must be dropped: the first
        // row is 14:30 on 5 March and must give 1 January at midnight.
        EXPECT_EQ(QRDDateFormat::GetFirstDayOfYear(c.value), EncodeDate(c.year, 1, 1));
    }
}

// ISO 8601 by the Thursday rule: a week belongs to the year holding its Thursday.
TEST(QRDDateFormatParts, IsoWeekAgreesWithThursdayRule) {
    using namespace std::chrono;
    // Day 0 of the date-time numbers, so adding a day number to it gives the same date in
    // std::chrono.
    const sys_days base = sys_days{year{1899} / December / 30};
    const int32_t first = static_cast<int32_t>(EncodeDate(1901, 1, 1));
    const int32_t last = static_cast<int32_t>(EncodeDate(2099, 12, 31));
    for (int32_t day = first; day <= last; ++day) {
        const sys_days date = base + days{day};
        const unsigned iso = weekday{date}.iso_encoding();
        // Moves to the Thursday of the same Monday-to-Sunday week. Saturday 2011-01-01 has iso 6,
        // so the shift is 4 - 6 = -2 days and lands on 2010-12-30.
        const sys_days thursday = date + days{4} - days{iso};
        const year thursdayYear = year_month_day{thursday}.year();
        // Counts whole weeks from 1 January of the Thursday's year. For 2010-12-30 that is 363
        // days, 363 / 7 = 51, plus 1 gives week 52.
        const int32_t week = (thursday - sys_days{thursdayYear / January / 1}).count() / 7 + 1;
        int32_t y = 0, w = 0, d = 0;
        QRDDateFormat::DecodeISOWeek(day, y, w, d);
        if (y != static_cast<int>(thursdayYear) || w != week || d != static_cast<int32_t>(iso)) {
            // FAIL leaves the test at once, so a wrong rule reports one day and not tens of
            // thousands.
            FAIL() << "day " << day << ": " << y << "-W" << w << "-" << d << ", expected "
                   << static_cast<int>(thursdayYear) << "-W" << week << "-" << iso;
        }
    }
}

// Week of year by stepping: a new week starts at every Monday after 1 January.
TEST(QRDDateFormatParts, WeekOfYearAgreesWithStepping) {
    int32_t week = 1;
    for (int32_t day = static_cast<int32_t>(EncodeDate(1999, 1, 1)); day <= EncodeDate(2030, 12, 31); ++day) {
        // The test for 1 January must come first: when that day is a Monday, the other branch
        // would add a week to the old year's count and not restart at 1. The loop begins on a 1
        // January, so the count is right from its first step.
        if (QRDDateFormat::GetDayOfYear(day) == 1)
            week = 1;
        else if (QRDDateFormat::GetISODayOfWeek(day) == 1)
            ++week;
        ASSERT_EQ(QRDDateFormat::GetWeekOfYear(day), week) << day;
    }
}

TEST(QRDDateFormatParts, ValuesOutsideTheCalendarRaiseRangeError) {
    // Two values lie far outside the calendar on either side, and one lies a single day past the
    // upper limit. GetHour must raise as well, although it needs only the fraction.
    const double values[] = {1e9, -1e9, platform::MaxDateTime + 1};
    for (double v : values) {
        EXPECT_THROW(QRDDateFormat::GetYear(v), platform::EArithmeticError);
        EXPECT_THROW(QRDDateFormat::GetDayOfWeek(v), platform::EArithmeticError);
        EXPECT_THROW(QRDDateFormat::GetWeekOfYear(v), platform::EArithmeticError);
        EXPECT_THROW(QRDDateFormat::GetHour(v), platform::EArithmeticError);
    }
}

// ---- format parsing ----

struct ParseCase {
    const char16_t* format;
    // Expected tokens in order. Text holds the spelling from the format, or the characters of a
    // literal without its quotes.
    std::vector<TDateFormatToken> tokens;
    // The longest text the format can write, in characters. It can differ from the length of the
    // format: HH24 has four letters but counts 2, and MONTH counts 9 for "September".
    int32_t maxSize;
};

// The longest token that fits is taken first, so "DDDDYDWD" splits into DDD, DY, DW and D, and
// four Z into ZZZ and Z. Letters match in either case, MM stays the month even after HH, and
// either quote character can hold the other. An unclosed quote runs to the end of the format, an
// empty pair still gives a token, and a quoted literal is not joined to plain text before it. An
// unpadded Z counts 3, since it may print 999.
const ParseCase ParseCases[] = {
    {u"DD.MM.YYYY HH24:NN",
     {{dfDD, u"DD"}, {dfText, u"."}, {dfMM, u"MM"}, {dfText, u"."}, {dfYYYY, u"YYYY"}, {dfText, u" "},
      {dfHH24, u"HH24"}, {dfText, u":"}, {dfNN, u"NN"}},
     16},
    {u"YYYY'-'MM", {{dfYYYY, u"YYYY"}, {dfText, u"-"}, {dfMM, u"MM"}}, 7},
    {u"YYYY\"-\"MM", {{dfYYYY, u"YYYY"}, {dfText, u"-"}, {dfMM, u"MM"}}, 7},
    {u"'MON'", {{dfText, u"MON"}}, 3},
    {u"'a\"b'", {{dfText, u"a\"b"}}, 3},
    {u"HHMM", {{dfHH, u"HH"}, {dfMM, u"MM"}}, 4},
    {u"MONTH", {{dfMONTH, u"MONTH"}}, 9},
    {u"Day", {{dfDAY, u"Day"}}, 12},
    {u"dd/mon/yy", {{dfDD, u"dd"}, {dfText, u"/"}, {dfMON, u"mon"}, {dfText, u"/"}, {dfYY, u"yy"}}, 9},
    {u"''", {{dfText, u""}}, 0},
    {u"YYYY'abc", {{dfYYYY, u"YYYY"}, {dfText, u"abc"}}, 7},
    {u"x.'y'", {{dfText, u"x."}, {dfText, u"y"}}, 3},
    {u"YEARQRMDDDDYDWD", {{dfYEAR, u"YEAR"}, {dfQ, u"Q"}, {dfRM, u"RM"}, {dfDDD, u"DDD"}, {dfDY, u"DY"},
                          {dfDW, u"DW"}, {dfD, u"D"}},
     4 + 1 + 4 + 3 + 3 + 2 + 2},
    {u"HH12H12H24HNNSSZZZZAMPM", {{dfHH12, u"HH12"}, {dfH12, u"H12"}, {dfH24, u"H24"}, {dfH, u"H"}, {dfNN, u"NN"},
                                  {dfSS, u"SS"}, {dfZZZ, u"ZZZ"}, {dfZ, u"Z"}, {dfAMPM, u"AMPM"}},
     2 + 2 + 2 + 2 + 2 + 2 + 3 + 3 + 2},
    {u"", {}, 0},
};

TEST(QRDDateFormatParse, FormatsGiveTokenLists) {
    for (const auto& c : ParseCases) {
        SCOPED_TRACE(Narrow(c.format));
        const TDateFormater formater(c.format);
        const auto& tokens = formater.Tokens();
        // Stops on a different count, because the loop below indexes both lists with the same i.
        ASSERT_EQ(tokens.size(), c.tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].TokenType, c.tokens[i].TokenType) << i;
            EXPECT_EQ(tokens[i].Text, c.tokens[i].Text) << i;
        }
        EXPECT_EQ(formater.GetStringMaxSize(), c.maxSize);
    }
}

TEST(QRDDateFormatParse, DebugTokenList) {
    const TDateFormater formater(u"DD.'x'HH24");
    // Numbering starts at 1 and each line ends with CR LF, the last one included. Literals are
    // listed without their quotes, and an empty token list gives an empty text.
    EXPECT_EQ(formater.DebugGetTokenList(),
              u"1 <dfDD> = 'DD'\r\n2 <dfText> = '.'\r\n3 <dfText> = 'x'\r\n4 <dfHH24> = 'HH24'\r\n");
    EXPECT_EQ(TDateFormater(u"").DebugGetTokenList(), u"");
}

// ---- writing ----

struct WriteCase {
    const char16_t* format;
    TDateTime value;
    const char16_t* text;
};

// Doubled letters pad with zeros and single ones do not: 9 milliseconds print as 009 with ZZZ and
// as 9 with Z. On the 12-hour clock both midnight and noon print 12, so 00:05 gives "12 ... AM"
// and 0.5 gives "12 ... PM". DW prints the ISO weekday, 6 for a Saturday.
const WriteCase WriteCases[] = {
    {u"DD.MM.YYYY HH24:NN", 40607 + 14.5 / 24, u"05.03.2011 14:30"},
    {u"DD MONTH YYYY", 40791, u"05 September 2011"},
    {u"DY, DD MON YYYY", 40607, u"Sat, 05 Mar 2011"},
    {u"YY Q RM DDD D M DW DAY YEAR", 40607, u"11 1 III 64 5 3 6 Saturday 2011"},
    {u"RM", 41273, u"XII"},
    {u"HH12 H12 HH H AMPM", 5.0 / 1440, u"12 12 12 12 AM"},
    {u"HH12 H12 HH H AMPM", 0.5, u"12 12 12 12 PM"},
    {u"HH:N:S:ZZZ:Z AMPM H24 HH24", 13.0 / 24 + (7 * 60 + 8) / 86400.0 + 9 / 86400000.0, u"01:7:8:009:9 PM 13 13"},
    {u"HH:NN AMPM", 19.25 / 24, u"07:15 PM"},
    {u"H24.N.S.Z", 0, u"0.0.0.0"},
    {u"YYYY-MM-DD", platform::MinDateTime, u"0001-01-01"},
    {u"YYYY-MM-DD HH24:NN", -1.25, u"1899-12-29 06:00"},
    {u"'Week' DW", 40607, u"Week 6"},
};

TEST(QRDDateFormatWrite, KnownTexts) {
    for (const auto& c : WriteCases) {
        SCOPED_TRACE(Narrow(c.format));
        EXPECT_EQ(TDateFormater(c.format).TOString(c.value), c.text);
    }
}

// ---- reading ----

struct ReadCase {
    const char16_t* format;
    const char16_t* text;
    // A date-time number; a format that gives no date leaves only the fraction for the time.
    TDateTime expected;
};

// Two-digit years turn over at 30: 29 reads as 2029 and 30 as 1930. A missing day or month counts
// as 1, and a quarter gives its first month, so quarter 2 is (2 - 1) * 3 + 1 = April. Names match
// in either case. The AM/PM word may stand before the hour it changes, so it can't be applied the
// moment it is read. The digit read by Z is a count of milliseconds, so ".5" means 5 ms and not
// half a second.
const ReadCase ReadCases[] = {
    {u"DD.MM.YYYY HH24:NN", u"05.03.2011 14:30", 40607 + 14.5 / 24},
    {u"DD.MM.YY", u"01.01.29", EncodeDate(2029, 1, 1)},
    {u"DD.MM.YY", u"01.01.30", EncodeDate(1930, 1, 1)},
    {u"HH24:NN", u"14:30", 14.5 / 24},
    {u"HH:NN AMPM", u"07:15 PM", 19.25 / 24},
    {u"HH:NN AMPM", u"07:15 am", 7.25 / 24},
    {u"HH:NN AMPM", u"12:00 AM", 0},
    {u"HH:NN AMPM", u"12:30 PM", 12.5 / 24},
    {u"AMPM HH:NN", u"PM 07:15", 19.25 / 24},
    {u"RM YYYY", u"IV 2011", EncodeDate(2011, 4, 1)},
    {u"RM YYYY", u"IX 2011", EncodeDate(2011, 9, 1)},
    {u"RM/YYYY", u"VIII/2011", EncodeDate(2011, 8, 1)},
    {u"DD MONTH YYYY", u"05 September 2011", EncodeDate(2011, 9, 5)},
    {u"DD MONTH YYYY", u"05 SEPTEMBER 2011", EncodeDate(2011, 9, 5)},
    {u"MONTH DD YYYY", u"May 05 2011", EncodeDate(2011, 5, 5)},
    {u"DY, DD MON YYYY", u"Sat, 05 Mar 2011", 40607},
    {u"DAY DD.MM.YYYY", u"wednesday 09.03.2011", EncodeDate(2011, 3, 9)},
    {u"Q YYYY", u"2 2011", EncodeDate(2011, 4, 1)},
    {u"YYYY", u"2011", EncodeDate(2011, 1, 1)},
    {u"D.M.YYYY", u"5.3.2011", 40607},
    {u"DDD DW YYYY-MM-DD", u"64 6 2011-03-05", 40607},
    {u"DD.MM", u"05.03", 0},  // no year: only the time is read
    {u"YYYY-MM-DD HH24:NN:SS.ZZZ", u"1899-12-29 06:00:00.000", -1.25},
    {u"YYYY-MM-DD HH24:NN:SS.Z", u"2011-03-05 14:30:00.5", EncodeDateTime(2011, 3, 5, 14, 30, 0, 5)},
    {u"YYYY'xx'MM", u"2011??03", EncodeDate(2011, 3, 1)},  // literals are skipped, not compared
};

TEST(QRDDateFormatRead, KnownValues) {
    for (const auto& c : ReadCases) {
        SCOPED_TRACE(Narrow(c.format) + " / " + Narrow(c.text));
        // The tolerance of 1e-9 day is under a tenth of a millisecond, so it absorbs rounding of
        // the fraction but not an error of one millisecond.
        EXPECT_NEAR(TDateFormater(c.format).ToDate(c.text), c.expected, 1e-9);
    }
}

TEST(QRDDateFormatRead, WrittenTextReadsBack) {
    const char16_t* formats[] = {u"DD.MM.YYYY HH24:NN:SS.ZZZ", u"DD MONTH YYYY HH:NN AMPM",
                                 u"DY, DD MON YYYY H12:N:S.Z AMPM", u"YYYY-MM-DD", u"RM-D-YYYY HH24"};
    // The values touch the edges: the first and last year, a leap day, five minutes past midnight,
    // and the noon hour.
    const TDateTime values[] = {EncodeDateTime(2011, 3, 5, 14, 30, 7, 250), EncodeDateTime(2000, 2, 29, 0, 5, 0, 0),
                                EncodeDateTime(1999, 12, 31, 12, 0, 59, 999), EncodeDateTime(9999, 12, 31, 23, 59, 0, 0),
                                EncodeDateTime(1, 1, 1, 11, 1, 1, 1)};
    for (const char16_t* format : formats) {
        const TDateFormater formater(format);
        for (TDateTime value : values) {
            const std::u16string text = formater.TOString(value);
            // Compares texts and not numbers, since a format may drop parts of the value:
            // YYYY-MM-DD loses the time, yet writing the value read must give the same text again.
            EXPECT_EQ(formater.TOString(formater.ToDate(text)), text) << Narrow(format) << " / " << Narrow(text);
        }
    }
}

// Tells which error a bad text must raise: the platform's conversion error, or the engine's own
// error for a wrong AM/PM word.
enum class Fault { Conversion, AMPM };

struct BadReadCase {
    const char16_t* format;
    const char16_t* text;
    Fault fault;
};

// Covers text that ends too early, a year with fewer than four digits, dates and hours that do not
// exist, and unknown names or numerals. The last two rows mark a border: "P" is too short to be a
// word and counts as a conversion error, while "XM" has the right length but the wrong letters.
const BadReadCase BadReadCases[] = {
    {u"DD.MM.YYYY", u"05.03", Fault::Conversion},
    {u"DD.MM.YYYY", u"05.03.201", Fault::Conversion},
    {u"DD.MM.YYYY", u"31.02.2011", Fault::Conversion},
    {u"DD.MM.YYYY", u"x5.03.2011", Fault::Conversion},
    {u"YYYY", u"20x1", Fault::Conversion},
    {u"YYYY", u"0000", Fault::Conversion},
    {u"YYYY", u"", Fault::Conversion},
    {u"MONTH YYYY", u"Septober 2011", Fault::Conversion},
    {u"DY YYYY", u"Xyz 2011", Fault::Conversion},
    {u"RM YYYY", u"XIII 2011", Fault::Conversion},
    {u"RM YYYY", u"A 2011", Fault::Conversion},
    {u"Q YYYY", u"5 2011", Fault::Conversion},
    {u"HH24:NN", u"25:00", Fault::Conversion},
    {u"HH24:NN", u"14:", Fault::Conversion},
    {u"HH:NN AMPM", u"07:15 P", Fault::Conversion},
    {u"HH:NN AMPM", u"07:15 XM", Fault::AMPM},
};

TEST(QRDDateFormatRead, BadTextRaises) {
    for (const auto& c : BadReadCases) {
        SCOPED_TRACE(Narrow(c.format) + " / " + Narrow(c.text));
        const TDateFormater formater(c.format);
        if (c.fault == Fault::Conversion) {
            EXPECT_THROW(formater.ToDate(c.text), platform::EConversionError);
        } else {
            const auto raised = Raised([&] { formater.ToDate(c.text); });
            EXPECT_EQ(raised.code, 30129);
        }
    }
    // The message quotes the two characters found in the text, and the engine error adds its code
    // at the end.
    const auto raised = Raised([] { TDateFormater(u"HH:NN AMPM").ToDate(u"07:15 XM"); });
    EXPECT_EQ(raised.message, "AM/PM word expected, but 'XM' found - Native error: 30129");
}

// ---- number readers ----

TEST(QRDDateFormatRead, ConvertStrToWord) {
    struct Case {
        // The most digits to take, even if more follow.
        int32_t maxSigns;
        const char16_t* str;
        // Positions count from 1, not 0.
        int32_t start;
        uint16_t w;
        // Where start must stand afterwards: on the first character not taken, or one past the end
        // of the text.
        int32_t next;
    };
    // In "5.3" the point ends the number before two digits are read, so start moves from 1 to 2.
    // In "1234" the limit of 3 ends it, giving 123 and position 4.
    const Case cases[] = {{2, u"05.03", 1, 5, 3}, {2, u"5.3", 1, 5, 2}, {2, u"5.3", 3, 3, 4},
                          {3, u"1234", 1, 123, 4}, {1, u"99", 2, 9, 3},  {4, u"2011", 1, 2011, 5}};
    for (const auto& c : cases) {
        int32_t start = c.start;
        uint16_t w = 0;
        TDateFormater::ConvertStrToWord(c.maxSigns, c.str, start, w);
        EXPECT_EQ(w, c.w) << Narrow(c.str);
        EXPECT_EQ(start, c.next) << Narrow(c.str);
    }
    // At least one digit is required at start. A sign is not accepted, and a start past the end
    // ("ab" at 3) raises like an empty text. The last two numbers of each row are unused.
    const Case bad[] = {{2, u"x5", 1, 0, 0}, {2, u"ab", 3, 0, 0}, {2, u"-5", 1, 0, 0}, {2, u"", 1, 0, 0}};
    for (const auto& c : bad) {
        int32_t start = c.start;
        uint16_t w = 0;
        EXPECT_THROW(TDateFormater::ConvertStrToWord(c.maxSigns, c.str, start, w), platform::EConversionError)
            << Narrow(c.str);
    }
}

TEST(QRDDateFormatRead, ConvertRMToWord) {
    const char16_t* numerals[] = {u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};
    for (int i = 0; i < 12; ++i) {
        // The tail makes sure that reading stops at the first character that is no numeral letter.
        // Prefixes matter too: "VIII" must give 8 and leave start at 5, not stop at "V" with 5.
        const std::u16string text = std::u16string(numerals[i]) + u"-2011";
        int32_t start = 1;
        uint16_t w = 0;
        TDateFormater::ConvertRMToWord(text, start, w);
        EXPECT_EQ(w, i + 1);
        EXPECT_EQ(start, static_cast<int32_t>(std::u16string_view(numerals[i]).size()) + 1);
    }
    int32_t start = 1;
    uint16_t w = 0;
    // "XIII" has only numeral letters but no month 13 exists, so it must raise and not be read as
    // "XII" with a letter left over.
    EXPECT_THROW(TDateFormater::ConvertRMToWord(u"XIII", start, w), platform::EConversionError);
    EXPECT_THROW(TDateFormater::ConvertRMToWord(u"Q", start, w), platform::EConversionError);
}

// ---- copying and faults ----

class TOtherFormater : public TDateFormater {
public:
    using TDateFormater::TDateFormater;
    // Assign reports this name when it refuses the source, so it must differ from the base class's
    // name.
    std::u16string ClassName() const override { return u"TOtherFormater"; }
    // Adds a token without going through the parser, which makes it possible to test kinds that
    // the parser does not produce.
    void AddToken(TDateFormatType kind) { FDateFormat.push_back({kind, u"?"}); }
};

TEST(QRDDateFormatCopy, AssignCopiesTokensOrRaises) {
    TDateFormater target(u"YYYY");
    const TDateFormater source(u"DD.MM");
    target.Assign(&source);
    EXPECT_EQ(target.DebugGetTokenList(), source.DebugGetTokenList());
    // Assigning an object to itself must keep the three tokens; clearing the target before copying
    // would lose them.
    target.Assign(&target);
    EXPECT_EQ(target.Tokens().size(), 3u);

    const auto nilSource = Raised([&] { target.Assign(nullptr); });
    EXPECT_EQ(nilSource.code, 12200);
    EXPECT_EQ(nilSource.message, "Nil pointer occured - Native error: 12200");

    // A source of a derived class is refused, although the pointer converts to the base class
    // without a cast.
    const TOtherFormater other(u"HH");
    const auto otherClass = Raised([&] { target.Assign(&other); });
    EXPECT_EQ(otherClass.code, 12201);
    EXPECT_EQ(otherClass.message,
              "Error in Assign method - invalid source class. Self.ClassName = TDateFormater, "
              "Source.ClassName = TOtherFormater - Native error: 12201");
    // The tokens from the first Assign remain, so a refused source must not clear the target.
    EXPECT_EQ(target.Tokens().size(), 3u);
}

TEST(QRDDateFormatCopy, UnknownKindIsAPlainError) {
    TOtherFormater formater(u"YYYY");
    // 99 lies beyond dfText, the highest kind at 28, and the token follows a valid YYYY.
    formater.AddToken(static_cast<TDateFormatType>(99));
    // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs one type for both.
    for (auto action : {+[](const TOtherFormater& f) { f.TOString(0); },
                        +[](const TOtherFormater& f) { f.GetStringMaxSize(); }}) {
        try {
            action(formater);
            ADD_FAILURE() << "nothing raised";
        } catch (const EQRDException&) {
            // This handler must stand before the one for platform::Exception: EQRDException
            // derives from that class, so the wider handler would catch it first.
            ADD_FAILURE() << "engine error raised";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"Unknown DateFormatType");
        }
    }
}

}  // namespace
}  // namespace qrd
