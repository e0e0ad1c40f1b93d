// The converter's core: the state and commands of the main window without any widget.
//
// Everything here talks to the two engines only through their dataset components; a
// view (TMainView) is what a screen or the batch run makes of it. No Qt here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/core/CommandLine.h"
#include "converter/core/ConversionRecord.h"
#include "converter/core/FileChecks.h"
#include "converter/core/MainView.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace converter {

// The default name of the current-format file for an older-format file: the name
// without its extension + "_5" + the extension. The extension runs from the last "."
// after the last "/"; ":" is an ordinary character on this platform.
std::string MakeDestFileName(const std::string& FileName);

// Copies the encryption settings of one database component into the other's editor:
// the algorithm (nothing more for none), the mode, the password or else the key, and
// the init vector when one is used. Towards the older engine the modes it lacks
// become CTS.
void ConvertCryptoParamsTo5(qr4::TQR4Database& Source, qrd::TQRDDatabase& Dest);
void ConvertCryptoParamsTo4(qrd::TQRDDatabase& Source, qr4::TQR4Database& Dest);

// A foreign key definition of the other engine. A name that the older engine's ANSI
// code page cannot hold raises.
std::unique_ptr<qrd::TQRDForeignKeyDef> ConvertForeignKeyDefTo5(const qr4::TQR4ForeignKeyDef& Def);
std::unique_ptr<qr4::TQR4ForeignKeyDef> ConvertForeignKeyDefTo4(const qrd::TQRDForeignKeyDef& Def);

// Whether two names exist and are one file (the same device and inode).
bool SameFile(const std::string& First, const std::string& Second);
// "Error - the Quorandel 4 file and the Quorandel 5 file are the same file: " + FileName.
std::string SameFileLine(const std::string& FileName);

// A wide name narrowed to the ANSI code page; raises "Name cannot be represented in
// the ANSI code page: " + the name when a character has no byte there.
std::string NarrowName(const std::u16string& Name);

// The text after "Conversion time, sec: ": the tick difference (unsigned 32-bit, so a
// wrapped clock still gives the right span) in seconds, "%8.3f" with ".".
std::string ConversionTimeText(uint32_t StartTick, uint32_t EndTick);

// A table list: its items (UTF-8), which of them a conversion takes (Selected), and
// the one the pane's grid is to show (Shown; -1: the first selected one).
struct TTableList {
    std::vector<std::string> Items;
    std::vector<bool> Selected;
    int Shown = -1;

    void Clear() {
        Items.clear();
        Selected.clear();
        Shown = -1;
    }
    void SelectAll() { Selected.assign(Items.size(), true); }
    int SelectedCount() const {
        int count = 0;
        for (size_t i = 0; i < Selected.size() && i < Items.size(); ++i) count += Selected[i] ? 1 : 0;
        return count;
    }
};

// An index of the table a pane shows: its name and fields (UTF-8).
struct TTableIndex {
    std::string Name;
    std::vector<std::string> Fields;
    bool Primary = false;
    bool Unique = false;
};

// The panes, by the format of their database.
enum class TPane { Older = 4, Current = 5 };

// The enabled flags of the controls that ShowButtons sets.
struct TControlsEnabled {
    bool bn4Browse = true, bn4OpenClose = true, bn4To5Beta = true, bn5BetaTo4 = true;
    bool bn5Browse = true, bn5BetaOpenClose = true, eDB4File = true, eDB5File = true;
    bool cbTransactions = true;
    bool lb4Tables = true, lb5Tables = true, Grids = true, Navigators = true;
};

class TfmMain {
public:
    // The engines' components must have been started (the current engine starts on
    // first use; the older one through its start-up).
    explicit TfmMain(TMainView& View);
    ~TfmMain();
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;

    // ---- The window's commands (uMainPanes.cpp, uMainConvert.cpp) ----
    // argc and argv as main receives them; with at least one argument the batch run
    // follows (uMainBatch.cpp) and its exit code is returned, else 0.
    int FormCreate(int argc, char** argv);
    void bn4BrowseClick();
    void bn5BrowseClick();
    void bn4OpenCloseClick();
    void bn5BetaOpenCloseClick();
    void lb4TablesClick();
    void lb5TablesClick();
    // Return in a file edit: opens the pane when it is closed, opens the typed file
    // instead when the pane is open on another, does nothing when open on the same.
    void eDB4FileEnter();
    void eDB5FileEnter();
    // The user changed the text of the format-4 edit: a format-5 name that is still the
    // default name of the old text (and whose database is closed) follows the new one.
    void eDB4FileEdited(const std::string& Text);
    // The files named when the window was started (the older-format file first, at
    // most two): each goes into its edit, and each that exists is opened as its open
    // button would open it; a missing one is neither created nor asked about.
    void OpenStartFiles(const std::vector<std::string>& Files);
    void bn4To5BetaClick();
    void bn5BetaTo4Click();
    // During a command it only asks the command to stop; the rollback-and-close steps
    // run when the command has returned.
    void bnExitClick();
    void ShowButtons(bool Enable);
    void QRD5TableProgress(platform::TComponent* Sender, double Progress, qrd::TQRDTableOperation Operation,
                           bool& Abort);
    void ConvertDefsTo5();
    void ConvertDefsTo4();

    // ---- The order of the table a pane shows (uMainOrder.cpp) ----
    // Orders the pane's open table by the index named IndexName (UTF-8), or in stored
    // order when it is empty, and puts it on its first record.
    void SetTableOrder(TPane Pane, const std::string& IndexName);
    // The indexes of the pane's open table: the primary index first, then the unique
    // ones, then the others, each group by name. None when the table is closed.
    std::vector<TTableIndex> TableIndexes(TPane Pane);
    // The index the pane's table is ordered by; empty for stored order.
    std::string TableOrder(TPane Pane) const;
    // What the pane's grid shows: "<table>: <n> records, by <index>" or
    // "<table>: <n> records, stored order"; empty while the table is closed.
    std::string TableCaption(TPane Pane);

    // ---- The batch run (uMainBatch.cpp) ----
    // The whole batch run: parsing (with the scrub of passwords in argv), the check of
    // the log folder, the run, the log file, the removal of the other outcome file and
    // the summary line; answers the exit code (0, 1, 2, 3, or 128 + the signal when
    // interrupted).
    int RunBatch(int argc, char** argv);
    // The run over parsed arguments.
    void ProcessFromCommandLine(TCommandLine& Line);
    // Saves the log as FLogPath + OutcomeFileName(); false with Error set to the reason
    // when the file cannot be written.
    bool SaveLog(std::string& Error) const;

    // ---- Outcome ----
    bool Success() const { return FSuccess; }
    // Tables, copies, foreign keys and definition values that failed in the last command.
    int FailureCount() const { return FFailureCount; }
    void CountFailure() { ++FFailureCount; }
    // "success.txt" when the last conversion ran to its end and nothing failed, else
    // "errors.txt".
    std::string OutcomeFileName() const;
    // 0 all converted, 1 the conversion ran to its end with failures, 2 nothing converted.
    int ExitCode() const;
    // The tables the last conversion converted completely.
    int ConvertedCount() const { return FConvertedCount; }
    // True while a table's records are being copied.
    bool Copying() const { return FCopying; }
    const std::string& LogPath() const { return FLogPath; }
    const std::string& DestFile() const { return FDestFile; }
    bool Busy() const { return FBusy; }

    // Appends Text to the log, one line per line of the text.
    void Log(const std::string& Utf8Text);
    void Log(const std::u16string& Text);
    // The same for a line that reports a failure, a warning, a hint or a removal.
    void LogProblem(const std::string& Utf8Text);
    void LogProblem(const std::u16string& Text);

    // The batch run's interrupt flag (set by a signal handler): while it is set the
    // command stops at the next table, database open or progress report.
    void SetInterruptFlag(const std::atomic<int>* Flag) { FInterruptFlag = Flag; }
    bool Aborted() const { return FAbort; }

    // ---- Test seams ----
    // The millisecond tick count of the conversion time.
    std::function<uint32_t()> TickCount;
    // Called inside each definition value's transfer with "DefaultValue", "MinValue"
    // or "MaxValue"; what it raises fails that transfer.
    std::function<void(const char* What)> ValueTransferHook;
    // Called with the table's name before a conversion opens the destination table it
    // has just created; what it raises fails that table.
    std::function<void(const std::string& TableName)> NewTableOpenHook;

    // ---- Components, with the window's settings ----
    std::unique_ptr<qr4::TQR4Database> QRD4DB;
    std::unique_ptr<qr4::TQR4Table> QRD4Table;
    std::unique_ptr<qrd::TQRDDatabase> QRD5DB;
    std::unique_ptr<qrd::TQRDTable> QRD5Table;

    // ---- Controls' state ----
    std::string Caption;
    std::string eDB4File, eDB5File;
    TTableList lb4Tables, lb5Tables;
    std::string bn4OpenCloseCaption = "QRD4 Open";
    std::string bn5BetaOpenCloseCaption = "QRD5 Open";
    bool cbTransactions = true;
    int gIndicator = 0;
    std::vector<std::string> reLog;
    TControlsEnabled Enabled;

private:
    // The message boxes: shown by the view; a batch run also logs their texts.
    void ErrorBox(const std::string& Text);
    // Open the older / current database for a conversion when it is closed (the current
    // one as the source or as the destination); false, after the message, when it stays closed.
    bool OpenDatabase4ForConversion();
    bool OpenDatabase5ForConversion(bool AsSource);
    // Sets FAbort (and the pending exit) when the interrupt flag is set; answers FAbort.
    bool AbortRequested();
    void RunExitSteps();
    // The command frame: buttons off, the tick, Body, then the closing step whatever
    // Body does.
    void RunConversion(const std::string& DestFile, const std::function<void()>& Body);
    void Convert4To5();
    void Convert5To4();
    void CopyForeignKeysTo5();
    void CopyForeignKeysTo4();
    // Transfers one definition value through Stream; a failure leaves Dest NULL, is
    // logged and counted.
    template <class TSourceValue, class TDestValue>
    void TransferValue(const TSourceValue& Source, TDestValue& Dest, platform::TStream& Stream,
                       const std::string& TableName, const std::string& FieldName, const char* What);
    // The hook that gives the destination's record the source's Extended values whole;
    // empty when the table has none.
    std::function<void()> ExtendedCarryTo5();
    std::function<void()> ExtendedCarryTo4();
    std::string PrimaryIndexName(TPane Pane);
    // The window's question before a missing file becomes a new database of the pane's
    // format; Encrypted tells whether it takes the other database's encryption.
    bool ConfirmCreate(TPane Pane, const std::string& FileName, bool Encrypted);
    // Whether the pane's open database is the file Name.
    bool IsOpenOn(TPane Pane, const std::string& Name) const;
    // Set while the start files are opened: a missing file is left alone.
    bool FOpeningStartFiles = false;
    void CarrySequencesTo5();
    void CarrySequencesTo4();
    // Steps 6 to 11 of the run: passwords, init vectors and keys of both editors;
    // false after an error was logged.
    bool LoadCryptoParams();
    bool LoadCryptoParams4();
    bool LoadCryptoParams5();
    // The refusal of a secret given on the command line that neither database would use;
    // false after the line was logged.
    bool CheckSecretsUsed(const TCommandLine& Line);
    // The refusal of two names that are one file; false after the line was logged.
    bool CheckNotSameFile();
    // Line: append every line of Text to the log, as a problem line or not.
    void AppendLog(const std::string& Utf8Text, bool Problem);
    // After a signature error of the older (IsCurrent false) or the current database's
    // file: the hint when the other engine finds its header in that file.
    void HintOtherFormat(bool IsCurrent, const std::string& FileName);
    // Before the first table: the warning when the source is encrypted and the existing
    // destination is not; in the window the question whether to go on (false: No).
    bool ConfirmUnencryptedDestination(bool To5);
    // Deletes the destination table Name that this command created and could not finish;
    // the line that says so ends with Reason.
    void RemoveUnfinishedTable5(const std::u16string& Name, const std::string& Reason = UnfinishedReason);
    void RemoveUnfinishedTable4(const std::string& Name, const std::string& Reason = UnfinishedReason);
    static constexpr const char* UnfinishedReason = "its conversion did not finish.";
    // Closes both databases and deletes the destination file this command created.
    void RemoveNewDestination();

    // ---- Checks of the files and of the table choice (uMainChecks.cpp) ----
    // Before a conversion opens anything: each file that is not open must be a regular
    // file or missing and not in use elsewhere; the destination must be writable. False
    // after the refusal was logged (and shown by the window).
    bool CheckConversionFiles(bool To5);
    // Before a pane opens its file: the same kind and in-use checks.
    bool CheckPaneFile(TPane Pane);
    // The window's question when the conversion takes only some of the source's tables
    // (false: No, "Conversion cancelled." logged).
    bool ConfirmTableCount(bool To5);
    // After an open refused the password or key of the database: the batch run's hint
    // that names the switches that give them.
    void HintSecretSwitches(bool IsCurrent, const std::string& FileName);
    // Logs a refusal; the window also shows it in the error box.
    void Refuse(const std::string& Line);
    // Creates the pane's missing database: a link to nothing gets its file where it
    // leads (so that a failed creation removes that file, never the link).
    void CreateDatabase4();
    void CreateDatabase5();
    // A database file created by the running command: its side and name; it is deleted
    // when the command is stopped or ends by an exception.
    void NoteCreatedDestination(bool IsCurrent, const std::string& FileName);

    class TCopyScope;

    // ---- The record of the running conversion beside its destination (uMainRecord.cpp) ----
    // Before the destination is opened: reads the record that an unfinished earlier
    // conversion left beside FDestFile. A file it created is removed now, while it is
    // closed and not in use; its tables are kept for StartRecord.
    void TakeEarlierRecord(bool IsCurrent);
    // Once both databases are open: removes the earlier conversion's tables, then starts
    // this conversion's record (written at once when it created the file).
    void StartRecord(bool IsCurrent);
    // Before a destination table is created: its name goes into the record, on disk.
    void RecordTable(const std::string& Utf8Name);
    // After a stop: removes the tables this conversion created (a file it created goes
    // whole once the command has unwound).
    void RemoveRecordedTables();
    // At the end of the command: the record goes when the conversion converted every
    // table or nothing is left to undo; otherwise it stays, listing what is still there.
    void EndRecord();
    void WriteRecord();
    bool DestinationTableExists(bool IsCurrent, const std::string& Utf8Name);
    // False when the removal failed (logged and counted).
    bool RemoveDestinationTable(bool IsCurrent, const std::string& Utf8Name, const std::string& Reason);
    // Writes the destination's pages that its engine still holds and flushes the file to
    // disk; raises what the writes or the flush raise.
    void FlushDestination(bool IsCurrent);
    // The same after the last table: a failure is logged and counted.
    void FlushDestinationAtEnd(bool IsCurrent);
    // Rolls the destination's open transaction back after a failed table: "" when that
    // worked (or there was none), else the message of the failure.
    std::string RollBackDestination(bool IsCurrent);
    // After a failed table whose rollback failed too: the conversion ends there (with
    // failures), its tables left for the next run to undo.
    void StopOnBrokenDestination(bool IsCurrent);
    bool FDestinationBroken = false;

    TConversionRecord FRecord;
    bool FRecordActive = false, FRecordWritten = false, FRecordWarned = false, FRecordIsCurrent = true;
    std::vector<std::string> FEarlierTables;
    bool FEarlierNewFile = false;

    TMainView& FView;
    bool FParams = false;
    bool FAbort = false;
    std::string FAppPath;
    std::string FLogPath;
    bool FSuccess = false;
    std::string FSourceFile, FDestFile;
    int FParamCount = 0;
    TSecretText FPassword4;
    std::string FKeyFile4, FIVFile4;
    TSecretText FPassword5;
    std::string FKeyFile5, FIVFile5;

    // Our own state: the batch direction, whether the current pane's open is the
    // source's open of a 5 => 4 conversion, a command running, Exit pending.
    bool FBatchTo4 = false;
    bool FOpeningSource5 = false;
    bool FBusy = false;
    bool FExitPending = false;
    int FFailureCount = 0;
    int FConvertedCount = 0;
    bool FCopying = false;
    // The destination file created by the running command ("" when none) and its side.
    std::string FNewDestFile;
    bool FNewDestIsCurrent = false;
    // Where that file is and its identity, taken when it was created.
    TCreatedFile FNewDestCreated;
    const std::atomic<int>* FInterruptFlag = nullptr;
};

}  // namespace converter
