// The table component's provider support: its name as the command text, its index
// definitions, default order and key fields, and parameters as a range.

#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Table.h"

namespace qr4 {

// Answers a dataset provider's questions about the table. The table name serves as the command
// text, converted between ANSI and wide characters, while the index methods refresh the index
// definitions before they choose from them. Parameters are applied as a range on the current
// index.
std::u16string TQR4Table::PSGetTableName() { return platform::AnsiToWide(FTableName); }

void TQR4Table::PSSetCommandText(const std::u16string& CommandText) {
    // An empty command text leaves the present table name in place.
    if (!CommandText.empty()) SetTableName(platform::WideToAnsi(CommandText));
}

std::unique_ptr<platform::TIndexDefs> TQR4Table::PSGetIndexDefs(platform::TIndexOptions IndexTypes) {
    IndexDefs().Update();
    return platform::SelectIndexDefs(IndexDefs(), IndexTypes);
}

std::unique_ptr<platform::TIndexDefs> TQR4Table::PSGetDefaultOrder() {
    platform::TIndexDefs& defs = IndexDefs();
    defs.Update();
    const std::u16string name = platform::AnsiToWide(FIndexName);
    const platform::TIndexDef* chosen = nullptr;
    // With FFieldsIndex set, FIndexName holds a list of fields and the index is sought by them;
    // otherwise it is an index name. If nothing matches, chosen stays null.
    if (FFieldsIndex) {
        chosen = defs.GetIndexForFields(name);
    } else if (const int at = defs.IndexOf(name); !name.empty() && at >= 0) {
        chosen = defs.Items(at);
    }
    return platform::TableDefaultOrder(defs, chosen, *this);
}

std::u16string TQR4Table::PSGetKeyFields() {
    std::u16string keys = TQR4DataSet::PSGetKeyFields();
    // Keys found by the base class win, and the indexes are consulted only for an existing table
    // with fields.
    if (!keys.empty() || Fields().Count() == 0 || !Exists()) return keys;
    platform::TIndexDefs& defs = IndexDefs();
    defs.Update();
    const platform::TIndexDef* unique = platform::FirstIndexWith(defs, platform::ixUnique, *this);
    return unique != nullptr ? unique->Fields() : std::u16string();
}

void TQR4Table::PSSetParams(platform::TParams* AParams) {
    platform::SetParamsAsRange(*this, AParams,
                               {[this] { SetRangeStart(); }, [this] { SetRangeEnd(); }, [this] { ApplyRange(); },
                                [this] { CancelRange(); }, [this](int Index) { return GetIndexField(Index); }});
}

}  // namespace qr4
