#pragma once
// What the table data's source files share: the session id of no session and the
// message ids of their errors.

#include <cstdint>
#include <memory>

#include "qr4/core/base/QR4Cursor.h"

namespace qr4 {

class TQR4TableData;

// The session id an operation without a cursor runs under.
inline constexpr int32_t NoSessionID = -2;

inline constexpr int32_t MsgNilPointer = 64424;            // "Nil pointer occured"
inline constexpr int32_t MsgNoFieldsSpecified = 64401;     // "Error creating table - no fields were specified"
inline constexpr int32_t MsgDeleteTableOpenByDataset = 64310;  // "Cannot delete table '%s'. Table is open by ..."
inline constexpr int32_t MsgDeleteTableOpen = 64411;       // "Cannot delete table '%s'. Table is open by ..."
inline constexpr int32_t MsgRenameTableOpen = 64412;       // "Cannot rename table '%s'. Table is open by ..."
inline constexpr int32_t MsgSaveTableOpen = 64413;         // "Cannot save table '%s'. Table is open by ..."
inline constexpr int32_t MsgLoadTableOpen = 64414;         // "Cannot load table '%s'. Table is open by ..."
inline constexpr int32_t MsgDeleteTableFK = 64582;         // "Cannot delete table '%s' - foreign key ..."
inline constexpr int32_t MsgNoFieldsDefined = 64563;       // "Cannot create table '%s'. No fields were defined"
inline constexpr int32_t MsgUnnamedFields = 64561;         // "... Unnamed fields are not allowed"
inline constexpr int32_t MsgDuplicateField = 64565;        // "... Duplicate field name '%s'"
inline constexpr int32_t MsgUnnamedIndexes = 64562;        // "... Unnamed indexes are not allowed"
inline constexpr int32_t MsgNoIndexFields = 64560;         // "... No fields defined in index '%s'"
inline constexpr int32_t MsgDuplicateIndex = 64566;        // "... Duplicate index name '%s'"
inline constexpr int32_t MsgMultiplePrimary = 64567;       // "... multiple primary indexes are not allowed"
inline constexpr int32_t MsgDuplicateConstraint = 64564;   // "... Duplicate constraint name '%s'"
inline constexpr int32_t MsgBLOBBlockSize = 64460;         // "BLOB block size should be > 0 for field %s"
inline constexpr int32_t MsgNotImplemented = 64280;        // "Not implemented yet"
inline constexpr int32_t MsgFKTemporaryName = 64601;       // "Invalid foreign key tempoaray name = %s"
inline constexpr int32_t MsgFieldNotFound = 64214;         // "Field '%s' not found"
inline constexpr int32_t MsgFieldExists = 64206;           // "Cannot rename field '%s'. Field '%s' already exists"
inline constexpr int32_t MsgFieldInIndex = 64578;          // "Cannot rename field '%s' in table '%s' - index ..."
inline constexpr int32_t MsgFieldInForeignKey = 64579;     // "... foreign key '%s' includes this field"
inline constexpr int32_t MsgIndexIDNotFound = 64438;       // "Cannot find index by ID = %d"
inline constexpr int32_t MsgNotSupported = 64514;          // "Error - operation is not supported"
inline constexpr int32_t MsgStreamRead = 64386;            // "Cannot read from stream. Position = %d, ..."
inline constexpr int32_t MsgCannotLoadRecord = 64586;      // "Error - cannot load record (PageNo = %d, ..."
inline constexpr int32_t MsgInvalidItemNumber = 64421;     // "Invalid item number - ItemNo = %d, ItemCount = %d"
inline constexpr int32_t MsgFieldNotInTable = 64444;       // "Cannot find field %s in table %s"
inline constexpr int32_t MsgBlockSizeZero = 64461;         // "Stream block size = 0 is not allowed"
inline constexpr int32_t MsgReadOnlyStream = 64397;        // "Cannot write to read only stream"

inline constexpr int32_t MsgPointerIsNil = 64326;         // "Pointer is nil"
inline constexpr int32_t MsgFKInvalidMatchType = 64573;   // "... invalid match type = %d"
inline constexpr int32_t MsgFKInvalidColumn = 64572;      // "... invalid column specification, ..."
inline constexpr int32_t MsgFKCannotOpen = 64571;         // "... cannot open referenced table due to error: %s"
inline constexpr int32_t MsgFKCheckNoPrimary = 64570;     // "... primary key not found in referenced table '%s'"
inline constexpr int32_t MsgFKCheckPrimaryColumns = 64569;  // "... primary key '%s' has invalid number of ..."
inline constexpr int32_t MsgFKViolated = 64574;           // "Constraint foreign key '%s' violated in table '%s'"
inline constexpr int32_t MsgFKDefNoPrimary = 64591;       // "... referenced table '%s' has no primary key"
inline constexpr int32_t MsgFKDefColumnCount = 64590;     // "... does not correspond foreign key by number ..."
inline constexpr int32_t MsgFKDefNoField = 64589;         // "... field '%s' does not exist"
inline constexpr int32_t MsgFKDefNoPrimaryField = 64588;  // "... primary key field '%s' does not exist in ..."
inline constexpr int32_t MsgFKDefTypes = 64587;           // "... types of foreign key field '%s' and ..."
inline constexpr int32_t MsgFKNoColumn = 64545;           // "Cannot create foreign key '%s' - column '%s' ..."
inline constexpr int32_t MsgFKNameTaken = 64600;          // "Cannot create foreign key '%s' in table '%s' - ..."
inline constexpr int32_t MsgConstraintMissing = 64581;    // "Error - constraint '%s' does not exist in table '%s'"
inline constexpr int32_t MsgPrimaryReferenced = 64580;    // "Cannot delete constraint primary key '%s' ..."
inline constexpr int32_t MsgFKUpdateRefused = 64584;      // "Cannot update record(s) in table '%s' - ..."
inline constexpr int32_t MsgFKDeleteRefused = 64583;      // "Cannot delete record(s) in table '%s' - ..."
inline constexpr int32_t MsgFKInvalidAction = 64585;      // "Error - invalid foreign key action (%d) ..."

// A private cursor of a foreign-key operation, closed through its table data: Close
// passes the close's error on; the destructor, for a cursor still open, drops it.
class TQR4ForeignKeyCursor {
public:
    TQR4ForeignKeyCursor(TQR4TableData& Owner, std::unique_ptr<TQR4Cursor> Cursor)
        : FOwner(Owner), FCursor(std::move(Cursor)) {}
    ~TQR4ForeignKeyCursor();
    TQR4ForeignKeyCursor(const TQR4ForeignKeyCursor&) = delete;
    TQR4ForeignKeyCursor& operator=(const TQR4ForeignKeyCursor&) = delete;
    TQR4Cursor* Get() const { return FCursor.get(); }
    void Close();
    void CloseDroppingErrors();

private:
    TQR4TableData& FOwner;
    std::unique_ptr<TQR4Cursor> FCursor;
};

}  // namespace qr4
