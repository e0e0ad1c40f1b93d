#pragma once
// The rollback journal of a format-4 database file, `<file>-journal`: before a change
// overwrites bytes of the file in place, the old image of every unit the write touches
// goes into the journal, and the journal reaches the disk before the write does. Once
// the file is flushed the journal is invalidated; after a durable change its file stays,
// invalid on the disk, for the next change to rewrite, and goes at the close. A process
// that dies in between leaves a journal from which the next open puts the file back as
// it stood when the change began.
//
// Units are whole pages, the header area from the header to the first page, and
// blocks of 4 KiB before the header (a database inside an executable) or while the
// page geometry is not known yet. Images are taken as stored: enciphered pages stay
// enciphered. Bytes at or past the file's size when the change began need none; the
// rollback cuts the file back to that size.
//
// A journal's writer lives while it holds the database file open for writing: shared
// read-write opens hold the file's writer marker, an exclusive open keeps every other
// open out. So a journal found while the file can be had exclusively has no writer;
// one found while another open holds the writer marker belongs to a live writer.

#include <cstdint>
#include <memory>
#include <string>

#include "common/PageJournal.h"
#include "platform/os/File.h"

namespace qr4 {

// What an open found beside the file.
enum class TQR4JournalRecovery : uint8_t {
    None,        // no journal
    RolledBack,  // a valid journal put back and removed
    Discarded,   // a torn or invalid journal removed
    LiveWriter,  // a journal of a writer that still has the file open: left alone
    Refused,     // a journal without a writer that this open may not roll back
};

class TQR4DatabaseJournal {
public:
    TQR4DatabaseJournal() = default;
    // A journal still open is left as it is, for the next open to roll back.
    ~TQR4DatabaseJournal();
    TQR4DatabaseJournal(const TQR4DatabaseJournal&) = delete;
    TQR4DatabaseJournal& operator=(const TQR4DatabaseJournal&) = delete;

    // Journals the changes made through Database (open for writing) at DatabasePath.
    void Attach(platform::File* Database, const std::string& DatabasePath);
    // Closes a journal still open without removing it; nothing is journaled after.
    void Detach() noexcept;
    bool Attached() const { return FDatabase != nullptr; }
    // The page geometry of the file: where its header starts, where its pages start,
    // and their size.
    void SetGeometry(int64_t HeaderOffset, int64_t FirstPageOffset, int32_t PageSize);

    // Before a write of Count bytes at Pos: the journal is begun when none is open, the
    // images of the units the write touches are in it, and it is flushed.
    void BeforeWrite(int64_t Pos, int64_t Count);
    // The same for several ranges at once (Positions[i], Counts[i]), with one flush.
    void BeforeWrites(const int64_t* Positions, const int64_t* Counts, int32_t N);
    // Before the file's size is set to NewSize: what a cut removes is journaled.
    void BeforeResize(int64_t NewSize);
    // Whether a change is being journaled (the file holds writes not yet flushed).
    bool Active() const;
    // Whether the journal of the change reaches the disk before each write in place
    // (else it only guards against a process that dies). Once a change's journal was
    // made durable it stays so until the change ends.
    void SetDurable(bool Durable);
    bool Durable() const;
    // The change is in the database file (flushed there first when the journal was
    // durable): the journal is invalidated; a durable one's file stays, invalid on the
    // disk, for the next change to rewrite (Detach removes it), another one is removed.
    void Finish();

    // Checks for a journal beside the file at DatabasePath before an open and rolls the
    // file back from it, under an exclusive open of its own, when no writer has the file
    // (see the notes above). A journal whose file this process may not write, or that
    // readers keep from being rolled back, is Refused.
    static TQR4JournalRecovery Recover(const std::string& DatabasePath);

private:
    struct TUnit {
        int64_t Start;
        int64_t End;
    };
    TUnit UnitOf(int64_t Pos) const;
    void Begin();
    void Protect(int64_t Pos, int64_t Count);
    void AppendUnit(const TUnit& Unit);
    // Flushes the journal's records and, when asked, makes them durable.
    void FlushJournal();

    platform::File* FDatabase = nullptr;
    std::string FDatabasePath;
    std::unique_ptr<common::TPageJournalWriter> FWriter;
    int64_t FHeaderOffset = 0;
    int64_t FFirstPageOffset = 0;
    int32_t FPageSize = 0;
    bool FWantDurable = false;
};

}  // namespace qr4
