#pragma once
// The constraint manager: the constraint definitions of one table, their checks before
// a record is stored, the binding of their names to the object ids of the table's
// fields and indexes, generated names, the constraints that stand for primary and
// unique indexes, and the referential-action records a foreign key leaves in the table
// it refers to. The duplicate and foreign-key searches belong to the table data.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4Cursor;
class TQR4TableData;

class TQR4BaseConstraintManager {
public:
    explicit TQR4BaseConstraintManager(TQR4TableData* aTableData);
    TQR4BaseConstraintManager(const TQR4BaseConstraintManager&) = delete;
    TQR4BaseConstraintManager& operator=(const TQR4BaseConstraintManager&) = delete;
    ~TQR4BaseConstraintManager() = default;

    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream);

    // Checks NewRecordBuffer against every constraint in list order; the first failure
    // raises its error. Unique keys are searched through the table data, foreign keys
    // too unless SkipFKCheck. A CHECK bound is compared with the field's value read
    // with the field's type and bounded by its memory size, case-sensitively; NULL
    // passes and equal values pass.
    void CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer, uint8_t* OldRecordBuffer,
                          bool ToInsert, const TQR4RecordID& CurrentRecordID, bool SkipFKCheck);

    // Binds the constraint's names to object ids in the owning table.
    void LinkObjectId(TQR4ConstraintDef& ConstraintDef);
    void LinkObjectIds();
    // Names every unnamed constraint: a base name, then that name with a random number
    // 0..65534 while another constraint has it.
    void FillConstraintAutoNames();
    // The PRIMARY KEY or UNIQUE constraint of a primary or unique index, bound and
    // given a new object id; nothing for another index.
    void AddConstraintFromIndex(const TQR4IndexDef& IndexDef);
    // Deletes the PRIMARY KEY or UNIQUE constraint bound to that index, if any.
    void DeleteConstraintForIndexID(int32_t IndexObjectID);
    // The action record of a foreign key, added to this (the referenced) table.
    TQR4ConstraintDefForeignKeyAction* AddForeignKeyAction(const TQR4ConstraintDefForeignKey& ConstraintDef,
                                                          const std::string& ReferencedTableName,
                                                          int32_t ReferencedTableObjectID);

    TQR4ConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
    void SetConstraintDefs(std::unique_ptr<TQR4ConstraintDefs> Value) { FConstraintDefs = std::move(Value); }
    TQR4TableData* TableData() const { return FTableData; }
    // True exactly when the list holds no definition, so that a constraint added by any
    // road is checked.
    bool Empty() const { return FConstraintDefs->Count() == 0; }

private:
    bool IsNameTaken(const std::string& Name) const;
    void CheckCheckConstraint(const TQR4ConstraintDefCheck& Check, const uint8_t* NewRecordBuffer);

    std::unique_ptr<TQR4ConstraintDefs> FConstraintDefs;
    TQR4TableData* FTableData;
};

// The PRIMARY KEY or UNIQUE constraint standing for a primary or unique index,
// appended to ConstraintDefs: named after the index, bound to its object id, one
// column per index column. Nil (and nothing appended) for any other index.
TQR4ConstraintDefUnique* IndexDefToConstraintDef(const TQR4IndexDef& IndexDef, TQR4ConstraintDefs& ConstraintDefs);

}  // namespace qr4
