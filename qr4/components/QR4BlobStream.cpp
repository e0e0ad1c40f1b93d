/*
 * Wraps an engine blob stream as the platform stream of a dataset field. The constructor checks
 * the dataset's state, points the cursor at the current record and has it create the engine
 * stream; reads, writes and seeks are then forwarded. Writing and resizing set a modified flag on
 * the engine stream, and closing turns that flag into a field change event. The wrapper never
 * deletes the engine stream; it hands it back through the dataset's CloseBlob.
 */
#include "qr4/components/QR4BlobStream.h"

#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgNotQR4DataSet = 64342;    // "The dataset object is not TQR4dataset compatible"
constexpr int32_t MsgReadOnly = 64406;         // "Dataset is in read only mode"
constexpr int32_t MsgNilPointer = 64424;       // "Nil pointer occured"
constexpr int32_t MsgNotEditing = 64426;       // "Dataset not in edit or insert mode"

constexpr int32_t ErrReadOnly = 10106;
// Also raised when the engine returns no stream and when a closed stream is used.
constexpr int32_t ErrNoCursor = 10108;
constexpr int32_t ErrNotEditing = 10111;
constexpr int32_t ErrNotQR4DataSet = 11633;

TQR4BLOBOpenMode EngineMode(platform::TBlobStreamMode Mode) {
    switch (Mode) {
        case platform::bmWrite: return bomWrite;
        case platform::bmReadWrite: return bomReadWrite;
        default: return bomRead;
    }
}

}  // namespace

TQR4BlobStream::TQR4BlobStream(platform::TField* Field, platform::TBlobStreamMode Mode) {
    platform::TDataSet* owner = Field != nullptr ? Field->DataSet() : nullptr;
    if (Mode != platform::bmRead && owner != nullptr && !owner->CanModify()) RaiseQR4Error(ErrReadOnly, MsgReadOnly);
    auto* dataSet = dynamic_cast<TQR4DataSet*>(owner);
    // A null field or a field without a dataset ends here too, since the cast of a null owner
    // gives null.
    if (dataSet == nullptr) RaiseQR4Error(ErrNotQR4DataSet, MsgNotQR4DataSet);
    FDataSet = dataSet;
    TQR4Cursor* cursor = dataSet->Handle();
    // The cursor must see the dataset's current buffer before the stream is created, because the
    // record ID is read from it below.
    if (cursor != nullptr) cursor->FCurrentRecordBuffer = dataSet->CurrentStateBuffer();

    // The engine stream of the dataset's field of that name.
    const platform::TField* dataField = dataSet->FieldByName(Field->FieldName());
    if (cursor == nullptr) RaiseQR4Error(ErrNoCursor, MsgNilPointer);
    const platform::TDataSetState state = dataSet->State();
    if (Mode != platform::bmRead && state != platform::dsInsert && state != platform::dsEdit)
        RaiseQR4Error(ErrNotEditing, MsgNotEditing);
    TQR4Stream* engine = nullptr;
    if (cursor->FCurrentRecordBuffer != nullptr) {
        cursor->CurrentRecordID = TQR4RecordID::ReadFrom(cursor->FCurrentRecordBuffer + cursor->FBookmarkOffset);
        // Field numbers start at 1 and the engine's index at 0, so field 3 is passed as 2.
        engine = cursor->InternalCreateBlobStream(state == platform::dsInsert, dataField->FieldNo() - 1, EngineMode(Mode));
    } else {
        engine = cursor->InternalCreateBlobStream(true, dataField->FieldNo() - 1, EngineMode(Mode));
    }
    if (engine == nullptr) RaiseQR4Error(ErrNoCursor, MsgNilPointer);

    FBlockSize = engine->BlockSize();
    auto* local = dynamic_cast<TQR4LocalBLOBStream*>(engine);
    // The callback lets the engine side close this wrapper. It captures this, so it has to be
    // removed before the wrapper goes away.
    if (local != nullptr) local->SetUserBLOBStream(this, [this] { CloseSteps(); });
    FBlobStream = engine;
    FField = Field;
    // Cleared before the truncation, which may set it again; the other order would lose that
    // change.
    engine->SetModified(false);
    if (Mode == platform::bmWrite) {
        try {
            Truncate();
        } catch (...) {
            // The engine stream stays listed with its cursor, without a wrapper.
            if (local != nullptr) local->SetUserBLOBStream(nullptr);
            FBlobStream = nullptr;
            throw;
        }
    }
}

TQR4BlobStream::~TQR4BlobStream() {
    if (FBlobStream == nullptr) return;
    // No exception may leave a destructor, so errors are handed to the platform's handler or
    // dropped.
    try {
        CloseSteps();
    } catch (const std::exception& e) {
        platform::HandleException(FDataSet, e);
    } catch (...) {
    }
}

TQR4Stream& TQR4BlobStream::Engine() const {
    if (FBlobStream == nullptr) RaiseQR4Error(ErrNoCursor, MsgNilPointer);
    return *FBlobStream;
}

int64_t TQR4BlobStream::Read(void* Buffer, int64_t Count) { return Engine().Read(Buffer, Count); }

int64_t TQR4BlobStream::Write(const void* Buffer, int64_t Count) {
    TQR4Stream& engine = Engine();
    const int64_t written = engine.Write(Buffer, Count);
    if (written > 0) engine.SetModified(true);
    return written;
}

int64_t TQR4BlobStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) { return Engine().Seek(Offset, Origin); }

void TQR4BlobStream::SetSize(int64_t NewSize) {
    TQR4Stream& engine = Engine();
    engine.SetSize(NewSize);
    // Counts as a change only if the engine really took the new size.
    if (engine.GetSize() == NewSize) engine.SetModified(true);
}

void TQR4BlobStream::Truncate() { SetSize(Seek(0, platform::soCurrent)); }

void TQR4BlobStream::Close() {
    if (FBlobStream != nullptr) CloseSteps();
}

void TQR4BlobStream::CloseSteps() {
    TQR4Stream* engine = FBlobStream;
    if (engine == nullptr) return;
    // Detached first: a close coming back through the cursor finds nothing to do.
    FBlobStream = nullptr;
    // The flag is copied before CloseBlob, after which the engine stream is not touched again.
    SetModified(engine->Modified());
    if (auto* local = dynamic_cast<TQR4LocalBLOBStream*>(engine)) local->SetUserBLOBStream(nullptr);
    FDataSet->CloseBlob(FField);
    if (!Modified()) return;
    if (auto* blob = dynamic_cast<platform::TBlobField*>(FField)) blob->SetModified(true);
    // By now the stream is closed, so an error from a change handler is reported rather than
    // thrown to the caller.
    try {
        FDataSet->DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (const std::exception& e) {
        platform::HandleException(FDataSet, e);
    }
}

}  // namespace qr4
