// The table data's record checks and the checks of dropping a table.

#include <memory>
#include <utility>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Cursor.h"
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
    const auto admits = [&](TQR4Index* Index) {
        return ToInsert ? Index->CanInsertRecord(SessionID, NewRecordBuffer)
                        : Index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
    };
    // An open index answers first, and the record count (which may read the table's
    // files) is asked only when it holds the key: an empty table admits every key.
    if (TQR4Index* open = FIndexManager->FindOpenIndex(IndexID)) return !admits(open) && InternalGetRecordCount() > 0;
    if (InternalGetRecordCount() <= 0) return false;
    return !admits(FIndexManager->OpenIndex(IndexID));
}

void TQR4TableData::DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) {
    if (!DesignMode && !FCursorList.empty()) RaiseQR4Error(20017, MsgDeleteTableOpenByDataset, {FTableName});
    if (FConstraintManager == nullptr) return;
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    const bool keys = defs.ForeignKeysExists || defs.ForeignKeysActionsExists;
    if (keys && !Cascade) RaiseQR4Error(11481, MsgDeleteTableFK, {FTableName});
    if (Session != nullptr && keys) {
        // The partners in other tables go with the keys. Every other table is opened
        // before the first partner goes, so that a refused open changes nothing.
        std::vector<std::pair<std::string, std::string>> partners;  // table, partner name
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const TQR4ConstraintDef* def = defs.GetItem(i);
            if (def->ConstraintType != ctFK && def->ConstraintType != ctFKAction) continue;
            const auto* key = static_cast<const TQR4ConstraintDefForeignKeyAction*>(def);
            if (!SameDefName(key->ReferencedTableName, FTableName))
                partners.emplace_back(key->ReferencedTableName, key->ReferencedFKName);
        }
        std::vector<std::unique_ptr<TQR4ForeignKeyCursor>> cursors;
        auto cursorOf = [&](const std::string& Table) -> TQR4Cursor* {
            for (const auto& cursor : cursors)
                if (SameDefName(cursor->Get()->TableName(), Table)) return cursor->Get();
            return nullptr;
        };
        for (const auto& [table, partner] : partners)
            if (cursorOf(table) == nullptr)
                cursors.push_back(std::make_unique<TQR4ForeignKeyCursor>(
                    *this, OpenForeignKeyCursorForSession(Session, true, false, table, FInMemory)));
        for (const auto& [table, partner] : partners) cursorOf(table)->DeleteConstraint(partner, false, true);
        for (auto& cursor : cursors) cursor->CloseDroppingErrors();
    }
    defs.ForeignKeysExists = false;
    defs.ForeignKeysActionsExists = false;
}

}  // namespace qr4
