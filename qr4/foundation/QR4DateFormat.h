#pragma once
// Date formats of the older engine: a format text such as "DD.MM.YYYY HH24:NN" turned
// into a token list once (TDateFormater), then used to write date-time values as byte
// text and read them back; the date part routines and the English day and month names
// used by the expression engine's date functions.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/DateTime.h"

namespace qr4 {

using platform::TDateTime;

enum TDateFormatType : uint8_t {
    dfYYYY,   // 0
    dfYY,     // 1
    dfYEAR,   // 2
    dfQ,      // 3
    dfMONTH,  // 4
    dfMON,    // 5
    dfMM,     // 6
    dfM,      // 7
    dfRM,     // 8
    dfDDD,    // 9
    dfDD,     // 10
    dfDAY,    // 11
    dfDY,     // 12
    dfDW,     // 13
    dfD,      // 14
    dfHH12,   // 15
    dfHH24,   // 16
    dfHH,     // 17
    dfH12,    // 18
    dfH24,    // 19
    dfH,      // 20
    dfNN,     // 21
    dfN,      // 22
    dfSS,     // 23
    dfS,      // 24
    dfZZZ,    // 25
    dfZ,      // 26
    dfAMPM,   // 27
    dfText    // 28: literal text
};

struct TDateFormatToken {
    TDateFormatType TokenType = dfText;
    std::string Text;  // the format's characters as written, or the literal text
    friend bool operator==(const TDateFormatToken&, const TDateFormatToken&) = default;
};

namespace QR4DateFormat {

// The texts that select each kind but dfText, indexed by kind; matched ignoring case.
inline constexpr std::array<std::string_view, 28> TokenTexts = {
    "YYYY", "YY",  "YEAR", "Q",  "MONTH", "MON",  "MM",   "M",  "RM",  "DDD",
    "DD",   "DAY", "DY",   "DW", "D",     "HH12", "HH24", "HH", "H12", "H24",
    "H",    "NN",  "N",    "SS", "S",     "ZZZ",  "Z",    "AMPM"};

constexpr int32_t LongestTokenText() {
    size_t longest = 0;
    for (std::string_view text : TokenTexts)
        if (text.size() > longest) longest = text.size();
    return static_cast<int32_t>(longest);
}
// The length of the longest token text (5).
inline constexpr int32_t MaxTokenLength = LongestTokenText();

// English names: DayNames[1..7] Sunday first, MonthNames[1..12]; index 0 is unused.
inline constexpr std::array<std::string_view, 8> DayNames = {
    "", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 13> MonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

// Calendar parts of a date-time; the platform's conversion error outside years 1-9999.
int32_t GetYear(TDateTime dt);
int32_t GetMonth(TDateTime dt);
int32_t GetHour(TDateTime dt);
// 1 January = 1.
int32_t GetDayOfYear(TDateTime dt);
// Monday = 1 ... Sunday = 7, from the day number (1 = 0001-01-01, a Monday).
int32_t GetISODayOfWeek(TDateTime dt);
// Sunday = 1 ... Saturday = 7, from the same day number.
int32_t GetDayOfWeek(TDateTime dt);

}  // namespace QR4DateFormat

class TDateFormater {
public:
    explicit TDateFormater(std::string_view DateFormat);
    TDateFormater(const TDateFormater&) = delete;
    TDateFormater& operator=(const TDateFormater&) = delete;

    // Writes dt by the token list. English names, whatever the locale.
    std::string TOString(TDateTime dt) const;
    // Reads text by the token list: the integer conversion error for a number that
    // does not read, the date or time encoding error for a value off the calendar,
    // 30129 for a wrong AM/PM word.
    TDateTime ToDate(std::string_view str) const;
    // The longest text TOString can write.
    int32_t GetStringMaxSize() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

    // Reads a number at the 1-based position Start: the character there and further
    // decimal digits up to MaxSigns characters in all. Start moves past them.
    static void ConvertStrToWord(int32_t MaxSigns, std::string_view Str, int32_t& Start, uint16_t& w);
    // Reads a Roman month numeral (I .. XII) at the 1-based position Start: the
    // character there and further "I", "V", "X" up to 4 in all; any other run raises
    // the conversion error.
    static void ConvertRMToWord(std::string_view Str, int32_t& Start, uint16_t& w);

private:
    std::vector<TDateFormatToken> FDateFormat;
};

}  // namespace qr4
