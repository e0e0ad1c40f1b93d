// The client cursor's BLOB streams. A stream lives in one of three places: open (the
// cursor's stream list), waiting (the BLOB cache: written, closed, not posted yet) or gone.
// A value is read from the server when a field is opened for reading; waiting values go
// with the next post. Streams are found by identity in their lists and each has one owner,
// so a close that comes back through a component stream's release finds nothing to do.

#include <algorithm>
#include <exception>

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t CcbMsgNilPointer = 64980;           // "Nil pointer occured"
constexpr int32_t CcbMsgInvalidFieldNumber = 64976;   // "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int32_t CcbMsgBLOBFieldOpened = 64952;      // "BLOB field already opened. FieldNo = %d, FieldName = %s"

// The whole value of a stream, from its start.
std::vector<uint8_t> CcbStreamBytes(TQRDStream& Stream) {
    const int64_t size = Stream.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    Stream.SetPosition(0);
    if (size > 0) Stream.ReadBuffer(bytes.data(), size);
    return bytes;
}

}  // namespace

int32_t TQRDClientCursor::BLOBFieldRef(int32_t FieldNo, int32_t FieldNoCode, int32_t NoListCode) const {
    const int32_t count = FVisibleFieldDefs != nullptr ? FVisibleFieldDefs->Count() : 0;
    if (FieldNo < 0 || FieldNo >= count) RaiseQRDError(FieldNoCode, CcbMsgInvalidFieldNumber, {FieldNo, count});
    if (FBLOBStreams == nullptr) RaiseQRDError(NoListCode, CcbMsgNilPointer);
    return FVisibleFieldDefs->FieldDef(FieldNo)->FieldNoReference;
}

TQRDStream* TQRDClientCursor::InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode OpenMode) {
    const int32_t ref = BLOBFieldRef(FieldNo, ErrCursorCreateBlobFieldNo, ErrCursorCreateBlobNoList);
    if (OpenMode == bomWrite || OpenMode == bomReadWrite) {
        // Readers may stand beside one writer of a field.
        for (const std::unique_ptr<TQRDStream>& entry : *FBLOBStreams) {
            if (entry == nullptr) RaiseQRDError(ErrCursorCreateBlobNilEntry, CcbMsgNilPointer);
            const TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry);
            if (IsBLOBWriter(stream) && stream->FieldNo() == ref) {
                const TQRDFieldDef* def = FFieldDefs != nullptr && ref >= 0 && ref < FFieldDefs->Count()
                                              ? FFieldDefs->FieldDef(ref)
                                              : nullptr;
                RaiseQRDError(ErrCursorCreateBlobWriterOpen, CcbMsgBLOBFieldOpened,
                              {ref, def != nullptr ? def->Name() : std::u16string()});
            }
        }
        // A value written and not posted yet is opened again, so it stays visible.
        if (FBLOBCache != nullptr) {
            for (auto it = FBLOBCache->begin(); it != FBLOBCache->end(); ++it) {
                if (*it == nullptr) RaiseQRDError(ErrCursorCreateBlobNilCacheEntry, CcbMsgNilPointer);
                if ((*it)->FieldNo() != ref) continue;
                std::unique_ptr<TQRDLocalBLOBStream> waiting = std::move(*it);
                FBLOBCache->erase(it);
                waiting->SetOpenMode(OpenMode);
                if (OpenMode == bomWrite) waiting->SetSize(0);
                waiting->SetPosition(0);
                TQRDStream* result = waiting.get();
                FBLOBStreams->push_back(std::move(waiting));
                return result;
            }
        }
    }
    auto created = std::make_unique<TQRDLocalBLOBStream>(std::make_unique<TQRDTemporaryStream>(), this, OpenMode, ref,
                                                         nullptr);
    created->SetDoNotFreeCompressedStream(true);
    created->SetModified(OpenMode == bomWrite);
    TQRDLocalBLOBStream* stream = created.get();
    FBLOBStreams->push_back(std::move(created));
    if (OpenMode == bomRead) {
        // A value written and not posted yet is the field's value for a reader, as a
        // local record's is once its writer closed.
        if (TQRDLocalBLOBStream* waiting = WaitingValue(ref); waiting != nullptr) {
            const std::vector<uint8_t> bytes = CcbStreamBytes(*waiting);
            if (!bytes.empty()) stream->TemporaryStream()->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            stream->SetPosition(0);
            stream->SetModified(false);
            return stream;
        }
    }
    // A new record has no value on the server yet: nothing to read.
    if (OpenMode != bomWrite && !ToInsert) {
        try {
            FetchBLOBValue(*stream, ref);
        } catch (...) {
            // No stream is left behind by a failed read.
            auto it = std::find_if(FBLOBStreams->begin(), FBLOBStreams->end(),
                                   [&](const std::unique_ptr<TQRDStream>& e) { return e.get() == stream; });
            if (it != FBLOBStreams->end()) FBLOBStreams->erase(it);
            throw;
        }
    }
    return stream;
}

void TQRDClientCursor::FetchBLOBValue(TQRDLocalBLOBStream& Stream, int32_t Ref) {
    WriteReadBLOBValueRequest(BeginCommand(qrcrqReadBLOBValue), {FCursorID, Ref, CurrentRecordID});
    // An empty value written back over the stored one by a later post would lose it.
    ChangeExchange();
    const std::vector<uint8_t> bytes = ReadReadBLOBValueAnswer(ClientSession().ReceivedCommandDataStream());
    EndCommand();
    if (!bytes.empty()) Stream.TemporaryStream()->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Stream.SetPosition(0);
    Stream.SetModified(false);
}

TQRDLocalBLOBStream* TQRDClientCursor::WaitingValue(int32_t Ref) const {
    if (FBLOBCache == nullptr) return nullptr;
    for (const std::unique_ptr<TQRDLocalBLOBStream>& waiting : *FBLOBCache)
        if (waiting != nullptr && waiting->FieldNo() == Ref) return waiting.get();
    return nullptr;
}

void TQRDClientCursor::ParkOrFree(std::unique_ptr<TQRDStream> Stream) {
    TQRDLocalBLOBStream* stream = AsLocalBLOBStream(Stream);
    if (stream == nullptr || !IsBLOBWriter(stream) || !stream->Modified() || FBLOBCache == nullptr) return;
    // One waiting value per field: the newer one replaces it.
    std::erase_if(*FBLOBCache, [&](const std::unique_ptr<TQRDLocalBLOBStream>& e) {
        return e == nullptr || e->FieldNo() == stream->FieldNo();
    });
    // The record shows a value from now on, as a local record does once its writer closed.
    if (FCurrentRecordBuffer != nullptr && FFieldDefs != nullptr && stream->FieldNo() >= 0 &&
        stream->FieldNo() < FFieldDefs->Count() && stream->Size() > 0)
        SetRecordBufferFieldNull(FCurrentRecordBuffer, stream->FieldNo(), false);
    Stream.release();
    FBLOBCache->push_back(std::unique_ptr<TQRDLocalBLOBStream>(stream));
}

void TQRDClientCursor::InternalCloseBLOB(int32_t FieldNo) {
    const int32_t ref = BLOBFieldRef(FieldNo, ErrCursorCloseBlobFieldNo, ErrCursorCloseBlobNoList);
    for (const std::unique_ptr<TQRDStream>& entry : *FBLOBStreams)
        if (entry == nullptr) RaiseQRDError(ErrCursorCloseBlobNilEntry, CcbMsgNilPointer);
    // The field's streams leave the list first: a close of the same field that comes back
    // through a component stream's release finds none of them.
    std::vector<std::unique_ptr<TQRDStream>> taken = TakeFieldBLOBStreams(*FBLOBStreams, ref);
    std::exception_ptr failure;
    for (std::unique_ptr<TQRDStream>& entry : taken) {
        try {
            if (TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry); stream != nullptr) stream->ReleaseUserBLOBStream();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        ParkOrFree(std::move(entry));
    }
    if (failure) std::rethrow_exception(failure);
}

void TQRDClientCursor::ClearBLOBStreams(bool WriteOnly) {
    size_t i = 0;
    while (FBLOBStreams != nullptr && i < FBLOBStreams->size()) {
        const std::unique_ptr<TQRDStream>& entry = (*FBLOBStreams)[i];
        if (entry == nullptr) RaiseQRDError(ErrCursorClearBlobNilEntry, CcbMsgNilPointer);
        TQRDLocalBLOBStream* stream = AsLocalBLOBStream(entry);
        if (WriteOnly && !IsBLOBWriter(stream)) {
            ++i;
            continue;
        }
        if (stream != nullptr && stream->UserBLOBStream() != nullptr) {
            // The component stream closes its field through the dataset, which takes the
            // field's streams out of the list (before this one too): start again.
            stream->ReleaseUserBLOBStream();
            i = 0;
            continue;
        }
        std::unique_ptr<TQRDStream> owned = std::move((*FBLOBStreams)[i]);
        FBLOBStreams->erase(FBLOBStreams->begin() + static_cast<std::ptrdiff_t>(i));
        ParkOrFree(std::move(owned));
    }
    if (!WriteOnly) DropBLOBCache();
}

void TQRDClientCursor::SendModifiedBLOBValues(std::vector<TQRDBLOBValue>& Values) {
    Values.clear();
    if (FBLOBCache == nullptr) return;
    for (const std::unique_ptr<TQRDLocalBLOBStream>& stream : *FBLOBCache) {
        if (stream == nullptr) RaiseQRDError(ErrCursorBlobNilCacheEntry, CcbMsgNilPointer);
        Values.push_back({stream->FieldNo(), CcbStreamBytes(*stream)});
    }
}

void TQRDClientCursor::DropBLOBCache() {
    if (FBLOBCache != nullptr) FBLOBCache->clear();
}

}  // namespace qrd
