/*
 * Turns a pair of database names into a path and a file identity, and supplies the random ids and
 * time stamps. Ids and stamps each have a fixed source that replaces the random or current value.
 */
#include "qrd/core/base/QRDDatabaseNames.h"

#include <optional>

#include "platform/os/Random.h"
#include "platform/text/DateTime.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

std::string DatabaseFilePath(std::string_view DatabaseName, std::u16string_view DatabaseNameUnicode) {
    if (!DatabaseNameUnicode.empty()) return platform::WideToUtf8(DatabaseNameUnicode);
    return std::string(DatabaseName);
}

platform::FileIdentity DatabaseFileIdentity(std::string_view DatabaseName, std::u16string_view DatabaseNameUnicode) {
    return platform::GetFileIdentity(DatabaseFilePath(DatabaseName, DatabaseNameUnicode));
}

int32_t GenerateRandomID() {
    constexpr uint32_t Bound = 2147483647u;
    // A fixed draw is reduced to 0..2147483646, so it can't be -1 and needs no loop; 2147483648
    // gives 1.
    if (const std::optional<uint32_t> fixed = NextFixedRandom()) return static_cast<int32_t>(*fixed % Bound);
    int32_t id = -1;
    // The starting -1 forces the first draw, and a result of -1 is drawn again.
    while (id == -1) {
        const uint32_t first = platform::NonSecretRandom32() % Bound;
        const uint32_t second = platform::NonSecretRandom32() % Bound;
        id = static_cast<int32_t>(first ^ GetTicks() ^ second);
    }
    return id;
}

double FileStampTime() {
    // 2000-01-01 12:00 in the date-time's days since 1899-12-30.
    constexpr double FixedTime = 36526.5;
    return RandomSeedFixed() ? FixedTime : platform::Now();
}

}  // namespace qrd
