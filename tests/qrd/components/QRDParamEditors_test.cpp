/*
 * Drives the parameter editors through their setters and getters and checks what they accept, what
 * they refuse and what their copies carry. Three answers to a value out of range meet here: the
 * options setters clamp it, the lock and packet size setters ignore it, and the key and init
 * vector setters raise an engine error. Whole records given to SetOptions or SetLockParams skip
 * the limits of the single setters. The crypto tests depend on the order of calls, because
 * installing a key clears a password set before it. Each test builds its own editors, so nothing
 * carries over between tests.
 */
#include "qrd/components/QRDParamEditors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {
namespace {

std::string Utf8(const std::u16string& Text) { return platform::WideToUtf8(Text); }

// Runs Action and gives the engine error it raises.
template <class Action>
std::pair<int32_t, std::string> EngineError(Action&& action) {
    // Only engine exceptions become a pair; an exception of another type leaves this function and
    // fails the calling test.
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, Utf8(e.Message())};
    }
    // Code 0 with an empty text means that the action returned normally, which the case tables
    // list as accepted.
    return {0, ""};
}

// ---- Options and lock parameters ---------------------------------------------------

TEST(QRDOptionsEditor, SettersClampToTheirLimits) {
    struct Case {
        const char* Option;
        uint32_t Written;
        uint32_t Read;
    };
    // Most rows lie outside one limit and read back as the nearest allowed value, while 4096
    // passes unchanged. The row 65536 + 8 shows that the clamp sees all 32 bits: cut to 16 bits
    // first, it would read back as 8, not 256.
    const std::vector<Case> cases = {
        {"PageSize", 100, 128},
        {"PageSize", 70000, 65535},
        {"PageSize", 4096, 4096},
        {"ExtentPageCount", 300, 256},
        {"ExtentPageCount", 3, 4},
        {"ExtentPageCount", 65536 + 8, 256},
        {"MaxSessionCount", 0, 1},
        {"MaxSessionCount", 2000000, 1000000},
        {"RandomSearchRetryCount", 1000, 100},
        {"RandomSearchRetryCount", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Option) + " " + std::to_string(c.Written));
        // A new editor for each row keeps a value written by an earlier row from hiding a setter
        // that did nothing.
        TQRDOptionsEditor editor;
        const std::string option = c.Option;
        if (option == "PageSize") {
            editor.SetPageSize(c.Written);
            EXPECT_EQ(editor.PageSize(), c.Read);
        } else if (option == "ExtentPageCount") {
            editor.SetExtentPageCount(c.Written);
            EXPECT_EQ(editor.ExtentPageCount(), c.Read);
        } else if (option == "MaxSessionCount") {
            editor.SetMaxSessionCount(c.Written);
            EXPECT_EQ(editor.MaxSessionCount(), c.Read);
        } else {
            // This branch takes every name not tested above, so a further option in the table
            // needs its own branch before it.
            editor.SetRandomSearchRetryCount(c.Written);
            EXPECT_EQ(editor.RandomSearchRetryCount(), c.Read);
        }
    }
}

TEST(QRDOptionsEditor, DefaultsAndUnclampedRecordCopies) {
    TQRDOptionsEditor editor;
    EXPECT_EQ(editor.MaxSessionCount(), 405u);
    EXPECT_EQ(editor.PageSize(), 4096u);
    EXPECT_EQ(editor.ExtentPageCount(), 8u);
    EXPECT_EQ(editor.RandomSearchRetryCount(), 10u);

    // The four values lie outside the setter limits shown above (0 is below 1, 70000 above 65535,
    // 2 below 4, 1000 above 100), yet the record reads back unchanged.
    editor.SetOptions(TQRDOptions{0, 70000, 2, 1000});
    const TQRDOptions read = editor.GetOptions();
    EXPECT_EQ(read.MaxSessionCount, 0u);
    EXPECT_EQ(read.PageSize, 70000u);
    EXPECT_EQ(read.ExtentPageCount, 2u);
    EXPECT_EQ(read.RandomSearchRetryCount, 1000u);

    TQRDOptionsEditor copy;
    // Assign does not clamp either, so a page size beyond the setter's limit reaches the copy.
    copy.Assign(&editor);
    EXPECT_EQ(copy.PageSize(), 70000u);
}

TEST(QRDLockParamsEditor, IgnoresValuesOutOfRange) {
    TQRDLockParamsEditor editor;
    EXPECT_EQ(editor.RetryCount(), 1000);
    EXPECT_EQ(editor.Delay(), 1);
    // Both calls are dropped without an error and the defaults 1000 and 1 stay; clamping would
    // have changed the delay to 0.
    editor.SetRetryCount(0);
    editor.SetDelay(-1);
    EXPECT_EQ(editor.RetryCount(), 1000);
    EXPECT_EQ(editor.Delay(), 1);
    // The lower limits differ: 0 is accepted as a delay but was refused as a retry count.
    editor.SetRetryCount(5);
    editor.SetDelay(0);
    EXPECT_EQ(editor.GetLockParams().RetryCount, 5);
    EXPECT_EQ(editor.GetLockParams().Delay, 0);
    editor.SetLockParams(TQRDLockParams{-3, -4});  // the record is copied as it is
    EXPECT_EQ(editor.RetryCount(), -3);
    EXPECT_EQ(editor.Delay(), -4);
}

// ---- Network settings ---------------------------------------------------------------

TEST(QRDNetworkSettingsEditor, PacketSizeTakesOnlyItsRange) {
    // Each pair holds the value written and the value read. 127 and 65508 lie one step outside the
    // range 128 to 65507 and leave the default 1464, while both ends of the range are taken.
    const std::vector<std::pair<int32_t, int32_t>> cases = {{127, 1464}, {65508, 1464}, {65507, 65507}, {128, 128}};
    for (const auto& [written, read] : cases) {
        TQRDNetworkSettingsEditor editor;
        editor.SetPacketSize(written);
        EXPECT_EQ(editor.PacketSize(), read) << written;
    }
}

TEST(QRDNetworkSettingsEditor, PresetsSetTheirValuesUnlessAlreadyChosen) {
    TQRDNetworkSettingsEditor editor;
    // A new editor holds the same three values that QRDLAN gives below, although its preset reads
    // as QRDLocal.
    EXPECT_EQ(editor.PacketSize(), 1464);
    EXPECT_EQ(editor.DisconnectRetryCount(), 12);
    EXPECT_EQ(editor.DisconnectDelay(), 300);
    EXPECT_EQ(editor.RestoreDefaultSettings(), QRDLocal);

    // The preset already chosen changes nothing, not even to the local values.
    editor.SetReceiveSleep(77);
    editor.SetRestoreDefaultSettings(QRDLocal);
    EXPECT_EQ(editor.PacketSize(), 1464);
    EXPECT_EQ(editor.ReceiveSleep(), 77);

    struct Case {
        TQRDDefaultNetworkSettings Preset;
        int32_t PacketSize, DisconnectRetryCount, DisconnectDelay;
    };
    // QRDLocal comes third so that another preset is in force before it; as the first row it would
    // change nothing and its 65507 would not appear.
    const std::vector<Case> cases = {
        {QRDWAN, 1464, 20, 50}, {QRDModem, 576, 10, 300}, {QRDLocal, 65507, 10, 20}, {QRDLAN, 1464, 12, 300}};
    // The presets leave this setting alone, so 9 has to survive all four of them.
    editor.SetCommandRetryCount(9);
    for (const Case& c : cases) {
        editor.SetRestoreDefaultSettings(c.Preset);
        EXPECT_EQ(editor.PacketSize(), c.PacketSize) << int(c.Preset);
        EXPECT_EQ(editor.DisconnectRetryCount(), c.DisconnectRetryCount) << int(c.Preset);
        EXPECT_EQ(editor.DisconnectDelay(), c.DisconnectDelay) << int(c.Preset);
        // The first preset replaces the 77 written above, which the repeated QRDLocal had left in
        // place.
        EXPECT_EQ(editor.ReceiveSleep(), 1);
        EXPECT_EQ(editor.CommandRetryCount(), 9);  // left as it was
        EXPECT_EQ(editor.RestoreDefaultSettings(), c.Preset);
    }
}

TEST(QRDNetworkSettingsEditor, AssignCopiesAllButThePresetAndFillsConnectParams) {
    TQRDNetworkSettingsEditor source;
    source.SetRestoreDefaultSettings(QRDModem);
    source.SetSendTimeOut(1234);
    TQRDNetworkSettingsEditor copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.PacketSize(), 576);
    EXPECT_EQ(copy.SendTimeOut(), 1234);
    // The copy holds the modem values but still reads as QRDLocal, so its preset does not tell
    // where its values came from.
    EXPECT_EQ(copy.RestoreDefaultSettings(), QRDLocal);

    TQRDConnectParams params;
    copy.CopySettingsToConnectParams(params);
    EXPECT_EQ(params.PacketSize, 576);
    EXPECT_EQ(params.SendTimeOut, 1234);
    // These two limits were not set on either editor; they show what the record receives by
    // default, the first being the largest int32_t.
    EXPECT_EQ(params.MaxThreadCount, 2147483647);
    EXPECT_EQ(params.ThreadsTerminateDelay, 30000);
}

TEST(QRDConnectionParamsEditor, DefaultsAssignAndConnectParams) {
    TQRDConnectionParamsEditor editor;
    EXPECT_EQ(editor.DatabaseName(), "HIBmrgg");
    EXPECT_EQ(editor.LocalPort(), 0);
    EXPECT_EQ(editor.NetworkSettings(), nullptr);
    editor.SetLocalHost("here");
    editor.SetLocalPort(7);
    editor.SetRemoteHost("there");
    // The password is set on the nested crypto editor, which Assign has to reach as well as the
    // plain fields.
    editor.CryptoParams()->SetPassword("pw");

    TQRDConnectionParamsEditor copy;
    copy.Assign(&editor);
    EXPECT_EQ(copy.LocalHost(), "here");
    EXPECT_EQ(copy.LocalPort(), 7);
    EXPECT_EQ(copy.RemoteHost(), "");  // not carried
    EXPECT_EQ(copy.CryptoParams()->Password(), "pw");

    const TQRDConnectParams params = copy.GetConnectParams();
    EXPECT_EQ(params.LocalHost, "here");
    EXPECT_EQ(params.LocalPort, 7);
    // No server was chosen, and the record says so with -1.
    EXPECT_EQ(params.ServerID, -1);
    EXPECT_EQ(params.CryptoInfo.Password, "pw");
}

TEST(QRDBackupParamsEditor, DefaultsAndAssign) {
    TQRDBackupParamsEditor editor;
    EXPECT_EQ(editor.CompressionAlgorithm(), caNone);
    EXPECT_EQ(editor.CompressionMode(), 1);
    EXPECT_EQ(editor.BlockSize(), 102400);
    EXPECT_EQ(editor.Description(), u"");
    EXPECT_EQ(editor.CryptoParams()->Password(), "");

    editor.SetCompressionAlgorithm(caBZIP);
    editor.SetBlockSize(5);
    editor.SetDescription(u"d");
    // A change to the nested crypto editor shows whether Assign goes deeper than the backup fields
    // themselves.
    editor.CryptoParams()->SetCryptoAlgorithm(craBlowfish);
    TQRDBackupParamsEditor copy;
    copy.Assign(&editor);
    EXPECT_EQ(copy.CompressionAlgorithm(), caBZIP);
    EXPECT_EQ(copy.BlockSize(), 5);
    EXPECT_EQ(copy.Description(), u"d");
    EXPECT_EQ(copy.CryptoParams()->CryptoAlgorithm(), craBlowfish);
}

TEST(QRDParamEditors, AssignAcceptsOnlyItsOwnClass) {
    TQRDLockParamsEditor lock;
    TQRDOptionsEditor options;
    // 1024 and 7 differ from the defaults 4096 and 1000, so an Assign that reset its target would
    // be noticed as well as one that copied something.
    options.SetPageSize(1024);
    lock.SetRetryCount(7);
    options.Assign(&lock);
    lock.Assign(&options);
    EXPECT_EQ(options.PageSize(), 1024u);
    EXPECT_EQ(lock.RetryCount(), 7);
}

// ---- Crypto parameters ----------------------------------------------------------------

TEST(QRDCryptoParamsEditor, KeySizeChecksOfTheKeyOperations) {
    // The array is longer than the largest size tried, so even the refused 57 stays within its
    // bounds.
    const std::array<uint8_t, 60> bytes{};
    struct Case {
        const char* Operation;
        int32_t Size;
        int32_t Code;  // 0: accepted
    };
    // Sizes from 0 to 56 are accepted. Each operation has its own code for a refusal (10719,
    // 10720, 10723), though the message text is the same apart from that number.
    const std::vector<Case> cases = {
        {"SetKey", 56, 0},          {"SetKey", 57, 10719},          {"SetKey", -1, 10719},
        {"SetKeySize", 57, 10720},  {"SetKeySize", 0, 0},           {"MakeRandomKey", 57, 10723},
        {"MakeRandomKey", -1, 10723}, {"MakeRandomKey", 56, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Operation) + " " + std::to_string(c.Size));
        TQRDCryptoParamsEditor editor;
        const std::string operation = c.Operation;
        auto [code, text] = EngineError([&] {
            if (operation == "SetKey")
                editor.SetKey(bytes.data(), c.Size);
            else if (operation == "SetKeySize")
                editor.SetKeySize(c.Size);
            else
                editor.MakeRandomKey(c.Size);
        });
        EXPECT_EQ(code, c.Code);
        if (c.Code != 0) {
            EXPECT_EQ(text, "Error setting Key, invalid KeySize = " + std::to_string(c.Size) +
                                ". KeySize should be >= 0 and < 56 - Native error: " + std::to_string(c.Code));
            // A refused call leaves the key size of a new editor, 56.
            EXPECT_EQ(editor.KeySize(), 56);
        } else {
            EXPECT_EQ(editor.KeySize(), c.Size);
        }
    }
}

TEST(QRDCryptoParamsEditor, InstallingAKeyClearsThePassword) {
    const std::array<uint8_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int operation = 0; operation < 3; ++operation) {
        TQRDCryptoParamsEditor editor;
        editor.SetPassword("secret");
        // Even a key size of 0, which brings no key bytes, clears the password.
        if (operation == 0) editor.SetKeySize(0);
        if (operation == 1) editor.SetKey(key.data(), 8);
        if (operation == 2) editor.MakeRandomKey(16);
        EXPECT_EQ(editor.Password(), "") << operation;
    }
    TQRDCryptoParamsEditor editor;
    editor.SetPassword("secret");
    editor.SetKeySize(0);
    // The record handed out shows the same state as the getters: no password and a key size of 0.
    const TQRDCryptoInfo info = editor.GetCryptoParams();
    EXPECT_EQ(info.Password, "");
    EXPECT_EQ(info.KeyInfo.KeySize, 0);
}

TEST(QRDCryptoParamsEditor, InitVectorSizes) {
    // 40 bytes cover the refused size 33 as well.
    const std::array<uint8_t, 40> vector{};
    TQRDCryptoParamsEditor editor;
    auto [code, text] = EngineError([&] { editor.SetInitVector(vector.data(), 33); });
    EXPECT_EQ(code, 11985);
    EXPECT_EQ(text, "Error setting InitVector, invalid index = 33. Index should be >= 0 and < 32 - Native error: 11985");
    EXPECT_FALSE(editor.UseInitVector());
    // The random variant refuses the same size under its own code, 11984 instead of 11985.
    auto [randomCode, randomText] = EngineError([&] { editor.MakeRandomInitVector(33); });
    EXPECT_EQ(randomCode, 11984);

    editor.SetInitVector(vector.data(), 16);
    EXPECT_EQ(editor.InitVectorSize(), 16);
    EXPECT_TRUE(editor.UseInitVector());
    TQRDCryptoParamsEditor fresh;
    // Assign carries the use flag but not the size, so the copy reads size 0 with the flag on.
    fresh.Assign(&editor);
    EXPECT_EQ(fresh.InitVectorSize(), 0);
    EXPECT_TRUE(fresh.UseInitVector());

    TQRDCryptoParamsEditor random;
    // Without an argument the vector gets the full 32 bytes.
    random.MakeRandomInitVector();
    EXPECT_EQ(random.InitVectorSize(), 32);
    EXPECT_TRUE(random.UseInitVector());
}

TEST(QRDCryptoParamsEditor, GetThenSetReproducesEveryValue) {
    TQRDCryptoParamsEditor source;
    source.SetCryptoAlgorithm(craTwofish_256);
    source.SetCryptoMode(qcmOFB8);
    source.MakeRandomKey(56);
    source.MakeRandomInitVector();
    // The password comes last because MakeRandomKey would clear it.
    source.SetPassword("pass word");

    TQRDCryptoParamsEditor target;
    target.SetPassword("old");
    // Key and password both have to arrive, although installing a key through the single setters
    // clears the password; the old one must be replaced.
    target.SetCryptoParams(source.GetCryptoParams());
    EXPECT_EQ(target.CryptoAlgorithm(), craTwofish_256);
    EXPECT_EQ(target.CryptoMode(), qcmOFB8);
    EXPECT_EQ(target.KeySize(), 56);
    EXPECT_TRUE(std::equal(source.GetKey(), source.GetKey() + 56, target.GetKey()));
    EXPECT_TRUE(std::equal(source.GetInitVector(), source.GetInitVector() + 32, target.GetInitVector()));
    EXPECT_TRUE(target.UseInitVector());
    EXPECT_EQ(target.Password(), "pass word");
    EXPECT_EQ(target.InitVectorSize(), 0);  // never carried
}

TEST(QRDCryptoParamsEditor, OutOfRangeChoicesLeaveTheValues) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = 13;
    info.CryptoMode = 9;
    TQRDCryptoParamsEditor editor;
    // Valid choices are made first, so that ignoring 13 and 9 can be told from falling back to a
    // default.
    editor.SetCryptoAlgorithm(craSquare);
    editor.SetCryptoMode(qcmCBC);
    editor.SetCryptoParams(info);
    EXPECT_EQ(editor.CryptoAlgorithm(), craSquare);
    EXPECT_EQ(editor.CryptoMode(), qcmCBC);
}

TEST(QRDCryptoParamsEditor, NewEditorHasNoPasswordAndAZeroKey) {
    TQRDCryptoParamsEditor editor;
    EXPECT_EQ(editor.Password(), "");
    EXPECT_EQ(editor.KeySize(), 56);
    EXPECT_TRUE(std::all_of(editor.GetKey(), editor.GetKey() + 56, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(editor.MissesSecret());  // no cipher chosen
    editor.SetCryptoAlgorithm(craRijndael_128);
    // Choosing a cipher makes a secret necessary, and a new editor has neither a password nor an
    // installed key.
    EXPECT_TRUE(editor.MissesSecret());
    editor.SetKeySize(0);
    EXPECT_TRUE(editor.MissesSecret());
    editor.SetPassword("p");
    EXPECT_FALSE(editor.MissesSecret());
    // Making a key clears the password, so this last answer rests on the key alone.
    editor.MakeRandomKey(56);
    EXPECT_FALSE(editor.MissesSecret());
}

}  // namespace
}  // namespace qrd
