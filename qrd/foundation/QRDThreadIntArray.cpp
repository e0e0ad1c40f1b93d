/*
 * Builds the lock after the array base, passing this object to it, and forwards Lock and Unlock
 * straight to it, so each Lock needs its Unlock.
 */
#include "qrd/foundation/QRDThreadIntArray.h"

namespace qrd {

TQRDThreadIntArray::TQRDThreadIntArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : TQRDIntegerArray(size, DefaultAllocBy, MaximumAllocBy),
      FThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "")) {}

TQRDThreadIntArray::~TQRDThreadIntArray() { FThreadSync.reset(); }

void TQRDThreadIntArray::Lock(bool WriteMode) { FThreadSync->Lock(WriteMode); }

void TQRDThreadIntArray::Unlock() { FThreadSync->Unlock(); }

}  // namespace qrd
