/*
 * Keeps three database-wide structures in internal page files: a directory of file types and their
 * first pages, a sessions file whose size carries a limit, and the list of tables. The directory
 * lives in memory between LoadDirectory or CreateFile and SaveDirectory, which rewrites it whole.
 * The table list is held as three vectors sharing one index: items, name CRCs and upper-cased
 * names. Its name operations lock, call Refresh to reread the file if needed, look up with Find,
 * and end in Save when they changed something.
 */
#include "qr4/storage/pages/QR4SystemFiles.h"

#include <algorithm>

#include "platform/text/CaseMap.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace qr4 {

namespace {

// Session number under which the directory and the table list read and write their pages. The
// owner id -2 given to the directory's handle is a separate value that happens to be equal.
constexpr int32_t SystemSession = -2;

// Texts of the message table.
constexpr int32_t MsgDirectoryPage = 64165;
constexpr int32_t MsgTableListStructure = 64166;
constexpr int32_t MsgTableNotFound = 64167;
constexpr int32_t MsgTableExists = 64192;
constexpr int32_t MsgDirectoryCount = 64464;
constexpr const char* MsgTableListItem = "Invalid item of TableListFile. ItemNo = %d, TableName = '%s', TableID = %d";

}  // namespace

// ---- System directory ------------------------------------------------------------------------

TQR4SystemDirectory::TQR4SystemDirectory(TQR4DiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, PageTypeIDFileSystemDirectory) {
    // Must be the same id that CreateDirectory passes when it makes the file; the table list uses
    // -4 in the same two places.
    FHandle.SetOwnerID(-2);
}

// LoadDirectory opens the fixed page without being told where to look, so a directory starting
// anywhere else could not be found again. This must therefore run when the next page handed out is
// page 3.
void TQR4SystemDirectory::CreateDirectory() {
    FHandle.CreateFile(SystemSession, -2);
    if (FHandle.StartPageNo() != QR4SystemDirectoryPageNo)
        RaiseQR4Error(30392, MsgDirectoryPage,
                          {FHandle.StartPageNo(), QR4SystemDirectoryPageNo});
}

// Only records an entry in memory: the file itself must already exist, and nothing is stored until
// SaveDirectory. Duplicates of a type are not rejected.
void TQR4SystemDirectory::CreateFile(TQR4DBFileType FileType, int32_t FirstPageNo) {
    FFileList.push_back({FileType, FirstPageNo});
}

// The resize comes before Buffer() is used, so that the buffer has room for each item at offset i
// * StoredSize.
void TQR4SystemDirectory::SaveDirectory() {
    const int32_t size = static_cast<int32_t>(FFileList.size()) * TQR4SystemDirectoryListItem::StoredSize;
    FHandle.ResizeFileData(size);
    for (size_t i = 0; i < FFileList.size(); ++i)
        FFileList[i].WriteTo(FHandle.Buffer() + i * TQR4SystemDirectoryListItem::StoredSize);
    FHandle.WriteFile(SystemSession);
}

void TQR4SystemDirectory::LoadDirectory() {
    FHandle.OpenFile(QR4SystemDirectoryPageNo, true);
    FHandle.ReadFile(SystemSession);
    // Whole items only: the division drops a partial item at the end. Fewer than two entries raise
    // 10633, since the directory has to locate both the sessions file and the table list.
    const int32_t count = FHandle.Size() / TQR4SystemDirectoryListItem::StoredSize;
    if (count < 2)
        RaiseQR4Error(10633, MsgDirectoryCount,
                          {count, QR4SystemDirectoryPageNo});
    FFileList.clear();
    for (int32_t i = 0; i < count; ++i)
        FFileList.push_back(
            TQR4SystemDirectoryListItem::ReadFrom(FHandle.Buffer() + i * TQR4SystemDirectoryListItem::StoredSize));
}

// The first entry of the type wins if there are several; -1 means the directory has none.
int32_t TQR4SystemDirectory::GetFileFirstPageNo(TQR4DBFileType FileType) const {
    for (const auto& item : FFileList)
        if (item.FileID == FileType) return item.FirstPageNo;
    return -1;
}

// ---- Sessions file --------------------------------------------------------------------------------

TQR4ActiveSessionsFile::TQR4ActiveSessionsFile(TQR4DiskPageManager* PageManager, const TQR4LockParams& aLockParams)
    : LPageManager(PageManager), FLockParams(aLockParams) {}

// Works through a temporary file object, so the sessions file is still closed afterwards. Call
// OpenFile with the returned page to use it.
int32_t TQR4ActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
    FHandle.reset();
    TQR4InternalLockedDBFile file(LPageManager, PageTypeIDActiveSessionList);
    file.CreateFile(aMaxSessionCount, -3);
    return file.StartPageNo();
}

// The new handle is stored only once its OpenFile has returned. If that raises, FHandle stays null
// and Handle() reports a closed file.
void TQR4ActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
    FHandle.reset();
    auto handle = std::make_unique<TQR4InternalLockedDBFile>(LPageManager, PageTypeIDActiveSessionList);
    handle->OpenFile(aStartPageNo);
    FHandle = std::move(handle);
}

void TQR4ActiveSessionsFile::CloseFile() { FHandle.reset(); }

// ---- Table list -------------------------------------------------------------------------------------

TQR4TableListFile::TQR4TableListFile(TQR4DiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, PageTypeIDTableList) {
    FHandle.SetOwnerID(-4);
}

int32_t TQR4TableListFile::CreateFile() {
    FHandle.CreateFile(SystemSession, -4);
    FTableList.clear();
    FNamesCRC.clear();
    FUpperNames.clear();
    return FHandle.StartPageNo();
}

// Reads no items yet: the flag makes the next Refresh load the list, whatever the database state
// says.
void TQR4TableListFile::OpenFile(int32_t aStartPageNo) {
    std::lock_guard guard(FItemsLock);
    FHandle.OpenFile(aStartPageNo, false);
    FNotLoaded = true;
}

void TQR4TableListFile::CheckLoadedItem(int32_t ItemNo, const TQR4TableListItem& Item, bool NameTaken) const {
    // What a table's creation stores: a name of 1 to 255 characters without a zero byte,
    // not taken by an earlier item, and an id above 0. (The item's files are checked when
    // they are read: each page's type and the first page's owner.)
    const std::string& name = Item.TableName;
    const bool sound = !name.empty() && name.find('\0') == std::string::npos && !NameTaken && Item.TableID > 0;
    // The name is cut at its first zero byte for the message, so "ab", a zero byte and "cd" are
    // reported as "ab"; a name without one is shown whole.
    if (!sound) RaiseQR4ErrorText(40004, MsgTableListItem, {ItemNo, name.substr(0, name.find('\0')), Item.TableID});
}

void TQR4TableListFile::Load() {
    FHandle.ReadFile(SystemSession);
    const uint32_t state = LPageManager->GetState();
    const int32_t size = FHandle.Size();
    // The size must be an exact multiple of the item size: 1088 bytes hold two 544-byte items,
    // while 1000 bytes raise 40002.
    if (size % TQR4TableListItem::StoredSize != 0)
        RaiseQR4Error(40002, MsgTableListStructure,
                          {size, TQR4TableListItem::StoredSize});
    std::vector<TQR4TableListItem> items;
    std::vector<uint32_t> keys;
    std::vector<std::string> names;
    for (int32_t i = 0; i < size / TQR4TableListItem::StoredSize; ++i) {
        items.push_back(TQR4TableListItem::ReadFrom(FHandle.Buffer() + int64_t{i} * TQR4TableListItem::StoredSize));
        keys.push_back(GetNameCRC(items.back().TableName, true));
        names.push_back(platform::UpperCaseAnsi(items.back().TableName));
        // The search stops before the last element, which is the name just added. With names A, B,
        // A the third check finds index 0 instead of the end of the range, so the name counts as
        // taken.
        CheckLoadedItem(i, items.back(), std::find(names.begin(), names.end() - 1, names.back()) != names.end() - 1);
    }
    // The members change only after each item has passed its check. A raise above leaves the
    // previous list and FDBState alone, so a later Refresh still sees the state as changed.
    FTableList = std::move(items);
    FNamesCRC = std::move(keys);
    FUpperNames = std::move(names);
    FDBState = state;
    ++FLoadCount;
}

// Callers hold FItemsLock. FNotLoaded is cleared only after Load succeeds, so a failed first read
// is tried again by the next operation.
void TQR4TableListFile::Refresh() {
    if (FNotLoaded) {
        Load();
        FNotLoaded = false;
        return;
    }
    const uint32_t state = LPageManager->GetState();
    if (!LPageManager->IsStateChanged(FDBState, state, dbstTableList)) return;
    Load();
}

void TQR4TableListFile::Save() {
    try {
        if (FTableList.empty()) {
            FHandle.EmptyFile(SystemSession);
        } else {
            FHandle.ResizeFileData(static_cast<int32_t>(FTableList.size()) * TQR4TableListItem::StoredSize);
            for (size_t i = 0; i < FTableList.size(); ++i)
                FTableList[i].WriteTo(FHandle.Buffer() + i * TQR4TableListItem::StoredSize);
            FHandle.WriteFile(SystemSession);
        }
        // Announced last, so a write that raises does not signal a new table list.
        LPageManager->UpdateState(dbstTableList);
    } catch (...) {
        // The list in memory may hold a change the file does not: read it again next time.
        FNotLoaded = true;
        throw;
    }
}

// Expects the lock held and the list refreshed. The name is upper-cased at the first CRC match
// only, so a look-up that matches no CRC skips that work. An empty name gives -1.
int32_t TQR4TableListFile::Find(const std::string& TableName) const {
    if (TableName.empty()) return -1;
    const uint32_t key = GetNameCRC(TableName, true);
    std::string upper;
    for (size_t i = 0; i < FTableList.size(); ++i) {
        if (FNamesCRC[i] != key) continue;
        if (upper.empty()) upper = platform::UpperCaseAnsi(TableName);
        if (FUpperNames[i] == upper) return static_cast<int32_t>(i);
    }
    return -1;
}

bool TQR4TableListFile::IsTableExist(const std::string& TableName) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    return Find(TableName) >= 0;
}

// The result is the number of tables after the addition, not an index: adding to a list of two
// returns 3.
int32_t TQR4TableListFile::CreateTable(const TQR4TableListItem& TableItem) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    if (Find(TableItem.TableName) >= 0)
        RaiseQR4Error(30394, MsgTableExists, {TableItem.TableName});
    FTableList.push_back(TableItem);
    // The CRC and upper-cased name below are taken from the shortened name, so they agree with
    // what Load computes from the file.
    FTableList.back().TableName = TableItem.TableName.substr(0, TQR4TableListItem::TableNameCapacity);
    FNamesCRC.push_back(GetNameCRC(FTableList.back().TableName, true));
    FUpperNames.push_back(platform::UpperCaseAnsi(FTableList.back().TableName));
    Save();
    return static_cast<int32_t>(FTableList.size());
}

void TQR4TableListFile::DeleteTable(const std::string& TableName) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    const int32_t index = Find(TableName);
    if (index < 0) RaiseQR4Error(40003, MsgTableNotFound, {TableName});
    // All three vectors lose the same index; otherwise Find would pair a name with another table's
    // item.
    FTableList.erase(FTableList.begin() + index);
    FNamesCRC.erase(FNamesCRC.begin() + index);
    FUpperNames.erase(FUpperNames.begin() + index);
    Save();
}

void TQR4TableListFile::RenameTable(const std::string& OldTableName, const std::string& NewTableName) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    const int32_t index = Find(OldTableName);
    if (index < 0) RaiseQR4Error(40003, MsgTableNotFound, {OldTableName});
    // A reference into the list, so the item keeps its position, id and other fields; only the
    // name and its two derived keys are replaced.
    TQR4TableListItem& item = FTableList[static_cast<size_t>(index)];
    item.TableName = NewTableName.substr(0, TQR4TableListItem::TableNameCapacity);
    FNamesCRC[static_cast<size_t>(index)] = GetNameCRC(item.TableName, true);
    FUpperNames[static_cast<size_t>(index)] = platform::UpperCaseAnsi(item.TableName);
    Save();
}

// Appends to List without clearing it, so names already there stay in front.
void TQR4TableListFile::GetTablesList(std::vector<std::string>& List) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    for (const auto& item : FTableList) List.push_back(item.TableName);
}

// Ids 1, 4 and 2 give 5; once the table with id 4 is deleted the result is 3, so ids can come
// back. Nothing is reserved: a second call before CreateTable returns the same number.
int32_t TQR4TableListFile::GetNextTableID() {
    std::lock_guard guard(FItemsLock);
    Refresh();
    int32_t largest = 0;
    for (const auto& item : FTableList) largest = std::max(largest, item.TableID);
    return largest + 1;
}

// The item is copied while the lock is held, so the caller's copy is unaffected by later changes.
// When the result is false, TableItem is left as it was.
bool TQR4TableListFile::GetTableItemIfExists(const std::string& TableName, TQR4TableListItem& TableItem) {
    std::lock_guard guard(FItemsLock);
    Refresh();
    const int32_t index = Find(TableName);
    if (index < 0) return false;
    TableItem = FTableList[static_cast<size_t>(index)];
    return true;
}

}  // namespace qr4
