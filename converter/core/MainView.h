// What the converter's core needs of a screen. The window, the batch run and the
// tests each implement it; no behaviour of the converter lives in a view.
#pragma once

#include <string>
#include <vector>

namespace converter {

// What an open-file dialog is asked with.
struct TOpenDialogParams {
    std::string Title;          // empty: the platform's own title
    std::string InitialDir;     // empty: the current directory
    std::string DefaultSuffix;  // added to a typed name without one, without the dot; may be empty
    // "Name (patterns)" entries, the first chosen at the start: "Key file (*.key)".
    std::vector<std::string> Filters;
};

class TMainView {
public:
    virtual ~TMainView() = default;

    // One line was appended to the log (UTF-8, without a line break).
    virtual void LogChanged(const std::string& Line) = 0;
    // One line was appended to the log that reports a failure, a warning, a hint or a
    // removal; a batch run writes it to stderr.
    virtual void ProblemLogged(const std::string& Line) { LogChanged(Line); }
    // A question with Yes and No (UTF-8), No the default; true for Yes. A view that cannot
    // ask answers No; the batch run never asks.
    virtual bool AskYesNo(const std::string& Text) {
        (void)Text;
        return false;
    }
    // A message box with the error icon and an OK button.
    virtual void ShowError(const std::string& Text) = 0;
    // Handles pending user input; called from the progress handler during a copy.
    virtual void ProcessMessages() = 0;
    // Captions, lists, enabled flags or the gauge changed.
    virtual void ControlsChanged() = 0;
    // A progress report moved the gauge.
    virtual void ProgressChanged() { ControlsChanged(); }
    // A table's record copy ended; Interrupted when an abort stopped it.
    virtual void CopyEnded(bool Interrupted) { (void)Interrupted; }
    // A line of the batch run that is not logged (the refusal of its command line, a
    // note on its log file, its summary line); on stderr when IsProblem, else on stdout.
    virtual void ShowRunLine(const std::string& Line, bool IsProblem) {
        (void)Line;
        (void)IsProblem;
    }
    // The password and key dialog for the current (true) or the older database;
    // true only when the database's crypto parameters were accepted.
    virtual bool ShowSecurityDialog(bool IsCurrentEngine) = 0;
    // An open-file dialog; true with FileName set when a file was chosen.
    virtual bool PickFile(const TOpenDialogParams& Dialog, std::string& FileName) = 0;
    // Exit has done its work: the window closes and the program ends.
    virtual void CloseRequested() {}
};

}  // namespace converter
