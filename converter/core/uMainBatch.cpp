// The batch run from the command line: the arguments, the encryption parameters of both
// databases, one conversion, the log file and the exit code.
#include "converter/core/uMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "converter/core/SecretInput.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

namespace {

// Names the three signals spelled out here; another number is printed as it is, so the summary
// line can still say what stopped the run.
std::string SignalName(int Signal) {
    if (Signal == SIGINT) return "SIGINT";
    if (Signal == SIGTERM) return "SIGTERM";
    if (Signal == SIGHUP) return "SIGHUP";
    return "signal " + std::to_string(Signal);
}

// The summary line that ends a batch run whose log file was written.
std::string SummaryLine(int Code, int Tables, const std::string& LogFile) {
    // Codes 0 to 2 are the ones ExitCode gives. The default case takes the rest as 128 + a signal:
    // 143 gives 143 - 128 = 15, which is SIGTERM on Linux. The code 3 must not be passed here, as
    // it would read as a signal; RunBatch returns it without a summary.
    switch (Code) {
        case 0:
            return "qrdconvert: " + std::to_string(Tables) + (Tables == 1 ? " table" : " tables") +
                   " converted; log: " + LogFile;
        case 1: return "qrdconvert: the conversion ended with failures; log: " + LogFile;
        case 2: return "qrdconvert: nothing converted; log: " + LogFile;
        default: return "qrdconvert: stopped by " + SignalName(Code - 128) + "; log: " + LogFile;
    }
}

}  // namespace

// A refused command line or log folder ends the run before FLogPath is set, so those two cases
// write no log file and reach the user only through the view. From there on, what goes wrong is
// logged and the log is saved at the end, also after an exception.
int TfmMain::RunBatch(int argc, char** argv) {
    TCommandLine line = ParseCommandLine(argc, argv);
    if (!line.Refusal.empty()) {
        FView.ShowRunLine(line.Refusal, true);
        return 2;
    }
    // The log folder is checked before anything is opened.
    const std::string folderError = CheckLogFolder(line.LogPath);
    if (!folderError.empty()) {
        FView.ShowRunLine(folderError, true);
        return 2;
    }
    FLogPath = line.LogPath;
    try {
        ProcessFromCommandLine(line);
    } catch (const platform::Exception& e) {
        // Clearing FSuccess before the log is saved makes OutcomeFileName choose "errors.txt".
        // ErrorBox also logs its text in a batch run, so the message ends up in that file.
        FSuccess = false;
        ErrorBox(platform::WideToUtf8(e.Message()));
    } catch (const std::exception& e) {
        FSuccess = false;
        ErrorBox(e.what());
    }
    // Read once, after the run has returned. A signal outranks the conversion's own result: SIGINT
    // (2) gives 130 even if the tables had been converted by then.
    const int signal = FInterruptFlag != nullptr ? FInterruptFlag->load() : 0;
    const int code = signal != 0 ? 128 + signal : ExitCode();
    const std::string logFile = FLogPath + OutcomeFileName();
    std::string reason;
    if (!SaveLog(reason)) {
        // Only a conversion that ran to its end changes its code to 3 here, because 0 or 1 would
        // promise a log that does not exist. Code 2 and the signal codes already report a stop and
        // are kept.
        if (code == 0 || code == 1) {
            FView.ShowRunLine("qrdconvert: the conversion ended, but the log file " + logFile +
                                  " could not be written: " + reason,
                              true);
            return 3;
        }
        FView.ShowRunLine("qrdconvert: cannot write the log file " + logFile + ": " + reason, true);
        FView.ShowRunLine(SummaryLine(code, FConvertedCount, logFile), true);
        return code;
    }
    // One outcome file per prefix: the other one, left by an earlier run, goes.
    const std::string other = FLogPath + (OutcomeFileName() == "success.txt" ? "errors.txt" : "success.txt");
    // ENOENT is the usual case, with no file left from an earlier run. Another error is shown but
    // leaves the exit code alone. This runs only after the new log was saved, so a failed save
    // does not cost the user the earlier file.
    if (::unlink(other.c_str()) != 0 && errno != ENOENT)
        FView.ShowRunLine("qrdconvert: cannot remove the log file " + other + " of an earlier run: " +
                              std::strerror(errno),
                          true);
    FView.ShowRunLine(SummaryLine(code, FConvertedCount, logFile), code != 0);
    return code;
}

// Both name members must be set first. A destination that does not exist yet passes, since
// SameFile needs both files to exist.
bool TfmMain::CheckNotSameFile() {
    if (!SameFile(FSourceFile, FDestFile)) return true;
    LogProblem(SameFileLine(FSourceFile));
    return false;
}

// Line must hold the arguments as the user gave them, before FillInOtherSide: a filled-in copy
// would look like a secret given for the other side. The two components must already have their
// file names, because they are asked about the files themselves.
bool TfmMain::CheckSecretsUsed(const TCommandLine& Line) {
    // Whether a side's database exists, and whether it is encrypted; a file the engine
    // cannot ask counts as encrypted, so that its open reports what is wrong with it.
    struct TSide {
        bool Exists = false, Encrypted = false;
    };
    const auto ask = [](auto& Database) {
        TSide side;
        // The order matters when a call raises: if the encryption query fails, Exists keeps its
        // true value and the side counts as existing and encrypted; if Exists itself raises, the
        // side counts as missing.
        try {
            side.Exists = Database.Exists();
            side.Encrypted = side.Exists && Database.IsDatabaseEncrypted();
        } catch (const std::exception&) {
            side.Encrypted = true;
        }
        return side;
    };
    const TSide sides[2] = {ask(*QRD4DB), ask(*QRD5DB)};  // [0] side 4, [1] side 5
    // Index into sides, where 1 - index is the opposite side.
    const int source = Line.To4 ? 1 : 0;
    // A missing source is reported by its open.
    if (!sides[source].Exists) return true;
    struct TGiven {
        int Side;
        const char* What;
        const char* Switch;
        std::string Value, SourceValue;
    };
    // Each row pairs a value with the same kind of value from the other side. The row order
    // decides which switch is named when several would be refused, as the loop stops at the first.
    const TGiven given[] = {
        {0, "the password", "-p4", Line.Password4.Text(), Line.Password5.Text()},
        {0, "the init-vector file", "-i4", Line.IVFile4, Line.IVFile5},
        {0, "the key file", "-k4", Line.KeyFile4, Line.KeyFile5},
        {1, "the password", "-p5", Line.Password5.Text(), Line.Password4.Text()},
        {1, "the init-vector file", "-i5", Line.IVFile5, Line.IVFile4},
        {1, "the key file", "-k5", Line.KeyFile5, Line.KeyFile4},
    };
    for (const TGiven& secret : given) {
        if (secret.Value.empty()) continue;
        const TSide& own = sides[secret.Side];
        const TSide& other = sides[1 - secret.Side];
        if (own.Exists && own.Encrypted) continue;
        // The fill-in carries a source's secret to the destination when none was given there.
        const bool carried = secret.Side == source && secret.SourceValue.empty() && other.Exists && other.Encrypted;
        // Example for 4 to 5: the source is not encrypted, -p4 is given, -p5 is not, and the
        // existing destination is encrypted. The password then serves the destination and is
        // accepted.
        if (carried) continue;
        const std::string number = secret.Side == 0 ? "4" : "5";
        const std::string otherNumber = secret.Side == 0 ? "5" : "4";
        const std::string tail = std::string(secret.What) + " given with " + secret.Switch + " would not be used.";
        // A side that is missing at this point is the destination, since a missing source has
        // already ended the check.
        if (own.Exists) {
            LogProblem("Error - the Quorandel " + number + " database is not encrypted: " + tail);
            return false;
        }
        // A new destination takes the source's encryption; the source's own value is no surprise.
        if (secret.Value == secret.SourceValue) continue;
        // With a new format-5 file, -p4 a -p5 a passes the -p5 row, while -p4 a -p5 b is refused
        // here, because b would be ignored.
        LogProblem("Error - a new Quorandel " + number + " database takes the encryption of the Quorandel " +
                   otherNumber + " database: " + tail);
        return false;
    }
    return true;
}

// Runs the steps in a fixed order: names, file checks, secrets, then the conversion. Each early
// return follows a logged refusal and leaves the conversion unstarted.
void TfmMain::ProcessFromCommandLine(TCommandLine& Line) {
    FSourceFile = Line.SourceFile;
    FDestFile = Line.DestFile;
    FLogPath = Line.LogPath;
    FBatchTo4 = Line.To4;

    // In both directions FSourceFile goes to the format-4 side and FDestFile to the format-5 side;
    // FBatchTo4 alone decides which way the records go.
    eDB4File = FSourceFile;
    if (FDestFile.empty()) FDestFile = MakeDestFileName(FSourceFile);
    eDB5File = FDestFile;
    // Off by default on both sides; the load methods turn it on only for a side that has an
    // init-vector file.
    QRD5DB->CryptoParams()->SetUseInitVector(false);
    QRD4DB->CryptoParams().SetUseInitVector(false);
    QRD4DB->SetDatabaseFileName(platform::Utf8ToWide(FSourceFile));
    QRD5DB->SetDatabaseFileName(platform::Utf8ToWide(FDestFile));
    FView.ControlsChanged();
    if (!CheckNotSameFile()) return;
    // Nothing is opened, not even to ask for its encryption, before both names passed.
    if (!CheckConversionFiles(!FBatchTo4)) return;

    // Which secrets were given is kept for the check after loading; the fill-in copies.
    TCommandLine given;
    // Copied before FillInOtherSide changes Line and before the passwords are moved out of it.
    given.To4 = Line.To4;
    given.Password4.Assign(Line.Password4);
    given.Password5.Assign(Line.Password5);
    given.IVFile4 = Line.IVFile4;
    given.IVFile5 = Line.IVFile5;
    given.KeyFile4 = Line.KeyFile4;
    given.KeyFile5 = Line.KeyFile5;
    FillInOtherSide(Line);
    FPassword4 = std::move(Line.Password4);
    FPassword5 = std::move(Line.Password5);
    FKeyFile4 = Line.KeyFile4;
    FIVFile4 = Line.IVFile4;
    FKeyFile5 = Line.KeyFile5;
    FIVFile5 = Line.IVFile5;

    const bool loaded = LoadCryptoParams();
    // The load methods have finished with the passwords, so they are wiped before the result is
    // tested and a failed load wipes them too.
    FPassword4.Wipe();
    FPassword5.Wipe();
    if (!loaded) return;
    const bool used = CheckSecretsUsed(given);
    given.Password4.Wipe();
    given.Password5.Wipe();
    if (!used) return;
    // The batch run uses the same commands as the window's buttons, so a change to those commands
    // affects both.
    if (FBatchTo4)
        bn5BetaTo4Click();
    else
        bn4To5BetaClick();
}

bool TfmMain::LoadCryptoParams() {
    // The source's side first, so that an error names the side its switch was given for.
    if (FBatchTo4) return LoadCryptoParams5() && LoadCryptoParams4();
    // The second side is not loaded once the first has failed, so one error is logged.
    return LoadCryptoParams4() && LoadCryptoParams5();
}

// Applies the password first, then the init vector, then the key, so that a key file can override
// the password. An exception other than platform::Exception is not turned into a load error but
// passes up to RunBatch.
bool TfmMain::LoadCryptoParams4() {
    TSecretText ansi;
    if (!PasswordToAnsi(FPassword4.Text(), ansi)) {
        LogProblem(std::string("Error loading password for Quorandel 4:\r\n") + PasswordOutsideAnsiText);
        return false;
    }
    QRD4DB->CryptoParams().SetPassword(ansi.Text());
    if (!FIVFile4.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FIVFile4, buffer);
            SetOlderInitVector(QRD4DB->CryptoParams(), buffer.Buffer(), static_cast<size_t>(buffer.StreamSize()));
            // Set last, so that an unreadable or refused init vector leaves the option off.
            QRD4DB->CryptoParams().SetUseInitVector(true);
        } catch (const platform::Exception& e) {
            LogProblem("Error loading initival vector for Quorandel 4:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    if (!FKeyFile4.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FKeyFile4, buffer);
            QRD4DB->CryptoParams().SetKey(buffer.Buffer(), static_cast<int32_t>(buffer.StreamSize()));
            // A key file wins over a password: with both -p4 and -k4 given, the password set above
            // is emptied again and the key remains.
            QRD4DB->CryptoParams().SetPassword("");
        } catch (const platform::Exception& e) {
            LogProblem("Error loading key for Quorandel 4:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    return true;
}

// Must keep the same order and precedence as LoadCryptoParams4. Here the init vector goes straight
// to the component, without the helper that the older side uses.
bool TfmMain::LoadCryptoParams5() {
    TSecretText ansi;
    if (!PasswordToAnsi(FPassword5.Text(), ansi)) {
        LogProblem(std::string("Error loading password for Quorandel 5:\r\n") + PasswordOutsideAnsiText);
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
            LogProblem("Error loading initival vector for Quorandel 5:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    if (!FKeyFile5.empty()) {
        try {
            qrd::TQRDMemoryStream buffer;
            ReadSecretFile(FKeyFile5, buffer);
            QRD5DB->CryptoParams()->SetKey(buffer.Buffer(), static_cast<int32_t>(buffer.StreamSize()));
            // As on the older side, emptied so that the key is used and not a password given along
            // with it.
            QRD5DB->CryptoParams()->SetPassword("");
        } catch (const platform::Exception& e) {
            LogProblem("Error loading key for Quorandel 5:\r\n" + platform::WideToUtf8(e.Message()));
            return false;
        }
    }
    return true;
}

}  // namespace converter
