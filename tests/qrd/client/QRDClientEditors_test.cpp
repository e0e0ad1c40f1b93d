/*
 * Checks how the client-side parameter editors turn settings into a connect record. Values go in
 * through setters, a network preset or Assign, and come out through GetConnectParams, which the
 * tests compare with a table of expected rows. A preset takes effect only when it differs from the
 * one the editor has recorded, so the order of preset calls and hand edits decides the result.
 * Assign copies a different amount depending on whether its source is a plain base editor or a
 * client editor.
 */
#include "qrd/client/QRDClientEditors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qrd;

// The values of the network part of a connect record that the presets decide.
struct TPresetValues {
    // The order of these members matters: PresetValuesOf and the preset constants below fill the
    // struct by position, and since every member is an int32_t the compiler would not notice two
    // swapped values.
    int32_t PacketSize, ConnectRetryCount, ConnectDelay, ResendDelay, RequestDelay, DisconnectRetryCount,
        DisconnectDelay;
};

TPresetValues PresetValuesOf(const TQRDConnectParams& p) {
    return {p.PacketSize,  p.ConnectRetryCount,    p.ConnectDelay,   p.ResendDelay,
            p.RequestDelay, p.DisconnectRetryCount, p.DisconnectDelay};
}

void ExpectPreset(const TPresetValues& got, const TPresetValues& want, const std::string& label) {
    // Puts the label into each failure message below, as the comparisons themselves do not say
    // which preset row was being checked.
    SCOPED_TRACE(label);
    EXPECT_EQ(got.PacketSize, want.PacketSize);
    EXPECT_EQ(got.ConnectRetryCount, want.ConnectRetryCount);
    EXPECT_EQ(got.ConnectDelay, want.ConnectDelay);
    EXPECT_EQ(got.ResendDelay, want.ResendDelay);
    EXPECT_EQ(got.RequestDelay, want.RequestDelay);
    EXPECT_EQ(got.DisconnectRetryCount, want.DisconnectRetryCount);
    EXPECT_EQ(got.DisconnectDelay, want.DisconnectDelay);
}

// Read each row in member order. For this one: packets of 65507 bytes, 20 connect retries 500
// apart, resend delay 40, request delay 50, and 10 disconnect retries 20 apart.
constexpr TPresetValues Local{65507, 20, 500, 40, 50, 10, 20};
constexpr TPresetValues LAN{1464, 30, 1000, 300, 300, 12, 300};
constexpr TPresetValues WAN{1464, 30, 2000, 500, 500, 20, 50};
constexpr TPresetValues Modem{576, 60, 1000, 300, 300, 10, 300};

TEST(ClientConnectParamsEditor, ANewEditorGivesTheDefaultConnectParams) {
    TQRDClientConnectParamsEditor editor;
    const TQRDConnectParams p = editor.GetConnectParams();
    EXPECT_EQ(p.RemoteHost, "127.0.0.1");
    EXPECT_EQ(p.RemotePort, 12007);
    EXPECT_EQ(p.ServerID, 0);
    EXPECT_EQ(p.CompressionAlgorithm, 0);
    EXPECT_EQ(p.CompressionMode, 1);
    EXPECT_EQ(p.LocalPort, 0);
    EXPECT_EQ(p.CommandRetryCount, 5);
    EXPECT_FALSE(p.UseServerSettings);
    ExpectPreset(PresetValuesOf(p), LAN, "new editor");
    // The base's fixed values reach the record too.
    EXPECT_EQ(p.StartReceiveTimeOut, 180000);
    EXPECT_EQ(p.SendTimeOut, 60000);
    EXPECT_EQ(editor.MinCacheSize(), 1429);
    EXPECT_EQ(editor.MaxCacheSize(), 1048576);
    EXPECT_EQ(editor.NetworkSettings()->RestoreDefaultSettings(), QRDLAN);
    // The base's view of the network settings is the owned client editor.
    const TQRDConnectionParamsEditor& base = editor;
    // Compares addresses, not settings: both calls must return the same object, or an edit made
    // through the base would miss the record the client editor builds.
    EXPECT_EQ(base.NetworkSettings(), editor.NetworkSettings());
}

TEST(ClientNetworkSettingsEditor, PresetsSetTheirRowsAndTheRecordedOneChangesNothing) {
    struct Case {
        const char* Label;
        // Must hold at least one preset, because the test reads the last step as the one the
        // editor should have recorded.
        std::vector<TQRDDefaultNetworkSettings> Steps;
        TPresetValues Expected;
    };
    const Case cases[] = {
        {"Modem", {QRDModem}, Modem},
        {"WAN", {QRDWAN}, WAN},
        {"Modem then Local", {QRDModem, QRDLocal}, Local},
        // A new editor records LAN, so Local changes it at once.
        {"new editor, Local", {QRDLocal}, Local},
        {"Local then LAN", {QRDLocal, QRDLAN}, LAN},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case, so every sequence starts from the recorded LAN preset and
        // not from what the previous case left behind.
        TQRDClientConnectParamsEditor editor;
        for (TQRDDefaultNetworkSettings step : c.Steps) editor.NetworkSettings()->SetRestoreDefaultSettings(step);
        ExpectPreset(PresetValuesOf(editor.GetConnectParams()), c.Expected, c.Label);
        EXPECT_EQ(editor.NetworkSettings()->RestoreDefaultSettings(), c.Steps.back()) << c.Label;
    }
}

TEST(ClientNetworkSettingsEditor, TheRecordedPresetAgainKeepsHandEdits) {
    TQRDClientNetworkSettingsEditor settings;
    settings.SetRestoreDefaultSettings(QRDWAN);
    // Four edits on top of WAN: three to fields the presets tell apart and one to SendTimeOut,
    // which has the same value in every preset. Applying WAN again must leave all four alone, so 7
    // stays and does not return to 30.
    settings.SetConnectRetryCount(7);
    settings.SetResendDelay(11);
    settings.SetPacketSize(1000);
    settings.SetSendTimeOut(123);
    settings.SetRestoreDefaultSettings(QRDWAN);
    EXPECT_EQ(settings.ConnectRetryCount(), 7);
    EXPECT_EQ(settings.ResendDelay(), 11);
    EXPECT_EQ(settings.PacketSize(), 1000);
    EXPECT_EQ(settings.SendTimeOut(), 123);
    // Another preset restores the fixed values as well.
    settings.SetRestoreDefaultSettings(QRDModem);
    EXPECT_EQ(settings.SendTimeOut(), 60000);
    EXPECT_EQ(settings.ConnectRetryCount(), 60);
}

TEST(ClientConnectParamsEditor, PublishedCompressionReachesTheRecord) {
    TQRDClientConnectParamsEditor editor;
    editor.SetCompressionAlgorithm(caZLIB);
    editor.SetCompressionMode(6);
    const TQRDConnectParams p = editor.GetConnectParams();
    EXPECT_EQ(p.CompressionAlgorithm, 1);
    EXPECT_EQ(p.CompressionMode, 6);
}

// A client editor with every setting away from its default.
void FillClient(TQRDClientConnectParamsEditor& e) {
    e.SetRemoteHost("10.1.2.3");
    e.SetRemotePort(4000);
    e.SetServerID(9);
    e.SetLocalHost("10.9.9.9");
    e.SetLocalPort(5000);
    e.SetDatabaseName("shop");
    e.SetCompressionAlgorithm(caBZIP);
    e.SetCompressionMode(9);
    e.CryptoParams()->SetPassword("pw");
    e.SetMinCacheSize(100);
    e.SetMaxCacheSize(200);
    // The preset supplies the packet size of 576 and the 60 connect retries that the Assign test
    // later looks for in the copy.
    e.NetworkSettings()->SetRestoreDefaultSettings(QRDModem);
    e.NetworkSettings()->SetUseServerSettings(true);
    e.NetworkSettings()->SetCommandRetryCount(3);
}

TEST(ClientConnectParamsEditor, AssignCopiesBaseSettingsOrAlsoTheClientOnesButNeverTheCacheSizes) {
    // Holds the same values as FillClient where a base editor has them, so any difference between
    // the two results comes from the type of the source and not from its contents.
    TQRDConnectionParamsEditor plain;
    plain.SetRemoteHost("10.1.2.3");
    plain.SetRemotePort(4000);
    plain.SetServerID(9);
    plain.SetLocalHost("10.9.9.9");
    plain.SetLocalPort(5000);
    plain.SetDatabaseName("shop");
    plain.SetCompressionAlgorithm(caBZIP);
    plain.SetCompressionMode(9);
    plain.CryptoParams()->SetPassword("pw");
    TQRDClientConnectParamsEditor client;
    FillClient(client);

    struct Case {
        const char* Label;
        const TQRDConnectionParamsEditor* Source;
        bool ClientPart;
    };
    const Case cases[] = {{"plain", &plain, false}, {"client", &client, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TQRDClientConnectParamsEditor dest;
        dest.Assign(c.Source);
        EXPECT_EQ(dest.LocalHost(), "10.9.9.9");
        EXPECT_EQ(dest.LocalPort(), 5000);
        EXPECT_EQ(dest.DatabaseName(), "shop");
        EXPECT_EQ(dest.CryptoParams()->Password(), "pw");
        const TQRDConnectParams p = dest.GetConnectParams();
        // The plain source holds this host too, yet the destination keeps its default: remote
        // address, server ID and compression are taken over only from a client editor.
        EXPECT_EQ(p.RemoteHost, c.ClientPart ? "10.1.2.3" : "127.0.0.1");
        EXPECT_EQ(p.RemotePort, c.ClientPart ? 4000 : 12007);
        EXPECT_EQ(p.ServerID, c.ClientPart ? 9 : 0);
        // The record stores the algorithm as a number. caBZIP arrives as 2, as caZLIB arrives as 1
        // in the test above, and 0 is the default.
        EXPECT_EQ(p.CompressionAlgorithm, c.ClientPart ? 2 : 0);
        EXPECT_EQ(p.CompressionMode, c.ClientPart ? 9 : 1);
        EXPECT_EQ(p.PacketSize, c.ClientPart ? 576 : 1464);
        EXPECT_EQ(p.ConnectRetryCount, c.ClientPart ? 60 : 30);
        EXPECT_EQ(p.UseServerSettings, c.ClientPart);
        EXPECT_EQ(p.CommandRetryCount, c.ClientPart ? 3 : 5);
        // The client source was given 100 and 200 as cache sizes, so finding the defaults here
        // shows that they were not copied.
        EXPECT_EQ(dest.MinCacheSize(), 1429);
        EXPECT_EQ(dest.MaxCacheSize(), 1048576);
    }
}

TEST(ClientNetworkSettingsEditor, AssignTakesOnlyAClientEditor) {
    TQRDClientNetworkSettingsEditor source;
    source.SetConnectRetryCount(2);
    source.SetConnectDelay(3);
    source.SetUseServerSettings(true);
    source.SetPacketSize(700);

    TQRDClientNetworkSettingsEditor dest;
    dest.Assign(&source);
    EXPECT_EQ(dest.ConnectRetryCount(), 2);
    EXPECT_EQ(dest.ConnectDelay(), 3);
    EXPECT_TRUE(dest.UseServerSettings());
    EXPECT_EQ(dest.PacketSize(), 700);

    TQRDNetworkSettingsEditor plain;
    plain.SetPacketSize(800);
    TQRDClientNetworkSettingsEditor untouched;
    // A base editor as source is ignored without an error: its packet size of 800 does not arrive
    // and the default 1464 stays.
    untouched.Assign(&plain);
    EXPECT_EQ(untouched.PacketSize(), 1464);
}

}  // namespace
