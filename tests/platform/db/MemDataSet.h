/*
 * Lets a test or benchmark run the data-access layer against plain vectors and see which hooks the
 * base dataset calls and in what order. Opening turns the schema into field definitions and then
 * into byte offsets, so fields are declared first. Reads copy a stored row into a record buffer,
 * run the filter and calculated fields on it, and field access then works on that buffer alone. A
 * post copies the buffer back into the store, which the cursor, bookmarks and deletes address by
 * row position or by id.
 */
#pragma once
// A small in-memory dataset over the data-access layer, for its tests, the
// grid tests and the benchmark (header-only).
//
// Records lie in one flat byte vector in their order, each with a stable
// 4-byte id that is also its bookmark. A record buffer holds the null bits,
// the native field values and the id (the stored row), then the bookmark
// flag, the buffer's number (for its BLOB values) and the calculated area.
// Like the engines, GetRecord first moves the cursor to the record of the
// buffer at CurrentRecord when BufferCount > 1. Every hook call can be logged;
// a fault switch makes InternalPost fail.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Definitions.h"
#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace platform_test {

using namespace platform;

// The name is looked up by the enum's numeric value, so the table must keep the declaration order
// of the states. There is no range check.
inline const char* StateName(TDataSetState s) {
    static const char* const names[] = {"dsInactive", "dsBrowse", "dsEdit", "dsInsert", "dsSetKey",
                                        "dsCalcFields", "dsFilter", "dsNewValue", "dsInternalCalc"};
    return names[s];
}

inline const char* GetModeName(TGetMode m) {
    static const char* const names[] = {"gmCurrent", "gmNext", "gmPrior"};
    return names[m];
}

// FRows, FIds and FRowBlobs are parallel: row n owns FRowSize bytes, one id and FBlobCount BLOB
// values, so an insert or erase must touch all three at the same position. FCursor is a row
// position, with -1 before the first row and the row count after the last.
class TMemDataSet : public TDataSet {
public:
    // The bookmark size must equal the width of the record id, because the bookmark hooks copy
    // exactly four bytes.
    explicit TMemDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) { SetBookmarkSize(4); }
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach the
    // overrides of this class, and the buffers and field bindings are released through them.
    ~TMemDataSet() override {
        Destroying();
        CloseForDestruction();
    }
    std::string ClassName() const override { return "TMemDataSet"; }

    // ---- Set-up and inspection ----
    // A field of the table (before opening).
    void AddField(const std::u16string& Name, TFieldType DataType, int32_t Size = 0) {
        FSchema.push_back({Name, DataType, Size});
    }
    // Before the first open FRowSize is 0, so only one byte per row can be reserved. The count is
    // therefore kept in FReserve, and Layout calls this again once the real row size is known.
    void ReserveRows(size_t Count) {
        FRows.reserve(Count * static_cast<size_t>(std::max<int32_t>(FRowSize, 1)));
        FIds.reserve(Count);
        FReserve = Count;
    }
    int64_t StoredCount() const { return static_cast<int64_t>(FIds.size()); }
    const std::vector<int32_t>& StoredIds() const { return FIds; }
    // The id of the active record (0 on an empty dataset or a new record).
    int32_t ActiveId() const { return IsEmpty() ? 0 : IdOf(ActiveBuffer()); }
    // Ids of the records in the window, top to bottom, read from the buffers and not from the
    // store. A row that is being inserted shows as 0.
    std::vector<int32_t> WindowIds() const {
        std::vector<int32_t> ids;
        for (int row = 0; row < WindowRecordCount(); ++row) ids.push_back(IdOf(Buffers(row)));
        return ids;
    }
    // Enters key entry (dsSetKey) with a fresh key buffer; Post ends it.
    void SetKey() {
        // Pending edits are settled before the state changes. The key buffer is allocated once per
        // open and reused; InternalClose frees it.
        CheckBrowseMode();
        if (FKeyBuffer == nullptr) FKeyBuffer = AllocRecordBuffer();
        InternalInitRecord(FKeyBuffer);
        SetState(dsSetKey);
    }
    // The native value of a data field in the active record buffer.
    uint8_t* ValuePointer(const TField* Field) const {
        // FieldNo is 1-based, the offsets 0-based. The pointer leads straight into the buffer and
        // ignores the null bit, so a null field points at whatever bytes its slot holds.
        return ActiveBuffer() + FOffsets[static_cast<size_t>(Field->FieldNo() - 1)];
    }
    // Callers test LogHooks first, so that no entry is made when off.
    void Note(const std::string& Entry) {
        if (LogHooks) Log.push_back(Entry);
    }

    // 0: never; n > 0: the n-th InternalPost fails; -1: every one.
    int FailPostAt = 0;
    // Records posted from an insert go to the end (as a table without index
    // stores them) instead of before the record active before the insert.
    bool InsertAtEnd = false;
    // While true, GetCanModify answers false.
    bool ReadOnlyData = false;
    // Also controls LastSetFieldName and LastSetFieldBytes: while it is off they keep the values
    // of the last logged write.
    bool LogHooks = true;
    std::vector<std::string> Log;
    // Buffers handed to GetFieldData that were not zero-filled, and the calls
    // without a buffer.
    int DirtyGetBuffers = 0;
    int NullBufferReads = 0;
    // What the last SetFieldData received.
    std::u16string LastSetFieldName;
    std::vector<uint8_t> LastSetFieldBytes;

    // The protected state, for the tests.
    using TDataSet::ActiveBuffer;
    using TDataSet::ActiveRecord;
    using TDataSet::BufferCount;
    using TDataSet::Buffers;
    using TDataSet::CalcBuffer;
    using TDataSet::CalculateFields;
    using TDataSet::CurrentRecord;
    using TDataSet::CursorPosChanged;
    using TDataSet::GetFieldData;
    using TDataSet::RestoreState;
    using TDataSet::SetFieldData;
    using TDataSet::SetTempState;
    using TDataSet::WindowRecordCount;

    // Key entry ends without InternalPost: UpdateRecord runs while the state is still dsSetKey, so
    // writes it triggers land in the key buffer, and nothing is stored.
    void Post() override {
        if (State() == dsSetKey) {
            UpdateRecord();
            SetState(dsBrowse);
            return;
        }
        TDataSet::Post();
    }

    // ---- Field data ----
    bool GetFieldData(const TField* Field, void* Buffer) override {
        // Both counters are updated before the record is looked up, so reads that end in "no
        // record" are counted too.
        if (Buffer == nullptr) ++NullBufferReads;
        if (Buffer != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(Buffer);
            if (std::any_of(bytes, bytes + Field->DataSize(), [](uint8_t b) { return b != 0; })) ++DirtyGetBuffers;
        }
        TRecordBuffer rec = ActiveRecordBuffer();
        if (rec == nullptr) return false;
        size_t size = static_cast<size_t>(Field->DataSize());
        // The slot of a field that is not fkData starts with a has-value byte, and the value
        // follows it. With FCalcOffset 22 and field offset 0, the flag is byte 22 and the value
        // starts at byte 23. A zero flag reads as null.
        if (Field->FieldKind() != fkData) {
            const uint8_t* slot = rec + FCalcOffset + Field->Offset();
            if (slot[0] == 0) return false;
            if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, size);
            return true;
        }
        int index = Field->FieldNo() - 1;
        if (IsNullBit(rec, index)) return false;
        // A null Buffer only asks whether the field has a value. Fields with a data size of 0,
        // such as BLOBs, have no bytes in the row to copy.
        if (Buffer != nullptr && size > 0) std::memcpy(Buffer, rec + FOffsets[static_cast<size_t>(index)], size);
        return true;
    }

    void SetFieldData(TField* Field, const void* Buffer) override {
        TDataSetState state = State();
        if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter)
            DatabaseError(u"Dataset not in edit or insert mode", this);
        TRecordBuffer rec = ActiveRecordBuffer();
        size_t size = static_cast<size_t>(Field->DataSize());
        // Recorded before validation, so a value that Validate rejects still shows up here. A null
        // Buffer gives an empty byte list.
        if (LogHooks) {
            LastSetFieldName = Field->FieldName();
            LastSetFieldBytes.assign(static_cast<const uint8_t*>(Buffer),
                                     static_cast<const uint8_t*>(Buffer) + (Buffer != nullptr ? size : 0));
        }
        // Validation comes before the first write, so an exception leaves the record buffer as it
        // was.
        Field->Validate(Buffer);
        if (Field->FieldKind() != fkData) {
            uint8_t* slot = rec + FCalcOffset + Field->Offset();
            slot[0] = Buffer != nullptr ? 1 : 0;
            if (Buffer != nullptr)
                std::memcpy(slot + 1, Buffer, size);
            else
                std::memset(slot + 1, 0, size);
        } else {
            int index = Field->FieldNo() - 1;
            // A null Buffer means "set to null": the bit is set and the old bytes are zeroed, so
            // no stale value remains in the row.
            SetNullBit(rec, index, Buffer == nullptr);
            uint8_t* value = rec + FOffsets[static_cast<size_t>(index)];
            if (Buffer != nullptr)
                std::memcpy(value, Buffer, size);
            else if (size > 0)
                std::memset(value, 0, size);
            // The BLOB bytes live outside the row, so zeroing the slot does not remove them; they
            // are cleared separately.
            if (Buffer == nullptr && Field->IsBlob()) BlobOf(rec, index).clear();
        }
        // Writes made while calculating or filtering do not announce a field change; those in
        // edit, insert and key entry do.
        if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
            DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    }

    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
        if (LogHooks) Note(std::string("CreateBlobStream(") + (Mode == bmRead ? "bmRead" : "bmWrite") + ")");
        if (!Field->IsBlob()) return TDataSet::CreateBlobStream(Field, Mode);
        TRecordBuffer rec = ActiveRecordBuffer();
        int index = Field->FieldNo() - 1;
        if (Mode == bmRead) {
            // Reading works on a copy, so the stream stays valid when the buffer is later
            // refilled. A null field or no record gives an empty stream.
            auto stream = std::make_unique<TMemoryStream>();
            if (rec != nullptr && !IsNullBit(rec, index)) {
                const std::vector<uint8_t>& bytes = BlobOf(rec, index);
                if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
                stream->SetPosition(0);
            }
            return stream;
        }
        if (State() != dsEdit && State() != dsInsert) DatabaseError(u"Dataset not in edit or insert mode", this);
        // Every mode other than bmRead takes this path: the field becomes non-null and its old
        // value is dropped at once, before anything is written.
        SetNullBit(rec, index, false);
        BlobOf(rec, index).clear();
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
        // The writer holds a reference into FBufferBlobs, and its bytes arrive there only when it
        // is destroyed. Free it before posting, and before another record buffer is allocated,
        // since that may move the vector's elements.
        return std::make_unique<TBlobWriter>(BlobOf(rec, index));
    }

    bool BookmarkValid(const TBookmark& Bookmark) override {
        if (LogHooks) Note("BookmarkValid");
        return Bookmark.size() == 4 && FindRow(IdOfBookmark(Bookmark.data())) >= 0;
    }
    // Order is the row position, not the id. With stored ids 5, 2, 9, comparing 2 with 9 compares
    // positions 1 and 2 and gives -1. A bookmark without a row counts as -1: it sorts before every
    // stored record and equals another such bookmark.
    int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override {
        if (LogHooks) Note("CompareBookmarks");
        int64_t a = Bookmark1.size() == 4 ? FindRow(IdOfBookmark(Bookmark1.data())) : -1;
        int64_t b = Bookmark2.size() == 4 ? FindRow(IdOfBookmark(Bookmark2.data())) : -1;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    void SetFiltered(bool Value) override {
        if (LogHooks) Note(std::string("SetFiltered(") + (Value ? "true" : "false") + ")");
        TDataSet::SetFiltered(Value);
    }
    void SetFilterText(const std::u16string& Value) override {
        if (LogHooks) Note("SetFilterText(" + WideToUtf8(Value) + ")");
        TDataSet::SetFilterText(Value);
    }
    void SetFilterOptions(TFilterOptions Value) override {
        if (LogHooks) Note("SetFilterOptions(" + std::to_string(Value.Bits()) + ")");
        TDataSet::SetFilterOptions(Value);
    }
    void SetOnFilterRecord(TFilterRecordEvent Value) override {
        if (LogHooks) Note(std::string("SetOnFilterRecord(") + (Value ? "set" : "none") + ")");
        TDataSet::SetOnFilterRecord(std::move(Value));
    }

protected:
    TRecordBuffer AllocRecordBuffer() override {
        // The trailing parentheses zero the whole buffer, so its calculated fields start as null.
        auto* buffer = new uint8_t[static_cast<size_t>(FBufferSize)]();
        uint32_t number = FNextBufferNo++;
        std::memcpy(buffer + FRowSize + 1, &number, 4);
        // Numbers only grow until the next Layout, so each buffer keeps its own FBlobCount slots.
        // With two BLOB fields, buffer number 3 makes the vector 8 long and uses slots 6 and 7.
        FBufferBlobs.resize(static_cast<size_t>(FNextBufferNo) * FBlobCount);
        return buffer;
    }
    void FreeRecordBuffer(TRecordBuffer& Buffer) override {
        delete[] Buffer;
        Buffer = nullptr;
    }
    int32_t GetRecordSize() override { return FRowSize; }

    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
        if (LogHooks) Log.push_back(std::string("GetRecord(") + GetModeName(GetMode) + ")");
        int current = CurrentRecord();
        if (BufferCount() > 1 && current >= 0 && current < WindowRecordCount()) {
            TRecordBuffer at = Buffers(current);
            // Only a buffer flagged bfCurrent stands for a stored row. For others, or when the row
            // has been deleted, the cursor stays where it is.
            if (GetBookmarkFlag(at) == bfCurrent) {
                int64_t pos = FindRow(IdOf(at));
                if (pos >= 0) {
                    FCursor = pos;
                    FMissing = false;
                }
            }
        }
        int64_t count = StoredCount();
        for (;;) {
            switch (GetMode) {
                case gmCurrent:
                    // After a jump to an unknown bookmark the current record cannot be read,
                    // though FCursor still holds its old position.
                    if (FMissing || FCursor < 0 || FCursor >= count) return grError;
                    break;
                // The cursor stops one past the end. With 3 rows and the cursor at 2, gmNext moves
                // it to 3 and returns grEOF; a following gmPrior comes back to 2.
                case gmNext:
                    FMissing = false;
                    if (FCursor < count) ++FCursor;
                    if (FCursor >= count) {
                        FCursor = count;
                        return grEOF;
                    }
                    break;
                case gmPrior:
                    FMissing = false;
                    if (FCursor >= 0) --FCursor;
                    if (FCursor < 0) {
                        FCursor = -1;
                        return grBOF;
                    }
                    break;
            }
            FillBuffer(Buffer, FCursor);
            // A rejected record makes gmCurrent fail, while gmNext and gmPrior go on in the same
            // direction until a record passes or an end is reached.
            if (Filtered() && OnFilterRecord() && !Accepts(Buffer)) {
                if (GetMode == gmCurrent) return grError;
                continue;
            }
            // Calculated fields are worked out only for a record that is returned, not for those
            // the filter skips.
            GetCalcFields(Buffer);
            return grOK;
        }
    }

    // The order matters: field definitions come first, fields are created and bound from them, and
    // Layout then reads the definitions and the size of the calculated area. Stored rows survive a
    // close and are reused as they are, so the schema must not change while rows exist.
    void InternalOpen() override {
        if (LogHooks) Note("InternalOpen");
        InternalInitFieldDefs();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        Layout();
        FCursor = -1;
        FMissing = false;
        FOpen = true;
    }
    void InternalClose() override {
        if (LogHooks) Note("InternalClose");
        // The key buffer goes before the FOpen test, so it is released even if the open did not
        // complete.
        if (FKeyBuffer != nullptr) FreeRecordBuffer(FKeyBuffer);
        if (!FOpen) return;
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        FOpen = false;
    }
    void InternalInitFieldDefs() override {
        FieldDefs().Clear();
        for (const auto& f : FSchema) FieldDefs().Add(f.Name, f.DataType, f.Size);
    }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalFirst() override {
        if (LogHooks) Note("InternalFirst");
        // The cursor stands before the first row, so the next gmNext returns row 0. InternalLast
        // mirrors this with the row count and gmPrior.
        FCursor = -1;
        FMissing = false;
    }
    void InternalLast() override {
        if (LogHooks) Note("InternalLast");
        FCursor = StoredCount();
        FMissing = false;
    }
    void InternalSetToRecord(TRecordBuffer Buffer) override {
        int32_t id = IdOf(Buffer);
        if (LogHooks) Log.push_back("InternalSetToRecord(" + std::to_string(id) + ")");
        // An id without a row, such as the 0 of a new record, leaves the cursor alone.
        // InternalGotoBookmark differs: it marks the position as missing.
        int64_t pos = FindRow(id);
        if (pos >= 0) {
            FCursor = pos;
            FMissing = false;
        }
    }
    void InternalGotoBookmark(const uint8_t* Bookmark) override {
        int32_t id = IdOfBookmark(Bookmark);
        if (LogHooks) Note("InternalGotoBookmark(" + std::to_string(id) + ")");
        int64_t pos = FindRow(id);
        if (pos >= 0) {
            FCursor = pos;
            FMissing = false;
        } else {
            FMissing = true;
        }
    }
    void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override { std::memcpy(Data, Buffer + FIdOffset, 4); }
    void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override {
        std::memcpy(Buffer + FIdOffset, Data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
        return static_cast<TBookmarkFlag>(Buffer[FRowSize]);
    }
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
        Buffer[FRowSize] = static_cast<uint8_t>(Value);
    }
    void InternalInitRecord(TRecordBuffer Buffer) override {
        if (LogHooks) Note("InternalInitRecord");
        // Zeroing the row also sets the id to 0, which FindRow treats as no record. The flag and
        // the buffer number lie behind FRowSize and must survive, because the number is what finds
        // the BLOB slots cleared below.
        std::memset(Buffer, 0, static_cast<size_t>(FRowSize));
        for (int i = 0; i < FFieldCount; ++i) SetNullBit(Buffer, i, true);
        for (int k = 0; k < FBlobCount; ++k) BufferBlob(Buffer, k).clear();
    }
    void ClearCalcFields(TRecordBuffer Buffer) override {
        // Zero has-value bytes make each of these fields read as null.
        if (CalcFieldsSize() > 0) std::memset(Buffer + FCalcOffset, 0, static_cast<size_t>(CalcFieldsSize()));
    }
    void InternalInsert() override {
        if (LogHooks) Note(std::string("InternalInsert(") + StateName(State()) + ")");
    }
    void InternalEdit() override {
        if (LogHooks) Note(std::string("InternalEdit(") + StateName(State()) + ")");
    }
    void InternalCancel() override {
        if (LogHooks) Note(std::string("InternalCancel(") + StateName(State()) + ")");
    }
    void InternalPost() override {
        if (LogHooks) Note(std::string("InternalPost(") + StateName(State()) + ")");
        // The count runs over the life of the object and includes failed posts. The fault is
        // thrown before the store is touched, so the record stays unposted and the rows unchanged.
        ++FPostCount;
        if (FailPostAt == -1 || FailPostAt == FPostCount) throw EDatabaseError(u"Post refused by the fixture");
        if (State() == dsInsert) {
            StoreNew(ActiveBuffer(), InsertAppends());
        } else {
            int64_t pos = FindRow(IdOf(ActiveBuffer()));
            // The whole row is overwritten in place, id included, so bookmarks to it stay valid.
            // BLOB values are copied, so later edits in the buffer do not reach the store before
            // the next post.
            std::memcpy(RowAt(pos), ActiveBuffer(), static_cast<size_t>(FRowSize));
            for (int k = 0; k < FBlobCount; ++k) RowBlob(pos, k) = BufferBlob(ActiveBuffer(), k);
            FCursor = pos;
        }
    }
    void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
        if (LogHooks) Note(std::string("InternalAddRecord(") + StateName(State()) + ")");
        StoreNew(Buffer, Append);
    }
    void InternalDelete() override {
        if (LogHooks) Note(std::string("InternalDelete(") + StateName(State()) + ")");
        int64_t pos = FindRow(IdOf(ActiveBuffer()));
        if (pos < 0) DatabaseError(u"Record not found", this);
        // The same position is removed from all three vectors. Deleting row 1 of 4 leaves the
        // cursor at 1, now the former row 2; deleting row 3 of 4 moves it to 2; deleting the only
        // row gives -1.
        FRows.erase(FRows.begin() + pos * FRowSize, FRows.begin() + (pos + 1) * FRowSize);
        FIds.erase(FIds.begin() + pos);
        if (FBlobCount > 0)
            FRowBlobs.erase(FRowBlobs.begin() + pos * FBlobCount, FRowBlobs.begin() + (pos + 1) * FBlobCount);
        // The cursor goes to the neighbour: the next record, else the prior one.
        FCursor = pos < StoredCount() ? pos : StoredCount() - 1;
        FMissing = false;
    }
    bool GetCanModify() override { return !ReadOnlyData; }
    // Counts all stored rows, whether or not a filter is active. GetRecNo likewise gives the
    // 1-based position among all rows, and -1 for a record not stored yet.
    int64_t GetRecordCount() override { return StoredCount(); }
    int64_t GetRecNo() override {
        if (IsEmpty()) return -1;
        int64_t pos = FindRow(ActiveId());
        return pos < 0 ? -1 : pos + 1;
    }
    bool FindRecord(bool Restart, bool GoForward) override {
        if (LogHooks) Note(std::string("FindRecord(") + (Restart ? "true" : "false") + ", " + (GoForward ? "true" : "false") + ")");
        // No search is made and the cursor does not move; the result simply repeats the direction
        // argument.
        return GoForward;
    }

private:
    struct TSchemaField {
        std::u16string Name;
        TFieldType DataType;
        int32_t Size;
    };

    // A stream that stores what was written into the record's BLOB value
    // when it is freed.
    class TBlobWriter : public TMemoryStream {
    public:
        // The target must outlive the stream, because the destructor writes to it.
        explicit TBlobWriter(std::vector<uint8_t>& Target) : FTarget(Target) {}
        ~TBlobWriter() override {
            const uint8_t* data = Memory();
            FTarget.assign(data, data + (data != nullptr ? GetSize() : 0));
        }

    private:
        std::vector<uint8_t>& FTarget;
    };

    // Computes every offset from the field definitions. For fields of 4, 0 (a BLOB) and 8 bytes:
    // one null byte, offsets 1, 5 and 5, id at 13, row size 17, flag at 17, buffer number at 18 to
    // 21 and calculated area from 22.
    void Layout() {
        FFieldCount = FieldDefs().Count();
        FNullBytes = (FFieldCount + 7) / 8;
        FOffsets.assign(static_cast<size_t>(FFieldCount), 0);
        FBlobIndex.assign(static_cast<size_t>(FFieldCount), -1);
        int32_t offset = FNullBytes;
        FBlobCount = 0;
        for (int i = 0; i < FFieldCount; ++i) {
            TFieldDef* def = FieldDefs().Items(i);
            FOffsets[static_cast<size_t>(i)] = offset;
            offset += static_cast<int32_t>(FieldDataSize(def->DataType(), def->Size()));
            // Only BLOB fields without in-row data get an index, numbered in field order; the
            // others keep -1. An integer, a memo and a blob field give -1, 0, 1.
            if (FieldDataSize(def->DataType(), def->Size()) == 0 && IsBlobType(def->DataType()))
                FBlobIndex[static_cast<size_t>(i)] = FBlobCount++;
        }
        FIdOffset = offset;
        FRowSize = offset + 4;
        FCalcOffset = FRowSize + 1 + 4;
        FBufferSize = FCalcOffset + CalcFieldsSize();
        // Numbering starts over and the old BLOB slots are dropped, so no record buffer from
        // before may still be in use here.
        FNextBufferNo = 0;
        FBufferBlobs.clear();
        if (FReserve > 0) ReserveRows(FReserve);
    }
    static bool IsBlobType(TFieldType t) {
        return t == ftBlob || t == ftMemo || t == ftWideMemo || t == ftGraphic || t == ftFmtMemo ||
               t == ftParadoxOle || t == ftTypedBinary || t == ftDBaseOle;
    }

    // Picks the buffer that field reads and writes go to, by state. This is how an event handler
    // sees the record being filtered or calculated instead of the active one. A null result means
    // there is no record to read.
    TRecordBuffer ActiveRecordBuffer() const {
        switch (State()) {
            case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
            case dsEdit: case dsInsert: return ActiveBuffer();
            case dsCalcFields: return CalcBuffer();
            case dsFilter: return FFilterBuffer;
            case dsSetKey: return FKeyBuffer;
            default: return nullptr;
        }
    }

    bool Accepts(TRecordBuffer Buffer) {
        // The buffer must be set before the state changes, as field access in dsFilter goes to it.
        FFilterBuffer = Buffer;
        TDataSetState saved = SetTempState(dsFilter);
        bool accept = true;
        try {
            OnFilterRecord()(*this, accept);
        } catch (const std::exception& e) {
            // If this returns, the saved state is still restored below, and accept keeps what the
            // handler had set before it threw, which is true by default.
            InternalHandleException(e);
        }
        RestoreState(saved);
        FFilterBuffer = nullptr;
        return accept;
    }

    void FillBuffer(TRecordBuffer Buffer, int64_t Pos) {
        std::memcpy(Buffer, RowAt(Pos), static_cast<size_t>(FRowSize));
        // The row copy ends at FRowSize, so the flag is set by hand and the buffer keeps its own
        // number.
        Buffer[FRowSize] = bfCurrent;
        for (int k = 0; k < FBlobCount; ++k) BufferBlob(Buffer, k) = RowBlob(Pos, k);
    }

    void StoreNew(TRecordBuffer Buffer, bool Append) {
        // Ids start at 1 and are not reused after a delete, so an old bookmark cannot come to mean
        // a new record.
        int32_t id = ++FNextId;
        int64_t pos = StoredCount();
        // Without a usable insert bookmark the row goes to the end. With ids 1, 2, 3 and the
        // bookmark on 2, the new id 4 takes position 1 and the order becomes 1, 4, 2, 3.
        if (!Append && !InsertAtEnd && !InsertBookmark().empty()) {
            int64_t at = FindRow(IdOfBookmark(InsertBookmark().data()));
            if (at >= 0) pos = at;
        }
        // The id is written into the buffer before the row is copied, so the stored row and the
        // buffer both carry it and the buffer can be found again by FindRow.
        std::memcpy(Buffer + FIdOffset, &id, 4);
        Buffer[FRowSize] = bfCurrent;
        FRows.insert(FRows.begin() + pos * FRowSize, Buffer, Buffer + FRowSize);
        FIds.insert(FIds.begin() + pos, id);
        if (FBlobCount > 0) {
            // Empty slots are opened first; without them RowBlob(pos, k) would overwrite the
            // values of the record that was there.
            FRowBlobs.insert(FRowBlobs.begin() + pos * FBlobCount, static_cast<size_t>(FBlobCount), {});
            for (int k = 0; k < FBlobCount; ++k) RowBlob(pos, k) = BufferBlob(Buffer, k);
        }
        FCursor = pos;
        FMissing = false;
    }

    uint8_t* RowAt(int64_t Pos) { return FRows.data() + Pos * FRowSize; }
    int32_t IdOf(const uint8_t* Buffer) const {
        int32_t id;
        std::memcpy(&id, Buffer + FIdOffset, 4);
        return id;
    }
    static int32_t IdOfBookmark(const uint8_t* Bookmark) {
        int32_t id;
        std::memcpy(&id, Bookmark, 4);
        return id;
    }
    int64_t FindRow(int32_t Id) const {
        if (Id == 0) return -1;
        // Tries the cursor row first, since lookups often concern the current record. Otherwise
        // the search is linear in the number of rows.
        if (FCursor >= 0 && FCursor < StoredCount() && FIds[static_cast<size_t>(FCursor)] == Id) return FCursor;
        auto it = std::find(FIds.begin(), FIds.end(), Id);
        return it == FIds.end() ? -1 : it - FIds.begin();
    }
    // A set bit means null. Field index 10 is bit 2 of byte 1.
    bool IsNullBit(const uint8_t* Buffer, int Index) const { return (Buffer[Index / 8] >> (Index % 8)) & 1; }
    void SetNullBit(uint8_t* Buffer, int Index, bool Null) {
        if (Null)
            Buffer[Index / 8] = static_cast<uint8_t>(Buffer[Index / 8] | (1 << (Index % 8)));
        else
            Buffer[Index / 8] = static_cast<uint8_t>(Buffer[Index / 8] & ~(1 << (Index % 8)));
    }
    // The slot is found through the number inside the buffer, so Buffer must come from
    // AllocRecordBuffer. Number 2 with three BLOB fields and K = 1 gives slot 7.
    std::vector<uint8_t>& BufferBlob(const uint8_t* Buffer, int K) {
        uint32_t number;
        std::memcpy(&number, Buffer + FRowSize + 1, 4);
        return FBufferBlobs[static_cast<size_t>(number) * FBlobCount + K];
    }
    std::vector<uint8_t>& BlobOf(const uint8_t* Buffer, int FieldIndex) {
        return BufferBlob(Buffer, FBlobIndex[static_cast<size_t>(FieldIndex)]);
    }
    std::vector<uint8_t>& RowBlob(int64_t Pos, int K) {
        return FRowBlobs[static_cast<size_t>(Pos * FBlobCount + K)];
    }

    std::vector<TSchemaField> FSchema;
    std::vector<uint8_t> FRows;
    // Repeats the id held at the end of each row, so that searches need not step through the row
    // bytes.
    std::vector<int32_t> FIds;
    std::vector<std::vector<uint8_t>> FRowBlobs;
    std::vector<std::vector<uint8_t>> FBufferBlobs;
    std::vector<int32_t> FOffsets;
    std::vector<int> FBlobIndex;
    size_t FReserve = 0;
    int FFieldCount = 0;
    int32_t FNullBytes = 0;
    int32_t FIdOffset = 0;
    int32_t FRowSize = 0;
    int32_t FCalcOffset = 0;
    int32_t FBufferSize = 0;
    int FBlobCount = 0;
    uint32_t FNextBufferNo = 0;
    // Last id given out; it is kept across close and open, as the rows are.
    int32_t FNextId = 0;
    int FPostCount = 0;
    int64_t FCursor = -1;
    // Set when a bookmark had no row; any successful positioning or a step with gmNext or gmPrior
    // clears it.
    bool FMissing = false;
    bool FOpen = false;
    // Set only while the filter handler runs; not owned.
    TRecordBuffer FFilterBuffer = nullptr;
    TRecordBuffer FKeyBuffer = nullptr;
};

}  // namespace platform_test
