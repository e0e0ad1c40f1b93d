// The stored value of an autoincrement field's sequence, read through the table's cursor.
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/local/QR4LocalCursor.h"

namespace qr4 {

// Goes from the table's cursor to the engine's definition of the field, takes the sequence id
// stored there and reads that sequence's last value, answering -1 as soon as a link is missing.
int64_t TQR4Table::StoredAutoincValue(const std::string& FieldName) {
    auto* cursor = dynamic_cast<TQR4LocalCursor*>(Handle());
    if (cursor == nullptr || cursor->TableData() == nullptr) return -1;
    TQR4TableData* data = cursor->TableData();
    if (data->FieldManager() == nullptr || data->SequenceManager() == nullptr) return -1;
    const int32_t fieldNo = FieldIndexOf(FieldName);
    // The index is checked against the engine's own field count: with 5 fields, 0 to 4 pass.
    if (fieldNo < 0 || fieldNo >= data->FieldManager()->FieldDefs().Count()) return -1;
    const int32_t sequence = data->FieldManager()->FieldDefs().GetItem(fieldNo)->SequenceDefObjectId;
    if (sequence < 0) return -1;
    TQR4SequenceDef* def = data->SequenceManager()->GetSequenceDef(sequence);
    return def != nullptr ? def->LastValue : -1;
}

}  // namespace qr4
