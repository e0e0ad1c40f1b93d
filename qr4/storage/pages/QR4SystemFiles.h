#pragma once
// The database-wide internal files: the system directory (always at page 3, telling
// where the other two start), the sessions file (whose size is the database's maximum
// session count) and the table list (one 544-byte item per table).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4InternalFiles.h"

namespace qr4 {

class TQR4DiskPageManager;

// The page the system directory always starts on.
inline constexpr int32_t QR4SystemDirectoryPageNo = 3;

class TQR4SystemDirectory {
public:
    explicit TQR4SystemDirectory(TQR4DiskPageManager* PageManager);

    void CreateDirectory();
    void CreateFile(TQR4DBFileType FileType, int32_t FirstPageNo);
    void SaveDirectory();
    void LoadDirectory();
    int32_t GetFileFirstPageNo(TQR4DBFileType FileType) const;
    const std::vector<TQR4SystemDirectoryListItem>& FileList() const { return FFileList; }

private:
    TQR4DiskPageManager* LPageManager;
    TQR4InternalDBFile FHandle;
    std::vector<TQR4SystemDirectoryListItem> FFileList;
};

class TQR4ActiveSessionsFile {
public:
    TQR4ActiveSessionsFile(TQR4DiskPageManager* PageManager, const TQR4LockParams& aLockParams);

    // Makes the file of aMaxSessionCount bytes; the result is its first page.
    int32_t CreateFile(int32_t aMaxSessionCount);
    void OpenFile(int32_t aStartPageNo);
    void CloseFile();
    // The open file (its size is the maximum session count); nil while closed.
    const TQR4InternalLockedDBFile* Handle() const { return FHandle.get(); }

private:
    TQR4DiskPageManager* LPageManager;
    std::unique_ptr<TQR4InternalLockedDBFile> FHandle;
    TQR4LockParams FLockParams;
};

// Table names are matched by the CRC of their upper-cased text and then by the
// upper-cased text itself, so two names with one CRC are two tables. The items are kept
// under a lock of the object's own, taken only inside its operations, so that a look-up
// on one thread never reads a list another thread is changing.
class TQR4TableListFile {
public:
    explicit TQR4TableListFile(TQR4DiskPageManager* PageManager);

    int32_t CreateFile();
    void OpenFile(int32_t aStartPageNo);
    bool IsTableExist(const std::string& TableName);
    int32_t CreateTable(const TQR4TableListItem& TableItem);
    void DeleteTable(const std::string& TableName);
    void RenameTable(const std::string& OldTableName, const std::string& NewTableName);
    void GetTablesList(std::vector<std::string>& List);
    // The largest TableID in the list + 1, or 1 for an empty list.
    int32_t GetNextTableID();
    bool GetTableItemIfExists(const std::string& TableName, TQR4TableListItem& TableItem);

    // How often the list was read from its file (for tests).
    int32_t LoadCount() const { return FLoadCount; }
    // The list reads its pages under session -2: whoever applies or cancels that
    // session's changes holds this lock meanwhile, so that no read sees half of them.
    std::recursive_mutex& ItemsLock() { return FItemsLock; }

private:
    // 40004 for an item no table's creation stores (see the definition).
    void CheckLoadedItem(int32_t ItemNo, const TQR4TableListItem& Item, bool NameTaken) const;
    void Refresh();
    void Load();
    void Save();
    int32_t Find(const std::string& TableName) const;

    TQR4DiskPageManager* LPageManager;
    TQR4InternalDBFile FHandle;
    std::vector<TQR4TableListItem> FTableList;
    std::vector<uint32_t> FNamesCRC;
    std::vector<std::string> FUpperNames;
    uint32_t FDBState = 0;
    bool FNotLoaded = true;
    int32_t FLoadCount = 0;
    std::recursive_mutex FItemsLock;
};

}  // namespace qr4
