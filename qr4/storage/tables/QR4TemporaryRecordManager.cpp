/*
 * Stores fixed-size records by number, in memory blocks up to a limit and beyond it in a spill
 * file, and steps through them in both directions. AddRecord fills the blocks until the limit is
 * reached, then places each record in the page buffer, which FlushTempPage writes to the file.
 * GetRecordBuffer turns a navigation request into a number through one of the three Move methods
 * and fetches the bytes with ReadRecordByNo, which picks block or file by comparing that number
 * with FMaxCachedRecordCount. As this limit splits the numbers, after construction it changes only
 * in LoadFromStream, once the store is empty.
 */
#include "qr4/storage/tables/QR4TemporaryRecordManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/storage/pages/QR4StoreStreamItems.h"

namespace qr4 {

namespace {

using store_items::ReadInt32;
using store_items::ReadInt64;
using store_items::WriteInt32;
using store_items::WriteInt64;

constexpr int32_t MsgInvalidRecordSize = 64427;      // "Invalid record size = 0"
constexpr int32_t MsgInvalidRecordCount = 64398;     // "Invalid record count = %d. Limit is %d"
constexpr int32_t MsgErrorWritingStream = 64400;     // "Error writing to stream"
constexpr int32_t MsgErrorRetrievingRecord = 64408;  // "Error retreiving record"
constexpr int32_t MsgCannotSetPosition = 64415;      // "Cannot set stream position to %d. ..."

// Copies Count bytes from Source's position to Dest's position in pieces.
void CopyBytes(platform::TStream& Source, platform::TStream& Dest, int64_t Count, int32_t ReadCode,
               int32_t WriteCode) {
    // A piece holds at most 65536 bytes, so copying 150000 bytes takes steps of 65536, 65536 and
    // 18928. A Count of 0 gives an empty vector and no step.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(Count, 65536)));
    for (int64_t left = Count; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
        ReadBufferFromStream(piece.data(), n, Source, ReadCode);
        WriteBufferToStream(piece.data(), n, Dest, WriteCode);
        left -= n;
    }
}

// A position beyond the end counts as nothing left instead of a negative number.
int64_t BytesLeft(platform::TStream& Stream) { return std::max<int64_t>(0, Stream.Size() - Stream.Position()); }

// Raises Code with the short-read message: Needed bytes asked, the bytes left there.
[[noreturn]] void RaiseShortRead(int32_t Code, platform::TStream& Stream, int64_t Needed) {
    RaiseQR4Error(Code, store_items::MsgCannotRead, {Stream.Position(), Stream.Size(), Needed, BytesLeft(Stream)});
}

}  // namespace

TQR4TemporaryRecordManager::TQR4TemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy) {
    // Must come first, as the size is a divisor in the cache limit below.
    if (RecordBufferSize == 0) RaiseQR4Error(10124, MsgInvalidRecordSize);
    FRecordBufferSize = RecordBufferSize;
    FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>();
    FRecordsPerPage = RecordsPerPage == 0 ? 1 : RecordsPerPage;
    // With 1,000,000,000 bytes free and records of 200 bytes the limit is 500,000 records. A limit
    // of 0 is possible with large records; every record then goes to the spill file.
    const int64_t limit = MemoryManager->GetFreeMemorySize() / 10 / RecordBufferSize;
    FMaxCachedRecordCount = static_cast<int32_t>(
        std::clamp<int64_t>(limit, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // A growth step below 1 would never make room: the store then grows by one slot.
    FAllocRecordsBy = std::max(AllocRecordsBy, 1);
    FPageSize = FRecordsPerPage * RecordBufferSize;
    FTempPage = static_cast<uint8_t*>(MemoryManager->GetMem(FPageSize));
}

TQR4TemporaryRecordManager::~TQR4TemporaryRecordManager() {
    try {
        Empty(-1);
    } catch (...) {
    }
    ReleaseTempPage();
}

void TQR4TemporaryRecordManager::ReleaseTempPage() noexcept {
    if (FTempPage == nullptr) return;
    try {
        // Record contents must not stay readable in freed memory while encryption is in use. The
        // wipe covers FPageSize bytes, so FPageSize must still describe this buffer when the
        // method is called.
        if (EncryptionInUse.load()) std::memset(FTempPage, 0, static_cast<size_t>(FPageSize));
        MemoryManager->FreeAndNilMem(FTempPage);
    } catch (...) {
        // The pointer is dropped even when freeing failed, so that no later call touches the
        // buffer; the destructor relies on nothing being raised here.
        FTempPage = nullptr;
    }
}

uint8_t* TQR4TemporaryRecordManager::CacheSlot(int64_t RecordNo) const {
    // Works because every block except the last holds exactly FAllocRecordsBy slots. With a step
    // of 10, record 23 is slot 3 of block 2.
    return FCache[static_cast<size_t>(RecordNo / FAllocRecordsBy)] + RecordBytes(RecordNo % FAllocRecordsBy);
}

// FAllocatedRecordCount moves only after the memory for a step was obtained, so it matches the
// blocks even if a later step raises. With a step of 10, growing from 25 to 35 first extends the
// last block from 5 to 10 slots, then adds a block of 5.
void TQR4TemporaryRecordManager::GrowCache(int32_t NewCount) {
    while (FAllocatedRecordCount < NewCount) {
        const int32_t inLast = FAllocatedRecordCount % FAllocRecordsBy;
        if (inLast != 0) {
            // The last block is short (the cache stopped at its limit, or a stream
            // left it so): it grows towards a whole block first.
            const int32_t slots = std::min(FAllocRecordsBy, inLast + (NewCount - FAllocatedRecordCount));
            MemoryManager->ReallocMem(FCache.back(), RecordBytes(slots), true);
            FAllocatedRecordCount += slots - inLast;
            continue;
        }
        const int32_t slots = std::min(FAllocRecordsBy, NewCount - FAllocatedRecordCount);
        // Room for the pointer is made before the block is allocated: push_back then cannot fail
        // and lose a block that nobody else points to.
        FCache.reserve(FCache.size() + 1);
        FCache.push_back(static_cast<uint8_t*>(MemoryManager->AllocMem(RecordBytes(slots))));
        FAllocatedRecordCount += slots;
    }
}

void TQR4TemporaryRecordManager::ReleaseCache() noexcept {
    int64_t left = FAllocatedRecordCount;
    for (uint8_t*& block : FCache) {
        // The size of a block is not stored; it follows from the slots still left, so a short last
        // block is wiped for its real length and not beyond.
        const int64_t slots = std::min<int64_t>(left, FAllocRecordsBy);
        left -= slots;
        // Each block has its own try, so a failure with one does not keep the others from being
        // freed.
        try {
            if (EncryptionInUse.load() && slots > 0) std::memset(block, 0, static_cast<size_t>(RecordBytes(slots)));
            MemoryManager->FreeAndNilMem(block);
        } catch (...) {
        }
    }
    FCache.clear();
}

void TQR4TemporaryRecordManager::Empty(int32_t) {
    FRecordCount = 0;
    FTempPageRecordCount = 0;
    // Needs the old FAllocatedRecordCount to work out the block sizes; setting that to 0 earlier
    // would skip the wiping.
    ReleaseCache();
    FCachedRecordCount = 0;
    FAllocatedRecordCount = 0;
    FTempPageFile.reset();
}

void TQR4TemporaryRecordManager::MakeTempPageFile() {
    // Made on first need, so a store that fits into its cache creates no file.
    if (!FTempPageFile) FTempPageFile = std::make_unique<TQR4TempFileStream>(nullptr);
}

bool TQR4TemporaryRecordManager::AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t) {
    try {
        // The cache takes records as long as it has a free slot or may still grow. It is full
        // before the first record spills, so in this branch FRecordCount equals FCachedRecordCount
        // and is the number of the next free slot.
        if (FCachedRecordCount < FAllocatedRecordCount || FAllocatedRecordCount < FMaxCachedRecordCount) {
            if (FCachedRecordCount >= FAllocatedRecordCount) {
                // Added in 64 bits, since the sum can exceed the Int32 range before the limit cuts
                // it back. With 20 slots, a step of 10 and a limit of 25, the cache grows to 25.
                const int64_t wanted = static_cast<int64_t>(FAllocatedRecordCount) + FAllocRecordsBy;
                GrowCache(static_cast<int32_t>(std::min<int64_t>(wanted, FMaxCachedRecordCount)));
            }
            std::memcpy(CacheSlot(FRecordCount), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
            ++FCachedRecordCount;
        } else {
            // The record waiting in the page buffer goes to the spill file first.
            MakeTempPageFile();
            // Must run before FRecordCount is raised, because the file position is worked out from
            // it. If it raises, the waiting record stays in the page buffer and the new one is
            // refused.
            FlushTempPage();
            std::memcpy(FTempPage + RecordBytes(FTempPageRecordCount), RecordBuffer,
                        static_cast<size_t>(FRecordBufferSize));
            ++FTempPageRecordCount;
        }
    } catch (const platform::Exception&) {
        return false;
    }
    // Reached on success alone, so a refused record uses up no number and leaves RecordID as the
    // caller passed it.
    RecordID = TemporaryRecordID(FRecordCount);
    ++FRecordCount;
    return true;
}

void TQR4TemporaryRecordManager::FlushTempPage() {
    if (FTempPageRecordCount <= 0) return;
    if (FTempPageRecordCount > FRecordsPerPage)
        RaiseQR4Error(10126, MsgInvalidRecordCount, {FTempPageRecordCount, FRecordsPerPage});
    // The waiting records are the last ones counted, so their place is found from the end. With a
    // limit of 100, 103 records in all and 1 waiting, that record has number 102 and goes to index
    // 2 of the file.
    const int64_t position = RecordBytes(FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount);
    const int64_t before = FTempPageFile->Position();
    FTempPageFile->Seek(position, platform::soBeginning);
    if (FTempPageFile->Position() != position)
        RaiseQR4Error(10128, MsgCannotSetPosition, {position, before, FTempPageFile->Size()});
    const int64_t bytes = RecordBytes(FTempPageRecordCount);
    if (FTempPageFile->Write(FTempPage, bytes) != bytes) RaiseQR4Error(10125, MsgErrorWritingStream);
    // Cleared only after the whole write succeeded; after an error the records are still waiting
    // and the next flush tries again at the same position.
    FTempPageRecordCount = 0;
}

bool TQR4TemporaryRecordManager::ReadRecordByNo(uint8_t* Buffer, int64_t RecordNo) {
    // Compared with the limit and not with the cached count: numbers from the limit on belong to
    // the file, so a number below it without a slot is an error.
    if (RecordNo < FMaxCachedRecordCount) {
        if (RecordNo < 0 || RecordNo >= FAllocatedRecordCount || Buffer == nullptr)
            RaiseQR4Error(10127, MsgErrorRetrievingRecord);
        std::memcpy(Buffer, CacheSlot(RecordNo), static_cast<size_t>(FRecordBufferSize));
        return true;
    }
    if (!FTempPageFile) RaiseQR4Error(10127, MsgErrorRetrievingRecord);
    // The wanted record may still be in the page buffer. The flush also moves the file position,
    // so it has to precede the positioning below.
    FlushTempPage();
    SetStreamPosition(*FTempPageFile, RecordBytes(RecordNo - FMaxCachedRecordCount), 10129);
    ReadBufferFromStream(Buffer, FRecordBufferSize, *FTempPageFile, 10130);
    return true;
}

bool TQR4TemporaryRecordManager::IsRecordExists(TQR4RecordID& RecordID, int32_t) {
    const int64_t n = TemporaryRecordNumber(RecordID);
    // Records are never removed singly, so being below the count is enough to exist.
    return FRecordCount > 0 && n < FRecordCount;
}

int64_t TQR4TemporaryRecordManager::GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t) {
    const int64_t n = TemporaryRecordNumber(RecordID);
    return n < FRecordCount ? n + 1 : -1;
}

// Stands before the first record, so there is no current one, and grmPrior has nowhere to go. The
// caller has already ruled out an empty store, where number 0 would not exist.
TQR4GetRecordResult TQR4TemporaryRecordManager::MoveFromFirstPosition(TQR4GetRecordMode Mode, int64_t& RecordNo) {
    if (Mode == grmCurrent) return grrError;
    if (Mode == grmPrior) return grrBOF;
    RecordNo = 0;
    return grrOK;
}

TQR4GetRecordResult TQR4TemporaryRecordManager::MoveFromLastPosition(TQR4GetRecordMode Mode, int64_t& RecordNo) {
    if (Mode == grmCurrent) return grrError;
    if (Mode == grmNext) return grrEOF;
    // In an empty store this would give -1; GetRecordBuffer answers grrEOF before it gets here.
    RecordNo = FRecordCount - 1;
    return grrOK;
}

// RecordNo changes only when a step succeeds. With 3 records, grmNext from 1 gives 2 and from 2
// gives grrEOF; grmPrior from 0 gives grrBOF.
TQR4GetRecordResult TQR4TemporaryRecordManager::MoveFromRecord(TQR4GetRecordMode Mode, int64_t& RecordNo) {
    if (Mode == grmCurrent) return RecordNo >= FRecordCount ? grrError : grrOK;
    if (Mode == grmNext) {
        if (RecordNo >= FRecordCount - 1) return grrEOF;
        ++RecordNo;
        return grrOK;
    }
    if (RecordNo <= 0) return grrBOF;
    --RecordNo;
    return grrOK;
}

void TQR4TemporaryRecordManager::GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) {
    int64_t n = TemporaryRecordNumber(NavigationInfo.RecordID);
    TQR4GetRecordResult& result = NavigationInfo.GetRecordResult;
    // An empty store answers grrEOF in every mode, also for grmPrior and grmCurrent.
    if (FRecordCount == 0) {
        result = grrEOF;
    } else {
        if (NavigationInfo.FirstPosition) {
            result = MoveFromFirstPosition(NavigationInfo.GetRecordMode, n);
            // The flag falls only when the step succeeded, so after grrBOF or an error the next
            // call starts from the first position again.
            if (result == grrOK) NavigationInfo.FirstPosition = false;
        } else if (NavigationInfo.LastPosition) {
            result = MoveFromLastPosition(NavigationInfo.GetRecordMode, n);
            if (result == grrOK) NavigationInfo.LastPosition = false;
        } else {
            result = MoveFromRecord(NavigationInfo.GetRecordMode, n);
        }
        if (result == grrOK) {
            try {
                result = ReadRecordByNo(NavigationInfo.RecordBuffer, n) ? grrOK : grrError;
            } catch (const platform::Exception&) {
                result = grrError;
            }
        }
    }
    // Written back in every case: after grrEOF or grrBOF the number is the one passed in, after a
    // failed read it is that of the record that could not be read.
    NavigationInfo.RecordID = TemporaryRecordID(n);
}

void TQR4TemporaryRecordManager::SaveToStream(platform::TStream& Stream) {
    WriteInt32(Stream, FRecordBufferSize, 11215);
    WriteInt64(Stream, FRecordCount, 11216);
    WriteInt32(Stream, FRecordsPerPage, 11208);
    WriteInt32(Stream, FPageSize, 11209);
    WriteInt32(Stream, FCachedRecordCount, 11210);
    WriteInt32(Stream, FAllocatedRecordCount, 11211);
    WriteInt32(Stream, FMaxCachedRecordCount, 11212);
    WriteInt32(Stream, FAllocRecordsBy, 11213);
    if (FAllocatedRecordCount > 0) {
        int64_t left = FCachedRecordCount;
        for (uint8_t* block : FCache) {
            if (left <= 0) break;
            // Filled slots alone are written, without the spare ones. With 23 cached records and a
            // step of 10 the blocks give 10, 10 and 3 records.
            const int64_t n = std::min<int64_t>(left, FAllocRecordsBy);
            WriteBufferToStream(block, static_cast<int32_t>(RecordBytes(n)), Stream, 11214);
            left -= n;
        }
    }
    // A record still waiting would otherwise be missing from the file's size and bytes, though
    // FRecordCount includes it.
    if (FTempPageFile) FlushTempPage();
    const int64_t spilled = FMaxCachedRecordCount < FRecordCount && FTempPageFile ? FTempPageFile->Size() : 0;
    // Written even when it is 0, because loading reads this size in every case.
    WriteInt64(Stream, spilled, 11226);
    if (spilled > 0) {
        FTempPageFile->Seek(0, platform::soBeginning);
        CopyBytes(*FTempPageFile, Stream, spilled, 11226, 11226);
    }
}

void TQR4TemporaryRecordManager::LoadFromStream(platform::TStream& Stream) {
    // Every count is read and checked before anything is released, allocated or read.
    const int32_t recordSize = ReadInt32(Stream, 11217);
    if (recordSize != FRecordBufferSize) store_items::RaiseInvalidSize(11217, recordSize);
    const int64_t recordCount = ReadInt64(Stream, 11218);
    if (recordCount < 0) store_items::RaiseInvalidSize(11218, recordCount);
    const int32_t recordsPerPage = ReadInt32(Stream, 11219);
    if (recordsPerPage < 1 || recordsPerPage > 1000) store_items::RaiseInvalidSize(11219, recordsPerPage);
    const int32_t pageSize = ReadInt32(Stream, 11220);
    // Multiplied in 64 bits, so that large counts cannot wrap round to a matching page size.
    if (static_cast<int64_t>(pageSize) != static_cast<int64_t>(recordsPerPage) * recordSize)
        store_items::RaiseInvalidSize(11220, pageSize);
    const int32_t cached = ReadInt32(Stream, 11221);
    const int32_t allocated = ReadInt32(Stream, 11222);
    const int32_t maxCached = ReadInt32(Stream, 11223);
    const int32_t allocBy = ReadInt32(Stream, 11224);
    if (maxCached < 0) store_items::RaiseInvalidSize(11223, maxCached);
    // The cache fills before anything spills, so this count is fixed by the two others: 120
    // records with a limit of 100 must have 100 cached.
    if (cached != std::min<int64_t>(recordCount, maxCached)) store_items::RaiseInvalidSize(11221, cached);
    if (allocBy < 1 || allocBy > std::max<int64_t>(1000, recordCount)) store_items::RaiseInvalidSize(11224, allocBy);
    // The cache grows only when full and the new record then takes a slot, so fewer than one step
    // of slots can be spare. With 25 cached and a step of 10, 25 to 34 are accepted.
    const bool allocatedFits = cached == 0 ? allocated == 0
                                           : allocated >= cached &&
                                                 static_cast<int64_t>(allocated) <=
                                                     static_cast<int64_t>(cached) + allocBy - 1;
    if (!allocatedFits) store_items::RaiseInvalidSize(11222, allocated);
    if (allocated > maxCached) store_items::RaiseInvalidSize(11223, maxCached);
    const int64_t cachedBytes = static_cast<int64_t>(cached) * recordSize;
    if (allocated > 0 && cachedBytes > BytesLeft(Stream)) RaiseShortRead(11225, Stream, cachedBytes);

    // Errors up to this point leave the present records untouched; from here on they are gone, and
    // a failed load leaves a store that counts none.
    Empty(-1);
    if (FPageSize != pageSize) {
        // Released before FPageSize changes, as the wipe uses the old size.
        ReleaseTempPage();
        FPageSize = pageSize;
        FTempPage = static_cast<uint8_t*>(MemoryManager->GetMem(FPageSize));
    }
    FRecordsPerPage = recordsPerPage;
    FMaxCachedRecordCount = maxCached;
    // GrowCache and CacheSlot divide by this step, so it must be set before the blocks are made.
    FAllocRecordsBy = allocBy;
    if (allocated > 0) {
        GrowCache(allocated);
        int64_t left = cached;
        for (uint8_t* block : FCache) {
            if (left <= 0) break;
            const int64_t n = std::min<int64_t>(left, FAllocRecordsBy);
            ReadBufferFromStream(block, static_cast<int32_t>(RecordBytes(n)), Stream, 11225);
            left -= n;
        }
        FCachedRecordCount = cached;
    }
    const int64_t spilled = ReadInt64(Stream, 11227);
    int64_t expected = 0;
    // Records beyond the limit must fill the spill file exactly: 120 records of 50 bytes with a
    // limit of 100 need 1000 bytes. Without such records the expected size stays 0, and a product
    // that overflows is refused.
    const bool countsFit = recordCount <= maxCached ||
                           !__builtin_mul_overflow(recordCount - maxCached, int64_t{recordSize}, &expected);
    if (!countsFit || spilled != expected) {
        Empty(-1);
        store_items::RaiseInvalidSize(11227, spilled);
    }
    if (spilled > BytesLeft(Stream)) {
        Empty(-1);
        RaiseShortRead(11227, Stream, spilled);
    }
    if (spilled > 0) {
        try {
            MakeTempPageFile();
            CopyBytes(Stream, *FTempPageFile, spilled, 11227, 11227);
        } catch (...) {
            Empty(-1);
            throw;
        }
    }
    // Set last, so that no error above leaves records counted whose bytes were not loaded.
    FRecordCount = recordCount;
}

}  // namespace qr4
