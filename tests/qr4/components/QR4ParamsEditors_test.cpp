/*
 * Tests the parameter editors: objects that hold settings, pass them through setters, and exchange
 * them as whole records or through Assign. Two table-driven tests and several step-by-step ones
 * write values and read them back to show what is limited, replaced or refused. The crypto tests
 * turn on one rule: a password and a binary key displace each other when set one at a time, while
 * a full record carries both. The last fixture installs a class-wide hook and inspects the bytes
 * of dropped passwords, so it must be removed again after each test.
 */
#include "qr4/components/QR4ParamsEditors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Compression.h"
#include "tests/qr4/components/ComponentsTestSupport.h"

namespace qr4::components_test {
namespace {

// ---- Setters with limits ---------------------------------------------------------------

struct SetterCase {
    const char* Name;
    // Read and Write capture the editors by reference, so a case must not outlive the editors it
    // was built from.
    std::function<int32_t()> Read;
    std::function<void(int32_t)> Write;
    std::vector<int32_t> Written;  // in this order on one editor
    std::vector<int32_t> Stored;   // read after each write
};

// Two kinds of limit show up. Some setters move a value to the nearest bound: PageSize 100 becomes
// 128 and 70000 becomes 65535. Others fall back to a fixed value: PacketSize 65508 and 127 both
// become 8192, though 65507 and 128 are kept, and RetryCount 0 and -3 become 20000.
TEST(ParamsEditors, SettersApplyTheEngineLimits) {
    TQR4OptionsEditor options;
    TQR4LockParamsEditor lock;
    TQR4NetworkSettingsEditor network;
    const std::vector<SetterCase> cases = {
        {"MaxSessionCount", [&] { return options.MaxSessionCount(); },
         [&](int32_t v) { options.SetMaxSessionCount(v); }, {5}, {1}},
        {"PageSize", [&] { return options.PageSize(); }, [&](int32_t v) { options.SetPageSize(v); },
         {100, 70000, 512}, {128, 65535, 512}},
        {"ExtentPageCount", [&] { return options.ExtentPageCount(); },
         [&](int32_t v) { options.SetExtentPageCount(v); }, {200, 2}, {100, 4}},
        {"RandomSearchRetryCount", [&] { return options.RandomSearchRetryCount(); },
         [&](int32_t v) { options.SetRandomSearchRetryCount(v); }, {0, 101, 50}, {1, 100, 50}},
        {"RetryCount", [&] { return lock.RetryCount(); }, [&](int32_t v) { lock.SetRetryCount(v); }, {0, -3, 7},
         {20000, 20000, 7}},
        {"Delay", [&] { return lock.Delay(); }, [&](int32_t v) { lock.SetDelay(v); }, {0, -1}, {0, 0}},
        {"PacketSize", [&] { return network.PacketSize(); }, [&](int32_t v) { network.SetPacketSize(v); },
         {65508, 127, 65507, 128}, {8192, 8192, 65507, 128}},
    };
    for (const SetterCase& c : cases) {
        // Stored is indexed by the position in Written, so both lists of a case need the same
        // length. Writes build on one another in the same editor, which also shows that a limited
        // value does not block a later valid one.
        for (size_t i = 0; i < c.Written.size(); ++i) {
            c.Write(c.Written[i]);
            EXPECT_EQ(c.Read(), c.Stored[i]) << c.Name << " := " << c.Written[i];
        }
    }
}

TEST(ParamsEditors, RecordsAreTakenWithoutTheLimitsAndAssignCopiesOnlyFromItsOwnKind) {
    TQR4OptionsEditor options;
    // Each number is one the single setters would change: 5 to 1, 70000 to 65535, 2 to 4 and 0 to
    // 1. Reading them back unchanged proves that the record path bypasses those limits.
    options.SetOptions({5, 70000, 2, 0});
    const TQR4Options got = options.GetOptions();
    EXPECT_EQ(got.MaxSessionCount, 5);
    EXPECT_EQ(got.PageSize, 70000);
    EXPECT_EQ(got.ExtentPageCount, 2);
    EXPECT_EQ(got.RandomSearchRetryCount, 0);

    TQR4LockParamsEditor lock;
    lock.SetLockParams({-1, -2});
    EXPECT_EQ(lock.GetLockParams().RetryCount, -1);
    EXPECT_EQ(lock.GetLockParams().Delay, -2);

    TQR4OptionsEditor copy;
    copy.Assign(&options);
    // The copy also holds 70000 rather than 65535, so Assign does not apply the setter limit
    // either.
    EXPECT_EQ(copy.PageSize(), 70000);
    copy.Assign(&lock);  // another kind: ignored
    EXPECT_EQ(copy.PageSize(), 70000);
}

TEST(ParamsEditors, NetworkConnectionAndBackupEditorsKeepTheirDefaultsAndCopies) {
    TQR4ConnectionParamsEditor connection;
    EXPECT_EQ(connection.RemotePort, 12007);
    EXPECT_EQ(connection.LocalPort, 12008);
    EXPECT_EQ(connection.DatabaseName, "DBDemos");
    EXPECT_EQ(connection.CompressionMode, 1);
    connection.RemotePort = 2;
    connection.NetworkSettings().ConnectRetryCount = 3;
    connection.NetworkSettings().SetPacketSize(1000);
    connection.CryptoParams().SetPassword("pw");
    connection.CompressionAlgorithm = caBZIP;

    TQR4ConnectionParamsEditor copy;
    copy.Assign(&connection);
    // GetConnectParams flattens the editor and its nested network and crypto editors into one
    // record, so these checks cover the nested copies too. The compression algorithm is set as
    // caBZIP and comes out as qcaBZIP.
    const TQR4ConnectParams params = copy.GetConnectParams();
    EXPECT_EQ(params.RemotePort, 2);
    EXPECT_EQ(params.ConnectRetryCount, 3);
    EXPECT_EQ(params.PacketSize, 1000);
    EXPECT_EQ(params.CryptoInfo.Password, "pw");
    EXPECT_EQ(params.CompressionAlgorithm, qcaBZIP);
    // Neither this timeout nor UseServerSettings was set above, so both checks show defaults that
    // survive the copy.
    EXPECT_EQ(params.StartReceiveTimeOut, 1800000);
    EXPECT_TRUE(params.UseServerSettings);

    TQR4BackupParamsEditor backup;
    EXPECT_EQ(backup.BlockSize, 102400);
    EXPECT_EQ(backup.CompressionMode, 1);
    backup.BlockSize = 4096;
    backup.Description = "nightly";
    backup.CryptoParams().SetCryptoAlgorithm(craBlowfish);
    TQR4BackupParamsEditor backupCopy;
    backupCopy.Assign(&backup);
    EXPECT_EQ(backupCopy.BlockSize, 4096);
    EXPECT_EQ(backupCopy.Description, "nightly");
    EXPECT_EQ(backupCopy.CryptoParams().CryptoAlgorithm(), craBlowfish);
}

// ---- Crypto editor ---------------------------------------------------------------------

std::array<uint8_t, 57> KeyBytes() {
    // One byte more than the 56 an editor accepts, so the SetKey case with size 57 still points at
    // a buffer of that length. The values run from 1 to 57, so no byte is zero and a stored key
    // cannot pass KeyIsZero.
    std::array<uint8_t, 57> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
    return key;
}

// Looks at all 56 bytes whatever KeySize says, so bytes beyond the size in use count as well.
bool KeyIsZero(const TQR4CryptoParamsEditor& editor) {
    return std::all_of(editor.GetKey(), editor.GetKey() + 56, [](uint8_t b) { return b == 0; });
}

TEST(CryptoParamsEditor, NewEditorHasNoPasswordAndZeroKeyAndVector) {
    TQR4CryptoParamsEditor editor;
    EXPECT_EQ(editor.Password(), "");
    EXPECT_EQ(editor.KeySize(), 56);
    EXPECT_TRUE(KeyIsZero(editor));
    EXPECT_TRUE(std::all_of(editor.GetInitVector(), editor.GetInitVector() + 32, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(editor.CryptoAlgorithm(), craNone);
    EXPECT_EQ(editor.CryptoMode(), qcmCTS);
    EXPECT_FALSE(editor.UseInitVector());
    // KeySize is already 56 here, so the size alone does not make HasKey true.
    EXPECT_FALSE(editor.HasKey());
}

TEST(CryptoParamsEditor, KeySizeChecksRefuseOutsideZeroTo56AndChangeNothing) {
    const auto key = KeyBytes();
    struct Case {
        const char* Name;
        std::function<void(TQR4CryptoParamsEditor&)> Action;
        int32_t Code;
        // The rejected size, which the error message must quote.
        int32_t Value;
    };
    const std::vector<Case> cases = {
        {"SetKey 57", [&](TQR4CryptoParamsEditor& e) { e.SetKey(key.data(), 57); }, 10719, 57},
        {"SetKey -1", [&](TQR4CryptoParamsEditor& e) { e.SetKey(key.data(), -1); }, 10719, -1},
        {"SetKeySize -1", [](TQR4CryptoParamsEditor& e) { e.SetKeySize(-1); }, 10720, -1},
        {"SetKeySize 57", [](TQR4CryptoParamsEditor& e) { e.SetKeySize(57); }, 10720, 57},
        {"MakeRandomKey 57", [](TQR4CryptoParamsEditor& e) { e.MakeRandomKey(57); }, 10723, 57},
    };
    for (const Case& c : cases) {
        TQR4CryptoParamsEditor editor;
        // An accepted key call would clear this password, so finding it intact afterwards shows
        // that the size is checked before anything is modified.
        editor.SetPassword("secret");
        const Raised raised = RaisedBy([&] { c.Action(editor); });
        EXPECT_EQ(raised.Kind, "engine") << c.Name;
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Message, "Error setting Key, invalid KeySize = " + std::to_string(c.Value) +
                                      ". KeySize should be >= 0 and < 56 - Native error: " + std::to_string(c.Code))
            << c.Name;
        EXPECT_EQ(editor.Password(), "secret") << c.Name;
        EXPECT_EQ(editor.KeySize(), 56) << c.Name;
        EXPECT_TRUE(KeyIsZero(editor)) << c.Name;
    }
}

TEST(CryptoParamsEditor, ABinaryKeyReplacesThePassword) {
    const auto key = KeyBytes();
    TQR4CryptoParamsEditor editor;
    editor.SetPassword("secret");
    editor.SetKey(key.data(), 56);
    EXPECT_EQ(editor.KeySize(), 56);
    EXPECT_EQ(editor.Password(), "");
    EXPECT_TRUE(std::equal(key.begin(), key.begin() + 56, editor.GetKey()));
    EXPECT_TRUE(editor.HasKey());

    editor.SetPassword("again");
    // Changing only the size is enough to drop the password; no key bytes need to be supplied.
    editor.SetKeySize(16);
    EXPECT_EQ(editor.KeySize(), 16);
    EXPECT_EQ(editor.Password(), "");

    // The previous call cleared the password, so it is set again to give the next call something
    // to drop.
    editor.SetPassword("third");
    editor.MakeRandomKey(0);
    EXPECT_EQ(editor.KeySize(), 0);
    EXPECT_EQ(editor.Password(), "");
    EXPECT_FALSE(editor.HasKey());  // no key byte in use

    editor.MakeRandomInitVector();
    EXPECT_TRUE(editor.UseInitVector());
}

TEST(CryptoParamsEditor, CryptoParamsOutOfRangeKeepAlgorithmAndModeAndTakeTheRest) {
    TQR4CryptoParamsEditor editor;
    editor.SetCryptoAlgorithm(craTwofish_128);
    editor.SetCryptoMode(qcmCFB);
    TQR4CryptoInfo info;
    // With 13 and 4 the algorithm and mode set above stay, while the other fields of the same
    // record are still taken. A bad value therefore neither raises an error nor rejects the whole
    // record.
    info.CryptoAlgorithm = 13;
    info.CryptoMode = 4;
    info.Password = "taken";
    info.UseInitVector = true;
    // The record holds a password and a key size together, and both are kept, unlike SetKeySize,
    // which clears the password.
    info.KeyInfo.KeySize = 8;
    info.KeyInfo.Key[0] = 0x5A;
    // The last byte of the 32-byte vector, so a copy that stops short would be noticed.
    info.InitVector[31] = 0x77;
    editor.SetCryptoParams(info);
    EXPECT_EQ(editor.CryptoAlgorithm(), craTwofish_128);
    EXPECT_EQ(editor.CryptoMode(), qcmCFB);
    EXPECT_EQ(editor.Password(), "taken");
    EXPECT_TRUE(editor.UseInitVector());
    EXPECT_EQ(editor.KeySize(), 8);
    EXPECT_EQ(editor.GetKey()[0], 0x5A);
    EXPECT_EQ(editor.GetInitVector()[31], 0x77);

    info.CryptoAlgorithm = craDES_Triple_24;
    info.CryptoMode = qcmOFB;
    editor.SetCryptoParams(info);
    const TQR4CryptoInfo back = editor.GetCryptoParams();
    EXPECT_EQ(back.CryptoAlgorithm, craDES_Triple_24);
    EXPECT_EQ(back.CryptoMode, qcmOFB);
    EXPECT_EQ(back.Password, "taken");
    EXPECT_EQ(back.KeyInfo.KeySize, 8);

    TQR4CryptoParamsEditor copy;
    copy.Assign(&editor);
    EXPECT_TRUE(copy.GetCryptoParams().SameAs(back));
    TQR4OptionsEditor other;
    copy.Assign(&other);  // ignored
    EXPECT_EQ(copy.Password(), "taken");
}

// The wipe hook sees the old password's storage after it was overwritten and before it
// is released: every dropped password leaves only 0xFF bytes behind.
class PasswordWipes : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook belongs to the class, not to one editor, and captures this fixture. The bytes
        // are copied into a string because the storage they come from is released after the call.
        TQR4CryptoParamsEditor::SetPasswordWipeHook([this](const char* Data, size_t Size) {
            Wiped.emplace_back(Data, Size);
        });
    }
    // An empty hook replaces the one that refers to this fixture, which would otherwise dangle
    // once the fixture is gone.
    void TearDown() override { TQR4CryptoParamsEditor::SetPasswordWipeHook({}); }

    // Checks only the latest report and requires the exact length, so a partly reported password
    // fails. With no report at all the answer is false.
    bool LastWipedAllFF(size_t Length) const {
        if (Wiped.empty()) return false;
        const std::string& last = Wiped.back();
        return last.size() == Length && std::all_of(last.begin(), last.end(), [](char c) { return c == '\xFF'; });
    }

    std::vector<std::string> Wiped;
};

TEST_F(PasswordWipes, EveryDroppedPasswordIsOverwrittenBeforeRelease) {
    // At 38 characters the text exceeds the inline buffer of the common standard libraries'
    // strings, so it gets its own heap storage.
    const std::string password = "a long password that lives on the heap";
    const auto key = KeyBytes();
    struct Case {
        const char* Name;
        // Takes the owning pointer by reference so that the destruction case can reset it.
        std::function<void(std::unique_ptr<TQR4CryptoParamsEditor>&)> Drop;
    };
    const std::vector<Case> cases = {
        {"SetKey", [&](auto& e) { e->SetKey(key.data(), 16); }},
        {"SetKeySize", [](auto& e) { e->SetKeySize(8); }},
        {"MakeRandomKey", [](auto& e) { e->MakeRandomKey(8); }},
        {"SetCryptoParams", [](auto& e) { e->SetCryptoParams(TQR4CryptoInfo{}); }},
        {"Assign", [](auto& e) {
             // This editor has no password and is destroyed before the check runs. A zero-length
             // report from its destruction would become the latest one and fail the length test.
             TQR4CryptoParamsEditor other;
             e->Assign(&other);
         }},
        {"destruction", [](auto& e) { e.reset(); }},
    };
    for (const Case& c : cases) {
        auto editor = std::make_unique<TQR4CryptoParamsEditor>();
        editor->SetPassword(password);
        // Discards anything reported while the password was being set, so only wipes caused by
        // Drop are judged.
        Wiped.clear();
        c.Drop(editor);
        EXPECT_TRUE(LastWipedAllFF(password.size())) << c.Name;
        // The pointer is null after the destruction case, which leaves no editor to ask.
        if (editor != nullptr) {
            EXPECT_EQ(editor->Password(), "") << c.Name;
        }
    }
}

}  // namespace
}  // namespace qr4::components_test
