/*
 * Keeps a list of where internal files start, five bytes to an entry, in an internal file that
 * must itself start on page 3. The handle is readied by CreateDirectory or LoadDirectory, and one
 * of them has to run before SaveDirectory. Adding an entry and looking one up touch only the list
 * in memory, so a new entry is found at once but reaches the pages only when SaveDirectory writes
 * the whole list again.
 */
#include "qrd/storage/pages/QRDSystemDirectory.h"

#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

// "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."
constexpr int32_t MsgCreateFailed = 64643;
constexpr int32_t MsgLoadFailed = 65051;    // "Error loading system directory, files count - %d, PageNo = %d"

constexpr int32_t ErrCreateDirectory = 30392;
constexpr int32_t ErrLoadDirectory = 10633;
constexpr int32_t ErrReadItems = 11833;
constexpr int32_t ErrWriteItems = 11834;

}  // namespace

TQRDSystemDirectoryListItem TQRDSystemDirectoryListItem::Read(const uint8_t* Buffer) {
    TQRDSystemDirectoryListItem item;
    const uint8_t* p = Buffer + FirstPageNoOffset;
    // The bytes are joined low byte first whatever the host's order, and widened to unsigned
    // before the shift so that a high byte of 128 or more does not run into a sign bit. FF FF FF
    // FF comes back as -1.
    item.FirstPageNo = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    item.FileID = static_cast<TQRDDBFileType>(Buffer[FileIDOffset]);
    return item;
}

void TQRDSystemDirectoryListItem::Write(uint8_t* Buffer) const {
    const auto v = static_cast<uint32_t>(FirstPageNo);
    uint8_t* p = Buffer + FirstPageNoOffset;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    Buffer[FileIDOffset] = static_cast<uint8_t>(FileID);
}

TQRDSystemDirectory::TQRDSystemDirectory(TQRDPageManager* PageManager)
    : LPageManager(PageManager),
      FHandle(std::make_unique<TQRDInternalDBFile>(PageManager, QRDPageTypeSystemDirectory, -1, false, true,
                                                   nullptr)) {}

TQRDSystemDirectory::~TQRDSystemDirectory() = default;

void TQRDSystemDirectory::CreateDirectory() {
    FHandle->CreateFile(0, 0, dbstNone, 0);
    // LoadDirectory opens page 3 without looking anywhere else, so a directory that landed on
    // another page could not be found again.
    if (FHandle->StartPageNo() != QRDSystemDirectoryPageNo)
        RaiseQRDError(ErrCreateDirectory, MsgCreateFailed, {FHandle->StartPageNo(), QRDSystemDirectoryPageNo});
}

void TQRDSystemDirectory::LoadDirectory() {
    FHandle->OpenFile(QRDSystemDirectoryPageNo);
    FHandle->ReadFile(-1, dbstNone, 0);
    TQRDMemoryStream& stream = *FHandle->DataStream();
    const auto count = static_cast<int32_t>(stream.StreamSize() / TQRDSystemDirectoryListItem::Size);
    // The division drops a partial entry at the end: 9 bytes give a count of 1, which is refused,
    // and 12 bytes give 2.
    if (count < 2) RaiseQRDError(ErrLoadDirectory, MsgLoadFailed, {count, QRDSystemDirectoryPageNo});
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * TQRDSystemDirectoryListItem::Size);
    // The bytes are read whole before FFileList is cleared, so a failing read leaves the former
    // list in place.
    ReadBufferFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), stream, ErrReadItems);
    FFileList.clear();
    FFileList.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        FFileList.push_back(TQRDSystemDirectoryListItem::Read(bytes.data() + i * TQRDSystemDirectoryListItem::Size));
}

void TQRDSystemDirectory::SaveDirectory() {
    TQRDMemoryStream& stream = *FHandle->DataStream();
    stream.Reset();
    std::vector<uint8_t> bytes(FFileList.size() * TQRDSystemDirectoryListItem::Size);
    for (size_t i = 0; i < FFileList.size(); ++i)
        FFileList[i].Write(bytes.data() + i * TQRDSystemDirectoryListItem::Size);
    // An empty list skips the stream write, but the file is still written.
    if (!bytes.empty()) WriteBufferToStream(bytes.data(), static_cast<int32_t>(bytes.size()), stream, ErrWriteItems);
    FHandle->WriteFile(-1, dbstNone, 0);
}

void TQRDSystemDirectory::CreateFile(TQRDDBFileType FileType, int32_t FirstPageNo) {
    TQRDSystemDirectoryListItem item;
    item.FirstPageNo = FirstPageNo;
    item.FileID = FileType;
    FFileList.push_back(item);
}

// Entries are tried in the order they were added. CreateFile does not refuse a type that is
// already listed, so the earlier entry hides the later one.
int32_t TQRDSystemDirectory::GetFileFirstPageNo(TQRDDBFileType FileType) const {
    for (const TQRDSystemDirectoryListItem& item : FFileList)
        if (item.FileID == FileType) return item.FirstPageNo;
    return -1;
}

}  // namespace qrd
