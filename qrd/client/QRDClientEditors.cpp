/*
 * Carries settings between a client database's editors and the record a connect is made from. The
 * network editor adds three client values to the base's, and choosing a preset fills in both
 * parts. The connection editor owns one network editor and lends it to its base through
 * FNetworkSettings; GetConnectParams merges the two into one TQRDConnectParams.
 */
#include "qrd/client/QRDClientEditors.h"

namespace qrd {

namespace {

// The client's part of each preset, in the order of TQRDDefaultNetworkSettings.
struct TClientPreset {
    int32_t ConnectRetryCount;
    int32_t ConnectDelay;
    int32_t ResendDelay;
    int32_t RequestDelay;
};
// Indexed directly by the preset's enumerator, so the rows must keep the enum's order:
// ClientPresets[QRDModem] gives 60 retries 1000 ms apart.
constexpr TClientPreset ClientPresets[] = {
    {20, 500, 40, 50},     // QRDLocal
    {30, 1000, 300, 300},  // QRDLAN
    {30, 2000, 500, 500},  // QRDWAN
    {60, 1000, 300, 300},  // QRDModem
};

}  // namespace

// ---- Network settings ----------------------------------------------------------------

TQRDClientNetworkSettingsEditor::TQRDClientNetworkSettingsEditor() {
    // The values already are the LAN preset's: the base's step only records it.
    TQRDNetworkSettingsEditor::SetDefaultSettings(QRDLAN);
}

void TQRDClientNetworkSettingsEditor::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDClientNetworkSettingsEditor*>(Source);
    if (source == nullptr || source == this) return;
    TQRDNetworkSettingsEditor::Assign(source);
    FConnectRetryCount = source->FConnectRetryCount;
    FConnectDelay = source->FConnectDelay;
    FUseServerSettings = source->FUseServerSettings;
}

void TQRDClientNetworkSettingsEditor::CopySettingsToConnectParams(TQRDConnectParams& ConnectParams) const {
    TQRDNetworkSettingsEditor::CopySettingsToConnectParams(ConnectParams);
    ConnectParams.ConnectRetryCount = FConnectRetryCount;
    ConnectParams.ConnectDelay = FConnectDelay;
    ConnectParams.UseServerSettings = FUseServerSettings;
}

void TQRDClientNetworkSettingsEditor::SetDefaultSettings(TQRDDefaultNetworkSettings Value) {
    // The recorded preset is not applied again, even after single values were edited: a new editor
    // whose ConnectDelay was set to 5 keeps 5 when QRDLAN is chosen. The upper bound keeps the
    // table index in range.
    if (Value == RestoreDefaultSettings() || Value > QRDModem) return;
    const TClientPreset& preset = ClientPresets[Value];
    FConnectRetryCount = preset.ConnectRetryCount;
    FConnectDelay = preset.ConnectDelay;
    SetResendDelay(preset.ResendDelay);
    SetRequestDelay(preset.RequestDelay);
    TQRDNetworkSettingsEditor::SetDefaultSettings(Value);
}

// ---- Connection parameters ------------------------------------------------------------

TQRDClientConnectParamsEditor::TQRDClientConnectParamsEditor()
    : FClientNetworkSettings(std::make_unique<TQRDClientNetworkSettingsEditor>()) {
    SetRemoteHost(QRDDefaultRemoteHost);
    SetRemotePort(QRDDefaultRemotePort);
    SetServerID(0);
    SetCompressionAlgorithm(caNone);
    SetCompressionMode(1);
    SetLocalPort(0);
    // The base gets a borrowed pointer; ownership stays with FClientNetworkSettings.
    FNetworkSettings = FClientNetworkSettings.get();
}

// The members go before the base's destructor runs, so the borrowed pointer is cleared first and
// the base cannot meet a freed editor.
TQRDClientConnectParamsEditor::~TQRDClientConnectParamsEditor() { FNetworkSettings = nullptr; }

void TQRDClientConnectParamsEditor::Assign(const platform::TPersistent* Source) {
    const auto* base = dynamic_cast<const TQRDConnectionParamsEditor*>(Source);
    if (base == nullptr || base == this) return;
    TQRDConnectionParamsEditor::Assign(base);
    // A second cast, because a source may be a connection editor without being a client's; then
    // the base's part is the whole copy.
    const auto* source = dynamic_cast<const TQRDClientConnectParamsEditor*>(Source);
    if (source == nullptr) return;
    SetServerID(source->ServerID());
    SetRemoteHost(source->RemoteHost());
    SetRemotePort(source->RemotePort());
    SetCompressionAlgorithm(source->CompressionAlgorithm());
    SetCompressionMode(source->CompressionMode());
    FClientNetworkSettings->Assign(source->FClientNetworkSettings.get());
}

TQRDConnectParams TQRDClientConnectParamsEditor::GetConnectParams() const {
    TQRDConnectParams params = TQRDConnectionParamsEditor::GetConnectParams();
    params.CompressionAlgorithm = static_cast<uint8_t>(CompressionAlgorithm());
    params.CompressionMode = CompressionMode();
    params.RemoteHost = RemoteHost();
    params.RemotePort = RemotePort();
    params.ServerID = ServerID();
    // Comes last, so the network editor's values win over whatever the base's record held for the
    // same fields.
    FClientNetworkSettings->CopySettingsToConnectParams(params);
    return params;
}

}  // namespace qrd
