/*
 * Parks page images of one fixed size in a temporary file and brings them back by slot number,
 * slot N lying at byte N * FPageSize. FSlots decides which slot comes next and which are taken,
 * while FFile holds the bytes and is created by the first store. The public methods take FGuard
 * and leave the work to the Locked helpers, which expect it to be held. The run methods try one
 * large transfer first and fall back to single pages, so that an error is raised for one
 * particular page.
 */
#include "qrd/storage/pages/QRDPageSpill.h"

#include "platform/os/File.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

TQRDPageSpill::TQRDPageSpill(int32_t PageSize) : FPageSize(PageSize) {}

int32_t TQRDPageSpill::Store(const uint8_t* Buffer) {
    std::lock_guard<std::mutex> guard(FGuard);
    return StoreLocked(Buffer);
}

// Images holds Count pages back to back. If a page fails, the exception leaves Stored at the
// number already written, and Slots is filled only up to there.
void TQRDPageSpill::StoreRun(const uint8_t* Images, int32_t Count, int32_t* Slots, int32_t& Stored) {
    Stored = 0;
    std::lock_guard<std::mutex> guard(FGuard);
    bool together = true;  // until one transfer fails: the images then go one by one
    while (Stored < Count) {
        const uint8_t* image = Images + static_cast<size_t>(Stored) * static_cast<size_t>(FPageSize);
        const int32_t rest = Count - Stored;
        // A closed file fails this test, so the first image goes through StoreLocked, which
        // creates the file. With five images and a new file, one is written alone and the other
        // four together on the next pass.
        if (together && rest > 1 && FFile.IsOpen() && FSlots.Next() == FSlots.Count()) {
            // No slot given back: the rest take the next new slots, one after another.
            const size_t bytes = static_cast<size_t>(rest) * static_cast<size_t>(FPageSize);
            size_t put = 0;
            try {
                put = FFile.GetFile().WriteAt(static_cast<uint64_t>(int64_t{FSlots.Count()} * FPageSize), image, bytes);
            } catch (const platform::EOSError&) {
                put = 0;
            }
            // Slots are taken only after the whole block is written, so a short or failed write
            // leaves the slot bookkeeping unchanged and the same images can be tried singly.
            if (put == bytes) {
                for (; Stored < Count; ++Stored) Slots[Stored] = FSlots.Take();
                return;
            }
            together = false;
        }
        Slots[Stored] = StoreLocked(image);
        ++Stored;
    }
}

// Needs FGuard held by the caller: std::mutex is not recursive, so StoreRun could not call Store
// here.
int32_t TQRDPageSpill::StoreLocked(const uint8_t* Buffer) {
    if (!FFile.IsOpen()) FFile = platform::TempFile::Create();
    // Widened before multiplying: slot 600000 with 4096-byte pages starts at 2457600000, beyond
    // the int32_t range.
    const int64_t start = int64_t{FSlots.Next()} * FPageSize;
    int64_t put = 0;
    try {
        put = static_cast<int64_t>(
            FFile.GetFile().WriteAt(static_cast<uint64_t>(start), Buffer, static_cast<size_t>(FPageSize)));
    } catch (const platform::EOSError&) {
        put = 0;
    }
    // A system error counts as 0 bytes written and raises the same error as a short write. The
    // slot is not taken yet, so nothing has to be given back.
    if (put != FPageSize)
        RaiseQRDError(QRDErrTempFileWriteBlock, QRDMsgCannotWriteBlock,
                      {start, int64_t{FSlots.Count()} * FPageSize, static_cast<int64_t>(FPageSize), put});
    return FSlots.Take();
}

void TQRDPageSpill::Load(int32_t Slot, uint8_t* Buffer) {
    std::lock_guard<std::mutex> guard(FGuard);
    LoadLocked(Slot, Buffer);
}

void TQRDPageSpill::LoadRun(const int32_t* Slots, uint8_t* const* Buffers, int32_t Count, int32_t& Loaded) {
    Loaded = 0;
    std::lock_guard<std::mutex> guard(FGuard);
    while (Loaded < Count) {
        // Counts neighbouring slots in ascending order: 4, 5, 6, 9 gives a run of three, then a
        // single page.
        int32_t together = 1;
        while (Loaded + together < Count && Slots[Loaded + together] == Slots[Loaded] + together) ++together;
        if (together > 1 && LoadedTogether(Slots[Loaded], Buffers + Loaded, together)) {
            Loaded += together;
            continue;
        }
        // One by one, each with its own check and error.
        for (const int32_t end = Loaded + together; Loaded < end; ++Loaded) LoadLocked(Slots[Loaded], Buffers[Loaded]);
    }
}

// A false answer raises nothing and may leave some buffers partly filled; LoadRun then loads each
// page of the run again with LoadLocked.
bool TQRDPageSpill::LoadedTogether(int32_t First, uint8_t* const* Buffers, int32_t Count) {
    if (!FFile.IsOpen()) return false;
    // The member vector keeps its capacity between calls; FGuard, held by the caller, protects it.
    std::vector<platform::File::Room>& rooms = FRooms;
    rooms.clear();
    for (int32_t i = 0; i < Count; ++i) {
        if (!FSlots.IsTaken(First + i)) return false;
        rooms.push_back({Buffers[i], static_cast<size_t>(FPageSize)});
    }
    const size_t bytes = static_cast<size_t>(Count) * static_cast<size_t>(FPageSize);
    try {
        return FFile.GetFile().ReadGatheredAt(static_cast<uint64_t>(int64_t{First} * FPageSize), rooms.data(),
                                              rooms.size()) == bytes;
    } catch (const platform::EOSError&) {
        return false;
    }
}

void TQRDPageSpill::LoadLocked(int32_t Slot, uint8_t* Buffer) {
    const int64_t start = int64_t{Slot} * FPageSize;
    const int64_t size = int64_t{FSlots.Count()} * FPageSize;
    // This also covers a file not yet created, since a slot is only taken after a write to the
    // open file.
    if (!FSlots.IsTaken(Slot))
        RaiseQRDError(QRDErrTempFileReadBlock, QRDMsgCannotReadBlock, {start, size, static_cast<int64_t>(FPageSize), int64_t{0}});
    int64_t got = 0;
    try {
        got = static_cast<int64_t>(
            FFile.GetFile().ReadAt(static_cast<uint64_t>(start), Buffer, static_cast<size_t>(FPageSize)));
    } catch (const platform::EOSError&) {
        got = 0;
    }
    if (got != FPageSize)
        RaiseQRDError(QRDErrTempFileReadBlock, QRDMsgCannotReadBlock, {start, size, static_cast<int64_t>(FPageSize), got});
}

void TQRDPageSpill::Release(int32_t Slot) {
    std::lock_guard<std::mutex> guard(FGuard);
    FSlots.Release(Slot);
}

int32_t TQRDPageSpill::SlotsInUse() {
    std::lock_guard<std::mutex> guard(FGuard);
    return FSlots.InUse();
}

// Empty until the first store has created the file.
std::string TQRDPageSpill::FileName() {
    std::lock_guard<std::mutex> guard(FGuard);
    return FFile.IsOpen() ? FFile.Path() : std::string();
}

}  // namespace qrd
