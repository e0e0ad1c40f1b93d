#include "qr4/storage/pages/QR4PageSpill.h"

#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Texts of the message table (those of the temporary-file stream).
constexpr int32_t MsgCannotRead = 64386;
constexpr int32_t MsgCannotWrite = 64387;

// The bytes of a kept run at most, and its slots at most (bits of a word).
constexpr int32_t KeptRunBytes = 16384;
constexpr int32_t KeptRunSlots = 4;

int32_t KeptLengthFor(int32_t PageSize) {
    const int32_t length = PageSize > 0 ? std::min(KeptRunBytes / PageSize, KeptRunSlots) : 0;
    return length >= 2 ? length : 0;
}

}  // namespace

TQR4PageSpill::TQR4PageSpill(int32_t PageSize, TCoder Encode, TCoder Decode, TCodes Codes)
    : FPageSize(PageSize),
      FEncode(std::move(Encode)),
      FDecode(std::move(Decode)),
      FCodes(std::move(Codes)),
      FKeptLength(KeptLengthFor(PageSize)) {}

TQR4PageSpill::~TQR4PageSpill() {
    if (!FScratch.empty()) explicit_bzero(FScratch.data(), FScratch.size());
    if (!FKeptBytes.empty()) explicit_bzero(FKeptBytes.data(), FKeptBytes.size());
    FFile.reset();
    if (FFileName.empty()) return;
    try {
        ::unlink(platform::WideToUtf8(FFileName).c_str());
    } catch (...) {
    }
}

void TQR4PageSpill::GrowScratch(size_t Size) {
    // Never made smaller, so that the destructor wipes all it held; the bytes of a
    // smaller one are wiped before it goes.
    if (FScratch.size() >= Size) return;
    if (!FScratch.empty()) explicit_bzero(FScratch.data(), FScratch.size());
    FScratch = std::vector<uint8_t>(Size);
}

void TQR4PageSpill::MakeFile() {
    if (FFile) return;
    std::u16string name;
    GetTemporaryFileName(name);
    FFileName = name;
    FFile = std::make_unique<TQR4FileStream>(FFileName, QR4ModeCreate);
}

void TQR4PageSpill::StoreMany(const uint8_t* const* Buffers, int32_t Count, int32_t* Slots, int32_t& Stored) {
    Stored = 0;
    if (Count <= 0) return;
    if (Count == 1) {
        Slots[0] = Store(Buffers[0]);
        Stored = 1;
        return;
    }
    MakeFile();
    const int32_t slotsBefore = FSlots.Count();
    ChooseSlots(Slots, Count);
    FSlots.Reserve(slotsBefore + Count);
    // The stored images' slots are taken, also when a write raises (with the room made
    // above, nothing is allocated): the given-back ones (TakeGivenBack ignores those after
    // the file's last slot), then the new ones, which follow them in Slots.
    struct TakeStored {
        TQR4PageSpill& Spill;
        const int32_t* Slots;
        const int32_t& Stored;
        int32_t SlotsBefore;
        ~TakeStored() {
            Spill.FSlots.TakeGivenBack(Slots, Stored);
            int32_t added = 0;
            while (added < Stored && Slots[Stored - 1 - added] >= SlotsBefore) ++added;
            Spill.FSlots.TakeNew(added);
        }
    } take{*this, Slots, Stored, slotsBefore};
    // Images in one transfer, at most this many at a time.
    constexpr int32_t MaxTogether = 64;
    while (Stored < Count) {
        int32_t together = 1;
        while (Stored + together < Count && together < MaxTogether &&
               Slots[Stored + together] == Slots[Stored] + together)
            ++together;
        if (together == 1 || !WriteImages(Slots[Stored], Buffers + Stored, together)) {
            // One at a time, so that a failure is the one of its image.
            for (int32_t i = 0; i < together; ++i) {
                WriteImage(Slots[Stored], Buffers[Stored]);
                ++Stored;
            }
            continue;
        }
        Stored += together;
    }
}

void TQR4PageSpill::ChooseSlots(int32_t* Slots, int32_t Count) const {
    // The runs of given-back slots, longest first (the lower of equal ones first; a run
    // that holds Count counts as Count long), until they hold Count; the rest after the
    // file's last slot; all in slot order. Found by the shortest length taken: every longer
    // run, and of that length the lowest runs.
    struct Run {
        int32_t First;
        int32_t Length;
    };
    std::vector<Run> runs;
    if (FSlots.GivenBack() > 0)
        FSlots.ForEachGivenBackRun(
            [&](int32_t First, int32_t Length) { runs.push_back({First, std::min(Length, Count)}); });
    std::vector<int64_t> slotsOfLength(static_cast<size_t>(Count) + 1, 0);
    for (const Run& run : runs) slotsOfLength[static_cast<size_t>(run.Length)] += run.Length;
    int32_t shortest = Count;
    int64_t longer = 0;  // the slots of the runs longer than shortest
    while (shortest > 1 && longer + slotsOfLength[static_cast<size_t>(shortest)] < Count)
        longer += slotsOfLength[static_cast<size_t>(shortest--)];
    int64_t ofShortest = Count - longer;  // to take from runs of the shortest length
    int32_t chosen = 0;
    for (const Run& run : runs) {
        int32_t take = 0;
        if (run.Length > shortest) {
            take = run.Length;
        } else if (run.Length == shortest && ofShortest > 0) {
            take = static_cast<int32_t>(std::min<int64_t>(run.Length, ofShortest));
            ofShortest -= take;
        }
        for (int32_t i = 0; i < take && chosen < Count; ++i) Slots[chosen++] = run.First + i;
    }
    for (int32_t next = FSlots.Count(); chosen < Count; ++next) Slots[chosen++] = next;
}

bool TQR4PageSpill::WriteImages(int32_t Slot, const uint8_t* const* Buffers, int32_t Count) {
    iovec vectors[64];
    const int32_t n = std::min(Count, 64);
    const auto size = static_cast<size_t>(FPageSize);
    const bool encode = Encodes();
    if (encode) {
        // Coded in scratch space, as Store codes one image.
        GrowScratch(size * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* image = FScratch.data() + size * static_cast<size_t>(i);
            std::memcpy(image, Buffers[i], size);
            FEncode(image, FPageSize);
        }
        vectors[0] = {FScratch.data(), size * static_cast<size_t>(n)};
    } else {
        for (int32_t i = 0; i < n; ++i) vectors[i] = {const_cast<uint8_t*>(Buffers[i]), size};
    }
    DropKept(Slot, n);
    ++FWriteTransfers;
    const off_t start = static_cast<off_t>(int64_t{Slot} * FPageSize);
    ssize_t put = 0;
    do {
        put = ::pwritev(FFile->Handle(), vectors, encode ? 1 : n, start);
    } while (put < 0 && errno == EINTR);
    return n == Count && put == static_cast<ssize_t>(int64_t{n} * FPageSize);
}

void TQR4PageSpill::WriteImage(int32_t Slot, const uint8_t* Buffer) {
    const uint8_t* bytes = Buffer;
    if (Encodes()) {
        GrowScratch(static_cast<size_t>(FPageSize));
        std::memcpy(FScratch.data(), Buffer, static_cast<size_t>(FPageSize));
        FEncode(FScratch.data(), FPageSize);
        bytes = FScratch.data();
    }
    const int64_t start = int64_t{Slot} * FPageSize;
    DropKept(Slot, 1);
    FFile->Seek(start, platform::soBeginning);
    ++FWriteTransfers;
    const int64_t put = FFile->Write(bytes, FPageSize);
    if (put != FPageSize) RaiseQR4Error(QR4ErrTempBlockWrite, MsgCannotWrite, {start, FFile->GetSize(), FPageSize, put});
}

int32_t TQR4PageSpill::Store(const uint8_t* Buffer) {
    MakeFile();
    WriteImage(FSlots.Next(), Buffer);
    return FSlots.Take();
}

void TQR4PageSpill::Load(int32_t Slot, uint8_t* Buffer) {
    const int64_t start = int64_t{Slot} * FPageSize;
    if (!FSlots.IsTaken(Slot))
        RaiseQR4Error(QR4ErrTempBlockRead, MsgCannotRead, {start, int64_t{FSlots.Count()} * FPageSize, FPageSize, 0});
    if (!LoadKept(Slot, Buffer) && !ReadAhead(Slot, Buffer)) {
        // Read alone, so that a failure tells what it always told.
        FFile->Seek(start, platform::soBeginning);
        ++FReadTransfers;
        const int64_t got = FFile->Read(Buffer, FPageSize);
        if (got != FPageSize)
            RaiseQR4Error(QR4ErrTempBlockRead, MsgCannotRead, {start, FFile->GetSize(), FPageSize, got});
    }
    if (Decodes()) FDecode(Buffer, FPageSize);
}

bool TQR4PageSpill::LoadKept(int32_t Slot, uint8_t* Buffer) {
    for (int32_t run = 0; run < KeptRuns; ++run) {
        TKeptRun& kept = FKept[run];
        const int64_t index = int64_t{Slot} - kept.First;
        if (kept.Kept == 0 || index < 0 || index >= FKeptLength || (kept.Kept >> index & 1) == 0) continue;
        std::memcpy(Buffer, KeptImage(run, static_cast<int32_t>(index)), static_cast<size_t>(FPageSize));
        kept.LastUsed = ++FKeptClock;
        return true;
    }
    return false;
}

bool TQR4PageSpill::ReadAhead(int32_t Slot, uint8_t* Buffer) {
    // The taken slots that follow it, none after the file's last one (given-back slots are
    // not loaded before they are written again).
    int32_t length = 1;
    while (length < FKeptLength && FSlots.IsTaken(Slot + length)) ++length;
    if (length < 2) return false;
    if (FKeptBytes.empty()) {
        try {
            FKeptBytes.resize(static_cast<size_t>(KeptRuns * FKeptLength) * static_cast<size_t>(FPageSize));
        } catch (...) {
            return false;  // read alone
        }
    }
    int32_t run = 0;
    for (int32_t i = 1; i < KeptRuns && FKept[run].Kept != 0; ++i)
        if (FKept[i].Kept == 0 || FKept[i].LastUsed < FKept[run].LastUsed) run = i;
    TKeptRun& kept = FKept[run];
    kept.Kept = 0;
    kept.First = Slot;
    const platform::File::Room room{KeptImage(run, 0), static_cast<size_t>(length) * static_cast<size_t>(FPageSize)};
    int64_t got = 0;
    ++FReadTransfers;
    try {
        got = FFile->ReadGatheredAt(int64_t{Slot} * FPageSize, &room, 1);
    } catch (...) {
        return false;
    }
    const int64_t whole = std::min<int64_t>(got / FPageSize, length);
    if (whole < 1) return false;
    kept.Kept = (uint32_t{1} << whole) - 1;
    kept.LastUsed = ++FKeptClock;
    std::memcpy(Buffer, KeptImage(run, 0), static_cast<size_t>(FPageSize));
    return true;
}

void TQR4PageSpill::DropKept(int32_t First, int32_t Count) {
    for (TKeptRun& kept : FKept) {
        if (kept.Kept == 0) continue;
        const int64_t from = std::max<int64_t>(First, kept.First) - kept.First;
        const int64_t to = std::min<int64_t>(int64_t{First} + Count, int64_t{kept.First} + FKeptLength) - kept.First;
        for (int64_t i = from; i < to; ++i) kept.Kept &= ~(uint32_t{1} << i);
    }
}

void TQR4PageSpill::LoadMany(const int32_t* Slots, uint8_t* const* Buffers, int32_t Count, int32_t& Loaded) {
    // Slots in one transfer, at most this many at a time.
    constexpr int32_t MaxTogether = 64;
    Loaded = 0;
    while (Loaded < Count) {
        int32_t together = 1;
        while (Loaded + together < Count && together < MaxTogether &&
               Slots[Loaded + together] == Slots[Loaded] + together)
            ++together;
        if (together > 1 && ReadImages(Slots[Loaded], Buffers + Loaded, together)) {
            if (Decodes())
                for (int32_t i = 0; i < together; ++i) FDecode(Buffers[Loaded + i], FPageSize);
            Loaded += together;
            continue;
        }
        // One at a time, so that a failure is the one of its slot.
        Load(Slots[Loaded], Buffers[Loaded]);
        ++Loaded;
    }
}

bool TQR4PageSpill::ReadImages(int32_t Slot, uint8_t* const* Buffers, int32_t Count) {
    if (!FFile) return false;
    for (int32_t i = 0; i < Count; ++i)
        if (!FSlots.IsTaken(Slot + i)) return false;
    platform::File::Room rooms[64];
    const int32_t n = std::min(Count, 64);
    for (int32_t i = 0; i < n; ++i) rooms[i] = {Buffers[i], static_cast<size_t>(FPageSize)};
    ++FReadTransfers;
    const int64_t got = FFile->ReadGatheredAt(int64_t{Slot} * FPageSize, rooms, static_cast<size_t>(n));
    return n == Count && got == int64_t{n} * FPageSize;
}

void TQR4PageSpill::Release(int32_t Slot) {
    FSlots.Release(Slot);
    DropKept(Slot, 1);
}

}  // namespace qr4
