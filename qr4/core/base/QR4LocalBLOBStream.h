#pragma once
// The BLOB stream the local engine hands out for one field of a cursor's record: a thin
// layer over a compressed BLOB stream whose compressed bytes lie in a temporary stream.
// It refuses writes when the BLOB was opened for reading, and marks itself Modified by
// its own writes, so that closing it stores the value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4Cursor;

class TQR4LocalBLOBStream : public TQR4Stream {
public:
    // Owns both streams: TemporaryStream is the compressed BLOB stream, CompressedBytes
    // the temporary stream under it. Starts unmarked.
    TQR4LocalBLOBStream(std::unique_ptr<TQR4CompressedBLOBStream> TemporaryStream,
                        std::unique_ptr<TQR4TemporaryStream> CompressedBytes, TQR4Cursor* Cursor,
                        TQR4BLOBOpenMode OpenMode, int32_t FieldNo);
    // Frees the compressed BLOB stream, then the temporary stream under it unless
    // DoNotFreeCompressedStream is set.
    ~TQR4LocalBLOBStream() override;

    std::string ClassName() const override { return "TQR4LocalBLOBStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    // 10115 "Cannot write to read only stream" on a bomRead stream, also for 0 bytes.
    // A write of at least one byte marks the stream.
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    // 10116 on a bomRead stream; marks the stream when the size is then the one asked.
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override { return FTemporaryStream->GetSize(); }

    TQR4BLOBOpenMode OpenMode() const { return FOpenMode; }
    TQR4CompressedBLOBStream* TemporaryStream() const { return FTemporaryStream.get(); }
    TQR4TemporaryStream* CompressedBytes() const { return FCompressedBytes.get(); }
    TQR4Stream* UserBLOBStream() const { return FUserBLOBStream; }
    // The dataset stream wrapped around this one and its release hook, set and cleared
    // together (a nil stream clears the hook).
    void SetUserBLOBStream(TQR4Stream* Value, std::function<void()> ReleaseHook = {});
    // Where a dataset stream would be freed, the cursor releases it instead: the link
    // and the hook are cleared first, then the hook runs (it detaches the dataset
    // stream and closes the BLOB through its dataset). Nothing without a dataset stream.
    void ReleaseUserBLOBStream();
    int32_t FieldNo() const { return FFieldNo; }
    TQR4Cursor* Cursor() const { return FCursor; }
    bool DoNotFreeCompressedStream() const { return FDoNotFreeCompressedStream; }
    void SetDoNotFreeCompressedStream(bool Value) { FDoNotFreeCompressedStream = Value; }

private:
    // The fields, in declaration order.
    TQR4BLOBOpenMode FOpenMode;
    std::unique_ptr<TQR4CompressedBLOBStream> FTemporaryStream;
    TQR4Stream* FUserBLOBStream = nullptr;  // not owned
    std::function<void()> FReleaseHook;
    int32_t FFieldNo;
    TQR4Cursor* FCursor;  // not owned
    int64_t FPosition = 0;
    bool FDoNotFreeCompressedStream = false;
    std::unique_ptr<TQR4TemporaryStream> FCompressedBytes;
};

}  // namespace qr4
