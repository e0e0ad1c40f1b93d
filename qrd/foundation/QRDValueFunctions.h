#pragma once
// The arithmetic behind the SQL functions on values (members of TQRDVariant):
// date arithmetic on moments, computed directly rather than one unit at a time,
// and the draws of RAND.

#include <cstdint>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// A moment as DATEADD and DATEDIFF count it: the calendar day (whole days since
// 1899-12-30, negative before) and the milliseconds since that day's midnight.
struct TQRDMoment {
    int64_t Day = 0;
    int64_t MSec = 0;
};

// The moment of a date-time value; false for NaN, infinities and days outside
// years 1-9999.
bool MomentOfDateTime(double DateTime, TQRDMoment& Moment);
// Moves Moment by Number units of DatePart (backwards for a negative Number) as
// stepping one unit at a time would: months and years keep the day, cut to the
// length of the month reached; days and smaller units carry into larger fields.
// False when the result leaves years 1-9999 (Moment is then unspecified).
bool AddToMoment(TQRDDatePart DatePart, int64_t Number, TQRDMoment& Moment);
// The number of DatePart boundaries crossed from Earlier to Later (Earlier not
// after Later): year, quarter and month numbers, days, the Saturdays left, and the
// hours, minutes, seconds or milliseconds begun.
int64_t MomentDifference(TQRDDatePart DatePart, const TQRDMoment& Earlier, const TQRDMoment& Later);

// RAND: a number in [0, 1), and an integer in [0, Limit) (0 when Limit <= 0), from
// the process-wide non-secret generator.
long double RandomFraction();
int32_t RandomBelow(int32_t Limit);

}  // namespace qrd
