/*
 * Passes reads, writes, seeks and size changes to a compressed BLOB stream and records whether the
 * value changed. Writing and resizing first check the open mode, and only a change that took
 * effect sets the modified mark. A dataset stream may be linked on top and is let go through its
 * hook, not freed here.
 */
#include "qr4/core/base/QR4LocalBLOBStream.h"

#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

TQR4LocalBLOBStream::TQR4LocalBLOBStream(std::unique_ptr<TQR4CompressedBLOBStream> TemporaryStream,
                                         std::unique_ptr<TQR4TemporaryStream> CompressedBytes, TQR4Cursor* Cursor,
                                         TQR4BLOBOpenMode OpenMode, int32_t FieldNo)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FFieldNo(FieldNo),
      FCursor(Cursor),
      FCompressedBytes(std::move(CompressedBytes)) {}

TQR4LocalBLOBStream::~TQR4LocalBLOBStream() {
    // Members are destroyed in reverse order of declaration, which would free the bytes before the
    // stream lying over them; the explicit resets turn that round.
    FTemporaryStream.reset();
    // The bytes are left to whoever set the flag.
    if (FDoNotFreeCompressedStream) (void)FCompressedBytes.release();
    FCompressedBytes.reset();
}

int64_t TQR4LocalBLOBStream::Read(void* Buffer, int64_t Count) { return FTemporaryStream->Read(Buffer, Count); }

int64_t TQR4LocalBLOBStream::Write(const void* Buffer, int64_t Count) {
    if (FOpenMode == bomRead) RaiseQR4Error(10115, MsgReadOnlyStream);
    const int64_t written = FTemporaryStream->Write(Buffer, Count);
    if (written > 0) SetModified(true);
    return written;
}

int64_t TQR4LocalBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    return FTemporaryStream->Seek(Offset, Origin);
}

void TQR4LocalBLOBStream::SetSize(int64_t NewSize) {
    if (FOpenMode == bomRead) RaiseQR4Error(10116, MsgReadOnlyStream);
    FTemporaryStream->SetSize(NewSize);
    if (FTemporaryStream->GetSize() == NewSize) SetModified(true);
}

void TQR4LocalBLOBStream::SetUserBLOBStream(TQR4Stream* Value, std::function<void()> ReleaseHook) {
    FUserBLOBStream = Value;
    FReleaseHook = Value != nullptr ? std::move(ReleaseHook) : std::function<void()>();
}

void TQR4LocalBLOBStream::ReleaseUserBLOBStream() {
    if (FUserBLOBStream == nullptr) return;
    // The hook is moved to a local first, so a nested call finds no link and returns at once.
    std::function<void()> hook = std::move(FReleaseHook);
    FReleaseHook = nullptr;
    FUserBLOBStream = nullptr;
    if (hook) hook();
}

}  // namespace qr4
