/*
 * Raises the table-damage error, copying the table name and the reason into the arguments of one
 * fixed message.
 */
#include "qr4/foundation/QR4Damage.h"

#include <string>

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

void RaiseTableDamaged(int32_t NativeErrorCode, std::string_view TableName, std::string_view Reason) {
    RaiseQR4ErrorText(NativeErrorCode, "Error - table '%s' is damaged: %s",
                      {std::string(TableName), std::string(Reason)});
}

}  // namespace qr4
