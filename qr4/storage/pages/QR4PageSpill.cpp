#include "qr4/storage/pages/QR4PageSpill.h"

#include <string.h>
#include <unistd.h>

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

}  // namespace

TQR4PageSpill::TQR4PageSpill(int32_t PageSize, TCoder Encode, TCoder Decode)
    : FPageSize(PageSize), FEncode(std::move(Encode)), FDecode(std::move(Decode)) {}

TQR4PageSpill::~TQR4PageSpill() {
    if (!FScratch.empty()) explicit_bzero(FScratch.data(), FScratch.size());
    FFile.reset();
    if (FFileName.empty()) return;
    try {
        ::unlink(platform::WideToUtf8(FFileName).c_str());
    } catch (...) {
    }
}

int32_t TQR4PageSpill::Store(const uint8_t* Buffer) {
    if (!FFile) {
        std::u16string name;
        GetTemporaryFileName(name);
        FFileName = name;
        FFile = std::make_unique<TQR4FileStream>(FFileName, QR4ModeCreate);
    }
    const uint8_t* bytes = Buffer;
    if (FEncode) {
        FScratch.resize(static_cast<size_t>(FPageSize));
        std::memcpy(FScratch.data(), Buffer, FScratch.size());
        FEncode(FScratch.data(), FPageSize);
        bytes = FScratch.data();
    }
    const int64_t start = int64_t{FSlots.Next()} * FPageSize;
    FFile->Seek(start, platform::soBeginning);
    const int64_t put = FFile->Write(bytes, FPageSize);
    if (put != FPageSize) RaiseQR4Error(QR4ErrTempBlockWrite, MsgCannotWrite, {start, FFile->GetSize(), FPageSize, put});
    return FSlots.Take();
}

void TQR4PageSpill::Load(int32_t Slot, uint8_t* Buffer) {
    const int64_t start = int64_t{Slot} * FPageSize;
    if (!FSlots.IsTaken(Slot))
        RaiseQR4Error(QR4ErrTempBlockRead, MsgCannotRead, {start, int64_t{FSlots.Count()} * FPageSize, FPageSize, 0});
    FFile->Seek(start, platform::soBeginning);
    const int64_t got = FFile->Read(Buffer, FPageSize);
    if (got != FPageSize) RaiseQR4Error(QR4ErrTempBlockRead, MsgCannotRead, {start, FFile->GetSize(), FPageSize, got});
    if (FDecode) FDecode(Buffer, FPageSize);
}

void TQR4PageSpill::Release(int32_t Slot) {
    FSlots.Release(Slot);
}

}  // namespace qr4
