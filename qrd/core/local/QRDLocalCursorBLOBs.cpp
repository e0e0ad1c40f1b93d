// The local cursor's BLOB streams. The cursor's list owns every stream it hands
// out. A component stream wrapped around one is never freed here: the cursor
// calls its release hook, and the component stream detaches itself and closes
// its field through its dataset, which comes back to InternalCloseBLOB.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

inline constexpr int32_t ErrCreateBlobFieldNo = 10110;
inline constexpr int32_t ErrCreateBlobNoList = 10113;
inline constexpr int32_t ErrCreateBlobNilEntry = 10114;
inline constexpr int32_t ErrCreateBlobWriterOpen = 10115;
inline constexpr int32_t ErrCloseBlobFieldNo = 10118;
inline constexpr int32_t ErrCloseBlobNoList = 10119;
inline constexpr int32_t ErrCloseBlobNilEntry = 10120;
inline constexpr int32_t ErrClearBlobNilEntry = 10121;

// The table field behind visible field FieldNo. The number is checked against
// the visible fields when there are any; a closed cursor has neither visible
// fields nor a stream list and gets NoListCode.
int32_t TableFieldOfVisible(const TQRDFieldDefs* Visible, const TQRDBLOBStreamList* List, int32_t FieldNo,
                            int32_t FieldNoCode, int32_t NoListCode) {
    if (Visible != nullptr && (FieldNo < 0 || FieldNo >= Visible->Count()))
        RaiseQRDError(FieldNoCode, LocalMsgInvalidFieldNumber, {FieldNo, Visible->Count()});
    if (List == nullptr || Visible == nullptr) RaiseQRDError(NoListCode, LocalMsgNilPointer);
    return Visible->FieldDef(FieldNo)->FieldNoReference;
}

}  // namespace

TQRDStream* TQRDLocalCursor::InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode OpenMode) {
    const int32_t field =
        TableFieldOfVisible(FVisibleFieldDefs.get(), FBLOBStreams.get(), FieldNo, ErrCreateBlobFieldNo,
                            ErrCreateBlobNoList);
    if (OpenMode == bomWrite || OpenMode == bomReadWrite) {
        // Any number of readers may stand beside one writer.
        for (const std::unique_ptr<TQRDStream>& entry : *FBLOBStreams) {
            if (entry == nullptr) RaiseQRDError(ErrCreateBlobNilEntry, LocalMsgNilPointer);
            const TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry);
            if (IsBLOBWriter(stream) && stream->FieldNo() == field)
                RaiseQRDError(ErrCreateBlobWriterOpen, LocalMsgBLOBFieldOpened,
                              {field, FFieldDefs->FieldDef(field)->Name()});
        }
    }
    std::unique_ptr<TQRDStream> stream = FTableData->InternalCreateBlobStream(this, ToInsert, field, OpenMode);
    TQRDStream* result = stream.get();
    if (stream != nullptr) FBLOBStreams->push_back(std::move(stream));
    return result;
}

bool TQRDLocalCursor::ReadBLOBBytes(bool ToInsert, int32_t FieldNo, std::vector<uint8_t>& Bytes) {
    // With streams open, the close of the field would take theirs too: the listed way.
    if (FBLOBStreams == nullptr || !FBLOBStreams->empty()) return false;
    const int32_t field =
        TableFieldOfVisible(FVisibleFieldDefs.get(), FBLOBStreams.get(), FieldNo, ErrCreateBlobFieldNo,
                            ErrCreateBlobNoList);
    std::unique_ptr<TQRDStream> stream = FTableData->InternalCreateBlobStream(this, ToInsert, field, bomRead);
    if (stream == nullptr) RaiseQRDError(ErrCreateBlobNilEntry, LocalMsgNilPointer);
    // The reads a reader of the whole value makes: the size, the start, every byte.
    const int64_t size = stream->Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    stream->SetPosition(0);
    if (size > 0) stream->ReadBuffer(bytes.data(), size);
    Bytes.swap(bytes);
    return true;
}

void TQRDLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
    const int32_t field =
        TableFieldOfVisible(FVisibleFieldDefs.get(), FBLOBStreams.get(), FieldNo, ErrCloseBlobFieldNo,
                            ErrCloseBlobNoList);
    for (const std::unique_ptr<TQRDStream>& entry : *FBLOBStreams)
        if (entry == nullptr) RaiseQRDError(ErrCloseBlobNilEntry, LocalMsgNilPointer);
    // The field's entries leave the list first, so that a close of the same field
    // coming back through a release hook finds nothing left to do.
    std::vector<std::unique_ptr<TQRDStream>> taken = TakeFieldBLOBStreams(*FBLOBStreams, field);
    // Every entry taken is written back (writers), released and freed, also when
    // an earlier one failed; the first failure passes on afterwards.
    std::exception_ptr failure;
    for (std::unique_ptr<TQRDStream>& entry : taken) {
        TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry);
        try {
            if (IsBLOBWriter(stream)) FTableData->WriteBLOBFieldToRecordBuffer(this, field, stream);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        try {
            stream->ReleaseUserBLOBStream();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        entry.reset();
    }
    if (failure) std::rethrow_exception(failure);
}

void TQRDLocalCursor::ClearBLOBStreams(bool WriteOnly) {
    if (FBLOBStreams == nullptr) return;
    size_t i = 0;
    while (FBLOBStreams != nullptr && i < FBLOBStreams->size()) {
        const std::unique_ptr<TQRDStream>& entry = (*FBLOBStreams)[i];
        if (entry == nullptr) RaiseQRDError(ErrClearBlobNilEntry, LocalMsgNilPointer);
        TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry);
        if (WriteOnly && !IsBLOBWriter(stream)) {
            ++i;
            continue;
        }
        if (stream != nullptr && stream->UserBLOBStream() != nullptr) {
            // The hook closes the field through the dataset, which takes this entry
            // and the field's others out of the list; an entry it leaves is now
            // detached and is freed on the next pass. Nothing of the list is held
            // across the call, and the walk starts again from the front, since the
            // close may also have removed entries before this one.
            stream->ReleaseUserBLOBStream();
            i = 0;
            continue;
        }
        // Without a component stream nothing is written back.
        FBLOBStreams->erase(FBLOBStreams->begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TQRDLocalCursor::FreeBLOBStream(TQRDStream* Stream) {
    if (FBLOBStreams == nullptr || Stream == nullptr) return;
    for (auto it = FBLOBStreams->begin(); it != FBLOBStreams->end(); ++it) {
        if (it->get() != Stream) continue;
        std::unique_ptr<TQRDStream> owned = std::move(*it);
        FBLOBStreams->erase(it);
        if (TQRDLocalBLOBStream* local = AsLocalBLOBStream(owned); local != nullptr) local->ReleaseUserBLOBStream();
        return;
    }
}

}  // namespace qrd
