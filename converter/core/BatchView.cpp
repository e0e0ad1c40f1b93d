/*
 * Sends log lines, messages and the copy percentage to two streams. Each text line passes through
 * WriteLine, which first closes an open progress line, so text does not run into it even when both
 * streams share a terminal. ProgressChanged redraws its line in place until a text line or
 * CopyEnded closes it.
 */
#include "converter/core/BatchView.h"

#include <unistd.h>

#include "converter/core/uMain.h"
#include "platform/text/Unicode.h"

namespace converter {

TBatchView::TBatchView(std::FILE* Out, std::FILE* Err, bool ShowProgress)
    : FOut(Out), FErr(Err), FShowProgress(ShowProgress) {}

TBatchView::TBatchView() : TBatchView(stdout, stderr, ::isatty(STDERR_FILENO) == 1) {}

void TBatchView::EndProgressLine(const char* Tail) {
    if (!FProgressShown) return;
    std::fputs(Tail, FErr);
    std::fflush(FErr);
    FProgressShown = false;
    // Forgetting the last values makes the next ProgressChanged draw again, even at an unchanged
    // percentage, after a text line broke in.
    FLastGauge = -1;
    FLastTable.clear();
}

void TBatchView::WriteLine(std::FILE* Stream, const std::string& Line) {
    EndProgressLine();
    std::fputs(Line.c_str(), Stream);
    std::fputc('\n', Stream);
    std::fflush(Stream);
}

void TBatchView::LogChanged(const std::string& Line) { WriteLine(FOut, Line); }

void TBatchView::ProblemLogged(const std::string& Line) { WriteLine(FErr, Line); }

void TBatchView::ShowError(const std::string& Text) { WriteLine(FErr, Text); }

void TBatchView::ShowRunLine(const std::string& Line, bool IsProblem) { WriteLine(IsProblem ? FErr : FOut, Line); }

void TBatchView::ProgressChanged() {
    // Only a record copy draws the line; other reports (and the closing step) never do.
    if (!FShowProgress || FForm == nullptr || !FForm->Copying()) return;
    const std::string table = platform::WideToUtf8(FForm->QRD5Table->TableName());
    // Reports that change neither percentage nor table write nothing.
    if (FForm->gIndicator == FLastGauge && table == FLastTable) return;
    FLastGauge = FForm->gIndicator;
    FLastTable = table;
    std::fprintf(FErr, "\r%s %d%%", table.c_str(), FForm->gIndicator);
    std::fflush(FErr);
    FProgressShown = true;
}

void TBatchView::CopyEnded(bool Interrupted) { EndProgressLine(Interrupted ? " interrupted\n" : "\n"); }

}  // namespace converter
