/*
 * Saves the old bytes of a database file before a change overwrites them, and puts them back if
 * the change was cut short. A writer goes through Create, Append, Flush and Finish; the database
 * may be written in place only once Flush has returned, and Finish may run only once those writes
 * are flushed. Append places checksummed records at FEnd and notes their ranges in FRanges, from
 * which Covers and the header's record count are answered. The reader checks the same encoding on
 * the way back and feeds RollBackPageJournal, which RecoverDatabaseFile wraps for a plain file.
 * The step hook is process-wide and sits behind a mutex.
 */
#include "common/PageJournal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "common/CRC32.h"

namespace common {

namespace {

// Exactly eight bytes with no terminating zero, so it has to be copied and compared by length, not
// as a string.
constexpr char JournalMagic[8] = {'Q', 'R', 'P', 'J', 'R', 'N', 'L', '\x1a'};
// The checksum field starts right after these bytes. Finish and RemovePageJournal zero the same
// span, which destroys the magic, and Open looks for those zeros to recognise a finished journal.
constexpr size_t JournalHeaderCheckedSize = 32;

// A function-local static is built on first use, so the hook can be set from another file's static
// initialiser.
std::mutex& JournalHookMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reference may be touched only while JournalHookMutex is held.
TPageJournalStepHook& JournalHook() {
    static TPageJournalStepHook hook;
    return hook;
}

// Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03 02 01.
void PutJournalU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutJournalI64(uint8_t* p, int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
uint32_t GetJournalU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Collects the bits in an unsigned value, highest byte first, because shifting into the sign bit
// of a signed one is not portable.
int64_t GetJournalI64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// Carries the raw running state, so that several pieces can be chained. Callers start from
// 0xFFFFFFFF and invert the result at the end.
uint32_t JournalCrc(uint32_t crc, const void* data, int64_t size) { return UpdateCRC32(crc, data, size); }

// Only the first 12 bytes of head are covered, because the checksum itself sits at byte 12. Append
// can therefore compute it before that field is filled, and the reader after.
uint32_t JournalRecordCrc(uint32_t salt, const uint8_t* head, const uint8_t* image, int64_t size) {
    uint8_t saltBytes[4];
    PutJournalU32(saltBytes, salt);
    uint32_t crc = JournalCrc(0xFFFFFFFFu, saltBytes, 4);
    crc = JournalCrc(crc, head, 12);
    crc = JournalCrc(crc, image, size);
    return crc ^ 0xFFFFFFFFu;
}

// The checksum goes in last because it covers the fields written above it; the initial clearing
// keeps the rest of the sector zero.
void EncodeJournalHeader(const TPageJournalHeader& h, uint8_t* out) {
    std::memset(out, 0, PageJournalHeaderSize);
    std::memcpy(out, JournalMagic, 8);
    PutJournalU32(out + 8, h.Version);
    PutJournalU32(out + 12, h.PageSize);
    PutJournalI64(out + 16, h.DatabaseSize);
    PutJournalU32(out + 24, h.RecordCount);
    PutJournalU32(out + 28, h.Salt);
    PutJournalU32(out + 32, JournalCrc(0xFFFFFFFFu, out, JournalHeaderCheckedSize) ^ 0xFFFFFFFFu);
}

// The checksum is tested before any field is taken over. A header with a good checksum but another
// version still fills h before the answer is false.
bool DecodeJournalHeader(const uint8_t* in, TPageJournalHeader& h) {
    if (std::memcmp(in, JournalMagic, 8) != 0) return false;
    if (GetJournalU32(in + 32) != (JournalCrc(0xFFFFFFFFu, in, JournalHeaderCheckedSize) ^ 0xFFFFFFFFu)) return false;
    h.Version = GetJournalU32(in + 8);
    h.PageSize = GetJournalU32(in + 12);
    h.DatabaseSize = GetJournalI64(in + 16);
    h.RecordCount = GetJournalU32(in + 24);
    h.Salt = GetJournalU32(in + 28);
    return h.Version == PageJournalVersion && h.DatabaseSize >= 0;
}

// A single pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: if
// 500 of 528 bytes at offset 512 are taken, the next call writes 28 at 1012. Offsets are explicit,
// so the descriptor's own position plays no part.
void WriteJournalBytes(int fd, const void* data, int64_t size, int64_t offset, const std::string& path) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, static_cast<size_t>(size), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EPageJournal("write", path, errno);
        }
        p += n;
        size -= n;
        offset += n;
    }
}

// Reads exactly size bytes; false at the end of the file.
bool ReadJournalBytes(int fd, void* data, int64_t size, int64_t offset, const std::string& path) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, static_cast<size_t>(size), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EPageJournal("read", path, errno);
        }
        if (n == 0) return false;
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

void SyncJournalFd(int fd, const std::string& path) {
    if (::fdatasync(fd) != 0) throw EPageJournal("flush", path, errno);
}

void SyncJournalFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "x-journal" gives ".", "/x-journal" gives "/" and "/data/x-journal" gives "/data". The root
    // case needs its own branch because cutting at slash 0 would leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EPageJournal("open folder", folder, errno);
    const int rc = ::fsync(fd);
    // Taken before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0) throw EPageJournal("flush folder", folder, error);
}

uint32_t NewJournalSalt() {
    uint32_t salt = 0;
    // GRND_NONBLOCK keeps a commit from waiting for the system's random pool; a refusal or a short
    // answer leads to the fallback.
    if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) {
        // Any value that differs from journal to journal serves.
        salt = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&salt));
    }
    return salt;
}

}  // namespace

std::string PageJournalName(const std::string& DatabaseFileName) { return DatabaseFileName + "-journal"; }

EPageJournal::EPageJournal(const std::string& Operation, const std::string& Path, int ErrorNumber)
    : std::runtime_error("Cannot " + Operation + " journal '" + Path + "': " + std::strerror(ErrorNumber)),
      FErrorNumber(ErrorNumber) {}

// Waits only for the lock, not for a running hook: a copy already taken by ReportPageJournalStep
// may still be called after this returns.
void SetPageJournalStepHook(TPageJournalStepHook aHook) {
    const std::lock_guard guard(JournalHookMutex());
    JournalHook() = std::move(aHook);
}

// The hook is copied under the lock and called outside it, so it may itself call
// SetPageJournalStepHook without deadlock. Whatever it raises passes to the code that reported the
// step.
void ReportPageJournalStep(TPageJournalStep Step) {
    TPageJournalStepHook hook;
    {
        const std::lock_guard guard(JournalHookMutex());
        if (!JournalHook()) return;
        hook = JournalHook();
    }
    hook(Step);
}

// ---- Writer ----

TPageJournalWriter::~TPageJournalWriter() { CloseFd(); }

// Clearing FKept with the descriptor keeps the rule that a kept writer has an open file. FPath and
// FRanges are left alone.
void TPageJournalWriter::CloseFd() noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FKept = false;
}

// Comparing device and inode, not just the name, notices a kept file that was deleted or replaced
// by another of the same name; writing on through the old descriptor would then fill a file that
// no recovery finds.
bool TPageJournalWriter::Keeps(const std::string& Path) const {
    if (FFd < 0 || !FKept || Path != FPath) return false;
    struct stat named {};
    struct stat held {};
    return ::stat(Path.c_str(), &named) == 0 && ::fstat(FFd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

void TPageJournalWriter::Create(const std::string& Path, int64_t DatabaseSize, uint32_t PageSize, bool Sync) {
    // A journal in progress has to end through Finish or Abandon before another can begin.
    if (FFd >= 0 && !FKept) throw EPageJournal("create", Path, EBUSY);
    // A kept file is rewritten in place: its invalid header is on the disk, and the
    // records of the journals it held before fail the new salt. Its name is on the disk
    // too (flushed with its first journal).
    const bool reused = Keeps(Path);
    if (!reused) {
        CloseFd();
        const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw EPageJournal("create", Path, errno);
        FFd = fd;
        FFolderSynced = false;
    }
    FKept = false;
    FPath = Path;
    FHeader = TPageJournalHeader{};
    FHeader.PageSize = PageSize;
    FHeader.DatabaseSize = DatabaseSize;
    FHeader.Salt = NewJournalSalt();
    FSync = Sync;
    // Set even without records: a change that only appends still relies on the header's
    // DatabaseSize to cut the file back.
    FNeedsFlush = true;
    FUnsynced = true;
    FEnd = PageJournalHeaderSize;
    FRanges.clear();
    try {
        // The count in this first header is 0, so a journal found before its first Flush puts back
        // no image and only sets the size, which fits because nothing was overwritten yet.
        WriteHeader();
    } catch (...) {
        CloseFd();
        ::unlink(Path.c_str());
        throw;
    }
}

void TPageJournalWriter::WriteHeader() {
    uint8_t bytes[PageJournalHeaderSize];
    EncodeJournalHeader(FHeader, bytes);
    WriteJournalBytes(FFd, bytes, PageJournalHeaderSize, 0, FPath);
}

// Looks up the last range that starts at or before Offset; that one range must hold the whole
// request. The end is clipped as Append clips it: with a DatabaseSize of 10000, a request for 4096
// bytes at 8192 ends at 10000 and is covered by the stored range 8192 with size 1808.
bool TPageJournalWriter::Covers(int64_t Offset, int64_t Size) const {
    if (Offset >= FHeader.DatabaseSize || Size <= 0) return true;
    auto it = FRanges.upper_bound(Offset);
    if (it == FRanges.begin()) return false;
    --it;
    const int64_t end = std::min(Offset + Size, FHeader.DatabaseSize);
    return it->first <= Offset && it->first + it->second >= end;
}

void TPageJournalWriter::Append(int64_t Offset, const void* Bytes, int64_t Size) {
    if (FFd < 0) throw EPageJournal("append to", FPath, EBADF);
    if (Offset < 0 || Size < 0) throw EPageJournal("append to", FPath, EINVAL);
    if (Covers(Offset, Size)) return;
    // Covers answered false, so Offset lies below DatabaseSize and the clipped size is positive.
    const int64_t size = std::min(Size, FHeader.DatabaseSize - Offset);
    // A range that meets a journaled one in part cannot be told apart on rollback.
    auto next = FRanges.lower_bound(Offset);
    // With 4096 bytes journaled at 4096, an append of 4096 bytes at 2048 would end at 6144 and is
    // refused here; the test below catches an earlier range that reaches into this one.
    if (next != FRanges.end() && next->first < Offset + size) throw EPageJournal("append to", FPath, EINVAL);
    if (next != FRanges.begin()) {
        const auto prev = std::prev(next);
        if (prev->first + prev->second > Offset) throw EPageJournal("append to", FPath, EINVAL);
    }
    std::vector<uint8_t> record(static_cast<size_t>(PageJournalRecordHeaderSize + size));
    PutJournalI64(record.data(), Offset);
    PutJournalU32(record.data() + 8, static_cast<uint32_t>(size));
    std::memcpy(record.data() + PageJournalRecordHeaderSize, Bytes, static_cast<size_t>(size));
    PutJournalU32(record.data() + 12, JournalRecordCrc(FHeader.Salt, record.data(), record.data() + PageJournalRecordHeaderSize, size));
    // FEnd and FRanges move on only after this write succeeds, so after a failure the next record
    // goes to the same position and the count does not include the lost one.
    WriteJournalBytes(FFd, record.data(), static_cast<int64_t>(record.size()), FEnd, FPath);
    FEnd += static_cast<int64_t>(record.size());
    FRanges.emplace(Offset, size);
    FNeedsFlush = true;
    // Reported last, so a hook that raises finds the writer's state already matching the file.
    ReportPageJournalStep(TPageJournalStep::JournalWritten);
}

void TPageJournalWriter::Flush() {
    if (FFd < 0 || FKept) throw EPageJournal("flush", FPath, EBADF);
    const bool written = FNeedsFlush;
    if (written) {
        // The records and the header that counts them reach the disk with one flush:
        // nothing of the change is written in place before it returns, and a record
        // that did not arrive whole fails its check and ends the walk there.
        FHeader.RecordCount = static_cast<uint32_t>(FRanges.size());
        WriteHeader();
        FUnsynced = true;
        FNeedsFlush = false;
    }
    // Without syncing, FUnsynced stays set across flushes. Once SetSync turns syncing on, the next
    // Flush therefore also brings the earlier bytes to the disk, even when it writes nothing
    // itself.
    if (FSync && FUnsynced) {
        SyncJournalFd(FFd, FPath);
        // Syncing the file does not guarantee that its directory entry is durable, and without the
        // name recovery could not find the journal. Once per created file is enough.
        if (!FFolderSynced) SyncJournalFolder(FPath);
        FFolderSynced = true;
        FUnsynced = false;
    }
    if (written) ReportPageJournalStep(TPageJournalStep::JournalFlushed);
}

void TPageJournalWriter::SetSync(bool Sync) {
    // Ignored on a closed or kept file, since Create sets FSync anew.
    if (!IsOpen() || !Sync) return;
    FSync = true;
}

void TPageJournalWriter::Finish(bool Durable, bool Keep) {
    if (FFd < 0 || FKept) return;
    // The change is in the file: a journal that failed to be invalidated must still go,
    // so the removal follows whatever the invalidation met (at worst a machine that
    // stops brings back a journal that takes this change back, whole).
    static constexpr uint8_t zeros[JournalHeaderCheckedSize] = {};
    // True also when no cut was needed; past the limit, everything behind the 512-byte header
    // goes.
    const bool cut = FEnd <= KeptJournalLimit || ::ftruncate(FFd, PageJournalHeaderSize) == 0;
    // One attempt without a retry: a short or interrupted write counts as not invalidated and
    // leads to removal of the file below.
    const bool invalidated = ::pwrite(FFd, zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros);
    // Without Durable or FSync this is false, so such a journal is removed even when Keep is asked
    // for.
    const bool synced = invalidated && Durable && FSync && ::fdatasync(FFd) == 0;
    FRanges.clear();
    FNeedsFlush = false;
    // Only an invalidation on the disk may stay: the next change's records overwrite
    // this one's, and a header brought back by a machine that stopped would find them.
    if (Keep && cut && synced) {
        FKept = true;
        ReportPageJournalStep(TPageJournalStep::JournalRemoved);
        return;
    }
    // A name that is already gone counts as removed.
    if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) throw EPageJournal("remove", FPath, errno);
    CloseFd();
    ReportPageJournalStep(TPageJournalStep::JournalRemoved);
}

// Does nothing to a journal in progress, because both tests require FKept. If another file has
// taken the name, that file stays and only the descriptor is closed.
void TPageJournalWriter::Release() noexcept {
    // Its header is invalid on the disk: the name needs no flush of the folder to go.
    if (Keeps(FPath)) ::unlink(FPath.c_str());
    if (FKept) CloseFd();
}

// A header already written stays valid, so the next recovery treats this file like one left by a
// process that died.
void TPageJournalWriter::Abandon() noexcept {
    CloseFd();
    FRanges.clear();
    FNeedsFlush = false;
}

// ---- Reader ----

TPageJournalReader::~TPageJournalReader() { Close(); }

void TPageJournalReader::Close() noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

// Only a missing file answers Missing; other failures to open raise. An Invalid journal, including
// one shorter than its header, leaves the descriptor open until Close.
TPageJournalState TPageJournalReader::Open(const std::string& Path) {
    Close();
    FPath = Path;
    FHeader = TPageJournalHeader{};
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return TPageJournalState::Missing;
        throw EPageJournal("open", Path, errno);
    }
    FFd = fd;
    FFinished = false;
    uint8_t bytes[PageJournalHeaderSize];
    if (!ReadJournalBytes(FFd, bytes, PageJournalHeaderSize, 0, Path)) return TPageJournalState::Invalid;
    if (!DecodeJournalHeader(bytes, FHeader)) {
        // Only the span that invalidation zeroes is tested; the old checksum behind it may still
        // be there.
        FFinished = std::all_of(bytes, bytes + JournalHeaderCheckedSize, [](uint8_t b) { return b == 0; });
        return TPageJournalState::Invalid;
    }
    return TPageJournalState::Valid;
}

// Each call starts again at the first record. With images of 4096 bytes the records lie at 512,
// 4624 and 8736, each step being 16 + 4096.
uint32_t TPageJournalReader::ForEachRecord(const TVisit& Visit) {
    if (FFd < 0) return 0;
    uint32_t visited = 0;
    int64_t position = PageJournalHeaderSize;
    std::vector<uint8_t> image;
    // A record never reaches past the journal's end: a damaged size is a torn record, never
    // an allocation of the size it claims.
    struct stat info {};
    const int64_t journalSize = ::fstat(FFd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    while (visited < FHeader.RecordCount) {
        uint8_t head[PageJournalRecordHeaderSize];
        if (!ReadJournalBytes(FFd, head, PageJournalRecordHeaderSize, position, FPath)) break;
        const int64_t offset = GetJournalI64(head);
        const int64_t size = GetJournalU32(head + 8);
        // Append clips images at DatabaseSize, so a record reaching past it is damaged. This and
        // the next test come before the buffer is sized from the record's own claim.
        if (offset < 0 || offset + size > FHeader.DatabaseSize) break;
        if (position + PageJournalRecordHeaderSize + size > journalSize) break;
        image.resize(static_cast<size_t>(size));
        if (!ReadJournalBytes(FFd, image.data(), size, position + PageJournalRecordHeaderSize, FPath)) break;
        if (GetJournalU32(head + 12) != JournalRecordCrc(FHeader.Salt, head, image.data(), size)) break;
        // Reached only after the checksum matched. The buffer is reused for the next record, so
        // Visit must not hold on to the pointer.
        Visit(offset, image.data(), size);
        ++visited;
        position += PageJournalRecordHeaderSize + size;
    }
    return visited;
}

// ---- Rollback and removal ----

uint32_t RollBackPageJournal(TPageJournalReader& Reader, const TPageJournalTarget& Target) {
    // The reader must have answered Valid. Writing the same images twice gives the same file, so a
    // rollback that was interrupted can simply be run again while the journal still exists.
    const uint32_t count = Reader.ForEachRecord(
        [&](int64_t Offset, const uint8_t* Bytes, int64_t Size) { Target.Write(Offset, Bytes, Size); });
    // Drops what the change appended: a file that grew from 8192 to 12288 bytes goes back to 8192.
    Target.SetSize(Reader.Header().DatabaseSize);
    Target.Flush();
    return count;
}

void RemovePageJournal(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    // Failing to open for writing, on a read-only file for instance, does not stop the removal:
    // unlinking depends on the folder's permissions, not the file's.
    if (fd < 0) {
        if (errno == ENOENT) return;
    } else {
        static constexpr uint8_t zeros[JournalHeaderCheckedSize] = {};
        struct stat info {};
        // An empty file has no header to invalidate and is left unwritten.
        const bool written = ::fstat(fd, &info) == 0 && info.st_size > 0 &&
                             ::pwrite(fd, zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros);
        if (written) ::fdatasync(fd);
        ::close(fd);
    }
    if (::unlink(Path.c_str()) != 0) {
        if (errno == ENOENT) return;
        throw EPageJournal("remove", Path, errno);
    }
    // Makes the removal itself durable, so the name does not return after a machine stops.
    SyncJournalFolder(Path);
}

// Also true for a kept journal with a zeroed header, so a true answer does not mean there is
// something to roll back; Open tells that.
bool PageJournalExists(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0;
}

TPageJournalState RecoverDatabaseFile(const std::string& DatabasePath, const std::string& JournalPath) {
    TPageJournalReader reader;
    const TPageJournalState state = reader.Open(JournalPath);
    if (state == TPageJournalState::Missing) return state;
    if (state == TPageJournalState::Valid) {
        // Opened without O_CREAT: a missing database raises and leaves the journal where it is.
        const int fd = ::open(DatabasePath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw EPageJournal("open the database of", JournalPath, errno);
        // The descriptor is a plain int, so it has to be closed on both the failing and the normal
        // path. An exception skips the removal below, and the journal remains for another attempt.
        try {
            TPageJournalTarget target;
            target.Write = [&](int64_t Offset, const void* Bytes, int64_t Size) {
                WriteJournalBytes(fd, Bytes, Size, Offset, DatabasePath);
            };
            target.SetSize = [&](int64_t Size) {
                if (::ftruncate(fd, Size) != 0) throw EPageJournal("truncate the database of", JournalPath, errno);
            };
            target.Flush = [&] { SyncJournalFd(fd, DatabasePath); };
            RollBackPageJournal(reader, target);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    reader.Close();
    // Comes after the rollback has flushed the database; removed any earlier, the only copy of the
    // old bytes could be lost while the file is half restored.
    RemovePageJournal(JournalPath);
    return state;
}

}  // namespace common
