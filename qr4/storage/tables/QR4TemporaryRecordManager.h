#pragma once
// The records of a temporary table. Records are only appended: a record's 0-based
// number in insertion order is its address for good. The first records stay in a
// memory cache whose limit is a tenth of the free memory when the store is made; every
// further record goes to a spill file (a temporary file, enciphered while database
// encryption is in use). A spilled record waits in the page buffer until the next one
// is added, a spilled record is read or the store is saved.
// A record id holds the number as a 48-bit value: PageNo the low 32 bits, PageItemNo
// the next 16.

#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/core/base/QR4Managers.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

inline constexpr int64_t TemporaryRecordNumber(const TQR4RecordID& RecordID) {
    return static_cast<int64_t>(static_cast<uint32_t>(RecordID.PageNo)) |
           (static_cast<int64_t>(RecordID.PageItemNo) << 32);
}
inline constexpr TQR4RecordID TemporaryRecordID(int64_t RecordNo) {
    return {static_cast<int32_t>(static_cast<uint32_t>(RecordNo & 0xFFFFFFFF)),
            static_cast<uint16_t>((RecordNo >> 32) & 0xFFFF)};
}

class TQR4TemporaryRecordManager : public TQR4BaseRecordManager {
public:
    // 10124 for a record size of 0; RecordsPerPage 0 becomes 1. The cache limit is
    // (free memory div 10) div RecordBufferSize, within the Int32 range.
    TQR4TemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage, int32_t AllocRecordsBy);
    // Empties the store and releases the page buffer; never raises.
    ~TQR4TemporaryRecordManager() override;

    std::string ClassName() const override { return "TQR4TemporaryRecordManager"; }

    // Releases the cache (zero-filled first while encryption is in use) and removes the
    // spill file; the page buffer and the cache limit stay.
    void Empty(int32_t SessionID) override;
    // False, with nothing raised and nothing counted, when the record can be placed
    // neither in the cache nor in the spill file (also when the memory manager refuses
    // the cache's growth).
    bool AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQR4RecordID& RecordID, int32_t SessionID) override;
    void GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) override;
    // n + 1 for record n of the store, else -1.
    int64_t GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t SessionID) override;
    // The store's section: eight counts (write 11215, 11216, 11208-11213), the cached
    // records (11214), the spill file's size (11226) and its bytes. Loading checks every
    // count before anything is allocated or read (11217-11225, 11227) and takes the
    // cache limit from the stream.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    // Writes the records waiting in the page buffer to the spill file (10126, 10128,
    // 10125).
    void FlushTempPage();
    // Copies record RecordNo into Buffer (10127; 10129, 10130 from the spill file).
    bool ReadRecordByNo(uint8_t* Buffer, int64_t RecordNo);
    // The navigation steps of GetRecordBuffer from the first position, the last
    // position and record RecordNo.
    TQR4GetRecordResult MoveFromFirstPosition(TQR4GetRecordMode Mode, int64_t& RecordNo);
    TQR4GetRecordResult MoveFromLastPosition(TQR4GetRecordMode Mode, int64_t& RecordNo);
    TQR4GetRecordResult MoveFromRecord(TQR4GetRecordMode Mode, int64_t& RecordNo);

    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    int32_t PageSize() const { return FPageSize; }
    int32_t CachedRecordCount() const { return FCachedRecordCount; }
    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t TempPageRecordCount() const { return FTempPageRecordCount; }
    int32_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    TQR4TempFileStream* TempPageFile() const { return FTempPageFile.get(); }

private:
    // The cache slot of record RecordNo (below FAllocatedRecordCount).
    uint8_t* CacheSlot(int64_t RecordNo) const;
    // Adds cache slots up to NewCount, one block per growth step; raises as the memory
    // manager does and then leaves the cache as it was.
    void GrowCache(int32_t NewCount);
    void ReleaseCache() noexcept;
    void ReleaseTempPage() noexcept;
    void MakeTempPageFile();
    // The bytes of Count records; Count records of the store always fit.
    int64_t RecordBytes(int64_t Count) const { return Count * FRecordBufferSize; }

    // The fields, in declaration order. The cache is kept as blocks of FAllocRecordsBy
    // slots (the last may be shorter), so that it grows without copying.
    int32_t FRecordsPerPage = 1;
    int32_t FPageSize = 0;
    int32_t FCachedRecordCount = 0;
    std::vector<uint8_t*> FCache;
    int32_t FAllocatedRecordCount = 0;
    uint8_t* FTempPage = nullptr;
    int32_t FTempPageRecordCount = 0;
    std::unique_ptr<TQR4TempFileStream> FTempPageFile;
    int32_t FMaxCachedRecordCount = 0;
    int32_t FAllocRecordsBy = 0;
};

}  // namespace qr4
