#pragma once
// Records, enumerations and small routines the whole older engine shares. The stored
// records and the enumerations are in QR4Records.h; this header adds the in-memory
// records and the routines.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4NumberedList.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4IntegerArray;  // containers
class TQR4Page;          // page managers

// A page list of a page manager, in order, with a look-up by page number.
using TQR4PageList = TQR4NumberedList<TQR4Page>;

// ---- In-memory records (never stored) ------------------------------------------

// One navigation request to a cursor and its answer.
struct TQR4NavigationInfo {
    int32_t SessionID = 0;
    TQR4GetRecordMode GetRecordMode = grmCurrent;
    int32_t IndexID = 0;
    TQR4RecordID RecordID;
    uint8_t* RecordBuffer = nullptr;  // the caller's record buffer, not owned
    bool FirstPosition = false;
    bool LastPosition = false;
    TQR4GetRecordResult GetRecordResult = grrOK;
};

// One ORDER BY item.
struct TQR4SortSpecification {
    std::string TableName;
    std::string ColumnName;
    int32_t ColumnNumber = -1;  // 1-based; -1 when the column is given by name (test >= 1)
    bool Descending = false;
    bool CaseInsensitive = false;
};

// What one session has done to a page manager. Destroying it needs the containers'
// header (the arrays are owned).
struct TQR4SessionPageInfo {
    int32_t SessionID = 0;
    TQR4PageList DirtyPages;  // the manager owns the pages
    std::unique_ptr<TQR4IntegerArray> AddedPageNumbers;
    std::unique_ptr<TQR4IntegerArray> RemovedPageNumbers;
};

// An internal file's contents in memory.
struct TQR4FileData {
    int32_t Size = 0;
    uint8_t* Buffer = nullptr;  // an engine memory block; the file object frees it
    std::unique_ptr<TQR4IntegerArray> Pages;
};

// Lock waiting: RetryCount tries, Delay milliseconds apart.
struct TQR4LockParams {
    int32_t RetryCount = 0;
    int32_t Delay = 0;
};

// Options of a database when it is created.
struct TQR4Options {
    int32_t MaxSessionCount = 0;
    int32_t PageSize = 0;
    int32_t ExtentPageCount = 0;
    int32_t RandomSearchRetryCount = 0;
};

// Tells whether a page in the given state must be synchronised with the file.
using TQR4IsPageSynchronizationRequired = std::function<bool(uint32_t PageState)>;

// ---- Routines -----------------------------------------------------------------

// Bit (BitNo mod 8) of byte (BitNo div 8); bit 0 is the lowest bit of a byte.
// BitNo must not be negative.
bool GetBufferBit(int32_t BitNo, const void* Buffer) noexcept;
void SetBufferBit(bool Value, int32_t BitNo, void* Buffer) noexcept;

// The millisecond tick count of the platform clock.
uint32_t GetTicks();
// Milliseconds from Start to Now across at most one wrap of the counter.
uint32_t GetTicksElapsed(uint32_t Now, uint32_t Start) noexcept;

// Name, then the decimal of R1 xor T1 xor R2 xor T2 (two draws below 2147483647 and
// two tick readings, in that order), then "-", then the decimal calling thread id.
std::string MakeUniqueName(std::string_view Name);

// Overwrites every character of S with 0xFF, then empties it.
void WipeAnsiString(std::string& S) noexcept;

// Root-locale case mapping of wide text.
std::u16string UpperCaseWide(std::u16string_view S);
std::u16string LowerCaseWide(std::u16string_view S);

// The number of bytes before the first zero byte; 0 for a null pointer.
int32_t AnsiStrLen(const char* P) noexcept;

// Whether A and B hold the same bytes. Inline for the names asked again and again
// (a table's name at every record lock): up to 16 bytes are compared in at most two
// overlapping loads each, without a call.
inline bool SameName(std::string_view A, std::string_view B) noexcept {
    const size_t n = A.size();
    if (n != B.size()) return false;
    const char* a = A.data();
    const char* b = B.data();
    const auto load64 = [](const char* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto load32 = [](const char* p) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    if (n >= 8 && n <= 16) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    if (n >= 4 && n < 8) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    return std::memcmp(a, b, n) == 0;
}

}  // namespace qr4
