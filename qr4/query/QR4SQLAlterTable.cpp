/*
 * Turns ALTER TABLE and RENAME TABLE into an AlterType with its names or column definitions, then
 * carries that action out on a table component. ParseAction picks the type, ParseActionBody reads
 * its operands and RunAction switches on the same value, so these three have to stay in step.
 * Column changes are gathered in the table's restructure definitions and, like a new primary key,
 * take effect through one RestructureTable call. Renames, dropped constraints and new foreign keys
 * are separate calls on the table. Before a MODIFY narrows a text column, the stored records are
 * scanned for text that would not survive.
 */
#include "qr4/query/QR4SQLAlterTable.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Keywords.h"

namespace qr4 {

namespace {

constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* ActionExpected = "ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* TextWouldChange =
    "Error - the new type of column '%s' would cut or change the text of record #%d";

// A text column of a fixed number of characters (no memo or BLOB).
bool IsSizedText(TQR4AdvancedFieldType Type) {
    // The type is reduced to its base type first, so advanced types that share one of these four
    // bases are treated alike.
    const TQR4BaseFieldType base = AdvancedToBaseFieldType(Type);
    return base == bftChar || base == bftVarchar || base == bftWideChar || base == bftWideVarchar;
}

bool IsWideText(TQR4AdvancedFieldType Type) {
    const TQR4BaseFieldType base = AdvancedToBaseFieldType(Type);
    return base == bftWideChar || base == bftWideVarchar;
}

// The column a MODIFY narrows: its new text type holds fewer characters, or only 8-bit
// ones where the old type was wide.
struct NarrowedText {
    std::string Name;
    // The new size, in the UTF-16 units that Fits counts.
    size_t Size = 0;
    bool ToAnsi = false;
};

// Tells whether a text survives the change whole. The length is counted in UTF-16 units, so a
// character stored as a surrogate pair counts as two. With Size 3, "abc" fits and "abcd" does not.
// When the column becomes 8-bit, each unit must also convert; an empty text fits.
bool Fits(const std::u16string& Text, const NarrowedText& Column) {
    if (Text.size() > Column.Size) return false;
    if (!Column.ToAnsi) return true;
    unsigned char ansi = 0;
    for (char16_t c : Text)
        if (!platform::WideCharToAnsi(c, ansi)) return false;
    return true;
}

}  // namespace

void TQR4DDLAlterTable::Parse() {
    ReadCurrentToken();
    if (!ReadNextToken()) RaiseQR4ErrorText(30261, "Blank SQL command");
    ParseTableName();
    ParseAction();
}

void TQR4DDLAlterTable::ParseAction() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30253, UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, ActionExpected);
    // The action word is copied because the reads below overwrite Token, while the branches still
    // need to know which word it was.
    const TToken action = Token;
    const bool add = IsReservedWord(action, rwADD), drop = IsReservedWord(action, rwDROP);
    if (add || drop) {
        ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
        // This parenthesis encloses the whole action, as in "ADD (a INTEGER)". The flag makes the
        // end of this method demand the closing one, and tells ParseActionBody not to consume it.
        if (Token.TokenType == tktLeftParenthesis) {
            bLeftParethesis = true;
            ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
        }
        if (IsReservedWord(Token, rwCOLUMN)) {
            AlterType = add ? atAdd : atDrop;
            ReadNextToken();
        } else if (add && IsReservedWord(Token, rwPRIMARY)) {
            // PRIMARY and FOREIGN stay the current token for the constraint parsers, whereas
            // COLUMN and CONSTRAINT are stepped over so that the body starts on a name.
            AlterType = atAddConstraintPrimaryKey;
        } else if (add && IsReservedWord(Token, rwFOREIGN)) {
            AlterType = atAddConstraintForeignKey;
        } else if (drop && IsReservedWord(Token, rwCONSTRAINT)) {
            AlterType = atDropConstraint;
            ReadNextToken();
        } else {
            // COLUMN may be left out: "ADD a INTEGER" is handled like "ADD COLUMN a INTEGER", with
            // the lexer already on the name.
            AlterType = add ? atAdd : atDrop;
        }
    } else if (IsReservedWord(action, rwALTER) || IsReservedWord(action, rwMODIFY)) {
        AlterType = atModify;
        ReadNextToken();
        // COLUMN is stepped over after ALTER only. After MODIFY the next token already begins the
        // column list.
        if (IsReservedWord(action, rwALTER) && ReadCurrentToken() && IsReservedWord(Token, rwCOLUMN)) ReadNextToken();
    } else if (IsReservedWord(action, rwRENAME)) {
        ReadNextToken();
        // "RENAME TO t" renames the table, while "RENAME a TO b" and "RENAME COLUMN a TO b" rename
        // a column. The token right after RENAME decides.
        if (ReadCurrentToken() && IsReservedWord(Token, rwTO)) {
            AlterType = atRenameTable;
            ReadNextToken();
        } else {
            AlterType = atRenameColumn;
            if (ReadCurrentToken() && IsReservedWord(Token, rwCOLUMN)) ReadNextToken();
        }
    } else {
        RaiseAtToken(30252, ActionExpected);
    }
    // A list opened by ADD or DROP closes at its ")", which the action moves past even
    // when it fails.
    try {
        ParseActionBody();
    } catch (...) {
        if (bLeftParethesis) ReadNextToken();
        throw;
    }
    if (bLeftParethesis) {
        if (!ReadCurrentToken() || Token.TokenType != tktRightParenthesis)
            RaiseQR4ErrorText(30161, UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        ReadNextToken();
    }
}

void TQR4DDLAlterTable::ParseActionBody() {
    const TToken before = Token;
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30161, UnexpectedEnd, {before.LineNum, before.ColumnNum});
    switch (AlterType) {
        case atAdd:
        case atModify:
            FKeysRefusedIn = AlterType == atAdd ? "ADD" : "MODIFY";
            ParseColumnList();
            // Without the statement's own "(", the list's ")" is its own to pass.
            if (!bLeftParethesis) ReadNextToken();
            break;
        case atDrop:
            // Handles "DROP COLUMN (a, b)", where the parenthesis follows COLUMN and this case
            // must close it itself. In "DROP (a, b)" ParseAction has already taken it, so the
            // plain list is read and the closing one is left for ParseAction.
            if (Token.TokenType == tktLeftParenthesis && !bLeftParethesis) {
                ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
                ParseNameList(DropColumnNamesList);
                if (!ReadCurrentToken() || Token.TokenType != tktRightParenthesis)
                    RaiseAtToken(30245, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
                ReadNextToken();
            } else {
                ParseNameList(DropColumnNamesList);
            }
            break;
        case atRenameColumn: {
            // Old and new names are added in pairs, so equal positions in the two lists belong
            // together; RunAction relies on that.
            RenameColumnOldNamesList.push_back(Token.Text);
            ExpectNextToken(TQR4TokenKinds::Any, 30352, TokenExpected);
            if (!IsReservedWord(Token, rwTO))
                RaiseQR4ErrorText(30352, TokenExpected, {"TO", Token.Text, Token.LineNum, Token.ColumnNum});
            ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
            RenameColumnNewNamesList.push_back(Token.Text);
            ReadNextToken();
            break;
        }
        case atRenameTable:
            NewTableName = Token.Text;
            ReadNextToken();
            break;
        case atDropConstraint:
            if (!TokenIsOf(Token, TQR4TokenKinds::Name))
                RaiseAtToken(11495, "Constraint name expected, but '%s' found at line %d, column %d");
            DropConstraintName = Token.Text;
            // The word after the constraint name is optional. RESTRICT is accepted and leaves the
            // cascade flag as it is, just as giving no word does; another token is refused with
            // 11496.
            if (ReadNextToken()) {
                if (IsReservedWord(Token, rwCASCADE))
                    DropConstraintCascade = true;
                else if (!IsReservedWord(Token, rwRESTRICT))
                    RaiseQR4ErrorText(11496, TokenExpected,
                                      {"CASCADE or RESTRICT", Token.Text, Token.LineNum, Token.ColumnNum});
                ReadNextToken();
            }
            break;
        case atAddConstraintPrimaryKey: ParsePrimaryKeyConstraint(); break;
        case atAddConstraintForeignKey: ParseForeignKeyConstraint(); break;
    }
}

void TQR4DDLRenameTable::Parse() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30354, "Blank SQL command");
    // RENAME and TABLE are each stepped over only if present, so parsing may begin on either word
    // or on the table name.
    if (IsReservedWord(Token, rwRENAME) && !ReadNextToken()) RaiseQR4ErrorText(30354, "Blank SQL command");
    if (IsReservedWord(Token, rwTABLE) && !ReadNextToken()) RaiseQR4ErrorText(30354, "Blank SQL command");
    // ParseAction is not used for this statement, so the type is set here for RunAction to find.
    AlterType = atRenameTable;
    ParseTableName();
    if (!ReadCurrentToken() || !IsReservedWord(Token, rwTO))
        RaiseQR4ErrorText(30355, TokenExpected, {"TO", Token.Text, Token.LineNum, Token.ColumnNum});
    ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
    NewTableName = Token.Text;
    ReadNextToken();
}

void TQR4DDLAlterTable::RunAction(TQR4Table& Table) {
    bool restructure = false;
    switch (AlterType) {
        case atAdd:
            for (const auto& def : SQLFieldDefs.List) {
                if (Table.RestructureFieldDefs().Find(def->FieldName) != nullptr)
                    RaiseQR4ErrorText(30351, "Field by name '%s' already exists", {def->FieldName});
                AssignFieldDef(*def, *Table.RestructureFieldDefs().AddFieldDef());
            }
            // The indexes come after the loop, when the columns they may refer to have been
            // defined.
            AddUniqueIndexes(Table);
            restructure = true;
            break;
        case atDrop:
            for (const std::string& name : DropColumnNamesList) Table.RestructureFieldDefs().DeleteFieldDef(name);
            restructure = true;
            break;
        case atModify:
            // This has to come before the loop, because it reads the old types and sizes from the
            // same definitions that AssignFieldDef then changes.
            CheckNarrowedTexts(Table);
            for (const auto& def : SQLFieldDefs.List) {
                TQR4AdvFieldDef* target = Table.RestructureFieldDefs().Find(def->FieldName);
                if (target == nullptr) RaiseQR4ErrorText(30259, "Field '%s' not found", {def->FieldName});
                AssignFieldDef(*def, *target);
            }
            restructure = true;
            break;
        case atRenameColumn:
            for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
                Table.RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
            break;
        case atRenameTable: Table.RenameTable(NewTableName); break;
        case atDropConstraint: Table.DeleteConstraint(DropConstraintName, DropConstraintCascade); break;
        case atAddConstraintPrimaryKey:
            AddPrimaryIndex(Table);
            restructure = true;
            break;
        case atAddConstraintForeignKey:
            // The list is tested in the loop condition, so a null list means no rounds.
            for (int32_t i = 0; FForeignKeyDefs && i < FForeignKeyDefs->Count(); ++i)
                Table.AddForeignKey(*(*FForeignKeyDefs)[i]);
            break;
    }
    // The definitions changed above are applied here in one step. A false result becomes error
    // 30347 with the log as its text.
    if (restructure) {
        std::string log;
        if (!Table.RestructureTable(log)) RaiseQR4ErrorText(30347, "Restructure table error: '%s'", {log});
    }
}

void TQR4DDLAlterTable::CheckNarrowedTexts(TQR4Table& Table) {
    std::vector<NarrowedText> narrowed;
    for (const auto& def : SQLFieldDefs.List) {
        const TQR4AdvFieldDef* old = Table.RestructureFieldDefs().Find(def->FieldName);
        if (old == nullptr) continue;  // refused with 30259 by the modification itself
        // A part that the statement leaves out keeps its old value, so a change of length alone is
        // judged with the old type.
        const TQR4AdvancedFieldType type = def->newFieldType ? def->FieldType : old->DataType;
        const int32_t size = def->newLength ? def->Length : old->Size;
        if (!IsSizedText(old->DataType) || !IsSizedText(type)) continue;
        const bool toAnsi = IsWideText(old->DataType) && !IsWideText(type);
        // Going from 20 characters to 10 is collected, and from 20 to 30 is not. A wide column of
        // 20 turned into an 8-bit one of 30 is still collected, since its characters may not
        // convert.
        if (size >= old->Size && !toAnsi) continue;
        narrowed.push_back({old->Name, static_cast<size_t>(size), toAnsi});
    }
    // Without a narrowed column the table is not opened and no record is read.
    if (narrowed.empty()) return;
    Table.Open();
    try {
        // Counts the records from 1 in the order in which they are visited, for the error message
        // only: a misfit in the third one is reported as record #3.
        int32_t record = 1;
        for (Table.First(); !Table.Eof(); Table.Next(), ++record)
            for (const NarrowedText& column : narrowed) {
                platform::TField* field = Table.FieldByName(platform::Utf8ToWide(column.Name));
                // NULL holds no text to lose and passes. The first text that does not fit ends the
                // scan, before a definition has been changed.
                if (field != nullptr && !field->IsNull() && !Fits(field->AsString(), column))
                    RaiseQR4ErrorText(12661, TextWouldChange, {column.Name, record});
            }
    } catch (...) {
        Table.Close();
        throw;
    }
    Table.Close();
}

void TQR4DDLAlterTable::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    try {
        auto table = std::make_unique<TQR4Table>(nullptr);
        table->SetInMemory(IntoMemory);
        if (!DatabaseName.empty()) table->SetDatabaseName(DatabaseName);
        if (!Query->SessionName().empty()) table->SetSessionName(Query->SessionName());
        table->SetTableName(TableName);
        table->SetExclusive(true);
        // An open that fails ends the statement before the action starts. The table is closed
        // again at once, because RunAction expects it closed and the scan for narrowed texts opens
        // it itself.
        table->Open();
        table->Close();
        RunAction(*table);
    } catch (const std::exception& error) {
        // Errors from the whole run, including those raised in RunAction, are reported as 30265
        // with the inner message as text.
        RaiseQR4ErrorText(30265, "Error altering teble: '%s'", {std::string(error.what())});
    }
}

}  // namespace qr4
