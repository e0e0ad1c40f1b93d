#pragma once
// The parameter editors of the database component: encryption, network and
// connection settings, lock retries, database options and backup parameters.
// Each keeps its values with their defaults and limits, copies itself from an
// editor of its own class, and fills or reads the plain records the sessions
// and the storage take.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/Component.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// Error codes of the crypto editor.
inline constexpr int32_t QRDErrSetKey = 10719;
inline constexpr int32_t QRDErrSetKeySize = 10720;
inline constexpr int32_t QRDErrMakeRandomKey = 10723;
inline constexpr int32_t QRDErrMakeRandomInitVector = 11984;
inline constexpr int32_t QRDErrSetInitVector = 11985;

// The compression choice of the components (the engine's own enumeration is
// TQRDCompressionAlgorithm).
enum TCompressionAlgorithm : uint8_t { caNone, caZLIB, caBZIP, caPPM };


// Encryption parameters. The password and a binary key exclude each other:
// installing a key wipes and clears the password. No password is set by
// default; the key is 56 zero bytes until one is installed.
class TQRDCryptoParamsEditor : public platform::TPersistent {
public:
    TQRDCryptoParamsEditor() = default;
    // Zeroes the key and the vector and wipes the password.
    ~TQRDCryptoParamsEditor() override;

    std::string ClassName() const override { return "TQRDCryptoParamsEditor"; }
    // Only from another crypto editor (anything else is ignored); the vector's
    // size is not carried.
    void Assign(const platform::TPersistent* Source) override;

    TQRDCryptoInfo GetCryptoParams() const;
    // The vector's size is not taken; an algorithm or mode out of range leaves
    // the editor's value.
    void SetCryptoParams(const TQRDCryptoInfo& Params);

    // KeySize bytes from Key; KeySize outside 0..56 raises 10719.
    void SetKey(const void* Key, int32_t KeySize);
    // Raises 10720 outside 0..56.
    void SetKeySize(int32_t Value);
    // KeySize random bytes; raises 10723 outside 0..56.
    void MakeRandomKey(int32_t KeySize);
    const uint8_t* GetKey() const { return FKeyInfo.Key.data(); }
    const uint8_t* GetInitVector() const { return FInitVector.data(); }
    // VectorSize bytes from Vector; raises 11985 outside 0..32.
    void SetInitVector(const void* Vector, int32_t VectorSize);
    // 32 random bytes.
    void MakeRandomInitVector();
    // VectorSize random bytes; raises 11984 outside 0..32.
    void MakeRandomInitVector(int32_t VectorSize);

    TQRDCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
    void SetCryptoAlgorithm(TQRDCryptoAlgorithm Value) { FCryptoAlgorithm = Value; }
    TQRDCryptoMode CryptoMode() const { return FCryptoMode; }
    void SetCryptoMode(TQRDCryptoMode Value) { FCryptoMode = Value; }
    int32_t KeySize() const { return FKeyInfo.KeySize; }
    const std::string& Password() const { return FPassword; }
    // Wipes the old password before taking the new one.
    void SetPassword(const std::string& Value);
    bool UseInitVector() const { return FUseInitVector; }
    void SetUseInitVector(bool Value) { FUseInitVector = Value; }
    uint16_t InitVectorSize() const { return FInitVectorSize; }
    void SetInitVectorSize(uint16_t Value) { FInitVectorSize = Value; }
    static constexpr int32_t MaxKeySize() { return QRDCryptoMaxKeySize; }
    static constexpr int32_t MaxInitVectorSize() { return QRDCryptoMaxInitVectorSize; }

    // True when a cipher is chosen but neither a password nor a key of a
    // non-zero byte protects it.
    bool MissesSecret() const;

private:
    void WipePassword();

    TQRDCryptoKey FKeyInfo = DefaultKey();
    std::array<uint8_t, 32> FInitVector{};
    uint16_t FInitVectorSize = 0;
    std::string FPassword;
    TQRDCryptoAlgorithm FCryptoAlgorithm = craNone;
    TQRDCryptoMode FCryptoMode = qcmCTS;
    bool FUseInitVector = false;

    static TQRDCryptoKey DefaultKey() {
        TQRDCryptoKey key;
        key.KeySize = QRDCryptoMaxKeySize;
        return key;
    }
};


// Network settings of a client connection; times in milliseconds.
class TQRDNetworkSettingsEditor : public platform::TPersistent {
public:
    TQRDNetworkSettingsEditor() = default;

    std::string ClassName() const override { return "TQRDNetworkSettingsEditor"; }
    // Only from another network editor: every value except the preset.
    void Assign(const platform::TPersistent* Source) override;
    virtual void CopySettingsToConnectParams(TQRDConnectParams& ConnectParams) const;
    // The preset's values; nothing when Value is the preset already chosen.
    virtual void SetDefaultSettings(TQRDDefaultNetworkSettings Value);

    TQRDDefaultNetworkSettings RestoreDefaultSettings() const { return FDefaultSettings; }
    void SetRestoreDefaultSettings(TQRDDefaultNetworkSettings Value) { SetDefaultSettings(Value); }

    int32_t PacketSize() const { return FPacketSize; }
    // Takes only 128..65507.
    void SetPacketSize(int32_t Value);
    int32_t MaxThreadCount() const { return FMaxThreadCount; }
    void SetMaxThreadCount(int32_t Value) { FMaxThreadCount = Value; }
    bool ConnectionParamsTunning() const { return FConnectionParamsTunning; }
    void SetConnectionParamsTunning(bool Value) { FConnectionParamsTunning = Value; }
    int32_t TestPacketCount() const { return FTestPacketCount; }
    void SetTestPacketCount(int32_t Value) { FTestPacketCount = Value; }
    int32_t DisconnectRetryCount() const { return FDisconnectRetryCount; }
    void SetDisconnectRetryCount(int32_t Value) { FDisconnectRetryCount = Value; }
    int32_t DisconnectDelay() const { return FDisconnectDelay; }
    void SetDisconnectDelay(int32_t Value) { FDisconnectDelay = Value; }
    int32_t CommandRetryCount() const { return FCommandRetryCount; }
    void SetCommandRetryCount(int32_t Value) { FCommandRetryCount = Value; }
    int32_t StartReceiveTimeOut() const { return FStartReceiveTimeOut; }
    void SetStartReceiveTimeOut(int32_t Value) { FStartReceiveTimeOut = Value; }
    int32_t ReceiveTimeOut() const { return FReceiveTimeOut; }
    void SetReceiveTimeOut(int32_t Value) { FReceiveTimeOut = Value; }
    int32_t ReceiveSleep() const { return FReceiveSleep; }
    void SetReceiveSleep(int32_t Value) { FReceiveSleep = Value; }
    int32_t MinSendTimeOut() const { return FMinSendTimeOut; }
    void SetMinSendTimeOut(int32_t Value) { FMinSendTimeOut = Value; }
    int32_t SendTimeOut() const { return FSendTimeOut; }
    void SetSendTimeOut(int32_t Value) { FSendTimeOut = Value; }
    int32_t WaitForSendSleep() const { return FWaitForSendSleep; }
    void SetWaitForSendSleep(int32_t Value) { FWaitForSendSleep = Value; }
    int32_t ResendDelay() const { return FResendDelay; }
    void SetResendDelay(int32_t Value) { FResendDelay = Value; }
    int32_t RequestDelay() const { return FRequestDelay; }
    void SetRequestDelay(int32_t Value) { FRequestDelay = Value; }
    int32_t WaitForTimeOut() const { return FWaitForTimeOut; }
    void SetWaitForTimeOut(int32_t Value) { FWaitForTimeOut = Value; }
    int32_t ThreadsTerminateDelay() const { return FThreadsTerminateDelay; }
    void SetThreadsTerminateDelay(int32_t Value) { FThreadsTerminateDelay = Value; }

private:
    int32_t FPacketSize = 1464;
    int32_t FMaxThreadCount = 2147483647;
    bool FConnectionParamsTunning = false;
    int32_t FTestPacketCount = 8;
    int32_t FDisconnectRetryCount = 12;
    int32_t FDisconnectDelay = 300;
    int32_t FCommandRetryCount = 5;
    TQRDDefaultNetworkSettings FDefaultSettings = QRDLocal;
    int32_t FStartReceiveTimeOut = 180000;
    int32_t FReceiveTimeOut = 360000;
    int32_t FReceiveSleep = 1;
    int32_t FMinSendTimeOut = 3000;
    int32_t FSendTimeOut = 60000;
    int32_t FWaitForSendSleep = 0;
    int32_t FResendDelay = 300;
    int32_t FRequestDelay = 300;
    int32_t FWaitForTimeOut = 120000;
    int32_t FThreadsTerminateDelay = 30000;
};

// The connection settings of a client database. The network settings are not
// made here (the client's descendant makes them).
class TQRDConnectionParamsEditor : public platform::TPersistent {
public:
    TQRDConnectionParamsEditor();
    ~TQRDConnectionParamsEditor() override;

    std::string ClassName() const override { return "TQRDConnectionParamsEditor"; }
    // Only from another connection editor: LocalPort, LocalHost, DatabaseName and
    // the crypto parameters.
    void Assign(const platform::TPersistent* Source) override;
    // The crypto parameters, LocalHost, LocalPort and ServerID -1.
    virtual TQRDConnectParams GetConnectParams() const;

    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(std::string Value) { FRemoteHost = std::move(Value); }
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t Value) { FRemotePort = Value; }
    const std::string& LocalHost() const { return FLocalHost; }
    void SetLocalHost(std::string Value) { FLocalHost = std::move(Value); }
    int32_t LocalPort() const { return FLocalPort; }
    void SetLocalPort(int32_t Value) { FLocalPort = Value; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    TCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    void SetCompressionAlgorithm(TCompressionAlgorithm Value) { FCompressionAlgorithm = Value; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(uint8_t Value) { FCompressionMode = Value; }
    int32_t ServerID() const { return FServerID; }
    void SetServerID(int32_t Value) { FServerID = Value; }
    TQRDCryptoParamsEditor* CryptoParams() const { return FCryptoParamsEditor.get(); }
    // Nil here; a client's descendant supplies them.
    TQRDNetworkSettingsEditor* NetworkSettings() const { return FNetworkSettings; }

protected:
    TQRDNetworkSettingsEditor* FNetworkSettings = nullptr;  // not owned here

private:
    std::string FRemoteHost;
    int32_t FRemotePort = 0;
    std::string FLocalHost;
    int32_t FLocalPort = 0;
    std::string FDatabaseName = "HIBmrgg";
    TCompressionAlgorithm FCompressionAlgorithm = caNone;
    uint8_t FCompressionMode = 0;
    int32_t FServerID = 0;
    std::unique_ptr<TQRDCryptoParamsEditor> FCryptoParamsEditor;
};

// Lock waiting: RetryCount tries, Delay milliseconds apart.
class TQRDLockParamsEditor : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQRDLockParamsEditor"; }
    void Assign(const platform::TPersistent* Source) override;

    int32_t RetryCount() const { return FRetryCount; }
    // Takes only a value above 0.
    void SetRetryCount(int32_t Value);
    int32_t Delay() const { return FDelay; }
    // Takes only a value of 0 or more.
    void SetDelay(int32_t Value);
    TQRDLockParams GetLockParams() const { return TQRDLockParams{FRetryCount, FDelay}; }
    // Without checks.
    void SetLockParams(const TQRDLockParams& Params);

private:
    int32_t FRetryCount = 1000;
    int32_t FDelay = 1;
};

// The options of a database, each kept within its limits by its setter.
class TQRDOptionsEditor : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQRDOptionsEditor"; }
    void Assign(const platform::TPersistent* Source) override;

    uint32_t MaxSessionCount() const { return FMaxSessionCount; }
    void SetMaxSessionCount(uint32_t Value);
    uint32_t PageSize() const { return FPageSize; }
    void SetPageSize(uint32_t Value);
    uint16_t ExtentPageCount() const { return FExtentPageCount; }
    // Wide, so that values beyond a 16-bit count are clamped, not wrapped.
    void SetExtentPageCount(uint32_t Value);
    uint32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }
    void SetRandomSearchRetryCount(uint32_t Value);
    TQRDOptions GetOptions() const;
    // Copies without clamping (a connected database's options are read back
    // as they are).
    void SetOptions(const TQRDOptions& NewOptions);

private:
    uint32_t FMaxSessionCount = DefaultMaxSessionCount;
    uint32_t FPageSize = 4096;
    uint16_t FExtentPageCount = 8;
    uint32_t FRandomSearchRetryCount = QRDDefaultRandomSearchRetryCount;
};

// Backup parameters: compression, encryption, description and block size.
class TQRDBackupParamsEditor : public platform::TPersistent {
public:
    TQRDBackupParamsEditor();
    ~TQRDBackupParamsEditor() override;

    std::string ClassName() const override { return "TQRDBackupParamsEditor"; }
    void Assign(const platform::TPersistent* Source) override;

    TCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    void SetCompressionAlgorithm(TCompressionAlgorithm Value) { FCompressionAlgorithm = Value; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(uint8_t Value) { FCompressionMode = Value; }
    TQRDCryptoParamsEditor* CryptoParams() const { return FCryptoParamsEditor.get(); }
    const std::u16string& Description() const { return FDescription; }
    void SetDescription(std::u16string Value) { FDescription = std::move(Value); }
    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t Value) { FBlockSize = Value; }

private:
    TCompressionAlgorithm FCompressionAlgorithm = caNone;
    uint8_t FCompressionMode = 1;
    std::unique_ptr<TQRDCryptoParamsEditor> FCryptoParamsEditor;
    std::u16string FDescription;
    int32_t FBlockSize = 102400;
};

}  // namespace qrd
