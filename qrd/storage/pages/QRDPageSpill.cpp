#include "qrd/storage/pages/QRDPageSpill.h"

#include "platform/os/File.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

TQRDPageSpill::TQRDPageSpill(int32_t PageSize) : FPageSize(PageSize) {}

int32_t TQRDPageSpill::Store(const uint8_t* Buffer) {
    std::lock_guard<std::mutex> guard(FGuard);
    if (!FFile.IsOpen()) FFile = platform::TempFile::Create();
    const bool reused = !FFreeSlots.empty();
    const int32_t slot = reused ? FFreeSlots.back() : FSlotCount;
    const int64_t start = int64_t{slot} * FPageSize;
    int64_t put = 0;
    try {
        put = static_cast<int64_t>(
            FFile.GetFile().WriteAt(static_cast<uint64_t>(start), Buffer, static_cast<size_t>(FPageSize)));
    } catch (const platform::EOSError&) {
        put = 0;
    }
    if (put != FPageSize)
        RaiseQRDError(QRDErrTempFileWriteBlock, QRDMsgCannotWriteBlock,
                      {start, int64_t{FSlotCount} * FPageSize, static_cast<int64_t>(FPageSize), put});
    if (reused) {
        FFreeSlots.pop_back();
    } else {
        ++FSlotCount;
        FTaken.push_back(false);
    }
    FTaken[static_cast<size_t>(slot)] = true;
    return slot;
}

void TQRDPageSpill::Load(int32_t Slot, uint8_t* Buffer) {
    std::lock_guard<std::mutex> guard(FGuard);
    const int64_t start = int64_t{Slot} * FPageSize;
    const int64_t size = int64_t{FSlotCount} * FPageSize;
    const bool taken = Slot >= 0 && Slot < FSlotCount && FTaken[static_cast<size_t>(Slot)];
    if (!taken)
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
    if (Slot < 0 || Slot >= FSlotCount || !FTaken[static_cast<size_t>(Slot)]) return;
    FTaken[static_cast<size_t>(Slot)] = false;
    FFreeSlots.push_back(Slot);
}

int32_t TQRDPageSpill::SlotsInUse() {
    std::lock_guard<std::mutex> guard(FGuard);
    return FSlotCount - static_cast<int32_t>(FFreeSlots.size());
}

std::string TQRDPageSpill::FileName() {
    std::lock_guard<std::mutex> guard(FGuard);
    return FFile.IsOpen() ? FFile.Path() : std::string();
}

}  // namespace qrd
