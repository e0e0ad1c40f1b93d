#pragma once
// The join operator: inner, outer and cross joins of two operators over the pairs of
// columns that join them, with the rest of an outer join's ON condition evaluated while
// matching.

#include <cstdint>
#include <memory>

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {

// Counters of the joins' look-ups, for tests: the scanned rows looked up in the other
// side, the records the other side's cursor tested against the look-up condition
// (without a usable index, all of its records for every look-up), and the matching rows
// the joins read.
struct TQR4JoinStatistics {
    int64_t Lookups = 0;
    int64_t LookupRecordsTested = 0;
    int64_t LookupRowsRead = 0;
    // The joins that held their smaller side in memory and scanned the other once.
    int64_t HashJoins = 0;
};
TQR4JoinStatistics& JoinStatistics();

// An inner join over integer columns whose result has no order, TOP or grouping to keep
// holds its smaller side in memory by key (at most HashJoinMaxRows rows, no BLOB column)
// and scans the larger side once, when that side has at least HashJoinMinRows() rows (a
// test hook). Each scanned row then meets its matches in the order of the smaller side's
// rows, so only the order of the unordered result differs from look-ups through an index.
constexpr int64_t HashJoinMaxRows = 250000;
int64_t& HashJoinMinRows();

// A join's record estimate from its operands' counts (used to size DISTINCT): the
// product for a cross join, the non-empty side's count for an outer join with one empty
// side (else 0), the larger count for an inner join when both have rows. Computed in 64
// bits and clamped to Int32's maximum.
int64_t JoinRecordEstimate(bool Cross, bool Outer, int64_t Left, int64_t Right);

// A join of Left and Right over the column pairs of Fields1 and Fields2 (one item each
// per pair); OnCondition, when given, is the join condition evaluated while matching.
std::unique_ptr<TQR4AO> NewJoinAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType,
                                  bool IsNatural, const TQR4Fields& Fields1, const TQR4Fields& Fields2,
                                  std::unique_ptr<TQR4Expression> OnCondition);

}  // namespace qr4
