// The component BLOB stream over the cursor's engine stream of one field.

#include "qrd/components/QRDBlobStream.h"

#include <exception>

#include "platform/db/Component.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;        // "Nil pointer occured"
constexpr int32_t MsgDatasetReadOnly = 64962;   // "Dataset is in read only mode"
constexpr int32_t MsgNotEditOrInsert = 64982;   // "Dataset not in edit or insert mode"
constexpr int32_t MsgNotQRDDataSet = 64926;     // "The dataset object is not TQRDdataset compatible"

constexpr int32_t ErrReadOnly = 10106;
constexpr int32_t ErrNoCursor = 10108;
constexpr int32_t ErrNotEditOrInsert = 10111;
constexpr int32_t ErrNotQRDDataSet = 11633;

TQRDBLOBOpenMode EngineMode(platform::TBlobStreamMode Mode) {
    switch (Mode) {
        case platform::bmRead:
            return bomRead;
        case platform::bmWrite:
            return bomWrite;
        default:
            return bomReadWrite;
    }
}

}  // namespace

TQRDStream* OpenFieldBLOBStream(TQRDDataSet& DataSet, platform::TField& Field, platform::TBlobStreamMode Mode) {
    TQRDCursor* cursor = DataSet.Handle();
    if (cursor == nullptr) RaiseQRDError(ErrNoCursor, MsgNilPointer);
    const platform::TDataSetState state = DataSet.State();
    if (Mode != platform::bmRead && state != platform::dsInsert && state != platform::dsEdit)
        RaiseQRDError(ErrNotEditOrInsert, MsgNotEditOrInsert);
    const int32_t fieldNo = Field.FieldNo() - 1;
    if (const uint8_t* record = cursor->CurrentRecordBuffer(); record != nullptr) {
        cursor->CurrentRecordID = ReadBookmarkRecordID(record + cursor->BookmarkOffset());
        return cursor->InternalCreateBlobStream(state == platform::dsInsert, fieldNo, EngineMode(Mode));
    }
    return cursor->InternalCreateBlobStream(true, fieldNo, EngineMode(Mode));
}

TQRDBlobStream::TQRDBlobStream(platform::TField* Field, platform::TBlobStreamMode Mode) {
    auto* dataset = dynamic_cast<TQRDDataSet*>(Field->DataSet());
    if (Mode != platform::bmRead && dataset != nullptr && dataset->ReadOnly())
        RaiseQRDError(ErrReadOnly, MsgDatasetReadOnly);
    if (dataset == nullptr) RaiseQRDError(ErrNotQRDDataSet, MsgNotQRDDataSet);
    FDataSet = dataset;
    if (TQRDCursor* cursor = dataset->Handle(); cursor != nullptr)
        cursor->SetCurrentRecordBuffer(dataset->GetStateRecordBuffer());
    // The field itself when the dataset holds it, else the dataset's field of its name.
    platform::TField* own =
        dataset->Fields().IndexOf(Field) >= 0 ? Field : dataset->FieldByName(Field->FieldName());
    FBlobStream = OpenFieldBLOBStream(*dataset, *own, Mode);
    FField = Field;
    try {
        SetBlockSize(FBlobStream->BlockSize());
        if (auto* local = dynamic_cast<TQRDLocalBLOBStream*>(FBlobStream))
            local->SetUserBLOBStream(this, [this] { Release(); });
        FBlobStream->SetModified(false);
        if (Mode == platform::bmWrite) Truncate();
        FWideMemo = IsWideMemoField(*dataset, *Field);
    } catch (...) {
        // The cursor keeps the engine stream: detach from it and close the field,
        // so that nothing refers to this half-made stream.
        if (auto* local = dynamic_cast<TQRDLocalBLOBStream*>(FBlobStream)) local->SetUserBLOBStream(nullptr);
        FBlobStream = nullptr;
        try {
            dataset->CloseBlob(Field);
        } catch (const std::exception&) {
        }
        throw;
    }
}

TQRDBlobStream::~TQRDBlobStream() {
    if (FBlobStream == nullptr) return;  // the cursor let go of it already
    const bool modified = FBlobStream->Modified();
    SetModified(modified);
    if (auto* local = dynamic_cast<TQRDLocalBLOBStream*>(FBlobStream)) local->SetUserBLOBStream(nullptr);
    FBlobStream = nullptr;
    try {
        FDataSet->CloseBlob(FField);
    } catch (const std::exception& e) {
        platform::HandleException(FDataSet, e);
    }
    if (!modified) return;
    if (auto* blob = dynamic_cast<platform::TBlobField*>(FField)) blob->SetModified(true);
    try {
        FDataSet->DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (const std::exception& e) {
        platform::HandleException(FDataSet, e);
    }
}

void TQRDBlobStream::Release() {
    if (FBlobStream == nullptr) return;
    SetModified(FBlobStream->Modified());
    if (auto* local = dynamic_cast<TQRDLocalBLOBStream*>(FBlobStream)) local->SetUserBLOBStream(nullptr);
    FBlobStream = nullptr;
    // A closing dataset has freed its fields already and its cursor closes every stream
    // itself: there is no field to close.
    if (FDataSet->State() == platform::dsInactive) return;
    FDataSet->CloseBlob(FField);
}

TQRDStream& TQRDBlobStream::Engine() const {
    if (FBlobStream == nullptr) throw platform::EStreamError(u"BLOB stream is closed");
    return *FBlobStream;
}

int64_t TQRDBlobStream::Read(void* Buffer, int64_t Count) { return Engine().Read(Buffer, Count); }

int64_t TQRDBlobStream::Write(const void* Buffer, int64_t Count) {
    TQRDStream& engine = Engine();
    const int64_t written = engine.Write(Buffer, Count);
    if (written > 0) engine.SetModified(true);
    return written;
}

int64_t TQRDBlobStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) { return Engine().Seek(Offset, Origin); }

void TQRDBlobStream::SetSize(int64_t NewSize) {
    TQRDStream& engine = Engine();
    engine.SetSize(NewSize);
    if (engine.Size() == NewSize) engine.SetModified(true);
}

void TQRDBlobStream::Truncate() { SetSize(Position()); }

}  // namespace qrd
