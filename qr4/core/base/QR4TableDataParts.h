#pragma once
// What the table data's source files share: the session id of no session and the
// message ids of their errors.

#include <cstdint>

namespace qr4 {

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

}  // namespace qr4
