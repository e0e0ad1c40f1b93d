#pragma once
// Conversions between the three descriptions of a table of the older engine: the
// data-access layer's field and index definitions, the public definitions
// (QR4AdvDefs.h) and the engine's metadata definitions with their constraints.
//
// Names move between the data-access layer (UTF-16) and the engine (ANSI) through
// the ANSI code page; an engine name is cut to 255 bytes. A conversion that fails
// leaves its target holding what was converted before the failure. The engine's
// PRIMARY KEY or UNIQUE constraint of an index comes from IndexDefToConstraintDef
// (QR4ConstraintManager.h).

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/Definitions.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4MetaDefs.h"

namespace qr4 {

// ---- Field definitions ------------------------------------------------------------------

// A definition of that name is in FieldDefs (names compared upper-cased).
bool FieldDefExists(const platform::TFieldDefs& FieldDefs, std::string_view Name);
// Clears EngineFieldDefs; one engine definition per field with its name and the
// storage type derived from the public type and size.
void FieldDefsToEngineFieldDefs(const platform::TFieldDefs& FieldDefs, TQR4FieldDefs& EngineFieldDefs);
// Clears AdvFieldDefs; name, public type, size and Required of each field.
void FieldDefsToAdvFieldDefs(const platform::TFieldDefs& FieldDefs, TQR4AdvFieldDefs& AdvFieldDefs);
// Clears FieldDefs; name, data-access type, size and Required of each definition.
void AdvFieldDefsToFieldDefs(const TQR4AdvFieldDefs& AdvFieldDefs, platform::TFieldDefs& FieldDefs);
// Clears EngineFieldDefs and ConstraintDefs and fills them from AdvFieldDefs: each
// field's engine definition with its autoincrement, default and BLOB settings; unless
// Temporary, an unnamed NOT NULL for a required field, an unnamed CHECK for a field
// with a bound, and then the key constraint of each primary or unique index of
// EngineIndexDefs.
void AdvFieldDefsToEngineDefs(const TQR4AdvFieldDefs& AdvFieldDefs, TQR4FieldDefs& EngineFieldDefs,
                              const TQR4IndexDefs& EngineIndexDefs, bool Temporary, TQR4ConstraintDefs& ConstraintDefs);
// Clears AdvFieldDefs and fills it from the visible fields, their NOT NULL and CHECK
// constraints (columns found by object id in AllFieldDefs: 30032 / 30031 "Field #%d
// not found"; 30039 "Not implemented yet" for an unknown constraint type).
void EngineDefsToAdvFieldDefs(const TQR4FieldDefs& VisibleFieldDefs, const TQR4FieldDefs& AllFieldDefs,
                              const TQR4ConstraintDefs& ConstraintDefs, TQR4AdvFieldDefs& AdvFieldDefs);
// Clears FieldDefs; name, data-access type and size of each engine field, Required
// where a NOT NULL constraint names it.
void EngineDefsToFieldDefs(const TQR4FieldDefs& EngineFieldDefs, const TQR4ConstraintDefs& ConstraintDefs,
                           platform::TFieldDefs& FieldDefs);

// ---- Foreign keys -----------------------------------------------------------------------

// 11418 when ForeignKeyDef names no column.
void ForeignKeyDefToConstraintDef(const TQR4ForeignKeyDef& ForeignKeyDef, TQR4ConstraintDefForeignKey& ConstraintDef);
// Appends one FOREIGN KEY constraint per definition, in order.
void ForeignKeyDefsToConstraintDefs(const TQR4ForeignKeyDefs& ForeignKeyDefs, TQR4ConstraintDefs& ConstraintDefs);
// Clears ForeignKeyDefs; one definition per FOREIGN KEY constraint, columns joined by ";".
void ConstraintDefsToForeignKeyDefs(const TQR4ConstraintDefs& ConstraintDefs, TQR4ForeignKeyDefs& ForeignKeyDefs);
// Every reference to OldName (both upper-cased) becomes NewName.
void ReplaceReferencedTableName(std::string_view OldName, std::string_view NewName, TQR4ForeignKeyDefs& ForeignKeyDefs);

// ---- Name lists -------------------------------------------------------------------------

// Text with every "," made ";".
std::string CommasToSemicolons(std::string_view Text);
// The names of Text (separated by ";" or ","), each trimmed of blanks, their case kept.
// Nil List: nothing. (The expressions' form of the same name upper-cases its items
// and takes ";" only.)
void ParseNameList(std::vector<std::string>* List, std::string_view Text);

// ---- Indexes ----------------------------------------------------------------------------

// Fills EngineIndexDef: 20048 "Invalid index name ''" for an empty name, 20049 for no
// fields, 20050 "Cannot find index field '%s'" for a field in neither FieldDefs nor
// AdvFieldDefs (either may be nil). ixDescending / ixCaseInsensitive without a list of
// names make every column so.
void BuildEngineIndexDef(TQR4IndexDef& EngineIndexDef, std::string_view Name, std::string_view Fields,
                         platform::TIndexOptions Options, std::string_view DescFields, std::string_view CaseInsFields,
                         const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs);
void IndexDefToEngineIndexDef(const platform::TIndexDef& IndexDef, TQR4IndexDef& EngineIndexDef,
                              const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs);
// Clears EngineIndexDefs; one engine index per index.
void IndexDefsToEngineIndexDefs(const platform::TIndexDefs& IndexDefs, TQR4IndexDefs& EngineIndexDefs,
                                const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs);
// Clears IndexDefs; per engine index its name, fields, options (ixUnique, ixPrimary
// only) and the descending and case-insensitive field texts.
void EngineIndexDefsToIndexDefs(const TQR4IndexDefs& EngineIndexDefs, platform::TIndexDefs& IndexDefs);

// ---- Compression ------------------------------------------------------------------------

// ZLIB, BZIP and PPM map to each other; anything else is none.
TQR4CompressionAlgorithm ToEngineCompressionAlgorithm(TCompressionAlgorithm Algorithm);
TCompressionAlgorithm FromEngineCompressionAlgorithm(TQR4CompressionAlgorithm Algorithm);

}  // namespace qr4
