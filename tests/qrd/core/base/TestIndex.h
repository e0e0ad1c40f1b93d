#pragma once
// A test index: an index object whose entries live in memory, ordered by the keys
// that the record buffers hold in the index's fields, with the definition's column
// options (descending, case-insensitive) through TQRDVariant::Compare. Because the
// index manager opens and closes index objects around most operations, the entries
// and the call counts live in a store per index id that outlives the objects.
// Header-only, so the tests of the layers above can reuse it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd::core_test {

// One key column: its bytes, or nothing for NULL.
using TTestKeyColumn = std::optional<std::vector<uint8_t>>;
using TTestKey = std::vector<TTestKeyColumn>;

struct TTestIndexCalls {
    int Build = 0;        // CreateIndex over the table's records
    int CreateEmpty = 0;  // CreateIndex on a given root page
    int Open = 0;
    int Drop = 0;
    int Empty = 0;
    int Insert = 0;
    int Update = 0;
    int Delete = 0;
    int FindRecord = 0;        // index searches: FindRecord calls
    int GetIndexPosition = 0;
    std::vector<int32_t> ClearedSessions;  // ClearIndexCache arguments, in order
};

struct TTestIndexEntry {
    TTestKey Key;
    TQRDRecordID RecordID;
};

// The entries and counts of one index, by index id.
struct TTestIndexData {
    std::vector<TTestIndexEntry> Entries;  // in index order
    TTestIndexCalls Calls;
    // The answer of GetApproxRangeRecordCount for any pair of conditions; the
    // table's record count when unset.
    std::optional<int64_t> ApproxRangeRecordCount;
};

// What every test index of a test shares; registers the index creator while it lives.
class TTestIndexStore {
public:
    TTestIndexStore() {
        TQRDCreators::SetIndex([this](TQRDBaseIndexManager* Manager) -> TQRDIndex* { return MakeIndex(Manager); });
    }
    ~TTestIndexStore() { TQRDCreators::SetIndex(nullptr); }
    TTestIndexStore(const TTestIndexStore&) = delete;
    TTestIndexStore& operator=(const TTestIndexStore&) = delete;

    TTestIndexData& Data(int32_t IndexID) { return FData[IndexID]; }
    // Every index's calls together.
    int Total(int TTestIndexCalls::*Counter) const {
        int n = 0;
        for (const auto& [id, data] : FData) n += data.Calls.*Counter;
        return n;
    }

    // Failures on request: the next build, drop or insert of any index raises.
    bool FailBuild = false;
    bool FailDrop = false;
    bool FailInsert = false;
    // GetIndexPosition of any index answers false.
    bool RefusePosition = false;
    // The root page number the next first entry of an empty index gets.
    int32_t NextRootPageNo = 1000;
    int ObjectsAlive = 0;

private:
    TQRDIndex* MakeIndex(TQRDBaseIndexManager* Manager);
    std::map<int32_t, TTestIndexData> FData;
};

class TTestIndex : public TQRDIndex {
public:
    TTestIndex(TQRDBaseIndexManager* Manager, TTestIndexStore* Store) : TQRDIndex(Manager), FStore(Store) {
        ++FStore->ObjectsAlive;
    }
    ~TTestIndex() override { --FStore->ObjectsAlive; }

    void ClearIndexCache(int32_t SessionID) override { Data().Calls.ClearedSessions.push_back(SessionID); }

    void CreateIndex(TQRDCursor* Cursor, const TQRDIndexDef& aIndexDef) override {
        TQRDIndex::CreateIndex(Cursor, aIndexDef);
        TTestIndexData& data = Data();
        ++data.Calls.Build;
        if (FStore->FailBuild) RaiseQRDErrorText(99001, u"test index: build refused");
        data.Entries.clear();
        TQRDBaseRecordManager* records = LTableData->RecordManager();
        if (records == nullptr) return;
        std::vector<uint8_t> buffer(static_cast<size_t>(LTableData->GetRecordSize()));
        TQRDNavigationInfo info;
        info.GetRecordMode = grmNext;
        info.FirstPosition = true;
        info.RecordBuffer = buffer.data();
        for (;;) {
            records->GetRecordBuffer(info);
            if (info.GetRecordResult != grrOK) break;
            Add(KeyOf(buffer.data()), info.RecordID);
            info.FirstPosition = false;
        }
        if (!data.Entries.empty() && FIndexDef->RootPageNo == -1) FIndexDef->RootPageNo = FStore->NextRootPageNo++;
    }

    void CreateIndex(int32_t SessionID, int32_t pageNo, const TQRDIndexDef& aIndexDef) override {
        TQRDIndex::CreateIndex(SessionID, pageNo, aIndexDef);
        FIndexDef->RootPageNo = pageNo;
        ++Data().Calls.CreateEmpty;
    }

    void OpenIndex(const TQRDIndexDef& aIndexDef) override {
        TQRDIndex::OpenIndex(aIndexDef);
        ++Data().Calls.Open;
    }

    void DropIndex(int32_t, bool EmptyIndex) override {
        TTestIndexData& data = Data();
        ++(EmptyIndex ? data.Calls.Empty : data.Calls.Drop);
        if (FStore->FailDrop) RaiseQRDErrorText(99002, u"test index: drop refused");
        data.Entries.clear();
    }

    void GetRecordBuffer(int32_t, TQRDNavigationInfo& NavigationInfo) override {
        auto& entries = Data().Entries;
        int64_t at;
        if (NavigationInfo.FirstPosition) {
            at = NavigationInfo.GetRecordMode == grmNext ? 0 : -1;
        } else if (NavigationInfo.LastPosition) {
            at = NavigationInfo.GetRecordMode == grmPrior ? static_cast<int64_t>(entries.size()) - 1
                                                           : static_cast<int64_t>(entries.size());
        } else {
            at = Find(NavigationInfo.RecordID);
            if (at < 0) {
                NavigationInfo.GetRecordResult = grrError;
                return;
            }
            if (NavigationInfo.GetRecordMode == grmNext) ++at;
            if (NavigationInfo.GetRecordMode == grmPrior) --at;
        }
        if (at < 0) {
            NavigationInfo.GetRecordResult = grrBOF;
            return;
        }
        if (at >= static_cast<int64_t>(entries.size())) {
            NavigationInfo.GetRecordResult = grrEOF;
            return;
        }
        TQRDNavigationInfo read = NavigationInfo;
        read.GetRecordMode = grmCurrent;
        read.FirstPosition = false;
        read.LastPosition = false;
        read.RecordID = entries[static_cast<size_t>(at)].RecordID;
        LTableData->RecordManager()->GetRecordBuffer(read);
        NavigationInfo.RecordID = read.RecordID;
        NavigationInfo.GetRecordResult = read.GetRecordResult;
        NavigationInfo.FirstPosition = false;
        NavigationInfo.LastPosition = false;
    }

    // A position is the entry's place in index order.
    struct TPosition : TQRDIndexPosition {
        int64_t At = -1;
    };
    TQRDIndexPosition* CreateIndexPosition() override { return new TPosition; }
    void FreeIndexPosition(TQRDIndexPosition*& IndexPosition) override {
        delete IndexPosition;
        IndexPosition = nullptr;
    }
    // Found by record id; the key in RecordBuffer must be the entry's key.
    bool GetIndexPosition(int32_t, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                          TQRDIndexPosition* IndexPosition) override {
        ++Data().Calls.GetIndexPosition;
        if (FStore->RefusePosition) return false;
        const int64_t at = Find(RecordID);
        if (at < 0 || CompareKeys(KeyOf(RecordBuffer), Data().Entries[static_cast<size_t>(at)].Key,
                                  FIndexDef->ColumnCount()) != 0)
            return false;
        static_cast<TPosition*>(IndexPosition)->At = at;
        return true;
    }
    int32_t CompareRecordPositionsInIndex(TQRDIndexPosition* RecordPosition1,
                                          TQRDIndexPosition* RecordPosition2) override {
        const int64_t a = static_cast<TPosition*>(RecordPosition1)->At;
        const int64_t b = static_cast<TPosition*>(RecordPosition2)->At;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    int64_t GetRecNoByRecordID(int32_t, const TQRDRecordID& RecordID, uint8_t*, TQRDRecordBitmap*) override {
        const int64_t at = Find(RecordID);
        return at < 0 ? -1 : at + 1;
    }
    TQRDRecordID GetRecordIDByRecNo(int32_t, int64_t RecNo, TQRDRecordBitmap*) override {
        auto& entries = Data().Entries;
        if (entries.empty() || RecNo < 1 || RecNo > static_cast<int64_t>(entries.size()))
            RaiseQRDErrorText(99003, u"test index: no record number %d", {static_cast<int32_t>(RecNo)});
        return entries[static_cast<size_t>(RecNo - 1)].RecordID;
    }
    // A scan's place and its last entry, as places in index order.
    struct TSearchInfo : TQRDIndexSearchInfo {
        bool Started = false;
        int64_t At = -1;
        int64_t End = -1;
    };
    TQRDIndexSearchInfo* CreateSearchInfo() override { return new TSearchInfo; }
    void FreeSearchInfo(TQRDIndexSearchInfo*& SearchInfo) override {
        delete SearchInfo;
        SearchInfo = nullptr;
    }
    // The scan of a range: it starts at the first entry (in the scan's direction)
    // that satisfies the start condition, or, continuing, at the entry of
    // RecordID when that lies further on, and stops after the last entry that
    // satisfies the end condition (the start condition when there is no end).
    bool FindRecord(int32_t, bool Restart, bool GoForward, const TQRDScanSearchCondition* StartScanCondition,
                    const TQRDScanSearchCondition* EndScanCondition, uint8_t*, TQRDRecordID& RecordID,
                    TQRDIndexSearchInfo* SearchInfo) override {
        ++Data().Calls.FindRecord;
        auto& info = static_cast<TSearchInfo&>(*SearchInfo);
        const auto& entries = Data().Entries;
        const auto n = static_cast<int64_t>(entries.size());
        const int64_t step = GoForward ? 1 : -1;
        if (Restart || !info.Started) {
            info.At = GoForward ? 0 : n - 1;
            info.End = GoForward ? n - 1 : 0;
            if (StartScanCondition != nullptr) {
                info.At = Furthest(*StartScanCondition, GoForward, true);
                info.End = Furthest(EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition,
                                    GoForward, false);
                if (info.At < 0 || info.End < 0) return false;
            }
            if (!Restart) {
                const int64_t own = Find(RecordID);
                if (own < 0) return false;
                info.At = (own - info.At) * step < 0 ? info.At - step : own;
            }
            info.Started = true;
        }
        if (!Restart) info.At += step;
        if (info.At < 0 || info.At >= n || (info.At - info.End) * step > 0) return false;
        RecordID = entries[static_cast<size_t>(info.At)].RecordID;
        return true;
    }
    int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount) override {
        return CompareKeys(KeyOf(Buffer1), KeyOf(Buffer2), IndexFieldCount);
    }
    // A lower bound sorts first, an upper bound last; the others tell nothing.
    int32_t CompareConditions(const TQRDScanSearchCondition* Condition1, const TQRDScanSearchCondition*) override {
        switch (Condition1->Condition) {
            case scGreater:
            case scGreaterEqual: return -1;
            case scLower:
            case scLowerEqual: return 1;
            default: return 0;
        }
    }
    int64_t GetApproxRangeRecordCount(int32_t, int64_t TableRecordCount, const TQRDScanSearchCondition*,
                                      const TQRDScanSearchCondition*) override {
        return Data().ApproxRangeRecordCount.value_or(TableRecordCount);
    }
    bool CanInsertRecord(int32_t, const uint8_t* RecordBuffer) override {
        if (!(FIndexDef->Unique || FIndexDef->Primary)) return true;
        const TTestKey key = KeyOf(RecordBuffer);
        for (const auto& entry : Data().Entries)
            if (CompareKeys(entry.Key, key, FIndexDef->ColumnCount()) == 0) return false;
        return true;
    }
    bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                         const uint8_t* NewRecordBuffer) override {
        if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FIndexDef->ColumnCount()) == 0) return true;
        return CanInsertRecord(SessionID, NewRecordBuffer);
    }
    void InsertRecord(TQRDCursor* Cursor) override {
        TTestIndexData& data = Data();
        ++data.Calls.Insert;
        if (FStore->FailInsert) RaiseQRDErrorText(99004, u"test index: insert refused");
        if (FIndexDef->RootPageNo == -1) FIndexDef->RootPageNo = FStore->NextRootPageNo++;
        Add(KeyOf(Cursor->CurrentRecordBuffer()), Cursor->CurrentRecordID);
    }
    void DeleteRecord(TQRDCursor* Cursor) override {
        ++Data().Calls.Delete;
        Remove(Cursor->CurrentRecordID);
    }
    void UpdateRecord(TQRDCursor* Cursor) override {
        ++Data().Calls.Update;
        const TTestKey key = KeyOf(Cursor->CurrentRecordBuffer());
        if (Cursor->EditRecordBuffer() != nullptr &&
            CompareKeys(KeyOf(Cursor->EditRecordBuffer()), key, FIndexDef->ColumnCount()) == 0)
            return;
        Remove(Cursor->CurrentRecordID);
        Add(key, Cursor->CurrentRecordID);
    }

    // The key the buffer holds in the index's fields.
    TTestKey KeyOf(const uint8_t* RecordBuffer) const {
        TTestKey key;
        const TQRDFieldDefs* fields = LTableData->FieldManager()->FieldDefs();
        for (int32_t c = 0; c < FIndexDef->ColumnCount(); ++c) {
            const int32_t no = fields->GetDefNumberByName(FIndexDef->Columns(c).FieldName());
            const TQRDFieldDef* field = fields->FieldDef(no);
            if ((RecordBuffer[no / 8] & (1u << (no % 8))) != 0) {
                key.emplace_back(std::nullopt);
            } else {
                const uint8_t* data = RecordBuffer + field->MemoryOffset;
                key.emplace_back(std::vector<uint8_t>(data, data + field->MemoryDataSize));
            }
        }
        return key;
    }

    // Negative, 0 or positive over the first Count columns, with the column options.
    int32_t CompareKeys(const TTestKey& A, const TTestKey& B, int32_t Count) const {
        const TQRDFieldDefs* fields = LTableData->FieldManager()->FieldDefs();
        for (int32_t c = 0; c < Count && c < static_cast<int32_t>(A.size()); ++c) {
            const TQRDIndexColumn& column = FIndexDef->Columns(c);
            const TQRDFieldDef* field = fields->GetFieldDefByName(column.FieldName());
            int32_t result;
            if (!A[c] && !B[c]) {
                result = 0;
            } else if (!A[c] || !B[c]) {
                result = !A[c] ? -1 : 1;
            } else {
                TQRDVariant left(field->BaseFieldType), right(field->BaseFieldType);
                left.SetData(const_cast<uint8_t*>(A[c]->data()), static_cast<int32_t>(A[c]->size()),
                             field->BaseFieldType, false);
                right.SetData(const_cast<uint8_t*>(B[c]->data()), static_cast<int32_t>(B[c]->size()),
                              field->BaseFieldType, false);
                const TQRDCompareResult r = left.Compare(right, false, column.CaseInsensitive);
                result = r == cmprEqual ? 0 : r == cmprLower ? -1 : 1;
            }
            if (column.Descending) result = -result;
            if (result != 0) return result;
        }
        return 0;
    }

    // Whether an entry's key satisfies an index condition (key field count 0: all).
    bool Satisfies(const TTestKey& Key, const TQRDScanSearchCondition& Condition) const {
        const int32_t count = Condition.KeyFieldCount > 0 ? Condition.KeyFieldCount : FIndexDef->ColumnCount();
        const int32_t order = CompareKeys(Key, KeyOf(static_cast<const uint8_t*>(Condition.KeyRecordBuffer)), count);
        switch (Condition.Condition) {
            case scEqual: return order == 0;
            case scLower: return order < 0;
            case scGreater: return order > 0;
            case scLowerEqual: return order <= 0;
            case scGreaterEqual: return order >= 0;
            default: return false;
        }
    }

private:
    TTestIndexData& Data() { return FStore->Data(FIndexDef->ObjectID()); }

    // The place of the first (Nearest) or last entry, in the scan's direction, that
    // satisfies Condition; -1 when none does.
    int64_t Furthest(const TQRDScanSearchCondition& Condition, bool GoForward, bool Nearest) {
        const auto& entries = Data().Entries;
        const auto n = static_cast<int64_t>(entries.size());
        const bool fromFront = GoForward == Nearest;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t at = fromFront ? k : n - 1 - k;
            if (Satisfies(entries[static_cast<size_t>(at)].Key, Condition)) return at;
        }
        return -1;
    }

    int64_t Find(const TQRDRecordID& RecordID) {
        auto& entries = Data().Entries;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].RecordID == RecordID) return static_cast<int64_t>(i);
        return -1;
    }

    void Add(TTestKey Key, const TQRDRecordID& RecordID) {
        auto& entries = Data().Entries;
        const int32_t count = FIndexDef->ColumnCount();
        auto at = std::upper_bound(entries.begin(), entries.end(), Key, [&](const TTestKey& k, const TTestIndexEntry& e) {
            return CompareKeys(k, e.Key, count) < 0;
        });
        entries.insert(at, TTestIndexEntry{std::move(Key), RecordID});
    }

    void Remove(const TQRDRecordID& RecordID) {
        const int64_t at = Find(RecordID);
        if (at >= 0) Data().Entries.erase(Data().Entries.begin() + at);
    }

    TTestIndexStore* FStore;
};

inline TQRDIndex* TTestIndexStore::MakeIndex(TQRDBaseIndexManager* Manager) { return new TTestIndex(Manager, this); }

}  // namespace qrd::core_test
