/*
 * Builds two process-wide budgets as function-local statics, so the environment is read at the
 * first call for each one.
 */
#include "platform/os/PageBudget.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

int64_t FromEnvironment(const char* Name, int64_t Default) {
    const char* text = ::getenv(Name);
    if (text == nullptr) return Default;
    int64_t mebibytes = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, mebibytes);
    // The whole text must be a number: "64" gives 67108864 bytes, "64M" or "0" the default. The
    // cap of 2^30 MiB keeps the shifted result within 2^50.
    if (error != std::errc() || at != end || mebibytes <= 0 || mebibytes > (int64_t{1} << 30)) return Default;
    return mebibytes << 20;
}

}  // namespace

PageBudget::PageBudget(const char* EnvironmentName, int64_t DefaultLimit)
    : FDefault(FromEnvironment(EnvironmentName, DefaultLimit)), FLimit(FDefault) {}

// The default restored here is the environment's value when that was accepted.
void PageBudget::SetLimit(int64_t Bytes) {
    FLimit.store(Bytes < 0 ? FDefault : Bytes, std::memory_order_relaxed);
}

PageBudget& ChangedPageBudget() {
    static PageBudget budget("QRD_CHANGED_PAGES_MIB", PageBudget::DefaultBytes);
    return budget;
}

PageBudget& SharedPageBudget() {
    static PageBudget budget("QRD_SHARED_PAGES_MIB", PageBudget::DefaultBytes);
    return budget;
}

}  // namespace platform
