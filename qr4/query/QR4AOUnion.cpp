#include "qr4/query/QR4AOUnion.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

std::unique_ptr<TQR4AO> NewUnionAO(std::unique_ptr<TQR4AO>, std::unique_ptr<TQR4AO>, TQR4UnionType, bool, bool,
                                   const TQR4Fields&) {
    RaiseQR4ErrorText(30153, "SQL token expected, but '%s' found at line %d, column %d", {"UNION", 1, 1});
}

}  // namespace qr4
