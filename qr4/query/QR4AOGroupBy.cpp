#include "qr4/query/QR4AOGroupBy.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

std::unique_ptr<TQR4AO> NewGroupByAO(std::unique_ptr<TQR4AO>, const TQR4Fields&) {
    RaiseQR4ErrorText(30153, "SQL token expected, but '%s' found at line %d, column %d", {"GROUP", 1, 1});
}

}  // namespace qr4
