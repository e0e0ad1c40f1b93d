#include "qrd/foundation/QRDMemorySlabs.h"

#include "platform/os/MemorySlabs.h"

namespace qrd {

namespace {

platform::TMemorySlabs& TheSlabs() {
    // Never destroyed: blocks may go back at exit.
    static auto* slabs = new platform::TMemorySlabs(0x51524453);
    return *slabs;
}

}  // namespace

void* TQRDMemorySlabs::Take(size_t Size) { return TheSlabs().Take(Size); }

void TQRDMemorySlabs::Give(void* Allocation) { TheSlabs().Give(Allocation); }

size_t TQRDMemorySlabs::RegionCount() { return TheSlabs().RegionCount(); }

}  // namespace qrd
