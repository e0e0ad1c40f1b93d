/*
 * Keeps fixed-size record images by number: the first FCachedRecordCount lie in equal memory
 * blocks, the others one after another in a spill file. AddRecord only appends, and once one
 * record has gone to the file the later ones follow it, so a record's place follows from its
 * number alone. ReadRecord computes that place, and GetRecordBuffer builds cursor navigation on
 * it. SaveToStream writes a header and the images in number order; LoadFromStream checks the
 * header and splits the images anew under the current memory budget. After a successful add or
 * load, FRecordCount is the sum of FCachedRecordCount and FTempPageRecordCount.
 */
#include "qrd/storage/tables/QRDTempEngineRecords.h"

#include <algorithm>
#include <cstring>

#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidRecordSize = 64983;  // "Invalid record size = 0"
constexpr int32_t MsgNilPointer = 64980;         // "Nil pointer occured"

void WriteInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode) {
    uint8_t bytes[4];
    WriteUInt32LE(bytes, static_cast<uint32_t>(Value));
    WriteBufferToStream(bytes, 4, Stream, ErrorCode);
}
int32_t ReadInt32(platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, ErrorCode);
    return static_cast<int32_t>(ReadUInt32LE(bytes));
}
int64_t BytesLeft(platform::TStream& Stream) { return Stream.Size() - Stream.Position(); }

}  // namespace

// The page count is widened to 64 bits before the multiplication, so a large budget does not
// overflow; 256 pages, for example, give 1,048,576 bytes.
TQRDTemporaryRecordManager::TQRDTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy)
    : TQRDBaseRecordManager(RecordBufferSize),
      FRecordsPerPage(RecordsPerPage == 0 ? 1 : RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FMemoryBudget(static_cast<int64_t>(GetTemporaryMaxMemoryPageCount()) * 4096) {
    // LoadFromStream divides by the record size, so 0 has to be refused here.
    if (RecordBufferSize == 0) RaiseQRDError(10124, MsgInvalidRecordSize);
    FPageSize = FRecordsPerPage * RecordBufferSize;
}

TQRDTemporaryRecordManager::~TQRDTemporaryRecordManager() {
    try {
        // Nothing may leave a destructor as an exception, or the program would end.
        Empty(-1);
    } catch (...) {
    }
}

// The wipe length comes from FAllocRecordsBy, so this must run before that field changes. Each
// block has its own try, so a failure on one does not keep the others from being freed.
void TQRDTemporaryRecordManager::FreeBlocks() noexcept {
    const int64_t blockBytes = static_cast<int64_t>(FAllocRecordsBy) * FRecordBufferSize;
    for (uint8_t*& block : FBufferList) {
        try {
            // With encryption in use, record contents must not linger in memory that goes back to
            // the manager.
            if (EncryptionInUse.load()) std::memset(block, 0, static_cast<size_t>(blockBytes));
            FMemory.Manager().FreeAndNilMem(block);
        } catch (...) {
        }
    }
    FBufferList.clear();
}

// With FTempPageRecordCount back at 0, the next AddRecord tries memory again, even if the table
// had spilled before.
void TQRDTemporaryRecordManager::Empty(int32_t) {
    FRecordCount = 0;
    FCachedRecordCount = 0;
    FAllocatedRecordCount = 0;
    FTempPageRecordCount = 0;
    FreeBlocks();
    FTempPageFile.reset();
}

// The budget is tested with the new block counted in. With blocks of 1000 records of 300 bytes and
// a budget of 1,000,000, three blocks (900,000) fit and the fourth (1,200,000) is refused. A block
// length of 0 or less also gives nullptr, which sends the records to the spill file and keeps
// AddRecord from dividing by it.
uint8_t* TQRDTemporaryRecordManager::NewBlock() {
    const int64_t blockBytes = static_cast<int64_t>(FAllocRecordsBy) * FRecordBufferSize;
    if (FAllocRecordsBy <= 0) return nullptr;
    if (static_cast<int64_t>(FBufferList.size() + 1) * blockBytes > FMemoryBudget) return nullptr;
    try {
        return static_cast<uint8_t*>(FMemory.Manager().GetMem(blockBytes));
    } catch (const EQRDException&) {
        return nullptr;
    }
}

bool TQRDTemporaryRecordManager::AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t) {
    try {
        bool inMemory = false;
        // Memory is tried only while the spill file holds no record. A record put in memory after
        // a spilled one would break the rule that low numbers are in memory and high ones in the
        // file.
        if (FTempPageRecordCount == 0) {
            if (FCachedRecordCount >= FAllocatedRecordCount) {
                if (uint8_t* block = NewBlock(); block != nullptr) {
                    FBufferList.push_back(block);
                    FAllocatedRecordCount += FAllocRecordsBy;
                }
            }
            inMemory = FCachedRecordCount < FAllocatedRecordCount;
        }
        if (inMemory) {
            const int32_t n = FCachedRecordCount;
            // With 1000 records per block and 50 bytes per record, record 2500 goes to block 2 at
            // offset 500 * 50 = 25,000.
            uint8_t* at = FBufferList[static_cast<size_t>(n / FAllocRecordsBy)] +
                          static_cast<int64_t>(n % FAllocRecordsBy) * FRecordBufferSize;
            std::memcpy(at, RecordBuffer, static_cast<size_t>(FRecordBufferSize));
            ++FCachedRecordCount;
        } else {
            if (!FTempPageFile) FTempPageFile = std::make_unique<TQRDTempFileStream>();
            // The position is set for each write because ReadRecord moves the same stream.
            FTempPageFile->Seek(static_cast<int64_t>(FTempPageRecordCount) * FRecordBufferSize, platform::soBeginning);
            // A short write leaves the counts as they were, so the next record is written over the
            // partial one.
            if (FTempPageFile->Write(RecordBuffer, FRecordBufferSize) != FRecordBufferSize) return false;
            ++FTempPageRecordCount;
        }
    } catch (const EQRDException&) {
        return false;
    }
    RecordID = TemporaryRecordID(FRecordCount);
    ++FRecordCount;
    return true;
}

// Single records are not removed, so a number below the count is enough. PageNo -1 with PageItemNo
// 0 reads as 4294967295 and counts as missing.
bool TQRDTemporaryRecordManager::IsRecordExists(TQRDRecordID& RecordID, int32_t) {
    return TemporaryRecordNumber(RecordID) < FRecordCount;
}

// Turns the 0-based id into a 1-based position: the first record gives 1, an id past the end -1.
int64_t TQRDTemporaryRecordManager::GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t) {
    const int64_t n = TemporaryRecordNumber(RecordID);
    return n < FRecordCount ? n + 1 : -1;
}

// RecordNo must not be negative. With 3000 records in memory and 50 bytes per record, number 3010
// is read from file offset 10 * 50 = 500.
void TQRDTemporaryRecordManager::ReadRecord(int64_t RecordNo, uint8_t* Buffer) {
    if (RecordNo < FCachedRecordCount) {
        const uint8_t* at = FBufferList[static_cast<size_t>(RecordNo / FAllocRecordsBy)] +
                            (RecordNo % FAllocRecordsBy) * FRecordBufferSize;
        std::memcpy(Buffer, at, static_cast<size_t>(FRecordBufferSize));
        return;
    }
    if (!FTempPageFile) RaiseQRDError(12365, MsgNilPointer);
    SetStreamPosition(*FTempPageFile, (RecordNo - FCachedRecordCount) * FRecordBufferSize, 10129);
    ReadBufferFromStream(Buffer, FRecordBufferSize, *FTempPageFile, 10130);
}

void TQRDTemporaryRecordManager::GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) {
    TQRDGetRecordResult& result = NavigationInfo.GetRecordResult;
    const TQRDGetRecordMode mode = NavigationInfo.GetRecordMode;
    int64_t n = TemporaryRecordNumber(NavigationInfo.RecordID);
    // An empty table answers grrEOF in every mode, grmPrior included.
    if (FRecordCount == 0) {
        result = grrEOF;
        return;
    }
    // FirstPosition stands for the place before the first record. The flag is cleared only when a
    // record is reached, so asking for the prior one again still gives grrBOF.
    if (NavigationInfo.FirstPosition) {
        result = mode == grmNext ? grrOK : (mode == grmPrior ? grrBOF : grrError);
        if (result == grrOK) {
            n = 0;
            NavigationInfo.FirstPosition = false;
        }
    } else if (NavigationInfo.LastPosition) {
        result = mode == grmPrior ? grrOK : (mode == grmNext ? grrEOF : grrError);
        if (result == grrOK) {
            n = FRecordCount - 1;
            NavigationInfo.LastPosition = false;
        }
    } else if (mode == grmCurrent) {
        result = n >= 0 && n < FRecordCount ? grrOK : grrError;
    } else if (mode == grmNext) {
        // With 3 records, next from number 2 gives grrEOF and next from 1 goes to 2.
        result = n >= FRecordCount - 1 ? grrEOF : grrOK;
        if (result == grrOK) ++n;
    } else {
        result = n <= 0 ? grrBOF : grrOK;
        if (result == grrOK) --n;
    }
    if (result == grrOK) {
        try {
            ReadRecord(n, NavigationInfo.RecordBuffer);
        } catch (const EQRDException&) {
            result = grrError;
        }
        NavigationInfo.RecordID = TemporaryRecordID(n);
    }
}

void TQRDTemporaryRecordManager::SaveToStream(platform::TStream& Stream) {
    WriteInt32(Stream, FRecordBufferSize, 11215);
    uint8_t count[8];
    WriteUInt64LE(count, static_cast<uint64_t>(FRecordCount));
    WriteBufferToStream(count, 8, Stream, 11216);
    WriteInt32(Stream, FRecordsPerPage, 11208);
    WriteInt32(Stream, FPageSize, 11209);
    WriteInt32(Stream, FAllocRecordsBy, 11213);
    // Unused slots of the last block are not written: 2500 records in blocks of 1000 go out as
    // 1000, 1000 and 500.
    int32_t left = FCachedRecordCount;
    for (uint8_t* block : FBufferList) {
        if (left <= 0) break;
        const int32_t n = std::min(left, FAllocRecordsBy);
        WriteBufferToStream(block, n * FRecordBufferSize, Stream, n == FAllocRecordsBy ? 11211 : 11210);
        left -= n;
    }
    if (FTempPageFile && FTempPageRecordCount > 0) {
        std::vector<uint8_t> record(static_cast<size_t>(FRecordBufferSize));
        for (int32_t i = 0; i < FTempPageRecordCount; ++i) {
            ReadRecord(FCachedRecordCount + i, record.data());
            WriteBufferToStream(record.data(), FRecordBufferSize, Stream, 11210);
        }
    }
}

void TQRDTemporaryRecordManager::LoadFromStream(platform::TStream& Stream) {
    // The old blocks must go while FAllocRecordsBy still has the value they were allocated with.
    if (!FBufferList.empty() || FTempPageFile) Empty(-1);
    const int32_t recordSize = ReadInt32(Stream, 11217);
    uint8_t count[8];
    ReadBufferFromStream(count, 8, Stream, 11218);
    const auto recordCount = static_cast<int64_t>(ReadUInt64LE(count));
    const int32_t recordsPerPage = ReadInt32(Stream, 11219);
    const int32_t pageSize = ReadInt32(Stream, 11220);
    const int32_t allocBy = ReadInt32(Stream, 11224);
    // Every value is checked before anything is allocated or read.
    if (recordSize != FRecordBufferSize) RaiseShortStreamRead(11217, Stream.Position(), Stream.Size(), 4, 0);
    if (recordsPerPage < 1) RaiseShortStreamRead(11219, Stream.Position(), Stream.Size(), 4, 0);
    // Dividing the bytes left, instead of multiplying the count, avoids overflow in the test: 1000
    // bytes left and 50 per record allow at most 20. The INT32_MAX limit is there because the
    // counts of both parts are 32-bit.
    if (recordCount < 0 || recordCount > BytesLeft(Stream) / FRecordBufferSize || recordCount > INT32_MAX)
        RaiseShortStreamRead(11218, Stream.Position(), Stream.Size(), recordCount * FRecordBufferSize, BytesLeft(Stream));
    // Keeps a short stream from asking for huge blocks: 20 records allow up to 1000 per block,
    // 5000 records up to 5000.
    if (allocBy < 1 || allocBy > std::max<int64_t>(1000, recordCount))
        RaiseShortStreamRead(11224, Stream.Position(), Stream.Size(), 4, 0);
    FRecordsPerPage = recordsPerPage;
    FPageSize = pageSize;
    FAllocRecordsBy = allocBy;
    int64_t left = recordCount;
    while (left > 0) {
        uint8_t* block = NewBlock();
        // The first refused block sends all remaining records to the spill file, which keeps the
        // same split between memory and file as AddRecord.
        if (block == nullptr) {
            FTempPageFile = std::make_unique<TQRDTempFileStream>();
            std::vector<uint8_t> record(static_cast<size_t>(FRecordBufferSize));
            for (int64_t i = 0; i < left; ++i) {
                ReadBufferFromStream(record.data(), FRecordBufferSize, Stream, 11221);
                FTempPageFile->Seek(i * FRecordBufferSize, platform::soBeginning);
                if (FTempPageFile->Write(record.data(), FRecordBufferSize) != FRecordBufferSize)
                    RaiseShortStreamRead(11221, Stream.Position(), Stream.Size(), FRecordBufferSize, 0);
            }
            FTempPageRecordCount = static_cast<int32_t>(left);
            left = 0;
            break;
        }
        FBufferList.push_back(block);
        FAllocatedRecordCount += FAllocRecordsBy;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, FAllocRecordsBy));
        ReadBufferFromStream(block, n * FRecordBufferSize, Stream, n == FAllocRecordsBy ? 11222 : 11221);
        FCachedRecordCount += n;
        left -= n;
    }
    FRecordCount = recordCount;
}

}  // namespace qrd
