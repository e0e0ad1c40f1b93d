#include "qr4/storage/tables/QR4TablePFSSummary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string.h>  // explicit_bzero

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qr4 {

namespace {
constexpr uint16_t NoPage = 0xFFFF;
}  // namespace

TQR4TablePFSSummary::TQR4TablePFSSummary(int32_t SlotCount)
    : FSlotCount(SlotCount),
      FCopy(static_cast<size_t>(2 * SlotCount + (SlotCount + 3) / 4)),
      FBlocks(static_cast<size_t>((SlotCount + BlockSize - 1) / BlockSize)) {}

TQR4TablePFSSummary::~TQR4TablePFSSummary() { explicit_bzero(FCopy.data(), FCopy.size()); }

namespace {

// Per kind and kinds byte, a bit for each of the byte's four slots of that kind.
constexpr auto KindMatches = [] {
    std::array<std::array<uint8_t, 256>, 4> table{};
    for (int kind = 0; kind < 4; ++kind)
        for (int byte = 0; byte < 256; ++byte)
            for (int slot = 0; slot < 4; ++slot)
                if (((byte >> (2 * slot)) & 3) == kind) table[kind][byte] |= static_cast<uint8_t>(1 << slot);
    return table;
}();

// Per slot of the BlockSize slots whose values start at Values (little-endian UInt16s),
// a bit when its value has room for Size: below it for row pages, at least it for item
// pages. A value of NoPage never has room.
uint32_t SlotsWithRoom(const uint8_t* Values, bool Rows, uint16_t Size) {
    static_assert(TQR4TablePFSSummary::BlockSize == 32, "a block's slots are one 32-bit mask");
#if defined(__SSE2__)
    // Unsigned compares as signed ones of the values with their top bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i size = _mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(Size)), flip);
    const __m128i none = _mm_set1_epi16(static_cast<int16_t>(NoPage));
    uint32_t mask = 0;
    for (int part = 0; part < 2; ++part) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Values + 32 * part));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Values + 32 * part + 16));
        __m128i lowBelow = _mm_cmplt_epi16(_mm_xor_si128(low, flip), size);
        __m128i highBelow = _mm_cmplt_epi16(_mm_xor_si128(high, flip), size);
        uint32_t bits;
        if (Rows) {
            bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lowBelow, highBelow)));
        } else {
            lowBelow = _mm_or_si128(lowBelow, _mm_cmpeq_epi16(low, none));
            highBelow = _mm_or_si128(highBelow, _mm_cmpeq_epi16(high, none));
            bits = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lowBelow, highBelow))) & 0xFFFFu;
        }
        mask |= bits << (16 * part);
    }
    return mask;
#else
    uint32_t mask = 0;
    for (int at = 0; at < TQR4TablePFSSummary::BlockSize; ++at) {
        const auto value = static_cast<uint16_t>(Values[2 * at] | (Values[2 * at + 1] << 8));
        if (value != NoPage && (Rows ? value < Size : value >= Size)) mask |= uint32_t{1} << at;
    }
    return mask;
#endif
}

}  // namespace

void TQR4TablePFSSummary::GatherKindSlots(int32_t Index) {
    const int32_t first = Index * BlockSize;
    const int32_t count = std::min(FSlotCount, first + BlockSize) - first;
    // A block starts at a multiple of 4 slots: its kinds start at a byte boundary.
    const uint8_t* kinds = FCopy.data() + 2 * FSlotCount + first / 4;
    Block& block = FBlocks[static_cast<size_t>(Index)];
    for (int kind = 0; kind < 4; ++kind) {
        uint32_t slots = 0;
        for (int32_t g = 0; 4 * g < count; ++g) slots |= uint32_t{KindMatches[kind][kinds[g]]} << (4 * g);
        block.Slots[kind] = count >= 32 ? slots : slots & ((uint32_t{1} << count) - 1);
    }
}

void TQR4TablePFSSummary::GatherKindSlots(int32_t Index, int32_t Slot) {
    const int32_t first = Index * BlockSize;
    const int32_t count = std::min(FSlotCount, first + BlockSize) - first;
    const int32_t g = (Slot - first) / 4;
    const uint8_t byte = FCopy[static_cast<size_t>(2 * FSlotCount + Slot / 4)];
    const uint32_t valid = count >= 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1;
    Block& block = FBlocks[static_cast<size_t>(Index)];
    for (int kind = 0; kind < 4; ++kind)
        block.Slots[kind] = ((block.Slots[kind] & ~(uint32_t{0xF} << (4 * g))) |
                             (uint32_t{KindMatches[kind][byte]} << (4 * g))) & valid;
}

void TQR4TablePFSSummary::RebuildBlock(int32_t Index, unsigned Kinds) {
    static_assert(BlockSize == 32, "a block's slots of one kind are one 32-bit mask");
    const uint8_t* values = FCopy.data() + 2 * Index * BlockSize;
    for (int kind = 0; kind < 4; ++kind) {
        if ((Kinds & (1u << kind)) == 0) continue;
        uint16_t low = NoPage;
        int32_t high = -1;
        for (uint32_t slots = KindSlots(Index, kind); slots != 0; slots &= slots - 1) {
            const int at = std::countr_zero(slots);
            const auto value = static_cast<uint16_t>(values[2 * at] | (values[2 * at + 1] << 8));
            if (value == NoPage) continue;
            low = std::min(low, value);
            high = std::max(high, int32_t{value});
        }
        SetBlockBounds(Index, kind, low, high);
    }
}

void TQR4TablePFSSummary::SetBlockBounds(int32_t Index, int Kind, uint16_t Low, int32_t High) {
    Block& block = FBlocks[static_cast<size_t>(Index)];
    // The bounds of the first blocks follow this one, unless it held one of them and let
    // it go: then they are gathered again by the next search that passes every block.
    if (Index < FBoundsBlocks[Kind]) {
        if (Low <= FBounds.Min[Kind])
            FBounds.Min[Kind] = Low;
        else if (block.Min[Kind] == FBounds.Min[Kind])
            FBoundsBlocks[Kind] = 0;
        if (High >= FBounds.Max[Kind])
            FBounds.Max[Kind] = High;
        else if (block.Max[Kind] == FBounds.Max[Kind])
            FBoundsBlocks[Kind] = 0;
    }
    // The blocks a search may pass over end before this one now; the bound of those kept
    // still holds for them, as they did not change.
    FSkipBlocks[Kind] = std::min(FSkipBlocks[Kind], Index);
    block.Min[Kind] = Low;
    block.Max[Kind] = High;
}

bool TQR4TablePFSSummary::Refresh(const uint8_t* Data, int32_t LastSlot) {
    // Only the slots up to LastSlot decide a search: a block's bounds over later slots
    // that are out of date can only make it searched, and the search reads the checked
    // copy up to LastSlot alone. A later search that reaches them compares them first.
    if (FBuilt) {
        const size_t values = 2 * static_cast<size_t>(LastSlot + 1);
        const size_t kinds = static_cast<size_t>(2 * FSlotCount);
        const size_t kindBytes = static_cast<size_t>(LastSlot / 4 + 1);
        if (std::memcmp(Data, FCopy.data(), values) == 0 &&
            std::memcmp(Data + kinds, FCopy.data() + kinds, kindBytes) == 0)
            return false;
    }
    std::memcpy(FCopy.data(), Data, FCopy.size());
    ForgetAnswers();
    std::fill(std::begin(FBoundsBlocks), std::end(FBoundsBlocks), 0);
    for (int32_t b = 0; b < static_cast<int32_t>(FBlocks.size()); ++b) {
        GatherKindSlots(b);
        RebuildBlock(b, AllKinds);
    }
    FBuilt = true;
    return true;
}

void TQR4TablePFSSummary::SlotChangedWithKinds(const uint8_t* Data, int32_t Slot) {
    const size_t kindByte = static_cast<size_t>(2 * FSlotCount + Slot / 4);
    const int shift = 2 * (Slot % 4);
    // The kinds byte holds three more slots: when one of them differs, the copy takes it
    // too and the block is gathered again.
    const bool neighbours = ((FCopy[kindByte] ^ Data[kindByte]) & ~(3u << shift)) != 0;
    std::memcpy(FCopy.data() + 2 * Slot, Data + 2 * Slot, 2);
    const bool kindsChanged = FCopy[kindByte] != Data[kindByte];
    FCopy[kindByte] = Data[kindByte];
    const int32_t index = Slot / BlockSize;
    if (kindsChanged) GatherKindSlots(index, Slot);
    if (neighbours) {
        // Slots the summary was not told of changed: no answer kept stands.
        ForgetAnswers();
        RebuildBlock(index, AllKinds);
        return;
    }
    ValueCopied(Slot, (FCopy[kindByte] >> shift) & 3);
}

bool TQR4TablePFSSummary::FindPageWithRoomInFull(const uint8_t* Data, const TQR4PageVersion& Version,
                                                 int32_t LastSlot, TQR4TablePageType TablePageType, uint16_t Size,
                                                 int32_t& Slot, uint16_t& Value) {
    const bool rows = TablePageType == tptRowStart;
    const int32_t last = std::min(LastSlot, FSlotCount - 1);
    if (last < 0) return false;
    const bool known = FBuilt && Version.Serial != 0 && Version == FVersion;
    if (!known || last > FCheckedLast) {
        if (Refresh(Data, last))
            FCheckedLast = FSlotCount - 1;
        else
            FCheckedLast = known ? std::max(FCheckedLast, last) : last;
        FVersion = Version;
    }
    const int kind = TablePageType;
    const uint8_t* values = FCopy.data();
    // The slot answered last for the kind, while nothing before it can hold this size.
    TAnswer& answered = FAnswered[kind];
    if (answered.Slot >= 0 && answered.Slot <= last && AnswersAgain(answered, kind, Size, Value)) {
        Slot = answered.Slot;
        ++FLastAnswersReused;
        return true;
    }
    const auto hasRoom = [&](const Block& Bounds) {
        return rows ? Bounds.Min[TablePageType] < Size : Bounds.Max[TablePageType] >= Size;
    };
    // The bounds of the blocks up to the last one searched can rule them all out at once.
    const int32_t lastBlock = last / BlockSize;
    const bool gather = FBoundsBlocks[TablePageType] <= lastBlock;
    if (!gather && !hasRoom(FBounds)) return false;
    // The first blocks that an earlier search found without room for this size are
    // passed over; the bound of the blocks passed grows with each block found wanting.
    const bool skip = rows ? Size <= FSkipBound[kind] : int32_t{Size} > FSkipBound[kind];
    const int32_t start = skip ? std::min(FSkipBlocks[kind], lastBlock) : 0;
    int32_t passedBound = skip ? FSkipBound[kind] : (rows ? int32_t{NoPage} : -1);
    for (int32_t b = start; b <= lastBlock; ++b) {
        const Block& block = FBlocks[static_cast<size_t>(b)];
        const bool maybe = hasRoom(block);
        if (!maybe) {
            passedBound = rows ? std::min(passedBound, int32_t{block.Min[kind]})
                               : std::max(passedBound, block.Max[kind]);
            continue;
        }
        const int32_t end = std::min(last, (b + 1) * BlockSize - 1);
        uint32_t slots = KindSlots(b, kind);
        // Only the slots up to the last one are searched.
        if (end - b * BlockSize < BlockSize - 1) slots &= (uint32_t{1} << (end - b * BlockSize + 1)) - 1;
        // The first slot of the kind with room, told for the whole block at once where the
        // copy holds the bytes of all its values (a partial last block may not).
        const size_t first = 2 * static_cast<size_t>(b) * BlockSize;
        const bool whole = end == std::min(FSlotCount, (b + 1) * BlockSize) - 1;
        if (first + 2 * BlockSize <= FCopy.size()) {
            const uint32_t fits = slots & SlotsWithRoom(values + first, rows, Size);
            if (fits != 0) {
                const int32_t k = b * BlockSize + std::countr_zero(fits);
                Slot = k;
                Value = static_cast<uint16_t>(values[2 * k] | (values[2 * k + 1] << 8));
                FSkipBlocks[kind] = b;
                FSkipBound[kind] = passedBound;
                answered = {k, Size};
                return true;
            }
            // No room: the values are walked below only for the block's bounds.
            if (!whole) slots = 0;
        }
        uint16_t low = NoPage;
        int32_t high = -1;
        for (; slots != 0; slots &= slots - 1) {
            const int32_t k = b * BlockSize + std::countr_zero(slots);
            const auto value = static_cast<uint16_t>(values[2 * k] | (values[2 * k + 1] << 8));
            if (value == NoPage) continue;
            if (rows ? value < Size : value >= Size) {
                Slot = k;
                Value = value;
                FSkipBlocks[kind] = b;
                FSkipBound[kind] = passedBound;
                answered = {k, Size};
                return true;
            }
            low = std::min(low, value);
            high = std::max(high, int32_t{value});
        }
        // Every slot of the block searched: its bounds of this kind become its values'.
        if (whole && (low != block.Min[kind] || high != block.Max[kind]))
            SetBlockBounds(b, kind, low, high);
        // Only the slots up to the last one were searched in the last block.
        if (b < lastBlock)
            passedBound = rows ? std::min(passedBound, int32_t{block.Min[kind]})
                               : std::max(passedBound, block.Max[kind]);
        else
            break;
    }
    if (gather) {
        // No room: the bounds of the blocks searched, of every kind, are kept where they
        // cover more blocks than before.
        Block bounds;
        std::fill(std::begin(bounds.Min), std::end(bounds.Min), NoPage);
        std::fill(std::begin(bounds.Max), std::end(bounds.Max), -1);
        for (int32_t b = 0; b <= lastBlock; ++b) {
            const Block& block = FBlocks[static_cast<size_t>(b)];
            for (int kind = 0; kind < 4; ++kind) {
                bounds.Min[kind] = std::min(bounds.Min[kind], block.Min[kind]);
                bounds.Max[kind] = std::max(bounds.Max[kind], block.Max[kind]);
            }
        }
        for (int kind = 0; kind < 4; ++kind) {
            if (FBoundsBlocks[kind] > lastBlock) continue;
            FBounds.Min[kind] = bounds.Min[kind];
            FBounds.Max[kind] = bounds.Max[kind];
            FBoundsBlocks[kind] = lastBlock + 1;
        }
    }
    return false;
}

}  // namespace qr4
