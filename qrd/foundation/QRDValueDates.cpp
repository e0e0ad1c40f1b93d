// DATEADD and DATEDIFF on TQRDVariant, and the moment arithmetic behind them.

#include <algorithm>
#include <cstdint>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueFunctions.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

// Days here count from 1899-12-30 as day 0, so earlier dates are negative.
constexpr int64_t MSecsPerDay = platform::MSecsPerDay;
constexpr int64_t FirstDay = static_cast<int64_t>(platform::MinDateTime);  // 0001-01-01
constexpr int64_t LastDay = static_cast<int64_t>(platform::MaxDateTime);   // 9999-12-31

// Rounds toward negative infinity, where C++ division truncates toward zero: -1 / 7 is 0, but
// FloorDiv(-1, 7) is -1. The day and unit counts below need this for moments before day 0.
int64_t FloorDiv(int64_t A, int64_t B) {
    const int64_t q = A / B;
    return (A % B != 0 && ((A < 0) != (B < 0))) ? q - 1 : q;
}

int64_t UnitMSecs(TQRDDatePart DatePart) {
    switch (DatePart) {
        case dpHOUR:
            return 3600000;
        case dpMINUTE:
            return 60000;
        case dpSECOND:
            return 1000;
        default:
            return 1;
    }
}

platform::TDateParts PartsOfDay(int64_t Day) {
    platform::TDateParts parts;
    platform::TryDecodeDate(static_cast<double>(Day), parts);
    return parts;
}

// Failures of the date functions: caught below and turned into NULL.
struct TDateFailure {};

}  // namespace

bool MomentOfDateTime(double DateTime, TQRDMoment& Moment) {
    int32_t day = 0;
    int32_t ms = 0;
    if (!platform::TrySplitDateTime(DateTime, day, ms)) return false;
    Moment = {day, ms};
    return true;
}

// Month-based parts fail before Moment is touched; the other parts change it first and test the
// range at the end, so after false its content must not be used.
bool AddToMoment(TQRDDatePart DatePart, int64_t Number, TQRDMoment& Moment) {
    switch (DatePart) {
        case dpYEAR:
        case dpQUARTER:
        case dpMONTH: {
            const int64_t perUnit = DatePart == dpYEAR ? 12 : DatePart == dpQUARTER ? 3 : 1;
            const platform::TDateParts parts = PartsOfDay(Moment.Day);
            // Months are counted as one running number. 2024-01-31 plus one month is 24288 + 0 + 1
            // = 24289, which splits into year 2024 and month 2; the day is then cut from 31 to 29,
            // the length of that month. The time of day stays as it was.
            const int64_t months = int64_t{parts.Year} * 12 + (parts.Month - 1) + Number * perUnit;
            const int64_t year = FloorDiv(months, 12);
            if (year < platform::MinYear || year > platform::MaxYear) return false;
            const auto y = static_cast<int32_t>(year);
            const auto m = static_cast<int32_t>(months - year * 12 + 1);
            const int32_t d = std::min(parts.Day, platform::DaysInMonth(y, m));
            Moment.Day = static_cast<int64_t>(platform::EncodeDate(y, m, d));
            return true;
        }
        case dpDAY:
        case dpWEEK:
            Moment.Day += DatePart == dpWEEK ? Number * 7 : Number;
            break;
        case dpHOUR:
        case dpMINUTE:
        case dpSECOND:
        case dpMILLISECOND: {
            // Day and time are joined so that a carry crosses midnight: 23:00 plus 2 hours ends at
            // 3600000 ms on the next day. Flooring keeps MSec from going negative on days before
            // day 0. With the 32-bit count DateAdd passes, the product stays below 8e15, far
            // inside int64_t.
            const int64_t total = Moment.Day * MSecsPerDay + Moment.MSec + Number * UnitMSecs(DatePart);
            Moment.Day = FloorDiv(total, MSecsPerDay);
            Moment.MSec = total - Moment.Day * MSecsPerDay;
            break;
        }
        default:
            return true;
    }
    return Moment.Day >= FirstDay && Moment.Day <= LastDay;
}

// Counts the unit boundaries crossed, not the full units elapsed: from 2023-12-31 to 2024-01-01 is
// one year, one quarter and one month.
int64_t MomentDifference(TQRDDatePart DatePart, const TQRDMoment& Earlier, const TQRDMoment& Later) {
    switch (DatePart) {
        case dpYEAR:
        case dpQUARTER:
        case dpMONTH: {
            const platform::TDateParts a = PartsOfDay(Earlier.Day);
            const platform::TDateParts b = PartsOfDay(Later.Day);
            if (DatePart == dpYEAR) return int64_t{b.Year} - a.Year;
            if (DatePart == dpQUARTER)
                return (int64_t{b.Year} * 4 + (b.Month - 1) / 3) - (int64_t{a.Year} * 4 + (a.Month - 1) / 3);
            return (int64_t{b.Year} * 12 + b.Month) - (int64_t{a.Year} * 12 + a.Month);
        }
        case dpDAY:
            return Later.Day - Earlier.Day;
        // Day 7 is a Saturday: from 7 to 8 gives 1 - 0 = 1, while from 6 to 7 gives 0 - 0 = 0,
        // because the end day is left out.
        case dpWEEK:
            // Day 0 (1899-12-30) is a Saturday: count the Saturdays in [Earlier, Later).
            return FloorDiv(Later.Day - 1, 7) - FloorDiv(Earlier.Day - 1, 7);
        case dpHOUR:
        case dpMINUTE:
        case dpSECOND:
        case dpMILLISECOND: {
            const int64_t unit = UnitMSecs(DatePart);
            // Each moment is floored to its unit before subtracting, so 10:59 to 11:00 is one
            // hour.
            return FloorDiv(Later.Day * MSecsPerDay + Later.MSec, unit) -
                   FloorDiv(Earlier.Day * MSecsPerDay + Earlier.MSec, unit);
        }
        default:
            return 0;
    }
}

namespace {

// Casts a value that is not a date or time to bftDateTime and reads its moment.
TQRDMoment ReadMoment(TQRDVariant& Value) {
    if (Value.IsNull()) throw TDateFailure{};
    // The cast changes the caller's variant in place. WriteMoment and the comparison in DateDiff
    // therefore see the new type.
    if (!IsDateTimeFieldType(Value.DataType())) Value.Cast(bftDateTime);
    double dt = 0;
    switch (Value.DataType()) {
        case bftDate:
            dt = Value.AsTDate();
            break;
        case bftTime:
            dt = Value.AsTTime();
            break;
        default:
            dt = Value.AsTDateTime();
            break;
    }
    TQRDMoment moment;
    if (!MomentOfDateTime(dt, moment)) throw TDateFailure{};
    return moment;
}

// Writes in the type the value has now. A bftTime keeps only the time, so 23:00 plus 2 hours
// becomes 01:00; a bftDate keeps only the day, so adding one hour leaves it unchanged.
void WriteMoment(TQRDVariant& Value, const TQRDMoment& Moment) {
    // DateDelta moves the day number to the engine's count, in which 0001-01-01 is 1.
    const auto date = static_cast<int32_t>(Moment.Day + platform::DateDelta);
    const auto time = static_cast<int32_t>(Moment.MSec);
    switch (Value.DataType()) {
        case bftDate:
            Value.SetAsQRDDate(date);
            break;
        case bftTime:
            Value.SetAsQRDTime(time);
            break;
        default:
            // Through the date-time so that days before 1899-12-30 carry their time the
            // way every other conversion stores it.
            Value.SetAsTDateTime(platform::ComposeDateTime(static_cast<double>(Moment.Day),
                                                           static_cast<double>(Moment.MSec) / MSecsPerDay));
            break;
    }
}

}  // namespace

void TQRDVariant::DateAdd(TQRDDatePart DatePart, int32_t Number) {
    if (DatePart == dpUNDEFINED) return;
    try {
        TQRDMoment moment = ReadMoment(*this);
        if (!AddToMoment(DatePart, Number, moment)) throw TDateFailure{};
        WriteMoment(*this, moment);
    } catch (const TDateFailure&) {
        Clear(bftUnknown);
    } catch (const platform::Exception&) {
        Clear(bftUnknown);
    }
}

void TQRDVariant::DateDiff(TQRDDatePart DatePart, TQRDVariant& StartDate, TQRDVariant& EndDate) {
    if (DatePart == dpUNDEFINED) return;
    try {
        TQRDMoment start = ReadMoment(StartDate);
        TQRDMoment end = ReadMoment(EndDate);
        // Compared after both reads, when any needed casts are done. The count then runs from the
        // earlier to the later moment and gets its sign back at the end: from 2024-03-01 to
        // 2024-01-31 it is 2 months, stored as -2.
        const bool swapped = StartDate.Compare(EndDate) == cmprGreater;
        if (swapped) std::swap(start, end);
        const int64_t count = MomentDifference(DatePart, start, end);
        // The symmetric bound keeps the negation below in range. In milliseconds it is reached
        // after just under 25 days, and longer spans become NULL.
        if (count > INT32_MAX || count < -INT32_MAX) throw TDateFailure{};
        // Both arguments have been read by now, so clearing this variant does no harm even if it
        // is one of them.
        Clear(bftSignedInt32);
        SetAsInteger(static_cast<int32_t>(swapped ? -count : count));
    } catch (const TDateFailure&) {
        Clear(bftUnknown);
    } catch (const platform::Exception&) {
        Clear(bftUnknown);
    }
}

}  // namespace qrd
