/*
 * Holds a list of names as one byte image that can go to a stream unchanged, plus a table of item
 * offsets that lets a name be reached by index without walking the image. Adding, deleting and
 * replacing edit the image and then the table, and the two must agree after each change. Those
 * edits resize through SetUsedSize, which may move the buffer, so positions are kept as offsets
 * rather than pointers. Loading checks a separate block completely before it replaces the current
 * one, then rebuilds the table.
 */
#include "qrd/crypto/streams/QRDObjectNameArray.h"

#include <algorithm>
#include <cstring>

#include "qrd/crypto/streams/QRDStreamRoutines.h"

namespace qrd {

namespace {

constexpr int32_t HeaderSize = 8;
constexpr int32_t UsedSizeOffset = 0;
constexpr int32_t CountOffset = 4;
constexpr int32_t LengthFieldSize = 4;

// Assembling single bytes gives the same little-endian value on any host and needs no alignment of
// p.
int32_t GetInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void PutInt32(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutWideText(uint8_t* p, std::u16string_view text) {
    for (char16_t c : text) {
        *p++ = static_cast<uint8_t>(c & 0xFF);
        *p++ = static_cast<uint8_t>(c >> 8);
    }
}

// How much the buffer grows when a used size of NewSize no longer fits.
int32_t GrowthStep(int32_t newSize) {
    // The step is added to the allocated size. Adding a name of 3 characters to an empty list
    // needs 8 + 4 + 6 = 18 bytes, so the buffer grows from 8 by 128 to 136.
    if (newSize < 128) return 128;
    if (newSize < 512) return 256;
    if (newSize < 1024) return 512;
    if (newSize < 5120) return 1024;
    if (newSize < 51200) return 5120;
    if (newSize <= 102400) return 10240;
    return 102400;
}

int32_t WideByteLength(std::u16string_view name) {
    return static_cast<int32_t>(name.size() * 2);
}

}  // namespace

// UsedSize and Count read from the buffer without a null test, so it has to exist from
// construction on.
TQRDObjectNameArray::TQRDObjectNameArray() { Clear(); }

TQRDObjectNameArray::~TQRDObjectNameArray() {
    if (FBuffer == nullptr) return;
    TQRDMemoryBlock owned(FMemory.Manager(), FBuffer);
    FBuffer = nullptr;
}

int32_t TQRDObjectNameArray::UsedSize() const { return GetInt32(FBuffer + UsedSizeOffset); }

int32_t TQRDObjectNameArray::Count() const { return GetInt32(FBuffer + CountOffset); }

void TQRDObjectNameArray::SetCount(int32_t Value) { PutInt32(FBuffer + CountOffset, Value); }

int32_t TQRDObjectNameArray::NameLength(int32_t Index) const { return GetInt32(FBuffer + ItemOffset(Index)); }

void TQRDObjectNameArray::Clear() {
    if (FBuffer == nullptr)
        FBuffer = static_cast<uint8_t*>(FMemory.Manager().GetMem(HeaderSize));
    else
        FMemory.Manager().ReallocMem(FBuffer, HeaderSize);
    FAllocatedSize = HeaderSize;
    PutInt32(FBuffer + UsedSizeOffset, HeaderSize);
    SetCount(0);
    FItemOffsets.SetSize(0);
}

void TQRDObjectNameArray::Assign(const TQRDObjectNameArray* Source) {
    // The test for self also keeps memcpy below from getting the same memory as source and target.
    if (Source == nullptr || Source == this) return;
    if (Source->Count() == 0) {
        Clear();
        return;
    }
    const int32_t used = Source->UsedSize();
    // Only the used bytes are taken over, so spare room in the source is not reproduced.
    FMemory.Manager().ReallocMem(FBuffer, used);
    FAllocatedSize = used;
    std::memcpy(FBuffer, Source->FBuffer, static_cast<size_t>(used));
    FItemOffsets.Assign(Source->FItemOffsets);
}

void TQRDObjectNameArray::SetUsedSize(int32_t NewSize) {
    const int32_t current = UsedSize();
    if (NewSize == current) return;
    if (NewSize > FAllocatedSize) {
        // The step alone may be too small for a long name: going from 8 to 300000 bytes needs
        // 299992, more than the step of 102400, so the difference is used.
        const int32_t grow = std::max(GrowthStep(NewSize), NewSize - FAllocatedSize);
        FMemory.Manager().ReallocMem(FBuffer, static_cast<int64_t>(FAllocatedSize) + grow);
        FAllocatedSize += grow;
    } else if (NewSize < current && FAllocatedSize / 10 < FAllocatedSize - NewSize) {
        FMemory.Manager().ReallocMem(FBuffer, NewSize);
        FAllocatedSize = NewSize;
    }
    PutInt32(FBuffer + UsedSizeOffset, NewSize);
}

void TQRDObjectNameArray::Add(std::u16string_view Name) {
    const int32_t length = WideByteLength(Name);
    // The old used size is where the new item begins. It must be read before SetUsedSize
    // overwrites it.
    const int32_t offset = UsedSize();
    SetUsedSize(offset + LengthFieldSize + length);
    PutInt32(FBuffer + offset, length);
    PutWideText(FBuffer + offset + LengthFieldSize, Name);
    SetCount(Count() + 1);
    FItemOffsets.Append(offset);
}

void TQRDObjectNameArray::Delete(int32_t ItemIndex) {
    if (ItemIndex < 0 || ItemIndex >= Count()) return;
    // Offset and length are read first, since the move below overwrites the item. With "ab" and
    // "c" at offsets 8 and 16 and 22 bytes used, deleting item 0 removes 8 bytes, moves 6 bytes
    // down to offset 8 and leaves 14 used.
    const int32_t offset = ItemOffset(ItemIndex);
    const int32_t removed = LengthFieldSize + NameLength(ItemIndex);
    const int32_t used = UsedSize();
    const int32_t tail = offset + removed;
    std::memmove(FBuffer + offset, FBuffer + tail, static_cast<size_t>(used - tail));
    // Runs while the deleted item still has its table entry, hence the start at ItemIndex + 1.
    for (int32_t i = ItemIndex + 1; i < FItemOffsets.ItemCount; ++i)
        FItemOffsets.Items[static_cast<size_t>(i)] -= removed;
    FItemOffsets.Delete(ItemIndex);
    // Has to follow the move, because shrinking may cut the block down to the new size and lose
    // the tail.
    SetUsedSize(used - removed);
    SetCount(Count() - 1);
}

std::u16string TQRDObjectNameArray::GetNames(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return {};
    const int32_t length = NameLength(Index);
    if (length <= 0) return {};
    const uint8_t* p = FBuffer + ItemOffset(Index) + LengthFieldSize;
    // Lengths are stored in bytes, so half of one is the number of characters; an odd length
    // rounds down.
    std::u16string name(static_cast<size_t>(length / 2), u'\0');
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return name;
}

void TQRDObjectNameArray::SetNames(int32_t Index, std::u16string_view Name) {
    if (Index < 0 || Index >= Count()) return;
    const int32_t offset = ItemOffset(Index);
    const int32_t oldLength = NameLength(Index);
    const int32_t newLength = WideByteLength(Name);
    const int32_t delta = newLength - oldLength;
    const int32_t used = UsedSize();
    const int32_t tailStart = offset + LengthFieldSize + oldLength;
    const auto tailSize = static_cast<size_t>(used - tailStart);
    // The order matters in both branches: moving up before growing could write past the
    // allocation, and shrinking before moving down could drop the last names. With equal lengths
    // nothing moves and the text is simply overwritten.
    if (delta > 0) {
        // Grow first, then move the names behind it up.
        SetUsedSize(used + delta);
        std::memmove(FBuffer + tailStart + delta, FBuffer + tailStart, tailSize);
    } else if (delta < 0) {
        // Move the names behind it down first, then shrink.
        std::memmove(FBuffer + tailStart + delta, FBuffer + tailStart, tailSize);
        SetUsedSize(used + delta);
    }
    PutInt32(FBuffer + offset, newLength);
    PutWideText(FBuffer + offset + LengthFieldSize, Name);
    // The item keeps its own offset; only later ones shift. Replacing "ab" by "abcd" adds 4 to
    // each of them, a shorter name subtracts.
    for (int32_t i = Index + 1; i < FItemOffsets.ItemCount; ++i)
        FItemOffsets.Items[static_cast<size_t>(i)] += delta;
}

int32_t TQRDObjectNameArray::SaveToStream(platform::TStream& Stream, bool CountSize) {
    const int32_t used = UsedSize();
    if (!CountSize) WriteBufferToStream(FBuffer, used, Stream, QRDErrNameArrayWrite);
    return used;
}

// Trusts the count and lengths in the buffer, so they must have been checked beforehand, as
// LoadFromStream does. Byte lengths 4 and 2 give offsets 8 and 16.
void TQRDObjectNameArray::RebuildOffsets() {
    FItemOffsets.SetSize(0);
    int32_t offset = HeaderSize;
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        FItemOffsets.Append(offset);
        offset += LengthFieldSize + GetInt32(FBuffer + offset);
    }
}

void TQRDObjectNameArray::LoadFromStream(platform::TStream& Stream) {
    uint8_t sizeBytes[4];
    ReadBufferFromStream(sizeBytes, 4, Stream, QRDErrNameArrayReadSize);
    const int32_t used = GetInt32(sizeBytes);
    if (used <= 0) {
        Clear();
        return;
    }
    // Taken after the size field was read, which is why asked leaves out those 4 bytes.
    const int64_t position = Stream.Position();
    const int64_t streamSize = Stream.Size();
    const int64_t left = std::max<int64_t>(0, streamSize - position);
    const int64_t asked = static_cast<int64_t>(used) - 4;
    if (used < HeaderSize || asked > left)
        RaiseShortStreamRead(QRDErrNameArrayReadNames, position, streamSize, asked, left);

    // Reading into a block of its own leaves the present list untouched if the read or a check
    // below raises.
    TQRDMemoryBlock block(FMemory.Manager(), used);
    auto* bytes = block.As<uint8_t>();
    // These 4 bytes have already been consumed from the stream, so they are put back into the
    // image by hand.
    PutInt32(bytes + UsedSizeOffset, used);
    ReadBufferFromStream(bytes + 4, used - 4, Stream, QRDErrNameArrayReadNames);

    // The names must fill the used size exactly.
    const int32_t count = GetInt32(bytes + CountOffset);
    // 64 bits wide, so a huge stored length cannot wrap around and seem to fit.
    int64_t offset = HeaderSize;
    for (int32_t i = 0; i < count && offset <= used; ++i) {
        if (offset + LengthFieldSize > used) {
            // Pushes the offset past the used size, so the comparison after the loop refuses a
            // cut-off length field.
            offset += LengthFieldSize;
            break;
        }
        const int32_t length = GetInt32(bytes + offset);
        // A negative length counts as more than the whole buffer, which ends the loop and fails
        // the check.
        offset += LengthFieldSize + (length < 0 ? int64_t{used} + 1 : int64_t{length});
    }
    // With 22 bytes used and lengths 4 and 2, the offset runs 8, 16, 22 and is accepted. A count
    // of 1 stops at 16 and a count of 3 reaches 26, so both are refused.
    if (count < 0 || offset != used)
        RaiseShortStreamRead(QRDErrNameArrayReadNames, position, streamSize, std::max<int64_t>(offset, 8) - 4, asked);

    TQRDMemoryBlock old(FMemory.Manager(), FBuffer);
    // Detach hands the block over to FBuffer, and this happens before the old buffer is freed, so
    // the member does not point to released memory.
    FBuffer = static_cast<uint8_t*>(block.Detach());
    FAllocatedSize = used;
    old.Free();
    RebuildOffsets();
}

}  // namespace qrd
