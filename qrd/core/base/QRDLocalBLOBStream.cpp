#include "qrd/core/base/QRDLocalBLOBStream.h"

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {
constexpr int32_t MsgReadOnlyStream = 64953;  // "Cannot write to read only stream"
}

TQRDLocalBLOBStream::TQRDLocalBLOBStream(std::unique_ptr<TQRDStream> TemporaryStream, TQRDCursor* Cursor,
                                         TQRDBLOBOpenMode OpenMode, int32_t FieldNo,
                                         std::unique_ptr<TQRDStream> CompressedStream)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FFieldNo(FieldNo),
      FCursor(Cursor),
      FCompressedStream(std::move(CompressedStream)) {}

TQRDLocalBLOBStream::~TQRDLocalBLOBStream() {
    // The compressed stream reads and writes the data stream, so it goes first.
    FTemporaryStream.reset();
    // With DoNotFreeCompressedStream the owner has taken the data stream and
    // nothing is left here; a data stream nobody took has no other owner.
    FCompressedStream.reset();
}

int64_t TQRDLocalBLOBStream::Read(void* Buffer, int64_t Count) { return FTemporaryStream->Read(Buffer, Count); }

int64_t TQRDLocalBLOBStream::Write(const void* Buffer, int64_t Count) {
    if (FOpenMode == bomRead) RaiseQRDError(QRDErrLocalBLOBWriteReadOnly, MsgReadOnlyStream);
    const int64_t written = FTemporaryStream->Write(Buffer, Count);
    if (Count > 0) SetModified(true);
    return written;
}

int64_t TQRDLocalBLOBStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    return FTemporaryStream->Seek(Offset, Origin);
}

void TQRDLocalBLOBStream::SetSize(int64_t NewSize) {
    if (FOpenMode == bomRead) RaiseQRDError(QRDErrLocalBLOBSetSizeReadOnly, MsgReadOnlyStream);
    FTemporaryStream->SetSize(NewSize);
    if (FTemporaryStream->Size() == NewSize) SetModified(true);
}

void TQRDLocalBLOBStream::SetUserBLOBStream(TQRDStream* Value, std::function<void()> ReleaseHook) {
    FUserBLOBStream = Value;
    FReleaseHook = Value != nullptr ? std::move(ReleaseHook) : std::function<void()>();
}

void TQRDLocalBLOBStream::ReleaseUserBLOBStream() {
    if (FUserBLOBStream == nullptr) return;
    // The hook is moved out first: it may detach the user stream again, or close
    // the field and so free this stream, while it runs.
    std::function<void()> hook = std::move(FReleaseHook);
    FReleaseHook = nullptr;
    FUserBLOBStream = nullptr;
    if (hook) hook();
}

TQRDLocalBLOBStream* AsLocalBLOBStream(const std::unique_ptr<TQRDStream>& Entry) {
    return dynamic_cast<TQRDLocalBLOBStream*>(Entry.get());
}

bool IsBLOBWriter(const TQRDLocalBLOBStream* Stream) {
    return Stream != nullptr && (Stream->OpenMode() == bomWrite || Stream->OpenMode() == bomReadWrite);
}

std::vector<std::unique_ptr<TQRDStream>> TakeFieldBLOBStreams(std::vector<std::unique_ptr<TQRDStream>>& List,
                                                              int32_t FieldNo) {
    std::vector<std::unique_ptr<TQRDStream>> taken;
    for (auto it = List.begin(); it != List.end();) {
        const TQRDLocalBLOBStream* stream = AsLocalBLOBStream(*it);
        if (stream != nullptr && stream->FieldNo() == FieldNo) {
            taken.push_back(std::move(*it));
            it = List.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace qrd
