/*
 * Converts between TDateTime, a day count whose fraction is the time of day, and calendar fields
 * or text. Encoding validates the fields, turns them into a day number and a fraction, and joins
 * both in ComposeDateTime. Decoding goes through TrySplitDateTime, which does the range check and
 * the rounding to milliseconds, and then PartsOfDayNumber or TimeOfDay. Text output decodes first
 * and writes digits into a stack buffer, while parsing runs a Scanner over the text and ends in
 * the same TryEncode functions. Functions named Try answer false on bad input; their counterparts
 * raise EConversionError instead.
 */
#include "platform/text/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/text/Errors.h"
#include "platform/text/CodePage.h"

namespace platform {

namespace {

// Lengths of the nested Gregorian cycles: 146097 is 4 * 36524 + 1 and 1461 is 4 * 365 + 1. The
// extra day in each is why PartsOfDayNumber has to cap two of its quotients at 3.
constexpr int32_t DaysPer400Years = 146097;
constexpr int32_t DaysPer100Years = 36524;
constexpr int32_t DaysPer4Years = 1461;
constexpr int32_t DaysPerYear = 365;
// Day numbers counted from 0001-01-01 = 1 of the first and last supported day.
constexpr int32_t FirstDayNumber = 1;
// This is 9999-12-31 by DayNumberOf: 9998 * 365 + 2499 - 99 + 24 + 365 = 3652059.
constexpr int32_t LastDayNumber = 3652059;

// Days before each month, row 1 for leap years. Entry m - 1 is what precedes month m and entry m
// is where it ends, so the thirteenth entry closes December and spares the lookups a special case.
constexpr int32_t CumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

[[noreturn]] void RaiseConversion(std::u16string message) {
    throw EConversionError(std::move(message));
}

[[noreturn]] void RaiseConversion(ConversionErrorKind kind, std::u16string_view text) {
    throw EConversionError(kind, text);
}

// 1-based day number of a valid date (0001-01-01 = 1).
int32_t DayNumberOf(int32_t year, int32_t month, int32_t day) {
    // Only completed years count here; the leap day of the year itself comes in through the table
    // row. For 2000-03-01, 1999 * 365 + 499 - 19 + 4 = 730119 days precede the year, then 60 for
    // January and February and 1 for the day give 730180.
    const int32_t y = year - 1;
    const int32_t leap = IsLeapYear(year) ? 1 : 0;
    return y * DaysPerYear + y / 4 - y / 100 + y / 400 + CumulativeDays[leap][month - 1] + day;
}

// Inverse of DayNumberOf, for day numbers from 1 up. It peels off 400-year, 100-year, 4-year and
// single-year cycles in that order, each step leaving the rest for the next smaller one.
TDateParts PartsOfDayNumber(int32_t dayNumber) {
    int32_t rest = dayNumber - 1;  // days since 0001-01-01
    int32_t year = 1;
    year += (rest / DaysPer400Years) * 400;
    rest %= DaysPer400Years;
    int32_t centuries = rest / DaysPer100Years;
    // Day 146097 (0400-12-31) has rest 146096, which divided by 36524 gives 4, though the cycle
    // has only centuries 0 to 3. Capped at 3, the extra day stays in the rest and the date does
    // not slip into year 401.
    if (centuries == 4) centuries = 3;  // last day of a 400-year cycle
    year += centuries * 100;
    rest -= centuries * DaysPer100Years;
    year += (rest / DaysPer4Years) * 4;
    rest %= DaysPer4Years;
    int32_t years = rest / DaysPerYear;
    // The same day goes on with rest 1460, and 1460 / 365 is again 4. With 3 years taken off, the
    // rest is 365, the last index of leap year 400, which the table turns into December 31.
    if (years == 4) years = 3;  // last day of a leap cycle
    year += years;
    rest -= years * DaysPerYear;
    const auto& table = CumulativeDays[IsLeapYear(year) ? 1 : 0];
    // The rest is now a zero-based day of the year, below the table's last entry, so the search
    // stops at month 12 at the latest.
    int32_t month = 1;
    while (rest >= table[month]) ++month;
    return {year, month, rest - table[month - 1] + 1};
}

// Writes Value's decimal digits at Out, zero-padded to Width; answers the end.
template <typename Char>
Char* PutDigits(Char* Out, int32_t Value, int Width) {
    // Ten digits hold any non-negative int32_t. Value must not be negative, since the remainders
    // would then fall below '0'.
    Char digits[10];
    int count = 0;
    // Digits come out lowest first and are copied back in reverse. Running the body at least once
    // gives 0 its one digit; year 7 with Width 4 becomes "0007".
    do {
        digits[count++] = static_cast<Char>('0' + Value % 10);
        Value /= 10;
    } while (Value > 0 && count < 10);
    for (int i = count; i < Width; ++i) *Out++ = static_cast<Char>('0');
    while (count > 0) *Out++ = digits[--count];
    return Out;
}

// The two digits of Value (0 to 99) at Out; answers the end.
template <typename Char>
Char* PutTwoDigits(Char* Out, int32_t Value) {
    Out[0] = static_cast<Char>('0' + Value / 10);
    Out[1] = static_cast<Char>('0' + Value % 10);
    return Out + 2;
}

// "yyyy-mm-dd" at Out (a year beyond four digits takes its whole width); answers the end.
template <typename Char>
Char* PutDate(Char* Out, const TDateParts& Date) {
    Out = PutDigits(Out, Date.Year, 4);
    *Out++ = static_cast<Char>('-');
    Out = PutTwoDigits(Out, Date.Month);
    *Out++ = static_cast<Char>('-');
    return PutTwoDigits(Out, Date.Day);
}

// "hh:nn:ss" at Out; answers the end.
template <typename Char>
Char* PutTime(Char* Out, const TTimeParts& Time) {
    Out = PutTwoDigits(Out, Time.Hour);
    *Out++ = static_cast<Char>(':');
    Out = PutTwoDigits(Out, Time.Minute);
    *Out++ = static_cast<Char>(':');
    return PutTwoDigits(Out, Time.Second);
}

// The time of day of MilliSeconds since midnight (0 to a day less one).
TTimeParts TimeOfDay(int32_t MilliSeconds) {
    // Strips the units from the smallest up, each division leaving the count of the next unit.
    // 45296789 gives 789 ms, then 45296 s gives 56, 754 min gives 34, and 12 hours remain.
    TTimeParts parts;
    parts.MilliSecond = MilliSeconds % MSecsPerSec;
    MilliSeconds /= MSecsPerSec;
    parts.Second = MilliSeconds % SecsPerMin;
    MilliSeconds /= SecsPerMin;
    parts.Minute = MilliSeconds % MinsPerHour;
    parts.Hour = MilliSeconds / MinsPerHour;
    return parts;
}

// The texts below are written into a stack buffer of this many characters.
constexpr int TextRoom = 48;

// "yyyy-mm-dd" of Value at Out; answers the end.
template <typename Char>
Char* PutDateText(Char* Out, TDateTime value) {
    // The value is decoded before the first character is written, so a value out of range raises
    // with the buffer untouched.
    return PutDate(Out, DecodeDate(value));
}

// "hh:nn:ss" of Value at Out; answers the end.
template <typename Char>
Char* PutTimeText(Char* Out, TDateTime value) {
    // Milliseconds are dropped, not rounded, so 12:34:56.789 is written as 12:34:56.
    return PutTime(Out, DecodeTime(value));
}

// The date's text, a blank and the time's text ("yyyy-mm-dd hh:nn:ss") at Out; answers
// the end. A value out of range raises the date's error, as the date's text does.
template <typename Char>
Char* PutDateTimeText(Char* Out, TDateTime value) {
    // The value split once for both (DecodeDate and DecodeTime would each split it).
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) RaiseConversion(u"Invalid argument to date decode");
    // TrySplitDateTime counts from TDateTime's day 0, PartsOfDayNumber from 0001-01-01 = 1;
    // DateDelta shifts between the two.
    const TDateParts date = PartsOfDayNumber(day + DateDelta);
    const TTimeParts time = TimeOfDay(ms);
    Out = PutDate(Out, date);
    *Out++ = static_cast<Char>(' ');
    return PutTime(Out, time);
}

// One of the Put...Text writers above as a new string.
template <typename Char, Char* (*Put)(Char*, TDateTime)>
std::basic_string<Char> Text(TDateTime value) {
    Char text[TextRoom];
    // Put returns the end of what it wrote, so the buffer's start and that end form the range the
    // string is built from; no terminating zero is needed.
    return std::basic_string<Char>(text, Put(text, value));
}

// One of the Put...Text writers above into Result, reusing its room; Result is left
// alone when the value raises.
template <char16_t* (*Put)(char16_t*, TDateTime)>
void TextInto(TDateTime value, std::u16string& Result) {
    char16_t text[TextRoom];
    const char16_t* end = Put(text, value);
    Result.assign(text, static_cast<size_t>(end - text));
}

// A small scanner over ASCII-only syntax; works on both text widths.
template <typename Char>
class Scanner {
public:
    explicit Scanner(std::basic_string_view<Char> text) : FText(text) {}

    void SkipBlanks() {
        while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    // Moves on only when the character matches, so a failed Take can be used to test for an
    // optional part.
    bool Take(char c) {
        if (FPos < FText.size() && FText[FPos] == static_cast<Char>(c)) {
            ++FPos;
            return true;
        }
        return false;
    }
    bool AtBlank() const { return FPos < FText.size() && IsBlank(FText[FPos]); }
    // Reads 1..maxDigits decimal digits; the value and the count taken.
    bool Number(int maxDigits, int32_t& value, int* digitsTaken = nullptr) {
        int count = 0;
        value = 0;
        // The digit limit also keeps the value from overflowing, as callers ask for four digits at
        // most.
        while (FPos < FText.size() && count < maxDigits && IsDigit(FText[FPos])) {
            value = value * 10 + static_cast<int32_t>(FText[FPos] - static_cast<Char>('0'));
            ++FPos;
            ++count;
        }
        if (digitsTaken) *digitsTaken = count;
        // A further digit after maxDigits is a failure, not the start of the next field: "12345"
        // is refused as a year instead of being read as 1234. The digits already read stay
        // consumed, so callers give up on false.
        return count > 0 && !(FPos < FText.size() && IsDigit(FText[FPos]));
    }

private:
    static bool IsDigit(Char c) { return c >= static_cast<Char>('0') && c <= static_cast<Char>('9'); }
    static bool IsBlank(Char c) { return c == static_cast<Char>(' ') || c == static_cast<Char>('\t'); }

    std::basic_string_view<Char> FText;
    size_t FPos = 0;
};

// Accepts one or two digits for month and day and one to four for the year, taken literally:
// "24-1-5" is in year 24. The fields are checked against the calendar only once all three are
// read, so "2024-2-30" fails in TryEncodeDate.
template <typename Char>
bool ScanDate(Scanner<Char>& s, TDateTime& result) {
    int32_t year = 0, month = 0, day = 0;
    return s.Number(4, year) && s.Take('-') && s.Number(2, month) && s.Take('-') && s.Number(2, day) &&
           TryEncodeDate(year, month, day, result);
}

// Seconds are optional, and so is a fraction after them, but a separator once taken demands
// digits: "12:30" passes while "12:30:" and "12:30:05." fail.
template <typename Char>
bool ScanTime(Scanner<Char>& s, TDateTime& result) {
    int32_t hour = 0, minute = 0, second = 0, milliSecond = 0;
    if (!s.Number(2, hour) || !s.Take(':') || !s.Number(2, minute)) return false;
    if (s.Take(':')) {
        if (!s.Number(2, second)) return false;
        if (s.Take('.')) {
            int digits = 0;
            if (!s.Number(3, milliSecond, &digits)) return false;
            // The digits are a decimal fraction, so missing places are filled on the right: ".5"
            // reads as 5 with one digit and becomes 500 ms, ".05" becomes 50.
            for (; digits < 3; ++digits) milliSecond *= 10;
        }
    }
    return TryEncodeTime(hour, minute, second, milliSecond, result);
}

// Matches the entire text, with blanks allowed at both ends. When both parts are asked for, the
// time may be absent and counts as midnight.
template <typename Char>
bool ScanWhole(std::basic_string_view<Char> text, TDateTime& result, bool date, bool time) {
    Scanner<Char> s(text);
    s.SkipBlanks();
    TDateTime datePart = 0, timePart = 0;
    if (date) {
        if (!ScanDate(s, datePart)) return false;
        // Only a blank may lead to the time. Any other character after the date, as in
        // "2024-01-01T10:00", is left for the end check below, which refuses it.
        if (time && s.AtBlank()) {
            s.SkipBlanks();
            if (!s.AtEnd() && !ScanTime(s, timePart)) return false;
        }
    } else if (!ScanTime(s, timePart)) {
        return false;
    }
    s.SkipBlanks();
    if (!s.AtEnd()) return false;
    // Assigned only after the whole text has matched, so a failed parse leaves the caller's result
    // as it was.
    result = ComposeDateTime(datePart, timePart);
    return true;
}

}  // namespace

bool IsLeapYear(int32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Answers 0 for a month outside 1 to 12, which also keeps the table index in range.
int32_t DaysInMonth(int32_t year, int32_t month) {
    if (month < 1 || month > 12) return 0;
    const auto& table = CumulativeDays[IsLeapYear(year) ? 1 : 0];
    return table[month] - table[month - 1];
}

// The month is checked before the day because the day's limit depends on it. The result is a whole
// number of days and is written only on success.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& result) {
    if (year < MinYear || year > MaxYear || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    result = static_cast<TDateTime>(DayNumberOf(year, month, day) - DateDelta);
    return true;
}

// Upper limits are exclusive, so 24:00 and second 60 are refused. The largest sum, 86399999 ms,
// fits int32_t, and the result stays below 1: 12:00 gives 0.5.
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t milliSecond, TDateTime& result) {
    if (hour < 0 || hour >= HoursPerDay || minute < 0 || minute >= MinsPerHour || second < 0 ||
        second >= SecsPerMin || milliSecond < 0 || milliSecond >= MSecsPerSec)
        return false;
    const int32_t ms = ((hour * MinsPerHour + minute) * SecsPerMin + second) * MSecsPerSec + milliSecond;
    result = static_cast<TDateTime>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) RaiseConversion(ConversionErrorKind::InvalidDateEncode, u"");
    return result;
}

TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t milliSecond) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, milliSecond, result))
        RaiseConversion(ConversionErrorKind::InvalidTimeEncode, u"");
    return result;
}

// Before day 0 the fraction is subtracted, because TrySplitDateTime reads its absolute value as
// the time of day. Day -1 at 06:00 is -1.25; adding would give -0.75, which splits as day 0 at
// 18:00.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                         int32_t second, int32_t milliSecond) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, milliSecond));
}

// The one place that decides which values are valid; decoding and formatting all pass through it.
// On false the outputs may already have been written, so they mean nothing then.
bool TrySplitDateTime(TDateTime value, int32_t& day, int32_t& milliSeconds) {
    // NaN and the infinities have to go first: a NaN would pass the magnitude comparison below and
    // reach the integer conversion.
    if (!std::isfinite(value)) return false;
    const double magnitude = std::fabs(value);
    // Beyond the supported range: refuse before converting to an integer.
    if (magnitude > static_cast<double>(LastDayNumber) + 1.0) return false;
    // The day toward zero and the fraction's absolute value as the time of day; a time
    // that rounds to a whole day is the next midnight, on either side of zero.
    const double whole = std::trunc(value);
    int64_t days = static_cast<int64_t>(whole);
    // Rounding to the nearest millisecond absorbs the error of storing a time as a binary
    // fraction; truncating could turn a time into the millisecond before it.
    int64_t time = std::llround(std::fabs(value - whole) * MSecsPerDay);
    if (time == MSecsPerDay) {
        // Adding one is right for negative values too: -1.9999999999 is the last instant of day
        // -1, so it becomes day 0 at midnight.
        ++days;
        time = 0;
    }
    day = static_cast<int32_t>(days);
    milliSeconds = static_cast<int32_t>(time);
    // The magnitude test is symmetric around day 0 while the supported range is not, so the exact
    // limits are applied here, after rounding may have moved the day.
    const int32_t dayNumber = day + DateDelta;
    return dayNumber >= FirstDayNumber && dayNumber <= LastDayNumber;
}

bool TryDecodeDate(TDateTime value, TDateParts& parts) {
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) return false;
    parts = PartsOfDayNumber(day + DateDelta);
    return true;
}

bool TryDecodeTime(TDateTime value, TTimeParts& parts) {
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) return false;
    parts = TimeOfDay(ms);
    return true;
}

TDateParts DecodeDate(TDateTime value) {
    TDateParts parts;
    if (!TryDecodeDate(value, parts)) RaiseConversion(u"Invalid argument to date decode");
    return parts;
}

TTimeParts DecodeTime(TDateTime value) {
    TTimeParts parts;
    if (!TryDecodeTime(value, parts)) RaiseConversion(u"Invalid argument to time decode");
    return parts;
}

void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day) {
    // Decoded into a local first, so the caller's variables keep their values when this raises.
    const TDateParts parts = DecodeDate(value);
    year = parts.Year;
    month = parts.Month;
    day = parts.Day;
}

void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milliSecond) {
    const TTimeParts parts = DecodeTime(value);
    hour = parts.Hour;
    minute = parts.Minute;
    second = parts.Second;
    milliSecond = parts.MilliSecond;
}

void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& minute, int32_t& second, int32_t& milliSecond) {
    // The date goes first, so a bad value raises the date's error before any output is set. Both
    // calls apply the same range check, so the time cannot fail once the date has passed.
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, milliSecond);
}

// Numbers the days from 1 for Sunday to 7 for Saturday. The remainder can be negative for days
// before 0, hence the added 7: day 0 gives 13 % 7 + 1 = 7, and day -1 gives 12 % 7 + 1 = 6, a
// Friday.
int32_t DayOfWeek(TDateTime value) {
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) RaiseConversion(u"Invalid argument to date decode");
    // Day 0 (1899-12-30) was a Saturday.
    return ((day % 7) + 7 + 6) % 7 + 1;
}

// Differs from plain truncation when the time rounds up to midnight: the answer is then the
// following day.
TDateTime DateOf(TDateTime value) {
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) RaiseConversion(u"Invalid argument to date decode");
    return static_cast<TDateTime>(day);
}

// The answer is never negative and is rounded to whole milliseconds: -1.25 gives 0.25, that is
// 06:00.
TDateTime TimeOf(TDateTime value) {
    int32_t day = 0, ms = 0;
    if (!TrySplitDateTime(value, day, ms)) RaiseConversion(u"Invalid argument to time decode");
    return static_cast<TDateTime>(ms) / MSecsPerDay;
}

std::u16string DateToStr(TDateTime value) { return Text<char16_t, PutDateText<char16_t>>(value); }
std::u16string TimeToStr(TDateTime value) { return Text<char16_t, PutTimeText<char16_t>>(value); }
std::u16string DateTimeToStr(TDateTime value) { return Text<char16_t, PutDateTimeText<char16_t>>(value); }
void DateToStrInto(TDateTime value, std::u16string& text) { TextInto<PutDateText<char16_t>>(value, text); }
void TimeToStrInto(TDateTime value, std::u16string& text) { TextInto<PutTimeText<char16_t>>(value, text); }
void DateTimeToStrInto(TDateTime value, std::u16string& text) { TextInto<PutDateTimeText<char16_t>>(value, text); }
// The output is all ASCII, so the same writers fill bytes directly and no code page conversion is
// needed.
std::string DateToAnsiStr(TDateTime value) { return Text<char, PutDateText<char>>(value); }
std::string TimeToAnsiStr(TDateTime value) { return Text<char, PutTimeText<char>>(value); }
std::string DateTimeToAnsiStr(TDateTime value) { return Text<char, PutDateTimeText<char>>(value); }

// The two flags say which parts the text may hold. With the date alone, a time after it makes the
// parse fail instead of being ignored.
bool TryStrToDate(std::u16string_view text, TDateTime& result) { return ScanWhole(text, result, true, false); }
bool TryStrToTime(std::u16string_view text, TDateTime& result) { return ScanWhole(text, result, false, true); }
bool TryStrToDateTime(std::u16string_view text, TDateTime& result) {
    return ScanWhole(text, result, true, true);
}
bool TryStrToDate(std::string_view text, TDateTime& result) { return ScanWhole(text, result, true, false); }
bool TryStrToTime(std::string_view text, TDateTime& result) { return ScanWhole(text, result, false, true); }
bool TryStrToDateTime(std::string_view text, TDateTime& result) { return ScanWhole(text, result, true, true); }

TDateTime StrToDate(std::u16string_view text) {
    TDateTime result = 0;
    if (!TryStrToDate(text, result)) RaiseConversion(ConversionErrorKind::InvalidDate, text);
    return result;
}

TDateTime StrToTime(std::u16string_view text) {
    TDateTime result = 0;
    if (!TryStrToTime(text, result)) RaiseConversion(ConversionErrorKind::InvalidTime, text);
    return result;
}

TDateTime StrToDateTime(std::u16string_view text) {
    TDateTime result = 0;
    if (!TryStrToDateTime(text, result)) RaiseConversion(ConversionErrorKind::InvalidDateTime, text);
    return result;
}

TDateTime StrToDate(std::string_view text) {
    TDateTime result = 0;
    // The bytes are parsed as they are; widening happens only on failure, because the error takes
    // UTF-16 text.
    if (!TryStrToDate(text, result)) RaiseConversion(ConversionErrorKind::InvalidDate, AnsiToWide(text));
    return result;
}

TDateTime StrToTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryStrToTime(text, result)) RaiseConversion(ConversionErrorKind::InvalidTime, AnsiToWide(text));
    return result;
}

TDateTime StrToDateTime(std::string_view text) {
    TDateTime result = 0;
    if (!TryStrToDateTime(text, result))
        RaiseConversion(ConversionErrorKind::InvalidDateTime, AnsiToWide(text));
    return result;
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds both come from this single reading, so they cannot straddle a
    // change of second.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // Fills the caller's own structure, unlike localtime with its shared buffer, so concurrent
    // calls do not disturb each other.
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0. A leap second reported as 60 is held at 59,
    // since EncodeTime would raise on it.
    return ComposeDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                                      static_cast<int32_t>(ms % 1000)));
}

}  // namespace platform
