#pragma once
// The stream a cursor hands out for one BLOB field of its current record. It
// wraps the compressed BLOB stream that holds the field's value while the field
// is open, and owns both that stream and the data stream under it.
//
// A component stream wrapped around it attaches itself with a release hook. The
// cursor never frees a component stream: where it lets go of the field, it calls
// the hook, and the component stream detaches itself and closes the field
// through its dataset. The component stream's owner frees it later.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDCursor;

inline constexpr int32_t QRDErrLocalBLOBWriteReadOnly = 10115;
inline constexpr int32_t QRDErrLocalBLOBSetSizeReadOnly = 10116;

class TQRDLocalBLOBStream : public TQRDStream {
public:
    // TemporaryStream is the compressed BLOB stream over CompressedStream; both
    // are owned. Cursor is not owned.
    TQRDLocalBLOBStream(std::unique_ptr<TQRDStream> TemporaryStream, TQRDCursor* Cursor, TQRDBLOBOpenMode OpenMode,
                        int32_t FieldNo, std::unique_ptr<TQRDStream> CompressedStream);
    // Frees TemporaryStream, then the data stream unless DoNotFreeCompressedStream
    // is set (its owner has taken it with TakeCompressedStream()).
    ~TQRDLocalBLOBStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    // Refused in bomRead (10115). Writing at least one byte sets Modified.
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    // Refused in bomRead (10116). Sets Modified when the size is then NewSize.
    void SetSize(int64_t NewSize) override;

    TQRDBLOBOpenMode OpenMode() const { return FOpenMode; }
    void SetOpenMode(TQRDBLOBOpenMode Value) { FOpenMode = Value; }
    TQRDStream* TemporaryStream() const { return FTemporaryStream.get(); }
    TQRDStream* UserBLOBStream() const { return FUserBLOBStream; }
    // Attaches a component stream with its release hook, or detaches it (nil)
    // and drops the hook: the two are always set and cleared together.
    void SetUserBLOBStream(TQRDStream* Value, std::function<void()> ReleaseHook = {});
    // Detaches the attached component stream, then calls its release hook; does
    // nothing without one. The hook may close the field through the cursor again.
    void ReleaseUserBLOBStream();
    int32_t FieldNo() const { return FFieldNo; }
    TQRDCursor* Cursor() const { return FCursor; }
    bool DoNotFreeCompressedStream() const { return FDoNotFreeCompressedStream; }
    void SetDoNotFreeCompressedStream(bool Value) { FDoNotFreeCompressedStream = Value; }
    // The data stream under TemporaryStream, handed over to the caller; it must
    // outlive TemporaryStream, so the caller keeps it until this stream is freed.
    std::unique_ptr<TQRDStream> TakeCompressedStream() { return std::move(FCompressedStream); }

private:
    TQRDBLOBOpenMode FOpenMode;
    std::unique_ptr<TQRDStream> FTemporaryStream;
    TQRDStream* FUserBLOBStream = nullptr;
    std::function<void()> FReleaseHook;
    int32_t FFieldNo;
    TQRDCursor* FCursor;
    int64_t FPosition = 0;
    bool FDoNotFreeCompressedStream = false;
    std::unique_ptr<TQRDStream> FCompressedStream;
};

// The entry as a cursor's BLOB stream, or nullptr for another kind of stream.
TQRDLocalBLOBStream* AsLocalBLOBStream(const std::unique_ptr<TQRDStream>& Entry);
// True for a stream opened to write (alone or with reading).
bool IsBLOBWriter(const TQRDLocalBLOBStream* Stream);
// Moves the BLOB streams of one field out of a cursor's list, in list order. A close of
// the same field that comes back through a stream's release then finds none of them.
std::vector<std::unique_ptr<TQRDStream>> TakeFieldBLOBStreams(std::vector<std::unique_ptr<TQRDStream>>& List,
                                                              int32_t FieldNo);

}  // namespace qrd
