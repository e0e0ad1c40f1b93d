#pragma once
// The parameter editors of the database component: small persistent objects, one per
// group of settings (lock retries, database options, encryption, network, connection,
// backup). Each holds its values, applies the engine's limits when a value is set
// through its setter and turns itself into the plain record the session handle takes.
//
// The network, connection and backup editors are plain data here: the database
// component of this engine never connects to a server; they complete the settings a
// program (and the converter) keeps.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/Component.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

inline constexpr int32_t QR4ErrSetKeyInvalidKeySize = 10719;
inline constexpr int32_t QR4ErrSetKeySizeInvalid = 10720;
inline constexpr int32_t QR4ErrMakeRandomKeyInvalidKeySize = 10723;

// ---- Lock retries --------------------------------------------------------------------

class TQR4LockParamsEditor : public platform::TPersistent {
public:
    TQR4LockParamsEditor() = default;
    std::string ClassName() const override { return "TQR4LockParamsEditor"; }
    // Copies RetryCount and Delay from another lock editor; other sources are ignored.
    void Assign(const platform::TPersistent* Source) override;

    TQR4LockParams GetLockParams() const;
    // Both values as given, without the setters' limits.
    void SetLockParams(const TQR4LockParams& Params);

    int32_t RetryCount() const { return FRetryCount; }
    // Values <= 0 are ignored.
    void SetRetryCount(int32_t Value);
    int32_t Delay() const { return FDelay; }
    // Negative values are ignored.
    void SetDelay(int32_t Value);

private:
    int32_t FRetryCount = 20000;
    int32_t FDelay = 16;
};

// ---- Database options ----------------------------------------------------------------

class TQR4OptionsEditor : public platform::TPersistent {
public:
    TQR4OptionsEditor() = default;
    std::string ClassName() const override { return "TQR4OptionsEditor"; }
    void Assign(const platform::TPersistent* Source) override;

    TQR4Options GetOptions() const;
    // All four as given, without the setters' limits.
    void SetOptions(const TQR4Options& NewOptions);

    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    // Every value is stored as 1.
    void SetMaxSessionCount(int32_t Value);
    int32_t PageSize() const { return FPageSize; }
    // Clamped to 128..65535.
    void SetPageSize(int32_t Value);
    int32_t ExtentPageCount() const { return FExtentPageCount; }
    // Clamped to 4..100.
    void SetExtentPageCount(int32_t Value);
    int32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }
    // Above 100 becomes 100, <= 0 becomes 1.
    void SetRandomSearchRetryCount(int32_t Value);

private:
    int32_t FMaxSessionCount = 1;
    int32_t FPageSize = 4096;
    int32_t FExtentPageCount = 8;
    int32_t FRandomSearchRetryCount = 10;
};

// ---- Encryption ----------------------------------------------------------------------

// The key record: 56 key bytes and the number in use.
using TQR4CryptoParamsKey = TQR4CryptoKey;

class TQR4CryptoParamsEditor : public platform::TPersistent {
public:
    static constexpr int32_t MaxKeySize = QR4CryptoKeyBytes;             // 56
    static constexpr int32_t MaxInitVectorSize = QR4CryptoInitVectorBytes;  // 32

    // Password empty, KeySize 56, key and vector zero, craNone, qcmCTS, no init vector.
    TQR4CryptoParamsEditor();
    // Zeroes the key record and the vector; the password is overwritten with 0xFF.
    ~TQR4CryptoParamsEditor() override;
    std::string ClassName() const override { return "TQR4CryptoParamsEditor"; }
    // Only from another crypto editor (other sources are ignored): the own password
    // is wiped, then every value is copied.
    void Assign(const platform::TPersistent* Source) override;

    // Takes UseInitVector, the key bytes, KeySize, the vector and the password; the
    // algorithm only when 0..12 and the mode only when 0..3.
    void SetCryptoParams(const TQR4CryptoInfo& Params);
    TQR4CryptoInfo GetCryptoParams() const;
    // KeySize outside 0..56: 10719, nothing changes. Copies KeySize bytes from Key;
    // the password is wiped and emptied (a binary key replaces it).
    void SetKey(const void* Key, int32_t KeySize);
    const uint8_t* GetKey() const { return FKeyInfo.Key.data(); }
    // KeySize outside 0..56: 10723. The first KeySize key bytes become random bytes.
    void MakeRandomKey(int32_t KeySize);
    // Random vector bytes; UseInitVector becomes true.
    void MakeRandomInitVector();
    // Copies 32 bytes; UseInitVector is not changed.
    void SetInitVector(const void* Vector);
    const uint8_t* GetInitVector() const { return FInitVector.data(); }

    int32_t KeySize() const { return FKeyInfo.KeySize; }
    // Outside 0..56: 10720. The password is wiped and emptied.
    void SetKeySize(int32_t Value);
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value);
    TQR4CryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
    void SetCryptoAlgorithm(TQR4CryptoAlgorithm Value) { FCryptoAlgorithm = Value; }
    TQR4CryptoMode CryptoMode() const { return FCryptoMode; }
    void SetCryptoMode(TQR4CryptoMode Value) { FCryptoMode = Value; }
    bool UseInitVector() const { return FUseInitVector; }
    void SetUseInitVector(bool Value) { FUseInitVector = Value; }

    // Whether a key was given: some key byte in use is not zero.
    bool HasKey() const;

    // Called with the password's storage each time a password is dropped, after its
    // characters were overwritten and before the storage is released (for tests).
    using TPasswordWipeHook = std::function<void(const char* Data, size_t Size)>;
    static void SetPasswordWipeHook(TPasswordWipeHook Hook);

private:
    void WipePassword() noexcept;

    TQR4CryptoKey FKeyInfo;
    std::array<uint8_t, QR4CryptoInitVectorBytes> FInitVector{};
    std::string FPassword;
    TQR4CryptoAlgorithm FCryptoAlgorithm = craNone;
    TQR4CryptoMode FCryptoMode = qcmCTS;
    bool FUseInitVector = false;
};

// ---- Network settings (kept, never used by this component) ---------------------------

class TQR4NetworkSettingsEditor : public platform::TPersistent {
public:
    TQR4NetworkSettingsEditor() = default;
    std::string ClassName() const override { return "TQR4NetworkSettingsEditor"; }
    // Every field from an editor of this class or a descendant; others are ignored.
    void Assign(const platform::TPersistent* Source) override;
    // Writes the settings into the record fields of the same names.
    virtual void CopySettingsToConnectParams(TQR4ConnectParams& ConnectParams) const;

    int32_t PacketSize() const { return FPacketSize; }
    // Values outside 128..65507 are ignored.
    void SetPacketSize(int32_t Value);

    int32_t MaxThreadCount = 100;
    bool ConnectionParamsTunning = false;
    int32_t TestPacketCount = 8;
    int32_t DisconnectRetryCount = 10;
    int32_t DisconnectDelay = 3000;
    int32_t CommandRetryCount = 10;
    int32_t StartReceiveTimeOut = 1800000;
    int32_t ReceiveTimeOut = 600000;
    int32_t ReceiveSleep = 1;
    int32_t MinSendTimeOut = 60000;
    int32_t SendTimeOut = 180000;
    int32_t WaitForSendSleep = 0;
    int32_t ResendDelay = 6000;
    int32_t RequestDelay = 5000;
    int32_t WaitForTimeOut = 120000;
    int32_t ThreadsTerminateDelay = 30000;

private:
    int32_t FPacketSize = 8192;
};

class TQR4ClientNetworkSettingsEditor : public TQR4NetworkSettingsEditor {
public:
    TQR4ClientNetworkSettingsEditor() = default;
    std::string ClassName() const override { return "TQR4ClientNetworkSettingsEditor"; }
    // The base fields from any network editor; the three own ones only from a client one.
    void Assign(const platform::TPersistent* Source) override;
    void CopySettingsToConnectParams(TQR4ConnectParams& ConnectParams) const override;

    int32_t ConnectRetryCount = 10;
    int32_t ConnectDelay = 60000;
    bool UseServerSettings = true;
};

// ---- Connection and backup -----------------------------------------------------------

class TQR4ConnectionParamsEditor : public platform::TPersistent {
public:
    TQR4ConnectionParamsEditor();
    ~TQR4ConnectionParamsEditor() override;
    std::string ClassName() const override { return "TQR4ConnectionParamsEditor"; }
    // Only from another connection editor.
    void Assign(const platform::TPersistent* Source) override;
    TQR4ConnectParams GetConnectParams() const;

    TQR4CryptoParamsEditor& CryptoParams() { return *FCryptoParamsEditor; }
    const TQR4CryptoParamsEditor& CryptoParams() const { return *FCryptoParamsEditor; }
    TQR4ClientNetworkSettingsEditor& NetworkSettings() { return *FNetworkSettings; }
    const TQR4ClientNetworkSettingsEditor& NetworkSettings() const { return *FNetworkSettings; }

    std::string RemoteHost = "127.0.0.1";
    int32_t RemotePort = 12007;
    int32_t LocalPort = 12008;
    std::string DatabaseName = "DBDemos";
    TCompressionAlgorithm CompressionAlgorithm = caNone;
    uint8_t CompressionMode = 1;
    int32_t ServerID = 0;

private:
    std::unique_ptr<TQR4CryptoParamsEditor> FCryptoParamsEditor;
    std::unique_ptr<TQR4ClientNetworkSettingsEditor> FNetworkSettings;
};

class TQR4BackupParamsEditor : public platform::TPersistent {
public:
    TQR4BackupParamsEditor();
    ~TQR4BackupParamsEditor() override;
    std::string ClassName() const override { return "TQR4BackupParamsEditor"; }
    // Only from another backup editor.
    void Assign(const platform::TPersistent* Source) override;

    TQR4CryptoParamsEditor& CryptoParams() { return *FCryptoParamsEditor; }
    const TQR4CryptoParamsEditor& CryptoParams() const { return *FCryptoParamsEditor; }

    TCompressionAlgorithm CompressionAlgorithm = caNone;
    uint8_t CompressionMode = 1;
    std::string Description;
    int32_t BlockSize = 102400;

private:
    std::unique_ptr<TQR4CryptoParamsEditor> FCryptoParamsEditor;
};

}  // namespace qr4
