// The local cursor's BLOB streams.

#include <algorithm>

#include "platform/text/Errors.h"
#include "qrd/core/local/QRDLocalCursor.h"

namespace qrd {

TQRDStream* TQRDLocalCursor::InternalCreateBlobStream(bool, int32_t, TQRDBLOBOpenMode) {
    throw platform::EAbstractError("TQRDLocalCursor", "InternalCreateBlobStream");
}

void TQRDLocalCursor::InternalCloseBLOB(int32_t) {
    throw platform::EAbstractError("TQRDLocalCursor", "InternalCloseBLOB");
}

void TQRDLocalCursor::ClearBLOBStreams(bool) {
    if (FBLOBStreams != nullptr) FBLOBStreams->clear();
}

void TQRDLocalCursor::FreeBLOBStream(TQRDStream* Stream) {
    if (FBLOBStreams == nullptr) return;
    std::erase_if(*FBLOBStreams, [Stream](const std::unique_ptr<TQRDStream>& entry) { return entry.get() == Stream; });
}

}  // namespace qrd
