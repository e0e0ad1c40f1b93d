/*
 * Decides which database names a client may use, turns an accepted name into a file path, and
 * limits failed password checks per address. A name is checked before it becomes part of a path,
 * so no folder separator gets in through it. The throttle keeps two maps under one lock, recent
 * failure times and the start of each refusal; an address moves from the first to the second when
 * its failures reach the count. Expired entries are dropped at the start of both public calls, so
 * no timer is needed.
 */
#include "qrd/server/QRDServerDatabases.h"

#include <algorithm>
#include <filesystem>

#include "platform/os/Clock.h"
#include "platform/text/CodePage.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Plain ASCII ranges keep the answer independent of the locale.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

}  // namespace

bool IsServedDatabaseName(std::string_view Name) {
    // The empty test must precede front(). Refusing a leading dot also rules out "." and "..".
    if (Name.empty() || Name.size() > static_cast<size_t>(QRDMaxServedNameLength) || Name.front() == '.') return false;
    if (!std::all_of(Name.begin(), Name.end(), IsNameCharacter)) return false;
    return !SameIgnoringCase(Name, "MEMORY") && !SameIgnoringCase(Name, "TEMP");
}

std::string ServedDatabaseFileName(const std::string& Folder, std::string_view Name) {
    if (!IsServedDatabaseName(Name))
        RaiseQRDErrorText(ErrDatabaseNotServed, TextDatabaseNotServed, {platform::AnsiToWide(Name)});
    // Folder "/data" and name "sales" give "/data/sales.qdb"; an empty folder leaves the path
    // relative to the working directory.
    std::string path = Folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(Name);
    path.append(".qdb");
    // A link in the folder is served when it leads to a file inside the folder; one that
    // leads elsewhere would serve a file the folder does not hold.
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        const std::filesystem::path folder = std::filesystem::canonical(Folder.empty() ? "." : Folder, error);
        const auto inside = [&] {
            // Compares whole path components, so "/data2/x" does not count as inside "/data", as a
            // string prefix would. A link that cannot be resolved gives an empty target, which
            // fails this test as well.
            const auto mismatch = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
            return mismatch.first == folder.end();
        };
        if (error || !inside())
            RaiseQRDErrorText(ErrDatabaseNotServed, TextDatabaseNotServed, {platform::AnsiToWide(Name)});
    }
    return path;
}

// The limits are clamped: a Count below 1 refuses after the first failure, and a Period of 0 lets
// a refusal lapse by the next call.
TQRDPasswordThrottle::TQRDPasswordThrottle(int32_t Count, int32_t Window, int32_t Period,
                                           std::function<uint32_t()> Clock)
    : FCount(std::max(Count, 1)), FWindow(std::max(Window, 0)), FPeriod(std::max(Period, 0)), FClock(std::move(Clock)) {}

uint32_t TQRDPasswordThrottle::Now() const {
    return FClock ? FClock() : platform::GetTickCount();
}

// The caller must hold FLock.
void TQRDPasswordThrottle::Forget(uint32_t now) {
    for (auto it = FRefusedSince.begin(); it != FRefusedSince.end();) {
        // Unsigned subtraction survives the clock's wrap: from 4294967290 to 10 is 16 ms.
        if (static_cast<int32_t>(now - it->second) >= FPeriod)
            it = FRefusedSince.erase(it);
        else
            ++it;
    }
    for (auto it = FFailures.begin(); it != FFailures.end();) {
        auto& times = it->second;
        times.erase(std::remove_if(times.begin(), times.end(),
                                   [&](uint32_t t) { return static_cast<int32_t>(now - t) >= FWindow; }),
                    times.end());
        if (times.empty())
            it = FFailures.erase(it);
        else
            ++it;
    }
}

void TQRDPasswordThrottle::Check(const std::string& Address) {
    std::lock_guard guard(FLock);
    Forget(Now());
    if (FRefusedSince.count(Address) != 0) RaiseQRDErrorText(ErrTooManyPasswordChecks, TextTooManyPasswordChecks);
}

void TQRDPasswordThrottle::CountFailure(const std::string& Address) {
    std::lock_guard guard(FLock);
    const uint32_t now = Now();
    Forget(now);
    auto& times = FFailures[Address];
    times.push_back(now);
    // With Count 3 and Window 1000, failures at 0, 500 and 900 start a refusal; at 0, 500 and 1000
    // the first has expired and two remain.
    if (static_cast<int32_t>(times.size()) >= FCount) {
        FRefusedSince[Address] = now;
        // Counting starts afresh after the refusal. The reference times is invalid from here on.
        FFailures.erase(Address);
    }
}

}  // namespace qrd
