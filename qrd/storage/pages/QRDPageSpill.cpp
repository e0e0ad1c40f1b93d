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
    const int64_t start = int64_t{FSlots.Next()} * FPageSize;
    int64_t put = 0;
    try {
        put = static_cast<int64_t>(
            FFile.GetFile().WriteAt(static_cast<uint64_t>(start), Buffer, static_cast<size_t>(FPageSize)));
    } catch (const platform::EOSError&) {
        put = 0;
    }
    if (put != FPageSize)
        RaiseQRDError(QRDErrTempFileWriteBlock, QRDMsgCannotWriteBlock,
                      {start, int64_t{FSlots.Count()} * FPageSize, static_cast<int64_t>(FPageSize), put});
    return FSlots.Take();
}

void TQRDPageSpill::Load(int32_t Slot, uint8_t* Buffer) {
    std::lock_guard<std::mutex> guard(FGuard);
    const int64_t start = int64_t{Slot} * FPageSize;
    const int64_t size = int64_t{FSlots.Count()} * FPageSize;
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

std::string TQRDPageSpill::FileName() {
    std::lock_guard<std::mutex> guard(FGuard);
    return FFile.IsOpen() ? FFile.Path() : std::string();
}

}  // namespace qrd
