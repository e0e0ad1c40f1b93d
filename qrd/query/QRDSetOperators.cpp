/*
 * Refuses set operations: the one function here raises error 30153 whatever operands or options it
 * gets, and never returns a tree.
 */
#include "qrd/query/QRDSetOperators.h"

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

std::unique_ptr<TQRDAO> MakeSetOperator(TQRDBaseSession*, TQRDSQLParams*, std::unique_ptr<TQRDAO>,
                                        std::unique_ptr<TQRDAO>, TQRDUnionType, bool, bool,
                                        const TQRDWideStringList*, bool) {
    RaiseQRDErrorText(30153, u"Set operations are not available");
}

}  // namespace qrd
