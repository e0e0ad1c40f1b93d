#pragma once
// The active sessions file: a direct-access internal file with one data byte per
// session slot. A connected session holds the lock on its slot's byte, so processes
// sharing the database file see each other's sessions; the bytes are never read or
// written.

#include <cstdint>
#include <memory>

#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDInternalFile.h"

namespace qrd {

class TQRDDiskPageManager;

class TQRDActiveSessionFile {
public:
    TQRDActiveSessionFile(TQRDDiskPageManager* PageManager, const TQRDLockParams& aLockParams);
    // Closes the file; never raises.
    ~TQRDActiveSessionFile();
    TQRDActiveSessionFile(const TQRDActiveSessionFile&) = delete;
    TQRDActiveSessionFile& operator=(const TQRDActiveSessionFile&) = delete;

    // Makes a file of aMaxSessionCount slots, closes it again and answers its first page.
    int32_t CreateFile(int32_t aMaxSessionCount);
    // Opens and reads the file that starts at aStartPageNo.
    void OpenFile(int32_t aStartPageNo);
    void CloseFile() noexcept;

    // Takes the first free slot (0 .. MaxSessionCount - 1 of the database header) and
    // answers it as the session id; 10842 when every slot is held.
    int32_t Connect();
    // Releases the slot of SessionID; 20095 when this object does not hold it.
    void Disconnect(int32_t SessionID);
    // Whether any slot is held, by this process or another.
    bool IsAnySessionConnected();
    // Whether the slot of SessionID is held, by this object or by another open.
    bool IsSessionSlotHeld(int32_t SessionID);

    TQRDInternalDBFile* Handle() const { return FHandle.get(); }
    const TQRDLockParams& LockParams() const { return FLockParams; }
    void SetLockParams(const TQRDLockParams& Value) { FLockParams = Value; }

private:
    // The open file; 10483 when there is none.
    TQRDInternalDBFile& OpenHandle() const;
    int32_t MaxSessionCount() const;
    std::unique_ptr<TQRDInternalDBFile> NewHandle() const;

    TQRDDiskPageManager* LPageManager;
    std::unique_ptr<TQRDInternalDBFile> FHandle;
    TQRDLockParams FLockParams;
};

}  // namespace qrd
