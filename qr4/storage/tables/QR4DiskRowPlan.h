#pragma once
// The plan of a table's row conversion, made once from its field definitions: the
// fields in steps, a step being either one field or a run of adjacent fixed fields that
// lie in the same order and sizes in the record buffer and in the row, within one
// 64-field word of the NULL bitmap. A run none of whose fields is NULL (and whose text
// fields hold their terminators) is moved whole; any other step is taken field by field
// as before, so that the bytes written, the errors and the item order stay the same.

#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4FieldTypes.h"

namespace qr4 {

namespace rowplan {

// Whether any of the eight bytes of Word is zero: a byte's subtraction borrows into its
// top bit only when the byte is zero or a lower byte borrowed, and the lowest zero byte
// always sets its top bit here while no byte above 0x80 does (the "& ~Word").
inline bool AnyZeroByte(uint64_t Word) {
    return ((Word - 0x0101010101010101ULL) & ~Word & 0x8080808080808080ULL) != 0;
}

// Whether a text field's bytes hold their terminator within the field. A short ANSI
// field (a code, a flag, a name) is looked through here rather than by a call: 16 to 32
// bytes by two loads of sixteen (the second overlapping the first) where SSE2 is, 8 to 32
// by loads of eight (the last one overlapping the one before it), fewer a byte at a time.
inline bool HasTerminator(const uint8_t* Data, int32_t Size, bool Wide) {
    constexpr int32_t ShortField = 32;
    if (!Wide && Size <= ShortField) {
#if defined(__SSE2__)
        if (Size >= 16) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data));
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + Size - 16));
            return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(last, zero))) != 0;
        }
#endif
        if (Size >= 8) {
            uint64_t word = 0;
            for (int32_t at = 0; at + 8 < Size; at += 8) {
                std::memcpy(&word, Data + at, 8);
                if (AnyZeroByte(word)) return true;
            }
            std::memcpy(&word, Data + Size - 8, 8);
            return AnyZeroByte(word);
        }
        for (int32_t i = 0; i < Size; ++i)
            if (Data[i] == 0) return true;
        return false;
    }
    if (!Wide) return std::memchr(Data, 0, static_cast<size_t>(Size)) != nullptr;
    for (int32_t i = 0; i + 1 < Size; i += 2)
        if (Data[i] == 0 && Data[i + 1] == 0) return true;
    return false;
}

// Sets every byte of a text field after its terminator to zero, so that no byte the
// writer of the value left there (stale memory among them) reaches a row or a key.
// A field without a terminator is left as it is.
inline void ZeroPastTerminator(uint8_t* Data, int32_t Size, bool Wide) {
    int32_t end = -1;
    if (!Wide) {
        const void* zero = std::memchr(Data, 0, static_cast<size_t>(Size));
        if (zero != nullptr) end = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - Data) + 1;
    } else {
        for (int32_t i = 0; i + 1 < Size; i += 2)
            if (Data[i] == 0 && Data[i + 1] == 0) {
                end = i + 2;
                break;
            }
    }
    if (end >= 0 && end < Size) std::memset(Data + end, 0, static_cast<size_t>(Size - end));
}

// A run's bytes (or a row's): up to 16 by two fixed moves that may overlap (both loaded
// before either is stored), 17 to 64 where SSE2 is by two or four moves of sixteen (the
// last ones overlapping those before them, all loaded before any is stored), more by the
// library's copy.
inline void MoveRun(uint8_t* Dest, const uint8_t* Source, int32_t Size) {
    const auto pair = [&](auto Word) {
        constexpr int32_t w = sizeof(Word);
        decltype(Word) first;
        decltype(Word) last;
        std::memcpy(&first, Source, w);
        std::memcpy(&last, Source + Size - w, w);
        std::memcpy(Dest, &first, w);
        std::memcpy(Dest + Size - w, &last, w);
    };
#if defined(__SSE2__)
    if (Size > 16 && Size <= 64) {
        const auto load = [](const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); };
        const auto store = [](uint8_t* At, __m128i Bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(At), Bytes); };
        const __m128i first = load(Source);
        const __m128i last = load(Source + Size - 16);
        if (Size > 32) {
            const __m128i second = load(Source + 16);
            const __m128i beforeLast = load(Source + Size - 32);
            store(Dest + 16, second);
            store(Dest + Size - 32, beforeLast);
        }
        store(Dest, first);
        store(Dest + Size - 16, last);
        return;
    }
#endif
    if (Size > 16)
        std::memcpy(Dest, Source, static_cast<size_t>(Size));
    else if (Size >= 8)
        pair(uint64_t{});
    else if (Size >= 4)
        pair(uint32_t{});
    else if (Size >= 2)
        pair(uint16_t{});
    else if (Size == 1)
        Dest[0] = Source[0];
}

}  // namespace rowplan

class TQR4DiskRowPlan {
public:
    // A text field of a run, checked in the row before the run's move.
    struct TText {
        int32_t DiskOffset;
        int32_t Size;
        bool Wide;
    };
    struct TStep {
        int32_t First = 0;      // the step's first field
        int32_t Count = 1;      // its fields
        bool Movable = false;   // a run of fixed fields, moved whole when it may be
        uint64_t NullMask = 0;  // the fields' bits in their word of the bitmap (First / 64)
        int32_t MemoryOffset = 0;
        int32_t DiskOffset = 0;
        int32_t Size = 0;       // the run's bytes, the same in both forms
        int32_t TextFirst = 0;  // its text fields in Texts: [TextFirst, TextEnd)
        int32_t TextEnd = 0;
    };

    TQR4DiskRowPlan() = default;
    explicit TQR4DiskRowPlan(const TQR4FieldDefs& Defs) { Make(Defs); }

    // Whether the plan was made from these definitions as they are counted now.
    bool MadeFrom(const TQR4FieldDefs& Defs) const { return LDefs == &Defs && FFieldCount == Defs.Count(); }
    void Make(const TQR4FieldDefs& Defs);

    const std::vector<TStep>& Steps() const { return FSteps; }
    // Whether the run's text fields hold their terminators in the row at Disk.
    bool TextTerminated(const TStep& Step, const uint8_t* Disk) const {
        for (int32_t t = Step.TextFirst; t < Step.TextEnd; ++t) {
            const TText& text = FTexts[static_cast<size_t>(t)];
            if (!rowplan::HasTerminator(Disk + text.DiskOffset, text.Size, text.Wide)) return false;
        }
        return true;
    }
    // Zero after the terminators of the run's text fields in the row at Disk.
    void ZeroPastTextTerminators(const TStep& Step, uint8_t* Disk) const {
        for (int32_t t = Step.TextFirst; t < Step.TextEnd; ++t) {
            const TText& text = FTexts[static_cast<size_t>(t)];
            rowplan::ZeroPastTerminator(Disk + text.DiskOffset, text.Size, text.Wide);
        }
    }
    // Whether the step may be moved whole: a run, none of its fields NULL by Nulls (the
    // bitmap's word of its fields).
    static bool Whole(const TStep& Step, uint64_t Nulls) { return Step.Movable && (Nulls & Step.NullMask) == 0; }

private:
    const TQR4FieldDefs* LDefs = nullptr;
    int32_t FFieldCount = -1;
    std::vector<TStep> FSteps;
    std::vector<TText> FTexts;
};

}  // namespace qr4
