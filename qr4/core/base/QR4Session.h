#pragma once
// The abstract session: the handle through which a database component reaches one
// database, with the values the session remembers by name. The local session
// implements its operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4DatabaseData;
class TQR4SessionComponentManager;
class TQR4Transaction;

inline constexpr int32_t QR4ErrSessionCreateDatabase = 10888;
inline constexpr int32_t QR4ErrSessionDeleteDatabase = 10889;
inline constexpr int32_t QR4ErrSessionRenameDatabase = 10890;

class TQR4SessionNamedObject {
public:
    explicit TQR4SessionNamedObject(std::string Name) : FName(std::move(Name)) {}
    virtual ~TQR4SessionNamedObject() = default;

    const std::string& Name() const { return FName; }
    void SetName(std::string Value) { FName = std::move(Value); }

private:
    std::string FName;
};

// The last value a sequence of the given name produced for the session.
class TQR4SessionNamedObjectSequenceValue : public TQR4SessionNamedObject {
public:
    TQR4SessionNamedObjectSequenceValue(std::string ValueName, int64_t Value)
        : TQR4SessionNamedObject(std::move(ValueName)), FValue(Value) {}

    int64_t Value() const { return FValue; }
    void SetValue(int64_t Value) { FValue = Value; }

private:
    int64_t FValue;
};

class TQR4BaseSession {
public:
    TQR4BaseSession() = default;
    TQR4BaseSession(const TQR4BaseSession&) = delete;
    TQR4BaseSession& operator=(const TQR4BaseSession&) = delete;
    // Wipes the secrets and frees the named objects. A session class disconnects in
    // its own destructor, without raising, before this runs; Free() disconnects first
    // and passes a failure on.
    virtual ~TQR4BaseSession();

    // Disconnects through SetConnected(false), destroys the session in every case,
    // then passes an error of the disconnect to the caller.
    void Free();

    virtual bool GetConnected() = 0;
    virtual void SetConnected(bool Value) = 0;
    // 10888 / 10889 / 10890 "Error - operation is not supported".
    virtual void CreateDatabase();
    virtual void DeleteDatabase();
    virtual void RenameDatabase(const std::string& NewDatabaseFileName);
    virtual void FlushFileBuffers() = 0;
    virtual double GetFormatVersion() = 0;
    virtual int32_t GetTotalPageCount() = 0;
    virtual int32_t GetFreePageCount() = 0;
    virtual bool IsDatabaseEncrypted() = 0;
    virtual bool IsDatabaseEncryptedByPassword() = 0;
    virtual bool IsCryptoParamsValid() = 0;
    virtual bool GetDatabaseExists() = 0;
    virtual void GetTablesList(std::vector<std::string>& List) = 0;
    virtual bool TableExists(const std::string& TableName) = 0;
    virtual void LoadDatabaseFromStream(platform::TStream& Stream) = 0;
    virtual void SaveDatabaseToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                      uint8_t CompressionMode, int32_t BlockSize) = 0;
    virtual void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) = 0;
    virtual void RemoveDatabaseFromExe() = 0;
    virtual bool IsQuorandelDatabaseFile() = 0;
    virtual bool GetInTransaction() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit(bool FlushFileBuffers) = 0;
    virtual void Rollback() = 0;
    // The base does nothing with these four.
    virtual void ReceiveData(const void* Buffer, int32_t BufferSize);
    virtual void OnDisconnect();
    virtual void RemoveAllLocks();
    virtual void ClearCache();

    // ---- Calls from below, after the slots ------------------------------------------
    // The session's running transaction: nil in the base; the local session answers its
    // own. Through it the disk table opens tables for the transaction.
    virtual TQR4Transaction* GetTransaction() { return nullptr; }
    // The database object the session is connected to: nil in the base; the local
    // session answers its own. The local cursor takes its database data from here.
    virtual TQR4DatabaseData* GetDatabaseData() { return nullptr; }

    // The first named object whose name equals ObjectName byte for byte, or nil.
    TQR4SessionNamedObject* GetNamedObject(const std::string& ObjectName) const;
    // Sets the value of the sequence's named object, appending one when there is none.
    void SetSequenceValue(const std::string& Name, int64_t Value);
    int32_t NamedObjectCount() const { return static_cast<int32_t>(FSessionNamedObjectList.size()); }

    bool Connected() { return GetConnected(); }
    bool InTransaction() { return GetInTransaction(); }

    TQR4SessionComponentManager* SessionComponentManager() const { return FSessionHandle; }
    void SetSessionComponentManager(TQR4SessionComponentManager* Value) { FSessionHandle = Value; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::string& DatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(std::string Value) { FDatabaseFileName = std::move(Value); }
    const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileNameUnicode(std::u16string Value) { FDatabaseFileNameUnicode = std::move(Value); }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t Value) { FSessionID = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    TQR4Options& Options() { return FOptions; }
    TQR4LockParams& LockParams() { return FLockParams; }
    TQR4CryptoInfo& CryptoParams() { return FCryptoParams; }
    TQR4ConnectParams& ConnectParams() { return FConnectParams; }

protected:
    // Wipes the passwords, keys and vectors of CryptoParams and ConnectParams and the
    // remote host, and resets both records.
    void WipeSecrets() noexcept;

    TQR4SessionComponentManager* FSessionHandle = nullptr;
    std::vector<std::unique_ptr<TQR4SessionNamedObject>> FSessionNamedObjectList;
    std::string FDatabaseName;
    std::string FDatabaseFileName;
    std::u16string FDatabaseFileNameUnicode;
    int32_t FSessionID = -1;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FTemporary = false;
    bool FInMemory = false;
    TQR4Options FOptions;
    TQR4LockParams FLockParams;
    TQR4CryptoInfo FCryptoParams;
    TQR4ConnectParams FConnectParams;
};

}  // namespace qr4
