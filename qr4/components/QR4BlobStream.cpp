#include "qr4/components/QR4BlobStream.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgNotImplemented = 64280;  // "Not implemented yet"
}

TQR4BlobStream::TQR4BlobStream(platform::TField* Field, platform::TBlobStreamMode) : FField(Field) {
    RaiseQR4Error(30039, MsgNotImplemented);
}

TQR4BlobStream::~TQR4BlobStream() = default;

int64_t TQR4BlobStream::Read(void*, int64_t) { RaiseQR4Error(30039, MsgNotImplemented); }
int64_t TQR4BlobStream::Write(const void*, int64_t) { RaiseQR4Error(30039, MsgNotImplemented); }
int64_t TQR4BlobStream::Seek(int64_t, platform::TSeekOrigin) { RaiseQR4Error(30039, MsgNotImplemented); }
void TQR4BlobStream::SetSize(int64_t) { RaiseQR4Error(30039, MsgNotImplemented); }
void TQR4BlobStream::Truncate() { RaiseQR4Error(30039, MsgNotImplemented); }

}  // namespace qr4
