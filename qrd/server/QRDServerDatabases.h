#pragma once
// The databases a server serves: which names a client may use, the file a name stands
// for, and the throttle of failed password checks per client address.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qrd {

// The server's native codes of the command side.
inline constexpr int32_t ErrDatabaseNotServed = 60047;
inline constexpr int32_t ErrNoDatabaseConnected = 60048;
inline constexpr int32_t ErrCursorNotOpen = 60049;
inline constexpr int32_t ErrRecordsTooLarge = 60051;
inline constexpr int32_t ErrServerShuttingDown = 60052;
inline constexpr int32_t ErrDatabaseAlreadyConnected = 60054;
inline constexpr int32_t ErrTooManyPasswordChecks = 60055;
inline constexpr int32_t ErrTooManyCursors = 60056;
inline constexpr int32_t ErrNotAFieldOfCursor = 60057;

inline constexpr char16_t TextDatabaseNotServed[] = u"Error - database '%s' is not served by this server";
inline constexpr char16_t TextNoDatabaseConnected[] = u"Error - no database is connected in this session";
inline constexpr char16_t TextCursorNotOpen[] = u"Error - cursor %d is not open";
inline constexpr char16_t TextRecordsTooLarge[] = u"Error - records of %d bytes exceed the server's limit of %d bytes";
inline constexpr char16_t TextServerShuttingDown[] = u"Error - the server is shutting down";
inline constexpr char16_t TextDatabaseAlreadyConnected[] = u"Error - a database is already connected in this session";
inline constexpr char16_t TextTooManyPasswordChecks[] = u"Error - too many failed password checks; try again later";
inline constexpr char16_t TextTooManyCursors[] = u"Error - too many open cursors (%d)";
inline constexpr char16_t TextNotAFieldOfCursor[] = u"Error - field %d is not a field of cursor %d";

inline constexpr int32_t QRDMaxServedNameLength = 128;

// 1 to 128 letters, digits, '_', '-' and '.', not beginning with '.', and not the names of
// the process's shared in-memory and temporary databases in any case.
bool IsServedDatabaseName(std::string_view Name);
// <Folder>/<Name>.qdb; 60047 for a name that is not served.
std::string ServedDatabaseFileName(const std::string& Folder, std::string_view Name);

// Failed password checks per client address: after Count failures within Window ms, the
// address is refused for Period ms. The clock is injectable (milliseconds, wrapping).
class TQRDPasswordThrottle {
public:
    TQRDPasswordThrottle(int32_t Count, int32_t Window, int32_t Period, std::function<uint32_t()> Clock = {});

    // 60055 while the address is refused.
    void Check(const std::string& Address);
    void CountFailure(const std::string& Address);

private:
    uint32_t Now() const;
    void Forget(uint32_t now);

    int32_t FCount;
    int32_t FWindow;
    int32_t FPeriod;
    std::function<uint32_t()> FClock;
    std::mutex FLock;
    std::map<std::string, std::vector<uint32_t>> FFailures;
    std::map<std::string, uint32_t> FRefusedSince;
};

}  // namespace qrd
