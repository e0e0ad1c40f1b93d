// The local cursor's BLOB streams.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

TQR4Stream* TQR4LocalCursor::InternalCreateBlobStream(bool, int32_t, TQR4BLOBOpenMode) {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalCreateBlobStream");
}

void TQR4LocalCursor::InternalCloseBLOB(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalCloseBLOB");
}

void TQR4LocalCursor::ClearBLOBStreams(bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "ClearBLOBStreams");
}

void TQR4LocalCursor::FreeBLOBStream(int32_t, TQR4Stream*) {
    throw platform::EAbstractError("TQR4LocalCursor", "FreeBLOBStream");
}

}  // namespace qr4
