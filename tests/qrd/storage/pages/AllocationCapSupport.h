#pragma once
// Test support: a cap on what one piece of work may allocate. While an
// AllocationCapScope lives, a C++ allocation (operator new) above the cap throws
// std::bad_alloc, which is no engine error, so a corrupt-input check counts it as a
// fault; the engine memory manager's blocks come from the C heap and are measured by
// the manager's own peak counter instead. The replacement operator new lives in
// AllocationCapSupport.cpp and applies to the whole test program; with no scope alive
// it caps nothing.

#include <cstddef>
#include <cstdint>

#include "qrd/foundation/QRDMemory.h"

namespace storage_test {

// Sets the cap of operator new (0: none) and answers the one before.
size_t SetOperatorNewCap(size_t cap);
// The largest request refused since the program started; 0 when none was.
size_t LargestRefusedAllocation();

class AllocationCapScope {
public:
    explicit AllocationCapScope(size_t cap)
        : FCap(cap),
          FPrevious(SetOperatorNewCap(cap)),
          FInUseAtStart(FMemory.Manager().TotalMemAllocated()),
          FPeakAtStart(FMemory.Manager().MaxMemAllocated()) {}
    ~AllocationCapScope() { SetOperatorNewCap(FPrevious); }
    AllocationCapScope(const AllocationCapScope&) = delete;
    AllocationCapScope& operator=(const AllocationCapScope&) = delete;

    // Whether the engine memory in use stayed within the cap above its level at the
    // start, as far as the manager's peak shows: a peak beyond both the earlier peak and
    // that level is a use above the cap.
    bool EngineStayedWithinCap() const {
        const int64_t limit = FInUseAtStart + static_cast<int64_t>(FCap);
        return FMemory.Manager().MaxMemAllocated() <= (FPeakAtStart > limit ? FPeakAtStart : limit);
    }

private:
    qrd::TQRDMemoryManagerHolder FMemory;
    size_t FCap;
    size_t FPrevious;
    int64_t FInUseAtStart;
    int64_t FPeakAtStart;
};

}  // namespace storage_test
