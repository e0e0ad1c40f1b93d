// The view of a batch run. Log lines go to stdout as they come, except the lines that
// report a failure, a warning, a hint or a removal, which go to stderr only (the log
// file holds them all). The progress of the table being copied is drawn on stderr when
// that is a terminal. The run's own last lines (a refusal, its summary) go to stdout or
// stderr as the run asks. It never asks anything.
#pragma once

#include <cstdio>
#include <string>

#include "converter/core/MainView.h"

namespace converter {

class TfmMain;

class TBatchView : public TMainView {
public:
    // ShowProgress: write "\r<table> NN%" to Err while a table copies.
    TBatchView(std::FILE* Out, std::FILE* Err, bool ShowProgress);
    // stdout and stderr, progress when stderr is a terminal.
    TBatchView();

    // The form whose gauge and table the progress shows.
    void SetForm(const TfmMain* Form) { FForm = Form; }

    void LogChanged(const std::string& Line) override;
    void ProblemLogged(const std::string& Line) override;
    void ShowError(const std::string& Text) override;
    void ProcessMessages() override {}
    void ControlsChanged() override {}
    void ProgressChanged() override;
    void CopyEnded(bool Interrupted) override;
    void ShowRunLine(const std::string& Line, bool IsProblem) override;
    bool ShowSecurityDialog(bool) override { return false; }
    bool PickFile(const TOpenDialogParams&, std::string&) override { return false; }

private:
    // Closes a progress line still open (Tail: "\n" or " interrupted\n").
    void EndProgressLine(const char* Tail = "\n");
    void WriteLine(std::FILE* Stream, const std::string& Line);

    std::FILE* FOut;
    std::FILE* FErr;
    bool FShowProgress;
    const TfmMain* FForm = nullptr;
    bool FProgressShown = false;
    int FLastGauge = -1;
    std::string FLastTable;
};

}  // namespace converter
