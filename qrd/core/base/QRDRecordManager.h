#pragma once
// The record manager: the rows of one table, as its storage keeps them. The table
// data owns one; the disk, memory and temporary storages derive their managers
// from this base and implement its abstract operations.

#include <cstdint>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDBaseRecordManager {
public:
    // A manager of records of RecordBufferSize bytes, holding none.
    explicit TQRDBaseRecordManager(int32_t RecordBufferSize) : FRecordBufferSize(RecordBufferSize) {}
    TQRDBaseRecordManager(const TQRDBaseRecordManager&) = delete;
    TQRDBaseRecordManager& operator=(const TQRDBaseRecordManager&) = delete;
    virtual ~TQRDBaseRecordManager() = default;

    // The records of the table: FRecordCount in the base.
    virtual int64_t GetRecordCount() { return FRecordCount; }
    // Removes every record for the session.
    virtual void Empty(int32_t SessionID) = 0;
    // Stores a new record from RecordBuffer and gives its id.
    virtual bool AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) = 0;
    // Replaces the stored record; false in the base.
    virtual bool UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t SessionID);
    // Removes the record; false in the base.
    virtual bool DeleteRecord(TQRDRecordID& RecordID, int32_t SessionID);
    virtual bool IsRecordExists(TQRDRecordID& RecordID, int32_t SessionID) = 0;
    // Reads the current, next or prior record in physical order from RecordID (or
    // from the first or last position) into RecordBuffer; sets RecordID and
    // GetRecordResult (grrError when the current record no longer exists).
    virtual void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) = 0;
    // A run of reads (runs may nest): until it ends, a read may keep the pages it read
    // pinned for the next read, as long as the table state stays the same and no record
    // is changed through the manager. Nothing in the base.
    virtual void StartReadRun() {}
    virtual void EndReadRun() noexcept {}
    // The record's approximate position in physical order.
    virtual int64_t GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t SessionID) = 0;
    // The manager's own state; nothing in the base.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    // Adds a record read from a table stream; nothing in the base.
    virtual void AddLoadedRecord(uint8_t* RecordBuffer, int32_t& RecordPos);

    int32_t RecordBufferSize() const { return FRecordBufferSize; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }

protected:
    int32_t FRecordBufferSize;
    int64_t FRecordCount = 0;
    bool FRepair = false;
};

// A run of reads of Manager's records for the scope's lifetime; nothing without a manager.
class TQRDReadRun {
public:
    explicit TQRDReadRun(TQRDBaseRecordManager* Manager) : FManager(Manager) {
        if (FManager != nullptr) FManager->StartReadRun();
    }
    ~TQRDReadRun() {
        if (FManager != nullptr) FManager->EndReadRun();
    }
    TQRDReadRun(const TQRDReadRun&) = delete;
    TQRDReadRun& operator=(const TQRDReadRun&) = delete;

private:
    TQRDBaseRecordManager* FManager;
};

}  // namespace qrd
