/*
 * Gives table tests a record manager and an index with no storage beneath them. One record manager
 * answers fixed values, the other keeps record bytes in a map ordered by page number, and the
 * index reports itself empty. Reading goes through TQRDNavigationInfo: the caller sets mode,
 * position flags and id, and the result comes back in the same object. Session ids are ignored, so
 * a record added for one session is seen by the others at once.
 */
#pragma once
// Doubles of the storage's record manager and index object. Header-only, so the
// tests of the layers above can reuse them.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDRecordManager.h"

namespace qrd::core_test {

// A record manager that stores nothing; a test sets its record count.
class TRecordManagerDouble : public TQRDBaseRecordManager {
public:
    using TQRDBaseRecordManager::TQRDBaseRecordManager;

    void Empty(int32_t) override {}
    bool AddRecord(uint8_t*, TQRDRecordID&, int32_t) override { return false; }
    bool IsRecordExists(TQRDRecordID&, int32_t) override { return false; }
    void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) override { NavigationInfo.GetRecordResult = grrEOF; }
    int64_t GetApproximateRecNo(const TQRDRecordID&, int32_t) override { return ApproximateRecNo; }

    void SetRecordCount(int64_t Value) { FRecordCount = Value; }
    // The answer of GetApproximateRecNo for every record.
    int64_t ApproximateRecNo = 0;
};

// A record manager that keeps its records in memory, in the order of their ids
// (page numbers 1, 2, ... in order of addition; item number 0). A test may take a
// record away behind the table's back, as another session's delete would.
class TMemoryRecordManager : public TQRDBaseRecordManager {
public:
    using TQRDBaseRecordManager::TQRDBaseRecordManager;

    int64_t GetRecordCount() override { return static_cast<int64_t>(FRecords.size()); }
    void Empty(int32_t) override { FRecords.clear(); }
    bool AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t) override {
        // The number is not reset by Empty and not reused after a delete: with records 1 to 3
        // emptied, the next one gets 4. Tests therefore take the first id from the map instead of
        // assuming 1.
        RecordID = {FNextPageNo++, 0};
        FRecords[RecordID.PageNo].assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
        return true;
    }
    // Replaces the bytes of a stored record and refuses an unknown id instead of adding it.
    // Updates counts successes alone, while Deletes also counts attempts on a missing record.
    bool UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t) override {
        auto it = FRecords.find(RecordID.PageNo);
        if (it == FRecords.end()) return false;
        it->second.assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
        ++Updates;
        return true;
    }
    bool DeleteRecord(TQRDRecordID& RecordID, int32_t) override {
        ++Deletes;
        return FRecords.erase(RecordID.PageNo) > 0;
    }
    bool IsRecordExists(TQRDRecordID& RecordID, int32_t) override { return FRecords.count(RecordID.PageNo) > 0; }
    // Answers from the map's order. When no record fits, it returns before the copy, so the
    // caller's buffer, id and position flags keep their values and just the result changes.
    void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) override {
        ++Reads;
        auto it = FRecords.end();
        switch (NavigationInfo.GetRecordMode) {
            case grmCurrent:
                // Before the first or after the last record there is no current one, so a set flag
                // gives grrError even when the id names a stored record.
                it = NavigationInfo.FirstPosition || NavigationInfo.LastPosition
                         ? FRecords.end()
                         : FRecords.find(NavigationInfo.RecordID.PageNo);
                if (it == FRecords.end()) {
                    NavigationInfo.GetRecordResult = grrError;
                    return;
                }
                break;
            case grmNext:
                // The search goes by order and does not need the old record, so a scan goes on
                // after its record was deleted: with ids 1 and 3 stored and 2 in the request, the
                // answer is 3.
                it = NavigationInfo.FirstPosition ? FRecords.begin()
                     : NavigationInfo.LastPosition ? FRecords.end()
                                                   : FRecords.upper_bound(NavigationInfo.RecordID.PageNo);
                if (it == FRecords.end()) {
                    NavigationInfo.GetRecordResult = grrEOF;
                    return;
                }
                break;
            case grmPrior: {
                // The bound is one past the record wanted. With ids 1 and 3, a request from 3
                // stops at 3 and steps back to 1; a request from 1 has its bound at begin, which
                // gives grrBOF. An empty map ends there too, as begin equals end, so std::prev is
                // not applied to begin.
                auto bound = NavigationInfo.LastPosition ? FRecords.end()
                             : NavigationInfo.FirstPosition ? FRecords.begin()
                                                            : FRecords.lower_bound(NavigationInfo.RecordID.PageNo);
                if (bound == FRecords.begin()) {
                    NavigationInfo.GetRecordResult = grrBOF;
                    return;
                }
                it = std::prev(bound);
                break;
            }
        }
        std::memcpy(NavigationInfo.RecordBuffer, it->second.data(), it->second.size());
        NavigationInfo.RecordID = {it->first, 0};
        // A flag left set would outrank the id: the next grmNext would return the first record
        // again instead of moving on.
        NavigationInfo.FirstPosition = false;
        NavigationInfo.LastPosition = false;
        NavigationInfo.GetRecordResult = grrOK;
    }
    // Counts from 1 in id order, so ids 2, 5 and 9 put record 5 at 2; a record not stored gives
    // -1.
    int64_t GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t) override {
        int64_t n = 1;
        for (const auto& [id, bytes] : FRecords) {
            if (id == RecordID.PageNo) return n;
            ++n;
        }
        return -1;
    }

    // The stored bytes of a record; the test may change them.
    std::map<int32_t, std::vector<uint8_t>>& Records() { return FRecords; }
    int Reads = 0;
    int Updates = 0;
    int Deletes = 0;

private:
    std::map<int32_t, std::vector<uint8_t>> FRecords;
    int32_t FNextPageNo = 1;
};

// An index that holds no entry; it tells, through Destroyed, when it is freed.
class TIndexDouble : public TQRDIndex {
public:
    explicit TIndexDouble(TQRDBaseIndexManager* IndexManager, bool* Destroyed = nullptr)
        : TQRDIndex(IndexManager), FDestroyed(Destroyed) {}
    ~TIndexDouble() override {
        if (FDestroyed != nullptr) *FDestroyed = true;
    }

    void ClearIndexCache(int32_t) override {}
    void DropIndex(int32_t, bool) override {}
    void GetRecordBuffer(int32_t, TQRDNavigationInfo& NavigationInfo) override {
        NavigationInfo.GetRecordResult = grrEOF;
    }
    TQRDIndexPosition* CreateIndexPosition() override { return new TQRDIndexPosition; }
    // Frees what CreateIndexPosition allocated and nulls the caller's pointer, so a second call
    // deletes a null pointer, which does nothing.
    void FreeIndexPosition(TQRDIndexPosition*& IndexPosition) override {
        delete IndexPosition;
        IndexPosition = nullptr;
    }
    bool GetIndexPosition(int32_t, const TQRDRecordID&, uint8_t*, TQRDIndexPosition*) override { return false; }
    int32_t CompareRecordPositionsInIndex(TQRDIndexPosition*, TQRDIndexPosition*) override { return 0; }
    int64_t GetRecNoByRecordID(int32_t, const TQRDRecordID&, uint8_t*, TQRDRecordBitmap*) override { return -1; }
    TQRDRecordID GetRecordIDByRecNo(int32_t, int64_t, TQRDRecordBitmap*) override { return {}; }
    TQRDIndexSearchInfo* CreateSearchInfo() override { return new TQRDIndexSearchInfo; }
    void FreeSearchInfo(TQRDIndexSearchInfo*& SearchInfo) override {
        delete SearchInfo;
        SearchInfo = nullptr;
    }
    bool FindRecord(int32_t, bool, bool, const TQRDScanSearchCondition*, const TQRDScanSearchCondition*, uint8_t*,
                    TQRDRecordID&, TQRDIndexSearchInfo*) override {
        return false;
    }
    int32_t CompareRecordBuffersByIndex(const uint8_t*, const uint8_t*, int32_t) override { return 0; }
    int32_t CompareConditions(const TQRDScanSearchCondition*, const TQRDScanSearchCondition*) override { return 0; }
    int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQRDScanSearchCondition*,
                                      const TQRDScanSearchCondition*) override {
        return 0;
    }
    bool CanInsertRecord(int32_t, const uint8_t*) override { return true; }
    bool CanUpdateRecord(int32_t, const uint8_t*, const uint8_t*) override { return true; }
    void InsertRecord(TQRDCursor*) override {}
    void DeleteRecord(TQRDCursor*) override {}
    void UpdateRecord(TQRDCursor*) override {}

private:
    bool* FDestroyed;
};

}  // namespace qrd::core_test
