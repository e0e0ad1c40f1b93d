#pragma once
// The system directory: the internal file that starts on page 3 of every database
// file and lists where the other database-wide internal files start.

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDInternalFile.h"

namespace qrd {

inline constexpr int32_t QRDSystemDirectoryPageNo = 3;

// One entry as stored: FirstPageNo (Int32 at 0) and FileID (one byte at 4).
struct TQRDSystemDirectoryListItem {
    static constexpr int32_t Size = 5;
    static constexpr int32_t FirstPageNoOffset = 0;
    static constexpr int32_t FileIDOffset = 4;

    int32_t FirstPageNo = -1;
    TQRDDBFileType FileID = dbftUnknown;

    static TQRDSystemDirectoryListItem Read(const uint8_t* Buffer);
    void Write(uint8_t* Buffer) const;
    bool operator==(const TQRDSystemDirectoryListItem&) const = default;
};

class TQRDSystemDirectory {
public:
    explicit TQRDSystemDirectory(TQRDPageManager* PageManager);
    ~TQRDSystemDirectory();
    TQRDSystemDirectory(const TQRDSystemDirectory&) = delete;
    TQRDSystemDirectory& operator=(const TQRDSystemDirectory&) = delete;

    // A new, empty directory file; 30392 unless it starts on page 3.
    void CreateDirectory();
    // Reads the list from page 3; 10633 with fewer than two items.
    void LoadDirectory();
    // Stores the list.
    void SaveDirectory();
    // Adds an entry to the list in memory.
    void CreateFile(TQRDDBFileType FileType, int32_t FirstPageNo);
    // FirstPageNo of the first entry of FileType; -1 when none.
    int32_t GetFileFirstPageNo(TQRDDBFileType FileType) const;

    TQRDPageManager* PageManager() const { return LPageManager; }
    TQRDInternalDBFile* Handle() const { return FHandle.get(); }
    const std::vector<TQRDSystemDirectoryListItem>& FileList() const { return FFileList; }

private:
    TQRDPageManager* LPageManager;
    std::unique_ptr<TQRDInternalDBFile> FHandle;
    std::vector<TQRDSystemDirectoryListItem> FFileList;
};

}  // namespace qrd
