#pragma once
// Translations between the three vocabularies of a table's definition: the
// data-access layer's field and index definitions, the public definition model,
// and the engine's metadata definitions. Here: describing an open table (engine
// definitions to the public and data-access forms), the data-access definitions a
// table component opens an in-memory table with, the column-list texts and the
// compression mapping; and creating a table (the public model or the data-access
// definitions to engine definitions and constraints). They hold no state; a routine that fills a list empties it
// first, and one that fails leaves the list as far as it was filled.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Definitions.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDWideStringList.h"

namespace qrd {

inline constexpr int32_t QRDErrCheckColumnNotFound = 30031;
inline constexpr int32_t QRDErrNotNullColumnNotFound = 30032;
inline constexpr int32_t QRDErrUnknownConstraintType = 30039;
inline constexpr int32_t QRDErrIndexNameMissing = 20048;
inline constexpr int32_t QRDErrIndexFieldsMissing = 20049;
inline constexpr int32_t QRDErrIndexFieldUnknown = 20050;
inline constexpr int32_t QRDErrForeignKeyWithoutColumns = 11418;

// The compression algorithms of both sides; any other value is none.
TQRDCompressionAlgorithm ToEngineCompressionAlgorithm(TCompressionAlgorithm Algorithm);
TCompressionAlgorithm FromEngineCompressionAlgorithm(TQRDCompressionAlgorithm Algorithm);

// The text with every "," replaced by ";".
std::u16string CommasToSemicolons(std::u16string_view Text);
// Clears List (nothing when nil) and appends the names of the ";"- or ","-separated
// Text one by one.
void SplitFieldNames(TQRDWideStringList* List, std::u16string_view Text);
// The same names as a plain list (commas or semicolons between them).
std::vector<std::u16string> FieldNameList(std::u16string_view Text);

// True when a definition of FieldDefs has the name, ignoring letter case.
bool FieldDefsContain(const platform::TFieldDefs& FieldDefs, std::u16string_view Name);

// The visible fields as data-access definitions; a NOT NULL constraint on a visible
// field makes it required.
void EngineDefsToFieldDefs(const TQRDFieldDefs& VisibleFieldDefs, const TQRDConstraintDefs& ConstraintDefs,
                           platform::TFieldDefs& FieldDefs);
// The visible fields in the public model. NOT NULL and CHECK constraints find their
// column among TableFieldDefs (30032 / 30031 when it is not there) and give the
// visible field showing that column Required or its bounds; a column outside the
// projection is skipped. 30039 for a constraint type the engine does not know.
void EngineDefsToAdvFieldDefs(const TQRDFieldDefs& VisibleFieldDefs, const TQRDFieldDefs& TableFieldDefs,
                              const TQRDConstraintDefs& ConstraintDefs, TQRDAdvFieldDefs& AdvFieldDefs);
// Each FOREIGN KEY of ConstraintDefs (referential-action records skipped) as a public
// foreign key whose Columns are the column names joined with ";".
void ConstraintDefsToForeignKeyDefs(const TQRDConstraintDefs& ConstraintDefs, TQRDForeignKeyDefs& ForeignKeyDefs,
                                    bool ClearFirst);
// Each engine index as a data-access index definition: its fields, descending and
// case-insensitive fields joined with ";", unique and primary options.
void EngineIndexDefsToIndexDefs(const TQRDIndexDefs& EngineIndexDefs, platform::TIndexDefs& IndexDefs);

// Clears EngineFieldDefs and appends an engine field of each data-access field's
// name, type and size; a GUID field becomes a 38-character char field. 30289 for a
// type without an engine type.
void FieldDefsToEngineFieldDefs(const platform::TFieldDefs& FieldDefs, TQRDFieldDefs& EngineFieldDefs);
// Clears EngineIndexDefs and appends an engine index built from each data-access
// index definition (BuildEngineIndexDef).
void IndexDefsToEngineIndexDefs(const platform::TIndexDefs& IndexDefs, TQRDIndexDefs& EngineIndexDefs,
                                const platform::TFieldDefs* FieldDefs, const TQRDAdvFieldDefs* AdvFieldDefs);
// Fills IndexDef: a B-tree index of that name, unique and primary from Options, one
// column per name of Fields, descending or case-insensitive when the column is named
// in DescFields or CaseInsFields (all of them when the option is set and the list is
// empty). 20048 for an empty name, 20049 for empty Fields, 20050 for a field that
// neither FieldDefs nor AdvFieldDefs has.
void BuildEngineIndexDef(TQRDIndexDef& IndexDef, std::u16string_view Name, std::u16string_view Fields,
                         std::u16string_view DescFields, std::u16string_view CaseInsFields,
                         platform::TIndexOptions Options, const platform::TFieldDefs* FieldDefs,
                         const TQRDAdvFieldDefs* AdvFieldDefs);

// Fills IndexDef from one data-access index definition (BuildEngineIndexDef).
void IndexDefToEngineIndexDef(const platform::TIndexDef& Def, TQRDIndexDef& IndexDef,
                              const platform::TFieldDefs* FieldDefs, const TQRDAdvFieldDefs* AdvFieldDefs);

// Clears EngineFieldDefs and ConstraintDefs and appends an engine field of each
// public field: its type and size (a text field of size below 1 gets size 20), its
// autoincrement parameters, default and BLOB settings. Unless Temporary, also a NOT
// NULL constraint per required field, a CHECK per field with a bound, and the
// PRIMARY KEY or UNIQUE constraint of each index of EngineIndexDefs; a temporary
// table gets no constraint at all. 30007 for a type without storage type.
void AdvFieldDefsToEngineDefs(const TQRDAdvFieldDefs& AdvFieldDefs, TQRDFieldDefs& EngineFieldDefs,
                              const TQRDIndexDefs& EngineIndexDefs, TQRDConstraintDefs& ConstraintDefs,
                              bool Temporary);
// Appends a FOREIGN KEY constraint for each public foreign key.
void ForeignKeyDefsToConstraintDefs(const TQRDForeignKeyDefs& ForeignKeyDefs, TQRDConstraintDefs& ConstraintDefs);
// Fills ConstraintDef from the public foreign key: name, referenced table, object id
// -1, match type, both actions and the columns of the ";"- or ","-separated list,
// each with object id -1. 11418 when the list names no column.
void ForeignKeyDefToConstraintDef(const TQRDForeignKeyDef& ForeignKeyDef, TQRDConstraintDefForeignKey& ConstraintDef);

// Clears FieldDefs and appends each public field's name, data-access type, size and
// required flag.
void AdvFieldDefsToFieldDefs(const TQRDAdvFieldDefs& AdvFieldDefs, platform::TFieldDefs& FieldDefs);
// Clears AdvFieldDefs and appends each data-access field's name, public type, size
// and required flag; a GUID field becomes a 38-character char field.
void FieldDefsToAdvFieldDefs(const platform::TFieldDefs& FieldDefs, TQRDAdvFieldDefs& AdvFieldDefs);

// Every foreign key referencing OldName (ignoring letter case) references NewName.
void RenameReferencedTable(std::u16string_view OldName, std::u16string_view NewName,
                           TQRDForeignKeyDefs& ForeignKeyDefs);

}  // namespace qrd
