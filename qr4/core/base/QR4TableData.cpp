#include "qr4/core/base/QR4TableData.h"

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/foundation/QR4Like.h"

namespace qr4 {

TQR4TableData::TQR4TableData(TQR4DatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {}

TQR4TableData::~TQR4TableData() {
    if (FDatabaseData == nullptr) return;
    if (FDoNotLockDatabaseData) {
        FDatabaseData->RemoveTableDataUnlocked(this);
        return;
    }
    try {
        FDatabaseData->RemoveTableData(this);
    } catch (...) {
        // The lock waits without a time-out; a refusal (a thread that holds it for
        // reading asking to write) leaves the entry, which is then taken out bare.
        FDatabaseData->RemoveTableDataUnlocked(this);
    }
}

void TQR4TableData::SetTableName(const std::string& Value) {
    FTableName = Value;
    FTableNameCRC = GetNameCRC(Value, true);
}

}  // namespace qr4
