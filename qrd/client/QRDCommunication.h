#pragma once
// What every network session and every remote record cache share: the 2-byte command
// header that precedes each command and each answer, the session base that frames a
// command and splits an answer, and the record block a remote cursor fetches.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// The commands of the command header's first byte.
enum TQRDCommunicationRequest : uint8_t {
    qrcrqNULL = 0,
    qrcrqConnectDatabase = 1,
    qrcrqDisconnectDatabase = 2,
    qrcrqIsDatabaseExists = 3,
    qrcrqGetTablesList = 4,
    qrcrqIsTableExists = 5,
    qrcrqGetFormatVersion = 6,
    qrcrqGetTotalPageCount = 7,
    qrcrqGetFreePageCount = 8,
    qrcrqIsDatabaseEncrypted = 9,
    qrcrqIsDatabaseEncryptedByPassword = 10,
    qrcrqIsCryptoParamsValid = 11,
    qrcrqIsInTransaction = 12,
    qrcrqStartTransaction = 13,
    qrcrqCommit = 14,
    qrcrqRollback = 15,
    qrcrqCreateTable = 16,
    qrcrqDeleteTable = 17,
    qrcrqEmptyTable = 18,
    qrcrqRenameTable = 19,
    qrcrqRenameField = 20,
    qrcrqOpenTable = 21,
    qrcrqCloseTable = 22,
    qrcrqAddIndex = 23,
    qrcrqDeleteIndex = 24,
    qrcrqDeleteAllIndexes = 25,
    qrcrqGetRecordCount = 26,
    qrcrqGetRecordBuffer = 27,
    qrcrqSetRecNo = 28,
    qrcrqGetRecNo = 29,
    qrcrqInternalEdit = 30,
    qrcrqInternalCancel = 31,
    qrcrqInternalPost = 32,
    qrcrqInternalDelete = 33,
    qrcrqActivateFilters = 34,
    qrcrqDeactivateFilters = 35,
    qrcrqLocate = 36,
    qrcrqFindKey = 37,
    qrcrqResetRange = 38,
    qrcrqApplyRange = 39,
    qrcrqReadBLOBValue = 40,
    qrcrqExecSQL = 41,
    qrcrqSQLUnprepareParams = 42,
    qrcrqIsRecordExists = 43,
    qrcrqExportTableToSQL = 44,
    qrcrqGetTablesInfo = 45,
    qrcrqGetTableState = 46,
    qrcrqGetTableStateCursor = 47,
    qrcrqGetTableComment = 48,
    qrcrqSetTableComment = 49,
    qrcrqExportDatabaseToSQL = 50,
    qrcrqCreateStoredFunction = 51,
    qrcrqDropStoredFunction = 52,
    qrcrqAlterStoredFunction = 53,
    qrcrqAlterStoredFunctionRename = 54,
    qrcrqFindStoredFunction = 55,
    qrcrqGetStoredFunctions = 56,
    qrcrqExportStoredFunctionsToSQL = 57,
    qrcrqClearCache = 58,
    qrcrqFlushFileBuffers = 59,
    qrcrqLoadRecords = 60,
    qrcrqSetCaseInsensitive = 61,
    qrcrqCreateView = 62,
    qrcrqDropView = 63,
};

// The answer kinds of the command header's second byte; a request carries qrcrplNULL.
enum TQRDCommunicationReply : uint8_t {
    qrcrplNULL = 0,
    qrcrplYes = 1,
    qrcrplNo = 2,
    qrcrplOperationSucceed = 3,
    qrcrplOperationFailed = 4,
};

// The command header: the request (which command) and the reply (what kind of answer).
struct TQRDCommunicationCommandHeader {
    uint8_t Request = qrcrqNULL;  // a TQRDCommunicationRequest
    uint8_t Reply = qrcrplNULL;   // a TQRDCommunicationReply

    friend constexpr bool operator==(const TQRDCommunicationCommandHeader&,
                                     const TQRDCommunicationCommandHeader&) = default;
};

inline constexpr int32_t QRDCommandHeaderSize = 2;

// Error codes of this unit.
inline constexpr int32_t ErrInvalidCommandBuffer = 11511;
inline constexpr int32_t ErrSendCommand = 60041;

// A session whose commands travel to a server. It frames the command header and the sent
// data stream into one buffer for SendBuffer and splits a received answer into the
// received header and data stream. Sending, message delivery and the network-error close
// are the client session's; here they do nothing.
class TQRDNetworkSession : public TQRDBaseSession {
public:
    TQRDNetworkSession();
    ~TQRDNetworkSession() override;

    // Splits Buffer into the received header and data stream; 11511 below 2 bytes.
    void ReceiveData(const char* Buffer, int32_t BufferSize) override;

    virtual void DoCloseSessionOnNetworkError() {}
    // Frames and sends the current command. Any failure is reported through DoOnError
    // (60041) and gives False; nothing is raised. The sent data stream is emptied either
    // way; the framed bytes stay available until the next command is framed.
    virtual bool SendCommand();
    virtual void SendBuffer(const uint8_t* /*Buffer*/, int32_t /*BufferSize*/) {}
    virtual void SendMessage(const uint8_t* /*Buffer*/, int32_t /*BufferSize*/) {}
    virtual void ReceiveMessage(const uint8_t* /*Buffer*/, int32_t /*BufferSize*/) {}

    const TQRDCommunicationCommandHeader& SentCommandHeader() const { return FSentCommandHeader; }
    void SetSentCommandHeader(const TQRDCommunicationCommandHeader& Value) { FSentCommandHeader = Value; }
    TQRDMemoryStream& SentCommandDataStream() { return *FSentCommandDataStream; }
    const TQRDCommunicationCommandHeader& ReceivedCommandHeader() const { return FReceivedCommandHeader; }
    TQRDMemoryStream& ReceivedCommandDataStream() { return *FReceivedCommandDataStream; }
    bool CommandReceived() const { return FCommandReceived; }
    void SetCommandReceived(bool Value) { FCommandReceived = Value; }
    int64_t MinCacheSize() const { return FMinCacheSize; }
    void SetMinCacheSize(int64_t Value) { FMinCacheSize = Value; }
    int64_t MaxCacheSize() const { return FMaxCacheSize; }
    void SetMaxCacheSize(int64_t Value) { FMaxCacheSize = Value; }
    // The framed bytes of the last command (header and data), for a repeated send.
    const std::vector<uint8_t>& LastCommand() const { return FLastCommand; }
    // Wipes and drops the framed bytes of the last command (they may hold a password).
    void ClearLastCommand() noexcept;

    // Written by the owner's thread and by the manager's threads.
    std::atomic<bool> FConnected{false};

private:
    TQRDCommunicationCommandHeader FSentCommandHeader;
    std::unique_ptr<TQRDMemoryStream> FSentCommandDataStream;
    TQRDCommunicationCommandHeader FReceivedCommandHeader;
    std::unique_ptr<TQRDMemoryStream> FReceivedCommandDataStream;
    bool FCommandReceived = false;
    int64_t FMinCacheSize = 0;
    int64_t FMaxCacheSize = 0;
    std::vector<uint8_t> FLastCommand;
};

// The size of a record block of n records of RecordSize bytes.
inline constexpr int64_t QRDRecordBlockHeaderSize = 24;
inline constexpr int64_t QRDRecordBlockStateSize = 16;
constexpr int64_t RecordBlockSize(int64_t n, int64_t RecordSize) {
    return QRDRecordBlockHeaderSize + n * (14 + RecordSize) + QRDRecordBlockStateSize;
}

// A block of records of one cursor, as fetched from a server: their IDs, numbers and
// record buffers, with the set's count, first and last record and the table state.
class TQRDBaseRecordCache {
public:
    // 12314 without a cursor.
    TQRDBaseRecordCache(int32_t aMinRecords, int32_t aMaxRecords, TQRDCursor* aCursor);
    virtual ~TQRDBaseRecordCache() = default;
    TQRDBaseRecordCache(const TQRDBaseRecordCache&) = delete;
    TQRDBaseRecordCache& operator=(const TQRDBaseRecordCache&) = delete;

    // Room for NewAllocItemCount entries, keeping NumRecords of them; 0 or below frees all.
    virtual void SetCapacity(int32_t NewAllocItemCount);
    // Reads a record block at the stream's position. The count is checked against the
    // bytes left before anything is resized.
    virtual void LoadFromStream(TQRDMemoryStream& Stream);
    // Writes the record block at the stream's position.
    void SaveToStream(TQRDMemoryStream& Stream);
    void SetState(const TQRDTableState& NewState) { FState = NewState; }

    TQRDCursor* Cursor() const { return LCursor; }
    int32_t NumRecords() const { return FNumRecords; }
    void SetNumRecords(int32_t Value) { FNumRecords = Value; }
    int32_t MinRecords() const { return FMinRecords; }
    int32_t MaxRecords() const { return FMaxRecords; }
    const TQRDTableState& State() const { return FState; }
    bool Loaded() const { return FLoaded; }
    int64_t RecordCount() const { return FRecordCount; }
    void SetRecordCount(int64_t Value) { FRecordCount = Value; }
    const TQRDRecordID& FirstRecordID() const { return FFirstRecordID; }
    void SetFirstRecordID(const TQRDRecordID& Value) { FFirstRecordID = Value; }
    const TQRDRecordID& LastRecordID() const { return FLastRecordID; }
    void SetLastRecordID(const TQRDRecordID& Value) { FLastRecordID = Value; }
    uint32_t LastLoadedTime() const { return FLastLoadedTime; }
    TQRDRecordIDArray& Records() { return FRecords; }
    TQRDInt64Array& RecordNumbers() { return FRecordNumbers; }
    // NumRecords record buffers back to back; empty when there is none.
    std::vector<uint8_t>& Buffer() { return FBuffer; }
    // The record buffer of entry Index.
    uint8_t* RecordBuffer(int32_t Index);

protected:
    int32_t RecordSize() const { return LCursor->RecordSize(); }

    TQRDCursor* LCursor;
    TQRDRecordIDArray FRecords;
    TQRDInt64Array FRecordNumbers;
    std::vector<uint8_t> FBuffer;
    int32_t FNumRecords = 0;
    int32_t FMinRecords;
    int32_t FMaxRecords;
    TQRDTableState FState{};
    bool FLoaded = false;
    int64_t FRecordCount = 0;
    TQRDRecordID FFirstRecordID;
    TQRDRecordID FLastRecordID;
    uint32_t FLastLoadedTime = 0;
};

// The record ID of a record the cache has not seen: all six bytes $FF.
inline constexpr TQRDRecordID QRDUnsetRecordID{-1, 0xFFFF};

}  // namespace qrd
