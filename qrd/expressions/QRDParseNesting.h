#pragma once
// The parser's per-thread count of nested parenthesised forms, for the parsers of other
// layers (the query expressions and table references of query processing count on the
// same bound as the expressions do).

#include <cstdint>

namespace qrd {

// One level of nesting while it lives; 12534 "Expression is nested too deeply (more
// than %d levels) at line %d, column %d" past QRDMaxParseNesting, at Line and Column.
class TQRDParseNestingLevel {
public:
    TQRDParseNestingLevel(int32_t Line, int32_t Column);
    ~TQRDParseNestingLevel();
    TQRDParseNestingLevel(const TQRDParseNestingLevel&) = delete;
    TQRDParseNestingLevel& operator=(const TQRDParseNestingLevel&) = delete;
};

// The deepest nesting of sub-queries one parse accepts, and the sub-query levels the
// expression parser has open on this thread.
inline constexpr int32_t QRDMaxNestedSubQueries = 32;
int32_t OpenSubQueryLevels();

}  // namespace qrd
