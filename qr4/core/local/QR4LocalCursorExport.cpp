// The local cursor's SQL export: the open table as a script of the older dialect.
// DROP TABLE and CREATE TABLE, the indexes that are not the primary one, then one
// INSERT per record of the cursor's view. Keywords come from the keyword table, type
// names from the SQL type table; lines end in CR LF and columns start with a TAB.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/DateTime.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Keywords.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

// Callers wrap it in std::string before joining, since a string_view cannot be added to a
// std::string with + here.
inline constexpr std::string_view CRLF = "\r\n";
inline constexpr int32_t ErrCursorTableNotFound = 10028;
inline constexpr int32_t ErrExportReadFailed = 11466;
inline constexpr int32_t MsgCannotLoadRecord = 64586;  // "Error - cannot load record (PageNo = %d, ..."

std::string Word(TReservedWord W) { return std::string(GetReservedWordText(W)); }

std::string TypeName(TQR4AdvancedFieldType Type) {
    std::string name;
    GetSQLTypeName(Type, name);
    return name;
}

// A range test on the enum's order: every type declared from aftAutoInc to aftAutoIncCardinal
// counts as autoincrement, so a new type placed between them joins the group.
bool IsAutoincType(TQR4AdvancedFieldType T) { return T >= aftAutoInc && T <= aftAutoIncCardinal; }
// The types whose column definition carries FieldSize in parentheses; other types are written by
// name alone.
bool IsSizedType(TQR4AdvancedFieldType T) {
    return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString || T == aftBytes ||
           T == aftVarBytes;
}
// Three places depend on this list: the BLOB options in ColumnDefinition, the choice of columns in
// TInsertWriter, and the way Literal reads a value. A BLOB type missing here would be read as an
// ordinary field and exported even with BLOB fields switched off.
bool IsBLOBType(TQR4AdvancedFieldType T) {
    return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo || T == aftWideMemo;
}

// Plain ASCII arithmetic instead of toupper, so the result does not change with the locale and
// bytes outside a to z pass through untouched.
char UpperAscii(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }
bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsAsciiDigit(char C) { return C >= '0' && C <= '9'; }

// A keyword that the dialect's lexer recognises: every entry of the table but the
// first, which stays a plain word.
bool IsRecognisedKeyword(std::string_view Name) {
    // The table's texts are compared as they stand, so the name is folded to upper case first:
    // Table, table and TABLE all match the same entry.
    std::string upper(Name);
    for (char& c : upper) c = UpperAscii(c);
    for (int32_t i = 1; i < QR4ReservedWordCount; ++i)
        if (ReservedWordTexts[static_cast<size_t>(i)] == upper) return true;
    return false;
}

// An ASCII letter, then ASCII letters, digits or "_".
bool IsPlainIdentifier(std::string_view Name) {
    // The empty test must come before front(), which is undefined on an empty view. An empty name
    // therefore fails here, and Name() writes it as [].
    if (Name.empty() || !IsAsciiLetter(Name.front())) return false;
    // A_1 passes, while 1A and _A have already failed on their first character. Any byte beyond
    // ASCII fails too, which sends accented names to the bracketed form.
    for (char c : Name)
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_') return false;
    return true;
}

// An apostrophe inside the text is doubled so that it does not end the literal: It's becomes
// 'It''s'. All other bytes, line breaks included, are copied unchanged.
std::string Quoted(std::string_view Text) {
    std::string out = "'";
    for (char c : Text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// TODATE('M/D/YYYY H:N:S:Z','M/D/YYYY H24:N:S:Z'), every number without leading zeros.
std::string DateLiteral(double Value) {
    // 5 March 2024, 07:08:09 and 10 ms gives TODATE('3/5/2024 7:8:9:10','M/D/YYYY H24:N:S:Z'). The
    // order of the parts must stay in step with the format text that follows them.
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    platform::DecodeDateTime(Value, year, month, day, hour, minute, second, ms);
    return "TODATE('" + std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) + " " +
           std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second) + ":" +
           std::to_string(ms) + "','M/D/YYYY H24:N:S:Z')";
}

// A default, bound or record value that is not a BLOB. Text forms never depend on
// a locale: the value's own text form has "." as its decimal point.
std::string ValueLiteral(const TQR4Variant& Value) {
    // Null is settled first, because the later branches ask the variant for an actual value. What
    // is neither a date nor a string, such as a number, falls through to the last line and is
    // written without quotes.
    if (Value.IsNull()) return Word(rwNULL);
    if (Value.IsDateTimeDataType()) return DateLiteral(Value.AsTDateTime());
    if (Value.IsStringDataType()) return Quoted(Value.AsString());
    return Value.AsString();
}

// Builds the statements; names as the options say.
class TScriptWriter {
public:
    // FTable is kept ready for use, already bracketed where needed and with the memory keyword in
    // front for an in-memory table. The statements join it as it is; passing it through Name()
    // again would bracket the keyword and the name together.
    TScriptWriter(bool Brackets, bool InMemory, const std::string& TableName)
        : FBrackets(Brackets), FTable((InMemory ? Word(rwMEMORY) + " " : std::string()) + Name(TableName)) {}

    // Bracketed with "]" doubled, when brackets are asked for or the name is not a
    // plain identifier that is no keyword: no name from a file can then end a
    // statement, open a comment or a string, or split into tokens.
    std::string Name(std::string_view N) const {
        if (!FBrackets && IsPlainIdentifier(N) && !IsRecognisedKeyword(N)) return std::string(N);
        // The name a]b becomes [a]]b], so the single "]" at the end is the one that closes it.
        std::string out = "[";
        for (char c : N) {
            out += c;
            if (c == ']') out += ']';
        }
        return out + "]";
    }
    const std::string& Table() const { return FTable; }

    std::string DropTable() const {
        return Word(rwDROP) + " " + Word(rwTABLE) + " " + FTable + " " + Word(rwCASCADE) + ";" + std::string(CRLF);
    }

    // Shared by CREATE INDEX and the primary key clause, so both write the column options in the
    // same order: name, then descending, then case-insensitive. An ascending, case-sensitive
    // column is just its name.
    std::string IndexColumn(const TQR4IndexColumn& Column) const {
        std::string out = Name(Column.FieldName);
        if (Column.Descending) out += " " + Word(rwDESC);
        if (Column.CaseInsensitive) out += " " + Word(rwNOCASE);
        return out;
    }

    // The index is addressed through its table, as table.index. For an in-memory table the memory
    // keyword stands in front of the pair, because it is part of FTable.
    std::string DropIndex(const TQR4IndexDef& Index) const {
        return Word(rwDROP) + " " + Word(rwINDEX) + " " + Word(rwIF) + " " + Word(rwEXISTS) + " " + FTable + "." +
               Name(Index.Name()) + ";" + std::string(CRLF);
    }

    std::string CreateIndex(const TQR4IndexDef& Index) const {
        std::string out = Word(rwCREATE) + " ";
        if (Index.Unique) out += Word(rwUNIQUE) + " ";
        out += Word(rwINDEX) + " " + Name(Index.Name()) + " " + Word(rwON) + " " + FTable + " (" + std::string(CRLF);
        for (int32_t i = 0; i < Index.ColumnCount(); ++i) {
            if (i > 0) out += "," + std::string(CRLF);
            out += "\t" + IndexColumn(Index.GetColumn(i));
        }
        return out + std::string(CRLF) + ");" + std::string(CRLF);
    }

    // Columns come first, then the primary key, then the foreign keys. Each key clause brings its
    // own leading comma and line break, so it counts on at least one column standing before it.
    // Either list may be null, which simply leaves its clauses out.
    std::string CreateTable(const TQR4FieldDefs& Fields, const TQR4IndexDefs* Indexes,
                            const TQR4ConstraintDefs* Constraints) const {
        std::string out = Word(rwCREATE) + " " + Word(rwTABLE) + " " + FTable + " (" + std::string(CRLF);
        for (int32_t i = 0; i < Fields.Count(); ++i) {
            if (i > 0) out += "," + std::string(CRLF);
            out += "\t" + ColumnDefinition(*Fields.GetItem(i), Constraints);
        }
        if (Indexes != nullptr)
            for (int32_t i = 0; i < Indexes->Count(); ++i) {
                const TQR4IndexDef& index = *Indexes->GetIndexDef(i);
                // The other indexes get a CREATE INDEX of their own in ExportTableToSQL, which
                // skips the primary ones in turn, so no index is written twice.
                if (!index.Primary) continue;
                out += "," + std::string(CRLF) + Word(rwPRIMARY) + " " + Word(rwKEY) + " " + Name(index.Name()) + " (";
                for (int32_t c = 0; c < index.ColumnCount(); ++c) {
                    if (c > 0) out += ", ";
                    out += IndexColumn(index.GetColumn(c));
                }
                out += ")";
            }
        if (Constraints != nullptr)
            for (int32_t i = 0; i < Constraints->Count(); ++i) {
                const TQR4ConstraintDef* def = Constraints->GetItem(i);
                // NOT NULL and CHECK constraints are written with their column by
                // ColumnConstraint. The type test also makes the cast below valid, as the base
                // class is downcast without a runtime check.
                if (def->ConstraintType != ctFK) continue;
                out += "," + std::string(CRLF) + ForeignKey(static_cast<const TQR4ConstraintDefForeignKey&>(*def));
            }
        return out + std::string(CRLF) + ");" + std::string(CRLF);
    }

    std::string ForeignKey(const TQR4ConstraintDefForeignKey& Key) const {
        std::string out = Word(rwFOREIGN) + " " + Word(rwKEY) + " " + Name(Key.Name()) + " (";
        for (size_t c = 0; c < Key.Columns.size(); ++c) {
            if (c > 0) out += ", ";
            out += Name(Key.Columns[c].ColumnName);
        }
        out += ") " + Word(rwREFERENCES) + " " + Name(Key.ReferencedTableName) + " ";
        // Any other match type writes no MATCH clause. The action texts start with their own
        // space, so they can follow either form.
        if (Key.MatchType == cfkmtFull) out += Word(rwMATCH) + " " + Word(rwFULL);
        if (Key.MatchType == cfkmtPartial) out += Word(rwMATCH) + " " + Word(rwPARTIAL);
        out += ActionText(Key.DeleteAction, rwDELETE);
        out += ActionText(Key.UpdateAction, rwUPDATE);
        return out;
    }

    std::string ColumnDefinition(const TQR4FieldDef& Field, const TQR4ConstraintDefs* Constraints) const {
        const TQR4AdvancedFieldType type = Field.AdvancedFieldType;
        std::string out = Name(Field.Name());
        // All autoincrement types share one type name, and the concrete type moves inside the
        // parentheses together with the counter settings. The order there is type, initial value,
        // increment, minimum, maximum, cycling.
        if (IsAutoincType(type)) {
            out += "  " + TypeName(aftAutoInc) + " (" + TypeName(type) + " " + Word(rwINITIALVALUE) + " " +
                   std::to_string(Field.AutoincInitialValue) + " " + Word(rwINCREMENT) + " " +
                   std::to_string(Field.AutoincIncrement) + " ";
            // A minimum of 0 stands for no minimum, so 0 writes NOMINVALUE while -5 writes
            // MINVALUE -5.
            out += Field.AutoincMinValue != 0 ? Word(rwMINVALUE) + " " + std::to_string(Field.AutoincMinValue)
                                              : Word(rwNOMINVALUE);
            out += " ";
            // The largest 64-bit value stands for no maximum; any smaller one is written out as a
            // number.
            out += Field.AutoincMaxValue == INT64_MAX ? Word(rwNOMAXVALUE)
                                                      : Word(rwMAXVALUE) + " " + std::to_string(Field.AutoincMaxValue);
            out += " " + (Field.AutoincCycled ? Word(rwCYCLED) : Word(rwNOCYCLED)) + ")";
        } else {
            out += " " + TypeName(type);
            if (IsSizedType(type)) out += " (" + std::to_string(Field.FieldSize) + ")";
        }
        if (IsBLOBType(type)) {
            // The algorithm's enum value indexes the name table directly with no range check, so
            // the enum and the table must keep the same order and length.
            out += " " + Word(rwBLOBBLOCKSIZE) + " " + std::to_string(Field.BLOBBlockSize) + " " +
                   Word(rwBLOBCOMPRESSIONALGORITHM) + " " +
                   std::string(CompressionAlgorithmNames[static_cast<size_t>(Field.BLOBCompressionAlgorithm)]) + " " +
                   Word(rwBLOBCOMPRESSIONMODE) + " " + std::to_string(Field.BLOBCompressionMode);
        }
        // A null default means the column has none, so no DEFAULT clause appears.
        if (!Field.DefaultValue().IsNull()) out += " " + Word(rwDEFAULT) + " " + ValueLiteral(Field.DefaultValue());
        // The constraints belong to the table, not to the column, so each one is offered to every
        // column, and ColumnConstraint returns an empty text for those that do not concern it.
        if (Constraints != nullptr)
            for (int32_t i = 0; i < Constraints->Count(); ++i) out += ColumnConstraint(*Constraints->GetItem(i), Field);
        return out;
    }

private:
    // cfkaDefault writes nothing, which leaves the action unstated in the script. Otherwise the
    // text starts with a space: a cascading delete gives " ON DELETE CASCADE". Values without a
    // case of their own become NO ACTION.
    static std::string ActionText(TQR4ConstraintForeignKeyAction Action, TReservedWord On) {
        if (Action == cfkaDefault) return {};
        std::string out = " " + Word(rwON) + " " + Word(On) + " ";
        switch (Action) {
            case cfkaCascade: return out + Word(rwCASCADE);
            case cfkaSetNull: return out + Word(rwSET) + " " + Word(rwNULL);
            case cfkaSetDefault: return out + Word(rwSET) + " " + Word(rwDEFAULT);
            default: return out + Word(rwNO) + " " + Word(rwACTION);
        }
    }

    // NOT NULL and the CHECK bounds of a constraint on this column.
    static std::string ColumnConstraint(const TQR4ConstraintDef& Def, const TQR4FieldDef& Field) {
        // ConstraintType decides which subclass the object is cast to, so the tag has to be tested
        // before each static_cast.
        if (Def.ConstraintType == ctNotNull) {
            const auto& notNull = static_cast<const TQR4ConstraintDefNotNull&>(Def);
            if (!SameUpperName(notNull.ColumnName, Field.Name())) return {};
            return " " + Word(rwNOT) + " " + Word(rwNULL);
        }
        if (Def.ConstraintType != ctCheck) return {};
        const auto& check = static_cast<const TQR4ConstraintDefCheck&>(Def);
        if (!SameUpperName(check.ColumnName, Field.Name())) return {};
        std::string out;
        // The two bounds are independent: a check with only a maximum writes only MAXVALUE, and
        // one with neither adds nothing to the column.
        if (!check.MinValue().IsNull()) out += " " + Word(rwMINVALUE) + " " + ValueLiteral(check.MinValue());
        if (!check.MaxValue().IsNull()) out += " " + Word(rwMAXVALUE) + " " + ValueLiteral(check.MaxValue());
        return out;
    }
    static bool SameUpperName(std::string_view A, std::string_view B) { return SameDefName(A, B); }

    // Must stay declared before FTable: members are initialised in declaration order, and the
    // initialiser of FTable calls Name(), which reads FBrackets.
    bool FBrackets;
    std::string FTable;
};

}  // namespace

// ---- The data part ----

namespace {

// The INSERT statement of the cursor's current record.
class TInsertWriter {
public:
    // Settles once per export which fields are written, so that each record only has to walk
    // FWritten. The writer keeps references to the cursor and the script, and both must outlive
    // it.
    TInsertWriter(TQR4LocalCursor& Cursor, const TScriptWriter& Script, bool ExportBLOBFields)
        : FCursor(Cursor), FScript(Script) {
        const TQR4FieldDefs& fields = *Cursor.FFieldDefs;
        bool blobFields = false;
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const bool blob = IsBLOBType(fields.GetItem(i)->AdvancedFieldType);
            blobFields = blobFields || blob;
            if (ExportBLOBFields || !blob) FWritten.push_back(i);
        }
        // A column list is needed only when BLOB fields are left out; otherwise the values cover
        // every field in definition order. With fields Id, Photo (a BLOB) and City and BLOBs
        // switched off, FWritten is {0, 2} and FColumns is "(Id, City) ".
        if (!ExportBLOBFields && blobFields) {
            FColumns = "(";
            for (size_t i = 0; i < FWritten.size(); ++i) {
                if (i > 0) FColumns += ", ";
                FColumns += Script.Name(fields.GetItem(FWritten[i])->Name());
            }
            FColumns += ") ";
        }
    }

    // Values follow the order of FWritten, the same order that built FColumns, so each value lines
    // up with its column. FColumns is empty or ends in its own space.
    std::string Statement() {
        std::string out = Word(rwINSERT) + " " + Word(rwINTO) + " " + FScript.Table() + " " + FColumns +
                          Word(rwVALUES) + " (" + std::string(CRLF);
        for (size_t i = 0; i < FWritten.size(); ++i) {
            if (i > 0) out += "," + std::string(CRLF);
            out += "\t" + Literal(FWritten[i]);
        }
        return out + std::string(CRLF) + ");" + std::string(CRLF);
    }

private:
    std::string Literal(int32_t FieldNo) {
        const TQR4FieldDef& field = *FCursor.FFieldDefs->GetItem(FieldNo);
        // BLOB fields branch off before GetFieldValue, because their content is read through a
        // stream rather than taken as a field value.
        if (IsBLOBType(field.AdvancedFieldType)) return BLOBLiteral(FieldNo);
        FCursor.GetFieldValue(FValue, FieldNo, true, false);
        return ValueLiteral(FValue);
    }

    // The whole value through a read stream of the table field, freed right after its
    // read; it never joins the cursor's list, and a projection does not change which
    // field it reads.
    std::string BLOBLiteral(int32_t FieldNo) {
        const std::unique_ptr<TQR4Stream> reader =
            FCursor.TableData()->InternalCreateBlobStream(&FCursor, false, FieldNo, bomRead);
        std::string bytes;
        // A missing stream and a stream of size 0 both leave bytes empty, so both are written as
        // NULL below.
        if (reader != nullptr) {
            bytes.resize(static_cast<size_t>(reader->Size()));
            reader->SetPosition(0);
            if (!bytes.empty()) reader->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        if (bytes.empty()) return Word(rwNULL);
        // The bytes are encoded as text, so binary data can stand between apostrophes without
        // being doubled: the three bytes abc become TOBLOB ('YWJj',MIME64).
        return Word(rwTOBLOB) + " ('" + EncodeMIME64(bytes.data(), static_cast<int32_t>(bytes.size())) + "'," +
               Word(rwMIME64) + ")";
    }

    TQR4LocalCursor& FCursor;
    const TScriptWriter& FScript;
    std::vector<int32_t> FWritten;
    std::string FColumns;
    // Refilled for every field instead of being created anew for each value.
    TQR4Variant FValue;
};

// One INSERT per record of the view, in the cursor's order. The position and the
// current record buffer are set aside and come back also on error; a record that
// cannot be read raises 11466 once they are back.
std::string ExportRecords(TQR4LocalCursor& Cursor, const TScriptWriter& Script, bool ExportBLOBFields) {
    // Taken before the try block: if saving the position fails, nothing has been changed yet and
    // there is nothing to undo.
    uint8_t* position = Cursor.SavePosition();
    uint8_t* saved = Cursor.FCurrentRecordBuffer;
    // Stays null until the allocation succeeds, which lets restore run even when
    // AllocateRecordBuffer itself throws.
    uint8_t* fresh = nullptr;
    // The caller's buffer is put back before RestorePosition, so the position returns with the
    // buffer it was saved with. The saved position is freed last, after its final use.
    const auto restore = [&] {
        if (fresh != nullptr) Cursor.FreeRecordBuffer(fresh);
        Cursor.FCurrentRecordBuffer = saved;
        Cursor.RestorePosition(position);
        Cursor.FreePosition(position);
    };
    std::string out;
    bool readFailed = false;
    TQR4RecordID failed;
    try {
        fresh = Cursor.AllocateRecordBuffer();
        std::memset(fresh, 0, static_cast<size_t>(Cursor.FRecordBufferSize));
        // From here the cursor reads into the private buffer, so the caller's current record,
        // perhaps in the middle of an edit, is not overwritten by the scan.
        Cursor.FCurrentRecordBuffer = fresh;
        Cursor.ClearBLOBStreams(false);
        TInsertWriter writer(Cursor, Script, ExportBLOBFields);
        // The loop fetches with grmNext alone, so it relies on this call to place the cursor ahead
        // of the first record.
        Cursor.InternalFirst();
        for (;;) {
            const TQR4GetRecordResult result = Cursor.GetRecordBuffer(grmNext);
            if (result == grrOK) {
                out += writer.Statement();
                continue;
            }
            // The record's ID is copied at once, since restoring the position below may change
            // CurrentRecordID. Any result other than grrOK ends the loop, but only grrError counts
            // as a failure.
            if (result == grrError) {
                readFailed = true;
                failed = Cursor.CurrentRecordID;
            }
            break;
        }
    } catch (...) {
        restore();
        throw;
    }
    // Outside the try block on purpose: an exception raised from here on does not reach the
    // handler above, so the position cannot be restored and freed twice.
    restore();
    if (readFailed)
        RaiseQR4Error(ErrExportReadFailed, MsgCannotLoadRecord,
                      {failed.PageNo, int32_t{failed.PageItemNo}, Cursor.TableName()});
    return out;
}

}  // namespace

// The script runs in the order table, indexes, data, since each part needs the one before it to
// exist. The drop options count only together with their part: AddDropTableCommand does nothing
// without ExportStructure, nor AddDropIndexCommand without ExportIndexes. With all parts off the
// result is an empty string.
std::string TQR4LocalCursor::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                              bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                              bool UseBracketsForNames) {
    CheckTableData(ErrCursorTableNotFound);
    const TScriptWriter script(UseBracketsForNames, FInMemory, FTableName);
    std::string out;
    if (ExportStructure) {
        if (AddDropTableCommand) out += script.DropTable();
        out += script.CreateTable(*FFieldDefs, FIndexDefs.get(), FConstraintDefs.get());
    }
    if (ExportIndexes && FIndexDefs != nullptr)
        for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
            const TQR4IndexDef& index = *FIndexDefs->GetIndexDef(i);
            if (index.Primary) continue;
            if (AddDropIndexCommand) out += script.DropIndex(index);
            out += script.CreateIndex(index);
        }
    // The text of all records is built in memory before it is returned, so a failing record raises
    // an error and the caller gets no partial script.
    if (ExportData) out += ExportRecords(*this, script, ExportBLOBFields);
    return out;
}

}  // namespace qr4
