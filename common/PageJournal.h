#pragma once
// The rollback journal of a database file, shared by both engines: before a change
// overwrites bytes of the file in place, their old image goes into a file beside it,
// `<database>-journal`; once the changed file is flushed the journal is invalidated and
// removed. A process that dies between the two leaves a journal from which the next open
// puts the file back as it was before the change began.
//
// A writer may keep its journal file between changes instead of removing it (a change
// that ended durably leaves the file invalidated on the disk): the next change rewrites
// it in place, so that a commit neither creates nor removes a file and its one flush of
// the journal writes no file-system metadata. The file goes when the writer releases it.
//
// Layout, little-endian throughout:
//   header, 512 bytes (one sector, so rewriting it never tears a record):
//     0  magic "QRPJRNL\x1a"      8 bytes
//     8  version (1)              UInt32
//    12  page size                UInt32 (what the engine calls a page; informative)
//    16  database size            Int64  (the file's size before the change began)
//    24  record count             UInt32 (records written when the journal was last flushed)
//    28  salt                     UInt32 (random, new for every journal)
//    32  header CRC-32            UInt32 (over bytes 0..31)
//    rest zero
//   records from byte 512 on, one after another:
//     0  offset in the database   Int64
//     8  size of the image        UInt32
//    12  record CRC-32            UInt32 (over the salt, bytes 0..11 and the image)
//    16  the image                size bytes
//
// The salt in every record's CRC makes a record left over from an earlier journal of
// the same name fail its check. A journal whose header fails its checks was never
// flushed, so nothing it covers was written in place yet: it is ignored. Records are
// applied in order up to the recorded count; a record that fails its check ends the
// walk: it was not flushed, so its bytes were never overwritten in place either.
//
// Images are taken as the file stores them (enciphered pages stay enciphered), so a
// journal holds nothing a database file does not.
//
// Which lock tells that the journal's writer still lives is the engine's choice: the
// journal itself takes none. Nothing here raises an engine error: failures raise
// EPageJournal with the system's error number, for each engine to wrap.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {

inline constexpr uint32_t PageJournalVersion = 1;
inline constexpr int64_t PageJournalHeaderSize = 512;
inline constexpr int64_t PageJournalRecordHeaderSize = 16;
// A kept journal larger than this is cut back to its header when its change ends.
inline constexpr int64_t KeptJournalLimit = int64_t{4} << 20;
// The journal's name for a database file: the file's name with "-journal" appended.
std::string PageJournalName(const std::string& DatabaseFileName);

// A failure of the system while writing, reading or removing a journal.
class EPageJournal : public std::runtime_error {
public:
    EPageJournal(const std::string& Operation, const std::string& Path, int ErrorNumber);
    int ErrorNumber() const noexcept { return FErrorNumber; }

private:
    int FErrorNumber;
};

// The steps of a change guarded by a journal, in their order. The journal reports its
// own (records written, flushed, removed); the engine reports the others through
// ReportPageJournalStep, so that one test hook sees them all.
enum class TPageJournalStep : uint8_t {
    JournalWritten,   // a record went into the journal file
    JournalFlushed,   // the journal reached the disk (or would have, without syncing)
    PageWritten,      // a write in place of the database file
    DatabaseFlushed,  // the database file was flushed
    JournalRemoved,   // the journal was invalidated and removed
};
// Called at every step of every journal of the process (tests: it may raise, or end the
// process, to stop a writer there). An empty hook removes it.
using TPageJournalStepHook = std::function<void(TPageJournalStep Step)>;
void SetPageJournalStepHook(TPageJournalStepHook Hook);
void ReportPageJournalStep(TPageJournalStep Step);

// The header's fields.
struct TPageJournalHeader {
    uint32_t Version = PageJournalVersion;
    uint32_t PageSize = 0;
    int64_t DatabaseSize = 0;
    uint32_t RecordCount = 0;
    uint32_t Salt = 0;
};

// Writes one journal. Not thread-safe: the engine serialises its writers.
class TPageJournalWriter {
public:
    TPageJournalWriter() = default;
    // Closes the file and leaves it as it is (a writer that never finished leaves a
    // journal for the next open); never raises.
    ~TPageJournalWriter();
    TPageJournalWriter(const TPageJournalWriter&) = delete;
    TPageJournalWriter& operator=(const TPageJournalWriter&) = delete;

    // Creates the journal at Path, replacing a file of that name (the caller has rolled
    // back or discarded it first), and writes its header for a database of
    // DatabaseSize bytes. With Sync false no step ever waits for the disk (the journal
    // then guards against a process that dies, not against a machine that stops).
    // A file this writer kept (see Finish) is taken again when Path still names it.
    void Create(const std::string& Path, int64_t DatabaseSize, uint32_t PageSize, bool Sync);
    // Whether a journal is being written (a kept file is not).
    bool IsOpen() const { return FFd >= 0 && !FKept; }
    // Whether the writer keeps an invalidated journal file at Path for its next change.
    bool Keeps(const std::string& Path) const;
    const std::string& Path() const { return FPath; }
    int64_t DatabaseSize() const { return FHeader.DatabaseSize; }
    uint32_t RecordCount() const { return static_cast<uint32_t>(FRanges.size()); }

    // Whether the image of every byte of [Offset, Offset + Size) is in the journal,
    // or lies at or past DatabaseSize (appended bytes need no image).
    bool Covers(int64_t Offset, int64_t Size) const;
    // Appends the image of Size bytes at Offset (Bytes as the file holds them now).
    // Bytes at or past DatabaseSize are left out; a range covered already is not
    // journaled again, and one that meets a journaled range only in part raises
    // EINVAL (the caller journals in fixed units).
    void Append(int64_t Offset, const void* Bytes, int64_t Size);
    // Whether records were appended since the last Flush: the database must not be
    // written in place until Flush has run.
    bool NeedsFlush() const { return FNeedsFlush; }
    // Writes the record count into the header and makes the journal durable (the
    // folder too, after the first flush of a new journal) with one flush of the file.
    // Without Sync it only writes; a journal that syncs from SetSync on is made durable
    // by the next Flush, also when nothing new was appended.
    void Flush();
    // From now until the journal ends every Flush waits for the disk (Sync false
    // changes nothing: a journal that was made durable stays so).
    void SetSync(bool Sync);
    bool Syncs() const { return FSync; }
    // The change is in the database file and flushed there: invalidates the header
    // (durably when Durable and the journal syncs), removes the file and closes it.
    // With Keep, a durable invalidation keeps the file open for the next Create instead
    // (a journal grown past KeptJournalLimit is cut back first). Raises only when the
    // file cannot be removed.
    void Finish(bool Durable, bool Keep = false);
    // Removes a kept file (when Path still names it) and closes it; never raises.
    void Release() noexcept;
    // Closes the file leaving it as it is; never raises (a test's writer stopped here).
    void Abandon() noexcept;

private:
    void WriteHeader();
    void CloseFd() noexcept;

    int FFd = -1;
    std::string FPath;
    TPageJournalHeader FHeader;
    bool FSync = true;
    bool FNeedsFlush = false;
    // Bytes written since the last sync of the file.
    bool FUnsynced = false;
    // Whether the file's name is on the disk (its folder was flushed after it was made).
    bool FFolderSynced = false;
    // An invalidated file kept open between changes.
    bool FKept = false;
    int64_t FEnd = PageJournalHeaderSize;
    // Journaled ranges: offset -> size.
    std::map<int64_t, int64_t> FRanges;
};

enum class TPageJournalState : uint8_t {
    Missing,  // no journal file
    Invalid,  // a journal whose header fails its checks (never flushed): ignore and remove it
    Valid,    // a journal to roll back from
};

// Reads a journal left behind.
class TPageJournalReader {
public:
    TPageJournalReader() = default;
    ~TPageJournalReader();
    TPageJournalReader(const TPageJournalReader&) = delete;
    TPageJournalReader& operator=(const TPageJournalReader&) = delete;

    // Opens and checks the journal at Path (read-only).
    TPageJournalState Open(const std::string& Path);
    const TPageJournalHeader& Header() const { return FHeader; }
    // Whether an Invalid journal was invalidated by its writer (a change that ended, its
    // file kept for the next one) rather than torn.
    bool Finished() const { return FFinished; }
    // Calls Visit with each sound record in order, up to the header's count, and
    // answers how many it visited (fewer than the count when one fails its check).
    using TVisit = std::function<void(int64_t Offset, const uint8_t* Bytes, int64_t Size)>;
    uint32_t ForEachRecord(const TVisit& Visit);
    void Close() noexcept;

private:
    int FFd = -1;
    std::string FPath;
    TPageJournalHeader FHeader;
    bool FFinished = false;
};

// What a rollback does to the database file, in the engine's own terms.
struct TPageJournalTarget {
    std::function<void(int64_t Offset, const void* Bytes, int64_t Size)> Write;
    std::function<void(int64_t Size)> SetSize;
    std::function<void()> Flush;
};
// Puts every image of a Valid journal back, sets the file's size to the size it had
// before the change and flushes it. Answers the number of records put back.
uint32_t RollBackPageJournal(TPageJournalReader& Reader, const TPageJournalTarget& Target);
// Removes a journal once it has been rolled back or found invalid: invalidated first
// when it can be written to (a removal not yet on the disk then never brings back a
// journal that would roll back again), then unlinked and the folder flushed. A missing
// file is no error.
void RemovePageJournal(const std::string& Path);
// Whether a file exists at Path.
bool PageJournalExists(const std::string& Path);
// The whole recovery on a plain file, for an engine that needs nothing of its own on
// the way: a Valid journal at JournalPath is rolled back into the file at DatabasePath
// (written directly, flushed), and a Valid or Invalid one is removed. The caller holds
// whatever lock keeps writers out. Answers what was found.
TPageJournalState RecoverDatabaseFile(const std::string& DatabasePath, const std::string& JournalPath);

}  // namespace common
