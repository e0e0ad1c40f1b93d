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
        std::vector<int32_t> ClearedSessions;  // every ClearIndexCache argument
        int RecordCalls() const { return Inserts + Updates + Deletes; }
    };

    // Registers the creator; the destructor removes it.
    TTestIndexStore();
    ~TTestIndexStore() { TQR4Creators::SetIndex({}); }
    TTestIndexStore(const TTestIndexStore&) = delete;
    TTestIndexStore& operator=(const TTestIndexStore&) = delete;

    std::map<int32_t, std::vector<Entry>> Entries;  // by index id
    Calls Count;
    int32_t RootPageForFirstInsert = 42;
    bool FailBuild = false;
    bool FailDrop = false;
    bool FailInsert = false;
};

class TTestIndex : public TQR4Index {
public:
    TTestIndex(TQR4BaseIndexManager* aIndexManager, TTestIndexStore& Store) : TQR4Index(aIndexManager), FStore(Store) {
        ++FStore.Count.Created;
    }
    ~TTestIndex() override { ++FStore.Count.Destroyed; }

    void ClearIndexCache(int32_t SessionID) override { FStore.Count.ClearedSessions.push_back(SessionID); }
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
    void GetRecordBuffer(int32_t, TQR4NavigationInfo& Info) override {
        ++FStore.Count.Navigations;
        auto& list = Entries();
        int32_t at = -1;
        if (Info.FirstPosition) {
            at = Info.GetRecordMode == grmNext ? 0 : -1;
        } else if (Info.LastPosition) {
            at = Info.GetRecordMode == grmPrior ? static_cast<int32_t>(list.size()) - 1 : -1;
        } else {
            const int32_t here = PositionOf(Info.RecordID);
            if (here < 0) {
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
        if (Info.RecordBuffer != nullptr)
            std::copy(list[static_cast<size_t>(at)].Record.begin(), list[static_cast<size_t>(at)].Record.end(),
                      Info.RecordBuffer);
        Info.GetRecordResult = grrOK;
    }
    int64_t GetRecNoByRecordID(int32_t, const TQR4RecordID& RecordID, uint8_t*, TQR4RecordBitmap* Bitmap) override {
        int64_t number = 0;
        for (const auto& entry : Entries()) {
            if (Bitmap != nullptr && Bitmap->Active() && !Bitmap->IsRecordVisible(entry.RecordID)) continue;
            ++number;
            if (entry.RecordID == RecordID) return number;
        }
        return -1;
    }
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
    bool CanInsertRecord(int32_t, const uint8_t* RecordBuffer) override {
        ++FStore.Count.CanInserts;
        return !IsUniqueKey() || CountEqual(RecordBuffer) == 0;
    }
    bool CanUpdateRecord(int32_t, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override {
        ++FStore.Count.CanUpdates;
        if (!IsUniqueKey()) return true;
        const int allowed = CompareKeys(OldRecordBuffer, NewRecordBuffer, FIndexDef->ColumnCount()) == 0 ? 1 : 0;
        return CountEqual(NewRecordBuffer) <= allowed;
    }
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
    void UpdateRecord(TQR4Cursor* Cursor) override {
        ++FStore.Count.Updates;
        Remove(Cursor->CurrentRecordID);
        Add(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID);
    }

    // ---- Slots these tests never reach ----
    TQR4IndexPosition* CreateIndexPosition() override { throw Abstract("CreateIndexPosition"); }
    void FreeIndexPosition(TQR4IndexPosition*&) override { throw Abstract("FreeIndexPosition"); }
    bool GetIndexPosition(int32_t, const TQR4RecordID&, uint8_t*, TQR4IndexPosition*) override {
        throw Abstract("GetIndexPosition");
    }
    int32_t CompareRecordPositionsInIndex(TQR4IndexPosition*, TQR4IndexPosition*) override {
        throw Abstract("CompareRecordPositionsInIndex");
    }
    void ApplyDistinctToRecordBitmap(int32_t, TQR4RecordBitmap*) override {
        throw Abstract("ApplyDistinctToRecordBitmap");
    }
    TQR4IndexSearchInfo* CreateSearchInfo() override { throw Abstract("CreateSearchInfo"); }
    void FreeSearchInfo(TQR4IndexSearchInfo*) override { throw Abstract("FreeSearchInfo"); }
    bool FindRecord(int32_t, bool, bool, const TQR4ScanSearchCondition*, const TQR4ScanSearchCondition*, uint8_t*,
                    TQR4RecordID&, TQR4IndexSearchInfo*) override {
        throw Abstract("FindRecord");
    }
    int32_t CompareConditions(const TQR4ScanSearchCondition*, const TQR4ScanSearchCondition*) override {
        throw Abstract("CompareConditions");
    }
    int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQR4ScanSearchCondition*,
                                      const TQR4ScanSearchCondition*) override {
        throw Abstract("GetApproxRangeRecordCount");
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
            if (column.Descending) sign = -sign;
            if (sign != 0) return sign;
        }
        return 0;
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

inline TTestIndexStore::TTestIndexStore() {
    TQR4Creators::SetIndex([this](TQR4BaseIndexManager* Manager) { return new TTestIndex(Manager, *this); });
}

}  // namespace qr4::core_test
