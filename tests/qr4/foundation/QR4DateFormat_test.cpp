/*
 * Pins down how TDateFormater splits a format string into tokens and uses them in both directions,
 * writing a TDateTime as text with TOString and reading text back with ToDate. Tables of format,
 * input and expected result drive most tests, each row with a formatter of its own. The static
 * readers for Roman months and digits, the size estimate and the date-part helpers of
 * QR4DateFormat are checked directly.
 */
#include "qr4/foundation/QR4DateFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "platform/text/Errors.h"

namespace qr4 {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;
using platform::EncodeTime;
using test_support::Raised;

TEST(QR4DateFormatTest, Tokenising) {
    struct Case {
        std::string Format;
        std::vector<TDateFormatToken> Tokens;
    };
    // Tokens match in any letter case but keep the format's spelling, and the longest one wins:
    // "YYY" gives YY and a leftover "Y" as text. Quoted text loses its quotes, either kind can
    // enclose the other, and an empty pair still yields an empty text token.
    const Case cases[] = {
        {"DD.MM.YYYY", {{dfDD, "DD"}, {dfText, "."}, {dfMM, "MM"}, {dfText, "."}, {dfYYYY, "YYYY"}}},
        {"'Week' DW", {{dfText, "Week"}, {dfText, " "}, {dfDW, "DW"}}},
        {"month dd", {{dfMONTH, "month"}, {dfText, " "}, {dfDD, "dd"}}},
        {"YYY", {{dfYY, "YY"}, {dfText, "Y"}}},
        {"HH24:NN", {{dfHH24, "HH24"}, {dfText, ":"}, {dfNN, "NN"}}},
        {"DDDT\"'\"''", {{dfDDD, "DDD"}, {dfText, "T"}, {dfText, "'"}, {dfText, ""}}},
        {"MON", {{dfMON, "MON"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Format).Tokens(), c.Tokens) << c.Format;
    EXPECT_EQ(QR4DateFormat::MaxTokenLength, 5);
}

TEST(QR4DateFormatTest, Formatting) {
    struct Case {
        std::string Format;
        TDateTime Value;
        std::string Text;
    };
    // Doubled letters pad with zeros and single ones do not, so 45 milliseconds are "45" for Z and
    // "045" for ZZZ. On the 12-hour clock hour 0 is written as 12 AM and hour 13 as 01 PM. In the
    // last row DDD is the day of the year: 243 days up to the end of August plus 5 make 248.
    const Case cases[] = {
        {"DD.MM.YYYY", EncodeDate(2011, 3, 31), "31.03.2011"},
        {"'Week' DW", EncodeDate(2011, 4, 3), "Week 7"},  // a Sunday
        {"HH12 AMPM", EncodeTime(0, 30, 0, 0), "12 AM"},
        {"HH12 AMPM", EncodeTime(12, 0, 0, 0), "12 PM"},
        {"HH12 AMPM", EncodeTime(13, 5, 0, 0), "01 PM"},
        {"H:N:S.Z", EncodeTime(9, 5, 7, 45), "9:5:7.45"},
        {"HH24:NN:SS.ZZZ", EncodeTime(9, 5, 7, 45), "09:05:07.045"},
        {"DAY DY MONTH MON", EncodeDate(2011, 3, 31), "Thursday Thu March Mar"},
        {"Q RM DDD D M YY", EncodeDate(2011, 9, 5), "3 IX 248 5 9 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Format).TOString(c.Value), c.Text) << c.Format;
}

TEST(QR4DateFormatTest, Parsing) {
    struct Case {
        std::string Format;
        std::string Text;
        TDateTime Value;
    };
    // Two-digit years fall in different centuries: 05 is 2005 and 45 is 1945. A quarter stands for
    // its first month, so 2 gives (2 - 1) * 3 + 1 = 4, April, and a missing day counts as 1.
    // Milliseconds are read as a whole number, not as a fraction: ".5" is 5 ms, not 500.
    const Case cases[] = {
        {"DD.MM.YYYY", "31.03.2011", EncodeDate(2011, 3, 31)},
        {"DD.MM.YY", "01.02.05", EncodeDate(2005, 2, 1)},
        {"DD.MM.YY", "01.02.45", EncodeDate(1945, 2, 1)},
        {"Q/DD/YYYY", "2/15/2011", EncodeDate(2011, 4, 15)},
        {"HH:NN", "13:05", EncodeTime(13, 5, 0, 0)},
        {"HH12 AMPM", "12 AM", 0.0},
        {"HH12 AMPM", "12 PM", EncodeTime(12, 0, 0, 0)},
        {"HH12 AMPM", "00 PM", EncodeTime(12, 0, 0, 0)},
        {"HH12 AMPM", "01 pm", EncodeTime(13, 0, 0, 0)},
        {"DD MONTH YYYY", "15 January 2011", EncodeDate(2011, 1, 15)},
        {"MON DD YYYY", "Feb 01 2011", EncodeDate(2011, 2, 1)},
        {"Q/YYYY", "2/2011", EncodeDate(2011, 4, 1)},
        {"RM YYYY", "IV 2011", EncodeDate(2011, 4, 1)},
        {"RM YYYY", "XII 2011", EncodeDate(2011, 12, 1)},
        {"DD.MM.YYYY HH24:NN:SS.ZZZ", "31.03.2011 23:59:58.5", EncodeDateTime(2011, 3, 31, 23, 59, 58, 5)},
        {"DAY, DD.MM.YYYY", "Thursday, 31.03.2011", EncodeDate(2011, 3, 31)},
        {"DD.MM", "31.03", 0.0},  // no year: the zero date
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(TDateFormater(c.Format).ToDate(c.Text), c.Value) << c.Format << " " << c.Text;
}

TEST(QR4DateFormatTest, DateFormatParsingCorners) {
    using platform::EncodeDate;
    using platform::EncodeTime;
    struct Case {
        std::string Format;
        std::string Text;
        TDateTime Value;
    };
    // DDD and DW numbers are read past without setting the day: "090 2011" stays at 1 January.
    // Month names match in any letter case.
    const Case cases[] = {
        {"HH12 AMPM", "00 AM", 0.0},
        {"HH AMPM", "11 AM", EncodeTime(11, 0, 0, 0)},
        {"H12:NN AMPM", "12:30 AM", EncodeTime(0, 30, 0, 0)},
        {"MON DD YYYY", "feb 01 2011", EncodeDate(2011, 2, 1)},
        {"MONTH YYYY", "MARCH 2011", EncodeDate(2011, 3, 1)},
        {"DY DD.MM.YYYY", "Thu 31.03.2011", EncodeDate(2011, 3, 31)},
        {"DDD YYYY", "090 2011", EncodeDate(2011, 1, 1)},
        {"DW DD.MM.YYYY", "4 31.03.2011", EncodeDate(2011, 3, 31)},
        {"YYYY", "2011", EncodeDate(2011, 1, 1)},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TDateFormater(c.Format).ToDate(c.Text), c.Value) << c.Format << " " << c.Text;

    // With AMPM in the format, H and HH follow the 12-hour clock as well: 23:00 becomes "11 PM".
    const struct {
        const char* Format;
        TDateTime Value;
        const char* Text;
    } writes[] = {
        {"H12 AMPM", EncodeTime(0, 5, 0, 0), "12 AM"},
        {"H AMPM", EncodeTime(23, 0, 0, 0), "11 PM"},
        {"HH AMPM", EncodeTime(11, 59, 0, 0), "11 AM"},
    };
    for (const auto& w : writes) EXPECT_EQ(TDateFormater(w.Format).TOString(w.Value), w.Text) << w.Format;
}

TEST(QR4DateFormatTest, ParsingFailures) {
    // A wrong AM/PM word raises a coded error with its own message; the failures in the table
    // below arrive as platform::EConversionError and are told apart by their kind.
    const auto ampm = Raised([] { TDateFormater("HH12 AMPM").ToDate("01 XM"); });
    EXPECT_EQ(ampm.Code, 30129);
    EXPECT_NE(ampm.Message.find("AM/PM word expected, but 'XM' found"), std::string::npos) << ampm.Message;

    struct Case {
        std::string Format;
        std::string Text;
        platform::ConversionErrorKind Kind;
    };
    // The kind shows which stage fails: "x1" and the three-digit year fail while digits are read,
    // whereas 32 and 24 read well as numbers and fail only when the date or time is encoded.
    const Case cases[] = {
        {"RM YYYY", "IIII 2011", platform::ConversionErrorKind::InvalidInteger},
        {"DD.MM.YYYY", "32.01.2011", platform::ConversionErrorKind::InvalidDateEncode},
        {"DD.MM.YYYY", "x1.01.2011", platform::ConversionErrorKind::InvalidInteger},
        {"DD.MM.YYYY", "01.01.201", platform::ConversionErrorKind::InvalidInteger},
        {"HH24:NN", "24:00", platform::ConversionErrorKind::InvalidTimeEncode},
        {"MONTH YYYY", "Smarch 2011", platform::ConversionErrorKind::InvalidDate},
    };
    for (const auto& c : cases) {
        try {
            TDateFormater(c.Format).ToDate(c.Text);
            // Reached only when ToDate accepts the text, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.Format << " " << c.Text;
        } catch (const platform::EConversionError& e) {
            EXPECT_EQ(e.Kind(), c.Kind) << c.Format << " " << c.Text;
        }
    }
}

TEST(QR4DateFormatTest, RomanAndDigitReaders) {
    struct Case {
        std::string Text;
        uint16_t Month;
        int32_t Next;
    };
    // Positions are 1-based, and start is left just behind the text consumed: "VIII" moves it from
    // 1 to 5, while "I 2" stops at the space and leaves it at 2.
    const Case roman[] = {{"IV", 4, 3}, {"IX", 9, 3}, {"VIII", 8, 5}, {"I 2", 1, 2}, {"XII", 12, 4}};
    for (const auto& c : roman) {
        int32_t start = 1;
        uint16_t w = 0;
        TDateFormater::ConvertRMToWord(c.Text, start, w);
        EXPECT_EQ(w, c.Month) << c.Text;
        EXPECT_EQ(start, c.Next) << c.Text;
    }
    int32_t start = 2;
    uint16_t w = 0;
    // Reads two digits from position 2, "12", and leaves the 3 unread at position 4.
    TDateFormater::ConvertStrToWord(2, "x123", start, w);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(start, 4);
}

TEST(QR4DateFormatTest, StringMaxSize) {
    // The size is the sum of the longest text of each token: "MONTH DD" needs 9 for September, 1
    // for the space and 2 for the day, 12 in all, and RM needs 4 for "VIII".
    const std::pair<std::string, int32_t> cases[] = {
        {"DD.MM.YYYY", 10}, {"MONTH DD", 12}, {"RM", 4}, {"DAY", 12}, {"HH12 AMPM", 5}, {"'abc' Q ZZZ", 9},
    };
    for (const auto& [format, size] : cases) EXPECT_EQ(TDateFormater(format).GetStringMaxSize(), size) << format;
}

TEST(QR4DateFormatTest, DateParts) {
    const TDateTime sunday = EncodeDateTime(2011, 4, 3, 15, 0, 0, 0);
    EXPECT_EQ(QR4DateFormat::GetYear(sunday), 2011);
    EXPECT_EQ(QR4DateFormat::GetMonth(sunday), 4);
    EXPECT_EQ(QR4DateFormat::GetHour(sunday), 15);
    // 31 + 28 + 31 days before April, plus 3.
    EXPECT_EQ(QR4DateFormat::GetDayOfYear(sunday), 93);
    EXPECT_EQ(QR4DateFormat::GetDayOfYear(EncodeDate(2011, 1, 1)), 1);
    // Two numberings meet here: GetDayOfWeek counts from Sunday = 1 and matches the 1-based
    // DayNames, while the ISO form counts from Monday = 1 and ends with Sunday = 7.
    EXPECT_EQ(QR4DateFormat::GetDayOfWeek(sunday), 1);
    EXPECT_EQ(QR4DateFormat::GetISODayOfWeek(sunday), 7);
    EXPECT_EQ(QR4DateFormat::GetISODayOfWeek(EncodeDate(1, 1, 1)), 1);  // a Monday
    EXPECT_EQ(QR4DateFormat::DayNames[1], "Sunday");
    EXPECT_EQ(QR4DateFormat::MonthNames[12], "December");
}

}  // namespace
}  // namespace qr4
