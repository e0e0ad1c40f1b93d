/*
 * Reads the column list and key clauses of table commands into plain records, then fills a
 * TQR4Table component from them to create or drop the table. Parsing only collects:
 * ParseColumnList sends each item to ParseColumn or to a key constraint, and these store field
 * definitions, key columns and foreign keys in the statement. ExecSQL does the work later, through
 * CreateTableComponent and the index helpers. The parse steps share one current Token, so each
 * must leave it where the next expects it. Flags beside the values record what the command named,
 * and only that reaches the component.
 */
#include "qr4/query/QR4SQLTableDDL.h"

#include <exception>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Keywords.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* CloseOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* OpenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* FieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* IntegerExpected = "Integer expected, but '%s' found at line %d, column %d";

std::string Words(std::initializer_list<TReservedWord> List) {
    std::string text;
    for (TReservedWord word : List)
        text += (text.empty() ? "" : " or ") + std::string(ReservedWordTexts[static_cast<size_t>(word)]);
    return text;
}

bool IsOneOf(const TToken& Token, std::initializer_list<TReservedWord> List) {
    for (TReservedWord word : List)
        if (IsReservedWord(Token, word)) return true;
    return false;
}

bool IsListEnd(const TToken& Token) {
    return Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis;
}

// A key clause inside ALTER's column list would be dropped silently: it is refused.
void RefuseKeyIn(const std::string& Action, const char* Clause, const TToken& At) {
    if (Action.empty()) return;
    RaiseQR4ErrorText(12633, "Error - %s is not supported in ALTER TABLE \x85 %s at line %d, column %d",
                      {std::string(Clause), Action, At.LineNum, At.ColumnNum});
}

// A range test: it holds only while the autoincrement types stand side by side in the enum, with
// aftAutoInc first and aftAutoIncCardinal last.
bool IsAutoincType(TQR4AdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

bool NeedsLength(TQR4AdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString || Type == aftBytes ||
           Type == aftVarBytes;
}

// The autoincrement type of a size named inside AUTOINC( ... ); aftUnknown for none.
TQR4AdvancedFieldType AutoincOfSize(TQR4AdvancedFieldType Type) {
    // aftInteger maps to aftAutoInc, which is thus both the plain and the integer-sized type. A
    // type that is already autoincrement maps to itself.
    switch (Type) {
        case aftShortint: return aftAutoIncShortint;
        case aftSmallint: return aftAutoIncSmallint;
        case aftInteger: return aftAutoInc;
        case aftLargeint: return aftAutoIncLargeint;
        case aftByte: return aftAutoIncByte;
        case aftWord: return aftAutoIncWord;
        case aftCardinal: return aftAutoIncCardinal;
        default: return IsAutoincType(Type) ? Type : aftUnknown;
    }
}

// The names a and b give "a;b", the form in which the index and foreign key definitions are
// filled; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& Names) {
    std::string text;
    for (const std::string& name : Names) text += (text.empty() ? "" : ";") + name;
    return text;
}

bool HasIndexDef(TQR4Table& Table, const std::string& Name) {
    return Table.IndexDefs().IndexOf(platform::AnsiToWide(Name)) >= 0;
}

// Name through MakeUniqueName, again while the table holds an index of that name.
std::string UniqueIndexName(TQR4Table& Table, const std::string& Base) {
    // The test also sees indexes added earlier by the same statement, since AddIndexDef enters
    // them into IndexDefs at once.
    std::string name = MakeUniqueName(Base);
    while (HasIndexDef(Table, name)) name = MakeUniqueName(Base);
    return name;
}

void AddIndexDef(TQR4Table& Table, const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                 const std::string& DescFields, const std::string& CaseInsFields) {
    // Each index is entered in both lists with the same values, so that they agree. DescFields and
    // CaseInsFields name those of Fields that sort downwards or without regard to case.
    for (platform::TIndexDefs* defs : {&Table.IndexDefs(), &Table.RestructureIndexDefs()}) {
        platform::TIndexDef* def = defs->Add(platform::AnsiToWide(Name), platform::AnsiToWide(Fields), Options);
        def->SetDescFields(platform::AnsiToWide(DescFields));
        def->SetCaseInsFields(platform::AnsiToWide(CaseInsFields));
    }
}

// Runs Step; an error it raises passes on as Code with Message naming the error's whole text.
template <typename Step>
void Wrapped(int32_t Code, const char* Message, Step&& step) {
    // Only the message text survives; the code of the inner error is replaced. A check that must
    // keep its own code, such as 30247 for an existing table, therefore runs outside Wrapped.
    try {
        step();
    } catch (const std::exception& error) {
        RaiseQR4ErrorText(Code, Message, {std::string(error.what())});
    }
}

}  // namespace

// Each definition is a heap object of its own, so the returned pointer stays valid when List
// grows.
TSQLFieldDef* TSQLFieldDefs::AddCreated() {
    List.push_back(std::make_unique<TSQLFieldDef>());
    return List.back().get();
}

TQR4DDLTableManipulation::TQR4DDLTableManipulation(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCommand(Lexer, Query) {}

TQR4DDLTableManipulation::~TQR4DDLTableManipulation() = default;

// The last step of the derived Parse methods here: the command must be used up, and a token left
// over raises 30246.
void TQR4DDLTableManipulation::Parse() {
    if (ReadCurrentToken()) RaiseAtToken(30246, "Unexpected token '%s' found at line %d, column %d");
}

// ---- Column list --------------------------------------------------------------------------------

void TQR4DDLTableManipulation::ParseColumnList() {
    // When bLeftParethesis is set, '(' was already read and Token stands on the first item.
    // Otherwise each pass steps from '(' or the comma to the next item: in (a INTEGER, b INTEGER)
    // the passes start on '(' and on the comma, and ')' ends the loop. An empty list () raises
    // 30227, because a name must follow '('.
    bool atItem = bLeftParethesis;
    if (!bLeftParethesis && (!ReadCurrentToken() || Token.TokenType != tktLeftParenthesis))
        RaiseQR4ErrorText(30226, TokenExpected, {"(", Token.Text, Token.LineNum, Token.ColumnNum});
    while (ReadCurrentToken() && Token.TokenType != tktRightParenthesis) {
        if (atItem) {
            if (!TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword)) RaiseAtToken(30227, FieldNameExpected);
        } else {
            ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30227, FieldNameExpected);
        }
        atItem = false;
        if (IsReservedWord(Token, rwPRIMARY)) {
            RefuseKeyIn(FKeysRefusedIn, "PRIMARY KEY", Token);
            ParsePrimaryKeyConstraint();
        } else if (IsReservedWord(Token, rwFOREIGN)) {
            RefuseKeyIn(FKeysRefusedIn, "FOREIGN KEY", Token);
            ParseForeignKeyConstraint();
        } else {
            ParseColumn();
        }
    }
    // A list the command ends inside is incomplete.
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30161, UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
}

void TQR4DDLTableManipulation::ParseColumn() {
    // The type has to be read before the attributes, since ParseDefault converts its value to the
    // storage type of Def.FieldType.
    TSQLFieldDef& def = *SQLFieldDefs.AddCreated();
    def.FieldName = Token.Text;
    ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30228, "Field type expected, but '%s' found at line %d, column %d");
    ParseColumnType(def);
    ParseColumnAttributes(def);
}

// Leaves Token on the number, not behind it; the callers' loops do that step. 30292 means that no
// integer was found, 30291 that it does not fit into 64 bits signed, such as 9223372036854775808.
int64_t TQR4DDLTableManipulation::ParseIntegerAttribute() {
    ExpectNextToken(TQR4TokenKinds::Any, 30292, IntegerExpected);
    if (Token.TokenType != tktInt) RaiseAtToken(30292, IntegerExpected);
    try {
        TQR4Variant value(bftUnknown);
        value.SetAsString(Token.Text);
        value.Cast(bftSignedInt64);
        return value.AsInt64();
    } catch (const EQR4Exception&) {
        RaiseAtToken(30291, IntegerExpected);
    }
}

void TQR4DDLTableManipulation::ParseColumnType(TSQLFieldDef& Def) {
    Def.FieldType = GetAdvancedFieldTypeBySQLName(Token.Text);
    if (Def.FieldType == aftUnknown) RaiseAtToken(30232, "Unknown field type '%s' at line %d, column %d");
    Def.newFieldType = true;
    // A type followed by (20) gets Length 20. Exactly one number is taken and ')' must follow;
    // Token stays on ')' for the ReadNextToken at the end.
    if (NeedsLength(Def.FieldType)) {
        ExpectNextToken(TQR4TokenKinds::Any, 30233, OpenExpected);
        if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30233, OpenExpected);
        constexpr const char* DecimalExpected = "Decimal constant expected, but '%s' found at line %d, column %d";
        ExpectNextToken(TQR4TokenKinds::Any, 30235, DecimalExpected);
        if (Token.TokenType != tktInt) RaiseAtToken(30235, DecimalExpected);
        TQR4Variant value(bftUnknown);
        value.SetAsString(Token.Text);
        value.Cast(bftSignedInt32);
        Def.Length = value.AsInteger();
        Def.newLength = true;
        ExpectNextToken(TQR4TokenKinds::Any, 30236, CloseOrComma);
        if (Token.TokenType != tktRightParenthesis) RaiseAtToken(30236, CloseOrComma);
    }
    if (IsAutoincType(Def.FieldType)) {
        TToken next;
        // The parentheses are optional, so the lexer only looks ahead. ParseAutoincOptions itself
        // steps behind ')', hence the return: a further read would skip the first attribute.
        if (LLex->LookNextToken(next) && next.TokenType == tktLeftParenthesis) {
            ReadNextToken();
            ParseAutoincOptions(Def);
            return;
        }
    }
    ReadNextToken();
}

void TQR4DDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
    // Options may come in any order, and commas between them are skipped without being required. A
    // repeated option overwrites the earlier value.
    for (;;) {
        const TToken before = Token;
        if (!ReadNextToken()) RaiseQR4ErrorText(30290, UnexpectedEnd, {before.LineNum, before.ColumnNum});
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType == tktComma) continue;
        if (IsReservedWord(Token, rwINCREMENT)) {
            Def.AutoincIncrement = ParseIntegerAttribute();
            Def.newAutoincIncrement = true;
        } else if (IsReservedWord(Token, rwINITIALVALUE)) {
            // The start value is kept as the last value; AssignFieldDef copies it to
            // AutoincInitialValue.
            Def.AutoincLastValue = ParseIntegerAttribute();
            Def.newAutoincLastValue = true;
        } else if (IsReservedWord(Token, rwMINVALUE)) {
            Def.AutoincMinValue = ParseIntegerAttribute();
            Def.newAutoincMinValue = true;
        } else if (IsReservedWord(Token, rwNOMINVALUE)) {
            // A missing limit is stored as a number: 0 for the minimum, and for NOMAXVALUE the
            // largest signed 64-bit value.
            Def.AutoincMinValue = 0;
            Def.newAutoincMinValue = true;
        } else if (IsReservedWord(Token, rwMAXVALUE)) {
            Def.AutoincMaxValue = ParseIntegerAttribute();
            Def.newAutoincMaxValue = true;
        } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
            Def.AutoincMaxValue = 9223372036854775807LL;
            Def.newAutoincMaxValue = true;
        } else if (IsReservedWord(Token, rwCYCLED) || IsReservedWord(Token, rwNOCYCLED)) {
            Def.AutoincCycled = IsReservedWord(Token, rwCYCLED);
            Def.newAutoincCycled = true;
        } else if (Def.FieldType == aftAutoInc) {
            // A size word is taken only while the type is still aftAutoInc. Once it has become,
            // say, aftAutoIncLargeint, a second size raises 30294.
            const TQR4AdvancedFieldType sized = AutoincOfSize(GetAdvancedFieldTypeBySQLName(Token.Text));
            if (sized == aftUnknown) RaiseAtToken(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
            Def.FieldType = sized;
        } else {
            RaiseAtToken(30294, "Unexpected token '%s' found at line %d, column %d");
        }
    }
    ReadNextToken();
}

void TQR4DDLTableManipulation::ParseColumnAttributes(TSQLFieldDef& Def) {
    // There are two kinds of branches: those that end in continue have already moved Token behind
    // their attribute, while the others leave it on the attribute's last word and rely on the step
    // at the bottom. A new branch has to follow one of the two, or a token is skipped or read
    // twice.
    while (ReadCurrentToken() && !IsListEnd(Token)) {
        if (IsReservedWord(Token, rwDEFAULT)) {
            ParseDefault(Def);
            continue;
        }
        // These limit the column's own values, apart from the autoincrement limits in parentheses.
        // NOMINVALUE and NOMAXVALUE store null with the flag set, so AssignFieldDef still copies
        // them, unlike a limit that is not mentioned.
        if (IsOneOf(Token, {rwMINVALUE, rwMAXVALUE, rwNOMINVALUE, rwNOMAXVALUE})) {
            const bool isMin = IsOneOf(Token, {rwMINVALUE, rwNOMINVALUE});
            TQR4Variant& value = isMin ? Def.MinValue : Def.MaxValue;
            (isMin ? Def.newMinValue : Def.newMaxValue) = true;
            if (IsOneOf(Token, {rwNOMINVALUE, rwNOMAXVALUE})) {
                value.SetNull();
            } else {
                ExpectNextToken(TQR4TokenKinds::Any, 0, "");
                value.SetAsString(Token.Text);
                value.Cast(bftSignedInt64);
            }
            ReadNextToken();
            continue;
        }
        if (IsReservedWord(Token, rwPRIMARY)) {
            RefuseKeyIn(FKeysRefusedIn, "PRIMARY KEY", Token);
            TToken next;
            // KEY is optional. Token has to end on the last word before the modifiers, as
            // ParseKeyModifiers begins by reading on. The column joins the same list as the fields
            // of a table-level PRIMARY KEY clause, so two columns marked this way form one key of
            // two fields.
            if (LLex->LookNextToken(next) && IsReservedWord(next, rwKEY)) ReadNextToken();
            CheckKeyColumnName(Def.FieldName, Token.LineNum, Token.ColumnNum);
            TQR4IndexField field;
            field.FieldName = Def.FieldName;
            ParseKeyModifiers(field);
            Def.PrimaryKey = Def.newPrimaryKey = true;
            PrimaryKeyFields.push_back(field);
            continue;
        }
        if (IsReservedWord(Token, rwUNIQUE)) {
            CheckKeyColumnName(Def.FieldName, Token.LineNum, Token.ColumnNum);
            Def.Unique = Def.newUnique = true;
            // Unlike primary key columns, two UNIQUE columns get two separate indexes, one each in
            // AddUniqueIndexes.
            UniqueFields.push_back(Def.FieldName);
            ReadNextToken();
            continue;
        }
        if (IsReservedWord(Token, rwNOT)) {
            TToken next;
            if (!LLex->LookNextToken(next) || next.TokenType != tktReservedWord) {
                const TToken& at = LLex->LookNextToken(next) ? next : Token;
                RaiseQR4ErrorText(30237, UnexpectedEnd, {at.LineNum, at.ColumnNum});
            }
            ReadNextToken();
            if (!IsReservedWord(Token, rwNULL))
                RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
            Def.Required = Def.newRequired = true;
        } else if (IsReservedWord(Token, rwNULL)) {
            // An explicit NULL sets the flag too, so AssignFieldDef copies the false; a column
            // without the attribute leaves the target as it is.
            Def.Required = false;
            Def.newRequired = true;
        } else if (IsReservedWord(Token, rwBLOBBLOCKSIZE)) {
            // Range-checked: a size beyond Int32 raises the conversion's error.
            TQR4Variant value(bftUnknown);
            value.SetAsInt64(ParseIntegerAttribute());
            value.Cast(bftSignedInt32);
            Def.BlobBlockSize = value.AsInteger();
            Def.newBlobBlockSize = true;
        } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONMODE)) {
            TQR4Variant value(bftUnknown);
            value.SetAsInt64(ParseIntegerAttribute());
            // The mode is one byte. The cast checks the range before the static_cast below, which
            // would cut 300 to 44.
            value.Cast(bftUnsignedInt8);
            Def.BlobCompressionMode = static_cast<uint8_t>(value.AsInteger());
            Def.newBlobCompressionMode = true;
        } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONALGORITHM)) {
            ExpectNextToken(TQR4TokenKinds::Any, 0, "");
            Def.BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(StrToCompressionAlgorithm(Token.Text));
            Def.newBlobCompressionAlgorithm = true;
        }
        // Anything else is no attribute and is skipped.
        if (ReadNextToken() && !TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword) && !IsListEnd(Token))
            RaiseAtToken(30229, CloseOrComma);
    }
}

void TQR4DDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
    ExpectNextToken(TQR4TokenKinds::Any, 30161, UnexpectedEnd);
    if (Def.newDefaultValue)
        RaiseQR4ErrorText(30299, "default value for column '%s' declared twice", {Def.FieldName});
    Def.newDefaultValue = true;
    if (IsReservedWord(Token, rwNULL)) {
        Def.DefaultValue.SetNull();
        ReadNextToken();
        return;
    }
    // The expression is evaluated here, once, while parsing. The column keeps the value and not
    // the expression, so DEFAULT 2 * 3 stores 6.
    std::unique_ptr<TQR4Expression> expression = NewExpression();
    expression->ParseForValueExpression(LLex);
    Def.DefaultValue.Assign(*expression->GetValue(true), true);
    const TQR4BaseFieldType storage = AdvancedToBaseFieldType(Def.FieldType);
    // Converted to the column's storage type at once, so an unsuitable default fails while parsing
    // and not when the table is created. Null has nothing to convert.
    if (!Def.DefaultValue.IsNull() && storage != bftUnknown) Def.DefaultValue.Cast(storage);
    ReadCurrentToken();
}

// Begins with a read, so Token must stand on the word before the modifiers; it ends on the first
// token that is not a modifier. Of two contrary words the last wins: ASC DESC gives desc true.
void TQR4DDLTableManipulation::ParseKeyModifiers(TQR4IndexField& Field) {
    while (ReadNextToken() && IsOneOf(Token, {rwASC, rwDESC, rwCASE, rwNOCASE})) {
        if (IsReservedWord(Token, rwASC)) Field.desc = false;
        if (IsReservedWord(Token, rwDESC)) Field.desc = true;
        if (IsReservedWord(Token, rwCASE)) Field.nocase = false;
        if (IsReservedWord(Token, rwNOCASE)) Field.nocase = true;
    }
}

// Reads PRIMARY KEY (a, b DESC) and PRIMARY KEY pk (a, b DESC). A token before '(' other than KEY
// is taken as the index name, so the second form sets PrimaryIndexName to pk; both add a and b, b
// with desc set. Token ends behind ')'.
void TQR4DDLTableManipulation::ParsePrimaryKeyConstraint() {
    ExpectNextToken(TQR4TokenKinds::Any, 30327, OpenExpected);
    if (IsReservedWord(Token, rwKEY)) ExpectNextToken(TQR4TokenKinds::Any, 30327, OpenExpected);
    if (Token.TokenType != tktLeftParenthesis) {
        PrimaryIndexName = Token.Text;
        ExpectNextToken(TQR4TokenKinds::Any, 30327, OpenExpected);
    }
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30327, OpenExpected);
    for (;;) {
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30244, FieldNameExpected);
        CheckKeyColumnName(Token.Text, Token.LineNum, Token.ColumnNum);
        TQR4IndexField field;
        field.FieldName = Token.Text;
        const TToken column = Token;
        ParseKeyModifiers(field);
        PrimaryKeyFields.push_back(field);
        if (!ReadCurrentToken())
            RaiseQR4ErrorText(30161, UnexpectedEnd, {column.LineNum, column.ColumnNum});
        if (!IsListEnd(Token)) RaiseAtToken(30245, CloseOrComma);
        if (Token.TokenType == tktRightParenthesis) break;
    }
    ReadNextToken();
}

void TQR4DDLTableManipulation::ParseForeignKeyConstraint() {
    const auto expectWord = [&](int32_t Code, TReservedWord Word) {
        if (!IsReservedWord(Token, Word))
            RaiseQR4ErrorText(Code, TokenExpected, {Words({Word}), Token.Text, Token.LineNum, Token.ColumnNum});
    };
    ExpectNextToken(TQR4TokenKinds::Any, 11467, TokenExpected);
    expectWord(11467, rwKEY);
    // Created with the first foreign key, so the pointer stays null without one and ExecSQL has to
    // test it.
    if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TQR4ForeignKeyDefs>();
    TQR4ForeignKeyDef& def = *FForeignKeyDefs->AddForeignKeyDef();
    ExpectNextToken(TQR4TokenKinds::Any, 11468, OpenExpected);
    if (Token.TokenType != tktLeftParenthesis) {
        def.Name = Token.Text;
        ExpectNextToken(TQR4TokenKinds::Any, 11468, OpenExpected);
    }
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(11468, OpenExpected);
    std::vector<std::string> columns;
    for (;;) {
        // Columns must be plain names here, without ASC, DESC or NOCASE; (a, b) ends up as "a;b"
        // in def.Columns.
        ExpectNextToken(TQR4TokenKinds::Name, 11469, FieldNameExpected);
        CheckKeyColumnName(Token.Text, Token.LineNum, Token.ColumnNum);
        columns.push_back(Token.Text);
        ExpectNextToken(TQR4TokenKinds::Any, 11470, CloseOrComma);
        if (!IsListEnd(Token)) RaiseAtToken(11470, CloseOrComma);
        if (Token.TokenType == tktRightParenthesis) break;
    }
    def.Columns = Joined(columns);
    ExpectNextToken(TQR4TokenKinds::Any, 11477, TokenExpected);
    expectWord(11477, rwREFERENCES);
    ExpectNextToken(TQR4TokenKinds::Name, 11478, "Table name expected, but '%s' found at line %d, column %d");
    def.ReferencedTableName = Token.Text;
    ReadNextToken();
    if (ReadCurrentToken() && IsReservedWord(Token, rwMATCH)) {
        ExpectNextToken(TQR4TokenKinds::Any, 11471, TokenExpected);
        if (IsReservedWord(Token, rwFULL))
            def.MatchType = fkmtFull;
        else if (IsReservedWord(Token, rwPARTIAL))
            def.MatchType = fkmtPartial;
        else
            RaiseQR4ErrorText(11471, TokenExpected,
                              {Words({rwFULL, rwPARTIAL}), Token.Text, Token.LineNum, Token.ColumnNum});
        ReadNextToken();
    }
    // Takes up to two ON clauses in either order, each event once. ON DELETE CASCADE ON UPDATE SET
    // NULL sets DeleteAction in the first round and UpdateAction in the second. A second ON DELETE
    // fails both tests and raises 11473, naming UPDATE as the word still open. An event not named
    // keeps the definition's initial action.
    bool seenUpdate = false, seenDelete = false;
    for (int32_t event = 0; event < 2 && ReadCurrentToken() && IsReservedWord(Token, rwON); ++event) {
        const int32_t code = event == 0 ? 11472 : 11473;
        ExpectNextToken(TQR4TokenKinds::Any, code, TokenExpected);
        const bool update = IsReservedWord(Token, rwUPDATE) && !seenUpdate;
        const bool del = IsReservedWord(Token, rwDELETE) && !seenDelete;
        if (!update && !del)
            RaiseQR4ErrorText(code, TokenExpected,
                              {event == 0 ? Words({rwUPDATE, rwDELETE}) : Words({seenUpdate ? rwDELETE : rwUPDATE}),
                               Token.Text, Token.LineNum, Token.ColumnNum});
        (update ? seenUpdate : seenDelete) = true;
        TQR4ForeignKeyAction action = fkaDefault;
        ExpectNextToken(TQR4TokenKinds::Any, 11476, TokenExpected);
        if (IsReservedWord(Token, rwCASCADE)) {
            action = fkaCascade;
        } else if (IsReservedWord(Token, rwSET)) {
            ExpectNextToken(TQR4TokenKinds::Any, 11474, TokenExpected);
            if (IsReservedWord(Token, rwNULL))
                action = fkaSetNull;
            else if (IsReservedWord(Token, rwDEFAULT))
                action = fkaSetDefault;
            else
                RaiseQR4ErrorText(11474, TokenExpected,
                                  {Words({rwNULL, rwDEFAULT}), Token.Text, Token.LineNum, Token.ColumnNum});
        } else if (IsReservedWord(Token, rwNO)) {
            ExpectNextToken(TQR4TokenKinds::Any, 11475, TokenExpected);
            expectWord(11475, rwACTION);
            action = fkaNoAction;
        } else {
            RaiseQR4ErrorText(11476, TokenExpected,
                              {Words({rwCASCADE, rwSET, rwNO}), Token.Text, Token.LineNum, Token.ColumnNum});
        }
        (update ? def.UpdateAction : def.DeleteAction) = action;
        ReadNextToken();
    }
}

// ---- Building the table component ------------------------------------------------------------------

std::unique_ptr<TQR4Table> TQR4DDLTableManipulation::CreateTableComponent(TQR4Query* Query) {
    auto table = std::make_unique<TQR4Table>(nullptr);
    AssignTableToDataSet(*table);
    // The query's session is only a fallback: a session name the table already has stays.
    if (!Query->SessionName().empty() && table->SessionName().empty()) table->SetSessionName(Query->SessionName());
    // Cleared, so that the component holds the command's columns and nothing else. DROP TABLE
    // reads no column list, so its component gets none.
    table->FieldDefs().Clear();
    table->AdvFieldDefs().Clear();
    for (const auto& def : SQLFieldDefs.List) AssignFieldDef(*def, *table->AdvFieldDefs().AddFieldDef());
    return table;
}

// Copies only what the command named; an unnamed value leaves Target as it was. PrimaryKey and
// Unique are not copied, as they become indexes in AddPrimaryIndex and AddUniqueIndexes. A new
// attribute needs its flag set in the parser and a line here.
void TQR4DDLTableManipulation::AssignFieldDef(const TSQLFieldDef& Source, TQR4AdvFieldDef& Target) const {
    Target.Name = Source.FieldName;
    if (Source.newFieldType) Target.DataType = Source.FieldType;
    if (Source.newLength) Target.Size = Source.Length;
    if (Source.newRequired) Target.Required = Source.Required;
    if (Source.newAutoincIncrement) Target.AutoincIncrement = Source.AutoincIncrement;
    if (Source.newAutoincLastValue) Target.AutoincInitialValue = Source.AutoincLastValue;
    if (Source.newAutoincMinValue) Target.AutoincMinValue = Source.AutoincMinValue;
    if (Source.newAutoincMaxValue) Target.AutoincMaxValue = Source.AutoincMaxValue;
    if (Source.newAutoincCycled) Target.AutoincCycled = Source.AutoincCycled;
    if (Source.newBlobBlockSize) Target.BlobBlockSize = Source.BlobBlockSize;
    if (Source.newBlobCompressionAlgorithm) Target.BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
    if (Source.newBlobCompressionMode) Target.BlobCompressionMode = Source.BlobCompressionMode;
    if (Source.newDefaultValue) Target.DefaultValue().Assign(Source.DefaultValue, true);
    if (Source.newMinValue) Target.MinValue().Assign(Source.MinValue, true);
    if (Source.newMaxValue) Target.MaxValue().Assign(Source.MaxValue, true);
}

void TQR4DDLTableManipulation::AddPrimaryIndex(TQR4Table& Table) {
    if (PrimaryKeyFields.empty()) return;
    std::vector<std::string> fields, descending, caseInsensitive;
    std::string base = "C_PK";
    // For a and b DESC the fields are "a;b", the descending fields "b" and the base name
    // "C_PK$a$b". A name given in the command is used as it stands, without the search for a free
    // one.
    for (const TQR4IndexField& field : PrimaryKeyFields) {
        fields.push_back(field.FieldName);
        if (field.desc) descending.push_back(field.FieldName);
        if (field.nocase) caseInsensitive.push_back(field.FieldName);
        base += "$" + field.FieldName;
    }
    const std::string name = PrimaryIndexName.empty() ? UniqueIndexName(Table, base) : PrimaryIndexName;
    AddIndexDef(Table, name, Joined(fields), {platform::ixPrimary}, Joined(descending), Joined(caseInsensitive));
}

void TQR4DDLTableManipulation::AddUniqueIndexes(TQR4Table& Table) {
    for (const std::string& column : UniqueFields)
        AddIndexDef(Table, UniqueIndexName(Table, "C_Unique$" + column), column, {platform::ixUnique}, "", "");
}

// ---- CREATE TABLE and DROP TABLE ------------------------------------------------------------------

void TQR4DDLCreateTable::Parse() {
    // Token starts on the word before the table name; with nothing after it the command counts as
    // blank. ParseColumnList stops on ')', so one more read is needed before the base Parse checks
    // for leftovers.
    ReadCurrentToken();
    if (!ReadNextToken()) RaiseQR4ErrorText(30249, "Blank SQL command");
    ParseTableName();
    ParseColumnList();
    ReadNextToken();
    TQR4DDLTableManipulation::Parse();
}

void TQR4DDLCreateTable::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    std::unique_ptr<TQR4Table> table;
    Wrapped(30248, "Error creating table: '%s'", [&] { table = CreateTableComponent(Query); });
    // Outside Wrapped, so that 30247 reaches the caller and is not turned into 30248.
    if (table->Exists()) RaiseQR4ErrorText(30247, "Cannot create table. Table '%s' already exists", {TableName});
    Wrapped(30248, "Error creating table: '%s'", [&] {
        // Indexes and foreign keys must be in the component before CreateTable is called, as they
        // are part of the table it creates.
        AddPrimaryIndex(*table);
        AddUniqueIndexes(*table);
        if (FForeignKeyDefs && FForeignKeyDefs->Count() > 0) table->ForeignKeyDefs().Assign(*FForeignKeyDefs);
        table->CreateTable();
    });
}

void TQR4DDLDropTable::Parse() {
    ReadCurrentToken();
    if (!ReadNextToken()) RaiseQR4ErrorText(30251, "Blank SQL command");
    ParseTableName();
    // Both words are optional: RESTRICT sets FCascade to false, and without either it keeps its
    // initial value.
    if (ReadCurrentToken() && (IsReservedWord(Token, rwCASCADE) || IsReservedWord(Token, rwRESTRICT))) {
        FCascade = IsReservedWord(Token, rwCASCADE);
        ReadNextToken();
    }
    TQR4DDLTableManipulation::Parse();
}

void TQR4DDLDropTable::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    Wrapped(30250, "Error dropping table: '%s'", [&] {
        std::unique_ptr<TQR4Table> table = CreateTableComponent(Query);
        // Exclusive use is set before the table is touched. A table that does not exist is passed
        // over without an error.
        table->SetExclusive(true);
        if (table->Exists()) table->DeleteTable(FCascade);
    });
}

}  // namespace qr4
