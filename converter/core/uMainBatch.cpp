// The batch run from the command line: the arguments, the encryption parameters of both
// databases, one conversion, the log file and the exit code.
#include "converter/core/uMain.h"

#include "converter/core/SecretInput.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

int TfmMain::RunBatch(int argc, char** argv) {
    TCommandLine line = ParseCommandLine(argc, argv);
    FLogPath = line.LogPath;
    try {
        ProcessFromCommandLine(line);
    } catch (const platform::Exception& e) {
        FSuccess = false;
        ErrorBox(platform::WideToUtf8(e.Message()));
    } catch (const std::exception& e) {
        FSuccess = false;
        ErrorBox(e.what());
    }
    int code = ExitCode();
    if (FInterruptFlag != nullptr && FInterruptFlag->load() != 0) code = 128 + FInterruptFlag->load();
    std::string error;
    if (!SaveLog(error)) {
        FView.ShowError(error);
        if (code == 0 || code == 1) code = 2;
    }
    return code;
}

void TfmMain::ProcessFromCommandLine(TCommandLine& Line) {
    FillInOtherSide(Line);
    FSourceFile = Line.SourceFile;
    FDestFile = Line.DestFile;
    FLogPath = Line.LogPath;
    FBatchTo4 = Line.To4;
    FPassword4 = std::move(Line.Password4);
    FPassword5 = std::move(Line.Password5);
    FKeyFile4 = Line.KeyFile4;
    FIVFile4 = Line.IVFile4;
    FKeyFile5 = Line.KeyFile5;
    FIVFile5 = Line.IVFile5;

    eDB4File = FSourceFile;
    if (FDestFile.empty()) FDestFile = MakeDestFileName(FSourceFile);
    eDB5File = FDestFile;
    QRD5DB->CryptoParams()->SetUseInitVector(false);
    QRD4DB->CryptoParams().SetUseInitVector(false);
    QRD4DB->SetDatabaseFileName(platform::Utf8ToWide(FSourceFile));
    QRD5DB->SetDatabaseFileName(platform::Utf8ToWide(FDestFile));
    FView.ControlsChanged();

    const bool loaded = LoadCryptoParams();
    FPassword4.Wipe();
    FPassword5.Wipe();
    if (!loaded) return;
    if (FBatchTo4)
        bn5BetaTo4Click();
    else
        bn4To5BetaClick();
}

bool TfmMain::LoadCryptoParams() {
    TSecretText ansi;
    // The older database.
    if (!PasswordToAnsi(FPassword4.Text(), ansi)) {
        Log(std::string("Error loading password for Quorandel 4:\r\n") + PasswordOutsideAnsiText);
        return false;
    }
    QRD4DB->CryptoParams().SetPassword(ansi.Text());
    if (!FIVFile4.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FIVFile4, buffer);
            SetOlderInitVector(QRD4DB->CryptoParams(), buffer.Buffer(), static_cast<size_t>(buffer.StreamSize()));
            QRD4DB->CryptoParams().SetUseInitVector(true);
        } catch (const platform::Exception& e) {
            Log("Error loading initival vector for Quorandel 4:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    if (!FKeyFile4.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FKeyFile4, buffer);
            QRD4DB->CryptoParams().SetKey(buffer.Buffer(), static_cast<int32_t>(buffer.StreamSize()));
            QRD4DB->CryptoParams().SetPassword("");
        } catch (const platform::Exception& e) {
            Log("Error loading key for Quorandel 4:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    // The current database.
    if (!PasswordToAnsi(FPassword5.Text(), ansi)) {
        Log(std::string("Error loading password for Quorandel 5:\r\n") + PasswordOutsideAnsiText);
        return false;
    }
    QRD5DB->CryptoParams()->SetPassword(ansi.Text());
    if (!FIVFile5.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FIVFile5, buffer);
            QRD5DB->CryptoParams()->SetInitVector(buffer.Buffer(), static_cast<int32_t>(buffer.StreamSize()));
            QRD5DB->CryptoParams()->SetUseInitVector(true);
        } catch (const platform::Exception& e) {
            Log("Error loading initival vector for Quorandel 5:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    if (!FKeyFile5.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FKeyFile5, buffer);
            QRD5DB->CryptoParams()->SetKey(buffer.Buffer(), static_cast<int32_t>(buffer.StreamSize()));
            QRD5DB->CryptoParams()->SetPassword("");
        } catch (const platform::Exception& e) {
            Log("Error loading key for Quorandel 5:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    return true;
}

}  // namespace converter
