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
#include <functional>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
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

// The dataset of this engine Field belongs to, else nil: settled once per field by a
// caller that reads or writes it record after record.
TQR4DataSet* OwnDataSetOf(const platform::TField& Field);

// Field's native bytes into Buffer (DataSize bytes, zero-filled); false for NULL. Own is
// nil or OwnDataSetOf(Field): a field not under validation is then read by that
// dataset's own read, where GetData leads, without the layers between.
bool ReadNativeBytes(const platform::TField& Field, TQR4DataSet* Own, void* Buffer);

// Writes Buffer (nullptr: NULL) into Field as its native bytes. Own is nil or
// OwnDataSetOf(Field): a field that is not read-only is then written by that dataset's
// own write, where SetData leads, without the layers between.
void WriteNativeBytes(platform::TField& Field, TQR4DataSet* Own, const void* Buffer);

// Moves Source's value into Dest through its native form: one read into a zero-filled
// buffer of Dest's size, then the write (a NULL clears Dest). Whether Source had a value.
// SourceOwn and DestOwn: as Own of the two above.
bool CopyNativeForm(const platform::TField& Source, platform::TField& Dest, TQR4DataSet* SourceOwn,
                    TQR4DataSet* DestOwn);

// Moves Source's value into Dest as its native bytes (a NULL clears Dest), with one
// read of Source: what TField::Assign does for a pair CopiesNativeBytes accepts.
// Whether Source had a value. SourceOwn and DestOwn: as Own of the two above. Between
// two datasets of this engine the stored bytes go over as they are where the native
// form would not change them; inline, since the record copy and the batch move call it
// for every value.
inline bool CopyNativeBytes(const platform::TField& Source, platform::TField& Dest, TQR4DataSet* SourceOwn = nullptr,
                            TQR4DataSet* DestOwn = nullptr) {
    if (SourceOwn != nullptr && DestOwn != nullptr) {
        const TQR4StoredCopy stored = DestOwn->CopyStoredValue(*SourceOwn, Source, Dest);
        if (stored != TQR4StoredCopy::Declined) return stored == TQR4StoredCopy::Value;
    }
    return CopyNativeForm(Source, Dest, SourceOwn, DestOwn);
}

// Called after each record's post (or its rejection), before the move to the next record.
using TQR4RecordCopyStep = std::function<void()>;

// Copies every record of Source into Dest. Log (UTF-8) is emptied first and receives one
// line per problem; an empty Log after the call means everything was copied. Errors of
// Insert, of AfterRecord and of the first steps pass out after Source is back on its
// position. Posted, when given, receives the number of records posted.
void CopyDataSetRecords(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                        TQR4TableOperation Operation, std::string& Log, const TQR4RecordCopyStep& AfterRecord = {},
                        int64_t* Posted = nullptr);

}  // namespace qr4
