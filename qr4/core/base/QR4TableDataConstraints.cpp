// The table data's record checks and the checks of dropping a table.

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

void TQR4TableData::CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                     uint8_t* OldRecordBuffer, bool ToInsert, const TQR4RecordID& CurrentRecordID,
                                     bool SkipFKCheck) {
    if (FConstraintManager == nullptr || FConstraintManager->Empty()) return;
    FConstraintManager->CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                         CurrentRecordID, SkipFKCheck);
}

bool TQR4TableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, uint8_t* NewRecordBuffer,
                                             uint8_t* OldRecordBuffer, bool ToInsert,
                                             const TQR4RecordID& CurrentRecordID) {
    (void)CurrentRecordID;
    if (InternalGetRecordCount() <= 0) return false;
    TQR4Index* index = FIndexManager->OpenIndex(IndexID);
    if (ToInsert) return !index->CanInsertRecord(SessionID, NewRecordBuffer);
    return !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

void TQR4TableData::DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) {
    if (!DesignMode && !FCursorList.empty()) RaiseQR4Error(20017, MsgDeleteTableOpenByDataset, {FTableName});
    if (FConstraintManager == nullptr) return;
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    const bool keys = defs.ForeignKeysExists || defs.ForeignKeysActionsExists;
    if (keys && !Cascade) RaiseQR4Error(11481, MsgDeleteTableFK, {FTableName});
    if (Session != nullptr && keys) {
        // The counterparts in other tables go with the foreign keys.
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const TQR4ConstraintDef* def = defs.GetItem(i);
            if (def->ConstraintType != ctFK && def->ConstraintType != ctFKAction) continue;
            const auto* key = static_cast<const TQR4ConstraintDefForeignKeyAction*>(def);
            if (!SameDefName(key->ReferencedTableName, FTableName))
                throw platform::EAbstractError(ClassName(), "DeleteTable");
        }
    }
    defs.ForeignKeysExists = false;
    defs.ForeignKeysActionsExists = false;
}

}  // namespace qr4
