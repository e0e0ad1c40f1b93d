// The local cursor's BLOB streams. The cursor's list owns every stream it hands out.
// A dataset stream wrapped around one is never freed here: the cursor calls the
// stream's release hook, and the dataset stream detaches itself and closes its field
// through its dataset, which comes back to InternalCloseBLOB.

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t ErrCreateBlobFieldNo = 10110;
constexpr int32_t ErrCreateBlobNoList = 10113;
constexpr int32_t ErrCreateBlobNilEntry = 10114;
constexpr int32_t ErrCreateBlobWriterOpen = 10115;
constexpr int32_t ErrCloseBlobFieldNo = 10118;
constexpr int32_t ErrCloseBlobNoList = 10119;
constexpr int32_t ErrCloseBlobNilEntry = 10120;
constexpr int32_t ErrClearBlobNilEntry = 10121;

bool IsWriter(const TQR4LocalBLOBStream* Stream) {
    return Stream->OpenMode() == bomWrite || Stream->OpenMode() == bomReadWrite;
}

// The table data's stream as the cursor keeps it, nil when it is of another class: the
// exact class is told by its type first, without the search of a cast (every record's
// BLOB read and write makes one); a class derived from it still goes through the cast.
TQR4LocalBLOBStream* AsLocalBLOBStream(TQR4Stream* Stream) {
    if (typeid(*Stream) == typeid(TQR4LocalBLOBStream)) return static_cast<TQR4LocalBLOBStream*>(Stream);
    return dynamic_cast<TQR4LocalBLOBStream*>(Stream);
}

}  // namespace

int32_t TQR4LocalCursor::TableFieldOfVisible(int32_t FieldNo, int32_t RangeCode, int32_t ListCode) const {
    if (FVisibleFieldDefs != nullptr && (FieldNo < 0 || FieldNo >= FVisibleFieldDefs->Count()))
        RaiseQR4Error(RangeCode, LocalMsgInvalidFieldNumber, {FieldNo, FVisibleFieldDefs->Count()});
    // A closed cursor has neither visible fields nor a table.
    if (!FIsOpen || FVisibleFieldDefs == nullptr || FTableData == nullptr) RaiseQR4Error(ListCode, LocalMsgNilPointer);
    return FVisibleFieldDefs->GetItem(FieldNo)->FieldNoReference;
}

TQR4Stream* TQR4LocalCursor::InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQR4BLOBOpenMode OpenMode) {
    const int32_t field = TableFieldOfVisible(FieldNo, ErrCreateBlobFieldNo, ErrCreateBlobNoList);
    if (OpenMode == bomWrite || OpenMode == bomReadWrite) {
        // Any number of readers may stand beside one writer.
        for (const TQR4LocalBLOBStream* stream : FBLOBStreams) {
            if (stream == nullptr) RaiseQR4Error(ErrCreateBlobNilEntry, LocalMsgNilPointer);
            if (IsWriter(stream) && stream->FieldNo() == field)
                RaiseQR4Error(ErrCreateBlobWriterOpen, LocalMsgBLOBFieldOpened,
                              {field, FFieldDefs->GetItem(field)->Name()});
        }
    }
    std::unique_ptr<TQR4Stream> made = FTableData->InternalCreateBlobStream(this, ToInsert, field, OpenMode);
    if (made == nullptr) return nullptr;
    auto* stream = AsLocalBLOBStream(made.get());
    if (stream == nullptr) RaiseQR4Error(ErrCreateBlobNilEntry, LocalMsgNilPointer);
    // Only the caller's own writes mark the value for the write-back.
    stream->SetModified(false);
    FBLOBStreams.push_back(stream);
    made.release();
    return stream;
}

TQR4LocalBLOBStream* TQR4LocalCursor::FirstStreamOfField(int32_t TableFieldNo) const {
    for (TQR4LocalBLOBStream* stream : FBLOBStreams) {
        if (stream == nullptr) RaiseQR4Error(ErrCloseBlobNilEntry, LocalMsgNilPointer);
        if (stream->FieldNo() == TableFieldNo) return stream;
    }
    return nullptr;
}

void TQR4LocalCursor::ReleaseStream(TQR4LocalBLOBStream* Stream) {
    // Out of the list first, so that a close coming back through the release hook
    // never meets this stream again.
    std::erase(FBLOBStreams, Stream);
    std::unique_ptr<TQR4LocalBLOBStream> owned(Stream);
    owned->ReleaseUserBLOBStream();
}

void TQR4LocalCursor::InternalCloseBLOB(int32_t FieldNo) {
    const int32_t field = TableFieldOfVisible(FieldNo, ErrCloseBlobFieldNo, ErrCloseBlobNoList);
    // The walk starts from the front after each release: the hook may have closed
    // the field's other streams already.
    while (TQR4LocalBLOBStream* stream = FirstStreamOfField(field)) {
        // A write-back that raises leaves this stream and the field's others listed.
        if (IsWriter(stream)) FTableData->WriteBLOBFieldToRecordBuffer(this, field, stream);
        ReleaseStream(stream);
    }
}

void TQR4LocalCursor::ClearBLOBStreams(bool WriteOnly) {
    size_t i = 0;
    while (i < FBLOBStreams.size()) {
        TQR4LocalBLOBStream* stream = FBLOBStreams[i];
        if (stream == nullptr) RaiseQR4Error(ErrClearBlobNilEntry, LocalMsgNilPointer);
        if (WriteOnly && !IsWriter(stream)) {
            ++i;
            continue;
        }
        if (stream->UserBLOBStream() != nullptr) {
            // The hook closes the field through the dataset, which takes this entry
            // and the field's others out of the list; an entry it leaves is detached
            // now and is freed on the next pass. The walk starts again from the front,
            // since the close may also have removed entries before this one.
            stream->ReleaseUserBLOBStream();
            i = 0;
            continue;
        }
        // Without a dataset stream nothing is written back.
        FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
        delete stream;
    }
}

void TQR4LocalCursor::FreeBLOBStream(int32_t, TQR4Stream* Stream) {
    auto it = std::find(FBLOBStreams.begin(), FBLOBStreams.end(), Stream);
    if (it == FBLOBStreams.end()) return;
    ReleaseStream(*it);
}

}  // namespace qr4
