// The dataset component: the database binding, the cursor's lifecycle, record
// buffers, navigation, record numbers, bookmarks, index information, key buffers
// and the size questions. Field data, editing, filters, searching and the
// definitions are in QRDDataSetFields.cpp.

#include "qrd/components/QRDDataSet.h"

#include <cstring>
#include <exception>
#include <utility>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"

namespace qrd {

using platform::TBookmark;
using platform::TBookmarkFlag;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

constexpr int32_t MsgNilPointer = 64980;             // "Nil pointer occured"
constexpr int32_t MsgCreatingTableHandle = 64813;    // "Error creating table handle"
constexpr int32_t MsgCannotOpenDatabase = 65160;     // "Cannot open database '%s'"
constexpr int32_t MsgCannotRetrieveRecord = 64990;   // "Cannot retreive record"
constexpr int32_t MsgInvalidRecNo = 64924;           // "Invalid value = %d for SetRecNo"
constexpr int32_t MsgGotoCurrentNotOpened = 64901;   // "Error in GoToCurrent - tables are not opened"
constexpr int32_t MsgGotoCurrentDifferent = 64902;   // "Error in GoToCurrent - tables are different"
constexpr int32_t MsgCannotFindIndex = 64994;        // "Cannot find index %s"
constexpr int32_t MsgDatasetNotOpened = 64961;       // "Dataset is not opened"
constexpr int32_t MsgInvalidRecordSize = 64983;      // "Invalid record size = 0"

// The codes tell which method and which check failed, since many of these checks share the
// nil-pointer message.
constexpr int32_t ErrGetRecord = 10041;
constexpr int32_t ErrCannotRetrieveRecord = 10026;
constexpr int32_t ErrGetBookmarkNilBuffer = 10034;
constexpr int32_t ErrGetBookmarkNilData = 10035;
constexpr int32_t ErrGetBookmarkNoCursor = 10036;
constexpr int32_t ErrGotoBookmarkNil = 10037;
constexpr int32_t ErrGotoBookmarkNoCursor = 10038;
constexpr int32_t ErrClearCalcFieldsNil = 10039;
constexpr int32_t ErrSetRecNo = 10042;
constexpr int32_t ErrGetRecNo = 10043;
constexpr int32_t ErrInternalFirst = 10044;
constexpr int32_t ErrInternalLast = 10045;
constexpr int32_t ErrSetToRecordNoCursor = 10046;
constexpr int32_t ErrSetToRecordNilBuffer = 10047;
constexpr int32_t ErrAllocRecordBuffer = 10052;
constexpr int32_t ErrInternalInitRecord = 10054;
constexpr int32_t ErrGetRecordSize = 10055;
constexpr int32_t ErrGetRecordCount = 10056;
constexpr int32_t ErrSetBookmarkFlag = 10057;
constexpr int32_t ErrSetBookmarkData = 10058;
constexpr int32_t ErrGetBookmarkFlagNilBuffer = 10059;
constexpr int32_t ErrGetBookmarkFlagNoCursor = 10060;
constexpr int32_t ErrSetBookmarkDataNilBuffer = 10061;
constexpr int32_t ErrCompareBookmarks = 10063;
constexpr int32_t ErrBookmarkValid = 10064;
constexpr int32_t ErrCreateTableHandle = 20001;
constexpr int32_t ErrCannotOpenDatabase = 11245;
constexpr int32_t ErrClearKeyBuffer = 10280;
constexpr int32_t ErrAllocateKeyBuffers = 10281;
constexpr int32_t ErrClearCursorRange = 10287;
constexpr int32_t ErrApplyProjection = 10320;
constexpr int32_t ErrCannotFindIndex = 10325;
constexpr int32_t ErrHasActiveIndex = 10381;
constexpr int32_t ErrCurrentRecordID = 11352;
constexpr int32_t ErrInvalidRecNo = 11622;
constexpr int32_t ErrOptimalPageSizeNotOpened = 11623;
constexpr int32_t ErrOptimalPageSizeNoCursor = 11624;
constexpr int32_t ErrOptimalPageSizeInvalid = 11626;
constexpr int32_t ErrDiskRecordSizeNotOpened = 11627;
constexpr int32_t ErrDiskRecordSizeNoCursor = 11628;
constexpr int32_t ErrDiskRecordSizeInvalid = 11629;

// Values of the flag byte kept behind the record ID in a buffer's bookmark; GetBookmarkFlag
// translates them.
constexpr uint8_t FlagBOF = 1;
constexpr uint8_t FlagEOF = 2;

// Page number -1 and item number -1 (65535): a record not yet stored.
constexpr TQRDRecordID NoRecordID{-1, 0xFFFF};

std::u16string Wide(const std::string& Text) { return platform::Utf8ToWide(Text); }

}  // namespace

// ---- Lifecycle ----------------------------------------------------------------

TQRDDataSet::TQRDDataSet(platform::TComponent* AOwner)
    : platform::TDataSet(AOwner),
      FLogComponent(this),
      FQRDFieldDefs(std::make_unique<TQRDFieldDefs>()),
      FAdvIndexDefs(std::make_unique<TQRDIndexDefs>()),
      FAdvFieldDefs(std::make_unique<TQRDAdvFieldDefs>()),
      FForeignKeyDefs(std::make_unique<TQRDForeignKeyDefs>()),
      FRestructureFieldDefs(std::make_unique<TQRDAdvFieldDefs>()),
      FRestructureForeignKeyDefs(std::make_unique<TQRDForeignKeyDefs>()),
      FQRDConstraintDefs(std::make_unique<TQRDConstraintDefs>()) {
    QRDMain::RegisterDataSet(this);
}

TQRDDataSet::~TQRDDataSet() {
    Destroying();
    FreeEditRecordBuffer();
    CloseForDestruction();
    // A lent cursor or an unfinished operation may still hold the database.
    if (FDatabase != nullptr) {
        // The flags are wiped directly instead of one by one through SetDBFlag, and the database
        // is then released once, however many flags were left.
        FDBFlags = 0;
        try {
            ReleaseDatabase();
        } catch (const std::exception& e) {
            // An exception must not leave a destructor, so it is handed to the component's
            // handler.
            platform::HandleException(this, e);
        }
    }
    QRDMain::UnregisterDataSet(this);
}

std::string TQRDDataSet::CurrentVersion() const { return QRDMain::CurrentVersionText(); }

void TQRDDataSet::Disconnect() { Close(); }

// This base class has no cursor of its own to offer: unless a descendant overrides this or a
// cursor is lent through FExternalHandle, OpenCursor raises 20001.
std::unique_ptr<TQRDCursor> TQRDDataSet::CreateHandle() { return nullptr; }

void TQRDDataSet::DestroyHandle() {
    // A lent cursor is only forgotten, not destroyed. ApplyProjection relies on this to carry its
    // cursor through a close.
    if (FHandle != nullptr && FHandle != FExternalHandle) {
        FHandle->SetSettingProjection(false);
        FOwnedHandle.reset();
    }
    FHandle = nullptr;
}

// A hook for descendants, called by InternalOpen once the fields are bound and the key buffers
// exist.
void TQRDDataSet::PrepareCursor() {}

// Hands the owned cursor to the caller. InternalClose has to run while FHandle is still set,
// because the key buffers are freed through the cursor. The cursor's database flag stays set, so
// the database remains open; the result is null when this dataset owns no cursor.
std::unique_ptr<TQRDCursor> TQRDDataSet::ResetHandle() {
    InternalClose();
    FHandle = nullptr;
    return std::move(FOwnedHandle);
}

// Gives the open cursor or raises the caller's code, so that each method reports its own error
// when the dataset has none.
TQRDCursor* TQRDDataSet::CheckedHandle(int32_t Code) const {
    if (FHandle == nullptr) RaiseQRDError(Code, MsgNilPointer);
    return FHandle;
}

// Raises the error for a failed fetch. With no kept cause it is the plain 10026; otherwise the
// exception takes the cause's code and appends the cause's text to its own message.
void TQRDDataSet::RaiseCannotRetrieveRecord() const {
    const TQRDFetchError& cause = FLastFetchError;
    if (!cause.Present()) RaiseQRDError(ErrCannotRetrieveRecord, MsgCannotRetrieveRecord);
    // The error beneath is carried along: an engine error's code (else this one's), and
    // its message at the end.
    std::u16string own(QRDMessageText(MsgCannotRetrieveRecord));
    own += u" - Native error: " + platform::Utf8ToWide(std::to_string(ErrCannotRetrieveRecord)) + u": ";
    std::u16string text = cause.Message;
    // The cause's text may already end with its code, padded to five digits, as in " - Native
    // error: 00009" for code 9. That ending is cut off below; if formatting fails, the suffix is
    // empty and nothing is removed.
    const std::u16string suffix = platform::Format(u" - Native error: %.5d", {cause.Code}).value_or(u"");
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    // Code 0 means the cause was no engine error, so 10026 is used instead.
    throw EQRDException(cause.Code != 0 ? cause.Code : ErrCannotRetrieveRecord, own + text);
}

// Remembers why a fetch failed, for methods that return a result instead of throwing. Exceptions
// other than engine errors are kept with code 0.
void TQRDDataSet::KeepFetchError(const std::exception& E) {
    FLastFetchError.Code = 0;
    if (const auto* engine = dynamic_cast<const EQRDException*>(&E)) FLastFetchError.Code = engine->NativeError;
    FLastFetchError.Message = platform::Utf8ToWide(E.what());
    // A kept error always has a text, even when the exception brought none.
    if (FLastFetchError.Message.empty()) FLastFetchError.Message = u"?";
}

// ---- Properties ---------------------------------------------------------------

void TQRDDataSet::SetSessionName(const std::string& Value) {
    CheckInactive();
    FSessionName = Value;
    DataEvent(platform::dePropertyChange, 0);
}

void TQRDDataSet::SetDatabaseName(const std::string& Value) {
    if (Value != FDatabaseName) {
        CheckInactive();
        // Being inactive is not enough: another database flag can keep FDatabase bound while the
        // dataset is closed, and the name must not change under it.
        if (FDatabase != nullptr) platform::DatabaseError(u"Cannot perform this operation on an open database 1", this);
        FDatabaseName = Value;
        DataEvent(platform::dePropertyChange, 0);
    }
    // Runs even when the name is unchanged, so the case setting follows the bound database.
    if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TQRDDataSet::SetInMemory(bool Value) {
    CheckInactive();
    if (Value == FInMemory) return;
    FInMemory = Value;
    if (Value) FDatabaseName = "MEMORY";
    if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TQRDDataSet::SetCaseInsensitive(bool Value) {
    FCaseInsensitive = Value;
    // An open cursor has its own copy of the setting and must be told.
    if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
}

void TQRDDataSet::SetIndexDefs(const platform::TIndexDefs& Value) { IndexDefsAssign(Value, FIndexDefs); }

// ---- Database binding ---------------------------------------------------------

TQRDSession* TQRDDataSet::DBSession() const {
    // The bound database decides; without one the session is looked up by name, and the default
    // session stands in when no session has that name.
    if (FDatabase != nullptr) return FDatabase->Session();
    TQRDSession* session = QRDMain::SessionList()->FindSession(FSessionName);
    return session != nullptr ? session : QRDMain::DefaultSession();
}

TQRDBaseSession* TQRDDataSet::GetBaseSession() const {
    return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

TQRDDatabase* TQRDDataSet::OpenDatabase() {
    TQRDSession* session = QRDMain::SessionList()->GetSession(FSessionName);
    return session->DoOpenDatabase(FDatabaseName, FInMemory, FTemporary, Owner());
}

void TQRDDataSet::CloseDatabase(TQRDDatabase* Database) {
    if (Database != nullptr && Database->Session() != nullptr) Database->Session()->CloseDatabase(Database);
}

// Covers a database that sits in the default session while this dataset names another session.
// Only when the named session exists and does not know the database is the default session's one
// told to check its session name; SetDBFlag does this before opening.
void TQRDDataSet::CheckDatabaseSession() {
    if (FSessionName.empty() || FDatabaseName.empty()) return;
    TQRDSession* session = QRDMain::SessionList()->FindSession(FSessionName);
    if (session == nullptr) return;
    if (session->DoFindDatabase(FDatabaseName, FInMemory, FTemporary, this) != nullptr) return;
    TQRDDatabase* held = QRDMain::DefaultSession()->DoFindDatabase(FDatabaseName, FInMemory, FTemporary, this);
    if (held != nullptr) held->CheckSessionName(true);
}

// Counts the users of the database with one bit each: the first flag set opens and binds it, the
// last one cleared releases it. With flag 0 and then flag 3 set, clearing flag 0 leaves the
// database open and clearing flag 3 closes it. Flags outside 0 to 15 are ignored, and repeating a
// call changes nothing.
void TQRDDataSet::SetDBFlag(int Flag, bool Value) {
    if (Flag < 0 || Flag > 15) return;
    if (Value) {
        if (DBFlagSet(Flag)) return;
        if (FDBFlags == 0) {
            CheckDatabaseSession();
            FDatabase = OpenDatabase();
            if (FDatabase == nullptr)
                RaiseQRDError(ErrCannotOpenDatabase, MsgCannotOpenDatabase, {Wide(FDatabaseName)});
            FDatabase->AddDataSet(this);
        }
        // The bit is set only after opening succeeded; after a failed open it stays clear, so the
        // next call does not take the flag for already set.
        SetDBFlagBit(Flag, true);
        return;
    }
    if (!DBFlagSet(Flag)) return;
    SetDBFlagBit(Flag, false);
    if (FDBFlags == 0) ReleaseDatabase();
}

void TQRDDataSet::ReleaseDatabase() {
    TQRDDatabase* database = FDatabase;
    if (database == nullptr) return;
    // The dataset leaves the database's list first, and FDatabase is cleared before closing, so
    // that nothing running during the close finds the old pointer here.
    database->RemoveDataset(this);
    FDatabase = nullptr;
    CloseDatabase(database);
}

// ---- Cursor lifecycle ---------------------------------------------------------

void TQRDDataSet::SetActive(bool Value) {
    // A pending edit or insert is dropped, not posted, before the base class closes.
    if (!Value && (State() == platform::dsEdit || State() == platform::dsInsert)) InternalCancel();
    platform::TDataSet::SetActive(Value);
}

void TQRDDataSet::OpenCursor(bool InfoQuery) {
    FDeleteRecordFlag = false;
    SetDBFlag(QRDDBFlagCursor, true);
    if (FDatabase == nullptr) return;
    // A read-only database makes the dataset read-only as well, whatever was set before.
    if (FDatabase->ReadOnly()) FReadOnly = true;
    // A cursor already in place is kept; otherwise a lent one takes precedence over creating a new
    // one.
    if (FHandle == nullptr) {
        if (FExternalHandle != nullptr) {
            FHandle = FExternalHandle;
        } else {
            FOwnedHandle = CreateHandle();
            FHandle = FOwnedHandle.get();
        }
    }
    if (FHandle == nullptr) RaiseQRDError(ErrCreateTableHandle, MsgCreatingTableHandle);
    platform::TDataSet::OpenCursor(InfoQuery);
}

void TQRDDataSet::CloseCursor() {
    FDeleteRecordFlag = false;
    platform::TDataSet::CloseCursor();
    // The dataset gives up its database flag only together with its own cursor: a lent cursor goes
    // on living and still needs the database.
    const bool external = FExternalHandle != nullptr;
    // Comes after the base class's close, during which InternalClose still frees buffers through
    // the cursor.
    DestroyHandle();
    if (!external) SetDBFlag(QRDDBFlagCursor, false);
    FAdvFieldDefs->Clear();
    FAdvIndexDefs->Clear();
}

void TQRDDataSet::InternalOpen() {
    if (FHandle == nullptr) return;
    try {
        SetBookmarkSize(qrd::BookmarkSize);
        // Marking the definitions outdated makes Update read them again from this cursor through
        // InternalInitFieldDefs, instead of keeping those of an earlier opening.
        FieldDefs().SetUpdated(false);
        FieldDefs().Update();
        LoadIndexFieldMap();
        FreeEditRecordBuffer();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        FHandle->Dataset = this;
    } catch (...) {
        // Fields that cannot be created or bound leave no half-opened dataset: the cursor goes
        // before the error travels on.
        DestroyHandle();
        throw;
    }
    // The space for calculated fields is known only after binding and is added to the cursor's
    // buffer size: 200 bytes with 16 calculated become 216. This must precede AllocateKeyBuffers,
    // or the key buffers would be allocated before the size is final.
    if (CalcFieldsSize() > 0) FHandle->SetRecordBufferSize(FHandle->RecordBufferSize() + CalcFieldsSize());
    if (Filtered()) ActivateFilters();
    AllocateKeyBuffers();
    PrepareCursor();
    FInsertOrEditComplete = false;
    // The cursor starts at its beginning rather than on a record; methods that place it by a
    // bookmark clear both flags.
    FHandle->FirstPosition = true;
    FHandle->LastPosition = false;
}

void TQRDDataSet::InternalClose() {
    FreeFieldValueArrays();
    // The buffers go back while the cursor that allocated them is still attached.
    if (FHandle != nullptr) {
        FreeEditRecordBuffer();
        ReleaseKeyBuffers();
        FHandle->Dataset = nullptr;
    }
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // The index data describes the closed cursor; zeroing it keeps GetIsIndexField from answering
    // with old numbers.
    FIndexFieldCount = 0;
    FIndexFieldMap.clear();
    FKeySize = 0;
    FIsProjectionSet = false;
}

void TQRDDataSet::InternalInitFieldDefs() {
    // Without a cursor the list stays empty.
    FieldDefs().Clear();
    if (FHandle == nullptr) return;
    GetTableDefinitions(FHandle);
    CreateFieldValueArrays();
}

// ---- Record buffers -----------------------------------------------------------

TRecordBuffer TQRDDataSet::AllocRecordBuffer() { return CheckedHandle(ErrAllocRecordBuffer)->AllocateRecordBuffer(); }

void TQRDDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
    if (Buffer == nullptr) return;
    if (FHandle != nullptr) {
        FHandle->FreeRecordBuffer(Buffer);
    } else {
        // A buffer can outlive its cursor; it is then freed directly with the engine's block
        // deleter.
        TQRDEngineBlockDeleter{}(Buffer);
        Buffer = nullptr;
    }
}

int32_t TQRDDataSet::GetRecordSize() { return CheckedHandle(ErrGetRecordSize)->RecordSize(); }

void TQRDDataSet::InternalInitRecord(TRecordBuffer Buffer) {
    CheckedHandle(ErrInternalInitRecord)->InternalInitRecord(Buffer, true);
}

void TQRDDataSet::InitRecord(TRecordBuffer Buffer) {
    platform::TDataSet::InitRecord(Buffer);
    // Marks the buffer as a new record with no place in the table yet; GetRecNo recognises this
    // pair of ID and flag and answers -1.
    WriteBookmark(Buffer + FHandle->BookmarkOffset(), NoRecordID, BookmarkFlagInserted);
}

void TQRDDataSet::ClearCalcFields(TRecordBuffer Buffer) {
    if (Buffer == nullptr) RaiseQRDError(ErrClearCalcFieldsNil, MsgNilPointer);
    // Only the calculated part is zeroed; the stored field values stay as they are.
    if (FHandle != nullptr && CalcFieldsSize() > 0)
        std::memset(Buffer + FHandle->CalculatedFieldsOffset(), 0, static_cast<size_t>(CalcFieldsSize()));
}

void TQRDDataSet::ClearAndGetCalcFields(uint8_t* Buffer) {
    ClearCalcFields(Buffer);
    GetCalcFields(Buffer);
}

// Picks the buffer that field access should use in the current state. Nil means there is no record
// to read: no cursor, an empty dataset while browsing, or a state without a buffer; callers have
// to check for it.
uint8_t* TQRDDataSet::GetStateRecordBuffer() {
    if (FHandle == nullptr) return nullptr;
    switch (State()) {
        case platform::dsBrowse:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case platform::dsEdit:
        case platform::dsInsert:
            return ActiveBuffer();
        case platform::dsSetKey:
            return FKeyBuffer;
        case platform::dsCalcFields:
            return CalcBuffer();
        case platform::dsFilter:
            return FFilterBuffer;
        default:
            return nullptr;
    }
}

// ---- Navigation ---------------------------------------------------------------

TGetResult TQRDDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    TQRDCursor* cursor = CheckedHandle(ErrGetRecord);
    const TQRDGetRecordMode mode = GetMode == platform::gmCurrent ? grmCurrent
                                   : GetMode == platform::gmNext  ? grmNext
                                                                  : grmPrior;
    // With FInsertOrEditComplete set, a request for the current record is served from the cursor's
    // own buffer instead of being read again.
    const bool takeOver = FInsertOrEditComplete && GetMode == platform::gmCurrent;
    if (takeOver && cursor->CurrentRecordBuffer() != nullptr && cursor->CurrentRecordBuffer() != Buffer)
        std::memcpy(Buffer, cursor->CurrentRecordBuffer(), static_cast<size_t>(cursor->RecordSize()));
    cursor->SetCurrentRecordBuffer(Buffer);
    // With several buffers the cursor may stand on another record than the dataset's current one,
    // so its position is taken again from that buffer's bookmark. This is skipped when a position
    // was set on purpose (FDeleteRecordFlag, as in SetRecNo) or the cursor is flagged at either
    // end.
    if (BufferCount() > 1 && !FDeleteRecordFlag && !takeOver && !cursor->FirstPosition && !cursor->LastPosition &&
        ActiveBuffer() != nullptr && Active() && CurrentRecord() >= 0 && CurrentRecord() < BufferCount())
        cursor->CurrentRecordID = ReadBookmarkRecordID(Buffers(CurrentRecord()) + cursor->BookmarkOffset());
    TQRDGetRecordResult result = grrOK;
    if (!takeOver) {
        try {
            // Cleared before the read, so that an error found afterwards belongs to this fetch.
            FLastFetchError = {};
            result = cursor->GetRecordBuffer(mode);
        } catch (const std::exception& e) {
            KeepFetchError(e);
            result = grrError;
        }
    } else {
        // The values are already there; only the calculated fields and the bookmark remain to be
        // filled in.
        cursor->GetCalcFieldsAndBookMarkData(false);
    }
    // Both flags apply to a single fetch; left set, they would give the next one a wrong start.
    FInsertOrEditComplete = false;
    FDeleteRecordFlag = false;
    switch (result) {
        case grrOK:
            return platform::grOK;
        case grrBOF:
            return platform::grBOF;
        case grrEOF:
            return platform::grEOF;
        default:
            // DoCheck chooses between an exception that carries the kept cause and a plain error
            // result.
            if (DoCheck) RaiseCannotRetrieveRecord();
            return platform::grError;
    }
}

// Reads the current record afresh into a buffer of the caller. The cursor's own buffer is swapped
// out for the read and put back afterwards; a failure gives false and is kept in FLastFetchError.
bool TQRDDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
    if (FHandle == nullptr || IsEmpty() || ActiveBuffer() == nullptr) return false;
    // Buffers flagged as inserted, BOF or EOF have no stored record behind them to read.
    if (ReadBookmarkFlag(ActiveBuffer() + FHandle->BookmarkOffset()) != BookmarkFlagCurrent) return false;
    UpdateCursorPos();
    uint8_t* previous = FHandle->CurrentRecordBuffer();
    FHandle->SetCurrentRecordBuffer(Buffer);
    bool result = false;
    try {
        result = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
        if (result) FLastFetchError = {};
    } catch (const std::exception& e) {
        KeepFetchError(e);
        result = false;
    }
    FHandle->SetCurrentRecordBuffer(previous);
    return result;
}

void TQRDDataSet::InternalFirst() { CheckedHandle(ErrInternalFirst)->InternalFirst(); }

void TQRDDataSet::InternalLast() { CheckedHandle(ErrInternalLast)->InternalLast(); }

void TQRDDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
    TQRDCursor* cursor = CheckedHandle(ErrSetToRecordNoCursor);
    if (Buffer == nullptr) RaiseQRDError(ErrSetToRecordNilBuffer, MsgNilPointer);
    // Each record buffer carries its bookmark, so going to a record is going to that bookmark.
    InternalGotoBookmark(Buffer + cursor->BookmarkOffset());
}

void TQRDDataSet::InternalRefresh() {
    // Drops both one-time flags so that the next fetch reads the record instead of reusing a
    // buffer or an old position.
    FDeleteRecordFlag = false;
    FInsertOrEditComplete = false;
    if (!Active()) return;
    DataEvent(platform::deDataSetChange, 0);
    if (FHandle != nullptr) FHandle->InternalRefresh();
}

int64_t TQRDDataSet::GetRecordCount() {
    if (!Active()) return 0;
    TQRDCursor* cursor = CheckedHandle(ErrGetRecordCount);
    try {
        const int64_t count = cursor->GetRecordCount();
        FLastFetchError = {};
        return count;
    } catch (const std::exception& e) {
        // A failure also answers 0, so 0 does not prove the dataset is empty; the cause is in
        // FLastFetchError.
        KeepFetchError(e);
        return 0;
    }
}

// Finds the number of the record in the state's buffer by moving the cursor to its bookmark. The
// answer is -1 while inserting, without a record, for a record not yet stored, or when the cursor
// fails.
int64_t TQRDDataSet::GetRecNo() {
    TQRDCursor* cursor = CheckedHandle(ErrGetRecNo);
    if (State() == platform::dsInsert) return -1;
    uint8_t* buffer = GetStateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer);
    if (buffer == nullptr) return -1;
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
    const uint8_t* bookmark = buffer + cursor->BookmarkOffset();
    cursor->CurrentRecordID = ReadBookmarkRecordID(bookmark);
    // Both conditions are needed: a buffer flagged as inserted that already has a real record ID
    // still gets its number.
    if (ReadBookmarkFlag(bookmark) == BookmarkFlagInserted && cursor->CurrentRecordID == NoRecordID) return -1;
    try {
        return cursor->GetRecNo();
    } catch (const std::exception& e) {
        KeepFetchError(e);
        return -1;
    }
}

void TQRDDataSet::SetRecNo(int64_t Value) {
    TQRDCursor* cursor = CheckedHandle(ErrSetRecNo);
    // Record numbers start at 1.
    if (Value <= 0) RaiseQRDError(ErrInvalidRecNo, MsgInvalidRecNo, {static_cast<long long>(Value)});
    DoBeforeScroll();
    cursor->SetRecNo(Value);
    // Keeps GetRecord from resetting the cursor to the old buffer's bookmark while Resync reloads
    // around the new position.
    FDeleteRecordFlag = true;
    Resync(platform::TResyncMode{platform::rmCenter});
    DoAfterScroll();
}

TQRDRecordID TQRDDataSet::GetCurrentRecordID() { return CheckedHandle(ErrCurrentRecordID)->CurrentRecordID; }

void TQRDDataSet::GotoCurrent(TQRDDataSet& Source) {
    if (!Active() || !Source.Active() || FHandle == nullptr || Source.FHandle == nullptr)
        platform::DatabaseError(QRDMessageText(MsgGotoCurrentNotOpened), this);
    const auto key = [](const std::u16string& Name) { return GetNameCRC(Name, true); };
    // A record ID means something only within its own table, so the database name, table name and
    // both storage kinds must agree. Names are compared by their CRC.
    if (GetNameCRCAnsi(FDatabaseName, true) != GetNameCRCAnsi(Source.FDatabaseName, true) ||
        key(FHandle->TableName()) != key(Source.FHandle->TableName()) ||
        FHandle->Temporary() != Source.FHandle->Temporary() || FHandle->InMemory() != Source.FHandle->InMemory())
        platform::DatabaseError(QRDMessageText(MsgGotoCurrentDifferent), this);
    // The source's cursor may be away from its active record; it is moved there before its
    // position is copied.
    Source.UpdateCursorPos();
    FHandle->FirstPosition = Source.FHandle->FirstPosition;
    FHandle->LastPosition = Source.FHandle->LastPosition;
    FHandle->CurrentRecordID = Source.FHandle->CurrentRecordID;
    DoBeforeScroll();
    // With rmExact, a record that cannot be found raises an error instead of landing on a
    // neighbour.
    Resync(platform::TResyncMode{platform::rmExact, platform::rmCenter});
    DoAfterScroll();
}

// ---- Bookmarks ----------------------------------------------------------------

void TQRDDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
    if (Buffer == nullptr) RaiseQRDError(ErrGetBookmarkNilBuffer, MsgNilPointer);
    if (Data == nullptr) RaiseQRDError(ErrGetBookmarkNilData, MsgNilPointer);
    TQRDCursor* cursor = CheckedHandle(ErrGetBookmarkNoCursor);
    // Only the record ID is copied, without the flag byte; Data must have room for
    // QRDRecordIDStoredSize bytes.
    std::memcpy(Data, Buffer + cursor->BookmarkOffset(), QRDRecordIDStoredSize);
}

void TQRDDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
    TQRDCursor* cursor = CheckedHandle(ErrSetBookmarkData);
    if (Buffer == nullptr) RaiseQRDError(ErrSetBookmarkDataNilBuffer, MsgNilPointer);
    // Nil data leaves the buffer's bookmark as it was, whereas a nil buffer is an error.
    if (Data == nullptr) return;
    std::memcpy(Buffer + cursor->BookmarkOffset(), Data, QRDRecordIDStoredSize);
}

TBookmarkFlag TQRDDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
    if (Buffer == nullptr) RaiseQRDError(ErrGetBookmarkFlagNilBuffer, MsgNilPointer);
    TQRDCursor* cursor = CheckedHandle(ErrGetBookmarkFlagNoCursor);
    switch (ReadBookmarkFlag(Buffer + cursor->BookmarkOffset())) {
        case FlagBOF:
            return platform::bfBOF;
        case FlagEOF:
            return platform::bfEOF;
        case BookmarkFlagInserted:
            return platform::bfInserted;
        default:
            // Flag values other than the three above count as an ordinary current record.
            return platform::bfCurrent;
    }
}

void TQRDDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
    TQRDCursor* cursor = CheckedHandle(ErrSetBookmarkFlag);
    // The enumeration's ordinal is stored as it is, so it has to match the values GetBookmarkFlag
    // compares with, such as 1 for BOF and 2 for EOF.
    Buffer[cursor->BookmarkOffset() + BookmarkFlagOffset] = static_cast<uint8_t>(Value);
}

void TQRDDataSet::InternalGotoBookmark(const uint8_t* Bookmark) {
    if (Bookmark == nullptr) RaiseQRDError(ErrGotoBookmarkNil, MsgNilPointer);
    TQRDCursor* cursor = CheckedHandle(ErrGotoBookmarkNoCursor);
    // Only the position is set; the record itself is read by a later fetch.
    cursor->CurrentRecordID = ReadBookmarkRecordID(Bookmark);
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
}

// Tests whether the bookmarked record still exists by moving the cursor there for a moment. The
// old position is restored and its saved copy freed on both the normal and the error path.
bool TQRDDataSet::BookmarkValid(const TBookmark& Bookmark) {
    TQRDCursor* cursor = CheckedHandle(ErrBookmarkValid);
    // An empty or shortened bookmark cannot hold a record ID and is invalid without asking the
    // cursor.
    if (Bookmark.size() < static_cast<size_t>(QRDRecordIDStoredSize)) return false;
    void* saved = cursor->SavePosition();
    bool result = false;
    try {
        cursor->CurrentRecordID = ReadBookmarkRecordID(Bookmark.data());
        cursor->FirstPosition = false;
        cursor->LastPosition = false;
        result = cursor->IsRecordExists();
    } catch (...) {
        cursor->RestorePosition(saved);
        cursor->FreePosition(saved);
        throw;
    }
    cursor->RestorePosition(saved);
    cursor->FreePosition(saved);
    return result;
}

// Orders two bookmarks by the record numbers the cursor reports for them, not by their record IDs.
// Position and buffer of the cursor are put back whether it succeeds or throws.
int TQRDDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
    TQRDCursor* cursor = CheckedHandle(ErrCompareBookmarks);
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    // An empty bookmark sorts after a filled one, and two empty ones are equal.
    if (Bookmark1.empty()) return 1;
    if (Bookmark2.empty()) return -1;
    uint8_t* previous = cursor->CurrentRecordBuffer();
    void* saved = cursor->SavePosition();
    uint8_t* scratch = nullptr;
    // A bookmark whose record no longer exists keeps -1, so it sorts before the valid ones and
    // equals another invalid one.
    int64_t numbers[2] = {-1, -1};
    const TBookmark* marks[2] = {&Bookmark1, &Bookmark2};
    try {
        // A buffer of its own keeps the cursor from writing into the dataset's records during the
        // lookups.
        scratch = cursor->AllocateRecordBuffer();
        for (int i = 0; i < 2; ++i) {
            cursor->SetCurrentRecordBuffer(scratch);
            cursor->FirstPosition = false;
            cursor->LastPosition = false;
            if (BookmarkValid(*marks[i])) {
                // BookmarkValid has restored the earlier position, so the record has to be set
                // once more before asking for its number.
                cursor->CurrentRecordID = ReadBookmarkRecordID(marks[i]->data());
                cursor->FirstPosition = false;
                cursor->LastPosition = false;
                numbers[i] = cursor->GetRecNo();
            }
        }
    } catch (...) {
        cursor->RestorePosition(saved);
        cursor->FreePosition(saved);
        if (scratch != nullptr) cursor->FreeRecordBuffer(scratch);
        cursor->SetCurrentRecordBuffer(previous);
        throw;
    }
    cursor->RestorePosition(saved);
    cursor->FreePosition(saved);
    cursor->FreeRecordBuffer(scratch);
    cursor->SetCurrentRecordBuffer(previous);
    // Record numbers 3 and 7 give -1, and 7 and 3 give 1.
    if (numbers[0] == numbers[1]) return 0;
    return numbers[0] > numbers[1] ? 1 : -1;
}

// ---- Index information and key buffers ------------------------------------------

void TQRDDataSet::LoadIndexFieldMap() {
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
    if (FHandle == nullptr || FHandle->IndexName().empty()) return;
    const TQRDIndexDefs* indexes = FHandle->GetIndexDefs();
    const TQRDIndexDef* index = indexes != nullptr ? indexes->GetIndexDefByName(FHandle->IndexName()) : nullptr;
    if (index == nullptr) RaiseQRDError(ErrCannotFindIndex, MsgCannotFindIndex, {FHandle->IndexName()});
    const TQRDFieldDefs* fields = FHandle->VisibleFieldDefs();
    FIndexFieldCount = index->ColumnCount();
    for (int32_t i = 0; i < index->ColumnCount(); ++i) {
        const int32_t position = fields != nullptr ? fields->GetDefNumberByName(index->Columns(i).FieldName()) : -1;
        // Numbers are stored 1-based to match FieldNo. An index column that is not among the
        // visible fields has position -1 and is stored as 0: columns at position 2 and not visible
        // give 3 and 0. Its size is not added, but FIndexFieldCount still includes it.
        FIndexFieldMap.push_back(static_cast<uint16_t>(position + 1));
        if (position >= 0) FKeySize += fields->FieldDef(position)->MemoryDataSize;
    }
}

bool TQRDDataSet::GetIsIndexField(const platform::TField* Field) {
    // Fields without a column of their own have no positive number; without this check a field
    // numbered 0 would match the 0 kept for a column that is not visible.
    if (Field->FieldNo() <= 0) return false;
    for (const uint16_t number : FIndexFieldMap)
        if (number == Field->FieldNo()) return true;
    return false;
}

void TQRDDataSet::ApplyIndexName(const std::u16string& Name) {
    // The range goes first, since its key values belong to the old index; then the cursor is
    // brought to the active record, so that the switch starts from there.
    ClearCursorRange();
    UpdateCursorPos();
    if (FHandle != nullptr) {
        if (FHandle->RecordBitmap() != nullptr) FHandle->DisableRecordBitmap();
        FHandle->SetIndexName(Name);
    }
    FKeySize = 0;
    FIndexFieldCount = 0;
    // The map and key size describe the old index until they are loaded again.
    LoadIndexFieldMap();
}

// Removes an applied range and tells whether its key buffers held one. While an SQL filter
// expression is set, nothing is touched and the result is false.
bool TQRDDataSet::ClearCursorRange() {
    TQRDCursor* cursor = CheckedHandle(ErrClearCursorRange);
    if (cursor->SQLFilterExpression() != nullptr) return false;
    bool result = false;
    uint8_t* start = FKeyBuffers[QRDKeyAppliedRangeStart];
    uint8_t* end = FKeyBuffers[QRDKeyAppliedRangeEnd];
    const auto modified = [cursor](const uint8_t* Buffer) {
        return Buffer != nullptr && ReadKeyState(Buffer + cursor->KeyOffset()).Modified;
    };
    // One modified end is enough to clear both, so a range open on one side leaves nothing behind.
    if (modified(start) || modified(end)) {
        if (start != nullptr) ClearKeyBuffer(start);
        if (end != nullptr) ClearKeyBuffer(end);
        result = true;
    }
    // Done even when neither buffer was modified, so the cursor ends without a range in either
    // case.
    cursor->ResetRange();
    return result;
}

// The cursor reports index ID -1 when no index is active.
bool TQRDDataSet::HasActiveIndex() { return CheckedHandle(ErrHasActiveIndex)->IndexID() != -1; }

void TQRDDataSet::AllocateKeyBuffers() {
    TQRDCursor* cursor = CheckedHandle(ErrAllocateKeyBuffers);
    try {
        for (uint8_t*& buffer : FKeyBuffers) {
            buffer = cursor->AllocateKeyRecordBuffer();
            // A fresh buffer must be initialised before use, because ClearCursorRange reads its
            // key state.
            ClearKeyBuffer(buffer);
        }
    } catch (...) {
        // If one allocation fails, those already made are released; entries that are nil are
        // skipped there.
        ReleaseKeyBuffers();
        throw;
    }
}

uint8_t* TQRDDataSet::ClearKeyBuffer(uint8_t* Buffer) {
    CheckedHandle(ErrClearKeyBuffer)->InternalInitKeyBuffer(Buffer);
    return Buffer;
}

void TQRDDataSet::ReleaseKeyBuffers() noexcept {
    for (uint8_t*& buffer : FKeyBuffers) {
        if (buffer == nullptr) continue;
        FreeRecordBuffer(buffer);
        buffer = nullptr;
    }
    // GetStateRecordBuffer hands out FKeyBuffer in the set-key state, so it must not go on
    // pointing at a freed buffer.
    FKeyBuffer = nullptr;
}

// ---- Sizes and projection -----------------------------------------------------

int32_t TQRDDataSet::GetDiskRecordSize() {
    if (!Active()) RaiseQRDError(ErrDiskRecordSizeNotOpened, MsgDatasetNotOpened);
    const int32_t size = CheckedHandle(ErrDiskRecordSizeNoCursor)->GetDiskRecordSize();
    // A size of zero or less is reported as an error rather than returned, so callers can divide
    // by the result.
    if (size <= 0) RaiseQRDError(ErrDiskRecordSizeInvalid, MsgInvalidRecordSize);
    return size;
}

int32_t TQRDDataSet::GetOptimalPageSize() {
    if (!Active()) RaiseQRDError(ErrOptimalPageSizeNotOpened, MsgDatasetNotOpened);
    const int32_t size = CheckedHandle(ErrOptimalPageSizeNoCursor)->GetDiskRecordSize();
    // OptimalPageSizeFor takes a remainder by this size, so zero must not get through.
    if (size <= 0) RaiseQRDError(ErrOptimalPageSizeInvalid, MsgInvalidRecordSize);
    return OptimalPageSizeFor(size);
}

// Gives the largest page that holds a whole number of records within 65535 bytes, header included.
// For 100-byte records the room of 65514 is cut to 65500 and the page is 65521 bytes.
// DiskRecordSize must be positive.
int32_t OptimalPageSizeFor(int32_t DiskRecordSize) {
    constexpr int32_t header = 21;
    constexpr int32_t room = 65535 - header;
    int32_t pageData = room - room % DiskRecordSize;
    // A record larger than the room gets a page for itself alone: 70000 bytes give 70021, beyond
    // the usual limit.
    if (pageData <= 0) pageData = DiskRecordSize;
    return pageData + header;
}

// Limits the open dataset to the listed fields under their aliases. The cursor takes the
// projection first; the dataset is then closed and reopened on that same cursor, so that its
// fields are built again from the projected definitions.
void TQRDDataSet::ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList) {
    if (FHandle != nullptr) FHandle->SetSettingProjection(false);
    FIsProjectionSet = false;
    if (FieldNamesList != nullptr && AliasList != nullptr && FAdvFieldDefs->Count() == FieldNamesList->Count()) {
        // When the current field names already equal the aliases in number and order, the
        // reopening is spared. A shorter alias list cannot match and skips the comparison.
        bool same = AliasList->Count() >= FieldNamesList->Count();
        for (int32_t i = 0; same && i < FAdvFieldDefs->Count(); ++i)
            same = FAdvFieldDefs->GetFieldDef(i)->Name == AliasList->GetStrings(i);
        if (same) return;
    }
    TQRDCursor* cursor = CheckedHandle(ErrApplyProjection);
    cursor->ApplyProjection(FieldNamesList, AliasList);
    cursor->SetSettingProjection(true);
    // The same cursor, lent as external handle, survives the close and serves the
    // reopen with the projected fields.
    FExternalHandle = cursor;
    // While the cursor counts as lent, DestroyHandle does not free it, CloseCursor keeps the
    // database flag, and OpenCursor picks the same cursor up again. FOwnedHandle owns it
    // throughout.
    try {
        Close();
        Open();
    } catch (...) {
        // A failed close or reopen must also end the lending, or a later close would treat the
        // cursor as foreign and not free it.
        cursor->SetSettingProjection(false);
        FExternalHandle = nullptr;
        throw;
    }
    cursor->SetSettingProjection(false);
    // From here on the cursor is an ordinary owned one again, and the next close destroys it.
    FExternalHandle = nullptr;
    // Set only after the reopening, because InternalClose resets this flag.
    FIsProjectionSet = true;
    cursor->SetIsProjectionSet(true);
}

}  // namespace qrd
