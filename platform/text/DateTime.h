#pragma once
// Calendar arithmetic on TDateTime and the fixed date and time text forms.
//
// A TDateTime is a double: the whole part counts days since 1899-12-30 and the
// fraction is the time of day. For values below zero the whole part (taken toward
// zero) is still the day and the fraction's absolute value is the time of day, so
// -1.25 is 1899-12-29 06:00. The calendar is the proleptic Gregorian one, years 1-9999.
//
// Text forms (one set, independent of any locale): dates "yyyy-mm-dd", times
// "hh:nn:ss", date-times the two joined by one blank. Reading accepts blanks around
// the text, fewer digits per field, optional seconds and optional ".zzz" fractions
// of a second. Every failure raises platform::EConversionError.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerHour = 60;
constexpr int32_t SecsPerMin = 60;
constexpr int32_t MSecsPerSec = 1000;
constexpr int32_t MinsPerDay = HoursPerDay * MinsPerHour;
constexpr int32_t SecsPerDay = MinsPerDay * SecsPerMin;
constexpr int32_t MSecsPerDay = SecsPerDay * MSecsPerSec;
// Days from 0001-01-01 (day 1) to 1899-12-30 (TDateTime 0).
constexpr int32_t DateDelta = 693594;
constexpr int32_t MinYear = 1;
constexpr int32_t MaxYear = 9999;
// TDateTime of 0001-01-01 and of 9999-12-31.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.0;

struct TDateParts {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
};

struct TTimeParts {
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t MilliSecond = 0;
};

bool IsLeapYear(int32_t year);
// Days in a month (1-12) of a year; 0 for a month outside 1-12.
int32_t DaysInMonth(int32_t year, int32_t month);

// Encoding. The Try forms return false on a field out of range; the others raise
// EConversionError ("Invalid argument to date encode" / "... time encode").
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& result);
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t milliSecond, TDateTime& result);
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);
TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t milliSecond);
// Joins a date (a whole day number) and a time of day (0 <= time < 1) the way
// described above: days below zero subtract the time.
// The current local date and time (milliseconds kept).
TDateTime Now();
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                         int32_t second, int32_t milliSecond);

// Splits a value into its day number and its time of day in milliseconds,
// rounding to the nearest millisecond (so 0.99999999999 is the next midnight).
// Returns false for NaN, infinities and days outside years 1-9999.
bool TrySplitDateTime(TDateTime value, int32_t& day, int32_t& milliSeconds);

// Decoding. The Try forms return false for values outside years 1-9999 (and NaN);
// the others raise EConversionError.
bool TryDecodeDate(TDateTime value, TDateParts& parts);
bool TryDecodeTime(TDateTime value, TTimeParts& parts);
TDateParts DecodeDate(TDateTime value);
TTimeParts DecodeTime(TDateTime value);
void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day);
void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milliSecond);
void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& minute, int32_t& second, int32_t& milliSecond);

// 1 = Sunday ... 7 = Saturday. Raises EConversionError outside years 1-9999.
int32_t DayOfWeek(TDateTime value);
// The day part (whole days, time of day dropped) and the time of day (0 <= t < 1).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Text forms. Writing drops the milliseconds. Raises EConversionError for values
// outside years 1-9999.
std::u16string DateToStr(TDateTime value);
std::u16string TimeToStr(TDateTime value);
std::u16string DateTimeToStr(TDateTime value);
// The same texts written into Text, reusing its room (a loop over many values
// allocates nothing once Text has room); Text is left alone when the value raises.
void DateToStrInto(TDateTime value, std::u16string& text);
void TimeToStrInto(TDateTime value, std::u16string& text);
void DateTimeToStrInto(TDateTime value, std::u16string& text);
std::string DateToAnsiStr(TDateTime value);
std::string TimeToAnsiStr(TDateTime value);
std::string DateTimeToAnsiStr(TDateTime value);

// Reading: "yyyy-mm-dd"; "hh:nn[:ss[.zzz]]"; a date-time is a date, blanks, a time,
// or a date alone (midnight). Years 1-4 digits, other fields 1-2 digits, the
// fraction of a second 1-3 digits (".25" is 250 ms).
bool TryStrToDate(std::u16string_view text, TDateTime& result);
bool TryStrToTime(std::u16string_view text, TDateTime& result);
bool TryStrToDateTime(std::u16string_view text, TDateTime& result);
TDateTime StrToDate(std::u16string_view text);
TDateTime StrToTime(std::u16string_view text);
TDateTime StrToDateTime(std::u16string_view text);
// The same for ANSI text.
bool TryStrToDate(std::string_view text, TDateTime& result);
bool TryStrToTime(std::string_view text, TDateTime& result);
bool TryStrToDateTime(std::string_view text, TDateTime& result);
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

}  // namespace platform
