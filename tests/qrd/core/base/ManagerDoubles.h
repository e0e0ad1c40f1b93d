#pragma once
// Doubles of the storage's record manager and index object. Header-only, so the
// tests of the layers above can reuse them.

#include <cstdint>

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
    int64_t GetApproximateRecNo(const TQRDRecordID&, int32_t) override { return 0; }

    void SetRecordCount(int64_t Value) { FRecordCount = Value; }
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
