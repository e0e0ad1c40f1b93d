#pragma once
// The published parameter editors of a client database: the network settings of its
// connection (time-outs, retries, delays and packet size, with four presets) and the
// connection parameters that own them (server address, server ID, compression and the
// record cache's sizes). The database component makes its ConnectionParams through the
// creator the client registers, so a client database's editor is of this class.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/components/QRDParamEditors.h"

namespace qrd {

// The client's network settings. A new editor holds the LAN preset's values and records
// QRDLAN as its preset, so choosing any other preset changes it.
class TQRDClientNetworkSettingsEditor : public TQRDNetworkSettingsEditor {
public:
    TQRDClientNetworkSettingsEditor();

    std::string ClassName() const override { return "TQRDClientNetworkSettingsEditor"; }
    // Only from another client network editor: the base's settings, then the three of
    // the client. Any other source changes nothing.
    void Assign(const platform::TPersistent* Source) override;
    // The base's settings, then ConnectRetryCount, ConnectDelay and UseServerSettings.
    void CopySettingsToConnectParams(TQRDConnectParams& ConnectParams) const override;
    // Nothing when Value is the recorded preset; otherwise the client's part of the
    // preset, then the base's part and fixed values, and Value is recorded.
    void SetDefaultSettings(TQRDDefaultNetworkSettings Value) override;

    int32_t ConnectRetryCount() const { return FConnectRetryCount; }
    void SetConnectRetryCount(int32_t Value) { FConnectRetryCount = Value; }
    int32_t ConnectDelay() const { return FConnectDelay; }
    void SetConnectDelay(int32_t Value) { FConnectDelay = Value; }
    bool UseServerSettings() const { return FUseServerSettings; }
    void SetUseServerSettings(bool Value) { FUseServerSettings = Value; }

private:
    int32_t FConnectRetryCount = 30;
    int32_t FConnectDelay = 1000;
    bool FUseServerSettings = false;
};

inline constexpr const char* QRDDefaultRemoteHost = "127.0.0.1";
inline constexpr int32_t QRDDefaultRemotePort = 12007;
inline constexpr int64_t QRDDefaultMinCacheSize = 1429;
inline constexpr int64_t QRDDefaultMaxCacheSize = 1048576;

// The connection parameters of a client database. The published RemoteHost, RemotePort,
// ServerID, CompressionAlgorithm and CompressionMode are the base's, and they are what
// GetConnectParams reads; the network settings are a client editor owned here.
class TQRDClientConnectParamsEditor : public TQRDConnectionParamsEditor {
public:
    TQRDClientConnectParamsEditor();
    ~TQRDClientConnectParamsEditor() override;

    std::string ClassName() const override { return "TQRDClientConnectParamsEditor"; }
    // From any connection editor: the base's settings. From a client editor also its
    // ServerID, RemoteHost, RemotePort, compression and network settings; the cache
    // sizes are never copied.
    void Assign(const platform::TPersistent* Source) override;
    // The base's record, then compression, RemoteHost, RemotePort and ServerID from this
    // editor, then the network settings.
    TQRDConnectParams GetConnectParams() const override;

    TQRDClientNetworkSettingsEditor* NetworkSettings() const { return FClientNetworkSettings.get(); }
    int64_t MinCacheSize() const { return FMinCacheSize; }
    void SetMinCacheSize(int64_t Value) { FMinCacheSize = Value; }
    int64_t MaxCacheSize() const { return FMaxCacheSize; }
    void SetMaxCacheSize(int64_t Value) { FMaxCacheSize = Value; }

private:
    std::unique_ptr<TQRDClientNetworkSettingsEditor> FClientNetworkSettings;
    int64_t FMinCacheSize = QRDDefaultMinCacheSize;
    int64_t FMaxCacheSize = QRDDefaultMaxCacheSize;
};

}  // namespace qrd
