#pragma once
// A list of names held in one contiguous engine-memory buffer whose bytes are
// its stream form (little-endian):
//   offset 0: Int32 used size of the buffer, this header included (8 when empty)
//   offset 4: Int32 number of names
//   offset 8: per name an Int32 byte length L, then L bytes of UTF-16LE text.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

inline constexpr int32_t QRDErrNameArrayWrite = 11954;
inline constexpr int32_t QRDErrNameArrayReadSize = 11955;
inline constexpr int32_t QRDErrNameArrayReadNames = 11956;

class TQRDObjectNameArray {
public:
    TQRDObjectNameArray();
    ~TQRDObjectNameArray();
    TQRDObjectNameArray(const TQRDObjectNameArray&) = delete;
    TQRDObjectNameArray& operator=(const TQRDObjectNameArray&) = delete;

    // Back to an 8-byte buffer holding used size 8 and count 0.
    void Clear();
    // Nil does nothing; otherwise the buffer and offsets are copied.
    void Assign(const TQRDObjectNameArray* Source);
    int32_t Count() const;

    void Add(std::u16string_view Name);
    // Out of range does nothing.
    void Delete(int32_t ItemIndex);
    // Empty when Index is out of range.
    std::u16string GetNames(int32_t Index) const;
    // Replaces the name in place; out of range does nothing.
    void SetNames(int32_t Index, std::u16string_view Name);

    // Returns the used size; unless CountSize is set, also writes the used
    // bytes of the buffer (11954 on a short write).
    int32_t SaveToStream(platform::TStream& Stream, bool CountSize);
    // Reads the used size (11955) and the rest of the buffer (11956). A used
    // size of 0 or below gives the empty array. The stored sizes are checked
    // against the bytes left before anything is allocated.
    void LoadFromStream(platform::TStream& Stream);

    const uint8_t* Buffer() const { return FBuffer; }
    int32_t UsedSize() const;
    int32_t AllocatedSize() const { return FAllocatedSize; }

private:
    int32_t ItemOffset(int32_t Index) const { return FItemOffsets.Items[static_cast<size_t>(Index)]; }
    int32_t NameLength(int32_t Index) const;
    void SetCount(int32_t Value);
    // The one step through which the used size changes.
    void SetUsedSize(int32_t NewSize);
    void RebuildOffsets();

    TQRDMemoryManagerHolder FMemory;
    uint8_t* FBuffer = nullptr;
    TQRDIntegerArray FItemOffsets{0, 10, 100};
    int32_t FAllocatedSize = 0;
};

}  // namespace qrd
