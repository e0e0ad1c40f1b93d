// What is checked before a pane opens its file and before a conversion starts, the
// creation of a missing database file, and the hints that follow a refused secret.
#include "converter/core/uMain.h"

#include "platform/text/Unicode.h"

namespace converter {

namespace {

// The kind and in-use checks of a file that is not open here; "" when it passes.
std::string UnopenedFileRefusal(const std::string& Number, const std::string& Name) {
    std::string refusal = FileKindRefusal(Number, Name);
    if (refusal.empty()) refusal = InUseRefusal(Number, Name);
    return refusal;
}

// Creates Database's file under the name Name leads to, then gives it Name back.
template <class TDatabase>
void CreateWhereLinksLead(TDatabase& Database, const std::string& Name) {
    Database.SetDatabaseFileName(platform::Utf8ToWide(CreationName(Name)));
    try {
        Database.CreateDatabase();
    } catch (...) {
        Database.SetDatabaseFileName(platform::Utf8ToWide(Name));
        throw;
    }
    Database.SetDatabaseFileName(platform::Utf8ToWide(Name));
}

}  // namespace

void TfmMain::Refuse(const std::string& Line) {
    LogProblem(Line);
    if (!FParams) FView.ShowError(Line);
}

bool TfmMain::CheckConversionFiles(bool To5) {
    struct TSide {
        const char* Number;
        const std::string& Name;
        bool Open;
        bool Destination;
    };
    const TSide older{"4", eDB4File, QRD4DB->Connected(), !To5};
    const TSide current{"5", eDB5File, QRD5DB->Connected(), To5};
    // The source first: its refusal is the one a user meets first.
    const TSide* const order[] = {To5 ? &older : &current, To5 ? &current : &older};
    for (const TSide* side : order) {
        if (side->Name.empty()) continue;
        std::string refusal = side->Open ? std::string() : FileKindRefusal(side->Number, side->Name);
        if (refusal.empty() && side->Destination) refusal = ReadOnlyRefusal(side->Number, side->Name);
        if (refusal.empty() && !side->Open) refusal = InUseRefusal(side->Number, side->Name);
        if (!refusal.empty()) {
            Refuse(refusal);
            return false;
        }
    }
    return true;
}

bool TfmMain::CheckPaneFile(TPane Pane) {
    const bool older = Pane == TPane::Older;
    const std::string refusal = UnopenedFileRefusal(older ? "4" : "5", older ? eDB4File : eDB5File);
    if (refusal.empty()) return true;
    Refuse(refusal);
    return false;
}

bool TfmMain::ConfirmTableCount(bool To5) {
    if (FParams) return true;
    const TTableList& list = To5 ? lb4Tables : lb5Tables;
    const int total = static_cast<int>(list.Items.size());
    const int taken = list.SelectedCount();
    if (taken == total) return true;
    const std::string from = To5 ? "4" : "5", to = To5 ? "5" : "4";
    const std::string question = "Convert " + std::to_string(taken) + " of " + std::to_string(total) +
                                 (total == 1 ? " table" : " tables") + " of the Quorandel " + from +
                                 " database into the Quorandel " + to +
                                 " database? Only the checked tables are converted.";
    if (FView.AskYesNo(question)) return true;
    Log("Conversion cancelled.");
    return false;
}

void TfmMain::HintSecretSwitches(bool IsCurrent, const std::string& FileName) {
    if (!FParams) return;
    const std::string n = IsCurrent ? "5" : "4";
    LogProblem("Hint - " + FileName + " is encrypted and the password or key is missing or wrong: give the password with -p" +
               n + "<password>, or the key file with -k" + n + "<file> (and the init-vector file with -i" + n +
               "<file>).");
}

void TfmMain::CreateDatabase4() { CreateWhereLinksLead(*QRD4DB, eDB4File); }

void TfmMain::CreateDatabase5() { CreateWhereLinksLead(*QRD5DB, eDB5File); }

void TfmMain::eDB4FileEdited(const std::string& Text) {
    const bool followsDefault = !QRD5DB->Connected() && !eDB4File.empty() && eDB5File == MakeDestFileName(eDB4File);
    eDB4File = Text;
    if (!followsDefault) return;
    eDB5File = Text.empty() ? std::string() : MakeDestFileName(Text);
    FView.ControlsChanged();
}

}  // namespace converter
