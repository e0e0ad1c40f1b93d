#pragma once
// Helpers for the tests of the memory and temporary page stores: pages written and read
// through the page cache, and hand-made stream forms of both stores.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/pages/QR4TemporaryPageManager.h"

namespace qr4_storage_test {

using StoreBytes = std::vector<uint8_t>;

// Adds a page for Session, fills it with Fill and puts it back (still uncommitted).
inline int32_t AddFilledPage(qr4::TQR4PageManager& store, int32_t session, uint8_t fill) {
    qr4::TQR4Page* page = store.AddPage(session);
    std::memset(page->PageBuffer(), fill, page->PageSize());
    const int32_t pageNo = page->PageNo();
    store.PutPage(page);
    return pageNo;
}

// Adds Count pages filled with their own number (low byte) and commits them.
inline std::vector<int32_t> AddCommittedPages(qr4::TQR4PageManager& store, int32_t count) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) {
        qr4::TQR4Page* page = store.AddPage(1);
        std::memset(page->PageBuffer(), static_cast<uint8_t>(page->PageNo()), page->PageSize());
        numbers.push_back(page->PageNo());
        store.PutPage(page);
    }
    store.ApplyChanges(1);
    return numbers;
}

// The bytes of a page as a session gets them from the cache.
inline StoreBytes PageBytes(qr4::TQR4PageManager& store, int32_t pageNo, int32_t session = 1) {
    qr4::TQR4Page* page = store.GetPage(session, pageNo);
    StoreBytes bytes(page->PageBuffer(), page->PageBuffer() + page->PageSize());
    store.PutPage(page);
    return bytes;
}

// Removes every page in use and commits, so that Close() succeeds.
template <class Store>
void RemoveAllPages(Store& store) {
    for (int32_t n = 0; n < store.AllocatedPageCount(); ++n)
        if (store.IsPageAllocated(n)) store.RemovePage(1, n);
    store.ApplyChanges(1);
}

// ---- Hand-made stream forms --------------------------------------------------------

inline void PutLE(StoreBytes& out, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bit array in its stream form.
inline void PutBits(StoreBytes& out, int32_t bitCount, const std::vector<int32_t>& setBits) {
    PutLE(out, static_cast<uint32_t>(bitCount), 4);
    PutLE(out, static_cast<uint32_t>(setBits.size()), 4);
    StoreBytes bits(static_cast<size_t>(std::max<int64_t>(0, (int64_t{bitCount} + 7) / 8)), 0);
    for (int32_t bit : setBits) {
        const auto at = static_cast<size_t>(bit / 8);
        if (at < bits.size()) bits[at] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    out.insert(out.end(), bits.begin(), bits.end());
}

// The memory store's form; Images page images follow (each filled with its slot number
// + 1), by default one per slot.
struct MemoryForm {
    int32_t AllocatedPageCount = 3;
    int32_t LastAllocatedPageNo = 1;
    int32_t AllocateBy = 50;
    uint16_t PageSize = 4096;
    uint16_t PageHeaderSize = 0;
    int32_t PageCount = 2;
    int32_t MapBits = -1;  // -1: AllocatedPageCount
    std::vector<int32_t> SetBits = {0, 1};
    int32_t Images = -1;  // -1: AllocatedPageCount

    // Offsets of the counts in the form.
    static constexpr int AllocatedAt = 0, LastAt = 4, AllocateByAt = 8, PageSizeAt = 12, HeaderAt = 14,
                         PageCountAt = 16, MapBitsAt = 20, MapOnesAt = 24;

    StoreBytes Bytes() const {
        StoreBytes out;
        PutLE(out, static_cast<uint32_t>(AllocatedPageCount), 4);
        PutLE(out, static_cast<uint32_t>(LastAllocatedPageNo), 4);
        PutLE(out, static_cast<uint32_t>(AllocateBy), 4);
        PutLE(out, PageSize, 2);
        PutLE(out, PageHeaderSize, 2);
        PutLE(out, static_cast<uint32_t>(PageCount), 4);
        PutBits(out, MapBits < 0 ? AllocatedPageCount : MapBits, SetBits);
        const int32_t images = Images < 0 ? AllocatedPageCount : Images;
        for (int32_t n = 0; n < images; ++n) out.insert(out.end(), 4096, static_cast<uint8_t>(n + 1));
        return out;
    }
};

// The temporary store's form after its inner memory form; StreamBytes bytes follow the
// fixed items unless StreamBytes is negative (then none).
struct TemporaryForm {
    MemoryForm Inner;
    int32_t MapBits = 4;
    std::vector<int32_t> SetBits = {0, 1, 3};
    int32_t AllocatedPageCount = 4;
    int32_t MaxMemoryPageCount = 2;
    uint16_t PageSize = 4096;
    uint16_t PageHeaderSize = 0;
    int32_t PageCount = 3;
    int64_t StreamSize = 2 * 4096;
    int64_t StreamBytesPresent = -1;  // -1: StreamSize

    StoreBytes Bytes() const {
        StoreBytes out = Inner.Bytes();
        PutBits(out, MapBits, SetBits);
        PutLE(out, static_cast<uint32_t>(AllocatedPageCount), 4);
        PutLE(out, static_cast<uint32_t>(MaxMemoryPageCount), 4);
        PutLE(out, PageSize, 2);
        PutLE(out, PageHeaderSize, 2);
        PutLE(out, static_cast<uint32_t>(PageCount), 4);
        PutLE(out, static_cast<uint64_t>(StreamSize), 8);
        const int64_t present = StreamBytesPresent < 0 ? StreamSize : StreamBytesPresent;
        for (int64_t i = 0; i < present; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i / 4096));
        return out;
    }
    // Where the fixed items begin (after the inner form and the map).
    size_t FixedAt() const {
        return Inner.Bytes().size() + 8 + static_cast<size_t>(std::max<int64_t>(0, (int64_t{MapBits} + 7) / 8));
    }
};

// A memory stream that takes at most Limit bytes in all.
class LimitedStream : public qr4::TQR4MemoryStream {
public:
    explicit LimitedStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        const int64_t room = std::max<int64_t>(FLimit - Position(), 0);
        return TQR4MemoryStream::Write(Buffer, std::min(Count, room));
    }

private:
    int64_t FLimit;
};

// A stream holding Bytes, positioned at its start.
inline void FillStream(qr4::TQR4MemoryStream& stream, const StoreBytes& bytes) {
    stream.SetSize(0);
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

inline StoreBytes StreamBytes(qr4::TQR4MemoryStream& stream) {
    return StoreBytes(stream.Buffer(), stream.Buffer() + stream.StreamSize());
}

}  // namespace qr4_storage_test
