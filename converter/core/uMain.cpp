/*
 * Holds the main window's logic for moving databases between the older and the current engine:
 * naming the destination, carrying over crypto parameters and foreign keys, logging, progress and
 * exit. The constructor sets up one database and one table per engine, whose handlers write to the
 * log and drive the gauge. FAbort, FBusy and FExitPending tie the rest together: a progress report
 * lets the view handle input, then answers the copy with the abort state, and an exit asked for
 * while busy is only noted. FSuccess and FFailureCount decide the log file's name and the exit
 * code.
 */
#include "converter/core/uMain.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/os/Clock.h"
#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

std::string MakeDestFileName(const std::string& FileName) {
    const std::string::size_type Slash = FileName.rfind('/');
    const std::string::size_type Dot = FileName.rfind('.');
    // A dot counts only behind the last slash: "data.db" becomes "data_5.db", while "/a.b/data"
    // has no extension and becomes "/a.b/data_5".
    const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
    if (!HasExtension) return FileName + "_5";
    return FileName.substr(0, Dot) + "_5" + FileName.substr(Dot);
}

void ConvertCryptoParamsTo5(qr4::TQR4Database& Source, qrd::TQRDDatabase& Dest) {
    const qr4::TQR4CryptoParamsEditor& from = Source.CryptoParams();
    qrd::TQRDCryptoParamsEditor& to = *Dest.CryptoParams();
    // The casts here and for the mode carry the number over unchanged, so they rely on both
    // engines numbering these enumerators alike.
    to.SetCryptoAlgorithm(static_cast<qrd::TQRDCryptoAlgorithm>(from.CryptoAlgorithm()));
    if (from.CryptoAlgorithm() == qr4::craNone) return;
    to.SetCryptoMode(static_cast<qrd::TQRDCryptoMode>(from.CryptoMode()));
    if (!from.Password().empty()) {
        to.SetPassword(from.Password());
    } else {
        // An empty password marks a source that works with a raw key. The destination's password
        // is emptied as well, so that an earlier one does not remain beside the key.
        to.SetPassword("");
        to.SetKey(from.GetKey(), from.KeySize());
    }
    to.SetUseInitVector(from.UseInitVector());
    if (from.UseInitVector()) to.SetInitVector(from.GetInitVector(), qr4::TQR4CryptoParamsEditor::MaxInitVectorSize);
}

void ConvertCryptoParamsTo4(qrd::TQRDDatabase& Source, qr4::TQR4Database& Dest) {
    const qrd::TQRDCryptoParamsEditor& from = *Source.CryptoParams();
    qr4::TQR4CryptoParamsEditor& to = Dest.CryptoParams();
    to.SetCryptoAlgorithm(static_cast<qr4::TQR4CryptoAlgorithm>(from.CryptoAlgorithm()));
    if (from.CryptoAlgorithm() == qrd::craNone) return;
    // Modes are matched by name in this direction; whatever is not CBC, CFB or OFB becomes CTS.
    switch (from.CryptoMode()) {
        case qrd::qcmCBC: to.SetCryptoMode(qr4::qcmCBC); break;
        case qrd::qcmCFB: to.SetCryptoMode(qr4::qcmCFB); break;
        case qrd::qcmOFB: to.SetCryptoMode(qr4::qcmOFB); break;
        default: to.SetCryptoMode(qr4::qcmCTS); break;
    }
    if (!from.Password().empty()) {
        to.SetPassword(from.Password());
    } else {
        to.SetPassword("");
        to.SetKey(from.GetKey(), from.KeySize());
    }
    to.SetUseInitVector(from.UseInitVector());
    if (from.UseInitVector()) to.SetInitVector(from.GetInitVector());
}

std::string NarrowName(const std::u16string& Name) {
    std::string result;
    result.reserve(Name.size());
    for (char16_t c : Name) {
        unsigned char b = 0;
        // A character without an ANSI byte raises instead of being replaced, as a substitute would
        // silently change the name and could make two names equal.
        if (!platform::WideCharToAnsi(c, b))
            throw platform::EDatabaseError(u"Name cannot be represented in the ANSI code page: " + Name);
        result.push_back(static_cast<char>(b));
    }
    return result;
}

std::unique_ptr<qrd::TQRDForeignKeyDef> ConvertForeignKeyDefTo5(const qr4::TQR4ForeignKeyDef& Def) {
    auto result = std::make_unique<qrd::TQRDForeignKeyDef>();
    result->Name = platform::AnsiToWide(Def.Name);
    result->ReferencedTableName = platform::AnsiToWide(Def.ReferencedTableName);
    result->Columns = platform::AnsiToWide(Def.Columns);
    result->MatchType = static_cast<qrd::TQRDForeignKeyMatchType>(Def.MatchType);
    result->DeleteAction = static_cast<qrd::TQRDForeignKeyAction>(Def.DeleteAction);
    result->UpdateAction = static_cast<qrd::TQRDForeignKeyAction>(Def.UpdateAction);
    return result;
}

// Unlike the other direction this can fail, because NarrowName raises for names outside the ANSI
// code page; the unique_ptr then frees the half-filled definition.
std::unique_ptr<qr4::TQR4ForeignKeyDef> ConvertForeignKeyDefTo4(const qrd::TQRDForeignKeyDef& Def) {
    auto result = std::make_unique<qr4::TQR4ForeignKeyDef>();
    result->Name = NarrowName(Def.Name);
    result->ReferencedTableName = NarrowName(Def.ReferencedTableName);
    result->Columns = NarrowName(Def.Columns);
    result->MatchType = static_cast<qr4::TQR4ForeignKeyMatchType>(Def.MatchType);
    result->DeleteAction = static_cast<qr4::TQR4ForeignKeyAction>(Def.DeleteAction);
    result->UpdateAction = static_cast<qr4::TQR4ForeignKeyAction>(Def.UpdateAction);
    return result;
}

std::string ConversionTimeText(uint32_t StartTick, uint32_t EndTick) {
    // Unsigned subtraction stays right when the tick counter wraps once: from 0xFFFFFF00 to
    // 0x00000100 it gives 512, shown as "0.512" with three spaces in front to fill 8 characters.
    const uint32_t elapsed = EndTick - StartTick;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", static_cast<unsigned>(elapsed / 1000),
                  static_cast<unsigned>(elapsed % 1000));
    std::string result(text);
    if (result.size() < 8) result.insert(0, 8 - result.size(), ' ');
    return result;
}

TfmMain::TfmMain(TMainView& View) : FView(View) {
    TickCount = [] { return platform::GetTickCount(); };

    // The table below finds this database by the name "QRD4", so the two strings must stay equal;
    // the same holds for "QRD5".
    QRD4DB = std::make_unique<qr4::TQR4Database>(nullptr);
    QRD4DB->SetDatabaseName("QRD4");
    QRD4DB->SetSessionName("Default");
    QRD4DB->SetExclusive(true);
    QRD4DB->SetInMemory(false);
    QRD4DB->SetFormatVersion(qr4::QR4FormatVersion);
    QRD4DB->LockParams().SetRetryCount(20000);
    QRD4DB->LockParams().SetDelay(16);
    QRD4DB->Options().SetMaxSessionCount(1);
    QRD4DB->Options().SetPageSize(4096);
    QRD4DB->Options().SetExtentPageCount(8);
    QRD4DB->Options().SetRandomSearchRetryCount(10);

    QRD4Table = std::make_unique<qr4::TQR4Table>(nullptr);
    QRD4Table->SetDatabaseName("QRD4");
    QRD4Table->SetExclusive(true);
    QRD4Table->SetReadOnly(false);
    QRD4Table->SetMemoryTableAllocBy(1000);
    QRD4Table->AfterOpen = [this](platform::TDataSet&) {
        Log("Table " + platform::WideToUtf8(platform::AnsiToWide(QRD4Table->TableName())) +
            " opened. RecordCount = " + std::to_string(QRD4Table->RecordCount()));
    };
    QRD4Table->AfterClose = [this](platform::TDataSet&) {
        Log("Table " + platform::WideToUtf8(platform::AnsiToWide(QRD4Table->TableName())) + " closed.");
    };

    QRD5DB = std::make_unique<qrd::TQRDDatabase>(nullptr);
    QRD5DB->SetDatabaseName("QRD5");
    QRD5DB->SetSessionName("Default");
    QRD5DB->SetExclusive(true);
    QRD5DB->SetInMemory(false);
    QRD5DB->SetCaseInsensitive(false);
    QRD5DB->LockParams()->SetRetryCount(120000);
    QRD5DB->LockParams()->SetDelay(1);
    QRD5DB->Options()->SetMaxSessionCount(405);
    QRD5DB->Options()->SetPageSize(4096);
    QRD5DB->Options()->SetExtentPageCount(8);
    QRD5DB->Options()->SetRandomSearchRetryCount(10);

    QRD5Table = std::make_unique<qrd::TQRDTable>(nullptr);
    QRD5Table->SetDatabaseName("QRD5");
    QRD5Table->SetExclusive(true);
    QRD5Table->SetReadOnly(false);
    QRD5Table->SetCaseInsensitive(false);
    QRD5Table->SetMemoryTableAllocBy(1000);
    QRD5Table->AfterOpen = [this](platform::TDataSet&) {
        Log("Table " + platform::WideToUtf8(QRD5Table->TableName()) +
            " opened. RecordCount = " + std::to_string(QRD5Table->RecordCount()));
    };
    QRD5Table->AfterClose = [this](platform::TDataSet&) {
        Log("Table " + platform::WideToUtf8(QRD5Table->TableName()) + " closed.");
    };
    QRD5Table->OnProgress = [this](platform::TComponent* Sender, double Progress, qrd::TQRDTableOperation Operation,
                                   bool& Abort) { QRD5TableProgress(Sender, Progress, Operation, Abort); };
}

TfmMain::~TfmMain() {
    // The tables first (they hold their databases), each without its log handlers,
    // since the log is going too.
    for (auto* set : {static_cast<platform::TDataSet*>(QRD4Table.get()), static_cast<platform::TDataSet*>(QRD5Table.get())}) {
        set->AfterOpen = nullptr;
        set->AfterClose = nullptr;
    }
    // An exception leaving a destructor would end the program, so a failing close is swallowed;
    // separate blocks let the second table close even if the first fails.
    try {
        QRD4Table->Close();
    } catch (...) {
    }
    try {
        QRD5Table->Close();
    } catch (...) {
    }
    QRD4Table.reset();
    QRD5Table.reset();
    QRD4DB.reset();
    QRD5DB.reset();
}

void TfmMain::Log(const std::string& Utf8Text) { AppendLog(Utf8Text, false); }

void TfmMain::LogProblem(const std::string& Utf8Text) { AppendLog(Utf8Text, true); }

void TfmMain::LogProblem(const std::u16string& Text) { AppendLog(platform::WideToUtf8(Text), true); }

void TfmMain::AppendLog(const std::string& Utf8Text, bool Problem) {
    const auto append = [this, Problem](const std::string& Line) {
        reLog.push_back(Line);
        if (Problem)
            FView.ProblemLogged(Line);
        else
            FView.LogChanged(Line);
    };
    // Split at CR LF, a lone CR or a lone LF; a trailing break adds no line.
    std::string line;
    size_t i = 0;
    const size_t n = Utf8Text.size();
    while (i < n) {
        const char c = Utf8Text[i];
        if (c == '\r' || c == '\n') {
            append(line);
            line.clear();
            // CR LF is consumed as one break: "a\r\nb\n" logs "a" and "b", while "a\n\nb" keeps
            // the empty line between them. An empty text skips the loop and logs one empty line.
            i += (c == '\r' && i + 1 < n && Utf8Text[i + 1] == '\n') ? 2 : 1;
            if (i == n) return;
            continue;
        }
        line.push_back(c);
        ++i;
    }
    append(line);
}

void TfmMain::Log(const std::u16string& Text) { Log(platform::WideToUtf8(Text)); }

void TfmMain::ErrorBox(const std::string& Text) {
    // A batch run shows no box: it logs the text, which the batch view writes to stderr.
    if (FParams) {
        LogProblem(Text);
        return;
    }
    FView.ShowError(Text);
}

std::string TfmMain::OutcomeFileName() const {
    // Agrees with ExitCode: success.txt goes with 0, errors.txt with both 1 (finished, but with
    // failures) and 2 (no success).
    return FSuccess && FFailureCount == 0 ? "success.txt" : "errors.txt";
}

int TfmMain::ExitCode() const {
    if (!FSuccess) return 2;
    return FFailureCount == 0 ? 0 : 1;
}

bool TfmMain::SaveLog(std::string& Error) const {
    // The folder is prefixed as it stands, so FLogPath must end with its separator unless it is
    // empty.
    const std::string name = FLogPath + OutcomeFileName();
    // Cleared so that an error left by an earlier call is not reported as the reason for this one.
    errno = 0;
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    if (file) {
        for (const auto& line : reLog) file << line << '\n';
        // Closing flushes the buffered lines, so a write that fails only now, as on a full disk,
        // is still seen by the check below.
        file.close();
    }
    if (!file) {
        const int error = errno;
        Error = error != 0 ? std::string(std::strerror(error)) : std::string("write error");
        return false;
    }
    return true;
}

bool TfmMain::AbortRequested() {
    // The flag is optional and acts once: it turns into an abort with an exit pending. If FAbort
    // is already set the flag is not looked at, and the abort stays a plain one.
    if (FInterruptFlag != nullptr && FInterruptFlag->load() != 0 && !FAbort) {
        FAbort = true;
        FExitPending = true;
    }
    return FAbort;
}

void TfmMain::ShowButtons(bool Enable) {
    Enabled.bn4Browse = Enabled.bn4OpenClose = Enabled.bn4To5Beta = Enabled.bn5BetaTo4 = Enable;
    Enabled.bn5Browse = Enabled.bn5BetaOpenClose = Enabled.eDB4File = Enabled.eDB5File = Enable;
    Enabled.cbTransactions = Enable;
    // The lists, grids and navigators too, so that nothing pumped by the progress
    // handler can close or edit the tables being copied.
    Enabled.lb4Tables = Enabled.lb5Tables = Enabled.Grids = Enabled.Navigators = Enable;
    if (Enable) {
        QRD4Table->EnableControls();
        QRD5Table->EnableControls();
    } else {
        QRD4Table->DisableControls();
        QRD5Table->DisableControls();
    }
    FView.ControlsChanged();
}

void TfmMain::QRD5TableProgress(platform::TComponent*, double Progress, qrd::TQRDTableOperation, bool& Abort) {
    // Once the abort was answered, later reports (the copy's closing 100 among them)
    // leave the gauge where the stop found it.
    if (FAbort) {
        Abort = true;
        return;
    }
    // Round half to even, then keep within the gauge.
    double rounded = std::nearbyint(Progress);
    // Ties go to the even number in the default rounding mode, so 2.5 shows as 2 and 3.5 as 4; a
    // report of 100.7 rounds to 101 and is held at 100.
    if (rounded < 0) rounded = 0;
    if (rounded > 100) rounded = 100;
    gIndicator = static_cast<int>(rounded);
    FView.ProgressChanged();
    // Input is handled before the abort state is read, so an Exit click taken in here stops the
    // copy with this very report instead of the next.
    FView.ProcessMessages();
    Abort = AbortRequested();
}

void TfmMain::bnExitClick() {
    FAbort = true;
    // The click can arrive from inside a progress report, with the copy still on the call stack;
    // rolling back and closing here would take the database away from under it.
    if (FBusy) {
        FExitPending = true;
        return;
    }
    RunExitSteps();
}

void TfmMain::RunExitSteps() {
    FExitPending = false;
    // Only a database with an open transaction is rolled back and closed here. Each has its own
    // block, so a failure in one neither skips the other nor keeps the window from closing.
    try {
        if (QRD4DB->Connected() && QRD4DB->InTransaction()) {
            QRD4DB->Rollback();
            QRD4DB->Close();
        }
    } catch (...) {
    }
    try {
        if (QRD5DB->Connected() && QRD5DB->InTransaction()) {
            QRD5DB->Rollback();
            QRD5DB->Close();
        }
    } catch (...) {
    }
    FView.CloseRequested();
}

}  // namespace converter
