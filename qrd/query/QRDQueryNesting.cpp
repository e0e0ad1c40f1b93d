/*
 * Keeps a per-thread count of nested statement executions and stored-function calls, and raises an
 * error before a new level would pass the limit or start with too little stack. The execution and
 * function guards share that count: each adds one level when constructed and takes it off when
 * destroyed, so a guard has to die on the thread that made it. The parse guard only holds a level
 * object of the expression parser and leaves this count alone.
 */
#include "qrd/query/QRDQueryNesting.h"

#include <string>

#include "platform/os/Thread.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

thread_local int32_t NestedExecutions = 0;

}  // namespace

TQRDParseNestingGuard::TQRDParseNestingGuard(int32_t Line, int32_t Column) : FLevel(Line, Column) {}

TQRDParseNestingGuard::~TQRDParseNestingGuard() = default;

TQRDQueryExecutionGuard::TQRDQueryExecutionGuard(bool Active, std::u16string_view Text) : FActive(Active) {
    if (!FActive) return;
    // A nested level starts only while enough of the thread's stack remains for it.
    const bool nested = NestedExecutions > 0;
    // The outermost statement is not measured: -1 turns the stack test off, so it starts however
    // little stack is left.
    const int64_t stack = nested ? platform::RemainingStackBytes() : -1;
    if (NestedExecutions >= QRDMaxNestedExecutions || (stack >= 0 && stack < QRDMinStackForNesting)) {
        // The text as written, without the line break a statement's text list ends with.
        std::u16string_view name = Text;
        while (!name.empty() && (name.back() == u'\r' || name.back() == u'\n' || name.back() == u' '))
            name.remove_suffix(1);
        RaiseQRDErrorText(12620, u"Error - SQL statements are nested too deeply (more than %d levels) at '%s'",
                          {QRDMaxNestedExecutions, std::u16string(name.substr(0, 64))});
    }
    // Counted only after the checks: a constructor that throws gets no destructor call, so a level
    // added earlier would never be taken off.
    ++NestedExecutions;
}

TQRDQueryExecutionGuard::~TQRDQueryExecutionGuard() {
    if (FActive) --NestedExecutions;
}

TQRDFunctionCallGuard::TQRDFunctionCallGuard(std::u16string_view FunctionName) {
    const int64_t stack = platform::RemainingStackBytes();
    if (NestedExecutions >= QRDMaxNestedExecutions || (stack >= 0 && stack < QRDMinStackForNesting))
        RaiseQRDErrorText(12619, u"Error executing function '%s' - calls nested too deeply (more than %d levels)",
                          {std::u16string(FunctionName), QRDMaxNestedExecutions});
    ++NestedExecutions;
}

TQRDFunctionCallGuard::~TQRDFunctionCallGuard() { --NestedExecutions; }

}  // namespace qrd
