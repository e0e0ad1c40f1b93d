/*
 * Hands out session ids as byte locks on an internal file, reached through the one handle in
 * FHandle. CreateFile leaves the file closed, so OpenFile, given the page it returned, must come
 * before Connect, Disconnect or either query; without a handle these raise 10483. The id from
 * Connect is the slot number that Disconnect and IsSessionSlotHeld pass on as the byte to unlock
 * or test.
 */
#include "qrd/storage/pages/QRDActiveSessionFile.h"

#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;         // "Nil pointer occured"
constexpr int32_t MsgMaxConnections = 65087;     // "Cannot connect session, maximum number of connections ..."
constexpr int32_t MsgCannotDisconnect = 64761;   // "Cannot disconnect session"

constexpr int32_t ErrNoFile = 10483;
constexpr int32_t ErrMaxConnections = 10842;
constexpr int32_t ErrCannotDisconnect = 20095;

}  // namespace

TQRDActiveSessionFile::TQRDActiveSessionFile(TQRDDiskPageManager* PageManager, const TQRDLockParams& aLockParams)
    : LPageManager(PageManager), FLockParams(aLockParams) {}

TQRDActiveSessionFile::~TQRDActiveSessionFile() { CloseFile(); }

std::unique_ptr<TQRDInternalDBFile> TQRDActiveSessionFile::NewHandle() const {
    return std::make_unique<TQRDInternalDBFile>(LPageManager, QRDPageTypeActiveSessions, -1, true, false, nullptr);
}

TQRDInternalDBFile& TQRDActiveSessionFile::OpenHandle() const {
    if (!FHandle) RaiseQRDError(ErrNoFile, MsgNilPointer);
    return *FHandle;
}

// Read from the database header at each call, not remembered from the count CreateFile was given.
int32_t TQRDActiveSessionFile::MaxSessionCount() const {
    return static_cast<int32_t>(LPageManager->DBHeader().MaxSessionCount);
}

void TQRDActiveSessionFile::CloseFile() noexcept { FHandle.reset(); }

int32_t TQRDActiveSessionFile::CreateFile(int32_t aMaxSessionCount) {
    CloseFile();
    FHandle = NewHandle();
    FHandle->CreateFile(static_cast<uint32_t>(aMaxSessionCount), -1, dbstNone, 0);
    // Taken before CloseFile, which destroys the handle that answers it.
    const int32_t startPageNo = FHandle->StartPageNo();
    CloseFile();
    return startPageNo;
}

void TQRDActiveSessionFile::OpenFile(int32_t aStartPageNo) {
    CloseFile();
    FHandle = NewHandle();
    FHandle->OpenFile(aStartPageNo);
    FHandle->ReadFile(-1, dbstNone, 0);
}

// A refused LockByte only moves the search on: with a count of 3 and slots 0 and 1 held, it
// returns 2. A count of 0 skips the loop and raises at once.
int32_t TQRDActiveSessionFile::Connect() {
    TQRDInternalDBFile& handle = OpenHandle();
    const int32_t count = MaxSessionCount();
    for (int32_t slot = 0; slot < count; ++slot)
        if (handle.LockByte(slot)) return slot;
    RaiseQRDError(ErrMaxConnections, MsgMaxConnections, {count});
}

void TQRDActiveSessionFile::Disconnect(int32_t SessionID) {
    if (!OpenHandle().UnlockByte(SessionID)) RaiseQRDError(ErrCannotDisconnect, MsgCannotDisconnect);
}

bool TQRDActiveSessionFile::IsAnySessionConnected() { return OpenHandle().IsRegionLocked(0, MaxSessionCount()); }

bool TQRDActiveSessionFile::IsSessionSlotHeld(int32_t SessionID) { return OpenHandle().IsByteLocked(SessionID); }

}  // namespace qrd
