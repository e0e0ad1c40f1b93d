/*
 * Keeps ordered lists of records in memory and answers the calls of an index from them. Making a
 * store registers a creator, so an index manager that asks for an index gets a TTestIndex tied to
 * that store. The index finds its list by the object id of its definition, so the definition must
 * be in place before a list is used. Inserts and updates put entries in key order, and navigation,
 * record numbers, positions and scans are offsets or walks in that order. Tests set the store's
 * switches beforehand and read its counters afterwards.
 */
#pragma once
// A test index: a TQR4Index over an ordered list of (record buffer, record id), its keys
// taken from the record buffers by the definition's columns. The entries of every index
// live in a shared store, as pages outlive the index objects that open them; the store
// counts the calls and destructions and fails a build, drop or insert on request. It is
// made through the index creator. Header-only, so the tests of the layers above can
// reuse it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4::core_test {

class TTestIndexStore {
public:
    struct Entry {
        std::vector<uint8_t> Record;
        TQR4RecordID RecordID;
    };
    // The counters of operations that can be told to fail go up before the error is raised, so a
    // refused build, drop or insert is counted too. SearchInfos and Positions go down again on
    // release and return to 0 when everything handed out has been freed.
    struct Calls {
        int Created = 0;    // index objects made
        int Destroyed = 0;  // index objects freed
        int Builds = 0;
        int Drops = 0;
        int Inserts = 0;
        int Updates = 0;
        int Deletes = 0;
        int Navigations = 0;
        int CanInserts = 0;
        int CanUpdates = 0;
        int Compares = 0;
        int LastCompareCount = 0;
        int Scans = 0;         // FindRecord calls
        int Estimates = 0;     // GetApproxRangeRecordCount calls
        int PositionCalls = 0; // GetIndexPosition calls
        int SearchInfos = 0;   // search infos alive
        int Positions = 0;     // positions alive
        std::vector<int32_t> ClearedSessions;  // every ClearIndexCache argument
        int RecordCalls() const { return Inserts + Updates + Deletes; }
    };

    // Registers the creator; the destructor removes it.
    TTestIndexStore();
    // Takes the creator away because it holds a pointer to this store. Index objects refer to the
    // store as well and count themselves in it when destroyed, so they must be gone before the
    // store is.
    ~TTestIndexStore() { TQR4Creators::SetIndex({}); }
    TTestIndexStore(const TTestIndexStore&) = delete;
    TTestIndexStore& operator=(const TTestIndexStore&) = delete;

    // A list comes into being, empty, the first time its id is looked up. Dropping an index
    // empties its list but leaves the id in the map.
    std::map<int32_t, std::vector<Entry>> Entries;  // by index id
    Calls Count;
    // Goes into the definition on a build, and on an insert that finds the root page still at -1.
    int32_t RootPageForFirstInsert = 42;
    bool FailBuild = false;
    bool FailDrop = false;
    bool FailInsert = false;
    // The estimate a range on an index answers, by index id; else the exact count.
    std::map<int32_t, int64_t> Estimates;
    // GetIndexPosition answers false for these record ids.
    std::vector<TQR4RecordID> NoPositionFor;
    // Whether StepFromHeldPosition steps (as GetRecordBuffer does) or declines.
    bool HoldsPositions = false;
};

// The scan state of the test index: the entry last returned.
class TTestSearchInfo : public TQR4IndexSearchInfo {
public:
    int32_t At = -1;
    bool Started = false;
};

// A position in the test index: the entry's place in its ordered list.
class TTestIndexPosition : public TQR4IndexPosition {
public:
    int32_t At = -1;
};

class TTestIndex : public TQR4Index {
public:
    TTestIndex(TQR4BaseIndexManager* aIndexManager, TTestIndexStore& Store) : TQR4Index(aIndexManager), FStore(Store) {
        ++FStore.Count.Created;
    }
    ~TTestIndex() override { ++FStore.Count.Destroyed; }

    void ClearIndexCache(int32_t SessionID) override { FStore.Count.ClearedSessions.push_back(SessionID); }
    // A requested failure is raised before the definition gets its root page or the list is
    // cleared, so a failed build leaves the earlier entries as they were.
    void CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& aIndexDef) override {
        ++FStore.Count.Builds;
        if (FStore.FailBuild) RaiseQR4ErrorText(77001, "index build failed");
        aIndexDef.RootPageNo = FStore.RootPageForFirstInsert;
        TQR4Index::CreateIndex(Cursor, aIndexDef);
        Entries().clear();
    }
    void DropIndex(int32_t) override {
        ++FStore.Count.Drops;
        if (FStore.FailDrop) RaiseQR4ErrorText(77002, "index drop failed");
        Entries().clear();
    }
    // Declining leaves Info untouched and counts no navigation. Stepping returns true even when
    // the walk runs off an end; the outcome is then in Info.GetRecordResult.
    bool StepFromHeldPosition(int32_t SessionID, TQR4NavigationInfo& Info) override {
        if (!FStore.HoldsPositions) return false;
        GetRecordBuffer(SessionID, Info);
        return true;
    }
    // Turns the request into an offset and then checks its range. With three entries, first
    // position with grmNext gives 0 and last position with grmPrior gives 2; grmNext from the
    // entry at 2 gives 3, which is out of range and reported as grrEOF.
    void GetRecordBuffer(int32_t, TQR4NavigationInfo& Info) override {
        ++FStore.Count.Navigations;
        auto& list = Entries();
        int32_t at = -1;
        // An end asked for in the opposite direction gives -1 on purpose of the range check below:
        // first position with grmPrior becomes grrBOF, last position with grmNext becomes grrEOF.
        if (Info.FirstPosition) {
            at = Info.GetRecordMode == grmNext ? 0 : -1;
        } else if (Info.LastPosition) {
            at = Info.GetRecordMode == grmPrior ? static_cast<int32_t>(list.size()) - 1 : -1;
        } else {
            const int32_t here = PositionOf(Info.RecordID);
            if (here < 0) {
                // Without a known starting entry there is nothing to step from, so this is an
                // error and not an end of the list. RecordID and the buffer stay unchanged.
                Info.GetRecordResult = grrError;
                return;
            }
            at = here + (Info.GetRecordMode == grmNext ? 1 : Info.GetRecordMode == grmPrior ? -1 : 0);
        }
        if (at < 0 || at >= static_cast<int32_t>(list.size())) {
            Info.GetRecordResult = Info.GetRecordMode == grmPrior ? grrBOF : grrEOF;
            return;
        }
        Info.RecordID = list[static_cast<size_t>(at)].RecordID;
        // A caller that wants only the id passes no buffer. A buffer that is passed must hold a
        // whole record of the table's memory layout, as the full stored copy is written to it.
        if (Info.RecordBuffer != nullptr)
            std::copy(list[static_cast<size_t>(at)].Record.begin(), list[static_cast<size_t>(at)].Record.end(),
                      Info.RecordBuffer);
        Info.GetRecordResult = grrOK;
    }
    // Numbers start at 1 and count visible entries only. With entries A, B, C and B hidden by an
    // active bitmap, C is number 2 and B gives -1, as it is skipped before the ids are compared. A
    // null or inactive bitmap hides nothing.
    int64_t GetRecNoByRecordID(int32_t, const TQR4RecordID& RecordID, uint8_t*, TQR4RecordBitmap* Bitmap) override {
        int64_t number = 0;
        for (const auto& entry : Entries()) {
            if (Bitmap != nullptr && Bitmap->Active() && !Bitmap->IsRecordVisible(entry.RecordID)) continue;
            ++number;
            if (entry.RecordID == RecordID) return number;
        }
        return -1;
    }
    // The reverse of GetRecNoByRecordID, with the same visibility rule. A number below 1 or past
    // the last visible entry gives a default-constructed id.
    TQR4RecordID GetRecordIDByRecNo(int32_t, int64_t RecNo, TQR4RecordBitmap* Bitmap) override {
        int64_t number = 0;
        for (const auto& entry : Entries()) {
            if (Bitmap != nullptr && Bitmap->Active() && !Bitmap->IsRecordVisible(entry.RecordID)) continue;
            if (++number == RecNo) return entry.RecordID;
        }
        return {};
    }
    int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount) override {
        ++FStore.Count.Compares;
        FStore.Count.LastCompareCount = IndexFieldCount;
        return CompareKeys(Buffer1, Buffer2, IndexFieldCount);
    }
    // A definition that is neither unique nor primary accepts the record without looking at the
    // entries. The key comparisons made here bypass CompareRecordBuffersByIndex, so they do not
    // raise Compares.
    bool CanInsertRecord(int32_t, const uint8_t* RecordBuffer) override {
        ++FStore.Count.CanInserts;
        return !IsUniqueKey() || CountEqual(RecordBuffer) == 0;
    }
    bool CanUpdateRecord(int32_t, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override {
        ++FStore.Count.CanUpdates;
        if (!IsUniqueKey()) return true;
        // The old record is still in the list at this point, so an unchanged key may match once,
        // namely itself. Changing 5 to 5 allows one match and passes; changing 5 to 7 while
        // another entry has 7 allows none and is refused.
        const int allowed = CompareKeys(OldRecordBuffer, NewRecordBuffer, FIndexDef->ColumnCount()) == 0 ? 1 : 0;
        return CountEqual(NewRecordBuffer) <= allowed;
    }
    // A requested failure comes before the root page is set and the entry added, so it leaves both
    // the definition and the list unchanged.
    void InsertRecord(TQR4Cursor* Cursor) override {
        ++FStore.Count.Inserts;
        if (FStore.FailInsert) RaiseQR4ErrorText(77003, "index insert failed");
        if (FIndexDef->RootPageNo == -1) FIndexDef->RootPageNo = FStore.RootPageForFirstInsert;
        Add(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID);
    }
    void DeleteRecord(TQR4Cursor* Cursor) override {
        ++FStore.Count.Deletes;
        Remove(Cursor->CurrentRecordID);
    }
    // Removes and adds again, since a changed key can move the entry elsewhere in the order. The
    // private helpers do not count, so this shows as one update and not as a delete and an insert.
    void UpdateRecord(TQR4Cursor* Cursor) override {
        ++FStore.Count.Updates;
        Remove(Cursor->CurrentRecordID);
        Add(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID);
    }

    TQR4IndexPosition* CreateIndexPosition() override {
        ++FStore.Count.Positions;
        return new TTestIndexPosition;
    }
    // Clears the caller's pointer, so a second call with it returns early and the count of live
    // positions is not lowered twice.
    void FreeIndexPosition(TQR4IndexPosition*& IndexPosition) override {
        if (IndexPosition == nullptr) return;
        --FStore.Count.Positions;
        delete IndexPosition;
        IndexPosition = nullptr;
    }
    // A refused id returns before Position is written, while an id that is not in the list sets At
    // to -1. Position must be one made by CreateIndexPosition, because it is cast without a check.
    bool GetIndexPosition(int32_t, const TQR4RecordID& RecordID, uint8_t*, TQR4IndexPosition* Position) override {
        ++FStore.Count.PositionCalls;
        for (const TQR4RecordID& refused : FStore.NoPositionFor)
            if (refused == RecordID) return false;
        const int32_t at = PositionOf(RecordID);
        static_cast<TTestIndexPosition*>(Position)->At = at;
        return at >= 0;
    }
    // Compares plain offsets, so both positions must have been taken from the same list with no
    // insert or delete in between.
    int32_t CompareRecordPositionsInIndex(TQR4IndexPosition* P1, TQR4IndexPosition* P2) override {
        const int32_t a = static_cast<TTestIndexPosition*>(P1)->At;
        const int32_t b = static_cast<TTestIndexPosition*>(P2)->At;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    TQR4IndexSearchInfo* CreateSearchInfo() override {
        ++FStore.Count.SearchInfos;
        return new TTestSearchInfo;
    }
    void FreeSearchInfo(TQR4IndexSearchInfo* SearchInfo) override {
        --FStore.Count.SearchInfos;
        delete SearchInfo;
    }
    // The next entry in the direction that meets both conditions. Restart starts at the
    // first (last) entry; otherwise the walk goes on from the entry last returned, or,
    // on a first call, from the entry of RecordID.
    bool FindRecord(int32_t, bool Restart, bool GoForward, const TQR4ScanSearchCondition* Start,
                    const TQR4ScanSearchCondition* End, uint8_t*, TQR4RecordID& RecordID,
                    TQR4IndexSearchInfo* SearchInfo) override {
        ++FStore.Count.Scans;
        auto& info = *static_cast<TTestSearchInfo*>(SearchInfo);
        auto& list = Entries();
        const int32_t size = static_cast<int32_t>(list.size());
        if (Restart) {
            // Stands one step outside the list, because the loop moves before it tests. Forward
            // goes from -1 to 0, backward from size to size - 1. The same leading step keeps a
            // continued scan from returning its last entry again.
            info.At = GoForward ? -1 : size;
        } else if (!info.Started) {
            info.At = PositionOf(RecordID);
            // Started stays false here, so a later call without Restart looks up its RecordID
            // anew.
            if (info.At < 0) return false;
        }
        info.Started = true;
        for (info.At += GoForward ? 1 : -1; info.At >= 0 && info.At < size; info.At += GoForward ? 1 : -1) {
            const uint8_t* record = list[static_cast<size_t>(info.At)].Record.data();
            if (Meets(record, Start) && Meets(record, End)) {
                RecordID = list[static_cast<size_t>(info.At)].RecordID;
                return true;
            }
        }
        return false;
    }
    // Decides by the operator of the first condition alone: -1 for a lower bound, 1 for an upper
    // bound, 0 for the rest.
    int32_t CompareConditions(const TQR4ScanSearchCondition* Condition1, const TQR4ScanSearchCondition*) override {
        switch (Condition1->Condition) {
            case scGreater:
            case scGreaterEqual: return -1;
            case scLower:
            case scLowerEqual: return 1;
            default: return 0;
        }
    }
    // An estimate set for this index id wins over the entries, so a test can make the answer
    // differ from the real count. Otherwise, with keys 1, 3, 5, 7 and the ranges >= 3 and < 7, the
    // result is 2. A null range excludes nothing.
    int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQR4ScanSearchCondition* Range1,
                                      const TQR4ScanSearchCondition* Range2) override {
        ++FStore.Count.Estimates;
        auto set = FStore.Estimates.find(FIndexDef->ObjectID);
        if (set != FStore.Estimates.end()) return set->second;
        int64_t count = 0;
        for (const auto& entry : Entries())
            if (Meets(entry.Record.data(), Range1) && Meets(entry.Record.data(), Range2)) ++count;
        return count;
    }

    // ---- Slots these tests never reach ----
    void ApplyDistinctToRecordBitmap(int32_t, TQR4RecordBitmap*) override {
        throw Abstract("ApplyDistinctToRecordBitmap");
    }

private:
    static platform::EAbstractError Abstract(const char* Operation) { return {"TTestIndex", Operation}; }

    std::vector<TTestIndexStore::Entry>& Entries() { return FStore.Entries[FIndexDef->ObjectID]; }
    const TQR4FieldDefs& Fields() const { return FIndexManager->TableData()->FieldManager()->FieldDefs(); }
    bool IsUniqueKey() const { return FIndexDef->Unique || FIndexDef->Primary; }

    // Column by column through CompareBuffers; two NULLs are equal.
    int32_t CompareKeys(const uint8_t* Buffer1, const uint8_t* Buffer2, int32_t Columns) const {
        const TQR4FieldDefs& fields = Fields();
        for (int32_t c = 0; c < Columns && c < FIndexDef->ColumnCount(); ++c) {
            const TQR4IndexColumn& column = FIndexDef->GetColumn(c);
            const int32_t fieldNo = fields.GetDefNumberByName(column.FieldName);
            const TQR4FieldDef& field = *fields.GetItem(fieldNo);
            int32_t sign = CompareBuffersSign(Buffer1 + field.MemoryOffset, Buffer2 + field.MemoryOffset,
                                              field.BaseFieldType, field.BaseFieldType,
                                              GetBufferBit(fieldNo, Buffer1), GetBufferBit(fieldNo, Buffer2), -1,
                                              column.CaseInsensitive, field.MemoryDataSize, field.MemoryDataSize);
            // The sign is turned before it can decide the order. With a second column that is
            // descending, (1, 5) against (1, 9) ties on the first column, then -1 becomes 1, so
            // (1, 9) sorts first.
            if (column.Descending) sign = -sign;
            if (sign != 0) return sign;
        }
        return 0;
    }
    // Whether a stored record meets a key condition (nil meets).
    bool Meets(const uint8_t* Record, const TQR4ScanSearchCondition* Condition) const {
        if (Condition == nullptr) return true;
        // A key may cover only the leading columns: with a count of 2 on a three-column index,
        // scEqual matches every record that shares those two. A count below 1 or above the column
        // count means the full key.
        int32_t columns = Condition->KeyFieldCount;
        if (columns < 1 || columns > FIndexDef->ColumnCount()) columns = FIndexDef->ColumnCount();
        const int32_t cmp = CompareKeys(Record, static_cast<const uint8_t*>(Condition->KeyRecordBuffer), columns);
        switch (Condition->Condition) {
            case scEqual: return cmp == 0;
            case scLower: return cmp < 0;
            case scGreater: return cmp > 0;
            case scLowerEqual: return cmp <= 0;
            case scGreaterEqual: return cmp >= 0;
            default: return true;
        }
    }
    int CountEqual(const uint8_t* RecordBuffer) {
        int equal = 0;
        for (const auto& entry : Entries())
            if (CompareKeys(entry.Record.data(), RecordBuffer, FIndexDef->ColumnCount()) == 0) ++equal;
        return equal;
    }
    int32_t PositionOf(const TQR4RecordID& RecordID) {
        auto& list = Entries();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].RecordID == RecordID) return static_cast<int32_t>(i);
        return -1;
    }
    void Add(const uint8_t* RecordBuffer, const TQR4RecordID& RecordID) {
        const auto size = static_cast<size_t>(Fields().GetMemoryRecordBufferSize());
        TTestIndexStore::Entry entry{std::vector<uint8_t>(RecordBuffer, RecordBuffer + size), RecordID};
        auto& list = Entries();
        // Finds the place after entries with an equal key, so duplicates keep their insertion
        // order: adding 3 to 1, 3, 3, 5 puts it at offset 3. The search relies on the list already
        // being sorted by this same comparison.
        auto place = std::upper_bound(list.begin(), list.end(), entry, [this](const auto& a, const auto& b) {
            return CompareKeys(a.Record.data(), b.Record.data(), FIndexDef->ColumnCount()) < 0;
        });
        list.insert(place, std::move(entry));
    }
    void Remove(const TQR4RecordID& RecordID) {
        const int32_t at = PositionOf(RecordID);
        if (at >= 0) Entries().erase(Entries().begin() + at);
    }

    TTestIndexStore& FStore;
};

// Defined down here because the creator constructs a TTestIndex, which must be a complete type by
// then.
inline TTestIndexStore::TTestIndexStore() {
    TQR4Creators::SetIndex([this](TQR4BaseIndexManager* Manager) { return new TTestIndex(Manager, *this); });
}

}  // namespace qr4::core_test
