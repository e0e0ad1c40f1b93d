#pragma once
// The record copy: every record of a source dataset is inserted into a destination
// dataset, field by field, the fields matched by name once before the loop. A bad field
// value or a rejected record becomes a line of the log and the copy goes on; a rejected
// record is cancelled before the next one. Progress (a percentage, 0 first and 100 at
// the end) goes to the OnProgress event of the source or destination table component.
// Importing, restructuring or repairing into a dataset of this engine also carries the
// highest copied autoincrement value (the lowest for a negative increment) of each
// field over into the destination table's sequence. An Extended field between two
// datasets of this engine moves as the engine's value, so its 80 bits arrive whole.

#include <cstdint>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4Database.h"

namespace qr4 {

// One matched field: the source field, the destination field, the position of the
// destination's field definition, and that definition's public form when autoincrement
// values are carried over (else nil).
struct TQR4FieldCopyRecord {
    platform::TField* src = nullptr;
    platform::TField* Dest = nullptr;
    int32_t Index = 0;
    TQR4AdvFieldDef* AdvFldDef = nullptr;
};

// Whether Dest takes Source's value as Source's native bytes, the way TField::Assign
// moves a value between two fields of the same class and data size that are not BLOBs.
bool CopiesNativeBytes(const platform::TField& Source, const platform::TField& Dest);

// Moves Source's value into Dest as its native bytes (a NULL clears Dest), with one
// read of Source: what TField::Assign does for a pair CopiesNativeBytes accepts.
// Whether Source had a value.
bool CopyNativeBytes(const platform::TField& Source, platform::TField& Dest);

// Copies every record of Source into Dest. Log (UTF-8) is emptied first and receives one
// line per problem; an empty Log after the call means everything was copied. Errors of
// Insert and of the first steps pass out after Source is back on its position.
void CopyDataSetRecords(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                        TQR4TableOperation Operation, std::string& Log);

}  // namespace qr4
