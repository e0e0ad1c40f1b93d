#include "qrd/foundation/QRDDamage.h"

#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

void RaiseTableDamaged(int32_t NativeErrorCode, std::u16string_view TableName, std::string_view Reason) {
    RaiseQRDErrorText(NativeErrorCode, u"Error - table '%s' is damaged: %s",
                      {std::u16string(TableName), platform::Utf8ToWide(std::string(Reason))});
}

}  // namespace qrd
