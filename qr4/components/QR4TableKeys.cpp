// The table component's keys, ranges, master-detail link and autoincrement values.

#include <cstring>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4Table.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Each code goes to CheckHandle, so that a failed check can tell which operation needed the
// cursor. Reading and writing a key property have separate codes, while the autoincrement calls
// share one.
constexpr int32_t ErrKeyExclusiveRead = 10282;
constexpr int32_t ErrKeyExclusiveWrite = 10283;
constexpr int32_t ErrKeyFieldCountRead = 10284;
constexpr int32_t ErrKeyFieldCountWrite = 10285;
constexpr int32_t ErrSetKeyBuffer = 10286;
constexpr int32_t ErrPostKeyBuffer = 10288;
constexpr int32_t ErrSetKeyFields = 10289;
constexpr int32_t ErrGotoKey = 10290;
constexpr int32_t ErrGotoNearest = 10291;
constexpr int32_t ErrSetCursorRange = 10296;
constexpr int32_t ErrSetLinkRanges = 10299;
constexpr int32_t ErrAutoincValue = 10915;

}  // namespace

// ---- Key buffers ---------------------------------------------------------------------------

uint8_t* TQR4Table::KeyHeader(uint8_t* Buffer) { return Buffer + Handle()->FKeyOffset; }

// The count sits at a byte offset inside a raw buffer, so it is copied out with memcpy rather than
// read through a cast pointer, which would need alignment. Searches and ranges take a stored 0 to
// mean all fields of the index.
int32_t TQR4Table::HeaderFieldCount(uint8_t* Buffer) {
    int32_t count = 0;
    std::memcpy(&count, KeyHeader(Buffer) + QR4KeyHeaderFieldCount, sizeof count);
    return count;
}

void TQR4Table::SetHeaderFieldCount(uint8_t* Buffer, int32_t Value) {
    std::memcpy(KeyHeader(Buffer) + QR4KeyHeaderFieldCount, &Value, sizeof Value);
}

// Starts key entry on one of the key buffers. CheckBrowseMode comes first, so that a pending edit
// or earlier key entry is finished before the active buffer changes.
void TQR4Table::SetKeyBufferPosition(int Position, bool Clear) {
    TQR4Cursor* cursor = CheckHandle(ErrSetKeyBuffer);
    CheckBrowseMode();
    uint8_t* buffer = KeyBuffers(Position);
    SetKeyBuffer(buffer);
    // Copied before the optional clear, so the saved buffer holds the values from before this
    // entry even when Clear is true.
    std::memcpy(KeyBuffers(QR4KeySaved), buffer, static_cast<size_t>(cursor->FKeyBufferSize));
    if (Clear) InitKeyBuffer(buffer);
    SetState(platform::dsSetKey);
    // Carries on the flag that PostKeyBuffer or SetKeyFields left in the header, so editing an
    // existing key remembers that it already held entered values.
    SetModified(KeyHeader(buffer)[QR4KeyHeaderModified] != 0);
    DataEvent(platform::deDataSetChange, 0);
}

void TQR4Table::CheckSetKeyMode() {
    if (State() != platform::dsSetKey) platform::DatabaseError(u"Dataset not in edit or insert mode", this);
}

bool TQR4Table::KeyExclusive() {
    CheckHandle(ErrKeyExclusiveRead);
    CheckSetKeyMode();
    return KeyHeader(KeyBuffer())[QR4KeyHeaderExclusive] != 0;
}

// Affects the buffer now being entered. On the search key it turns GotoNearest from "at or after"
// into "after"; on a range end it is passed on when the range is applied. GotoKey does not look at
// it.
void TQR4Table::SetKeyExclusive(bool Value) {
    CheckHandle(ErrKeyExclusiveWrite);
    CheckSetKeyMode();
    KeyHeader(KeyBuffer())[QR4KeyHeaderExclusive] = Value ? 1 : 0;
}

int32_t TQR4Table::KeyFieldCount() {
    CheckHandle(ErrKeyFieldCountRead);
    CheckSetKeyMode();
    return HeaderFieldCount(KeyBuffer());
}

// Limits the key to the leading index fields. On a three-field index, 2 compares the first two
// fields, and 0 compares all three.
void TQR4Table::SetKeyFieldCount(int32_t Value) {
    CheckHandle(ErrKeyFieldCountWrite);
    CheckSetKeyMode();
    SetHeaderFieldCount(KeyBuffer(), Value);
}

void TQR4Table::Post() {
    TQR4DataSet::Post();
    if (State() == platform::dsSetKey) PostKeyBuffer();
}

// The check event goes out while the state is still dsSetKey, so a value entered in response still
// lands in the key buffer and counts in Modified(). Only then is the flag stored and the state
// changed.
void TQR4Table::PostKeyBuffer() {
    CheckHandle(ErrPostKeyBuffer);
    DataEvent(platform::deCheckBrowseMode, 0);
    KeyHeader(KeyBuffer())[QR4KeyHeaderModified] = Modified() ? 1 : 0;
    SetState(platform::dsBrowse);
    DataEvent(platform::deDataSetChange, 0);
}

// Fills a key buffer through the table's own fields under a temporary dsSetKey state, which is
// restored on failure too. Values match index fields by position: two values on a three-field
// index store a count of 2. More values than index fields raise an error from GetIndexField, after
// the earlier ones were written.
void TQR4Table::SetKeyFields(int Position, const TValues& Values) {
    CheckHandle(ErrSetKeyFields);
    if (!IsIndexSelected()) platform::DatabaseError(u"No index currently active", this);
    const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
    try {
        uint8_t* buffer = KeyBuffers(Position);
        InitKeyBuffer(buffer);
        SetKeyBuffer(buffer);
        for (size_t i = 0; i < Values.size(); ++i) GetIndexField(static_cast<int32_t>(i))->SetAsVariant(Values[i]);
        SetHeaderFieldCount(buffer, static_cast<int32_t>(Values.size()));
        KeyHeader(buffer)[QR4KeyHeaderModified] = Modified() ? 1 : 0;
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

platform::TField* TQR4Table::GetIndexField(int32_t Index) {
    if (Index < 0 || Index >= IndexFieldCount()) platform::DatabaseError(u"Field index out of range", this);
    // Field numbers count from 1, so number 3 is FieldDefs item 2. The field can be absent when
    // the dataset has only some of the table's fields; the definition then supplies the name for
    // the message.
    const int32_t fieldNo = IndexFieldMap()[static_cast<size_t>(Index)];
    platform::TField* field = Fields().FieldByNumber(fieldNo);
    if (field == nullptr) {
        std::u16string name;
        if (fieldNo >= 1 && fieldNo <= FieldDefs().Count()) name = FieldDefs().Items(fieldNo - 1)->Name();
        platform::DatabaseErrorFmt(u"Cannot access index field '%s'", {name}, this);
    }
    return field;
}

// ---- Searching -------------------------------------------------------------------------------

bool TQR4Table::GotoKey() {
    TQR4Cursor* cursor = CheckHandle(ErrGotoKey);
    CheckBrowseMode();
    DoBeforeScroll();
    // The search moves the cursor itself, so the dataset must stop assuming that the cursor stands
    // on its current record.
    CursorPosChanged();
    uint8_t* key = KeyBuffers(QR4KeySearch);
    cursor->FKeyBuffer = key;
    const int32_t count = HeaderFieldCount(key);
    cursor->FKeyFieldCount = count == 0 ? IndexFieldCount() : count;
    const bool found = cursor->FindKey(scEqual);
    // Without a match the record buffers are not reloaded and the after-scroll event does not run,
    // although the before-scroll event already has.
    if (found) {
        Resync({platform::rmExact, platform::rmCenter});
        DoAfterScroll();
    }
    return found;
}

void TQR4Table::GotoNearest() {
    TQR4Cursor* cursor = CheckHandle(ErrGotoNearest);
    CheckBrowseMode();
    CursorPosChanged();
    uint8_t* key = KeyBuffers(QR4KeySearch);
    cursor->FKeyBuffer = key;
    const int32_t count = HeaderFieldCount(key);
    cursor->FKeyFieldCount = count == 0 ? IndexFieldCount() : count;
    // With keys 10 and 20 and a search for 10, the exclusive flag leads to 20; without it the
    // search stops at 10.
    const TQR4SearchCondition condition = KeyHeader(key)[QR4KeyHeaderExclusive] != 0 ? scGreater : scGreaterEqual;
    if (cursor->FindKey(condition)) {
        Resync({platform::rmExact, platform::rmCenter});
        return;
    }
    // Past the last key: the last record.
    InternalLast();
    Resync({platform::rmCenter});
}

bool TQR4Table::FindKey(const TValues& Values) {
    CheckBrowseMode();
    SetKeyFields(QR4KeySearch, Values);
    return GotoKey();
}

void TQR4Table::FindNearest(const TValues& Values) {
    CheckBrowseMode();
    SetKeyFields(QR4KeySearch, Values);
    GotoNearest();
}

// ---- Ranges ----------------------------------------------------------------------------------

bool TQR4Table::SetCursorRange() {
    // An unchanged range returns false without touching the cursor, which lets ApplyRange keep the
    // current record.
    TQR4Cursor* cursor = CheckHandle(ErrSetCursorRange);
    const auto size = static_cast<size_t>(cursor->FKeyBufferSize);
    uint8_t* start = KeyBuffers(QR4KeyRangeStart);
    uint8_t* end = KeyBuffers(QR4KeyRangeEnd);
    if (std::memcmp(start, KeyBuffers(QR4KeyAppliedRangeStart), size) == 0 &&
        std::memcmp(end, KeyBuffers(QR4KeyAppliedRangeEnd), size) == 0)
        return false;
    const int32_t startCount = HeaderFieldCount(start);
    const int32_t endCount = HeaderFieldCount(end);
    cursor->ApplyRange(start, end, startCount == 0 ? IndexFieldCount() : startCount,
                       endCount == 0 ? IndexFieldCount() : endCount, KeyHeader(start)[QR4KeyHeaderExclusive] != 0,
                       KeyHeader(end)[QR4KeyHeaderExclusive] != 0);
    // Recorded only after the cursor took the range. If ApplyRange raises, the buffers still
    // differ and the next call tries again.
    std::memcpy(KeyBuffers(QR4KeyAppliedRangeStart), start, size);
    std::memcpy(KeyBuffers(QR4KeyAppliedRangeEnd), end, size);
    return true;
}

void TQR4Table::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

void TQR4Table::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the current record before the range is lifted, so that the resync starts
    // from that record.
    UpdateCursorPos();
    if (ResetCursorRange()) Resync({});
}

void TQR4Table::SetRange(const TValues& StartValues, const TValues& EndValues) {
    CheckBrowseMode();
    SetKeyFields(QR4KeyRangeStart, StartValues);
    SetKeyFields(QR4KeyRangeEnd, EndValues);
    ApplyRange();
}

// ---- Master-detail link ------------------------------------------------------------------------

void TQR4Table::SetLinkRanges(const std::vector<platform::TField*>& MasterFields) {
    // Builds a range whose two ends are the same key, taken from the master's fields in index
    // order. One master field with value 42 on a two-field index gives a count of 1 and selects
    // the records whose first index field is 42, whatever the second holds.
    TQR4Cursor* cursor = CheckHandle(ErrSetLinkRanges);
    const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
    uint8_t* start = KeyBuffers(QR4KeyRangeStart);
    try {
        InitKeyBuffer(start);
        SetKeyBuffer(start);
        KeyHeader(start)[QR4KeyHeaderModified] = 1;
        for (size_t i = 0; i < MasterFields.size(); ++i) {
            platform::TField* master = MasterFields[i];
            platform::TField* field = GetIndexField(static_cast<int32_t>(i));
            if (master->DataType() == platform::ftLargeint) {
                // A plain integer cannot carry null, so null is passed on by clearing the field.
                if (master->IsNull())
                    field->Clear();
                else
                    field->SetAsLargeInt(master->AsLargeInt());
            } else {
                field->SetAsVariant(master->AsVariant());
            }
        }
        SetHeaderFieldCount(start, static_cast<int32_t>(MasterFields.size()));
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    std::memcpy(KeyBuffers(QR4KeyRangeEnd), start, static_cast<size_t>(cursor->FKeyBufferSize));
}

// Unlike MasterChanged, this neither checks browse mode nor moves to the first record; positioning
// is left to the caller.
void TQR4Table::ApplyMasterRange() {
    if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
    SetLinkRanges(FMasterLink->Fields());
    SetCursorRange();
}

// ApplyRange moves to the first detail record only when the link values differ, so a master change
// elsewhere leaves the detail position alone.
void TQR4Table::MasterChanged() {
    CheckBrowseMode();
    SetLinkRanges(FMasterLink->Fields());
    ApplyRange();
}

void TQR4Table::MasterDisabled() { CancelRange(); }

// ---- Autoincrement values ------------------------------------------------------------------------

int32_t TQR4Table::FieldIndexOf(const std::string& FieldName) {
    const std::u16string name = platform::AnsiToWide(FieldName);
    platform::TField* field = FieldByName(name);
    // The definition's position, so that persistent fields in another order or a
    // subset of them still name the right sequence; a calculated field has none.
    if (field->FieldNo() <= 0) platform::DatabaseErrorFmt(u"Field '%s' not found", {name}, this);
    // Field numbers start at 1 and sequence positions at 0: field number 4 gives 3.
    return field->FieldNo() - 1;
}

int64_t TQR4Table::LastAutoincValue(int32_t FieldIndex) {
    return CheckHandle(ErrAutoincValue)->LastAutoincValue(FieldIndex);
}

int64_t TQR4Table::LastAutoincValue(const std::string& FieldName) {
    return LastAutoincValue(FieldIndexOf(FieldName));
}

// FieldIndex goes to the cursor as given, counted from 0; the overload by name gets it from
// FieldIndexOf.
void TQR4Table::SetLastAutoincValue(int64_t Value, int32_t FieldIndex) {
    CheckHandle(ErrAutoincValue)->SetLastAutoincValue(Value, FieldIndex);
}

void TQR4Table::SetLastAutoincValue(int64_t Value, const std::string& FieldName) {
    SetLastAutoincValue(Value, FieldIndexOf(FieldName));
}

}  // namespace qr4
