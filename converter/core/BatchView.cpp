#include "converter/core/BatchView.h"

#include <unistd.h>

#include "converter/core/uMain.h"
#include "platform/text/Unicode.h"

namespace converter {

TBatchView::TBatchView(std::FILE* Out, std::FILE* Err, bool ShowProgress)
    : FOut(Out), FErr(Err), FShowProgress(ShowProgress) {}

TBatchView::TBatchView() : TBatchView(stdout, stderr, ::isatty(STDERR_FILENO) == 1) {}

void TBatchView::EndProgressLine() {
    if (!FProgressShown) return;
    std::fputc('\n', FErr);
    std::fflush(FErr);
    FProgressShown = false;
    FLastGauge = -1;
}

void TBatchView::LogChanged(const std::string& Line) {
    EndProgressLine();
    std::fputs(Line.c_str(), FOut);
    std::fputc('\n', FOut);
    std::fflush(FOut);
}

void TBatchView::ShowError(const std::string& Text) {
    EndProgressLine();
    std::fputs(Text.c_str(), FErr);
    std::fputc('\n', FErr);
    std::fflush(FErr);
}

void TBatchView::ControlsChanged() {
    if (!FShowProgress || FForm == nullptr || !FForm->Busy() || !FForm->QRD5Table->Active()) return;
    const std::string table = platform::WideToUtf8(FForm->QRD5Table->TableName());
    if (FForm->gIndicator == FLastGauge && table == FLastTable) return;
    FLastGauge = FForm->gIndicator;
    FLastTable = table;
    std::fprintf(FErr, "\r%s %d%%", table.c_str(), FForm->gIndicator);
    std::fflush(FErr);
    FProgressShown = true;
}

}  // namespace converter
