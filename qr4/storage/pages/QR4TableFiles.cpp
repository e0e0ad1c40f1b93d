/*
 * Stores a table's metadata, most-updated data, PFS map and lock area, each through its own
 * internal file handle. Metadata passes as raw bytes between a caller's stream and the handle's
 * buffer. The PFS map is parsed by LoadFile into public members, changed there by AddPage or by
 * callers, and reaches the file again only through SaveFile; snapshots copy those members without
 * touching the file. The locks file stores no count of its own and derives the session count from
 * its size.
 */
#include "qr4/storage/pages/QR4TableFiles.h"

#include <cstring>

#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgAddPFSPage = 64361;
constexpr int32_t MsgStreamSize = 64392;
constexpr int32_t MsgNilPointer = 64424;
constexpr int32_t MsgBadSize = 64495;
// CreateFile multiplies by this and OpenFile divides by it, so changing it would alter the session
// count read from existing files.
constexpr int32_t LockBytesPerSession = 11;
// Bytes taken by PageCount at the start of the PFS-map file; the items follow directly.
constexpr int32_t PageCountSize = 4;

// Assembles the value lowest byte first, independent of the machine's byte order: 05 01 00 00
// gives 5 + 256 = 261. The shifts are done unsigned so that a high top byte does not shift into a
// sign bit.
int32_t GetInt32(const uint8_t* Src) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Src[i]} << (8 * i);
    return static_cast<int32_t>(v);
}

void PutInt32(uint8_t* Dest, int32_t Value) {
    for (int i = 0; i < 4; ++i) Dest[i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
}

}  // namespace

// ---- Metadata file ----------------------------------------------------------------------------

TQR4TableMetadataFile::TQR4TableMetadataFile(TQR4DiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, QR4PageTypeIDTableMetadata) {}

int32_t TQR4TableMetadataFile::CreateFile(int32_t SessionID, int32_t ObjectID) {
    FHandle.CreateFile(SessionID, ObjectID);
    return FHandle.StartPageNo();
}

void TQR4TableMetadataFile::DeleteFile(int32_t SessionID, int32_t aStartPageNo) {
    FHandle.DeleteFile(SessionID, aStartPageNo);
}

void TQR4TableMetadataFile::EmptyFile(int32_t SessionID) { FHandle.EmptyFile(SessionID); }

// Replaces the stream's content and leaves it at position 0, ready for reading. An empty file
// raises 10667 before the stream is touched.
void TQR4TableMetadataFile::ReadFile(int32_t SessionID, int32_t aStartPageNo, TQR4Stream& ms) {
    FHandle.OpenFile(aStartPageNo, false);
    FHandle.ReadFile(SessionID);
    if (FHandle.Size() <= 0) RaiseQR4Error(10667, MsgBadSize, {FHandle.Size()});
    ms.SetSize(FHandle.Size());
    ms.SetPosition(0);
    ms.WriteBuffer(FHandle.Buffer(), FHandle.Size());
    ms.SetPosition(0);
}

// Accepts sizes from 1 to INT32_MAX, because the file's resize takes a 32-bit size and ReadFile
// refuses an empty file.
void TQR4TableMetadataFile::WriteFile(int32_t SessionID, int32_t aStartPageNo, TQR4Stream& ms) {
    FHandle.OpenFile(aStartPageNo, false);
    const int64_t size = ms.Size();
    if (size <= 0 || size > INT32_MAX) RaiseQR4Error(10668, MsgBadSize, {FHandle.Size()});
    FHandle.ReadFile(SessionID);
    FHandle.ResizeFileData(static_cast<int32_t>(size));
    // The whole stream is stored wherever the caller left its position, and the caller gets it
    // back at 0.
    ms.SetPosition(0);
    ms.ReadBuffer(FHandle.Buffer(), size);
    ms.SetPosition(0);
    FHandle.WriteFile(SessionID);
}

// ---- Most-updated file --------------------------------------------------------------------------

TQR4TableMostUpdatedFile::TQR4TableMostUpdatedFile(TQR4DiskPageManager* PageManager,
                                                   TQR4IsPageSynchronizationRequired IsSynchronizationRequired)
    : LPageManager(PageManager),
      FHandle(PageManager, QR4PageTypeIDTableMostUpdated, std::move(IsSynchronizationRequired)) {}

int32_t TQR4TableMostUpdatedFile::CreateFile(int32_t SessionID, int32_t ObjectID) {
    FHandle.CreateFile(SessionID, ObjectID);
    return FHandle.StartPageNo();
}

// ---- PFS-map file --------------------------------------------------------------------------------

TQR4TablePFSMapFile::TQR4TablePFSMapFile(TQR4DiskPageManager* aPageManager,
                                         TQR4IsPageSynchronizationRequired IsSynchronizationRequired)
    : LPageManager(aPageManager),
      FHandle(aPageManager, PageTypeIDTablePFSMap, std::move(IsSynchronizationRequired)) {}

// Creation always runs under session -2, while EmptyFile, LoadFile and SaveFile use the session
// they are given.
int32_t TQR4TablePFSMapFile::CreateFile(int32_t ObjectID) {
    FHandle.CreateFile(-2, ObjectID);
    return FHandle.StartPageNo();
}

void TQR4TablePFSMapFile::EmptyFile(int32_t SessionID) {
    FHandle.EmptyFile(SessionID);
    TablePFSPageMapItems.clear();
    PageCount = 0;
    TablePFSPageCount = 0;
}

void TQR4TablePFSMapFile::LoadFile(int32_t SessionID) {
    FHandle.ReadFile(SessionID);
    const int32_t size = FHandle.Size();
    // A zero size is a valid empty map, the form SaveFile leaves when there are no PFS pages.
    // Sizes 1 to 3 cannot hold the page count and raise 10481.
    if (size == 0) {
        TablePFSPageMapItems.clear();
        PageCount = 0;
        TablePFSPageCount = 0;
        return;
    }
    if (size < PageCountSize)
        RaiseQR4Error(10481, MsgStreamSize, {size, PageCountSize});
    // A file of 4 bytes gives 0 items; bytes after the last whole item are ignored.
    const int32_t count = (size - PageCountSize) / TQR4TablePFSPageMapItem::StoredSize;
    std::vector<TQR4TablePFSPageMapItem> items;
    items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        items.push_back(TQR4TablePFSPageMapItem::ReadFrom(FHandle.Buffer() + PageCountSize +
                                                          int64_t{i} * TQR4TablePFSPageMapItem::StoredSize));
    // Members are set only after the items have been built, so an exception while reading them
    // leaves the old map complete.
    PageCount = GetInt32(FHandle.Buffer());
    TablePFSPageMapItems = std::move(items);
    TablePFSPageCount = count;
}

void TQR4TablePFSMapFile::SaveFile(int32_t SessionID) {
    // PageCount is not stored in this case, so the next LoadFile sets it to 0.
    if (TablePFSPageCount == 0) {
        FHandle.EmptyFile(SessionID);
        return;
    }
    FHandle.ResizeFileData(PageCountSize + TablePFSPageCount * TQR4TablePFSPageMapItem::StoredSize);
    PutInt32(FHandle.Buffer(), PageCount);
    // The loop is bound by TablePFSPageCount, not by the vector's length. Code that changes the
    // public vector must keep the two equal, or items are lost or read past the end.
    for (int32_t i = 0; i < TablePFSPageCount; ++i)
        TablePFSPageMapItems[static_cast<size_t>(i)].WriteTo(FHandle.Buffer() + PageCountSize +
                                                            int64_t{i} * TQR4TablePFSPageMapItem::StoredSize);
    FHandle.WriteFile(SessionID);
}

// A page may appear once; a repeat raises 10480 with the index where it was found. The new item
// starts with 0 records, and PageCount is not changed here.
void TQR4TablePFSMapFile::AddPage(int32_t, int32_t PageNo) {
    for (int32_t i = 0; i < TablePFSPageCount; ++i) {
        const TQR4TablePFSPageMapItem& item = TablePFSPageMapItems[static_cast<size_t>(i)];
        if (item.PageNo == PageNo)
            RaiseQR4Error(10480, MsgAddPFSPage, {TablePFSPageCount, i, item.PageNo, PageNo});
    }
    TablePFSPageMapItems.push_back({PageNo, 0});
    ++TablePFSPageCount;
}

int64_t TQR4TablePFSMapFile::GetTableRecordCount() const {
    // Summed in 64 bits, as the total over many pages may exceed a 32-bit count. Pages with 3, 0
    // and 5 records give 8.
    int64_t count = 0;
    for (const auto& item : TablePFSPageMapItems) count += item.PageRecordCount;
    return count;
}

std::unique_ptr<TQR4TablePFSMapState> TQR4TablePFSMapFile::SaveState() const {
    // RecordCount of the new snapshot keeps its initial 0, since SaveStateTo does not fill it; a
    // caller that needs it calls GetTableRecordCount.
    auto state = std::make_unique<TQR4TablePFSMapState>();
    SaveStateTo(*state);
    return state;
}

// Item by item while To has the room (a snapshot filled again at every change of a
// transaction holds a few items; the vector's copy would call memmove for them).
void TQR4TablePFSMapFile::CopyItems(const std::vector<TQR4TablePFSPageMapItem>& From,
                                    std::vector<TQR4TablePFSPageMapItem>& To) {
    const size_t count = From.size();
    // Past this test the resize cannot reallocate. With 6 items going into a vector of capacity 8
    // that holds 2, it grows to 6 in place and each item is then assigned; a longer target is cut
    // to length.
    if (count > To.capacity() || count > 16) {
        To = From;
        return;
    }
    To.resize(count);
    for (size_t i = 0; i < count; ++i) To[i] = From[i];
}

void TQR4TablePFSMapFile::RaiseNoState() { RaiseQR4Error(10840, MsgNilPointer); }

// ---- Locks file ------------------------------------------------------------------------------------

TQR4TableLocksFile::TQR4TableLocksFile(TQR4DiskPageManager* PageManager, const TQR4LockParams& aLockParams)
    : LPageManager(PageManager), FHandle(PageManager, PageTypeIDTableLocks), FLockParams(aLockParams) {}

int32_t TQR4TableLocksFile::CreateFile(int32_t aMaxSessionCount, int32_t ObjectID) {
    FMaxSessionCount = aMaxSessionCount;
    // Widened before multiplying: 200,000,000 sessions would need 2,200,000,000 bytes, more than
    // an int32_t holds.
    FHandle.CreateFile(int64_t{aMaxSessionCount} * LockBytesPerSession, ObjectID);
    return FHandle.StartPageNo();
}

bool TQR4TableLocksFile::OpenFile(int32_t aStartPageNo) {
    const bool opened = FHandle.OpenFile(aStartPageNo);
    // The inverse of CreateFile: 1100 bytes mean 100 sessions. A failed open sets the count to 0
    // instead of keeping an earlier one.
    FMaxSessionCount = opened ? static_cast<int32_t>(FHandle.Size() / LockBytesPerSession) : 0;
    return opened;
}

void TQR4TableLocksFile::DeleteFile(int32_t, int32_t aStartPageNo) { FHandle.DeleteFile(aStartPageNo); }

}  // namespace qr4
