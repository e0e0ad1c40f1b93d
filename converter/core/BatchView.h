// The view of a batch run: log lines on stdout as they come, messages on stderr, and
// the progress of the table being copied on stderr when that is a terminal. It never
// asks anything.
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
    void ShowError(const std::string& Text) override;
    void ProcessMessages() override {}
    void ControlsChanged() override;
    bool ShowSecurityDialog(bool) override { return false; }
    bool PickFile(const TOpenDialogParams&, std::string&) override { return false; }

private:
    void EndProgressLine();

    std::FILE* FOut;
    std::FILE* FErr;
    bool FShowProgress;
    const TfmMain* FForm = nullptr;
    bool FProgressShown = false;
    int FLastGauge = -1;
    std::string FLastTable;
};

}  // namespace converter
