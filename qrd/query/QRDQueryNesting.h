#pragma once
// The bounds on nesting that keep outside SQL text from exhausting the stack: the
// parenthesised forms of a statement at parse time, and the statements nested at run
// time (views opened while a statement runs, sub-queries in FROM).

#include <cstdint>
#include <string_view>

#include "qrd/expressions/QRDParseNesting.h"

namespace qrd {

inline constexpr int32_t QRDMaxNestedExecutions = 64;
// The stack a nested execution needs left on its thread before it starts.
inline constexpr int64_t QRDMinStackForNesting = 512 * 1024;

// One parenthesised level of the parse on this thread, counted with the expressions'
// own levels; 12534 past their bound.
class TQRDParseNestingGuard {
public:
    TQRDParseNestingGuard(int32_t Line, int32_t Column);
    ~TQRDParseNestingGuard();
    TQRDParseNestingGuard(const TQRDParseNestingGuard&) = delete;
    TQRDParseNestingGuard& operator=(const TQRDParseNestingGuard&) = delete;

private:
    TQRDParseNestingLevel FLevel;
};

// One statement execution on this thread when Active (a processor's open: the views and
// sub-queries opened while a statement runs nest one level each); 12620 past the bound,
// or when less than QRDMinStackForNesting of the thread's stack remains for a nested
// level, naming Text (cut to 64 characters).
class TQRDQueryExecutionGuard {
public:
    TQRDQueryExecutionGuard(bool Active, std::u16string_view Text);
    ~TQRDQueryExecutionGuard();
    TQRDQueryExecutionGuard(const TQRDQueryExecutionGuard&) = delete;
    TQRDQueryExecutionGuard& operator=(const TQRDQueryExecutionGuard&) = delete;

private:
    bool FActive;
};

// One stored-function call on this thread, counted with the nested executions: 12619
// past their bound or when less than QRDMinStackForNesting of the stack remains.
class TQRDFunctionCallGuard {
public:
    explicit TQRDFunctionCallGuard(std::u16string_view FunctionName);
    ~TQRDFunctionCallGuard();
    TQRDFunctionCallGuard(const TQRDFunctionCallGuard&) = delete;
    TQRDFunctionCallGuard& operator=(const TQRDFunctionCallGuard&) = delete;
};

}  // namespace qrd
