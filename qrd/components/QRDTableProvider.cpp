// The table component's provider support: its name as the command text, its index
// definitions, default order and key fields, and parameters as a range.

#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "qrd/components/QRDTable.h"

namespace qrd {

// Answers a dataset provider's requests from the table's current definitions. The methods that
// consult the index definitions refresh them first, so an answer does not rest on a list read
// earlier. Parameters become a range through callbacks into this table, and an empty command text
// leaves the table name as it is.
void TQRDTable::PSSetCommandText(const std::u16string& CommandText) {
    if (!CommandText.empty()) SetTableName(CommandText);
}

std::unique_ptr<platform::TIndexDefs> TQRDTable::PSGetIndexDefs(platform::TIndexOptions IndexTypes) {
    IndexDefs().Update();
    return platform::SelectIndexDefs(IndexDefs(), IndexTypes);
}

std::unique_ptr<platform::TIndexDefs> TQRDTable::PSGetDefaultOrder() {
    try {
        platform::TIndexDefs& defs = IndexDefs();
        defs.Update();
        const platform::TIndexDef* chosen = nullptr;
        // With this flag set, FIndexName holds a field list, so the index is looked up by its
        // fields.
        if (FFieldsIndex) {
            chosen = defs.GetIndexForFields(FIndexName);
        } else if (const int at = defs.IndexOf(FIndexName); !FIndexName.empty() && at >= 0) {
            chosen = defs.Items(at);
        }
        return platform::TableDefaultOrder(defs, chosen, *this);
    } catch (const std::exception&) {
        // A failed refresh or lookup reads as no default order.
        return nullptr;
    }
}

std::u16string TQRDTable::PSGetKeyFields() {
    std::u16string keys = TQRDDataSet::PSGetKeyFields();
    if (!keys.empty() || !Exists()) return keys;
    platform::TIndexDefs& defs = IndexDefs();
    defs.Update();
    for (int i = 0; i < defs.Count(); ++i) {
        const platform::TIndexDef* def = defs.Items(i);
        if (!def->Options().Contains(platform::ixUnique)) continue;
        // The first unique index wins. Without field objects there is nothing to check its fields
        // against, so it is taken as it stands.
        if (Fields().Count() == 0 || platform::IndexFieldsExist(*this, *def)) return def->Fields();
    }
    return {};
}

void TQRDTable::PSSetParams(platform::TParams* AParams) {
    platform::SetParamsAsRange(*this, AParams,
                               {[this] { SetRangeStart(); }, [this] { SetRangeEnd(); }, [this] { ApplyRange(); },
                                [this] { CancelRange(); }, [this](int Index) { return IndexField(Index); }});
}

}  // namespace qrd
