#pragma once
// The records of a temporary table: appended in order into memory blocks of a fixed
// number of records, and, once memory is refused or the table's in-memory budget is
// spent, into a temporary spill file (enciphered while database encryption is in use).
// A record's id is its 0-based number as a 48-bit value: PageNo the low 32 bits,
// PageItemNo the next 16.

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

inline constexpr int64_t TemporaryRecordNumber(const TQRDRecordID& RecordID) {
    return static_cast<int64_t>(static_cast<uint32_t>(RecordID.PageNo)) |
           (static_cast<int64_t>(RecordID.PageItemNo) << 32);
}
inline constexpr TQRDRecordID TemporaryRecordID(int64_t RecordNo) {
    return {static_cast<int32_t>(static_cast<uint32_t>(RecordNo & 0xFFFFFFFF)),
            static_cast<uint16_t>((RecordNo >> 32) & 0xFFFF)};
}

class TQRDTemporaryRecordManager : public TQRDBaseRecordManager {
public:
    // 10124 for a record size of 0; RecordsPerPage 0 becomes 1.
    TQRDTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage, int32_t AllocRecordsBy);
    ~TQRDTemporaryRecordManager() override;

    void Empty(int32_t SessionID) override;
    // False when the record can be placed neither in memory nor in the spill file.
    bool AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQRDRecordID& RecordID, int32_t SessionID) override;
    void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) override;
    int64_t GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t SessionID) override;
    // Header (write codes 11215, 11216, 11208, 11209, 11213; read 11217–11220, 11224),
    // then the records in memory and those of the spill file (11210, 11211 / 11221, 11222).
    void SaveToStream(platform::TStream& Stream) override;
    void LoadFromStream(platform::TStream& Stream) override;

    // Copies record RecordNo into Buffer (12365, 10129, 10130 for the spill file).
    void ReadRecord(int64_t RecordNo, uint8_t* Buffer);

    // The bytes this table's memory blocks may take together; a block beyond it is
    // refused as when the memory manager refuses one. Starts at the temporary page
    // budget of the memory manager.
    int64_t MemoryBudget() const { return FMemoryBudget; }
    void SetMemoryBudget(int64_t Value) { FMemoryBudget = Value; }

    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    int32_t PageSize() const { return FPageSize; }
    int32_t CachedRecordCount() const { return FCachedRecordCount; }
    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t TempPageRecordCount() const { return FTempPageRecordCount; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    int32_t BlockCount() const { return static_cast<int32_t>(FBufferList.size()); }
    TQRDTempFileStream* TempPageFile() const { return FTempPageFile.get(); }

private:
    // A new block, or nil when the budget or the memory manager refuses it.
    uint8_t* NewBlock();
    void FreeBlocks() noexcept;

    int32_t FRecordsPerPage = 1;
    int32_t FPageSize = 0;
    int32_t FCachedRecordCount = 0;
    int32_t FAllocatedRecordCount = 0;
    int32_t FTempPageRecordCount = 0;
    std::unique_ptr<TQRDTempFileStream> FTempPageFile;
    int32_t FAllocRecordsBy = 0;
    std::vector<uint8_t*> FBufferList;
    int64_t FMemoryBudget;
    TQRDMemoryManagerHolder FMemory;
};

}  // namespace qrd
