#include "qr4/storage/pages/QR4DatabaseJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os/OSError.h"

namespace qr4 {

namespace {

// The unit of the bytes outside the page geometry.
constexpr int64_t BlockSize = 4096;

}  // namespace

TQR4DatabaseJournal::~TQR4DatabaseJournal() { Detach(); }

void TQR4DatabaseJournal::Attach(platform::File* Database, const std::string& DatabasePath) {
    Detach();
    FDatabase = Database;
    FDatabasePath = DatabasePath;
    FHeaderOffset = 0;
    FFirstPageOffset = 0;
    FPageSize = 0;
}

void TQR4DatabaseJournal::Detach() noexcept {
    // The file kept between changes goes (its writer has the file to itself); a change
    // still open leaves its journal for the next open.
    if (FWriter) {
        FWriter->Release();
        FWriter->Abandon();
    }
    FWriter.reset();
    FDatabase = nullptr;
}

void TQR4DatabaseJournal::SetGeometry(int64_t HeaderOffset, int64_t FirstPageOffset, int32_t PageSize) {
    // Units may not change under a journal that is open: one taken in the old units
    // could meet a new one in part.
    if (Active()) return;
    FHeaderOffset = HeaderOffset;
    FFirstPageOffset = FirstPageOffset;
    FPageSize = PageSize;
}

bool TQR4DatabaseJournal::Active() const { return FWriter && FWriter->IsOpen(); }

TQR4DatabaseJournal::TUnit TQR4DatabaseJournal::UnitOf(int64_t Pos) const {
    const bool paged = FPageSize > 0 && FFirstPageOffset > FHeaderOffset;
    if (paged && Pos >= FFirstPageOffset) {
        const int64_t start = FFirstPageOffset + (Pos - FFirstPageOffset) / FPageSize * FPageSize;
        return {start, start + FPageSize};
    }
    if (paged && Pos >= FHeaderOffset) return {FHeaderOffset, FFirstPageOffset};
    const int64_t start = Pos / BlockSize * BlockSize;
    return {start, paged ? std::min(start + BlockSize, FHeaderOffset) : start + BlockSize};
}

void TQR4DatabaseJournal::Begin() {
    if (Active()) return;
    if (!FWriter) FWriter = std::make_unique<common::TPageJournalWriter>();
    // Synced when the change asks for that (SetDurable), from then until its end.
    FWriter->Create(common::PageJournalName(FDatabasePath), static_cast<int64_t>(FDatabase->Size()),
                    static_cast<uint32_t>(std::max(FPageSize, 0)), FWantDurable);
}

void TQR4DatabaseJournal::SetDurable(bool Durable) {
    FWantDurable = Durable;
    if (Active()) FWriter->SetSync(Durable);
}

bool TQR4DatabaseJournal::Durable() const { return Active() && FWriter->Syncs(); }

void TQR4DatabaseJournal::FlushJournal() {
    // Every record so far and the header with one flush of the journal (and of its
    // folder, once per file); each flush of a durable change waits for the disk.
    FWriter->Flush();
}

void TQR4DatabaseJournal::AppendUnit(const TUnit& Unit) {
    const int64_t end = std::min(Unit.End, FWriter->DatabaseSize());
    if (Unit.Start >= end || FWriter->Covers(Unit.Start, end - Unit.Start)) return;
    std::vector<uint8_t> image(static_cast<size_t>(end - Unit.Start));
    size_t got = 0;
    try {
        got = FDatabase->ReadAt(static_cast<uint64_t>(Unit.Start), image.data(), image.size());
    } catch (const platform::EOSError& e) {
        throw common::EPageJournal("read the database for", FWriter->Path(), e.ErrorCode());
    }
    // The file never shrinks below the journal's size but through BeforeResize.
    if (got != image.size()) throw common::EPageJournal("read the database for", FWriter->Path(), EIO);
    FWriter->Append(Unit.Start, image.data(), static_cast<int64_t>(image.size()));
}

void TQR4DatabaseJournal::Protect(int64_t Pos, int64_t Count) {
    const int64_t size = FWriter->DatabaseSize();
    if (Pos >= size) return;
    const int64_t end = Pos + std::min(Count, size - Pos);
    for (int64_t at = Pos; at < end;) {
        const TUnit unit = UnitOf(at);
        AppendUnit(unit);
        at = unit.End;
    }
}

void TQR4DatabaseJournal::BeforeWrite(int64_t Pos, int64_t Count) { BeforeWrites(&Pos, &Count, 1); }

void TQR4DatabaseJournal::BeforeWrites(const int64_t* Positions, const int64_t* Counts, int32_t N) {
    if (FDatabase == nullptr) return;
    Begin();
    for (int32_t i = 0; i < N; ++i)
        if (Positions[i] >= 0 && Counts[i] > 0) Protect(Positions[i], Counts[i]);
    FlushJournal();
}

void TQR4DatabaseJournal::BeforeResize(int64_t NewSize) {
    if (FDatabase == nullptr) return;
    Begin();
    const int64_t size = std::min(static_cast<int64_t>(FDatabase->Size()), FWriter->DatabaseSize());
    // Only the data of the part cut off: a hole comes back as the zeros it reads as when
    // the rollback sets the size again.
    for (int64_t at = NewSize; at < size;) {
        const off_t data = ::lseek(FDatabase->Descriptor(), static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 || data >= size) break;
        off_t hole = ::lseek(FDatabase->Descriptor(), data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = static_cast<off_t>(size);
        Protect(data, hole - data);
        at = hole;
    }
    FlushJournal();
}

void TQR4DatabaseJournal::Finish() {
    if (!Active()) return;
    // A durable change ends durably: its invalidation reaches the disk, and the file
    // stays for the next change. Another one is invalidated and removed without a wait.
    FWriter->Finish(FWriter->Syncs(), true);
}

TQR4JournalRecovery TQR4DatabaseJournal::Recover(const std::string& DatabasePath) {
    const std::string journal = common::PageJournalName(DatabasePath);
    if (!common::PageJournalExists(journal)) return TQR4JournalRecovery::None;
    platform::File database;
    try {
        database.Open(DatabasePath, platform::FileAccess::ReadWrite, platform::FileShare::None,
                      platform::FileDisposition::OpenExisting);
    } catch (const platform::EShareViolation&) {
        // Another open has the file. While it holds the writer marker the journal is its
        // writer's; an exclusive open elsewhere keeps this one out anyway. The marker is
        // tried for a moment: this probe's hold ends when it closes.
        try {
            platform::File probe(DatabasePath, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                                 platform::FileDisposition::OpenExisting);
            if (!probe.TryTakeWriterMarker()) return TQR4JournalRecovery::LiveWriter;
        } catch (const platform::EShareViolation&) {
            return TQR4JournalRecovery::LiveWriter;
        } catch (const platform::EOSError&) {
        }
        return TQR4JournalRecovery::Refused;
    } catch (const platform::EOSError& e) {
        if (e.ErrorCode() == EACCES || e.ErrorCode() == EROFS || e.ErrorCode() == EPERM)
            return TQR4JournalRecovery::Refused;
        throw;
    }
    common::TPageJournalReader reader;
    const common::TPageJournalState state = reader.Open(journal);
    if (state == common::TPageJournalState::Missing) return TQR4JournalRecovery::None;
    if (state == common::TPageJournalState::Valid) {
        common::TPageJournalTarget target;
        target.Write = [&](int64_t Offset, const void* Bytes, int64_t Size) {
            database.WriteAt(static_cast<uint64_t>(Offset), Bytes, static_cast<size_t>(Size));
        };
        target.SetSize = [&](int64_t Size) { database.SetSize(static_cast<uint64_t>(Size)); };
        target.Flush = [&] { database.Flush(); };
        common::RollBackPageJournal(reader, target);
    }
    reader.Close();
    common::RemovePageJournal(journal);
    return state == common::TPageJournalState::Valid ? TQR4JournalRecovery::RolledBack
                                                     : TQR4JournalRecovery::Discarded;
}

}  // namespace qr4
