#include "qr4/foundation/QR4MemorySlabs.h"

#include "platform/os/MemorySlabs.h"

namespace qr4 {

namespace {

platform::TMemorySlabs& TheSlabs() {
    // Never destroyed: blocks may go back at exit.
    static auto* slabs = new platform::TMemorySlabs(0x51523453);
    return *slabs;
}

}  // namespace

void* TQR4MemorySlabs::Take(size_t Size) { return TheSlabs().Take(Size); }

void TQR4MemorySlabs::Give(void* Allocation) { TheSlabs().Give(Allocation); }

size_t TQR4MemorySlabs::RegionCount() { return TheSlabs().RegionCount(); }

}  // namespace qr4
