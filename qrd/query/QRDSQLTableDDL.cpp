// The column-definition list, the key clauses and the translation of a parsed table into
// the public definitions of a table component.

#include "qrd/query/QRDSQLTableDDL.h"

#include <typeinfo>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDTable.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

// String-table messages of the column grammar.
constexpr int32_t MsgNotNullExpected = 64672;
constexpr int32_t MsgUnsupportedAutoinc = 64681;
constexpr int32_t MsgDefaultTwice = 64682;
constexpr int32_t MsgCloseExpected = 64700;
constexpr int32_t MsgFieldTypeExpected = 64701;
constexpr int32_t MsgUnknownFieldType = 64702;
constexpr int32_t MsgDecimalExpected = 64703;
constexpr int32_t MsgSizeExpected = 64830;
constexpr int32_t MsgCommentExpected = 64864;

// RefuseKeyClause fills the placeholders in the order clause, ALTER TABLE action, line, column, so
// the order of its arguments must match this text.
constexpr std::u16string_view TextKeyNotInAlter =
    u"Error - %s is not supported in ALTER TABLE \u2026 %s at line %d, column %d";

// In the column list both kinds end an entry. ParseFieldType uses the same test after a DECIMAL
// precision, where a comma means that a scale follows.
bool IsListEnd(const TToken& Token) {
    return Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis;
}

// A range test on the enumeration: it holds only while the autoincrement types stay contiguous,
// with aftAutoInc first and aftAutoIncCardinal last.
bool IsAutoincType(TQRDAdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// For these types ParseFieldType demands a length in parentheses. GUID also becomes aftChar but is
// handled before this test and takes no length.
bool NeedsLength(TQRDAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString || Type == aftBytes ||
           Type == aftVarBytes;
}

// The autoincrement type of a width named inside AUTOINC( ... ); aftUnknown for none.
TQRDAdvancedFieldType AutoincOfWidth(TQRDAdvancedFieldType Type) {
    // aftLargeint gives aftAutoIncLargeint, for example. A type that is already autoincrement
    // comes back unchanged, and anything else gives aftUnknown, which ParseAutoincOptions turns
    // into an error.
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

TQRDAdvancedFieldType TypeOfName(const std::u16string& Name) {
    return GetAdvancedFieldTypeBySQLName(platform::WideToUtf8(Name));
}

// The decimal text as Int64; 0 when it does not convert.
int64_t DecimalOrZero(const std::u16string& Text) {
    // The variant cast does the parsing and reports bad or oversized text by throwing. Only
    // EQRDException is turned into 0; other exceptions pass through.
    try {
        TQRDVariant value(bftUnknown);
        value.SetAsWideString(Text);
        value.Cast(bftSignedInt64);
        return value.AsInt64();
    } catch (const EQRDException&) {
        return 0;
    }
}

// Value converted to Type through the range-checked cast (30051 out of range).
int64_t InRange(int64_t Value, TQRDBaseFieldType Type) {
    // Callers narrow the result with static_cast, so the cast here has to raise first. A value of
    // 300 for bftUnsignedInt8 raises instead of wrapping to 44.
    TQRDVariant value(bftUnknown);
    value.SetAsInt64(Value);
    value.Cast(Type);
    return value.AsInt64();
}

// Builds the comma-separated column lists of the index definitions: A and B give "A,B", and no
// names give an empty text. Foreign key columns are joined with ";" elsewhere, so this helper does
// not fit them.
std::u16string Joined(const std::vector<std::u16string>& Names) {
    std::u16string text;
    for (const std::u16string& name : Names) text += (text.empty() ? u"" : u",") + name;
    return text;
}

// Writes the same definition to the table's current and restructure index lists. With ForRebuild
// only the restructure list receives it and IndexDefs stays untouched.
void AddIndexDef(TQRDTable& Table, bool ForRebuild, const std::u16string& Name, const std::u16string& Fields,
                 platform::TIndexOptions Options, const std::u16string& DescFields,
                 const std::u16string& CaseInsFields) {
    for (platform::TIndexDefs* defs : {&Table.IndexDefs(), &Table.RestructureIndexDefs()}) {
        // The lists are told apart by address, so both must be taken by reference from the same
        // table.
        if (ForRebuild && defs == &Table.IndexDefs()) continue;
        platform::TIndexDef* def = defs->Add(Name, Fields, Options);
        def->SetDescFields(DescFields);
        def->SetCaseInsFields(CaseInsFields);
    }
}

// A name drawn from Base again while the table has an index of that name.
std::u16string UniqueIndexName(TQRDTable& Table, const std::u16string& Base) {
    // Both lists are searched because AddIndexDef may write to both. The name is drawn from Base
    // each time, not from the previous attempt, so it does not grow with each collision.
    std::u16string name = MakeUniqueName(Base);
    while (Table.IndexDefs().IndexOf(name) >= 0 || Table.RestructureIndexDefs().IndexOf(name) >= 0)
        name = MakeUniqueName(Base);
    return name;
}

}  // namespace

// ---- Parsed columns ----------------------------------------------------------------------------

void TSQLFieldDef::Assign(const TSQLFieldDef* Source) {
    // Raises before any member is changed. Below, each value travels with its new... flag, because
    // CopyToAdvFieldDef reads a value only when its flag is set. A member added to the class must
    // be added here too, or copies of a statement lose it.
    if (Source == nullptr) RaiseQRDError(12187, query_msg::NilPointer);
    FieldName = Source->FieldName;
    newFieldType = Source->newFieldType;
    FieldType = Source->FieldType;
    newLength = Source->newLength;
    Length = Source->Length;
    newRequired = Source->newRequired;
    Required = Source->Required;
    newAutoincIncrement = Source->newAutoincIncrement;
    AutoincIncrement = Source->AutoincIncrement;
    newAutoincLastValue = Source->newAutoincLastValue;
    AutoincLastValue = Source->AutoincLastValue;
    newAutoincMinValue = Source->newAutoincMinValue;
    AutoincMinValue = Source->AutoincMinValue;
    newAutoincMaxValue = Source->newAutoincMaxValue;
    AutoincMaxValue = Source->AutoincMaxValue;
    newAutoincCycled = Source->newAutoincCycled;
    AutoincCycled = Source->AutoincCycled;
    newBlobBlockSize = Source->newBlobBlockSize;
    BlobBlockSize = Source->BlobBlockSize;
    newBlobCompressionAlgorithm = Source->newBlobCompressionAlgorithm;
    BlobCompressionAlgorithm = Source->BlobCompressionAlgorithm;
    newBlobCompressionMode = Source->newBlobCompressionMode;
    BlobCompressionMode = Source->BlobCompressionMode;
    newDefaultValue = Source->newDefaultValue;
    DefaultValue.Assign(&Source->DefaultValue, true);
    newMinValue = Source->newMinValue;
    MinValue.Assign(&Source->MinValue, true);
    newMaxValue = Source->newMaxValue;
    MaxValue.Assign(&Source->MaxValue, true);
    newPrimaryKey = Source->newPrimaryKey;
    PrimaryKey = Source->PrimaryKey;
    newUnique = Source->newUnique;
    Unique = Source->Unique;
}

// The list owns the object and the returned pointer is borrowed. It survives further additions,
// since growing the vector moves only the owning pointers, and it dies with Clear.
TSQLFieldDef* TSQLFieldDefs::AddCreated() {
    List.push_back(std::make_unique<TSQLFieldDef>());
    return List.back().get();
}

void TSQLFieldDefs::Clear() noexcept {
    FreeListObjects(List);
    List.clear();
}

void TSQLFieldDefs::Assign(const TSQLFieldDefs& Source) {
    // Without this test, assigning a list to itself would destroy the items in Clear before they
    // could be copied.
    if (&Source == this) return;
    Clear();
    for (const auto& item : Source.List) AddCreated()->Assign(item.get());
}

// ---- The statement base ------------------------------------------------------------------------

TQRDDDLTableManipulation::TQRDDDLTableManipulation(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                                   TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {}

TQRDDDLTableManipulation::~TQRDDDLTableManipulation() { SQLFieldDefs.Clear(); }

// The closing check of a statement: any token still current in the lexer is an error, so the
// grammar of the statement must have consumed its whole text before this runs.
void TQRDDDLTableManipulation::Parse() {
    TToken rest;
    if (LLex->GetCurrentToken(rest))
        RaiseQRDError(30246, query_msg::UnexpectedToken, {rest.Text, rest.LineNum, rest.ColumnNum});
}

void TQRDDDLTableManipulation::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    // The downcast is unchecked: Source must be a TQRDDDLTableManipulation or derived from it.
    const auto& source = static_cast<const TQRDDDLTableManipulation&>(*Source);
    // A null list means that no foreign key definition was added, as ParseForeignKeyConstraint
    // creates the list on demand. Copying from such a source therefore drops the list held here.
    if (source.FForeignKeyDefs == nullptr) {
        FForeignKeyDefs.reset();
    } else {
        if (FForeignKeyDefs == nullptr) FForeignKeyDefs = std::make_unique<TQRDForeignKeyDefs>();
        FForeignKeyDefs->Assign(source.FForeignKeyDefs.get());
    }
    SQLFieldDefs.Assign(source.SQLFieldDefs);
    PrimaryIndexName = source.PrimaryIndexName;
    PrimaryKeyFields = source.PrimaryKeyFields;
    UniqueFields.Assign(&source.UniqueFields);
    bLeftParethesis = source.bLeftParethesis;
    FComment = source.FComment;
    FKeysRefusedIn = source.FKeysRefusedIn;
}

// Takes the table from the base class, empties its definitions and adds one field definition for
// each parsed column, in the order written. Indexes are not made here; AddPrimaryKeyIndex and
// AddUniqueIndexes do that.
std::unique_ptr<TQRDTable> TQRDDDLTableManipulation::NewTable() {
    std::unique_ptr<TQRDTable> table = TQRDSQLCommand::NewTable();
    table->ClearDefinitions();
    for (const auto& def : SQLFieldDefs.List) CopyToAdvFieldDef(*table->AdvFieldDefs()->AddFieldDef(), *def);
    return table;
}

// Apart from the name, only options that were written are copied, so the target keeps its own
// value for the rest. PrimaryKey and Unique are not carried over, because keys become index
// definitions instead.
void TQRDDDLTableManipulation::CopyToAdvFieldDef(TQRDAdvFieldDef& Target, const TSQLFieldDef& Source) const {
    Target.Name = Source.FieldName;
    if (Source.newFieldType) Target.DataType = Source.FieldType;
    if (Source.newLength) Target.Size = Source.Length;
    if (Source.newRequired) Target.Required = Source.Required;
    if (Source.newAutoincIncrement) Target.AutoincIncrement = Source.AutoincIncrement;
    // The parsed INITIALVALUE is held as the last value in the column and becomes the initial
    // value of the field definition.
    if (Source.newAutoincLastValue) Target.AutoincInitialValue = Source.AutoincLastValue;
    if (Source.newAutoincMinValue) Target.AutoincMinValue = Source.AutoincMinValue;
    if (Source.newAutoincMaxValue) Target.AutoincMaxValue = Source.AutoincMaxValue;
    if (Source.newAutoincCycled) Target.AutoincCycled = Source.AutoincCycled;
    if (Source.newBlobBlockSize) Target.BlobBlockSize = Source.BlobBlockSize;
    if (Source.newBlobCompressionAlgorithm)
        Target.BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(Source.BlobCompressionAlgorithm);
    if (Source.newBlobCompressionMode) Target.BlobCompressionMode = Source.BlobCompressionMode;
    if (Source.newDefaultValue) Target.DefaultValue().Assign(&Source.DefaultValue, true);
    if (Source.newMinValue) Target.MinValue().Assign(&Source.MinValue, true);
    if (Source.newMaxValue) Target.MaxValue().Assign(&Source.MaxValue, true);
}

// ---- Column-definition list ------------------------------------------------------------------------

void TQRDDDLTableManipulation::ParseFieldDefinitions() {
    const auto raiseEnd = [this] { RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum}); };
    // When bLeftParethesis is set, the opening parenthesis is already behind and Token stands on
    // the first name. Otherwise Token must be the parenthesis itself.
    if (!bLeftParethesis) {
        if (Token.TokenType == tktNone) raiseEnd();
        if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30226, u"(");
    }
    // With the parenthesis already consumed, the first pass takes Token as it is. Otherwise the
    // first pass goes to the else branch, where "(" is stepped over just as the "," between
    // entries is.
    bool first = bLeftParethesis;
    for (;;) {
        if (first) {
            first = false;
            if (!IsNameOrKeywordToken(Token)) RaiseAtToken(30227, query_msg::FieldNameExpected);
        } else {
            // Every entry leaves Token on the "," or ")" after it. The closing parenthesis is
            // consumed here, so the caller continues with the token that follows the list.
            if (Token.TokenType == tktRightParenthesis) {
                GetNextToken();
                return;
            }
            // A list the command ends inside is incomplete.
            if (Token.TokenType == tktNone) raiseEnd();
            ExpectNextToken(NameOrKeywordKinds, 30227, query_msg::FieldNameExpected);
        }
        // The primary key attempt must come first: on a CONSTRAINT that is not a primary key it
        // moves the lexer back to that word, so the foreign key attempt can read the clause from
        // its start.
        if (ParsePrimaryKeyConstraint() || ParseForeignKeyConstraint()) {
            // A clause ends at the list's "," or ")".
            if (Token.TokenType == tktNone) raiseEnd();
            if (!IsListEnd(Token)) RaiseAtToken(30229, query_msg::CloseOrCommaExpected);
            continue;
        }
        // No check of the list end is needed after this call, because ParseColumnOptions returns
        // only on "," or ")".
        ParseColumn();
    }
}

void TQRDDDLTableManipulation::ParseColumn() {
    // The column is added to the list before its type is read, so the options parsed below write
    // straight into the stored entry. If one of them raises, the partly filled entry stays in
    // SQLFieldDefs.
    TSQLFieldDef& def = *SQLFieldDefs.AddCreated();
    def.FieldName = Token.Text;
    ExpectNextToken({tktString, tktBracketedString, tktBackQuotedString, tktReservedWord}, 30228, MsgFieldTypeExpected);
    ParseFieldType(def);
    ParseColumnOptions(def);
}

std::u16string TQRDDDLTableManipulation::SignedNumberText() {
    // A sign arrives as a token of its own, so "-" and "5" are joined to "-5". Token is left on
    // the number, not on the sign, which lets ParseInteger test its type afterwards.
    if (Token.TokenType != tktString || (Token.Text != u"-" && Token.Text != u"+")) return Token.Text;
    const std::u16string sign = Token.Text;
    ExpectNextToken({}, 30161, 0);
    return sign + Token.Text;
}

// Entered with Token on the option word, and left with Token on the number itself. The callers
// rely on this: they make the step to the next token themselves.
int64_t TQRDDDLTableManipulation::ParseInteger() {
    ExpectNextToken({}, 30161, 0);
    const std::u16string text = SignedNumberText();
    // Tests the token after any sign, so a sign followed by a word is refused here and not by the
    // cast.
    if (Token.TokenType != tktInt) RaiseAtToken(30292, query_msg::IntegerExpected);
    try {
        TQRDVariant value(bftUnknown);
        value.SetAsWideString(text);
        value.Cast(bftSignedInt64);
        return value.AsInt64();
    } catch (const EQRDException&) {
        // Digits that do not fit into Int64 make the cast throw. That error is replaced by one
        // tied to the token.
        RaiseAtToken(30291, query_msg::IntegerExpected);
    }
}

// Entered with Token on the type word and left on the first token after the whole type, including
// its length, scale or autoincrement options. ParseColumnOptions starts from there.
void TQRDDDLTableManipulation::ParseFieldType(TSQLFieldDef& Def) {
    const std::u16string word = UpperCaseWide(Token.Text);
    if (word == u"GUID") {
        Def.FieldType = aftChar;
        Def.Length = 38;
        Def.newFieldType = Def.newLength = true;
        GetNextToken();
        return;
    }
    // No decimal type is stored: the precision and scale only choose among integer types and
    // aftExtended, and are then forgotten.
    if (word == u"DECIMAL" || word == u"NUMERIC") {
        int64_t precision = 0, scale = 0;
        // This step is taken whether or not a parenthesis follows. Without one, Token already
        // stands on the next option, so the else branch must not advance again.
        if (GetNextToken() && Token.TokenType == tktLeftParenthesis) {
            ExpectNextToken({tktInt}, 12517, MsgSizeExpected);
            precision = DecimalOrZero(Token.Text);
            ExpectNextToken({}, 12518, 0);
            if (!IsListEnd(Token)) RaiseExpected(12518, u", or )");
            if (Token.TokenType == tktComma) {
                ExpectNextToken({tktInt}, 12519, MsgSizeExpected);
                scale = DecimalOrZero(Token.Text);
                ExpectNextToken({tktRightParenthesis}, 12520, MsgCloseExpected);
            }
            GetNextToken();
        } else {
            // Falls into the range up to 9 below and so gives aftInteger.
            precision = 5;  // no precision: an integer
        }
        // DECIMAL(10,2) has a scale and becomes aftExtended. DECIMAL(4) gives aftSmallint,
        // DECIMAL(9) and DECIMAL(9,0) give aftInteger, and DECIMAL(10) gives aftLargeint.
        if (scale > 0)
            Def.FieldType = aftExtended;
        else
            Def.FieldType = precision <= 2 ? aftShortint : precision <= 4 ? aftSmallint : precision <= 9 ? aftInteger : aftLargeint;
        // The zero length is flagged as new, so CopyToAdvFieldDef writes size 0 over whatever the
        // target holds.
        Def.Length = 0;
        Def.newFieldType = Def.newLength = true;
        return;
    }
    Def.FieldType = TypeOfName(Token.Text);
    Def.newFieldType = true;
    // Checked before any further step, while Token is still the unknown type word that the error
    // refers to.
    if (Def.FieldType == aftUnknown) RaiseAtToken(30232, MsgUnknownFieldType);
    if (NeedsLength(Def.FieldType)) {
        ExpectNextToken({tktLeftParenthesis}, 30233, query_msg::OpenParenthesisExpected);
        ExpectNextToken({tktInt}, 30235, MsgDecimalExpected);
        // A length such as 3000000000 converts to Int64 but raises in InRange, before the
        // narrowing to 32 bits.
        Def.Length = static_cast<int32_t>(InRange(DecimalOrZero(Token.Text), bftSignedInt32));
        Def.newLength = true;
        ExpectNextToken({tktRightParenthesis}, 30236, query_msg::CloseOrCommaExpected);
    }
    // Token stands on the type word, or on the ")" of a length; one step leaves either behind.
    GetNextToken();
    if (IsAutoincType(Def.FieldType) && Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(Def);
}

void TQRDDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
    const auto advance = [this] {
        if (!GetNextToken()) RaiseQRDError(30290, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    };
    // Each option ends with Token on its own last token, and the loop makes the step. For
    // "(INCREMENT 5, INITIALVALUE 10)" ParseInteger stops on 5, the next pass steps to the comma,
    // skips it and reads INITIALVALUE. The ")" is consumed before returning.
    for (;;) {
        advance();
        if (Token.TokenType == tktRightParenthesis) {
            GetNextToken();
            return;
        }
        // The comma is skipped when present but not demanded, so options may also follow one
        // another directly.
        if (Token.TokenType == tktComma) advance();
        if (IsReservedWord(Token, rwINCREMENT)) {
            Def.AutoincIncrement = ParseInteger();
            Def.newAutoincIncrement = true;
        } else if (IsReservedWord(Token, rwINITIALVALUE)) {
            Def.AutoincLastValue = ParseInteger();
            Def.newAutoincLastValue = true;
        } else if (IsReservedWord(Token, rwMINVALUE)) {
            Def.AutoincMinValue = ParseInteger();
            Def.newAutoincMinValue = true;
        } else if (IsReservedWord(Token, rwMAXVALUE)) {
            Def.AutoincMaxValue = ParseInteger();
            Def.newAutoincMaxValue = true;
        } else if (IsReservedWord(Token, rwNOMINVALUE)) {
            // Inside the autoincrement options, "no minimum" is stored as 0 and "no maximum" as
            // the largest Int64. The column options of the same names store NULL instead, in
            // MinValue and MaxValue.
            Def.AutoincMinValue = 0;
            Def.newAutoincMinValue = true;
        } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
            Def.AutoincMaxValue = 9223372036854775807LL;
            Def.newAutoincMaxValue = true;
        } else if (IsReservedWord(Token, rwCYCLED) || IsReservedWord(Token, rwNOCYCLED)) {
            Def.AutoincCycled = IsReservedWord(Token, rwCYCLED);
            Def.newAutoincCycled = true;
        } else if (Def.FieldType == aftAutoInc) {
            // Reached only when no option word matched. A width is accepted while the type is
            // still the plain aftAutoInc; once it has become, say, aftAutoIncWord, a further width
            // word raises 30294.
            const TQRDAdvancedFieldType sized = AutoincOfWidth(TypeOfName(Token.Text));
            if (sized == aftUnknown) RaiseAtToken(30295, MsgUnsupportedAutoinc);
            Def.FieldType = sized;
        } else {
            RaiseAtToken(30294, query_msg::UnexpectedToken);
        }
    }
}

// Moves from the last token of one option to the start of the next, or to the end of the column.
// Other kinds of token, such as a number or "(", are refused here.
void TQRDDDLTableManipulation::OptionCommonStep() {
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktBackQuotedString, tktReservedWord,
                     tktRightParenthesis, tktComma},
                    30229, query_msg::CloseOrCommaExpected);
}

void TQRDDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& Def) {
    // Options come in two kinds. Some stop on their own last token and need OptionCommonStep;
    // others have already moved on and use continue. In NOT NULL DEFAULT 5 the first stops on NULL
    // and is stepped to DEFAULT, which itself leaves the token after 5 current. Mixing the kinds
    // up would skip or repeat a token.
    for (;;) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        // The list end is left current, because ParseFieldDefinitions decides from it whether
        // another entry follows.
        if (IsListEnd(Token)) return;
        if (IsReservedWord(Token, rwCONSTRAINT) || IsReservedWord(Token, rwNOT) || IsReservedWord(Token, rwNULL)) {
            ParseNullConstraint(Def);
        } else if (IsReservedWord(Token, rwBLOBBLOCKSIZE)) {
            Def.BlobBlockSize = static_cast<int32_t>(InRange(ParseInteger(), bftSignedInt32));
            Def.newBlobBlockSize = true;
        } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONMODE)) {
            // The range check comes before the narrowing: a mode of 300 raises instead of being
            // stored as 44.
            Def.BlobCompressionMode = static_cast<uint8_t>(InRange(ParseInteger(), bftUnsignedInt8));
            Def.newBlobCompressionMode = true;
        } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONALGORITHM)) {
            ExpectNextToken({}, 30161, 0);
            Def.BlobCompressionAlgorithm = StrToCompressionAlgorithm(platform::WideToUtf8(Token.Text));
            Def.newBlobCompressionAlgorithm = true;
        } else if (ParseDefaultValue(Def) || ParseMinValue(Def) || ParseMaxValue(Def) || ParseFieldPrimaryKey(Def) ||
                   ParseFieldUnique(Def)) {
            continue;  // these leave the next option current
        }
        // Also the step past a word that is no option (COLLATE x, a constraint name).
        OptionCommonStep();
    }
}

void TQRDDDLTableManipulation::ParseNullConstraint(TSQLFieldDef& Def) {
    // Stays -1 unless the clause opened with CONSTRAINT. Only then is there a position to return
    // to at the end.
    int32_t mark = -1;
    if (IsReservedWord(Token, rwCONSTRAINT)) {
        mark = LLex->GetCurrentTokenNo();
        GetNextToken();
        // A word after CONSTRAINT that is neither NOT nor NULL is taken as the constraint name and
        // passed over. The name itself is not stored.
        if (!IsReservedWord(Token, rwNOT) && !IsReservedWord(Token, rwNULL)) GetNextToken();
    }
    if (IsReservedWord(Token, rwNOT)) {
        ExpectNextToken({}, 30161, 0);
        if (Token.TokenType != tktReservedWord)
            RaiseQRDError(30237, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        if (!IsReservedWord(Token, rwNULL)) RaiseAtToken(2011, MsgNotNullExpected);
        Def.Required = true;
        Def.newRequired = true;
    } else if (IsReservedWord(Token, rwNULL)) {
        // An explicit NULL also sets the flag, so it overwrites Required in the target, whereas a
        // column without the clause leaves it alone.
        Def.Required = false;
        Def.newRequired = true;
    } else if (mark >= 0) {
        // Not a NULL clause: the name is skipped as a word and the clause after it read.
        LLex->SetCurrentTokenNo(mark, Token);
    }
}

bool TQRDDDLTableManipulation::ParseDefaultValue(TSQLFieldDef& Def) {
    if (!IsReservedWord(Token, rwDEFAULT)) return false;
    ExpectNextToken({}, 30161, 0);
    // The flag serves as the marker for a repeated clause, so DEFAULT NULL counts as a first
    // default too.
    if (Def.newDefaultValue) RaiseQRDError(30299, MsgDefaultTwice, {Def.FieldName});
    Def.newDefaultValue = true;
    if (IsReservedWord(Token, rwNULL)) {
        Def.DefaultValue.SetNull();
        // This path never hands the lexer to an expression, so it has to step past NULL itself.
        GetNextToken();
        return true;
    }
    std::unique_ptr<TQRDExpression> expression = NewExpression();
    try {
        // The expression reads from the lexer directly and does not update Token. That is why
        // GetCurrentToken follows on both the normal and the failing path.
        expression->ParseForValueExpression(LLex);
        TQRDVariant* value = expression->GetValue(true);
        if (value == nullptr)
            Def.DefaultValue.SetNull();
        else
            Def.DefaultValue.Assign(value, true);
        // The default is converted to the storage type of the column, which works because the type
        // is parsed before the options. NULL and types without a known base type are left
        // unconverted.
        const TQRDBaseFieldType storage = AdvancedToBaseFieldType(Def.FieldType);
        if (!Def.DefaultValue.IsNull() && storage != bftUnknown) Def.DefaultValue.Cast(storage);
    } catch (...) {
        // Brings Token back in line with the lexer before the error travels on, so a handler sees
        // the position actually reached.
        GetCurrentToken();
        throw;
    }
    GetCurrentToken();
    return true;
}

// Returns false without moving when the word is not its own, which lets ParseColumnOptions try the
// next reader. After a match the following token is current.
bool TQRDDDLTableManipulation::ParseMinValue(TSQLFieldDef& Def) {
    if (IsReservedWord(Token, rwMINVALUE)) {
        ExpectNextToken({}, 30161, 0);
        Def.MinValue.SetAsWideString(SignedNumberText());
        Def.MinValue.Cast(bftSignedInt64);
    } else if (IsReservedWord(Token, rwNOMINVALUE)) {
        // The flag is still set below, so NOMINVALUE clears the minimum in the target, while
        // leaving the clause out keeps the one already there.
        Def.MinValue.SetNull();
    } else {
        return false;
    }
    Def.newMinValue = true;
    GetNextToken();
    return true;
}

// Works as ParseMinValue does: a signed number is stored as Int64 whatever the column type, and
// NOMAXVALUE stores NULL with the flag set.
bool TQRDDDLTableManipulation::ParseMaxValue(TSQLFieldDef& Def) {
    if (IsReservedWord(Token, rwMAXVALUE)) {
        ExpectNextToken({}, 30161, 0);
        Def.MaxValue.SetAsWideString(SignedNumberText());
        Def.MaxValue.Cast(bftSignedInt64);
    } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
        Def.MaxValue.SetNull();
    } else {
        return false;
    }
    Def.newMaxValue = true;
    GetNextToken();
    return true;
}

bool TQRDDDLTableManipulation::ParseTableComment() {
    if (!IsReservedWord(Token, rwCOMMENT)) return false;
    ExpectNextToken(NameOrKeywordKinds, 11963, MsgCommentExpected);
    // COMMENT NULL stores an empty comment.
    FComment = IsReservedWord(Token, rwNULL) ? std::u16string() : Token.Text;
    GetNextToken();
    return true;
}

// ---- Keys ---------------------------------------------------------------------------------------------

void TQRDDDLTableManipulation::RefuseKeyClause(std::u16string_view Clause) const {
    // An empty FKeysRefusedIn allows every key clause. With ADD in it, PRIMARY KEY and FOREIGN KEY
    // raise 12633 while UNIQUE passes.
    if (FKeysRefusedIn.empty()) return;
    // ADD applies a UNIQUE column; the other clauses would be dropped without a word.
    if (Clause == u"UNIQUE" && FKeysRefusedIn == u"ADD") return;
    RaiseQRDErrorText(12633, TextKeyNotInAlter, {Clause, FKeysRefusedIn, Token.LineNum, Token.ColumnNum});
}

void TQRDDDLTableManipulation::ParseKeyModifiers(TQRDIndexField& Field) {
    // Steps before it looks, so it is entered on the token in front of the modifiers and left on
    // the first token that is not one. Modifiers may come in any order, and of two that contradict
    // each other the last one wins.
    for (;;) {
        ExpectNextToken({}, 30161, 0);
        if (IsReservedWord(Token, rwASC))
            Field.desc = false;
        else if (IsReservedWord(Token, rwDESC))
            Field.desc = true;
        else if (IsReservedWord(Token, rwCASE))
            Field.nocase = false;
        else if (IsReservedWord(Token, rwNOCASE))
            Field.nocase = true;
        else
            return;
    }
}

bool TQRDDDLTableManipulation::ParseFieldPrimaryKey(TSQLFieldDef& Def) {
    if (!IsReservedWord(Token, rwPRIMARY)) return false;
    RefuseKeyClause(u"PRIMARY KEY");
    CheckKeyColumnName(Def.FieldName, Token);
    TToken next;
    // KEY is optional. Looking ahead without moving leaves Token on the last word of the clause,
    // KEY or PRIMARY, which is where ParseKeyModifiers must begin.
    if (LLex->LookNextToken(next) && IsReservedWord(next, rwKEY)) GetNextToken();
    TQRDIndexField field;
    field.FieldName = Def.FieldName;
    ParseKeyModifiers(field);
    // The field is appended, not assigned: PRIMARY KEY on columns A and B makes one key over A and
    // B, in the order written.
    PrimaryKeyFields.push_back(field);
    Def.newPrimaryKey = Def.PrimaryKey = true;
    return true;
}

bool TQRDDDLTableManipulation::ParseFieldUnique(TSQLFieldDef& Def) {
    if (!IsReservedWord(Token, rwUNIQUE)) return false;
    RefuseKeyClause(u"UNIQUE");
    CheckKeyColumnName(Def.FieldName, Token);
    Def.newUnique = Def.Unique = true;
    // Each column listed here gets an index of its own in AddUniqueIndexes.
    UniqueFields.Add(Def.FieldName);
    GetNextToken();
    return true;
}

bool TQRDDDLTableManipulation::ParsePrimaryKeyConstraint() {
    std::u16string name;
    if (IsReservedWord(Token, rwCONSTRAINT)) {
        // Remembers the word CONSTRAINT, since the clause may turn out to be a foreign key.
        // Returning false then leaves lexer and Token as they were found.
        const int32_t mark = LLex->GetCurrentTokenNo();
        GetNextToken();
        if (!IsReservedWord(Token, rwPRIMARY)) {
            name = Token.Text;
            GetNextToken();
        }
        if (!IsReservedWord(Token, rwPRIMARY)) {
            LLex->SetCurrentTokenNo(mark, Token);
            return false;
        }
    }
    if (!IsReservedWord(Token, rwPRIMARY)) return false;
    RefuseKeyClause(u"PRIMARY KEY");
    ExpectNextToken({}, 30161, 0);
    if (IsReservedWord(Token, rwKEY)) ExpectNextToken({}, 30161, 0);
    // A name may stand after CONSTRAINT or directly before the parenthesis. When both are given,
    // the later one replaces this one.
    if (!name.empty()) PrimaryIndexName = name;
    if (Token.TokenType != tktLeftParenthesis) {
        PrimaryIndexName = Token.Text;
        ExpectNextToken({}, 30161, 0);
    }
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30327, query_msg::OpenParenthesisExpected);
    for (;;) {
        ExpectNextToken(NameOrKeywordKinds, 30244, query_msg::FieldNameExpected);
        CheckKeyColumnName(Token.Text, Token);
        TQRDIndexField field;
        field.FieldName = Token.Text;
        // Also makes the step past the column name, so Token must be on "," or ")" afterwards. In
        // (A DESC, B) it returns on the comma after DESC for A and on ")" for B.
        ParseKeyModifiers(field);
        PrimaryKeyFields.push_back(field);
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType != tktComma) RaiseAtToken(30245, query_msg::CloseOrCommaExpected);
    }
    GetNextToken();
    return true;
}

bool TQRDDDLTableManipulation::ParseForeignKeyConstraint() {
    TQRDForeignKeyDef* def = nullptr;
    const auto addDef = [this]() -> TQRDForeignKeyDef* {
        // Created with the first definition, so the pointer stays null for a statement without
        // any; Assign relies on that.
        if (FForeignKeyDefs == nullptr) FForeignKeyDefs = std::make_unique<TQRDForeignKeyDefs>();
        return FForeignKeyDefs->AddForeignKeyDef();
    };
    if (IsReservedWord(Token, rwCONSTRAINT)) {
        GetNextToken();
        if (!IsReservedWord(Token, rwFOREIGN)) {
            def = addDef();
            def->Name = Token.Text;
            GetNextToken();
        }
    }
    if (!IsReservedWord(Token, rwFOREIGN)) return false;
    RefuseKeyClause(u"FOREIGN KEY");
    ExpectNextToken({}, 30161, 0);
    if (!IsReservedWord(Token, rwKEY)) RaiseExpected(11467, u"KEY");
    ExpectNextToken({}, 30161, 0);
    // A name after CONSTRAINT has already created the definition. Adding one only when there is
    // none keeps it to one definition per clause.
    if (def == nullptr) def = addDef();
    if (Token.TokenType != tktLeftParenthesis) {
        // A name written before the parenthesis replaces the one given after CONSTRAINT.
        def->Name = Token.Text;
        ExpectNextToken({}, 30161, 0);
    }
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(11468, query_msg::OpenParenthesisExpected);
    std::u16string columns;
    for (;;) {
        ExpectNextToken(NameKinds, 11469, query_msg::FieldNameExpected);
        CheckKeyColumnName(Token.Text, Token);
        // Columns A and B are stored as "A;B", with a semicolon and not the comma used in index
        // definitions.
        columns += (columns.empty() ? u"" : u";") + Token.Text;
        ExpectNextToken({tktComma, tktRightParenthesis}, 11470, query_msg::CloseOrCommaExpected);
        if (Token.TokenType == tktRightParenthesis) break;
    }
    def->Columns = columns;
    ExpectNextToken({}, 30161, 0);
    if (!IsReservedWord(Token, rwREFERENCES)) RaiseExpected(11477, u"REFERENCES");
    ExpectNextToken(NameKinds, 11478, query_msg::TableNameExpected);
    def->ReferencedTableName = Token.Text;
    GetNextToken();
    // MATCH is optional but is read only here, before the ON clauses. Without it MatchType keeps
    // the value the new definition came with.
    if (IsReservedWord(Token, rwMATCH)) {
        ExpectNextToken({}, 30161, 0);
        if (IsReservedWord(Token, rwFULL))
            def->MatchType = fkmtFull;
        else if (IsReservedWord(Token, rwPARTIAL))
            def->MatchType = fkmtPartial;
        else
            RaiseExpected(11471, u"FULL or PARTIAL");
        GetNextToken();
    }
    // Allows one UPDATE and one DELETE action in either order. ON DELETE CASCADE ON UPDATE SET
    // NULL passes, because the second kind differs from firstUpdate; a second ON DELETE raises
    // 11473. After two actions the loop stops, and a third ON is refused by the caller as neither
    // "," nor ")".
    bool first = true, firstUpdate = false;
    while (IsReservedWord(Token, rwON)) {
        ExpectNextToken({}, 30161, 0);
        const bool update = IsReservedWord(Token, rwUPDATE);
        if (!update && !IsReservedWord(Token, rwDELETE)) RaiseExpected(first ? 11472 : 11473, u"UPDATE or DELETE");
        if (!first && update == firstUpdate) RaiseExpected(11473, u"UPDATE or DELETE");
        ExpectNextToken({}, 30161, 0);
        ParseForeignKeyAction(update, *def);
        if (!first) break;
        first = false;
        firstUpdate = update;
    }
    return true;
}

void TQRDDDLTableManipulation::ParseForeignKeyAction(bool Update, TQRDForeignKeyDef& Def) {
    // This start value is not stored: each accepted branch sets its own action and the others
    // raise.
    TQRDForeignKeyAction action = fkaDefault;
    if (IsReservedWord(Token, rwCASCADE)) {
        action = fkaCascade;
    } else if (IsReservedWord(Token, rwSET)) {
        ExpectNextToken({}, 30161, 0);
        if (IsReservedWord(Token, rwNULL))
            action = fkaSetNull;
        else if (IsReservedWord(Token, rwDEFAULT))
            action = fkaSetDefault;
        else
            RaiseExpected(11474, u"NULL or DEFAULT");
    } else if (IsReservedWord(Token, rwNO)) {
        ExpectNextToken({}, 30161, 0);
        if (!IsReservedWord(Token, rwACTION)) RaiseExpected(11475, u"ACTION");
        action = fkaNoAction;
    } else {
        RaiseExpected(11476, u"CASCADE or SET or NO");
    }
    (Update ? Def.UpdateAction : Def.DeleteAction) = action;
    // Steps past the last word of the action, so the loop in ParseForeignKeyConstraint can test
    // for another ON.
    GetNextToken();
}

// ---- Index definitions -----------------------------------------------------------------------------------

void TQRDDDLTableManipulation::AddPrimaryKeyIndex(TQRDTable& Table, bool ForRebuild) const {
    // Without key columns no index is added, even if a name was set.
    if (PrimaryKeyFields.empty()) return;
    std::vector<std::u16string> fields, descending, caseInsensitive;
    std::u16string base = u"C_PK";
    for (const TQRDIndexField& field : PrimaryKeyFields) {
        fields.push_back(field.FieldName);
        if (field.desc) descending.push_back(field.FieldName);
        if (field.nocase) caseInsensitive.push_back(field.FieldName);
        // The columns become part of the generated name: a key over A and B starts from
        // "C_PK$A$B". This base is used only when the statement gave no name.
        base += u"$" + field.FieldName;
    }
    const std::u16string name = PrimaryIndexName.empty() ? UniqueIndexName(Table, base) : PrimaryIndexName;
    // For (A DESC, B NOCASE) the fields are "A,B", the descending list is "A" and the
    // case-insensitive list is "B".
    AddIndexDef(Table, ForRebuild, name, Joined(fields), platform::TIndexOptions{platform::ixPrimary}, Joined(descending),
                Joined(caseInsensitive));
}

void TQRDDDLTableManipulation::AddUniqueIndexes(TQRDTable& Table, bool ForRebuild) const {
    // Gives one single-column index per UNIQUE column, so A and B are each unique alone, not as a
    // pair. Each name is chosen after the previous index was added, so it is also checked against
    // those.
    for (int32_t i = 0; i < UniqueFields.Count(); ++i) {
        const std::u16string column = UniqueFields.GetStrings(i);
        AddIndexDef(Table, ForRebuild, UniqueIndexName(Table, u"C_Unique$" + column), column,
                    platform::TIndexOptions{platform::ixUnique}, u"", u"");
    }
}

}  // namespace qrd
