// The writes that page gains keep back in a file opened exclusively: the growth, the
// whole map pages and the header that a gain changes stay in memory (the free-space
// maps and the header copy answer from what they kept) until a commit writes its pages,
// a rollback ends, the file is read where they lie, flushed or closed.

#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace qr4 {

bool TQR4DiskPageManager::DeferWrite(const void* Buffer, int32_t Count, int64_t Position, int32_t Code) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (!KeepsWritesBack()) return false;
    if (common::KeepWrite(FDeferredWrites, Buffer, Count, Position, Code)) return true;
    // A write over part of one kept back would have to be merged with it: both go now.
    WriteOutDeferredWrites();
    return false;
}

void TQR4DiskPageManager::WriteOutBeforeWrite() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (!KeepsWritesBack()) WriteOutNow();
}

void TQR4DiskPageManager::WriteOutNow() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (FDeferredFileSize >= 0 || !FDeferredWrites.empty()) WriteOutDeferredWrites();
}

void TQR4DiskPageManager::WriteOutBeforeRead(int64_t Position, int64_t Count) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (FDeferredFileSize < 0 && FDeferredWrites.empty()) return;
    const bool reaches = FDeferredFileSize >= 0 && (FKnownFileSize < 0 || Position + Count > FKnownFileSize);
    if (reaches || common::MeetsKeptWrite(FDeferredWrites, Position, Count)) WriteOutDeferredWrites();
}

void TQR4DiskPageManager::WriteOutDeferredWrites() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (FDeferredFileSize >= 0) {
        const int64_t size = FDeferredFileSize;
        FKnownFileSize = -1;
        FDatabaseFile.SetSize(size);
        FKnownFileSize = size;
        FDeferredFileSize = -1;
    }
    // The pages in the order of their positions (a page's bit before its extent is
    // marked full), the header, which lies before them, last.
    const auto writeOut = [&](common::TKeptWrites::iterator it) {
        FDatabaseFile.WriteBuffer(it->second.Bytes.data(), static_cast<int64_t>(it->second.Bytes.size()), it->first,
                                  it->second.Code);
        FDeferredWrites.erase(it);
    };
    for (auto it = FDeferredWrites.lower_bound(FOffsetToFirstPage); it != FDeferredWrites.end();
         it = FDeferredWrites.lower_bound(FOffsetToFirstPage))
        writeOut(it);
    while (!FDeferredWrites.empty()) writeOut(FDeferredWrites.begin());
}

bool TQR4DiskPageManager::HasDeferredWrites() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    return FDeferredFileSize >= 0 || !FDeferredWrites.empty();
}

void TQR4DiskPageManager::DropDeferredWrites() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    FDeferredWrites.clear();
    FDeferredFileSize = -1;
}

}  // namespace qr4
