// Every sample kind converted 4 => 5 and the result 5 => 4 through the converter's core,
// with and without transactions (the encrypted kinds without): the comparer, opening the
// results with the sample's secrets, finds both equal to the original, and the format-6
// file carries the current signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "converter/core/uMain.h"
#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// A view that keeps the log, answers the security dialog by handing the sample's
// secrets to the database being opened, and says Yes to creating the destination.
class SampleView : public TMainView {
public:
    // Log lines, error boxes and questions share one list in the order they came, so a failed
    // conversion can print the whole course of events.
    std::vector<std::string> Lines;
    std::function<bool(bool)> OnSecurityDialog;
    void LogChanged(const std::string& Line) override { Lines.push_back(Line); }
    void ShowError(const std::string& Text) override { Lines.push_back("error box: " + Text); }
    void ProcessMessages() override {}
    void ControlsChanged() override {}
    bool ShowSecurityDialog(bool IsCurrentEngine) override {
        // Without a handler the answer is false; calling an empty std::function would throw.
        return OnSecurityDialog && OnSecurityDialog(IsCurrentEngine);
    }
    // No file is ever picked: the tests write the paths into the form's fields themselves.
    bool PickFile(const converter::TOpenDialogParams&, std::string&) override { return false; }
    void CloseRequested() override {}
    bool AskYesNo(const std::string& Question) override {
        Lines.push_back("question: " + Question);
        return true;
    }
    std::string Text() const {
        std::string all;
        for (const std::string& line : Lines) all += line + "\n";
        return all;
    }
};

class SampleRoundTrip : public ::testing::TestWithParam<TSampleKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFolder.Valid());
        // The engine has to be started before the sample is made, and stays up until TearDown,
        // across all conversions and comparisons of the test.
        qr4::QR4ComponentsStartup();
        MakeSampleDatabase(GetParam(), Original(GetParam()));
    }
    void TearDown() override { qr4::QR4ComponentsShutdown(); }

    platform_test::TempFolder& Folder() { return FFolder; }
    std::string Original(TSampleKind Kind) { return FFolder / (SampleKindName(Kind) + ".qdb"); }

    // The secrets of a kind for the comparer.
    TCompareSide Side(TSampleKind Kind, const std::string& File) {
        // The key files belong to the original's path. A converted file has none of its own, so
        // its side names the original's files as well.
        const std::string original = Original(Kind);
        if (Kind == TSampleKind::EncryptedPassword) return {File, SamplePasswordAnsi()};
        if (Kind == TSampleKind::EncryptedKey) return {File, "", SampleKeyFileName(original), SampleIVFileName(original)};
        return {File};
    }

    // One command of a new form on the two files; answers the form's exit code.
    int Convert(TSampleKind Kind, const std::string& File4, const std::string& File5, bool To5, bool Transactions,
                SampleView& View) {
        // The form does not exist yet when this handler is made. It captures this and looks FForm
        // up when called, so it reaches the form created below. IsCurrent selects which of the two
        // databases receives the secrets.
        View.OnSecurityDialog = [Kind, this](bool IsCurrent) {
            if (Kind == TSampleKind::EncryptedPassword) {
                if (IsCurrent)
                    FForm->QRD5DB->CryptoParams()->SetPassword(SamplePasswordAnsi());
                else
                    FForm->QRD4DB->CryptoParams().SetPassword(SamplePasswordAnsi());
            } else {
                const std::vector<uint8_t> key = SampleKey(), vector = SampleInitVector();
                if (IsCurrent) {
                    FForm->QRD5DB->CryptoParams()->SetKey(key.data(), static_cast<int32_t>(key.size()));
                    // The current engine takes the vector with its length, the older one only a
                    // pointer, so for the older one the buffer must hold as many bytes as it
                    // reads.
                    FForm->QRD5DB->CryptoParams()->SetInitVector(vector.data(), static_cast<int32_t>(vector.size()));
                    FForm->QRD5DB->CryptoParams()->SetUseInitVector(true);
                } else {
                    FForm->QRD4DB->CryptoParams().SetKey(key.data(), static_cast<int32_t>(key.size()));
                    FForm->QRD4DB->CryptoParams().SetInitVector(vector.data());
                    FForm->QRD4DB->CryptoParams().SetUseInitVector(true);
                }
            }
            return true;
        };
        // A new form for each command, so that nothing set or opened by one conversion reaches the
        // next.
        FForm = std::make_unique<TfmMain>(View);
        char name[] = "qrdconvert";
        // Only the program's name is passed, so the form sees no command-line arguments and is
        // driven by its fields and buttons. The array is writable because argv takes char*, and it
        // ends with a null pointer as argv does.
        char* argv[] = {name, nullptr};
        FForm->FormCreate(1, argv);
        // The fields are filled after FormCreate and before the click that acts on them.
        FForm->cbTransactions = Transactions;
        FForm->eDB4File = File4;
        FForm->eDB5File = File5;
        if (To5) {
            FForm->bn4To5BetaClick();
        } else {
            // An interactive 5 => 4 opens an existing older file only: an empty one with the
            // sample's encryption is made first.
            MakeEmptyOlder(Kind, File4);
            FForm->bn5BetaTo4Click();
        }
        // Taken while the form still exists; the form is then closed and destroyed, before the
        // caller compares the files. After that the view's handler must not be called, since FForm
        // is null.
        const int code = FForm->ExitCode();
        FForm->bnExitClick();
        FForm.reset();
        return code;
    }

    // Creates a database without tables at File. Kinds without secrets leave the crypto settings
    // untouched; for the others the cipher, mode and secrets are chosen here by kind and must stay
    // in step with the sample's.
    static void MakeEmptyOlder(TSampleKind Kind, const std::string& File) {
        qr4::TQR4Database database(nullptr);
        database.SetDatabaseName("EmptyOlder");
        database.SetDatabaseFileNameAnsi(File);
        qr4::TQR4CryptoParamsEditor& crypto = database.CryptoParams();
        if (Kind == TSampleKind::EncryptedPassword) {
            crypto.SetCryptoAlgorithm(qr4::craRijndael_256);
            crypto.SetCryptoMode(qr4::qcmCBC);
            crypto.SetPassword(SamplePasswordAnsi());
        } else if (Kind == TSampleKind::EncryptedKey) {
            const std::vector<uint8_t> key = SampleKey(), vector = SampleInitVector();
            crypto.SetCryptoAlgorithm(qr4::craTwofish_128);
            crypto.SetCryptoMode(qr4::qcmCFB);
            crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
            crypto.SetInitVector(vector.data());
            crypto.SetUseInitVector(true);
        }
        // The encryption is set before this call, since the file is created with it. Closing
        // afterwards, if creation left the database connected, frees the file for the form to
        // open.
        database.CreateDatabase();
        if (database.Connected()) database.Close();
    }

    // Declared before the form and so destroyed after it: the folder outlasts whatever the form
    // still holds open.
    platform_test::TempFolder FFolder;
    std::unique_ptr<TfmMain> FForm;
};

TEST_P(SampleRoundTrip, ComesBackEqualWithAndWithoutTransactions) {
    const TSampleKind kind = GetParam();
    // The encrypted kinds run without transactions here: the program's round trip
    // (tests/converter/app) converts them with transactions, and their ciphers make
    // every pass slow under the sanitizers.
    const bool encrypted = kind == TSampleKind::EncryptedPassword || kind == TSampleKind::EncryptedKey;
    for (const bool transactions : encrypted ? std::vector<bool>{false} : std::vector<bool>{true, false}) {
        SCOPED_TRACE(transactions ? "with transactions" : "without transactions");
        // The suffix keeps the files of the two passes apart, so the second pass cannot find the
        // results of the first.
        const std::string tag = SampleKindName(kind) + (transactions ? "-t" : "-n");
        const std::string f6 = Folder() / (tag + "_6.qdb");
        const std::string back = Folder() / (tag + "_back.qdb");
        SampleView to5, to4;
        // Fatal, because the rest of the pass reads the file made here. The view's log is printed
        // as the explanation.
        ASSERT_EQ(Convert(kind, Original(kind), f6, true, transactions, to5), 0) << to5.Text();
        std::ifstream head(f6, std::ios::binary);
        char signature[4] = {};
        head.read(signature, 4);
        // The length is given because the four characters have no terminating zero. If the file is
        // missing or too short, zeros remain in the array and the comparison fails.
        EXPECT_EQ(std::string(signature, 4), "QRD5");
        // Comparing before the way back tells which direction lost something: a difference here
        // comes from 4 => 5, one found only in the second comparison from 5 => 4.
        const TCompareResult first = CompareDatabases(Side(kind, Original(kind)), Side(kind, f6));
        EXPECT_TRUE(first.Equal) << first.Difference;
        // The source is the converted file, not the original, so the second comparison covers both
        // conversions together.
        ASSERT_EQ(Convert(kind, back, f6, false, transactions, to4), 0) << to4.Text();
        const TCompareResult second = CompareDatabases(Side(kind, Original(kind)), Side(kind, back));
        EXPECT_TRUE(second.Equal) << second.Difference << "\n" << to4.Text();
    }
}

// The Big kind is not in the list.
INSTANTIATE_TEST_SUITE_P(Kinds, SampleRoundTrip,
                         ::testing::Values(TSampleKind::Plain, TSampleKind::Compressed, TSampleKind::EncryptedPassword,
                                           TSampleKind::EncryptedKey),
                         [](const ::testing::TestParamInfo<TSampleKind>& Info) {
                             std::string name = SampleKindName(Info.param);
                             // googletest allows only letters, digits and underscores in these
                             // names, so hyphens are taken out: "a-b" becomes "ab". Two kinds
                             // differing only in hyphens would collide. std::remove only moves the
                             // kept characters forward; erase cuts off the rest.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace converter
