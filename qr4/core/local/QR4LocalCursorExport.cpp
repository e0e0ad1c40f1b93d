// The local cursor's export of its table as an SQL script.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

std::string TQR4LocalCursor::ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "ExportTableToSQL");
}

}  // namespace qr4
