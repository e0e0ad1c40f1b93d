// The local cursor's table repair: the readable records copied into a new table that
// then takes the old one's place.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

bool TQR4LocalCursor::RepairTable(std::string&, TQR4BaseSession*) {
    throw platform::EAbstractError("TQR4LocalCursor", "RepairTable");
}

}  // namespace qr4
