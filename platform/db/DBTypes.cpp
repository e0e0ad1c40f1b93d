#include "platform/db/DBTypes.h"

#include <cmath>

#include "platform/text/Errors.h"

namespace platform {

namespace {

[[noreturn]] void BadDateTime(double) { throw EConversionError(u"Invalid argument to date decode"); }

int32_t CheckedInt32(double value) {
    if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0) BadDateTime(value);
    return static_cast<int32_t>(value);
}

}  // namespace

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value) {
    int32_t day = 0;
    int32_t msecs = 0;
    if (!TrySplitDateTime(Value, day, msecs)) BadDateTime(Value);
    // `day` counts from 1899-12-30 and is already rounded with the time.
    int32_t year, month, dayOfMonth;
    DecodeDate(static_cast<TDateTime>(day), year, month, dayOfMonth);
    TSQLTimeStamp result;
    result.Year = static_cast<int16_t>(year);
    result.Month = static_cast<uint16_t>(month);
    result.Day = static_cast<uint16_t>(dayOfMonth);
    result.Hour = static_cast<uint16_t>(msecs / 3600000);
    result.Minute = static_cast<uint16_t>(msecs / 60000 % 60);
    result.Second = static_cast<uint16_t>(msecs / 1000 % 60);
    result.Fractions = static_cast<uint32_t>(msecs % 1000);
    return result;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value) {
    auto part = [](uint32_t v) { return static_cast<int32_t>(v > 0x7FFFFFFFu ? 0x7FFFFFFFu : v); };
    return EncodeDateTime(Value.Year, Value.Month, Value.Day, Value.Hour, Value.Minute, Value.Second,
                          part(Value.Fractions));
}

int32_t DateTimeToDateNumber(TDateTime Value) {
    if (!std::isfinite(Value)) BadDateTime(Value);
    return CheckedInt32(std::trunc(Value) + DateDelta);
}

TDateTime DateNumberToDateTime(int32_t Value) { return static_cast<double>(Value) - DateDelta; }

int32_t DateTimeToTimeMSecs(TDateTime Value) {
    if (!std::isfinite(Value)) BadDateTime(Value);
    // The time of day is the fraction's absolute value, on either side of 1899-12-30.
    const double frac = std::fabs(Value - std::trunc(Value));
    return CheckedInt32(std::round(frac * MSecsPerDay)) % MSecsPerDay;
}

TDateTime TimeMSecsToDateTime(int32_t Value) { return static_cast<double>(Value) / MSecsPerDay; }

double DateTimeToMSecs(TDateTime Value) {
    if (!std::isfinite(Value)) return Value;
    // Whole days toward zero, and the fraction's absolute value as the time of day in
    // whole milliseconds (a time that rounds to a whole day runs into the next day).
    const double day = std::trunc(Value);
    return (day + DateDelta) * MSecsPerDay + std::round(std::fabs(Value - day) * MSecsPerDay);
}

TDateTime MSecsToDateTime(double Value) {
    if (!std::isfinite(Value)) return Value;
    // Milliseconds run on linearly; the day and the time of day are composed again.
    double time = std::fmod(Value, static_cast<double>(MSecsPerDay));
    if (time < 0) time += MSecsPerDay;
    if (time >= MSecsPerDay) time = 0;
    const double days = std::round((Value - time) / MSecsPerDay);
    return ComposeDateTime(days - DateDelta, time / MSecsPerDay);
}

std::u16string ExtractFieldName(std::u16string_view Text, size_t& Pos) {
    if (Pos >= Text.size()) return std::u16string();
    size_t end = Text.find(u';', Pos);
    size_t stop = end == std::u16string_view::npos ? Text.size() : end;
    std::u16string_view name = Text.substr(Pos, stop - Pos);
    auto blank = [](char16_t c) { return c <= u' '; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    Pos = end == std::u16string_view::npos ? Text.size() : end + 1;
    return std::u16string(name);
}

}  // namespace platform
