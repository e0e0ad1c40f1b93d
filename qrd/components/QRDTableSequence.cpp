// The stored value of an autoincrement field's sequence, read through the table's cursor.
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/core/local/QRDLocalCursor.h"

namespace qrd {

// Follows the links from the table's cursor to the field's definition and on to its sequence, and
// answers -1 where the cursor, a manager, the definition or the sequence is absent.
int64_t TQRDTable::StoredAutoincValue(std::u16string_view FieldName) {
    auto* cursor = dynamic_cast<TQRDLocalCursor*>(Handle());
    if (cursor == nullptr || cursor->TableData() == nullptr) return -1;
    TQRDTableData* data = cursor->TableData();
    if (data->FieldManager() == nullptr || data->SequenceManager() == nullptr) return -1;
    platform::TField* field = FieldByName(FieldName);
    // Field numbers count from 1 and engine definitions from 0: field 1 reads definition 0, and
    // field number 0 becomes -1 and is refused.
    const int32_t fieldNo = field->FieldNo() - 1;
    if (fieldNo < 0 || fieldNo >= data->FieldManager()->FieldDefs()->Count()) return -1;
    const int32_t sequence = data->FieldManager()->FieldDefs()->FieldDef(fieldNo)->SequenceDefObjectId;
    if (sequence < 0) return -1;
    TQRDSequenceDef* def = data->SequenceManager()->GetSequenceDef(sequence);
    return def != nullptr ? def->LastValue : -1;
}

}  // namespace qrd
