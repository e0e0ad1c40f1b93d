// The order of the table each pane shows: by one of its indexes or as stored.
#include <algorithm>

#include "converter/core/uMain.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace converter {

namespace {

// The fields of an index definition, split at ";".
std::vector<std::string> SplitFields(const std::u16string& Fields) {
    std::vector<std::string> names;
    size_t start = 0;
    // The test is <= so that the text after the last ";" gets a pass too, even when it is empty.
    // "ID; Name;" is read from 0, 3 and 9: "ID", "Name" and an empty rest, which is dropped. Then
    // start is 10, past the size of 9, and the loop ends.
    while (start <= Fields.size()) {
        size_t end = Fields.find(u';', start);
        if (end == std::u16string::npos) end = Fields.size();
        std::u16string name = Fields.substr(start, end - start);
        while (!name.empty() && name.front() == u' ') name.erase(name.begin());
        while (!name.empty() && name.back() == u' ') name.pop_back();
        if (!name.empty()) names.push_back(platform::WideToUtf8(name));
        start = end + 1;
    }
    return names;
}

// Refreshes the definitions first, then answers them with the primary index in front, the unique
// ones next and the others last, by name within each group.
std::vector<TTableIndex> IndexesOf(platform::TIndexDefs& Defs) {
    Defs.Update();
    std::vector<TTableIndex> indexes;
    for (int i = 0; i < Defs.Count(); ++i) {
        const platform::TIndexDef& def = *Defs.Items(i);
        TTableIndex index;
        index.Name = platform::WideToUtf8(def.Name());
        index.Fields = SplitFields(def.Fields());
        index.Primary = def.Options().Contains(platform::ixPrimary);
        // A primary index counts as unique even when its options do not carry ixUnique.
        index.Unique = index.Primary || def.Options().Contains(platform::ixUnique);
        indexes.push_back(std::move(index));
    }
    const auto rank = [](const TTableIndex& Index) { return Index.Primary ? 0 : Index.Unique ? 1 : 2; };
    std::stable_sort(indexes.begin(), indexes.end(), [&](const TTableIndex& A, const TTableIndex& B) {
        if (rank(A) != rank(B)) return rank(A) < rank(B);
        return A.Name < B.Name;
    });
    return indexes;
}

std::string RecordsText(int64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " record" : " records");
}

}  // namespace

// An empty IndexName selects the stored order. A pane whose table is closed is left as it is,
// without a refresh of the controls.
void TfmMain::SetTableOrder(TPane Pane, const std::string& IndexName) {
    if (Pane == TPane::Older) {
        if (!QRD4Table->Active()) return;
        // The older engine takes its names as ANSI text, so the UTF-8 name goes through UTF-16
        // first.
        QRD4Table->SetIndexName(platform::WideToAnsi(platform::Utf8ToWide(IndexName)));
        QRD4Table->First();
    } else {
        if (!QRD5Table->Active()) return;
        QRD5Table->SetIndexName(platform::Utf8ToWide(IndexName));
        QRD5Table->First();
    }
    FView.ControlsChanged();
}

std::vector<TTableIndex> TfmMain::TableIndexes(TPane Pane) {
    if (Pane == TPane::Older) return QRD4Table->Active() ? IndexesOf(QRD4Table->IndexDefs()) : std::vector<TTableIndex>{};
    return QRD5Table->Active() ? IndexesOf(QRD5Table->IndexDefs()) : std::vector<TTableIndex>{};
}

std::string TfmMain::TableOrder(TPane Pane) const {
    if (Pane == TPane::Older) return platform::WideToUtf8(platform::AnsiToWide(QRD4Table->IndexName()));
    return platform::WideToUtf8(QRD5Table->IndexName());
}

// Empty for a closed table. One record in index PK of table Orders reads "Orders: 1 record, by
// PK"; without an index name it ends in ", stored order".
std::string TfmMain::TableCaption(TPane Pane) {
    std::string table;
    int64_t count = 0;
    if (Pane == TPane::Older) {
        if (!QRD4Table->Active()) return {};
        table = platform::WideToUtf8(platform::AnsiToWide(QRD4Table->TableName()));
        count = QRD4Table->RecordCount();
    } else {
        if (!QRD5Table->Active()) return {};
        table = platform::WideToUtf8(QRD5Table->TableName());
        count = QRD5Table->RecordCount();
    }
    // TableOrder reads the name back from the table, so the caption tells the order in force and
    // not the one last asked for.
    const std::string order = TableOrder(Pane);
    return table + ": " + RecordsText(count) + (order.empty() ? ", stored order" : ", by " + order);
}

// The primary index of the pane's open table; empty when it has none.
std::string TfmMain::PrimaryIndexName(TPane Pane) {
    for (const TTableIndex& index : TableIndexes(Pane))
        if (index.Primary) return index.Name;
    return {};
}

}  // namespace converter
