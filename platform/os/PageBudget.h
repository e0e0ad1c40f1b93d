#pragma once
// Process-wide budgets of page memory that every page cache of both engines counts
// against: the bytes of changed pages a cache keeps in memory before parking the least
// recently used of them in a temporary file, and the bytes of shared (clean) pages the
// caches keep before a trim frees the least recently used ones.
//
// The defaults are 64 MiB each. A program sets them at start-up, before it opens a
// database, with SetLimit, or through the environment: QRD_CHANGED_PAGES_MIB and
// QRD_SHARED_PAGES_MIB (whole MiB, read when a budget is first used). The budgets are
// tuning only: they change no answer and no stored byte.

#include <atomic>
#include <cstdint>

namespace platform {

class PageBudget {
public:
    PageBudget(const char* EnvironmentName, int64_t DefaultLimit);
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    // The budget in bytes.
    int64_t Limit() const { return FLimit.load(std::memory_order_relaxed); }
    // A new budget in bytes; a negative value restores the default. 0 keeps nothing
    // beyond what is in use (for tests: every page may go at each trim).
    void SetLimit(int64_t Bytes);
    // The bytes counted now by every cache of the process.
    int64_t Used() const { return FUsed.load(std::memory_order_relaxed); }
    // A cache's count changed by Delta bytes; answers the process's count after it.
    int64_t Add(int64_t Delta) { return FUsed.fetch_add(Delta, std::memory_order_relaxed) + Delta; }
    // The bytes over the budget now (0 when under it).
    int64_t Excess() const {
        const int64_t over = Used() - Limit();
        return over > 0 ? over : 0;
    }

    static constexpr int64_t DefaultBytes = int64_t{64} << 20;

private:
    const int64_t FDefault;
    std::atomic<int64_t> FLimit;
    std::atomic<int64_t> FUsed{0};
};

// The changed pages kept in memory by the caches of both engines.
PageBudget& ChangedPageBudget();
// The shared pages kept by the caches of both engines.
PageBudget& SharedPageBudget();

}  // namespace platform
