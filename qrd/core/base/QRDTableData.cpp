#include "qrd/core/base/QRDTableData.h"

#include "qrd/core/base/QRDDatabaseData.h"
#include "platform/text/DateTime.h"
#include "qrd/foundation/QRDConst.h"

namespace qrd {

TQRDTableData::TQRDTableData(TQRDDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {
    FTableState.LastModificationDate = platform::Now();
}

TQRDTableData::~TQRDTableData() {
    if (FDatabaseData == nullptr) return;
    if (FDoNotLockDatabaseData) {
        FDatabaseData->RemoveTableDataUnlocked(this);
        return;
    }
    // A table data still listed after its destruction would be used after free,
    // so a time-out of the lock is waited out.
    for (;;) {
        try {
            FDatabaseData->RemoveTableData(this);
            return;
        } catch (...) {
        }
    }
}

void TQRDTableData::SetTableName(const std::u16string& Value) {
    FTableName = Value;
    FTableNameCRC = GetNameCRC(Value, true);
}

}  // namespace qrd
