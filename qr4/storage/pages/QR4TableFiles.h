#pragma once
// The four internal files of one table: metadata and most-updated files (streams the
// disk table writes), the PFS-map file (the list of the table's PFS pages with their
// record counts) and the locks file (a fixed-size area made with the table).

#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4InternalFiles.h"

namespace qr4 {

class TQR4DiskPageManager;
class TQR4Stream;

class TQR4TableMetadataFile {
public:
    explicit TQR4TableMetadataFile(TQR4DiskPageManager* PageManager);

    int32_t CreateFile(int32_t SessionID, int32_t ObjectID);
    void DeleteFile(int32_t SessionID, int32_t aStartPageNo);
    void EmptyFile(int32_t SessionID);
    void ReadFile(int32_t SessionID, int32_t aStartPageNo, TQR4Stream& ms);
    void WriteFile(int32_t SessionID, int32_t aStartPageNo, TQR4Stream& ms);
    // The table id the file's first page must carry.
    void SetOwnerID(int32_t ObjectID) { FHandle.SetOwnerID(ObjectID); }

private:
    TQR4DiskPageManager* LPageManager;
    TQR4InternalDBFile FHandle;
};

class TQR4TableMostUpdatedFile {
public:
    TQR4TableMostUpdatedFile(TQR4DiskPageManager* PageManager,
                             TQR4IsPageSynchronizationRequired IsSynchronizationRequired);

    int32_t CreateFile(int32_t SessionID, int32_t ObjectID);
    void OpenFile(int32_t aStartPageNo, bool OpenExclusive) { FHandle.OpenFile(aStartPageNo, OpenExclusive); }
    void DeleteFile(int32_t SessionID, int32_t aStartPageNo) { FHandle.DeleteFile(SessionID, aStartPageNo); }
    void ReadFile(int32_t SessionID) { FHandle.ReadFile(SessionID); }
    void WriteFile(int32_t SessionID) { FHandle.WriteFile(SessionID); }
    TQR4InternalDBFile& Handle() { return FHandle; }

private:
    TQR4DiskPageManager* LPageManager;
    TQR4InternalDBFile FHandle;
};

// A snapshot of a PFS map.
struct TQR4TablePFSMapState {
    int64_t RecordCount = 0;
    int32_t PageCount = 0;
    int32_t TablePFSPageCount = 0;
    std::vector<TQR4TablePFSPageMapItem> TablePFSPageMapItems;
};

class TQR4TablePFSMapFile {
public:
    TQR4TablePFSMapFile(TQR4DiskPageManager* aPageManager, TQR4IsPageSynchronizationRequired IsSynchronizationRequired);

    int32_t CreateFile(int32_t ObjectID);
    void OpenFile(int32_t aStartPageNo, bool OpenExclusive) { FHandle.OpenFile(aStartPageNo, OpenExclusive); }
    // The table id the file's first page must carry.
    void SetOwnerID(int32_t ObjectID) { FHandle.SetOwnerID(ObjectID); }
    void DeleteFile(int32_t SessionID, int32_t aStartPageNo) { FHandle.DeleteFile(SessionID, aStartPageNo); }
    void EmptyFile(int32_t SessionID);
    void LoadFile(int32_t SessionID);
    void SaveFile(int32_t SessionID);
    void AddPage(int32_t SessionID, int32_t PageNo);
    int64_t GetTableRecordCount() const;
    std::unique_ptr<TQR4TablePFSMapState> SaveState() const;
    // SaveState into a snapshot made before (its storage reused; RecordCount untouched).
    // Inline while the snapshot holds as many items as the map and they are few: a change
    // in a transaction fills its session's snapshot again at every record.
    void SaveStateTo(TQR4TablePFSMapState& State) const {
        State.PageCount = PageCount;
        State.TablePFSPageCount = TablePFSPageCount;
        if (!CopyItemsOfSameLength(TablePFSPageMapItems, State.TablePFSPageMapItems))
            CopyItems(TablePFSPageMapItems, State.TablePFSPageMapItems);
    }
    void RestoreState(const TQR4TablePFSMapState* State) {
        if (State == nullptr) RaiseNoState();
        PageCount = State->PageCount;
        TablePFSPageCount = State->TablePFSPageCount;
        if (!CopyItemsOfSameLength(State->TablePFSPageMapItems, TablePFSPageMapItems))
            CopyItems(State->TablePFSPageMapItems, TablePFSPageMapItems);
    }
    static void FreeState(std::unique_ptr<TQR4TablePFSMapState>& State) { State.reset(); }

    int32_t PageCount = 0;
    int32_t TablePFSPageCount = 0;
    std::vector<TQR4TablePFSPageMapItem> TablePFSPageMapItems;

private:
    // To = From item by item when both hold the same few items; false (nothing copied)
    // otherwise.
    static bool CopyItemsOfSameLength(const std::vector<TQR4TablePFSPageMapItem>& From,
                                      std::vector<TQR4TablePFSPageMapItem>& To) {
        const size_t count = From.size();
        if (count != To.size() || count > SameLengthCopyLimit) return false;
        for (size_t i = 0; i < count; ++i) To[i] = From[i];
        return true;
    }
    static constexpr size_t SameLengthCopyLimit = 4;
    // To = From for any lengths.
    static void CopyItems(const std::vector<TQR4TablePFSPageMapItem>& From, std::vector<TQR4TablePFSPageMapItem>& To);
    // 10840 for a missing snapshot.
    [[noreturn]] static void RaiseNoState();

    TQR4DiskPageManager* LPageManager;
    TQR4InternalDBFile FHandle;
};

// The locks file keeps its bytes only as an area of the file: the table and record
// locks themselves live in the lock manager.
class TQR4TableLocksFile {
public:
    TQR4TableLocksFile(TQR4DiskPageManager* PageManager, const TQR4LockParams& aLockParams);

    int32_t CreateFile(int32_t aMaxSessionCount, int32_t ObjectID);
    bool OpenFile(int32_t aStartPageNo);
    void DeleteFile(int32_t SessionID, int32_t aStartPageNo);
    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    const TQR4InternalLockedDBFile& Handle() const { return FHandle; }

private:
    TQR4DiskPageManager* LPageManager;
    TQR4InternalLockedDBFile FHandle;
    int32_t FMaxSessionCount = 0;
    TQR4LockParams FLockParams;
};

}  // namespace qr4
