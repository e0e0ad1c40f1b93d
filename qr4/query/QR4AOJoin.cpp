#include "qr4/query/QR4AOJoin.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

std::unique_ptr<TQR4AO> NewJoinAO(std::unique_ptr<TQR4AO>, std::unique_ptr<TQR4AO>, TQR4JoinType, bool,
                                  const TQR4Fields&, const TQR4Fields&, std::unique_ptr<TQR4Expression>) {
    RaiseQR4ErrorText(30153, "SQL token expected, but '%s' found at line %d, column %d", {"JOIN", 1, 1});
}

}  // namespace qr4
