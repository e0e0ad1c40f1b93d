// The window's start, its two panes' open, create and close commands and the table lists.
#include "converter/core/uMain.h"

#include <sys/stat.h>

#include <filesystem>

#include "qr4/foundation/QR4Except.h"
#include "qrd/foundation/QRDExcept.h"

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

namespace {

const char* const WindowTitle = "Quorandel Converter";

std::string AnsiToUtf8(const std::string& Text) { return platform::WideToUtf8(platform::AnsiToWide(Text)); }

// The open dialogs of both panes (od4, od5).
TOpenDialogParams DatabaseDialog(const std::string& Title, const std::string& InitialDir) {
    return {Title, InitialDir, "", {"Quorandel files (*.qdb)", "Any files (*)"}};
}

// The item the list shows: the one named Shown, else the first selected one; -1 for none.
int ShownItem(const TTableList& List) {
    // A Shown that is negative or past the end of the list is passed over, and the selection
    // decides.
    if (List.Shown >= 0 && static_cast<size_t>(List.Shown) < List.Items.size()) return List.Shown;
    // Selected and Items are separate lists, so the walk stops at the end of the shorter one.
    for (size_t i = 0; i < List.Selected.size() && i < List.Items.size(); ++i)
        if (List.Selected[i]) return static_cast<int>(i);
    return -1;
}

// Whether Error is the engine error Code of either engine; an open wraps it in a database
// error that keeps the code at the end of its text.
bool IsNativeError(const platform::Exception& Error, int32_t Code) {
    // A typed error with another code does not end the test: the text is still looked at below.
    if (const auto* current = dynamic_cast<const qrd::EQRDException*>(&Error))
        if (current->NativeError == Code) return true;
    if (const auto* older = dynamic_cast<const qr4::EQR4Exception*>(&Error))
        if (older->NativeError == Code) return true;
    // The words before the number keep a shorter code from matching the end of a longer one: 289
    // does not match "Native error: 11289". The text has to end right after the number, so a
    // wrapped error with anything behind the code is not recognised.
    const std::u16string tail = u"Native error: " + platform::Utf8ToWide(std::to_string(Code));
    const std::u16string& text = Error.Message();
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "Invalid database file %s - Quorandel signature not found".
bool IsSignatureError(const platform::Exception& Error) { return IsNativeError(Error, 11289); }

// "Error opening database file '%s', invalid encryption key".
bool IsKeyError(const platform::Exception& Error) { return IsNativeError(Error, 10712); }

}  // namespace

// Compares device and inode, so two spellings of one path, or two links to one file, count as the
// same file. A name that is empty or cannot be looked up is never the same as another, which lets
// a destination that does not exist yet pass.
bool SameFile(const std::string& First, const std::string& Second) {
    struct stat a {}, b {};
    if (First.empty() || Second.empty()) return false;
    if (::stat(First.c_str(), &a) != 0 || ::stat(Second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string SameFileLine(const std::string& FileName) {
    return "Error - the Quorandel 4 file and the Quorandel 5 file are the same file: " + FileName;
}

// Called after an open failed on the signature. IsCurrent names the engine that refused the file,
// so the probe is made with the other one. The result only chooses the wording; nothing is opened
// in either pane.
void TfmMain::HintOtherFormat(bool IsCurrent, const std::string& FileName) {
    bool other = false;
    try {
        if (IsCurrent) {
            // The probe is an object of its own, so the pane's database keeps its file name and
            // settings.
            qr4::TQR4Database probe(nullptr);
            probe.SetDatabaseName("QRD4HINT");
            probe.SetSessionName("Default");
            probe.SetDatabaseFileName(platform::Utf8ToWide(FileName));
            other = probe.IsQuorandelDatabaseFile();
        } else {
            qrd::TQRDDatabase probe(nullptr);
            probe.SetDatabaseName("QRD5HINT");
            probe.SetSessionName("Default");
            probe.SetDatabaseFileName(platform::Utf8ToWide(FileName));
            other = probe.IsQuorandelDatabaseFile();
        }
    } catch (const platform::Exception&) {
        // A probe that fails counts as "not the other format": the hint is left out, and the error
        // already logged stands alone.
        other = false;
    }
    // For IsCurrent the file was refused as format 5, so the hint reads "is a Quorandel 4
    // database, not a Quorandel 5 database".
    const std::string is = IsCurrent ? "4" : "5", isNot = IsCurrent ? "5" : "4";
    const std::string hint = "Hint - " + FileName + " is a Quorandel " + is + " database, not a Quorandel " + isNot + " database.";
    if (other) LogProblem(hint);
    // A batch run gets lines in the log only, never a box that would wait for an answer.
    if (FParams) {
        if (other) LogProblem("The format-4 file comes first on the command line; add -4 to convert from format 5/6 into format 4.");
        return;
    }
    // The window says it in a box too: the log pane alone is easily missed.
    FView.ShowError("Error - " + FileName + " is not a Quorandel " + isNot + " database." + (other ? "\n" + hint : std::string()));
}

// Resets paths, passwords and key files, then either leaves the window to the user and answers 0,
// or runs the batch and answers its result. Any command line parameter at all makes it a batch
// run.
int TfmMain::FormCreate(int argc, char** argv) {
    FAbort = false;
    Caption = std::string(WindowTitle) + "        Quorandel version: " + qrd::QRDMain::CurrentVersionText();
    FAppPath = CurrentFolderPrefix();
    FLogPath = CurrentFolderPrefix();
    FPassword4.Wipe();
    FKeyFile4.clear();
    FIVFile4.clear();
    FPassword5.Wipe();
    FKeyFile5.clear();
    FIVFile5.clear();
    // The program's own name is not counted: argc 3 gives 2 parameters. An argc of 0 gives 0 and
    // not -1.
    FParamCount = argc > 1 ? argc - 1 : 0;
    FParams = FParamCount > 0;
    FView.ControlsChanged();
    if (!FParams) return 0;
    return RunBatch(argc, argv);
}

// A cancelled dialog changes nothing. The destination name is proposed only while its edit is
// empty, so a name the user has set is kept.
void TfmMain::bn4BrowseClick() {
    std::string name;
    if (!FView.PickFile(DatabaseDialog("Select Quorandel 4 file", FAppPath), name)) return;
    eDB4File = name;
    if (eDB5File.empty()) eDB5File = MakeDestFileName(eDB4File);
    FView.ControlsChanged();
}

void TfmMain::bn5BrowseClick() {
    std::string name;
    if (!FView.PickFile(DatabaseDialog("Select Quorandel 5 file", FAppPath), name)) return;
    eDB5File = name;
    FView.ControlsChanged();
}

// One command for both directions: a connected database is closed and the method ends there;
// otherwise the file named in the edit is opened, or created first when it does not exist. Callers
// find out how it went from Connected(), as failures are logged and not thrown.
void TfmMain::bn4OpenCloseClick() {
    if (QRD4DB->Connected()) {
        // The caption and the list change only after Close has succeeded; when it throws, they go
        // on showing an open database.
        try {
            QRD4DB->Close();
            bn4OpenCloseCaption = "QRD4 Open";
            lb4Tables.Clear();
            Log("Quorandel 4 database closed.");
        } catch (const platform::Exception& e) {
            LogProblem(e.Message());
        }
        FView.ControlsChanged();
        return;
    }
    if (eDB4File.empty()) {
        if (!FParams) FView.ShowError("Error - Quorandel 4 file name is not set");
        return;
    }
    // The name has to be set before the checks below: Exists and IsDatabaseEncrypted ask about the
    // file the database object names.
    QRD4DB->SetDatabaseFileName(platform::Utf8ToWide(eDB4File));
    Log("Quorandel 4 database file: " + platform::WideToUtf8(QRD4DB->DatabaseFileName()));
    // Cleared before the first check that can return, so a failed open does not leave the tables
    // of an earlier file on show. It also keeps the list from growing at each open, as names are
    // appended further down.
    lb4Tables.Clear();
    FView.ControlsChanged();
    if (AbortRequested()) return;
    // Source and destination must not be one file. The test is made only while the other pane is
    // open; whichever pane opens second makes it.
    if (QRD5DB->Connected() && SameFile(eDB4File, eDB5File)) {
        LogProblem(SameFileLine(eDB4File));
        return;
    }
    if (!CheckPaneFile(TPane::Older)) return;
    // Tells a database made by this call from one that was already there, for the message after
    // the open.
    bool created = false;
    try {
        if (!QRD4DB->Exists()) {
            // A batch run creates only the destination of the "-4" direction; the
            // window creates one when the user says so.
            const auto missing = [&] { LogProblem("Quorandel 4 database does not exist: \r\n" + eDB4File); };
            // A batch run goes on only when format 4 is its destination. In the window, a start
            // file that is missing is reported and not created.
            if (FParams ? !FBatchTo4 : FOpeningStartFiles) return missing();
            // The new database takes the current pane's encryption; it is asked by the
            // name its edit holds when that database is closed (none: unencrypted).
            if (!QRD5DB->Connected()) QRD5DB->SetDatabaseFileName(platform::Utf8ToWide(eDB5File));
            // The file is asked about its encryption only when it is open or exists; an empty or
            // missing name counts as unencrypted.
            const bool encrypted = (QRD5DB->Connected() || (!eDB5File.empty() && QRD5DB->Exists())) &&
                                   QRD5DB->IsDatabaseEncrypted();
            if (encrypted) {
                // The settings are copied from the open database, so a closed encrypted one cannot
                // serve as the pattern and the creation is refused.
                if (!QRD5DB->Connected()) {
                    LogProblem("Quorandel 4 database not created: open the encrypted Quorandel 5 database first.");
                    return;
                }
                ConvertCryptoParamsTo4(*QRD5DB, *QRD4DB);
            } else {
                // Set explicitly, so that an algorithm chosen for a file opened earlier is not
                // carried over into the new one.
                QRD4DB->CryptoParams().SetCryptoAlgorithm(qr4::craNone);
            }
            // Asked only now because the question tells whether the new file will be encrypted.
            if (!FParams && !ConfirmCreate(TPane::Older, eDB4File, encrypted)) return missing();
            CreateDatabase4();
            created = true;
            // Comes after the creation, so a file whose creation threw is not noted as created
            // here.
            NoteCreatedDestination(false, eDB4File);
            Log("Quorandel 4 database created.");
        } else if (!FParams && QRD4DB->IsDatabaseEncrypted()) {
            // Only the window asks for the secrets, and only for a file that existed before. A
            // cancelled dialog leaves the database closed.
            if (!FView.ShowSecurityDialog(false)) return;
        }
        QRD4DB->Open();
        bn4OpenCloseCaption = "QRD4 Close";
        Log("Quorandel 4 database opened.");
        // Meant for a running conversion into format 4 whose destination was there before: its own
        // tables stay beside the converted ones.
        if (FParams && FBatchTo4 && FBusy && !created)
            Log("The Quorandel 4 database exists: the converted tables are added to its tables.");
        std::vector<std::string> names;
        QRD4DB->GetTablesList(&names);
        for (const auto& name : names) lb4Tables.Items.push_back(AnsiToUtf8(name));
        Log("Quorandel 4 database: " + std::to_string(lb4Tables.Items.size()) + " tables");
        lb4Tables.SelectAll();
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
        // The engine's message is logged first; the hints then add what the user can do about
        // these two errors.
        if (IsSignatureError(e)) HintOtherFormat(false, eDB4File);
        if (IsKeyError(e)) HintSecretSwitches(false, eDB4File);
    }
    FView.ControlsChanged();
}

// The same toggle as bn4OpenCloseClick for the current engine, with the roles of the two databases
// exchanged. It differs in its rules for a missing file: a batch run may create this one unless it
// is being opened as the source.
void TfmMain::bn5BetaOpenCloseClick() {
    if (QRD5DB->Connected()) {
        try {
            QRD5DB->Close();
            bn5BetaOpenCloseCaption = "QRD5 Open";
            lb5Tables.Clear();
            Log("Quorandel 5 database closed.");
        } catch (const platform::Exception& e) {
            LogProblem(e.Message());
        }
        FView.ControlsChanged();
        return;
    }
    if (eDB5File.empty()) {
        if (FParamCount < 2) ErrorBox("Error - Quorandel 5 file name is not set");
        return;
    }
    QRD5DB->SetDatabaseFileName(platform::Utf8ToWide(eDB5File));
    Log("Quorandel 5 database file: " + platform::WideToUtf8(QRD5DB->DatabaseFileName()));
    lb5Tables.Clear();
    FView.ControlsChanged();
    if (AbortRequested()) return;
    if (QRD4DB->Connected() && SameFile(eDB4File, eDB5File)) {
        LogProblem(SameFileLine(eDB4File));
        return;
    }
    if (!CheckPaneFile(TPane::Current)) return;
    bool created = false;
    try {
        if (!QRD5DB->Exists()) {
            // The source of a 5 => 4 conversion is never created.
            if (FOpeningSource5) {
                LogProblem("Quorandel 5 database does not exist: \r\n" + eDB5File);
                return;
            }
            // OpenStartFiles looks for the file before it calls, so this stops the creation of one
            // that has gone missing in between.
            if (!FParams && FOpeningStartFiles) {
                LogProblem("Quorandel 5 database does not exist: \r\n" + eDB5File);
                return;
            }
            // The older pane's file decides the encryption; it is asked by the name
            // its edit holds when that database is closed.
            if (!QRD4DB->Connected()) QRD4DB->SetDatabaseFileName(platform::Utf8ToWide(eDB4File));
            const bool encrypted = QRD4DB->IsDatabaseEncrypted();
            if (encrypted) {
                if (!QRD4DB->Connected()) {
                    LogProblem("Quorandel 5 database not created: open the encrypted Quorandel 4 database first.");
                    return;
                }
                // Copies the settings of the open format 4 database, so the new file is encrypted
                // like its source.
                ConvertCryptoParamsTo5(*QRD4DB, *QRD5DB);
            } else {
                QRD5DB->CryptoParams()->SetCryptoAlgorithm(qrd::craNone);
            }
            if (!FParams && !ConfirmCreate(TPane::Current, eDB5File, encrypted)) {
                LogProblem("Quorandel 5 database does not exist: \r\n" + eDB5File);
                return;
            }
            CreateDatabase5();
            created = true;
            // Noted only once the creation has succeeded, before the open, which can still fail
            // and would leave the new file behind.
            NoteCreatedDestination(true, eDB5File);
            Log("Quorandel 5 database created.");
        } else if (!FParams && QRD5DB->IsDatabaseEncrypted()) {
            if (!FView.ShowSecurityDialog(true)) return;
        }
        QRD5DB->Open();
        bn5BetaOpenCloseCaption = "QRD5 Close";
        Log("Quorandel 5 database opened.");
        if (FParams && !FBatchTo4 && FBusy && !created)
            Log("The Quorandel 5 database exists: the converted tables are added to its tables.");
        std::vector<std::u16string> names;
        QRD5DB->GetTablesList(&names);
        // This engine lists its names as UTF-16, so they need no ANSI step on the way to UTF-8.
        for (const auto& name : names) lb5Tables.Items.push_back(platform::WideToUtf8(name));
        Log("Quorandel 5 database: " + std::to_string(lb5Tables.Items.size()) + " tables");
        lb5Tables.SelectAll();
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
        if (IsSignatureError(e)) HintOtherFormat(true, eDB5File);
        if (IsKeyError(e)) HintSecretSwitches(true, eDB5File);
    }
    FView.ControlsChanged();
}

// Only asks; the caller creates. Encrypted has to be settled before the call, since the answer
// covers it too.
bool TfmMain::ConfirmCreate(TPane Pane, const std::string& FileName, bool Encrypted) {
    const std::string format = Pane == TPane::Older ? "4" : "5";
    const std::string other = Pane == TPane::Older ? "5" : "4";
    const std::string question =
        "The file " + FileName + " does not exist.\nCreate a new, empty Quorandel " + format +
        " database there? " +
        (Encrypted ? "It will be encrypted like the Quorandel " + other + " database." : "It will not be encrypted.");
    return FView.AskYesNo(question);
}

bool TfmMain::IsOpenOn(TPane Pane, const std::string& Name) const {
    const std::u16string open = Pane == TPane::Older ? QRD4DB->DatabaseFileName() : QRD5DB->DatabaseFileName();
    const std::string openName = platform::WideToUtf8(open);
    // Equal names settle it without a look at the disk, so this holds even when the file can no
    // longer be reached.
    if (openName == Name) return true;
    std::error_code error;
    // Another spelling or a link to the open file counts as open too. The form with an error code
    // does not throw for a missing file; it gives false, and the caller then switches files.
    return std::filesystem::equivalent(openName, Name, error) && !error;
}

// Brings the pane to the file its edit names. Open on that file already, it does nothing; open on
// another, the first click closes and the second opens.
void TfmMain::eDB4FileEnter() {
    if (QRD4DB->Connected()) {
        if (IsOpenOn(TPane::Older, eDB4File)) return;
        bn4OpenCloseClick();
        // The close failed. A second click would try to close again instead of opening, so the
        // method stops.
        if (QRD4DB->Connected()) return;
    }
    bn4OpenCloseClick();
    // The destination is proposed only from a source that did open, and only into an empty edit.
    if (QRD4DB->Connected() && eDB5File.empty()) {
        eDB5File = MakeDestFileName(eDB4File);
        FView.ControlsChanged();
    }
}

void TfmMain::eDB5FileEnter() {
    if (QRD5DB->Connected()) {
        if (IsOpenOn(TPane::Current, eDB5File)) return;
        bn5BetaOpenCloseClick();
        if (QRD5DB->Connected()) return;
    }
    bn5BetaOpenCloseClick();
}

// Fills both edits and opens the files that exist. With one file given, the second name is merely
// proposed and is not opened, even if such a file exists.
void TfmMain::OpenStartFiles(const std::vector<std::string>& Files) {
    if (Files.empty()) return;
    eDB4File = Files[0];
    eDB5File = Files.size() > 1 ? Files[1] : MakeDestFileName(Files[0]);
    FView.ControlsChanged();
    // While this is set, the two open commands do not offer to create a missing file. It has to be
    // cleared on each way out, or later clicks of the user would be refused the creation too;
    // hence the catch that clears it and throws on.
    FOpeningStartFiles = true;
    try {
        std::error_code error;
        if (!eDB4File.empty() && std::filesystem::exists(eDB4File, error)) bn4OpenCloseClick();
        if (Files.size() > 1 && !eDB5File.empty() && std::filesystem::exists(eDB5File, error)) bn5BetaOpenCloseClick();
    } catch (...) {
        FOpeningStartFiles = false;
        throw;
    }
    FOpeningStartFiles = false;
}

// Shows the chosen table in the pane. The earlier one is closed first, then name and index are set
// on the closed table, and the order is chosen after the open, because the indexes can be listed
// only while the table is active.
void TfmMain::lb4TablesClick() {
    try {
        if (QRD4Table->Active()) QRD4Table->Close();
        const int index = ShownItem(lb4Tables);
        if (index < 0) return;
        // A table never meets the index name of the table shown before it.
        QRD4Table->SetIndexName({});
        QRD4Table->SetTableName(platform::WideToAnsi(platform::Utf8ToWide(lb4Tables.Items[static_cast<size_t>(index)])));
        QRD4Table->Open();
        // Rows in key order where the table has a primary index.
        SetTableOrder(TPane::Older, PrimaryIndexName(TPane::Older));
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
    }
    FView.ControlsChanged();
}

void TfmMain::lb5TablesClick() {
    try {
        if (QRD5Table->Active()) QRD5Table->Close();
        const int index = ShownItem(lb5Tables);
        if (index < 0) return;
        QRD5Table->SetIndexName({});
        QRD5Table->SetTableName(platform::Utf8ToWide(lb5Tables.Items[static_cast<size_t>(index)]));
        QRD5Table->Open();
        // Without a primary index the name is empty, which SetTableOrder takes as the stored
        // order.
        SetTableOrder(TPane::Current, PrimaryIndexName(TPane::Current));
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
    }
    FView.ControlsChanged();
}

}  // namespace converter
