// The SQL script of a table or a view: its structure, its indexes, its records and
// its foreign keys, in the dialect the SQL engine reads back.
//
// Every name is written so that the lexer reads it back as the same name: in
// brackets (with "]" doubled) when asked, and otherwise whenever it is not a plain
// identifier or is a keyword. Text values and comments are quoted with inner
// quotes doubled. Dates and times are taken apart from the stored day number and
// milliseconds, never through a floating date-time.

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/text/CaseMap.h"
#include "platform/text/DateTime.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDBlobLiterals.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDKeywords.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

// Raised in two situations: by AppendSQLScript when the cursor is closed, and by AppendDataText
// when a record cannot be read.
inline constexpr int32_t ErrExportReadFailed = 11487;
inline constexpr int32_t MsgCannotLoadRecord = 65151;  // "Error - cannot load record (PageNo = %d, ...) in table '%s'"

constexpr std::u16string_view CRLF = u"\r\n";
// The quotes are part of the text because DateText pastes it in as the second argument of TODATE.
// The mask must describe exactly the layout DateText writes, so a change to one needs the same
// change to the other.
constexpr std::u16string_view DateFormatText = u"'M/D/YYYY H24:N:S:Z'";

std::u16string_view KW(TReservedWord Word) { return GetReservedWordText(Word); }

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// An ASCII letter, then ASCII letters, digits or "_".
bool IsPlainIdentifier(std::u16string_view Name) {
    // An empty name counts as not plain, which also makes the access to Name[0] valid. A leading
    // digit or "_" fails here, although both are accepted from the second character on.
    if (Name.empty() || !IsAsciiLetter(Name[0])) return false;
    for (char16_t c : Name)
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'_') return false;
    return true;
}

// Only the closing bracket is doubled, since it alone could end the name early: a]b becomes
// [a]]b].
std::u16string Bracketed(std::u16string_view Name) {
    std::u16string result(1, u'[');
    for (char16_t c : Name) {
        result += c;
        if (c == u']') result += u']';
    }
    result += u']';
    return result;
}

// The first keyword, ABSOLUTE, is never read as a keyword by the lexer.
bool IsKeyword(std::u16string_view Name) {
    const TReservedWord word = GetReservedWord(Name);
    return word != rwNone && word != rwABSOLUTE;
}

// Names from the definitions pass through here before they reach the script. My Table becomes [My
// Table], while Total_1 stays bare unless it is a keyword or UseBrackets is set. The result is
// finished SQL text, so passing it through a second time would bracket the brackets.
std::u16string SafeName(std::u16string_view Name, bool UseBrackets) {
    if (UseBrackets || !IsPlainIdentifier(Name) || IsKeyword(Name)) return Bracketed(Name);
    return std::u16string(Name);
}

// O'Brien becomes 'O''Brien', so the inner quote does not end the literal.
std::u16string Quoted(std::u16string_view Text) {
    std::u16string result(1, u'\'');
    for (char16_t c : Text) {
        result += c;
        if (c == u'\'') result += u'\'';
    }
    result += u'\'';
    return result;
}

// std::to_string gives only ASCII digits and a minus sign, so widening the text character by
// character is exact.
std::u16string Number(int64_t Value) {
    const std::string text = std::to_string(Value);
    return std::u16string(text.begin(), text.end());
}

// TODATE('M/D/YYYY h:n:s:z','M/D/YYYY H24:N:S:Z') of an engine date and time of day.
std::u16string DateText(int32_t Date, int32_t Time) {
    // The day written when there is no date, so a value that holds only a time comes out as
    // 12/30/1899 followed by that time.
    int32_t year = 1899, month = 12, day = 30;
    if (Date != QRDNoDate) platform::DecodeDate(QRDDateToDateTime(Date), year, month, day);
    // A negative time of day is written as midnight.
    const int32_t ms = Time < 0 ? 0 : Time;
    std::u16string result(KW(rwTODATE));
    result += u"('";
    result += Number(month) + u"/" + Number(day) + u"/" + Number(year) + u" ";
    // Integer division splits the milliseconds: 45296789 gives 12 hours, 754 % 60 = 34 minutes,
    // 45296 % 60 = 56 seconds and a rest of 789, written 12:34:56:789. The parts are not padded
    // with zeros.
    result += Number(ms / 3600000) + u":" + Number(ms / 60000 % 60) + u":" + Number(ms / 1000 % 60) + u":" +
              Number(ms % 1000);
    result += u"',";
    result += DateFormatText;
    result += u")";
    return result;
}

// The text of a value that is not a BLOB: NULL, a date form, a quoted text, or the
// value's own text (numbers with "." as the decimal point).
std::u16string ValueText(const TQRDVariant& Value) {
    // Null is tested before the type, so a null date or text becomes the keyword and never reaches
    // the typed accessors or the quoting below. BLOB fields do not come this way; BLOBValueText
    // writes them.
    if (Value.IsNull()) return std::u16string(KW(rwNULL));
    switch (Value.DataType()) {
        case bftDate:
            return DateText(Value.AsQRDDate(), 0);
        case bftTime:
            return DateText(QRDNoDate, Value.AsQRDTime());
        case bftDateTime: {
            const TQRDDateTime dateTime = Value.AsQRDDateTime();
            return DateText(dateTime.Date, dateTime.Time);
        }
        default:
            break;
    }
    // Both string kinds are read as wide text, so narrow and wide columns share one way of
    // quoting. What is left goes out unquoted.
    if (Value.IsStringDataType() || Value.IsWideStringDataType()) return Quoted(Value.AsWideString());
    return Value.AsWideString();
}

std::u16string_view AlgorithmName(TQRDCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case qcaZLIB:
            return u"ZLIB";
        case qcaBZIP:
            return u"BZIP";
        case qcaPPM:
            return u"PPM";
        default:
            return u"NONE";
    }
}

std::u16string SQLTypeName(TQRDAdvancedFieldType Type) {
    const std::string_view name = AdvancedFieldTypeToSQLName(Type);
    return std::u16string(name.begin(), name.end());
}

// Decides whether ColumnDefinitionText writes the field size in parentheses after the type. A type
// missing here is written without its size.
bool HasSize(TQRDAdvancedFieldType Type) {
    switch (Type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftBytes:
        case aftVarBytes:
            return true;
        default:
            return false;
    }
}

// Upper-casing both sides makes the match ignore case, so a constraint stored for ID still finds
// the column Id.
bool SameColumn(std::u16string_view A, std::u16string_view B) {
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

// The columns of an index: each with DESC and NOCASE as it has them, joined by Separator.
std::u16string IndexColumns(const TQRDIndexDef& Index, bool UseBrackets, std::u16string_view Before,
                            std::u16string_view Separator) {
    // Before is put in front of each column and Separator between two. AppendCreateTableText
    // passes an empty Before and ", " to get one line such as A, B DESC; AppendIndexesText passes
    // a tab and a comma with a line break to get one column per line.
    std::u16string result;
    for (int32_t c = 0; c < Index.ColumnCount(); ++c) {
        const TQRDIndexColumn& column = Index.Columns(c);
        if (c > 0) result += Separator;
        result += Before;
        result += SafeName(column.FieldName(), UseBrackets);
        // The two += group from the right: the space and the keyword are joined in a temporary,
        // which is then appended to result.
        if (column.Descending) result += std::u16string(u" ") += KW(rwDESC);
        if (column.CaseInsensitive) result += std::u16string(u" ") += KW(rwNOCASE);
    }
    return result;
}

std::u16string_view ActionText(TQRDConstraintForeignKeyAction Action) {
    switch (Action) {
        case cfkaCascade:
            return u"CASCADE";
        case cfkaSetNull:
            return u"SET NULL";
        case cfkaSetDefault:
            return u"SET DEFAULT";
        case cfkaNoAction:
            return u"NO ACTION";
        // An action without a text gives an empty view, and ForeignKeyStatement then leaves out
        // the whole ON DELETE or ON UPDATE clause.
        default:
            return u"";
    }
}

// The ALTER TABLE statement that adds a foreign key.
std::u16string ForeignKeyStatement(const TQRDConstraintDefForeignKeyAction& Key, const std::u16string& Name,
                                   bool UseBrackets) {
    // Name arrives as finished text, made safe and with the MEMORY prefix where it applies. The
    // key's own name, its columns and the referenced table are raw and are made safe here.
    std::u16string result;
    result += KW(rwALTER);
    result += u" ";
    result += KW(rwTABLE);
    result += u" " + Name + u" ";
    result += KW(rwADD);
    result += u" ";
    result += KW(rwFOREIGN);
    result += u" ";
    result += KW(rwKEY);
    result += u" " + SafeName(Key.Name(), UseBrackets) + u" (";
    for (size_t c = 0; c < Key.Columns.size(); ++c) {
        if (c > 0) result += u", ";
        result += SafeName(Key.Columns[c].ColumnName, UseBrackets);
    }
    result += u") ";
    result += KW(rwREFERENCES);
    result += u" " + SafeName(Key.ReferencedTableName, UseBrackets) + u" ";
    // Only full and partial matching are spelled out; with another match type the statement has no
    // MATCH clause.
    if (Key.MatchType == cfkmtFull || Key.MatchType == cfkmtPartial) {
        result += KW(rwMATCH);
        result += u" ";
        result += KW(Key.MatchType == cfkmtFull ? rwFULL : rwPARTIAL);
        result += u" ";
    }
    const std::u16string_view onDelete = ActionText(Key.DeleteAction);
    if (!onDelete.empty()) result += std::u16string(KW(rwON)) + u" " + std::u16string(KW(rwDELETE)) + u" " +
                                     std::u16string(onDelete);
    const std::u16string_view onUpdate = ActionText(Key.UpdateAction);
    // This clause brings its own leading space because the ON DELETE text before it ends without
    // one.
    if (!onUpdate.empty()) result += u" " + std::u16string(KW(rwON)) + u" " + std::u16string(KW(rwUPDATE)) + u" " +
                                     std::u16string(onUpdate);
    result += u";";
    return result;
}

// " COMMENT '...'" when there is a comment, then ";" and the line break.
void AppendStatementEnd(std::u16string& Script, const std::u16string& Comment) {
    if (!Comment.empty()) {
        Script += u" ";
        Script += KW(rwCOMMENT);
        Script += u" " + Quoted(Comment);
    }
    Script += u";";
    Script += CRLF;
}

// Name must already be finished SQL text; it is written as it stands.
void AppendDrop(std::u16string& Script, TReservedWord What, const std::u16string& Name) {
    Script += KW(rwDROP);
    Script += u" ";
    Script += KW(What);
    Script += u" " + Name + u" ";
    Script += KW(rwCASCADE);
    Script += u";";
    Script += CRLF;
}

// The CREATE text goes after one more line break when the script already holds text.
void StartCreateText(std::u16string& Script) {
    // Puts a blank line between a DROP or an earlier table's text and the CREATE that follows,
    // while a script that begins with CREATE gets no empty first line.
    if (!Script.empty()) Script += CRLF;
}

// A view's column names, each made safe, joined by ",".
std::u16string ViewColumnList(std::u16string_view Columns, bool UseBrackets) {
    std::u16string result;
    size_t start = 0;
    for (;;) {
        const size_t comma = Columns.find(u',', start);
        // For the last name npos serves as the length, which substr cuts off at the end of the
        // text. With a,b c the first round takes a and moves start to 2; the second finds no comma
        // and takes b c, giving a,[b c].
        const std::u16string_view one = Columns.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
        // After the first comma start is at least 1, so this holds for every name but the first,
        // even when the first one is empty.
        if (start > 0) result += u",";
        result += SafeName(one, UseBrackets);
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

}  // namespace

// ---- Views ----

void TQRDLocalCursor::AppendViewSQLScript(TQRDCursor& View, std::u16string& Script,
                                          const TQRDSQLExportOptions& Options) {
    // A view has only structure to export. Without that option nothing is written, not even the
    // DROP.
    if (!Options.ExportStructure) return;
    const std::u16string name = SafeName(View.ViewName(), Options.UseBracketsForNames);
    if (Options.AddDropTableCommand) AppendDrop(Script, rwVIEW, name);
    StartCreateText(Script);
    Script += KW(rwCREATE);
    Script += u" ";
    Script += KW(rwVIEW);
    Script += u" " + name + u" ";
    if (!View.ViewColumns().empty())
        Script += u"(" + ViewColumnList(View.ViewColumns(), Options.UseBracketsForNames) + u") ";
    Script += KW(rwAS);
    Script += CRLF;
    // The stored SELECT goes out unchanged; bracket handling covers only the view's name and its
    // column list.
    Script += View.ViewSelect();
    Script += CRLF;
    if (View.IsViewWithCheckOption()) {
        Script += KW(rwWITH);
        Script += u" ";
        Script += KW(rwCHECK);
        Script += u" ";
        Script += KW(rwOPTION);
    }
    AppendStatementEnd(Script, View.Comment());
}

// ---- Tables ----

std::u16string TQRDLocalCursor::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                                 bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                                 bool UseBracketsForNames, bool ExportForeignKeys) {
    // The values are matched to the option members by position. As every argument is a bool, two
    // swapped ones would still compile and would only show in the script.
    const TQRDSQLExportOptions options{ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                       ExportData,      ExportBLOBFields,    UseBracketsForNames, ExportForeignKeys};
    std::u16string script;
    std::u16string foreignKeys;
    AppendSQLScript(script, foreignKeys, options);
    // The foreign keys go last, after the INSERT statements, so the records are loaded before
    // these constraints exist.
    if (ExportForeignKeys) script += foreignKeys;
    return script;
}

// Appends to both strings instead of replacing them, so a caller can pass the same pair for
// several tables and add the collected foreign keys once all tables are created. Within one table
// the order is DROP, CREATE, indexes, records: each statement needs the table from the CREATE
// before it.
void TQRDLocalCursor::AppendSQLScript(std::u16string& Script, std::u16string& ForeignKeys,
                                      const TQRDSQLExportOptions& Options) {
    // Must come before CheckTableData: a view is written from its definition alone and leaves
    // ForeignKeys untouched.
    if (FIsView) {
        AppendViewSQLScript(*this, Script, Options);
        return;
    }
    // A closed cursor answers with the operation's code and the table's name.
    CheckTableData(ErrExportReadFailed);
    // An in-memory table carries the MEMORY keyword as part of its name text, so every statement
    // built from name below has it too.
    const std::u16string name =
        (FInMemory ? std::u16string(KW(rwMEMORY)) + u" " : std::u16string()) +
        SafeName(FTableName, Options.UseBracketsForNames);
    if (Options.ExportStructure) {
        if (Options.AddDropTableCommand) AppendDrop(Script, rwTABLE, name);
        StartCreateText(Script);
        AppendCreateTableText(Script, name, Options.UseBracketsForNames);
    }
    if (Options.ExportForeignKeys) {
        std::u16string statements;
        if (FConstraintDefs != nullptr)
            for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
                const TQRDConstraintDef* def = FConstraintDefs->ConstraintDef(i);
                // The type test is what makes the static_cast below valid; another kind of
                // constraint must not get past it.
                if (def->ConstraintType() != ctFK) continue;
                if (!statements.empty()) statements += CRLF;
                statements += ForeignKeyStatement(*static_cast<const TQRDConstraintDefForeignKeyAction*>(def), name,
                                                  Options.UseBracketsForNames);
            }
        // Each table after the first adds a line break, with or without keys.
        if (ForeignKeys.empty()) {
            ForeignKeys = statements;
        } else {
            ForeignKeys += CRLF;
            ForeignKeys += statements;
        }
    }
    if (Options.ExportIndexes) AppendIndexesText(Script, name, Options);
    if (Options.ExportData) AppendDataText(Script, name, Options);
}

// Writes the columns in FFieldDefs order. That order matters to the records, since an INSERT
// without a column list matches its values by position.
void TQRDLocalCursor::AppendCreateTableText(std::u16string& Script, const std::u16string& Name, bool UseBrackets) {
    Script += KW(rwCREATE);
    Script += u" ";
    Script += KW(rwTABLE);
    Script += u" " + Name + u" (";
    Script += CRLF;
    const int32_t fieldCount = FFieldDefs != nullptr ? FFieldDefs->Count() : 0;
    for (int32_t i = 0; i < fieldCount; ++i) {
        if (i > 0) {
            Script += u",";
            Script += CRLF;
        }
        Script += u"\t";
        Script += ColumnDefinitionText(*FFieldDefs->FieldDef(i), UseBrackets);
    }
    if (TQRDIndexDefs* indexes = GetIndexDefs(); indexes != nullptr)
        for (int32_t i = 0; i < indexes->Count(); ++i) {
            const TQRDIndexDef* index = indexes->GetIndexDef(i);
            // The primary index is written here as a PRIMARY KEY clause, and AppendIndexesText
            // skips it, so it never appears twice. A script with indexes but without structure
            // therefore has no primary key.
            if (!index->Primary) continue;
            Script += u",";
            Script += CRLF;
            Script += KW(rwPRIMARY);
            Script += u" ";
            Script += KW(rwKEY);
            Script += u" " + SafeName(index->Name(), UseBrackets) + u" (" +
                      IndexColumns(*index, UseBrackets, u"", u", ") + u")";
        }
    Script += CRLF;
    Script += u")";
    AppendStatementEnd(Script, FComment);
}

// Builds the definition in a fixed order: name, type, BLOB settings, default, then the constraints
// in the order they are listed. NOT NULL and the range bounds are stored per table, so the whole
// constraint list is searched for each column.
std::u16string TQRDLocalCursor::ColumnDefinitionText(const TQRDFieldDef& Field, bool UseBrackets) const {
    std::u16string result = SafeName(Field.Name(), UseBrackets);
    const TQRDAdvancedFieldType type = Field.AdvancedFieldType;
    if (IsAutoincFieldType(type)) {
        result += u"  ";
        result += KW(rwAUTOINC);
        result += u" (" + SQLTypeName(type) + u" ";
        result += KW(rwINITIALVALUE);
        result += u" " + Number(Field.AutoincInitialValue) + u" ";
        result += KW(rwINCREMENT);
        result += u" " + Number(Field.AutoincIncrement) + u" ";
        // A minimum of 0 stands for no minimum, and INT64_MAX below for no maximum. With start 1,
        // increment 1, these two limits and no cycling, the parentheses hold the type, then
        // INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED.
        if (Field.AutoincMinValue == 0) {
            result += KW(rwNOMINVALUE);
        } else {
            result += std::u16string(KW(rwMINVALUE)) + u" " + Number(Field.AutoincMinValue);
        }
        result += u" ";
        if (Field.AutoincMaxValue == INT64_MAX) {
            result += KW(rwNOMAXVALUE);
        } else {
            result += std::u16string(KW(rwMAXVALUE)) + u" " + Number(Field.AutoincMaxValue);
        }
        result += u" ";
        result += KW(Field.AutoincCycled ? rwCYCLED : rwNOCYCLED);
        result += u")";
    } else {
        result += u" " + SQLTypeName(type);
        if (HasSize(type)) result += u" (" + Number(Field.FieldSize) + u")";
    }
    if (IsBLOBAdvancedFieldType(type)) {
        result += u" ";
        result += KW(rwBLOBBLOCKSIZE);
        result += u" " + Number(Field.BLOBBlockSize) + u" ";
        result += KW(rwBLOBCOMPRESSIONALGORITHM);
        result += u" ";
        result += AlgorithmName(Field.BLOBCompressionAlgorithm);
        result += u" ";
        result += KW(rwBLOBCOMPRESSIONMODE);
        result += u" " + Number(Field.BLOBCompressionMode);
    }
    // A null default means that the column has none, so no DEFAULT NULL is written.
    if (!Field.DefaultValue().IsNull()) {
        result += u" ";
        result += KW(rwDEFAULT);
        result += u" " + ValueText(Field.DefaultValue());
    }
    if (FConstraintDefs == nullptr) return result;
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        const TQRDConstraintDef* def = FConstraintDefs->ConstraintDef(i);
        if (def->ConstraintType() == ctNotNull) {
            if (!SameColumn(static_cast<const TQRDConstraintDefNotNull*>(def)->ColumnName, Field.Name())) continue;
            result += u" ";
            result += KW(rwNOT);
            result += u" ";
            result += KW(rwNULL);
        } else if (def->ConstraintType() == ctCheck) {
            const auto* check = static_cast<const TQRDConstraintDefCheck*>(def);
            if (!SameColumn(check->ColumnName, Field.Name())) continue;
            // Either bound may be absent, and each is written only when it is set. ValueText gives
            // a bound the same form as a record value, so a date becomes a TODATE call and a text
            // is quoted.
            if (!check->MinValue().IsNull())
                result += u" " + std::u16string(KW(rwMINVALUE)) + u" " + ValueText(check->MinValue());
            if (!check->MaxValue().IsNull())
                result += u" " + std::u16string(KW(rwMAXVALUE)) + u" " + ValueText(check->MaxValue());
        }
    }
    return result;
}

void TQRDLocalCursor::AppendIndexesText(std::u16string& Script, const std::u16string& Name,
                                        const TQRDSQLExportOptions& Options) {
    TQRDIndexDefs* indexes = GetIndexDefs();
    if (indexes == nullptr) return;
    const bool brackets = Options.UseBracketsForNames;
    for (int32_t i = 0; i < indexes->Count(); ++i) {
        const TQRDIndexDef* index = indexes->GetIndexDef(i);
        // Already written by AppendCreateTableText as part of the table.
        if (index->Primary) continue;
        const std::u16string indexName = SafeName(index->Name(), brackets);
        if (Options.AddDropIndexCommand) {
            Script += KW(rwDROP);
            Script += u" ";
            Script += KW(rwINDEX);
            Script += u" ";
            Script += KW(rwIF);
            Script += u" ";
            Script += KW(rwEXISTS);
            // The index is addressed through its table, as in DROP INDEX IF EXISTS Orders.ByDate;.
            Script += u" " + Name + u"." + indexName + u";";
            Script += CRLF;
        }
        Script += KW(rwCREATE);
        Script += u" ";
        if (index->Unique) {
            Script += KW(rwUNIQUE);
            Script += u" ";
        }
        Script += KW(rwINDEX);
        Script += u" " + indexName + u" ";
        Script += KW(rwON);
        Script += u" " + Name + u" (";
        Script += CRLF;
        Script += IndexColumns(*index, brackets, u"\t", u",\r\n");
        Script += CRLF;
        Script += u");";
        Script += CRLF;
    }
}

// ---- Records ----

void TQRDLocalCursor::AppendDataText(std::u16string& Script, const std::u16string& Name,
                                     const TQRDSQLExportOptions& Options) {
    const int32_t fieldCount = FFieldDefs != nullptr ? FFieldDefs->Count() : 0;
    bool hasBLOBs = false;
    // Looks for BLOB columns first, because leaving them out forces the INSERT to name its
    // columns; otherwise the shorter form without a list is enough.
    for (int32_t i = 0; i < fieldCount; ++i)
        if (IsBLOBFieldType(FFieldDefs->FieldDef(i)->BaseFieldType)) hasBLOBs = true;
    // Without BLOB values the columns are named, the BLOB columns left out.
    std::u16string head = std::u16string(KW(rwINSERT)) + u" " + std::u16string(KW(rwINTO)) + u" " + Name + u" ";
    if (!Options.ExportBLOBFields && hasBLOBs) {
        std::u16string columns;
        // Walks the fields in the same order and skips the same ones as RecordValuesText. The two
        // must stay in step, or values would land in the wrong columns.
        for (int32_t i = 0; i < fieldCount; ++i) {
            const TQRDFieldDef* def = FFieldDefs->FieldDef(i);
            if (IsBLOBFieldType(def->BaseFieldType)) continue;
            if (!columns.empty()) columns += u", ";
            columns += SafeName(def->Name(), Options.UseBracketsForNames);
        }
        head += u"(" + columns + u") ";
    }
    // The head is the same for every record, so it is built once and reused in the loop.
    head += KW(rwVALUES);
    head += u" (";
    head += CRLF;

    // Taken before the try block: if this fails, nothing has been changed yet and nothing needs
    // undoing.
    void* position = SavePosition();
    uint8_t* savedBuffer = FCurrentRecordBuffer;
    uint8_t* buffer = nullptr;
    // An unreadable record is noted here instead of being thrown inside the loop, so that its
    // error can be raised after the cursor has been put back.
    bool readFailed = false;
    TQRDRecordID failedAt;
    std::exception_ptr failure;
    try {
        buffer = AllocateRecordBuffer();
        std::memset(buffer, 0, static_cast<size_t>(FRecordBufferSize));
        // The export reads into a buffer of its own, which keeps the caller's current record
        // intact. GetFieldValue and BLOBValueText work on whichever buffer is current, so it has
        // to be installed before the walk starts.
        FCurrentRecordBuffer = buffer;
        TQRDVariant value;
        // Empties the stream list, readers as well as writers, so a BLOB stream opened on this
        // cursor before the export does not outlive it.
        ClearBLOBStreams(false);
        InternalFirst();
        for (;;) {
            // Only a platform::Exception from the read counts as an unreadable record. Any other
            // exception goes to the outer handler and is rethrown unchanged after the cleanup.
            TQRDGetRecordResult read = grrError;
            try {
                read = GetRecordBuffer(grmNext);
            } catch (const platform::Exception&) {
                read = grrError;  // reported below, with the place the export reached
            }
            if (read == grrEOF) break;
            // A record that cannot be read ends the export with an error instead of
            // a script that silently lacks the records after it.
            if (read != grrOK) {
                readFailed = true;
                // Copied now, since RestorePosition runs before the error is raised and the
                // message has to name the place where reading stopped.
                failedAt = CurrentRecordID;
                break;
            }
            ProcessMessagesIfDue();
            Script += head;
            Script += RecordValuesText(value, Options.ExportBLOBFields);
            Script += CRLF;
            Script += u");";
            Script += CRLF;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // This part runs after a normal end, an unreadable record and an exception alike. The buffer
    // is null only when its allocation failed. Both kinds of error are raised last, when the
    // cursor has its own buffer and position again.
    if (buffer != nullptr) FreeRecordBuffer(buffer);
    FCurrentRecordBuffer = savedBuffer;
    RestorePosition(position);
    FreePosition(position);
    if (failure) std::rethrow_exception(failure);
    if (readFailed)
        RaiseQRDError(ErrExportReadFailed, MsgCannotLoadRecord,
                      {failedAt.PageNo, static_cast<int32_t>(failedAt.PageItemNo), FTableName});
}

// Value is scratch space handed in by the caller, so one variant serves all records. The record
// itself is taken from FCurrentRecordBuffer, which must already hold it.
std::u16string TQRDLocalCursor::RecordValuesText(TQRDVariant& Value, bool ExportBLOBFields) {
    std::u16string result;
    bool first = true;
    for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TQRDFieldDef* def = FFieldDefs->FieldDef(i);
        const bool blob = IsBLOBFieldType(def->BaseFieldType);
        if (blob && !ExportBLOBFields) continue;
        // A flag instead of a test on i, because the first column may be a skipped BLOB; testing i
        // > 0 would then begin the list with a comma.
        if (!first) {
            result += u",";
            result += CRLF;
        }
        first = false;
        result += u"\t";
        if (blob) {
            result += BLOBValueText(i);
            continue;
        }
        GetFieldValue(Value, i, true, false);
        result += ValueText(Value);
    }
    return result;
}

std::u16string TQRDLocalCursor::BLOBValueText(int32_t FieldNo) {
    // A null field is answered from the record buffer, without opening a stream.
    if (IsRecordBufferFieldNull(FCurrentRecordBuffer, FieldNo)) return std::u16string(KW(rwNULL));
    // FieldNo counts table fields, but InternalCreateBlobStream expects a visible field number and
    // maps it back, so the reverse mapping is searched here. If no visible field refers to the
    // column, -1 is passed on and that method raises an error.
    int32_t visibleNo = -1;
    for (int32_t v = 0; FVisibleFieldDefs != nullptr && v < FVisibleFieldDefs->Count() && visibleNo < 0; ++v)
        if (FVisibleFieldDefs->FieldDef(v)->FieldNoReference == FieldNo) visibleNo = v;
    std::string bytes;
    TQRDStream* stream = InternalCreateBlobStream(false, visibleNo, bomRead);
    try {
        const int64_t size = stream->Size();
        bytes.resize(static_cast<size_t>(size));
        if (size > 0) stream->ReadBuffer(bytes.data(), size);
    } catch (...) {
        // The cursor's list owns the stream, so it is given back through FreeBLOBStream and not
        // deleted. Without this a failed read would leave it listed after the export has ended.
        FreeBLOBStream(stream);
        throw;
    }
    // Released at once, so that nothing of the record stays listed.
    FreeBLOBStream(stream);
    // A BLOB of zero length is written as NULL too, the same text as for a null field.
    if (bytes.empty()) return std::u16string(KW(rwNULL));
    std::u16string base64;
    EncodeMIME64(bytes.data(), static_cast<int32_t>(bytes.size()), base64);
    // The three bytes 1, 2, 3 encode to AQID and are written as TOBLOB ('AQID',MIME64). The
    // encoded text contains no quote character, so it needs no doubling.
    return std::u16string(KW(rwTOBLOB)) + u" ('" + base64 + u"'," + std::u16string(KW(rwMIME64)) + u")";
}

}  // namespace qrd
