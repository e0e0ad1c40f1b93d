#pragma once
// Date parts (year, month, week numbers, ...), English day and month names, and
// TDateFormater: a date format text such as "DD.MM.YYYY HH24:NN" turned into a
// token list once, then used to write date-time values as text and read them back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/DateTime.h"

namespace qrd {

using platform::TDateTime;

enum TDateFormatType : uint8_t {
    dfYYYY,
    dfYY,
    dfYEAR,
    dfQ,
    dfMONTH,
    dfMON,
    dfMM,
    dfM,
    dfRM,
    dfDDD,
    dfDD,
    dfDAY,
    dfDY,
    dfDW,
    dfD,
    dfHH12,
    dfHH24,
    dfHH,
    dfH12,
    dfH24,
    dfH,
    dfNN,
    dfN,
    dfSS,
    dfS,
    dfZZZ,
    dfZ,
    dfAMPM,
    dfText
};

// Number of kinds matched by a token text (every kind but dfText).
inline constexpr size_t DateFormatTokenCount = 28;

// The token texts, indexed by kind (dfYYYY .. dfAMPM).
inline constexpr std::array<std::u16string_view, DateFormatTokenCount> DateFormatTokenTexts = {
    u"YYYY", u"YY",  u"YEAR", u"Q",  u"MONTH", u"MON", u"MM",  u"M",  u"RM", u"DDD",
    u"DD",   u"DAY", u"DY",   u"DW", u"D",     u"HH12", u"HH24", u"HH", u"H12", u"H24",
    u"H",    u"NN",  u"N",    u"SS", u"S",     u"ZZZ", u"Z",   u"AMPM"};

constexpr size_t LongestDateFormatToken() {
    size_t longest = 0;
    for (auto text : DateFormatTokenTexts)
        if (text.size() > longest) longest = text.size();
    return longest;
}

// Length of the longest token text (5, "MONTH").
inline constexpr size_t DateFormatTokenMaxLength = LongestDateFormatToken();

// English names: days indexed by GetDayOfWeek - 1 (Sunday first), months by month - 1.
inline constexpr std::array<std::u16string_view, 7> EnglishDayNames = {
    u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
inline constexpr std::array<std::u16string_view, 12> EnglishMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};

namespace QRDDateFormat {

// Every routine raises the platform's range error (platform::EArithmeticError)
// for a value outside years 1-9999.
int32_t GetYear(TDateTime dt);
TDateTime GetFirstDayOfYear(TDateTime dt);
int32_t GetMonth(TDateTime dt);
// 1 for 1 January ... 366.
int32_t GetDayOfYear(TDateTime dt);
// Sunday = 1 ... Saturday = 7.
int32_t GetDayOfWeek(TDateTime dt);
// Monday = 1 ... Sunday = 7.
int32_t GetISODayOfWeek(TDateTime dt);
// Weeks begin on Monday; week 1 holds 1 January.
int32_t GetWeekOfYear(TDateTime dt);
int32_t GetISOWeekOfYear(TDateTime dt);
void DecodeISOWeek(TDateTime dt, int32_t& isoYear, int32_t& isoWeek, int32_t& isoDayOfWeek);
int32_t GetHour(TDateTime dt);

// The English name of a day (Sunday = 1) or month (1-12); range error outside.
std::u16string_view GetDayName(int32_t dayOfWeek);
std::u16string_view GetMonthName(int32_t month);

}  // namespace QRDDateFormat

struct TDateFormatToken {
    TDateFormatType TokenType = dfText;
    // The format's characters as written, or the literal text.
    std::u16string Text;
};

class TDateFormater {
public:
    explicit TDateFormater(std::u16string_view DateFormat);
    virtual ~TDateFormater();
    TDateFormater(const TDateFormater&) = delete;
    TDateFormater& operator=(const TDateFormater&) = delete;

    std::u16string TOString(TDateTime dt) const;
    TDateTime ToDate(std::u16string_view str) const;
    int32_t GetStringMaxSize() const;
    // Copies the source's tokens; 12200 without a source, 12201 from another class.
    void Assign(const TDateFormater* Source);
    std::u16string DebugGetTokenList() const;
    virtual std::u16string ClassName() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

    // Reads a number at the 1-based index Start: the character there and up to
    // MaxSigns - 1 further digits. Start moves past them.
    static void ConvertStrToWord(int32_t MaxSigns, std::u16string_view Str, int32_t& Start, uint16_t& w);
    // Reads a Roman month numeral (I .. XII) at the 1-based index Start.
    static void ConvertRMToWord(std::u16string_view Str, int32_t& Start, uint16_t& w);

protected:
    std::vector<TDateFormatToken> FDateFormat;
};

}  // namespace qrd
