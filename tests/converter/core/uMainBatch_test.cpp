#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "converter/core/BatchView.h"
#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {
namespace {

using converter::TfmMain;

// The batch run in-process: the arguments as main gets them, the log files written
// under the test's folder.
class Batch : public ConverterTest {
protected:
    int Run(std::vector<std::string> Args) {
        Args.insert(Args.begin(), "qrdconvert");
        std::vector<std::string> storage = Args;
        std::vector<char*> argv;
        for (auto& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        Form.reset();
        Form = std::make_unique<TfmMain>(View);
        return Form->FormCreate(static_cast<int>(Args.size()), argv.data());
    }
    std::string LogPrefix() const { return "-l" + Folder.Path() + "/"; }
    std::string Read(const std::string& Path) const {
        std::ifstream file(Path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    void Write(const std::string& Path, const std::string& Bytes) const {
        std::ofstream(Path, std::ios::binary) << Bytes;
    }
    std::string Plain() {
        const std::string f4 = PathOf("plain.qdb");
        MakeOlder(f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 3, FillIdName); });
        return f4;
    }
    static std::string Joined(const std::vector<std::string>& Lines) {
        std::string text;
        for (const auto& line : Lines) text += line + "\n";
        return text;
    }
};

TEST_F(Batch, ConvertsIntoTheDefaultDestinationAndSavesSuccess) {
    const std::string f4 = Plain();
    EXPECT_EQ(Run({f4, LogPrefix()}), 0) << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(std::filesystem::exists(PathOf("plain_5.qdb")));
    EXPECT_EQ(Read(PathOf("success.txt")), Joined(View.Lines));
    EXPECT_FALSE(std::filesystem::exists(PathOf("errors.txt")));
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 3"}));
}

TEST_F(Batch, ConvertsBackIntoANewOlderFileWithTheSourcesEncryption) {
    const std::string f5 = PathOf("current.qdb");
    MakeCurrent(
        f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 2, FillIdName); },
        [](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craRijndael_256);
            Crypto.SetCryptoMode(qrd::qcmCFB8);
            Crypto.SetPassword("P\xE4sswords\x80");
        });
    const std::string f4 = PathOf("older.qdb");
    EXPECT_EQ(Run({f4, f5, "-4", "-p5P\xC3\xA4sswords\xE2\x82\xAC", LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Quorandel 4 database created.", "Quorandel 4 database opened."}));
    Form.reset();
    qr4::TQR4Database check(nullptr);
    check.SetDatabaseName("CHECK4");
    check.SetDatabaseFileName(platform::Utf8ToWide(f4));
    check.CryptoParams().SetPassword("P\xE4sswords\x80");
    check.Open();
    EXPECT_EQ(check.CryptoParams().CryptoAlgorithm(), qr4::craRijndael_256);
    EXPECT_EQ(check.CryptoParams().CryptoMode(), qr4::qcmCTS);
    check.Close();
    check.CryptoParams().SetPassword("wrong");
    EXPECT_THROW(check.Open(), platform::Exception);
}

TEST_F(Batch, FailuresBeforeTheConversionEndTheRunWithErrors) {
    const std::string f4 = Plain();
    const std::string missing = PathOf("missing.qdb");
    Write(PathOf("key60.bin"), std::string(60, 'k'));
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> Lines;  // a run of lines the log holds
    } Cases[] = {
        {{missing}, {"Quorandel 4 database does not exist: ", missing}},
        {{f4, "-k4" + PathOf("key60.bin")},
         {"Error loading key for Quorandel 4:",
          "Error setting Key, invalid KeySize = 60. KeySize should be >= 0 and < 56 - Native error: 10719"}},
        {{f4, "-k4" + PathOf("nokey.bin")}, {"Error loading key for Quorandel 4:"}},
        {{f4, "-i5" + Folder.Path()}, {"Error loading initival vector for Quorandel 5:"}},
        {{f4, "-p4\xC5\x81x"},
         {"Error loading password for Quorandel 4:", "The password holds characters outside the ANSI code page"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Args[1 < Case.Args.size() ? 1 : 0]);
        View.Lines.clear();
        std::vector<std::string> args = Case.Args;
        args.push_back(LogPrefix());
        EXPECT_EQ(Run(args), 2);
        EXPECT_TRUE(HasRun(View.Lines, Case.Lines)) << ::testing::PrintToString(View.Lines);
        EXPECT_EQ(Read(PathOf("errors.txt")), Joined(View.Lines));
        EXPECT_FALSE(std::filesystem::exists(PathOf("plain_5.qdb")));
        EXPECT_FALSE(std::filesystem::exists(PathOf("missing_5.qdb")));
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

TEST_F(Batch, AWrongPasswordCreatesNoDestination) {
    const std::string f4 = PathOf("locked.qdb");
    MakeOlder(
        f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 1, FillIdName); },
        [](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            Crypto.SetCryptoMode(qr4::qcmCBC);
            Crypto.SetPassword("right");
        });
    EXPECT_EQ(Run({f4, "-p4wrong", LogPrefix()}), 2);
    EXPECT_FALSE(std::filesystem::exists(PathOf("locked_5.qdb")));
    EXPECT_TRUE(HasRun(View.Lines, {"Error - Quorandel 4 file cannot be opened or created."}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(std::filesystem::exists(PathOf("errors.txt")));
}

TEST_F(Batch, AShortOlderInitVectorIsPaddedWithZeros) {
    const std::string f4 = PathOf("keyed.qdb");
    const std::string key(16, '\x5A');
    const std::string vector5 = "\x01\x02\x03\x04\x05";
    MakeOlder(
        f4, [](qr4::TQR4Database& Db) { AddTable4(Db, "A", IdName(), 2, FillIdName); },
        [&](qr4::TQR4CryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qr4::craTwofish_128);
            Crypto.SetCryptoMode(qr4::qcmCFB);
            Crypto.SetKey(key.data(), 16);
            uint8_t vector[32] = {1, 2, 3, 4, 5};
            Crypto.SetInitVector(vector);
            Crypto.SetUseInitVector(true);
        });
    Write(PathOf("k.bin"), key);
    Write(PathOf("iv.bin"), vector5);
    EXPECT_EQ(Run({f4, "-k4" + PathOf("k.bin"), "-i4" + PathOf("iv.bin"), LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    EXPECT_TRUE(HasRun(View.Lines, {"Table A converted successfully. RecordCount = 2"}));
}

TEST_F(Batch, ALogFileThatCannotBeWrittenMakesTheRunFail) {
    const std::string f4 = Plain();
    EXPECT_EQ(Run({f4, "-l" + PathOf("nofolder/run_")}), 2);
    EXPECT_TRUE(std::filesystem::exists(PathOf("plain_5.qdb")));
    ASSERT_FALSE(View.Errors.empty());
    EXPECT_NE(View.Errors.back().find(PathOf("nofolder/run_success.txt")), std::string::npos) << View.Errors.back();
}

TEST_F(Batch, AnInterruptStopsTheRunBeforeTheNextTable) {
    const std::string f4 = PathOf("two.qdb");
    MakeOlder(f4, [](qr4::TQR4Database& Db) {
        AddTable4(Db, "A", IdName(), 4, FillIdName);
        AddTable4(Db, "B", IdName(), 1, FillIdName);
    });
    std::atomic<int> interrupt{0};
    std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    TfmMain form(View);
    form.SetInterruptFlag(&interrupt);
    View.OnProcessMessages = [&] { interrupt.store(2); };
    EXPECT_EQ(form.FormCreate(3, argv.data()), 130);
    EXPECT_TRUE(HasRun(View.Lines, {"Error copying records: ", "Operation aborted"}))
        << ::testing::PrintToString(View.Lines);
    EXPECT_FALSE(HasRun(View.Lines, {"Converting table B... RecordCount = 1"}));
    EXPECT_TRUE(std::filesystem::exists(PathOf("errors.txt")));
}

// Key and vector files given for the current side serve the new older file too.
TEST_F(Batch, KeyAndVectorFilesOfTheSourceServeTheNewOlderFile) {
    const std::string key(16, '\x33');
    std::string vector(32, '\0');
    for (int i = 0; i < 32; ++i) vector[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    Write(PathOf("k.bin"), key);
    Write(PathOf("iv.bin"), vector);
    const std::string f5 = PathOf("keyed.qdb6");
    MakeCurrent(
        f5, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "A", IdName(), 2, FillIdName); },
        [&](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craTwofish_128);
            Crypto.SetCryptoMode(qrd::qcmCFB);
            Crypto.SetKey(key.data(), 16);
            Crypto.SetInitVector(vector.data(), 32);
        });
    const std::string f4 = PathOf("keyed4.qdb");
    EXPECT_EQ(Run({f4, f5, "-4", "-k5" + PathOf("k.bin"), "-i5" + PathOf("iv.bin"), LogPrefix()}), 0)
        << ::testing::PrintToString(View.Lines);
    Form.reset();
    qr4::TQR4Database check(nullptr);
    check.SetDatabaseName("CHECK4");
    check.SetDatabaseFileName(platform::Utf8ToWide(f4));
    EXPECT_TRUE(check.IsDatabaseEncrypted());
    EXPECT_FALSE(check.IsDatabaseEncryptedByPassword());
    check.CryptoParams().SetKey(key.data(), 16);
    check.CryptoParams().SetInitVector(vector.data());
    check.CryptoParams().SetUseInitVector(true);
    check.Open();
    EXPECT_EQ(check.CryptoParams().CryptoAlgorithm(), qr4::craTwofish_128);
    EXPECT_EQ(check.CryptoParams().CryptoMode(), qr4::qcmCFB);
    check.Close();
    const std::string other(16, '\x34');
    check.CryptoParams().SetKey(other.data(), 16);
    EXPECT_THROW(check.Open(), platform::Exception);
}

TEST_F(Batch, AnExceptionOfAnyClassEndsTheRunLoggedAndSavedInErrors) {
    const std::string f4 = Plain();
    std::vector<std::string> args{"qrdconvert", f4, LogPrefix()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    Form = std::make_unique<TfmMain>(View);
    Form->QRD5Table->BeforePost = [](platform::TDataSet&) { throw std::runtime_error("not a database error"); };
    EXPECT_EQ(Form->FormCreate(3, argv.data()), 2);
    EXPECT_TRUE(HasRun(View.Lines, {"not a database error"})) << ::testing::PrintToString(View.Lines);
    EXPECT_EQ(View.Errors, std::vector<std::string>{"not a database error"});
    EXPECT_EQ(View.Lines[View.Lines.size() - 2].rfind("Conversion time, sec: ", 0), 0u);
    EXPECT_EQ(Read(PathOf("errors.txt")), Joined(View.Lines));
}

TEST(BatchView, WritesLinesToOutMessagesToErrAndProgressOnlyWhenAsked) {
    char* outText = nullptr;
    size_t outSize = 0;
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    {
        converter::TBatchView view(out, err, true);
        view.LogChanged("one");
        view.ShowError("bad");
        view.ControlsChanged();  // no form: no progress
        view.LogChanged("two");
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(outText, outSize), "one\ntwo\n");
    EXPECT_EQ(std::string(errText, errSize), "bad\n");
    std::free(outText);
    std::free(errText);
}

}  // namespace
}  // namespace converter_test
