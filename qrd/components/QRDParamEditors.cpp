/*
 * Holds the encryption, network, connection, lock, engine option and backup settings that
 * components expose, and turns them into the parameter structures used further down. Values come
 * in through setters that raise, ignore or clamp what is out of range, or in bulk from another
 * editor or a structure. The connection and backup editors each own a crypto editor and copy its
 * contents, not the pointer. Within the crypto editor key and password are linked: setting a key,
 * its size or a random key wipes the password, while setting a password leaves the key alone.
 */
#include "qrd/components/QRDParamEditors.h"

#include <algorithm>
#include <cstring>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidKeySize = 65045;     // "Error setting Key, invalid KeySize = %d. ..."
constexpr int32_t MsgInvalidInitVector = 64865;  // "Error setting InitVector, invalid index = %d. ..."

// Called before the editor is changed, so a refused size leaves key and password as they were.
// Code tells which operation failed, while the message is shared. Size 0 and the maximum itself
// are accepted.
void CheckKeySize(int32_t Code, int32_t KeySize) {
    if (KeySize < 0 || KeySize > QRDCryptoMaxKeySize)
        RaiseQRDError(Code, MsgInvalidKeySize, {KeySize, QRDCryptoMaxKeySize});
}

void CheckVectorSize(int32_t Code, int32_t VectorSize) {
    if (VectorSize < 0 || VectorSize > QRDCryptoMaxInitVectorSize)
        RaiseQRDError(Code, MsgInvalidInitVector, {VectorSize, QRDCryptoMaxInitVectorSize});
}

}  // namespace

// ---- Crypto ---------------------------------------------------------------------

TQRDCryptoParamsEditor::~TQRDCryptoParamsEditor() {
    // The secrets are overwritten before the memory is given back, so the key bytes, the vector
    // and the password do not stay behind in it.
    std::fill(FKeyInfo.Key.begin(), FKeyInfo.Key.end(), uint8_t{0});
    FKeyInfo.KeySize = 0;
    std::fill(FInitVector.begin(), FInitVector.end(), uint8_t{0});
    WipePassword();
}

void TQRDCryptoParamsEditor::WipePassword() { WipeAnsiString(FPassword, false); }

void TQRDCryptoParamsEditor::SetPassword(const std::string& Value) {
    // The old text is wiped before the assignment, because assigning may release or only partly
    // overwrite the old buffer.
    WipePassword();
    FPassword = Value;
}

void TQRDCryptoParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDCryptoParamsEditor*>(Source);
    // A null source or one of another class is ignored without an error. The self test is needed
    // because WipePassword comes first and would destroy the very password that is to be copied.
    if (source == nullptr || source == this) return;
    WipePassword();
    FKeyInfo.Key = source->FKeyInfo.Key;
    FKeyInfo.KeySize = source->FKeyInfo.KeySize;
    FInitVector = source->FInitVector;
    FPassword = source->FPassword;
    FCryptoAlgorithm = source->FCryptoAlgorithm;
    FCryptoMode = source->FCryptoMode;
    FUseInitVector = source->FUseInitVector;
}

TQRDCryptoInfo TQRDCryptoParamsEditor::GetCryptoParams() const {
    TQRDCryptoInfo info;
    info.UseInitVector = FUseInitVector;
    info.KeyInfo.Key = FKeyInfo.Key;
    info.KeyInfo.KeySize = FKeyInfo.KeySize;
    info.InitVector = FInitVector;
    // The result carries its own copy of key and password, so the caller holds secrets that this
    // editor's destructor does not reach.
    info.SetPassword(FPassword);
    // An algorithm or mode beyond the last known value is left out, and info keeps the default it
    // was constructed with.
    if (FCryptoAlgorithm <= craDES_Triple_24) info.CryptoAlgorithm = FCryptoAlgorithm;
    if (FCryptoMode <= qcmCFS8) info.CryptoMode = FCryptoMode;
    return info;
}

void TQRDCryptoParamsEditor::SetCryptoParams(const TQRDCryptoInfo& Params) {
    FUseInitVector = Params.UseInitVector;
    FKeyInfo.Key = Params.KeyInfo.Key;
    FKeyInfo.KeySize = Params.KeyInfo.KeySize;
    FInitVector = Params.InitVector;
    SetPassword(Params.Password);
    // An unknown algorithm or mode leaves the editor's present one in force, while key, vector and
    // password have already been replaced.
    if (Params.CryptoAlgorithm <= craDES_Triple_24)
        FCryptoAlgorithm = static_cast<TQRDCryptoAlgorithm>(Params.CryptoAlgorithm);
    if (Params.CryptoMode <= qcmCFS8) FCryptoMode = static_cast<TQRDCryptoMode>(Params.CryptoMode);
}

void TQRDCryptoParamsEditor::SetKey(const void* Key, int32_t KeySize) {
    CheckKeySize(QRDErrSetKey, KeySize);
    if (KeySize > 0 && Key != nullptr) std::memcpy(FKeyInfo.Key.data(), Key, static_cast<size_t>(KeySize));
    FKeyInfo.KeySize = static_cast<uint16_t>(KeySize);
    // MissesSecret and GetCryptoParams look at the password too, so an old one must not outlive
    // the new key.
    WipePassword();
}

void TQRDCryptoParamsEditor::SetKeySize(int32_t Value) {
    CheckKeySize(QRDErrSetKeySize, Value);
    // Only the count of valid bytes changes; the key bytes stay. After a key of 8 bytes, a size of
    // 4 makes the first 4 of them the key.
    FKeyInfo.KeySize = static_cast<uint16_t>(Value);
    WipePassword();
}

void TQRDCryptoParamsEditor::MakeRandomKey(int32_t KeySize) {
    CheckKeySize(QRDErrMakeRandomKey, KeySize);
    FKeyInfo.KeySize = static_cast<uint16_t>(KeySize);
    QRDCrypto::FillRandomBytes(FKeyInfo.Key.data(), KeySize);
    WipePassword();
}

void TQRDCryptoParamsEditor::SetInitVector(const void* Vector, int32_t VectorSize) {
    CheckVectorSize(QRDErrSetInitVector, VectorSize);
    if (VectorSize > 0 && Vector != nullptr) std::memcpy(FInitVector.data(), Vector, static_cast<size_t>(VectorSize));
    FInitVectorSize = static_cast<uint16_t>(VectorSize);
    // Supplying a vector also switches its use on, as both random versions below do; no separate
    // call is needed.
    FUseInitVector = true;
}

void TQRDCryptoParamsEditor::MakeRandomInitVector() {
    // Fills the whole vector, so no size check is needed here, unlike in the version that takes a
    // size.
    FInitVectorSize = QRDCryptoMaxInitVectorSize;
    QRDCrypto::FillRandomBytes(FInitVector.data(), QRDCryptoMaxInitVectorSize);
    FUseInitVector = true;
}

void TQRDCryptoParamsEditor::MakeRandomInitVector(int32_t VectorSize) {
    CheckVectorSize(QRDErrMakeRandomInitVector, VectorSize);
    QRDCrypto::FillRandomBytes(FInitVector.data(), VectorSize);
    FInitVectorSize = static_cast<uint16_t>(VectorSize);
    FUseInitVector = true;
}

bool TQRDCryptoParamsEditor::MissesSecret() const {
    if (FCryptoAlgorithm == craNone || !FPassword.empty()) return false;
    // The cap keeps the scan inside the key buffer whatever size SetCryptoParams took over.
    // Without a password, a 2-byte key 0, 7 gives false and 0, 0 gives true; size 0 gives an empty
    // range, for which all_of is true, so a missing key counts as missing too.
    const auto* end = FKeyInfo.Key.data() + std::min<int32_t>(FKeyInfo.KeySize, QRDCryptoMaxKeySize);
    return std::all_of(FKeyInfo.Key.data(), end, [](uint8_t b) { return b == 0; });
}

// ---- Network --------------------------------------------------------------------

void TQRDNetworkSettingsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDNetworkSettingsEditor*>(Source);
    if (source == nullptr || source == this) return;
    FPacketSize = source->FPacketSize;
    FMaxThreadCount = source->FMaxThreadCount;
    FConnectionParamsTunning = source->FConnectionParamsTunning;
    FTestPacketCount = source->FTestPacketCount;
    FDisconnectRetryCount = source->FDisconnectRetryCount;
    FDisconnectDelay = source->FDisconnectDelay;
    FCommandRetryCount = source->FCommandRetryCount;
    FStartReceiveTimeOut = source->FStartReceiveTimeOut;
    FReceiveTimeOut = source->FReceiveTimeOut;
    FReceiveSleep = source->FReceiveSleep;
    FMinSendTimeOut = source->FMinSendTimeOut;
    FSendTimeOut = source->FSendTimeOut;
    FWaitForSendSleep = source->FWaitForSendSleep;
    FResendDelay = source->FResendDelay;
    FRequestDelay = source->FRequestDelay;
    FWaitForTimeOut = source->FWaitForTimeOut;
    FThreadsTerminateDelay = source->FThreadsTerminateDelay;
}

// Writes the network members only and leaves host, port and encryption as they are, so it can
// complete a structure that GetConnectParams has made.
void TQRDNetworkSettingsEditor::CopySettingsToConnectParams(TQRDConnectParams& ConnectParams) const {
    ConnectParams.PacketSize = FPacketSize;
    ConnectParams.MaxThreadCount = FMaxThreadCount;
    ConnectParams.ConnectionParamsTunning = FConnectionParamsTunning;
    ConnectParams.TestPacketCount = FTestPacketCount;
    ConnectParams.DisconnectRetryCount = FDisconnectRetryCount;
    ConnectParams.DisconnectDelay = FDisconnectDelay;
    ConnectParams.CommandRetryCount = FCommandRetryCount;
    ConnectParams.StartReceiveTimeOut = FStartReceiveTimeOut;
    ConnectParams.ReceiveTimeOut = FReceiveTimeOut;
    ConnectParams.ReceiveSleep = FReceiveSleep;
    ConnectParams.MinSendTimeOut = FMinSendTimeOut;
    ConnectParams.SendTimeOut = FSendTimeOut;
    ConnectParams.WaitForSendSleep = FWaitForSendSleep;
    ConnectParams.ResendDelay = FResendDelay;
    ConnectParams.RequestDelay = FRequestDelay;
    ConnectParams.WaitForTimeOut = FWaitForTimeOut;
    ConnectParams.ThreadsTerminateDelay = FThreadsTerminateDelay;
}

void TQRDNetworkSettingsEditor::SetDefaultSettings(TQRDDefaultNetworkSettings Value) {
    // Choosing the preset already in force changes nothing, so values tuned one by one since then
    // survive. Choosing another one overwrites them, except the command retry count, resend delay
    // and request delay, which no preset touches.
    if (Value == FDefaultSettings) return;
    FMaxThreadCount = 2147483647;
    FConnectionParamsTunning = false;
    FTestPacketCount = 8;
    FStartReceiveTimeOut = 180000;
    FReceiveTimeOut = 360000;
    FReceiveSleep = 1;
    FMinSendTimeOut = 3000;
    FSendTimeOut = 60000;
    FWaitForSendSleep = 0;
    FWaitForTimeOut = 120000;
    FThreadsTerminateDelay = 30000;
    struct Preset {
        int32_t PacketSize, DisconnectRetryCount, DisconnectDelay;
    };
    // The rows are indexed by the ordinal of the preset, so they must stay in the order of the
    // enumeration. Row 1, for example, gives packet size 1464, 12 disconnect retries and a
    // disconnect delay of 300.
    static constexpr Preset presets[] = {{65507, 10, 20}, {1464, 12, 300}, {1464, 20, 50}, {576, 10, 300}};
    // Guards the array index; a value past the last preset gets the common values above but keeps
    // its packet size and disconnect settings.
    if (Value <= QRDModem) {
        FPacketSize = presets[Value].PacketSize;
        FDisconnectRetryCount = presets[Value].DisconnectRetryCount;
        FDisconnectDelay = presets[Value].DisconnectDelay;
    }
    FDefaultSettings = Value;
}

void TQRDNetworkSettingsEditor::SetPacketSize(int32_t Value) {
    // A size out of range is ignored, not clamped: 127 leaves the old size, 128 and 65507 are
    // taken.
    if (Value >= 128 && Value <= 65507) FPacketSize = Value;
}

// ---- Connection -----------------------------------------------------------------

TQRDConnectionParamsEditor::TQRDConnectionParamsEditor()
    : FCryptoParamsEditor(std::make_unique<TQRDCryptoParamsEditor>()) {}

// Destroying the owned crypto editor runs its destructor, which clears the key, the vector and the
// password.
TQRDConnectionParamsEditor::~TQRDConnectionParamsEditor() = default;

void TQRDConnectionParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDConnectionParamsEditor*>(Source);
    if (source == nullptr || source == this) return;
    FLocalPort = source->FLocalPort;
    FLocalHost = source->FLocalHost;
    FDatabaseName = source->FDatabaseName;
    // Copies into the crypto editor this object already owns, so the two connections never share
    // one and later changes to either stay separate.
    FCryptoParamsEditor->Assign(source->FCryptoParamsEditor.get());
}

TQRDConnectParams TQRDConnectionParamsEditor::GetConnectParams() const {
    TQRDConnectParams params;
    // Encryption, host and port come from this editor; the network members keep the structure's
    // defaults until CopySettingsToConnectParams fills them.
    params.CryptoInfo = FCryptoParamsEditor->GetCryptoParams();
    params.LocalHost = FLocalHost;
    params.LocalPort = FLocalPort;
    params.ServerID = -1;
    return params;
}

// ---- Lock -----------------------------------------------------------------------

void TQRDLockParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDLockParamsEditor*>(Source);
    if (source == nullptr) return;
    FRetryCount = source->FRetryCount;
    FDelay = source->FDelay;
}

void TQRDLockParamsEditor::SetRetryCount(int32_t Value) {
    // At least one try is required, so 0 and negative counts leave the old value; the delay below
    // may be 0.
    if (Value > 0) FRetryCount = Value;
}

void TQRDLockParamsEditor::SetDelay(int32_t Value) {
    if (Value >= 0) FDelay = Value;
}

void TQRDLockParamsEditor::SetLockParams(const TQRDLockParams& Params) {
    FRetryCount = Params.RetryCount;
    FDelay = Params.Delay;
}

// ---- Options --------------------------------------------------------------------

void TQRDOptionsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDOptionsEditor*>(Source);
    if (source == nullptr) return;
    SetOptions(source->GetOptions());
}

// The option setters clamp to the nearest limit, where the lock and packet size setters ignore a
// bad value. A page size of 100 becomes 128, and 70000 becomes 65535.
void TQRDOptionsEditor::SetMaxSessionCount(uint32_t Value) { FMaxSessionCount = std::clamp<uint32_t>(Value, 1, 1000000); }

void TQRDOptionsEditor::SetPageSize(uint32_t Value) { FPageSize = std::clamp<uint32_t>(Value, 128, 65535); }

void TQRDOptionsEditor::SetExtentPageCount(uint32_t Value) {
    // The clamp has to come before the narrowing to 16 bits: 65540 gives 256 this way, but cast
    // first it would wrap to 4.
    FExtentPageCount = static_cast<uint16_t>(std::clamp<uint32_t>(Value, 4, 256));
}

void TQRDOptionsEditor::SetRandomSearchRetryCount(uint32_t Value) {
    FRandomSearchRetryCount = std::clamp<uint32_t>(Value, 1, 100);
}

TQRDOptions TQRDOptionsEditor::GetOptions() const {
    // The values go in by position, so their order must follow that of the members of TQRDOptions;
    // swapping two of them would still compile.
    return TQRDOptions{FMaxSessionCount, FPageSize, FExtentPageCount, FRandomSearchRetryCount};
}

// Takes the four values as they are given; the ranges are applied by the single setters only.
void TQRDOptionsEditor::SetOptions(const TQRDOptions& NewOptions) {
    FMaxSessionCount = NewOptions.MaxSessionCount;
    FPageSize = NewOptions.PageSize;
    FExtentPageCount = NewOptions.ExtentPageCount;
    FRandomSearchRetryCount = NewOptions.RandomSearchRetryCount;
}

// ---- Backup ---------------------------------------------------------------------

TQRDBackupParamsEditor::TQRDBackupParamsEditor() : FCryptoParamsEditor(std::make_unique<TQRDCryptoParamsEditor>()) {}

TQRDBackupParamsEditor::~TQRDBackupParamsEditor() = default;

void TQRDBackupParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDBackupParamsEditor*>(Source);
    if (source == nullptr || source == this) return;
    FBlockSize = source->FBlockSize;
    FDescription = source->FDescription;
    FCompressionAlgorithm = source->FCompressionAlgorithm;
    FCompressionMode = source->FCompressionMode;
    // The backup keeps a crypto editor of its own, so the source can be changed or destroyed
    // afterwards without affecting this one.
    FCryptoParamsEditor->Assign(source->FCryptoParamsEditor.get());
}

}  // namespace qrd
