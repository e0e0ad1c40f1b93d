// The dataset base: creation, the database binding, opening and closing, the
// definitions, the record buffer with its bookmark, navigation, the key buffers and the
// index information.

#include "qr4/components/QR4DataSet.h"

#include <cstring>
#include <limits>
#include <optional>

#include "platform/text/Unicode.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSetBinding.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Runs one engine cursor, FHandle, behind the platform's dataset hooks. Opening takes hold of the
// database through a DB flag, gets the cursor from CreateHandle and then loads definitions,
// fields, filters and key buffers; closing gives these up before the cursor and the database go.
// Navigation sets the cursor's CurrentRecordID, its two end marks and FCurrentRecordBuffer, then
// asks the cursor to read. A row read that way carries its record address and flag at
// FBookmarkOffset, from which the position is found again later. FInsertOrEditComplete and
// FDeleteRecordFlag are one-shot signals to the next GetRecord, which clears both.
constexpr std::string_view NilPointer = "Nil pointer occured";

// The text does not vary, so the code is what tells failed checks apart: in GetBookmarkData 10034
// means a nil Buffer and 10035 a nil Data.
[[noreturn]] void RaiseNil(int32_t Code) { RaiseQR4ErrorText(Code, NilPointer); }

// Reads the address kept behind the fields, so Buffer must be non-nil and laid out by this same
// cursor; neither is checked here.
TQR4RecordID AddressOf(const uint8_t* Buffer, const TQR4Cursor& Cursor) {
    return TQR4RecordID::ReadFrom(Buffer + Cursor.FBookmarkOffset);
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------

TQR4DataSet::TQR4DataSet(platform::TComponent* AOwner)
    : platform::TDataSet(AOwner),
      FQR4ConstraintDefs(std::make_unique<TQR4ConstraintDefs>()),
      FLogComponent(this),
      FIndexDefs(std::make_unique<platform::TIndexDefs>(this)),
      FQR4FieldDefs(std::make_unique<TQR4FieldDefs>()),
      FAdvIndexDefs(std::make_unique<TQR4IndexDefs>()),
      FAdvFieldDefs(std::make_unique<TQR4AdvFieldDefs>()),
      FForeignKeyDefs(std::make_unique<TQR4ForeignKeyDefs>()),
      FRestructureIndexDefs(std::make_unique<platform::TIndexDefs>(this)),
      FRestructureFieldDefs(std::make_unique<TQR4AdvFieldDefs>()),
      FRestructureForeignKeyDefs(std::make_unique<TQR4ForeignKeyDefs>()) {
    // Registered once the members exist; the destructor takes the dataset off the list as its last
    // step, after the close.
    DataSetListAdd(this);
}

// The descendant's part is already gone here, so virtual calls made during this close,
// DestroyHandle among them, no longer reach a descendant's override. A descendant whose own
// overrides must take part has to close in its own destructor.
TQR4DataSet::~TQR4DataSet() {
    Destroying();
    CloseForDestruction();
    // Without a cursor the close could not free them; nothing is left normally.
    FreeKeyBuffers();
    FreeFieldValues();
    DataSetListRemove(this);
}

// ---- Added operations ---------------------------------------------------------------

void TQR4DataSet::Disconnect() { Close(); }

// Works on a set of reasons, not a counter: setting a held flag again changes nothing, and one
// clear removes it. With flags 0, setting flag 0 gives 1 and opens the database; flag 3 then gives
// 9. Clearing flag 0 leaves 8 and the database stays; clearing flag 3 gives 0 and closes it. Flag
// must lie in 0 to 15, the width of FDBFlags.
void TQR4DataSet::SetDBFlag(int Flag, bool Value) {
    const auto bit = static_cast<uint16_t>(1u << Flag);
    if (Value) {
        if ((FDBFlags & bit) != 0) return;
        if (FDBFlags == 0) {
            BindDatabaseSession(*this);
            TQR4Database* database = OpenDatabase();
            if (database == nullptr) {
                // The error that stopped the open goes with it.
                const std::u16string cause = LastOpenDatabaseError(*this);
                if (cause.empty()) RaiseQR4ErrorText(11245, "Cannot open database '%s'", {FDatabaseName});
                RaiseQR4ErrorText(11245, "Cannot open database '%s': %s", {FDatabaseName, cause});
            }
            FDatabase = database;
            DatabaseAddDataSet(*database, this);
        }
        // Set only after the database is open: when the open raises, the flag stays clear and the
        // next call tries to bind again.
        FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
        return;
    }
    if ((FDBFlags & bit) == 0) return;
    FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
    if (FDBFlags != 0 || FDatabase == nullptr) return;
    TQR4Database* database = FDatabase;
    // The dataset leaves the database's list and forgets the pointer before the close, so code run
    // by CloseDatabase does not find it still bound.
    DatabaseRemoveDataSet(*database, this);
    FDatabase = nullptr;
    CloseDatabase(database);
}

TQR4Cursor* TQR4DataSet::CreateHandle() { return nullptr; }

// An external cursor is only forgotten, since its owner frees it. An owned cursor is deleted even
// when CloseTable raises, and the error still goes on to the caller.
void TQR4DataSet::DestroyHandle() {
    if (FHandle != nullptr && FHandle != FExternalHandle) {
        FHandle->FSettingProjection = false;
        TQR4Cursor* cursor = FHandle;
        // Cleared before CloseTable, so that anything called back during the close sees a dataset
        // without cursor instead of one half closed.
        FHandle = nullptr;
        try {
            cursor->CloseTable();
        } catch (...) {
            delete cursor;
            throw;
        }
        delete cursor;
    }
    FHandle = nullptr;
}

void TQR4DataSet::PrepareCursor() {}

// ---- Properties -----------------------------------------------------------------------

void TQR4DataSet::SetDatabaseName(const std::string& Value) {
    // An unchanged name returns before the checks, so assigning the same name is accepted even
    // while the dataset is open.
    if (Value == FDatabaseName) return;
    CheckInactive();
    // CheckInactive is not enough: another DB flag, such as that of a prepared query, can hold the
    // database while the dataset is closed.
    if (FDatabase != nullptr) platform::DatabaseError(u"Cannot perform this operation on an open database", this);
    FDatabaseName = Value;
    FInMemory = InMemoryDatabaseRegistered(Value);
    DataEvent(platform::dePropertyChange, 0);
}

void TQR4DataSet::SetSessionName(const std::string& Value) {
    CheckInactive();
    FSessionName = Value;
    DataEvent(platform::dePropertyChange, 0);
}

void TQR4DataSet::SetInMemory(bool Value) {
    CheckInactive();
    FInMemory = Value;
    // When this changes the name, SetDatabaseName sets FInMemory again from the registry. Setting
    // False leaves the name as it is.
    if (Value) SetDatabaseName(QR4MemoryDatabaseName);
}

std::string TQR4DataSet::CurrentVersion() const { return ComponentsVersionText(); }

TQR4Session* TQR4DataSet::DBSession() const { return SessionOfDataSet(*this); }

// ---- Database binding -----------------------------------------------------------------

TQR4Database* TQR4DataSet::OpenDatabase() { return OpenDatabaseForDataSet(*this); }

void TQR4DataSet::CloseDatabase(TQR4Database* Database) {
    if (Database != nullptr) CloseDatabaseForDataSet(*Database);
}

// ---- Definitions ----------------------------------------------------------------------

void TQR4DataSet::GetTableDefinitions(TQR4Cursor* Cursor) {
    if (Cursor == nullptr) return;
    // The public definitions are built from the visible fields; the cursor's full field list is
    // passed along only for the advanced field definitions.
    TQR4FieldDefs& visible = *Cursor->VisibleFieldDefs();
    TQR4ConstraintDefs& constraints = *Cursor->ConstraintDefs();
    FQR4FieldDefs->Assign(visible);
    EngineDefsToFieldDefs(visible, constraints, FieldDefs());
    EngineDefsToAdvFieldDefs(visible, *Cursor->FieldDefs(), constraints, *FAdvFieldDefs);
    UpdateIndexDefinitions(Cursor);
    ConstraintDefsToForeignKeyDefs(constraints, *FForeignKeyDefs);
    FQR4ConstraintDefs->Assign(constraints);
    // The restructure copies start out equal to the present definitions. The index copy is missing
    // here because UpdateIndexDefinitions has already made it.
    FRestructureFieldDefs->Assign(*FAdvFieldDefs);
    FRestructureForeignKeyDefs->Assign(*FForeignKeyDefs);
    FieldDefs().SetUpdated(true);
    FIndexDefs->SetUpdated(true);
}

void TQR4DataSet::UpdateIndexDefinitions(TQR4Cursor* Cursor) {
    if (Cursor == nullptr) return;
    // Each list is made from the one before: the engine's into FAdvIndexDefs, that into the
    // platform's FIndexDefs, and that into the restructure copy. Changing the order would pass on
    // stale definitions.
    FAdvIndexDefs->Assign(*Cursor->GetIndexDefs());
    EngineIndexDefsToIndexDefs(*FAdvIndexDefs, *FIndexDefs);
    IndexDefsAssign(*FIndexDefs, *FRestructureIndexDefs);
    FIndexDefs->SetUpdated(true);
}

// FQR4FieldDefs, FQR4ConstraintDefs and the restructure copies keep their contents.
void TQR4DataSet::ClearDefinitions() {
    FieldDefs().Clear();
    FAdvFieldDefs->Clear();
    FIndexDefs->Clear();
    FAdvIndexDefs->Clear();
    FForeignKeyDefs->Clear();
}

// Takes over three lists only; the platform's FieldDefs, FAdvIndexDefs and the engine's own lists
// of this dataset stay unchanged.
void TQR4DataSet::AssignDefinitions(TQR4DataSet& Source) {
    FAdvFieldDefs->Assign(*Source.FAdvFieldDefs);
    IndexDefsAssign(*Source.FIndexDefs, *FIndexDefs);
    FForeignKeyDefs->Assign(*Source.FForeignKeyDefs);
}

void TQR4DataSet::IndexDefsAssign(const platform::TIndexDefs& Source, platform::TIndexDefs& Dest) {
    if (&Source == &Dest) return;
    Dest.Assign(Source);
    for (int i = 0; i < Source.Count() && i < Dest.Count(); ++i) {
        const platform::TIndexDef* from = Source.Items(i);
        platform::TIndexDef* to = Dest.Items(i);
        // An empty list is skipped, so the setter does not run for it and what Assign gave the
        // index stays.
        if (!from->CaseInsFields().empty()) to->SetCaseInsFields(from->CaseInsFields());
        if (!from->DescFields().empty()) to->SetDescFields(from->DescFields());
    }
}

TQR4RecordID TQR4DataSet::GetCurrentRecordID() { return CheckHandle(11352)->CurrentRecordID; }

// ---- Opening and closing -------------------------------------------------------------

void TQR4DataSet::OpenCursor(bool InfoQuery) {
    FDeleteRecordFlag = false;
    // The database comes before the cursor. When no database opens for the first reason, the call
    // raises and no cursor is made.
    SetDBFlag(QR4DBFlagOpen, true);
    if (FDatabase == nullptr) return;
    // GetCanModify answers from FReadOnly, so this is how a read-only database makes the dataset
    // refuse changes.
    if (DatabaseIsReadOnly(*FDatabase)) FReadOnly = true;
    // A cursor already put in place, for instance by a descendant through SetHandle, is used as it
    // is.
    if (FHandle == nullptr) FHandle = CreateHandle();
    if (FHandle == nullptr) RaiseQR4ErrorText(20001, "Error creating table handle");
    platform::TDataSet::OpenCursor(InfoQuery);
}

// The steps run one by one with their errors held back, so a failure in the platform's close does
// not keep the cursor alive or the database held. The first error is raised again once everything
// has been attempted.
void TQR4DataSet::CloseCursor() {
    FDeleteRecordFlag = false;
    ForgetAppendWindow();
    std::exception_ptr firstError;
    RunStep(firstError, [&] { platform::TDataSet::CloseCursor(); });
    if (FHandle != nullptr) RunStep(firstError, [&] { DestroyHandle(); });
    // With an external cursor set, the open flag is not cleared here and the database stays held.
    if (FExternalHandle == nullptr) RunStep(firstError, [&] { SetDBFlag(QR4DBFlagOpen, false); });
    FAdvFieldDefs->Clear();
    FAdvIndexDefs->Clear();
    if (firstError) std::rethrow_exception(firstError);
}

void TQR4DataSet::SetActive(bool Value) {
    // The pending edit is dropped while the cursor still exists, as the close that follows frees
    // it. The hook is called directly and not through the platform's Cancel.
    if (!Value && (State() == platform::dsEdit || State() == platform::dsInsert)) InternalCancel();
    platform::TDataSet::SetActive(Value);
}

void TQR4DataSet::OpenSteps() {
    // Clearing the mark makes Update fetch the definitions again through InternalInitFieldDefs,
    // even when a list from an earlier open is still there. The default fields below are created
    // from that list, so this has to come first.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    FreeEditRecordBuffer();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Linked last, so a step that fails earlier does not leave an external cursor pointing at a
    // dataset that did not open.
    FHandle->Dataset = this;
}

void TQR4DataSet::InternalOpen() {
    if (FHandle == nullptr) return;
    SetBookmarkSize(QR4DataSetBookmarkSize);
    try {
        OpenSteps();
    } catch (...) {
        if (FHandle != nullptr) {
            // An error while freeing the cursor is swallowed, so that the caller gets the one that
            // stopped the open.
            try {
                DestroyHandle();
            } catch (...) {
            }
        }
        throw;
    }
    if (CalcFieldsSize() > 0) {
        // The calculated area is added to the cursor's buffer size once the fields are bound and
        // before the key buffers are allocated; a buffer made earlier would be too short for it.
        // With 120 bytes from the engine and 20 for calculated fields, buffers are 140 bytes. The
        // sum is made in 64 bits, so an overflow is seen and not wrapped.
        const int64_t size = static_cast<int64_t>(FHandle->FRecordBufferSize) + CalcFieldsSize();
        if (size > std::numeric_limits<int32_t>::max())
            platform::DatabaseError(u"Record buffer size overflow", this);
        FHandle->FRecordBufferSize = static_cast<int32_t>(size);
    }
    if (Filtered())
        ActivateFilters();
    else
        DeactivateFilters();
    // Must come before ResetCursorRange, which looks at the modified bytes of the applied range
    // buffers.
    AllocKeyBuffers();
    ResetCursorRange();
    PrepareCursor();
    FInsertOrEditComplete = false;
    FHandle->FirstPosition = true;
    FHandle->LastPosition = false;
}

void TQR4DataSet::InternalClose() {
    FreeFieldValues();
    if (FHandle != nullptr) {
        // These buffers are given back through the cursor, so it has to happen here: CloseCursor
        // destroys the handle right after the platform's part of the close.
        FreeEditRecordBuffer();
        FreeKeyBuffers();
    }
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FIsProjectionSet = false;
}

void TQR4DataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (FHandle == nullptr) return;
    GetTableDefinitions(FHandle);
    // The arrays take their length from FAdvFieldDefs, which GetTableDefinitions has just filled.
    AllocateFieldValues();
}

void TQR4DataSet::InternalHandleException(const std::exception& E) { platform::HandleException(this, E); }

// ---- Record buffers --------------------------------------------------------------------

platform::TRecordBuffer TQR4DataSet::AllocRecordBuffer() { return CheckHandle(10052)->AllocateRecordBuffer(); }

void TQR4DataSet::FreeRecordBuffer(platform::TRecordBuffer& Buffer) { CheckHandle(10053)->FreeRecordBuffer(Buffer); }

int32_t TQR4DataSet::GetRecordSize() { return CheckHandle(10055)->FRecordSize; }

void TQR4DataSet::InitRecord(platform::TRecordBuffer Buffer) {
    platform::TDataSet::InitRecord(Buffer);
    const int32_t offset = CheckHandle(10054)->FBookmarkOffset;
    // Page -1 with item 0xFFFF stands for no stored record; a new row gets a real address only
    // later. The flag written next marks it as inserted.
    TQR4RecordID{-1, 0xFFFF}.WriteTo(Buffer + offset);
    Buffer[offset + QR4BookmarkFlagOffset] = platform::bfInserted;
}

void TQR4DataSet::InternalInitRecord(platform::TRecordBuffer Buffer) {
    CheckHandle(10054)->InternalInitRecord(Buffer, true);
}

void TQR4DataSet::ClearCalcFields(platform::TRecordBuffer Buffer) {
    if (Buffer == nullptr) RaiseNil(10039);
    TQR4Cursor* cursor = CheckHandle(10040);
    // Zeroing also clears the flag byte in front of each calculated value, so a field that the
    // calculation does not set reads as having no value and not as that of the row held before.
    if (CalcFieldsSize() > 0)
        std::memset(Buffer + cursor->FCalculatedFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---- Bookmarks ---------------------------------------------------------------------------

void TQR4DataSet::GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) {
    if (Buffer == nullptr) RaiseNil(10034);
    if (Data == nullptr) RaiseNil(10035);
    std::memcpy(Data, Buffer + CheckHandle(10036)->FBookmarkOffset, QR4BookmarkDataSize);
}

void TQR4DataSet::SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) {
    TQR4Cursor* cursor = CheckHandle(10058);
    if (Buffer == nullptr) RaiseNil(10061);
    // Nil Data is accepted and leaves the stored address alone, unlike a nil Buffer, which raises.
    if (Data == nullptr) return;
    std::memcpy(Buffer + cursor->FBookmarkOffset, Data, QR4BookmarkDataSize);
}

platform::TBookmarkFlag TQR4DataSet::GetBookmarkFlag(platform::TRecordBuffer Buffer) {
    if (Buffer == nullptr) RaiseNil(10059);
    switch (Buffer[CheckHandle(10060)->FBookmarkOffset + QR4BookmarkFlagOffset]) {
        case 1: return platform::bfBOF;
        case 2: return platform::bfEOF;
        case 3: return platform::bfInserted;
        // Zero and any byte outside 1 to 3 count as a current record.
        default: return platform::bfCurrent;
    }
}

void TQR4DataSet::SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) {
    TQR4Cursor* cursor = CheckHandle(10057);
    Buffer[cursor->FBookmarkOffset + QR4BookmarkFlagOffset] = static_cast<uint8_t>(Value);
}

// Only moves the cursor's position; no record is read and the address is not checked. A later read
// finds out whether the record is still there.
void TQR4DataSet::InternalGotoBookmark(const uint8_t* Bookmark) {
    if (Bookmark == nullptr) RaiseNil(10037);
    TQR4Cursor* cursor = CheckHandle(10038);
    cursor->CurrentRecordID = TQR4RecordID::ReadFrom(Bookmark);
    // Both end marks must go, or the cursor would still count as standing before the first or
    // after the last record despite its new address.
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
}

void TQR4DataSet::InternalSetToRecord(platform::TRecordBuffer Buffer) {
    TQR4Cursor* cursor = CheckHandle(10046);
    if (Buffer == nullptr) RaiseNil(10047);
    InternalGotoBookmark(Buffer + cursor->FBookmarkOffset);
}

bool TQR4DataSet::BookmarkValid(const platform::TBookmark& Bookmark) {
    TQR4Cursor* cursor = CheckHandle(10064);
    // Anything shorter than the 6 address bytes cannot be read as an address and is simply
    // invalid.
    if (Bookmark.size() < static_cast<size_t>(QR4BookmarkDataSize)) return false;
    // The test moves the cursor, so the position is saved and put back on both ways out; the saved
    // block has to be freed each time as well.
    uint8_t* saved = cursor->SavePosition();
    bool result = false;
    try {
        cursor->CurrentRecordID = TQR4RecordID::ReadFrom(Bookmark.data());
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

// Leaves the cursor on the bookmark's record and may read into its current buffer. It therefore
// relies on CompareBookmarks having checked the handle, saved the position and put a scratch
// buffer in place.
int64_t TQR4DataSet::BookmarkRecNo(const platform::TBookmark& Bookmark) {
    if (Bookmark.size() < static_cast<size_t>(QR4BookmarkDataSize)) return -1;
    FHandle->CurrentRecordID = TQR4RecordID::ReadFrom(Bookmark.data());
    FHandle->FirstPosition = false;
    FHandle->LastPosition = false;
    // BookmarkValid restores the position it finds, which is the one set just above, so GetRecNo
    // then answers for the bookmark's record.
    if (!BookmarkValid(Bookmark)) return -1;
    return FHandle->GetRecNo();
}

// Orders by record number, not by address: numbers 3 and 8 give -1. An empty bookmark comes after
// a non-empty one. A bookmark whose record is gone counts as -1 and so comes before existing
// records, and two such bookmarks compare equal.
int TQR4DataSet::CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) {
    TQR4Cursor* cursor = CheckHandle(10063);
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    if (Bookmark2.empty()) return -1;
    if (Bookmark1.empty()) return 1;
    uint8_t* saved = cursor->SavePosition();
    uint8_t* savedBuffer = cursor->FCurrentRecordBuffer;
    uint8_t* scratch = nullptr;
    auto restore = [&]() noexcept {
        try {
            // The old buffer goes back first, so the cursor no longer refers to the scratch buffer
            // when that is freed.
            cursor->FCurrentRecordBuffer = savedBuffer;
            cursor->RestorePosition(saved);
            cursor->FreePosition(saved);
            if (scratch != nullptr) cursor->FreeRecordBuffer(scratch);
        } catch (...) {
        }
    };
    int64_t first = 0;
    int64_t second = 0;
    try {
        // The cursor works in a scratch buffer during the comparison, so the row the platform is
        // holding is not overwritten.
        scratch = cursor->AllocateRecordBuffer();
        cursor->FCurrentRecordBuffer = scratch;
        first = BookmarkRecNo(Bookmark1);
        second = BookmarkRecNo(Bookmark2);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (first == second) return 0;
    return first > second ? 1 : -1;
}

// ---- Navigation -----------------------------------------------------------------------------

void TQR4DataSet::InternalFirst() { CheckHandle(10044)->InternalFirst(); }

void TQR4DataSet::InternalLast() { CheckHandle(10045)->InternalLast(); }

// Next and prior reads start from the cursor's position, which other calls may have moved. This
// sets it back to the address stored in the platform's current row, unless an end mark is set,
// which already says where to start.
void TQR4DataSet::ResetCursorPosition(platform::TRecordBuffer) {
    if (BufferCount() <= 1 || FHandle->FirstPosition || FHandle->LastPosition || !Active() ||
        ActiveBuffer() == nullptr)
        return;
    if (CurrentRecord() >= 0 && CurrentRecord() < BufferCount())
        FHandle->CurrentRecordID = AddressOf(Buffers(CurrentRecord()), *FHandle);
}

platform::TGetResult TQR4DataSet::GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode,
                                            bool DoCheck) {
    TQR4Cursor* cursor = CheckHandle(10041);
    const TQR4GetRecordMode mode = GetMode == platform::gmNext    ? grmNext
                                   : GetMode == platform::gmPrior ? grmPrior
                                                                  : grmCurrent;
    // After a completed insert or edit, the cursor's buffer already holds the record. The first
    // read of the current record copies it from there and does not ask the engine again.
    const bool takePosted = FInsertOrEditComplete && GetMode == platform::gmCurrent;
    TQR4GetRecordResult read = grrOK;
    // The engine error of a failed read, carried by the error raised for it.
    std::optional<EQR4Exception> cause;
    if (takePosted) {
        if (cursor->FCurrentRecordBuffer != Buffer)
            std::memcpy(Buffer, cursor->FCurrentRecordBuffer, static_cast<size_t>(cursor->FRecordSize));
        cursor->FCurrentRecordBuffer = Buffer;
    } else {
        // The cursor reads into whatever buffer this points to, so it must be set before the read.
        cursor->FCurrentRecordBuffer = Buffer;
        // A window of one buffer has no other row to take the position from (the
        // reset's own first check, without the call).
        if (!FDeleteRecordFlag && BufferCount() > 1) ResetCursorPosition(Buffer);
        try {
            read = cursor->GetRecordBuffer(mode);
        } catch (const EQR4Exception& e) {
            cause.emplace(e);
            read = grrError;
        } catch (...) {
            read = grrError;
        }
    }
    // Cleared whatever the outcome: each signal is good for one read, and one left over would make
    // a later read take old data or skip the repositioning.
    FInsertOrEditComplete = false;
    FDeleteRecordFlag = false;
    platform::TGetResult result = platform::grError;
    switch (read) {
        case grrOK:
            // Cleared before the calculation, so values of the row that used this buffer before do
            // not show through.
            ClearCalcFields(Buffer);
            // The base's GetCalcFields works only with calculated fields.
            if (CalcFieldsSize() > 0) GetCalcFields(Buffer);
            // Stores where the record was found, which bookmarks, GetRecNo and ResetCursorPosition
            // read back later.
            cursor->CurrentRecordID.WriteTo(Buffer + cursor->FBookmarkOffset);
            Buffer[cursor->FBookmarkOffset + QR4BookmarkFlagOffset] = platform::bfCurrent;
            result = platform::grOK;
            break;
        case grrBOF: result = platform::grBOF; break;
        case grrEOF: result = platform::grEOF; break;
        default: break;
    }
    // Without DoCheck a failed read is only reported as grError and its cause is dropped;
    // InternalRefresh uses this to try other records.
    if (result == platform::grError && DoCheck) {
        if (cause) throw EQR4Exception(10026, "Cannot retreive record", *cause);
        RaiseQR4ErrorText(10026, "Cannot retreive record");
    }
    return result;
}

bool TQR4DataSet::GetCurrentRecord(platform::TRecordBuffer Buffer) {
    if (FHandle == nullptr || IsEmpty() || ActiveBuffer() == nullptr ||
        GetBookmarkFlag(ActiveBuffer()) != platform::bfCurrent)
        return false;
    // Brings the cursor to the active record first, as the read below is relative to the cursor.
    UpdateCursorPos();
    uint8_t* saved = FHandle->FCurrentRecordBuffer;
    bool result = false;
    try {
        FHandle->FCurrentRecordBuffer = Buffer;
        // Asks the cursor directly and not through GetRecord, so neither calculated fields nor the
        // address and flag are written to Buffer by this method, and the one-shot signals stay as
        // they are.
        result = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
    } catch (...) {
        result = false;
    }
    FHandle->FCurrentRecordBuffer = saved;
    return result;
}

int64_t TQR4DataSet::GetRecNo() {
    // A record being inserted has no number yet.
    if (State() == platform::dsInsert) return -1;
    TQR4Cursor* cursor = CheckHandle(10043);
    uint8_t* buffer = CurrentStateBuffer();
    cursor->FCurrentRecordBuffer = buffer;
    if (buffer == nullptr) return -1;
    try {
        // The cursor is moved to the record of the state's buffer and stays there, as does its
        // buffer pointer; this call does not restore the earlier position.
        cursor->FirstPosition = false;
        cursor->LastPosition = false;
        cursor->CurrentRecordID = AddressOf(buffer, *cursor);
        return cursor->GetRecNo();
    } catch (...) {
        return -1;
    }
}

void TQR4DataSet::SetRecNo(int64_t Value) {
    if (Value < 1)
        RaiseQR4ErrorText(11622, "Invalid value = %d for SetRecNo", {static_cast<long long>(Value)});
    TQR4Cursor* cursor = CheckHandle(10042);
    DoBeforeScroll();
    cursor->SetRecNo(Value);
    // Tells the GetRecord calls of Resync that the cursor already stands on the wanted record.
    // Without it, repositioning from the platform's old row would undo the move.
    FDeleteRecordFlag = true;
    Resync({platform::rmCenter});
    DoAfterScroll();
}

int64_t TQR4DataSet::GetRecordCount() {
    if (!Active()) return 0;
    TQR4Cursor* cursor = CheckHandle(10056);
    try {
        return cursor->GetRecordCount();
    } catch (...) {
        return 0;
    }
}

void TQR4DataSet::InternalRefresh() {
    // Both signals are dropped so that the reads below go to the engine and do not copy a posted
    // row.
    FDeleteRecordFlag = false;
    FInsertOrEditComplete = false;
    if (!Active() || FHandle == nullptr) return;
    DataEvent(platform::deDataSetChange, 0);
    // Filters are taken off and put on again, so that they are set up anew for the refreshed data.
    DeactivateFilters();
    if (Filtered()) ActivateFilters();
    uint8_t* buffer = FHandle->FCurrentRecordBuffer;
    // Tries the same record, then the next, then the previous, stopping at the first success. If
    // the last record was deleted, current and next fail and the previous one is taken; if nothing
    // can be read, the cursor goes to the start.
    if (buffer == nullptr || (GetRecord(buffer, platform::gmCurrent, false) != platform::grOK &&
                              GetRecord(buffer, platform::gmNext, false) != platform::grOK &&
                              GetRecord(buffer, platform::gmPrior, false) != platform::grOK))
        InternalFirst();
}

bool TQR4DataSet::GetIsIndexField(const platform::TField* Field) {
    const int32_t fieldNo = Field->FieldNo();
    // GetIndexInfo enters 0 for an index column without field definition, so a field numbered 0
    // must not reach the search, where it would match such an entry.
    if (fieldNo <= 0) return false;
    for (const uint16_t entry : FIndexFieldMap)
        if (entry == fieldNo) return true;
    return false;
}

uint8_t* TQR4DataSet::CurrentStateBuffer() const {
    switch (State()) {
        case platform::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
        case platform::dsEdit:
        case platform::dsInsert: return ActiveBuffer();
        case platform::dsSetKey: return FKeyBuffer;
        case platform::dsCalcFields: return CalcBuffer();
        case platform::dsFilter: return FFilterBuffer;
        default: return nullptr;
    }
}

// ---- Key buffers and index information ----------------------------------------------------

void TQR4DataSet::InitKeyBuffer(uint8_t* Buffer) {
    TQR4Cursor* cursor = CheckHandle(10280);
    // The fill covers the key header too, so the modified byte that ResetCursorRange tests starts
    // at zero.
    std::memset(Buffer, 0, static_cast<size_t>(cursor->FKeyBufferSize));
    cursor->InternalInitKeyBuffer(Buffer);
}

void TQR4DataSet::AllocKeyBuffers() {
    TQR4Cursor* cursor = CheckHandle(10281);
    try {
        for (uint8_t*& buffer : FKeyBuffers) {
            // Stored in the array before it is set up, so that FreeKeyBuffers finds it when
            // InitKeyBuffer raises.
            buffer = cursor->AllocateKeyRecordBuffer();
            InitKeyBuffer(buffer);
        }
    } catch (...) {
        FreeKeyBuffers();
        throw;
    }
}

void TQR4DataSet::FreeKeyBuffers() noexcept {
    for (uint8_t*& buffer : FKeyBuffers) {
        if (buffer == nullptr) continue;
        // Only the cursor can free these buffers; without one the pointers are just dropped.
        if (FHandle != nullptr) {
            try {
                FHandle->FreeRecordBuffer(buffer);
            } catch (...) {
            }
        }
        buffer = nullptr;
    }
    // It points into one of the buffers just freed.
    FKeyBuffer = nullptr;
}

// Takes columns in index order. For an index on definition 2 (4 bytes) and then definition 0 (20
// bytes), the map becomes 3, 1 and FKeySize 24. Without a selected index the map stays empty and
// both numbers 0.
void TQR4DataSet::GetIndexInfo() {
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
    if (FHandle == nullptr || FHandle->IndexName().empty()) return;
    TQR4IndexDef* index = FHandle->GetIndexDefs()->GetIndexDefByName(FHandle->IndexName());
    if (index == nullptr) RaiseQR4ErrorText(10325, "Cannot find index %s", {FHandle->IndexName()});
    TQR4FieldDefs& fields = *FHandle->FieldDefs();
    FIndexFieldCount = index->ColumnCount();
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const int32_t number = fields.GetDefNumberByName(index->GetColumn(i).FieldName);
        // A name that is not found gives -1 and so enters as 0, which keeps the map in step with
        // the columns; it adds nothing to the key size.
        FIndexFieldMap.push_back(static_cast<uint16_t>(number + 1));
        if (number >= 0) FKeySize += fields.GetItem(number)->MemoryDataSize;
    }
}

void TQR4DataSet::SwitchToIndex(const std::string& IndexName) {
    // The range belongs to the index in use, so it is lifted before the change. The cursor is then
    // set to the platform's current record, so that the switch starts from there.
    ResetCursorRange();
    UpdateCursorPos();
    if (FHandle != nullptr) {
        // The record bitmap is switched off while the old index is still selected.
        if (FHandle->FRecordBitmap != nullptr) FHandle->DisableRecordBitmap();
        FHandle->SetIndexName(IndexName);
    }
    FKeySize = 0;
    FIndexFieldCount = 0;
    GetIndexInfo();
}

bool TQR4DataSet::IsIndexSelected() { return CheckHandle(10381)->FIndexID != -1; }

bool TQR4DataSet::ResetCursorRange() {
    TQR4Cursor* cursor = CheckHandle(10287);
    // With an SQL filter set nothing is touched, neither the cursor's range nor the buffers, and
    // the answer is False.
    if (cursor->FSQLFilterExpression != nullptr) return false;
    bool result = false;
    uint8_t* start = FKeyBuffers[QR4KeyAppliedRangeStart];
    uint8_t* end = FKeyBuffers[QR4KeyAppliedRangeEnd];
    const auto modified = [&](const uint8_t* buffer) {
        return buffer != nullptr && buffer[cursor->FKeyOffset + QR4KeyHeaderModified] != 0;
    };
    // The two ends form one range: a mark on either one resets both, so no half of an old range is
    // left.
    if (modified(start) || modified(end)) {
        InitKeyBuffer(start);
        InitKeyBuffer(end);
        result = true;
    }
    // Done even when neither buffer was marked; the result only tells whether the buffers held a
    // range.
    cursor->ResetRange();
    return result;
}

// ---- Value arrays ----------------------------------------------------------------------------

void TQR4DataSet::AllocateFieldValues() {
    FreeFieldValues();
    // One element per public field, so a position in the arrays is the 0-based field number that
    // FillFieldValues hands to GetFieldValue.
    const auto count = static_cast<size_t>(FAdvFieldDefs->Count());
    FOldFieldValues = TQR4ArrayOfTQR4Variant(count);
    FNewFieldValues = TQR4ArrayOfTQR4Variant(count);
}

void TQR4DataSet::FillFieldValues(TQR4ArrayOfTQR4Variant& Values) {
    // Reset with each fill, so that a True seen later was set after these values were taken.
    FValuesChangedByEventHandler = false;
    for (size_t i = 0; i < Values.size(); ++i) GetFieldValue(Values[i], static_cast<int32_t>(i), false, true);
}

// The array keeps its length and only the values go, so it can be filled again; FreeFieldValues
// removes the elements themselves.
void TQR4DataSet::ClearFieldValues(TQR4ArrayOfTQR4Variant& Values) noexcept {
    for (auto& value : Values) value.Clear(bftUnknown);
}

void TQR4DataSet::FreeFieldValues() noexcept {
    FOldFieldValues.clear();
    FNewFieldValues.clear();
}

// ---- Helpers -----------------------------------------------------------------------------------

std::string TQR4DataSet::EventTableName() const { return FHandle != nullptr ? FHandle->TableName() : "Unknown table"; }

void TQR4DataSet::RaiseNilHandle(int32_t Code) { RaiseNil(Code); }

void TQR4DataSet::FreeEditRecordBuffer() noexcept {
    if (FEditRecordBuffer == nullptr || FHandle == nullptr) return;
    try {
        FHandle->FreeRecordBuffer(FEditRecordBuffer);
    } catch (...) {
    }
    FEditRecordBuffer = nullptr;
}

}  // namespace qr4
