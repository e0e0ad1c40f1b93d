#pragma once
// ALTER TABLE and RENAME TABLE: one action per statement on an existing table, through a
// table component opened exclusively; column changes and a new primary key go through the
// component's restructure.

#include <string>
#include <vector>

#include "qr4/query/QR4SQLTableDDL.h"

namespace qr4 {

enum TAlterType : uint8_t {
    atAdd,
    atDrop,
    atModify,
    atRenameColumn,
    atRenameTable,
    atDropConstraint,
    atAddConstraintPrimaryKey,
    atAddConstraintForeignKey
};

class TQR4DDLAlterTable : public TQR4DDLTableManipulation {
public:
    using TQR4DDLTableManipulation::TQR4DDLTableManipulation;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    TAlterType AlterType = atAdd;
    std::vector<std::string> DropColumnNamesList;
    std::vector<std::string> RenameColumnOldNamesList;
    std::vector<std::string> RenameColumnNewNamesList;
    std::string NewTableName;
    std::string DropConstraintName;
    bool DropConstraintCascade = false;

private:
    void ParseAction();
    void ParseActionBody();
    void RunAction(TQR4Table& Table);
    // Raises 12661 when a MODIFY would cut a stored text or lose letters of it.
    void CheckNarrowedTexts(TQR4Table& Table);
};

// RENAME [TABLE] old TO new.
class TQR4DDLRenameTable : public TQR4DDLAlterTable {
public:
    using TQR4DDLAlterTable::TQR4DDLAlterTable;
    void Parse() override;
};

}  // namespace qr4
