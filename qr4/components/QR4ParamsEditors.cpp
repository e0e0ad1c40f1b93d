/*
 * Holds the settings a user can edit for locking, database options, encryption, network,
 * connection and backup, and moves them to and from the engine's parameter records. Single setters
 * check their value by raising, ignoring or limiting it, while whole-record and Assign copies take
 * values over directly. The connection and backup editors own an encryption editor and copy its
 * contents on Assign rather than share it. GetConnectParams gathers the connection, encryption and
 * network settings into one record. Passwords are overwritten before they are dropped or replaced,
 * using a wipe hook shared by all encryption editors.
 */
#include "qr4/components/QR4ParamsEditors.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr std::string_view KeySizeMessage =
    "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";

// Accepts 0 to MaxKeySize inclusive. Callers check before they copy or narrow the size: a size of
// -1 would otherwise become 65535 as uint16_t.
void CheckKeySize(int32_t NativeCode, int32_t KeySize) {
    if (KeySize < 0 || KeySize > TQR4CryptoParamsEditor::MaxKeySize)
        RaiseQR4ErrorText(NativeCode, KeySizeMessage, {KeySize, TQR4CryptoParamsEditor::MaxKeySize});
}

// Guards the one hook of the process, both when it is replaced and while it runs. The mutex is not
// recursive, so a hook must not set a new hook or wipe a password on its own thread.
std::mutex WipeHookLock;
TQR4CryptoParamsEditor::TPasswordWipeHook& WipeHook() {
    static TQR4CryptoParamsEditor::TPasswordWipeHook hook;
    return hook;
}

}  // namespace

// ---- Lock retries --------------------------------------------------------------------

void TQR4LockParamsEditor::Assign(const platform::TPersistent* Source) {
    // The cast yields nil for a nil source as well as for another type, and in both cases the
    // editor keeps its values. The other Assign methods start the same way.
    const auto* source = dynamic_cast<const TQR4LockParamsEditor*>(Source);
    if (source == nullptr) return;
    FRetryCount = source->FRetryCount;
    FDelay = source->FDelay;
}

// The braces fill the record by position, so the order must follow the declaration of
// TQR4LockParams.
TQR4LockParams TQR4LockParamsEditor::GetLockParams() const { return {FRetryCount, FDelay}; }

void TQR4LockParamsEditor::SetLockParams(const TQR4LockParams& Params) {
    FRetryCount = Params.RetryCount;
    FDelay = Params.Delay;
}

void TQR4LockParamsEditor::SetRetryCount(int32_t Value) {
    // At least one try is required. Zero or less is ignored and the former count stays, whereas a
    // delay of 0 is accepted below.
    if (Value > 0) FRetryCount = Value;
}

void TQR4LockParamsEditor::SetDelay(int32_t Value) {
    if (Value >= 0) FDelay = Value;
}

// ---- Database options ----------------------------------------------------------------

void TQR4OptionsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQR4OptionsEditor*>(Source);
    if (source == nullptr) return;
    FMaxSessionCount = source->FMaxSessionCount;
    FPageSize = source->FPageSize;
    FExtentPageCount = source->FExtentPageCount;
    FRandomSearchRetryCount = source->FRandomSearchRetryCount;
}

TQR4Options TQR4OptionsEditor::GetOptions() const {
    // Filled by position as well; exchanging two of these integers would still compile.
    return {FMaxSessionCount, FPageSize, FExtentPageCount, FRandomSearchRetryCount};
}

void TQR4OptionsEditor::SetOptions(const TQR4Options& NewOptions) {
    FMaxSessionCount = NewOptions.MaxSessionCount;
    FPageSize = NewOptions.PageSize;
    FExtentPageCount = NewOptions.ExtentPageCount;
    FRandomSearchRetryCount = NewOptions.RandomSearchRetryCount;
}

// The argument is ignored and the count becomes 1 whatever is passed. SetOptions and Assign still
// copy the number they are given.
void TQR4OptionsEditor::SetMaxSessionCount(int32_t) { FMaxSessionCount = 1; }

// Out-of-range values are moved to the nearest limit and not refused: 100 becomes 128 and 70000
// becomes 65535.
void TQR4OptionsEditor::SetPageSize(int32_t Value) { FPageSize = std::clamp(Value, 128, 65535); }

void TQR4OptionsEditor::SetExtentPageCount(int32_t Value) { FExtentPageCount = std::clamp(Value, 4, 100); }

// Limits the value to 1 through 100: 250 gives 100, and 0 or a negative number gives 1.
void TQR4OptionsEditor::SetRandomSearchRetryCount(int32_t Value) {
    if (Value > 100)
        FRandomSearchRetryCount = 100;
    else if (Value <= 0)
        FRandomSearchRetryCount = 1;
    else
        FRandomSearchRetryCount = Value;
}

// ---- Encryption ----------------------------------------------------------------------

TQR4CryptoParamsEditor::TQR4CryptoParamsEditor() { FKeyInfo.KeySize = MaxKeySize; }

TQR4CryptoParamsEditor::~TQR4CryptoParamsEditor() {
    FKeyInfo.Key.fill(0);
    FKeyInfo.KeySize = 0;
    FInitVector.fill(0);
    WipePassword();
}

void TQR4CryptoParamsEditor::SetPasswordWipeHook(TPasswordWipeHook Hook) {
    std::lock_guard guard(WipeHookLock);
    WipeHook() = std::move(Hook);
}

// The characters are overwritten before clear, because clear only resets the length and leaves the
// buffer as it was. The hook therefore sees the overwritten bytes and never the password, and it
// does not run for an empty one.
void TQR4CryptoParamsEditor::WipePassword() noexcept {
    if (!FPassword.empty()) {
        std::fill(FPassword.begin(), FPassword.end(), '\xFF');
        std::lock_guard guard(WipeHookLock);
        if (WipeHook()) {
            // An exception leaving a noexcept function would end the program, so whatever the hook
            // throws is dropped here and the string is still cleared.
            try {
                WipeHook()(FPassword.data(), FPassword.size());
            } catch (...) {
            }
        }
    }
    FPassword.clear();
    FPassword.shrink_to_fit();
}

void TQR4CryptoParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQR4CryptoParamsEditor*>(Source);
    // The test for self is needed: WipePassword below would destroy the password before it could
    // be copied from the same object.
    if (source == nullptr || source == this) return;
    // Wiping first overwrites the old password in its own buffer; a plain string assignment might
    // just release that buffer.
    WipePassword();
    FKeyInfo.Key = source->FKeyInfo.Key;
    FKeyInfo.KeySize = source->FKeyInfo.KeySize;
    FInitVector = source->FInitVector;
    FPassword = source->FPassword;
    FCryptoAlgorithm = source->FCryptoAlgorithm;
    FCryptoMode = source->FCryptoMode;
    FUseInitVector = source->FUseInitVector;
}

void TQR4CryptoParamsEditor::SetCryptoParams(const TQR4CryptoInfo& Params) {
    FUseInitVector = Params.UseInitVector;
    FKeyInfo.Key = Params.KeyInfo.Key;
    FKeyInfo.KeySize = Params.KeyInfo.KeySize;
    FInitVector = Params.InitVector;
    WipePassword();
    FPassword = Params.Password;
    // A number above the last known algorithm leaves the former choice in place, and the mode
    // below works likewise. If an algorithm is added after this one, the bound has to move with
    // it.
    if (Params.CryptoAlgorithm <= craDES_Triple_24)
        FCryptoAlgorithm = static_cast<TQR4CryptoAlgorithm>(Params.CryptoAlgorithm);
    if (Params.CryptoMode <= qcmOFB) FCryptoMode = static_cast<TQR4CryptoMode>(Params.CryptoMode);
}

// Returns a separate copy, so later changes to the editor do not reach a record already handed
// out.
TQR4CryptoInfo TQR4CryptoParamsEditor::GetCryptoParams() const {
    TQR4CryptoInfo info;
    info.UseInitVector = FUseInitVector;
    info.KeyInfo.Key = FKeyInfo.Key;
    info.KeyInfo.KeySize = FKeyInfo.KeySize;
    info.InitVector = FInitVector;
    info.Password = FPassword;
    info.CryptoAlgorithm = FCryptoAlgorithm;
    info.CryptoMode = FCryptoMode;
    return info;
}

// The size is checked before anything changes, so an error leaves key and password as they were.
// With size 0 nothing is read from Key. Bytes past KeySize keep their old content, and KeySize
// says how many count.
void TQR4CryptoParamsEditor::SetKey(const void* Key, int32_t KeySize) {
    CheckKeySize(QR4ErrSetKeyInvalidKeySize, KeySize);
    if (KeySize > 0) std::memcpy(FKeyInfo.Key.data(), Key, static_cast<size_t>(KeySize));
    FKeyInfo.KeySize = static_cast<uint16_t>(KeySize);
    // Setting a key drops the password. The reverse does not hold: SetPassword leaves the key
    // bytes and their size alone.
    WipePassword();
}

void TQR4CryptoParamsEditor::MakeRandomKey(int32_t KeySize) {
    CheckKeySize(QR4ErrMakeRandomKeyInvalidKeySize, KeySize);
    FKeyInfo.KeySize = static_cast<uint16_t>(KeySize);
    QR4Crypto::FillRandomBytes(FKeyInfo.Key.data(), KeySize);
    WipePassword();
}

void TQR4CryptoParamsEditor::MakeRandomInitVector() {
    QR4Crypto::FillRandomBytes(FInitVector.data(), MaxInitVectorSize);
    // Making a random vector also switches its use on; SetInitVector copies the bytes but leaves
    // that flag to the caller.
    FUseInitVector = true;
}

void TQR4CryptoParamsEditor::SetInitVector(const void* Vector) {
    // Reads the full length of the stored vector, so Vector must point to at least that many
    // bytes.
    std::memcpy(FInitVector.data(), Vector, FInitVector.size());
}

void TQR4CryptoParamsEditor::SetKeySize(int32_t Value) {
    CheckKeySize(QR4ErrSetKeySizeInvalid, Value);
    // Only the length changes and the key bytes stay, yet the password is dropped even when the
    // size is the same as before.
    FKeyInfo.KeySize = static_cast<uint16_t>(Value);
    WipePassword();
}

void TQR4CryptoParamsEditor::SetPassword(const std::string& Value) {
    // An equal value needs no wipe and no hook call. The early return also covers a Value that
    // refers to FPassword itself, which the wipe would otherwise empty before the copy.
    if (Value == FPassword) return;
    WipePassword();
    FPassword = Value;
}

bool TQR4CryptoParamsEditor::HasKey() const {
    // Only the first KeySize bytes count, so a size of 0 gives an empty range and false. The limit
    // keeps the range within MaxKeySize, since SetCryptoParams copies the size without checking
    // it.
    const auto end = FKeyInfo.Key.begin() + std::min<int32_t>(FKeyInfo.KeySize, MaxKeySize);
    return std::any_of(FKeyInfo.Key.begin(), end, [](uint8_t b) { return b != 0; });
}

// ---- Network settings ----------------------------------------------------------------

void TQR4NetworkSettingsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQR4NetworkSettingsEditor*>(Source);
    if (source == nullptr || source == this) return;
    FPacketSize = source->FPacketSize;
    MaxThreadCount = source->MaxThreadCount;
    ConnectionParamsTunning = source->ConnectionParamsTunning;
    TestPacketCount = source->TestPacketCount;
    DisconnectRetryCount = source->DisconnectRetryCount;
    DisconnectDelay = source->DisconnectDelay;
    CommandRetryCount = source->CommandRetryCount;
    StartReceiveTimeOut = source->StartReceiveTimeOut;
    ReceiveTimeOut = source->ReceiveTimeOut;
    ReceiveSleep = source->ReceiveSleep;
    MinSendTimeOut = source->MinSendTimeOut;
    SendTimeOut = source->SendTimeOut;
    WaitForSendSleep = source->WaitForSendSleep;
    ResendDelay = source->ResendDelay;
    RequestDelay = source->RequestDelay;
    WaitForTimeOut = source->WaitForTimeOut;
    ThreadsTerminateDelay = source->ThreadsTerminateDelay;
}

// Mirrors the field list of Assign. A new setting must be added in both places, or it is lost on
// copying or never reaches the connection.
void TQR4NetworkSettingsEditor::CopySettingsToConnectParams(TQR4ConnectParams& ConnectParams) const {
    ConnectParams.PacketSize = FPacketSize;
    ConnectParams.MaxThreadCount = MaxThreadCount;
    ConnectParams.ConnectionParamsTunning = ConnectionParamsTunning;
    ConnectParams.TestPacketCount = TestPacketCount;
    ConnectParams.DisconnectRetryCount = DisconnectRetryCount;
    ConnectParams.DisconnectDelay = DisconnectDelay;
    ConnectParams.CommandRetryCount = CommandRetryCount;
    ConnectParams.StartReceiveTimeOut = StartReceiveTimeOut;
    ConnectParams.ReceiveTimeOut = ReceiveTimeOut;
    ConnectParams.ReceiveSleep = ReceiveSleep;
    ConnectParams.MinSendTimeOut = MinSendTimeOut;
    ConnectParams.SendTimeOut = SendTimeOut;
    ConnectParams.WaitForSendSleep = WaitForSendSleep;
    ConnectParams.ResendDelay = ResendDelay;
    ConnectParams.RequestDelay = RequestDelay;
    ConnectParams.WaitForTimeOut = WaitForTimeOut;
    ConnectParams.ThreadsTerminateDelay = ThreadsTerminateDelay;
}

void TQR4NetworkSettingsEditor::SetPacketSize(int32_t Value) {
    // Values outside the range are ignored, not limited as in SetPageSize: 127 or 65508 leaves the
    // former size.
    if (Value >= 128 && Value <= 65507) FPacketSize = Value;
}

void TQR4ClientNetworkSettingsEditor::Assign(const platform::TPersistent* Source) {
    // The base part is copied first and makes its own type test, so a plain network editor as
    // source still passes on the shared settings while the three client fields stay unchanged.
    TQR4NetworkSettingsEditor::Assign(Source);
    const auto* source = dynamic_cast<const TQR4ClientNetworkSettingsEditor*>(Source);
    if (source == nullptr || source == this) return;
    ConnectRetryCount = source->ConnectRetryCount;
    ConnectDelay = source->ConnectDelay;
    UseServerSettings = source->UseServerSettings;
}

void TQR4ClientNetworkSettingsEditor::CopySettingsToConnectParams(TQR4ConnectParams& ConnectParams) const {
    // The qualified call runs the base version for the shared settings; only the client's three
    // fields are added here.
    TQR4NetworkSettingsEditor::CopySettingsToConnectParams(ConnectParams);
    ConnectParams.ConnectRetryCount = ConnectRetryCount;
    ConnectParams.ConnectDelay = ConnectDelay;
    ConnectParams.UseServerSettings = UseServerSettings;
}

// ---- Connection and backup -----------------------------------------------------------

TQR4ConnectionParamsEditor::TQR4ConnectionParamsEditor()
    : FCryptoParamsEditor(std::make_unique<TQR4CryptoParamsEditor>()),
      FNetworkSettings(std::make_unique<TQR4ClientNetworkSettingsEditor>()) {}

TQR4ConnectionParamsEditor::~TQR4ConnectionParamsEditor() = default;

void TQR4ConnectionParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQR4ConnectionParamsEditor*>(Source);
    if (source == nullptr || source == this) return;
    ServerID = source->ServerID;
    RemoteHost = source->RemoteHost;
    RemotePort = source->RemotePort;
    LocalPort = source->LocalPort;
    DatabaseName = source->DatabaseName;
    CompressionAlgorithm = source->CompressionAlgorithm;
    CompressionMode = source->CompressionMode;
    // The owned editors are copied by content, so each connection editor keeps its own pair, and
    // the old password is wiped on the way.
    FCryptoParamsEditor->Assign(source->FCryptoParamsEditor.get());
    FNetworkSettings->Assign(source->FNetworkSettings.get());
}

TQR4ConnectParams TQR4ConnectionParamsEditor::GetConnectParams() const {
    TQR4ConnectParams params;
    // caNone, caZLIB, caBZIP, caPPM map one to one onto the engine's choices.
    params.CompressionAlgorithm = static_cast<uint8_t>(CompressionAlgorithm);
    // The cast above is right only while both enumerations count alike. This stops the build if
    // the engine's numbers change; the public ones must be kept in step by hand.
    static_assert(qcaNone == 0 && qcaZLIB == 1 && qcaBZIP == 2 && qcaPPM == 3);
    params.CompressionMode = CompressionMode;
    params.CryptoInfo = FCryptoParamsEditor->GetCryptoParams();
    params.RemoteHost = RemoteHost;
    params.RemotePort = RemotePort;
    params.LocalPort = LocalPort;
    params.ServerID = ServerID;
    FNetworkSettings->CopySettingsToConnectParams(params);
    return params;
}

TQR4BackupParamsEditor::TQR4BackupParamsEditor()
    : FCryptoParamsEditor(std::make_unique<TQR4CryptoParamsEditor>()) {}

TQR4BackupParamsEditor::~TQR4BackupParamsEditor() = default;

void TQR4BackupParamsEditor::Assign(const platform::TPersistent* Source) {
    // Another source type, nil or the editor itself changes nothing. As with the connection, the
    // encryption settings are copied into the editor this object already owns.
    const auto* source = dynamic_cast<const TQR4BackupParamsEditor*>(Source);
    if (source == nullptr || source == this) return;
    BlockSize = source->BlockSize;
    Description = source->Description;
    CompressionAlgorithm = source->CompressionAlgorithm;
    CompressionMode = source->CompressionMode;
    FCryptoParamsEditor->Assign(source->FCryptoParamsEditor.get());
}

}  // namespace qr4
