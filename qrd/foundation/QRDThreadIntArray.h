#pragma once
// An integer array with its own timed reader-writer lock (the client's connection
// manager keeps its lists of ids in it). The array itself does not lock: callers
// bracket their work with Lock and Unlock.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDCriticalSection.h"

namespace qrd {

class TQRDThreadIntArray : public TQRDIntegerArray, public TQRDLockOwner {
public:
    TQRDThreadIntArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    // The lock goes before the array.
    ~TQRDThreadIntArray() override;

    // Takes the lock for writing (WriteMode) or reading; 12362/12363 after the timed
    // lock's longest wait.
    void Lock(bool WriteMode);
    void Unlock();

    std::string ClassName() const override { return "TQRDThreadIntArray"; }
    TQRDReadWriteThreadSync& ThreadSync() const { return *FThreadSync; }

private:
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FThreadSync;
};

}  // namespace qrd
