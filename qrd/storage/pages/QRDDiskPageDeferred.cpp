// The writes that a page gain keeps back in a file opened exclusively: the free-space
// map pages and the free-space header that the gain changes stay in memory (the maps and
// the header copy answer from memory anyway) until another write, a read of their bytes,
// a resize, a flush or the close makes the file hold them.

#include <vector>

#include "qrd/storage/pages/QRDDiskPageManager.h"

namespace qrd {

namespace {
using TFileLock = TQRDWriteLockGuard;
// The manager whose page gain this thread is inside, if any.
thread_local const TQRDDiskPageManager* GainingManager = nullptr;
}  // namespace

TQRDDiskPageManager::TPageGainFrame::TPageGainFrame(const TQRDDiskPageManager* aManager) : FOuter(GainingManager) {
    GainingManager = aManager;
}

TQRDDiskPageManager::TPageGainFrame::~TPageGainFrame() { GainingManager = FOuter; }

bool TQRDDiskPageManager::KeepsWritesBack() const { return FDefersPageGains && GainingManager == this; }

bool TQRDDiskPageManager::DeferWrite(const void* Buffer, int32_t Count, int64_t Position, int32_t Code) {
    TFileLock lock(FDatabaseFileThreadSync);
    if (!KeepsWritesBack()) return false;
    if (common::KeepWrite(FDeferredWrites, Buffer, Count, Position, Code)) return true;
    // A write over part of one kept back would have to be merged with it: both go now.
    WriteOutDeferredWrites();
    return false;
}

void TQRDDiskPageManager::WriteOutBeforeWrite() {
    TFileLock lock(FDatabaseFileThreadSync);
    if (!FDeferredWrites.empty()) WriteOutDeferredWrites();
}

void TQRDDiskPageManager::WriteOutBeforeRead(int64_t Position, int64_t Count) {
    TFileLock lock(FDatabaseFileThreadSync);
    if (common::MeetsKeptWrite(FDeferredWrites, Position, Count)) WriteOutDeferredWrites();
}

void TQRDDiskPageManager::WriteOutDeferredWrites() {
    TFileLock lock(FDatabaseFileThreadSync);
    // The pages in the order of their positions (a page's bit before its extent is
    // marked full), those that follow each other in one transfer, then the header,
    // which lies before them.
    std::vector<platform::File::Piece>& pieces = FWritePieces;  // under the file's lock
    for (auto it = FDeferredWrites.lower_bound(FOffsetToFirstPage); it != FDeferredWrites.end();
         it = FDeferredWrites.lower_bound(FOffsetToFirstPage)) {
        pieces.clear();
        int64_t end = it->first;
        for (auto next = it; next != FDeferredWrites.end() && next->first == end && next->second.Code == it->second.Code;
             ++next) {
            pieces.push_back({next->second.Bytes.data(), next->second.Bytes.size()});
            end += static_cast<int64_t>(next->second.Bytes.size());
        }
        int32_t written = 0;
        try {
            JournalBeforeWrite(it->first, end - it->first);
            FDatabaseFile->WriteBuffers(pieces.data(), static_cast<int32_t>(pieces.size()), it->first, it->second.Code,
                                        written);
        } catch (...) {
            EraseWritten(it->first, written);
            throw;
        }
        EraseWritten(it->first, written);
        NoteWrittenInPlace();
    }
    while (!FDeferredWrites.empty()) {
        const auto it = FDeferredWrites.begin();
        const auto size = static_cast<int64_t>(it->second.Bytes.size());
        JournalBeforeWrite(it->first, size);
        FDatabaseFile->WriteBuffer(it->second.Bytes.data(), size, it->first, it->second.Code);
        FDeferredWrites.erase(it);
        NoteWrittenInPlace();
    }
}

void TQRDDiskPageManager::EraseWritten(int64_t From, int32_t Count) {
    auto it = FDeferredWrites.find(From);
    for (int32_t i = 0; i < Count && it != FDeferredWrites.end(); ++i) it = FDeferredWrites.erase(it);
}

bool TQRDDiskPageManager::HasDeferredWrites() {
    TFileLock lock(FDatabaseFileThreadSync);
    return !FDeferredWrites.empty();
}

void TQRDDiskPageManager::DropDeferredWrites() noexcept { FDeferredWrites.clear(); }

}  // namespace qrd
