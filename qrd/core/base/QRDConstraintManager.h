#pragma once
// The constraint manager: the constraint definitions of one table and their
// checks before a record is inserted or updated, the binding of their names to
// object ids, automatic names, the constraint of a primary or unique index, and
// the referential-action records that a foreign key leaves in the table it
// references.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Stream.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDCursor;
class TQRDTableData;

// Appends to ConstraintDefs the constraint of a primary index (PRIMARY KEY) or of
// a unique index (UNIQUE), named after the index, with the index's object id and
// its fields as columns (column object ids 0); nil, and nothing appended, for any
// other index.
TQRDConstraintDefUnique* IndexDefToConstraintDef(const TQRDIndexDef& IndexDef, TQRDConstraintDefs& ConstraintDefs);

class TQRDBaseConstraintManager {
public:
    // Empty definitions; Empty is true.
    explicit TQRDBaseConstraintManager(TQRDTableData* aTableData);
    TQRDBaseConstraintManager(const TQRDBaseConstraintManager&) = delete;
    TQRDBaseConstraintManager& operator=(const TQRDBaseConstraintManager&) = delete;
    virtual ~TQRDBaseConstraintManager();

    // The constraint definitions' stream form.
    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream);
    // Raises on the first violated constraint; changes nothing.
    void CheckConstraints(TQRDCursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                          uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID& CurrentRecordID,
                          bool SkipFKCheck);
    // Resolve the names of a definition (or of all) to object ids.
    void LinkObjectId(TQRDConstraintDef* ConstraintDef);
    void LinkObjectIds();
    void FillConstraintAutoNames();
    void AddConstraintFromIndex(TQRDIndexDef* IndexDef);
    void DeleteConstraintForIndexID(int32_t IndexObjectID);
    // The referential-action record of ConstraintDef in this referenced table; nil
    // when none could be appended.
    TQRDConstraintDefForeignKeyAction* AddForeignKeyAction(TQRDConstraintDefForeignKey* ConstraintDef,
                                                           const std::u16string& ReferencedTableName,
                                                           int32_t ReferencedTableObjectID);

    // A copy of a foreign key appended to the definitions.
    TQRDConstraintDefForeignKey* AddForeignKeyCopy(const TQRDConstraintDefForeignKey& ConstraintDef);
    // Deletes the definition at Index of the list.
    void DeleteConstraintAt(int32_t Index);

    TQRDConstraintDefs* ConstraintDefs() const { return FConstraintDefs.get(); }
    TQRDTableData* TableData() const { return FTableData; }
    // True while the table has no constraint definition.
    bool Empty() const { return FEmpty; }

protected:
    std::unique_ptr<TQRDConstraintDefs> FConstraintDefs;
    TQRDTableData* FTableData;
    bool FEmpty = true;
};

}  // namespace qrd
