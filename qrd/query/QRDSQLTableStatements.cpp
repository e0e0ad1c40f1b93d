// CREATE, DROP, EMPTY, ALTER and RENAME TABLE: their grammar after the dispatcher's words
// and their work through a table component.

#include "qrd/query/QRDSQLTableStatements.h"

#include <exception>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

// The Msg constants are message ids, passed second to RaiseQRDError; the error code goes first,
// either as a literal or as ErrCreateInTransaction. One message may serve several codes:
// MsgActionExpected goes out under both 30252 and 30253.
constexpr int32_t MsgTableExists = 64673;
constexpr int32_t ErrCreateInTransaction = 10838;
constexpr int32_t MsgCreateFailed = 64674;
constexpr int32_t MsgDropFailed = 64675;
constexpr int32_t MsgEmptyFailed = 64826;
constexpr int32_t MsgAlterFailed = 64676;
constexpr int32_t MsgActionExpected = 64677;
constexpr int32_t MsgRestructureFailed = 64687;
constexpr int32_t MsgFieldNotFound = 64695;
constexpr int32_t MsgFieldExists = 64696;
constexpr int32_t MsgConstraintNameExpected = 65140;

// The inner error's whole message; a foreign error's text.
std::u16string MessageOf(const std::exception& Error) {
    // The library's own exceptions hold their message as wide text, so it is taken unconverted;
    // the narrow what() of other exceptions is read as UTF-8.
    if (const auto* own = dynamic_cast<const platform::Exception*>(&Error)) return own->Message();
    return platform::Utf8ToWide(Error.what());
}

// Runs Step; an error it raises passes on as Code with the error's message as argument.
template <typename Step>
void Wrapped(int32_t Code, int32_t MessageId, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        // The caller sees Code, not the inner error's code. A duplicate column raised as 30351 in
        // RunAction therefore leaves ALTER TABLE as 30265, with the 30351 message as its argument.
        // Checks whose own code must reach the caller have to stand outside Wrapped.
        RaiseQRDError(Code, MessageId, {MessageOf(error)});
    }
}

// Advances past the word after which nothing is a blank statement (Code).
void PastFirstWord(TQRDSQLCommand& Statement, int32_t Code) {
    if (!Statement.GetNextToken()) RaiseQRDError(Code, query_msg::BlankCommand);
}

// IF [NOT] EXISTS at the current token: true when read, the token after it current.
bool ParseIfExists(TQRDSQLCommand& Statement, bool Not, int32_t NotCode, int32_t ExistsCode) {
    // Nothing is consumed on false, so the caller can go straight on to the table name.
    if (!IsReservedWord(Statement.Token, rwIF)) return false;
    Statement.ExpectNextToken({}, 30161, 0);
    // CREATE passes Not as true and accepts only IF NOT EXISTS; DROP and EMPTY pass false and
    // accept only IF EXISTS. With false, NotCode is never used, which is why those callers give 0
    // for it.
    if (Not) {
        if (!IsReservedWord(Statement.Token, rwNOT)) Statement.RaiseExpected(NotCode, u"NOT EXISTS");
        Statement.ExpectNextToken({}, 30161, 0);
    }
    if (!IsReservedWord(Statement.Token, rwEXISTS)) Statement.RaiseExpected(ExistsCode, u"EXISTS");
    // A table name has to follow the clause, so running out of text here is an error and not a
    // normal end.
    Statement.ExpectNextToken({}, 30161, 0);
    return true;
}

[[noreturn]] void RaiseEnd(const TToken& At) {
    RaiseQRDError(30161, query_msg::UnexpectedEnd, {At.LineNum, At.ColumnNum});
}

// The ")" that closes a list the action opened, passed.
void PastClosingParenthesis(TQRDSQLCommand& Statement) {
    // The end of the text is told apart from a wrong token: "DROP (a" gives 30161, while "DROP (a
    // b" gives 30245.
    if (Statement.Token.TokenType == tktNone) RaiseEnd(Statement.Token);
    if (Statement.Token.TokenType != tktRightParenthesis)
        Statement.RaiseAtToken(30245, query_msg::CloseOrCommaExpected);
    Statement.GetNextToken();
}

}  // namespace

// ---- CREATE TABLE ------------------------------------------------------------------------------------

TQRDDDLCreateTable::TQRDDDLCreateTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                       TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    // Parsing starts in the body of the most derived constructor, because a virtual call made
    // while the base is still under construction would not reach this class's Parse.
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLCreateTable::CreateCopy() const {
    // The copy starts without a lexer and with only the database parameters and stored function;
    // what was parsed comes over through Assign. A new parsed member must therefore be added to
    // Assign as well.
    return std::make_unique<TQRDDDLCreateTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLCreateTable::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    // The cast is unchecked, so Source must be a TQRDDDLCreateTable. The same rule holds for the
    // Assign of the other statements here.
    FIfNotExists = static_cast<const TQRDDDLCreateTable&>(*Source).FIfNotExists;
}

void TQRDDDLCreateTable::Parse() {
    PastFirstWord(*this, 30249);
    // 12464 reports a missing NOT, 12465 a missing EXISTS.
    FIfNotExists = ParseIfExists(*this, true, 12464, 12465);
    ParseTableName();
    ParseFieldDefinitions();
    ParseTableComment();
    // The inherited Parse is the end check, so it has to come last: called earlier, it would
    // refuse the column list or the COMMENT clause as left-over text.
    TQRDDDLTableManipulation::Parse();
}

void TQRDDDLCreateTable::ExecSQL(bool, bool, bool&) {
    RowsAffected = 0;
    std::unique_ptr<TQRDTable> table = NewTable();
    // Existence is tested before the transaction rule, so CREATE TABLE IF NOT EXISTS on a table
    // that is already there does nothing and succeeds even inside a transaction.
    if (!table->Exists()) {
        // A disk table's structure is no part of a transaction: made inside one, it
        // would outlive the rollback of its rows. Refused as DROP TABLE is there.
        TQRDBaseSession* session = FDatabaseParams.Session;
        // In-memory tables are exempt. The check stands outside Wrapped so that the caller
        // receives 10838 and not 30248.
        if (!table->InMemory() && session != nullptr && session->InTransaction())
            RaiseQRDError(ErrCreateInTransaction, LocalMsgInsideTransaction);
        // Built whole by the component: a failure leaves no table.
        Wrapped(30248, MsgCreateFailed, [&] {
            // Keys, indexes, foreign keys and the comment are all set on the component before
            // CreateTable, which builds the table from them in one go. A definition added after
            // that call would not be part of the new table.
            AddPrimaryKeyIndex(*table);
            AddUniqueIndexes(*table);
            // The pointer may be null, so it is tested before Count is read.
            if (FForeignKeyDefs != nullptr && FForeignKeyDefs->Count() > 0)
                table->ForeignKeyDefs()->Assign(FForeignKeyDefs.get());
            table->SetComment(FComment);
            table->CreateTable();
        });
    } else if (!FIfNotExists) {
        RaiseQRDError(30247, MsgTableExists, {table->TableName()});
    }
}

// ---- DROP TABLE ---------------------------------------------------------------------------------------

TQRDDDLDropTable::TQRDDDLDropTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                   TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLDropTable::CreateCopy() const {
    return std::make_unique<TQRDDDLDropTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLDropTable::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    FCascade = static_cast<const TQRDDDLDropTable&>(*Source).FCascade;
}

void TQRDDDLDropTable::Parse() {
    PastFirstWord(*this, 30251);
    // A missing table is never an error for DROP TABLE: IF EXISTS changes nothing.
    (void)ParseIfExists(*this, false, 0, 12463);
    ParseTableName();
    if (IsReservedWord(Token, rwCASCADE) || IsReservedWord(Token, rwRESTRICT)) {
        // RESTRICT is read and stored as false, so it asks for the same DeleteTable(false) that a
        // plain refusal to cascade would.
        FCascade = IsReservedWord(Token, rwCASCADE);
        GetNextToken();
    }
    TQRDDDLTableManipulation::Parse();
}

void TQRDDDLDropTable::ExecSQL(bool, bool, bool&) {
    RowsAffected = 0;
    // Everything, including the making of the component, runs inside Wrapped, so each standard
    // exception raised here comes out as 30250.
    Wrapped(30250, MsgDropFailed, [&] {
        std::unique_ptr<TQRDTable> table = NewTable();
        // Exclusive use is requested before the table is touched, so that the delete does not run
        // beside other users of the table.
        table->SetExclusive(true);
        if (table->Exists()) table->DeleteTable(FCascade);
    });
}

// ---- EMPTY TABLE ---------------------------------------------------------------------------------------

TQRDDDLEmptyTable::TQRDDDLEmptyTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                     TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLEmptyTable::CreateCopy() const {
    return std::make_unique<TQRDDDLEmptyTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLEmptyTable::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    FIfExists = static_cast<const TQRDDDLEmptyTable&>(*Source).FIfExists;
}

void TQRDDDLEmptyTable::Parse() {
    PastFirstWord(*this, 12461);
    FIfExists = ParseIfExists(*this, false, 0, 12462);
    ParseTableName();
    TQRDDDLTableManipulation::Parse();
}

void TQRDDDLEmptyTable::ExecSQL(bool, bool, bool&) {
    RowsAffected = 0;
    std::unique_ptr<TQRDTable> table = NewTable();
    const bool exists = table->Exists();
    // Raised before Wrapped so that a missing table is reported as 12457; failures of the emptying
    // itself come out as 12458.
    if (!exists && !FIfExists) RaiseQRDError(12457, query_msg::TableDoesNotExist, {table->TableName()});
    Wrapped(12458, MsgEmptyFailed, [&] {
        table->SetExclusive(true);
        // With IF EXISTS and no table this is skipped and the statement succeeds. RowsAffected
        // stays 0 even when rows were removed.
        if (exists) table->EmptyTable();
    });
}

// ---- ALTER TABLE ---------------------------------------------------------------------------------------

TQRDDDLAlterTable::TQRDDDLAlterTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                     TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// For a derived statement with its own grammar: RENAME TABLE uses it so that the ALTER grammar
// does not consume the tokens before the derived constructor starts its own parse.
TQRDDDLAlterTable::TQRDDDLAlterTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                     TQRDStoredFunctionBase* aStoredFunction, TNoParse)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {}

TQRDDDLAlterTable::~TQRDDDLAlterTable() = default;

std::unique_ptr<TQRDSQLCommand> TQRDDDLAlterTable::CreateCopy() const {
    return std::make_unique<TQRDDDLAlterTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLAlterTable::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    const auto& source = static_cast<const TQRDDDLAlterTable&>(*Source);
    AlterType = source.AlterType;
    DropColumnNamesList.Assign(&source.DropColumnNamesList);
    RenameColumnOldNamesList.Assign(&source.RenameColumnOldNamesList);
    RenameColumnNewNamesList.Assign(&source.RenameColumnNewNamesList);
    NewTableName = source.NewTableName;
    DropConstraintName = source.DropConstraintName;
    DropConstraintCascade = source.DropConstraintCascade;
    FModifyComment = source.FModifyComment;
}

void TQRDDDLAlterTable::Parse() {
    PastFirstWord(*this, 30261);
    ParseTableName();
    // ParseAlterType settles AlterType and bLeftParethesis, and ParseActionBody depends on both,
    // so the two calls cannot change places.
    ParseAlterType();
    ParseActionBody();
}

void TQRDDDLAlterTable::ParseAlterType() {
    if (Token.TokenType == tktNone) RaiseQRDError(30253, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, MsgActionExpected);
    // A copy is needed because GetNextToken replaces Token while the action word is still being
    // tested further down.
    const TToken action = Token;
    if (IsReservedWord(action, rwADD) || IsReservedWord(action, rwDROP)) {
        const bool add = IsReservedWord(action, rwADD);
        GetNextToken();
        // The parenthesis may stand before COLUMN, as in "ADD (COLUMN a ...)". The flag tells the
        // later parsers that it has been read and that a closing one is due.
        if (Token.TokenType == tktLeftParenthesis) {
            bLeftParethesis = true;
            GetNextToken();
        }
        if (IsReservedWord(Token, rwCOLUMN)) {
            AlterType = add ? atAdd : atDrop;
            GetNextToken();
        } else if (add && IsReservedWord(Token, rwPRIMARY)) {
            // PRIMARY, FOREIGN and CONSTRAINT stay current here, since the constraint parsers
            // called from ParseActionBody begin at that word. DROP CONSTRAINT differs: its word is
            // passed and the constraint's name becomes current.
            AlterType = atAddConstraintPrimaryKey;
        } else if (add && (IsReservedWord(Token, rwFOREIGN) || IsReservedWord(Token, rwCONSTRAINT))) {
            AlterType = atAddConstraintForeignKey;
        } else if (!add && IsReservedWord(Token, rwCONSTRAINT)) {
            AlterType = atDropConstraint;
            GetNextToken();
        } else {
            // COLUMN is optional: "ADD a ..." and "DROP a" are taken as column actions.
            AlterType = add ? atAdd : atDrop;
        }
    } else if (IsReservedWord(action, rwALTER) || IsReservedWord(action, rwMODIFY)) {
        AlterType = atModify;
        GetNextToken();
        // COLUMN is skipped only after ALTER; after MODIFY it stays current for ParseActionBody.
        if (IsReservedWord(action, rwALTER) && IsReservedWord(Token, rwCOLUMN)) GetNextToken();
    } else if (IsReservedWord(action, rwRENAME)) {
        GetNextToken();
        // TO directly after RENAME means the table itself: "RENAME TO t2" renames the table, while
        // "RENAME a TO b" and "RENAME COLUMN a TO b" rename a column.
        if (IsReservedWord(Token, rwTO)) {
            AlterType = atRenameTable;
            GetNextToken();
        } else {
            AlterType = atRenameColumn;
            if (IsReservedWord(Token, rwCOLUMN)) GetNextToken();
        }
    } else {
        RaiseAtToken(30252, MsgActionExpected);
    }
}

// Each action leaves the first token after the statement current, for the processor's
// check of what is left.
void TQRDDDLAlterTable::ParseActionBody() {
    switch (AlterType) {
        case atAdd:
            // Set before the list is parsed, because the key clauses are refused with 12633 while
            // the columns are being read.
            FKeysRefusedIn = u"ADD";
            ParseFieldDefinitions();
            break;
        case atModify:
            // The comment clause is tried first; only when it is absent is the text read as a
            // column list. FModifyComment later sends ExecSQL down a path that does not rebuild
            // the table.
            if (ParseTableComment()) {
                FModifyComment = true;
            } else {
                FKeysRefusedIn = u"MODIFY";
                ParseFieldDefinitions();
            }
            break;
        case atDrop: ParseDropColumns(); break;
        case atRenameColumn: ParseRenameColumn(); break;
        case atRenameTable:
            if (Token.TokenType == tktNone) RaiseEnd(Token);
            NewTableName = Token.Text;
            GetNextToken();
            break;
        case atDropConstraint: ParseDropConstraint(); break;
        case atAddConstraintPrimaryKey:
        case atAddConstraintForeignKey:
            if (Token.TokenType == tktNone) RaiseEnd(Token);
            if (AlterType == atAddConstraintPrimaryKey)
                ParsePrimaryKeyConstraint();
            else
                ParseForeignKeyConstraint();
            if (bLeftParethesis) PastClosingParenthesis(*this);
            break;
        default: break;
    }
}

void TQRDDDLAlterTable::ParseDropColumns() {
    // Covers both places for the parenthesis. In "DROP (COLUMN a, b)" it was already read and the
    // flag is set; in "DROP COLUMN (a, b)" it is still current and is passed on the next line.
    // Either way one closing parenthesis is required.
    const bool parenthesised = bLeftParethesis || Token.TokenType == tktLeftParenthesis;
    if (!bLeftParethesis && parenthesised) GetNextToken();
    if (Token.TokenType == tktNone) RaiseEnd(Token);
    std::unique_ptr<TQRDWideStringList> names;
    ParseFieldNameList(names);
    DropColumnNamesList.Assign(names.get());
    if (parenthesised) PastClosingParenthesis(*this);
}

void TQRDDDLAlterTable::ParseRenameColumn() {
    if (Token.TokenType == tktNone) RaiseEnd(Token);
    // The old and new name lists run in parallel: entry i of one belongs to entry i of the other,
    // and RunAction relies on that. A statement adds one pair.
    RenameColumnOldNamesList.Add(Token.Text);
    ExpectNextToken({}, 30161, 0);
    if (!IsReservedWord(Token, rwTO)) RaiseExpected(30352, u"TO");
    ExpectNextToken({}, 30161, 0);
    RenameColumnNewNamesList.Add(Token.Text);
    GetNextToken();
}

void TQRDDDLAlterTable::ParseDropConstraint() {
    DropConstraintCascade = false;
    if (Token.TokenType == tktNone) RaiseEnd(Token);
    if (!IsNameToken(Token)) RaiseAtToken(11495, MsgConstraintNameExpected);
    DropConstraintName = Token.Text;
    // The statement may end after the name, which leaves the cascade off, the same as RESTRICT.
    if (!GetNextToken()) return;
    if (IsReservedWord(Token, rwCASCADE))
        DropConstraintCascade = true;
    else if (!IsReservedWord(Token, rwRESTRICT))
        RaiseExpected(11496, u"CASCADE or RESTRICT");
    GetNextToken();
}

void TQRDDDLAlterTable::ExecSQL(bool, bool, bool&) {
    RowsAffected = 0;
    if (FDatabaseParams.Session == nullptr) RaiseQRDError(12100, query_msg::NilPointer);
    if (FModifyComment) {
        // The comment is set through the session, without opening the table exclusively or
        // rebuilding it. This runs outside Wrapped, so an error keeps its own code and does not
        // become 30265.
        FDatabaseParams.Session->SetTableComment(TableName, FComment);
        return;
    }
    Wrapped(30265, MsgAlterFailed, [&] {
        // The base version is named on purpose: the override would fill the definitions with the
        // parsed columns, and for ALTER those are only the added or changed ones, not the whole
        // table.
        std::unique_ptr<TQRDTable> table = TQRDSQLCommand::NewTable();
        table->SetExclusive(true);
        // Opening loads the table's definitions and their restructure copies.
        table->Open();
        // The table is closed again before the action runs; the definitions loaded by Open are
        // what RunAction edits.
        table->Close();
        RunAction(*table);
    });
}

void TQRDDDLAlterTable::RunAction(TQRDTable& Table) {
    // Adding, dropping or modifying columns and adding a primary key only edit these restructure
    // definitions; RestructureTable at the end then applies them in one rebuild. The other actions
    // work on the table directly and clear the restructure flag, so no rebuild follows.
    TQRDAdvFieldDefs& columns = *Table.RestructureFieldDefs();
    bool restructure = true;
    switch (AlterType) {
        case atAdd:
            for (const auto& def : SQLFieldDefs.List) {
                // An error here or in the MODIFY loop leaves before RestructureTable, so a list
                // with one bad column rebuilds nothing, even if earlier columns were already
                // entered in the definitions.
                if (columns.Find(def->FieldName) != nullptr) RaiseQRDError(30351, MsgFieldExists, {def->FieldName});
                CopyToAdvFieldDef(*columns.AddFieldDef(), *def);
            }
            // The true argument keeps new indexes out of the table's present definitions, since
            // the rebuild still opens the table in its old structure to copy it.
            AddUniqueIndexes(Table, true);
            break;
        case atDrop:
            for (int32_t i = 0; i < DropColumnNamesList.Count(); ++i)
                columns.DeleteFieldDef(DropColumnNamesList.GetStrings(i));
            break;
        case atModify:
            for (const auto& def : SQLFieldDefs.List) {
                TQRDAdvFieldDef* target = columns.Find(def->FieldName);
                // The message names table and column together: for table orders and column total
                // it reads "orders.total".
                if (target == nullptr) RaiseQRDError(30259, MsgFieldNotFound, {TableName + u"." + def->FieldName});
                CopyToAdvFieldDef(*target, *def);
            }
            break;
        case atAddConstraintPrimaryKey: AddPrimaryKeyIndex(Table, true); break;
        case atRenameColumn:
            for (int32_t i = 0; i < RenameColumnOldNamesList.Count(); ++i)
                Table.RenameField(RenameColumnOldNamesList.GetStrings(i), RenameColumnNewNamesList.GetStrings(i));
            restructure = false;
            break;
        case atRenameTable:
            Table.RenameTable(NewTableName);
            restructure = false;
            break;
        case atDropConstraint:
            Table.DeleteConstraint(DropConstraintName, DropConstraintCascade);
            restructure = false;
            break;
        case atAddConstraintForeignKey:
            for (int32_t i = 0; FForeignKeyDefs != nullptr && i < FForeignKeyDefs->Count(); ++i)
                Table.AddForeignKey(*FForeignKeyDefs->GetForeignKeyDef(i));
            restructure = false;
            break;
        default: restructure = false; break;
    }
    if (!restructure) return;
    std::string log;
    // A false result is turned into an exception with the collected log as its text; Wrapped in
    // ExecSQL then passes that text on under 30265.
    if (!Table.RestructureTable(log)) RaiseQRDError(30347, MsgRestructureFailed, {platform::Utf8ToWide(log)});
}

// ---- RENAME TABLE ---------------------------------------------------------------------------------------

TQRDDDLRenameTable::TQRDDDLRenameTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                       TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLAlterTable(Lexer, aDatabaseParams, aStoredFunction, TNoParse{}) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLRenameTable::CreateCopy() const {
    return std::make_unique<TQRDDDLRenameTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLRenameTable::Parse() {
    // Starts from the current token, where the other statements first step past a word, so the
    // table name must already be near at hand when this parse begins.
    if (!GetCurrentToken()) RaiseQRDError(30354, query_msg::BlankCommand);
    // Fixing the action here lets the execution code of ALTER TABLE do the work: RunAction takes
    // its atRenameTable branch with NewTableName.
    AlterType = atRenameTable;
    ParseTableName();
    if (Token.TokenType == tktNone) RaiseEnd(Token);
    if (!IsReservedWord(Token, rwTO)) RaiseExpected(30355, u"TO");
    ExpectNextToken({}, 30161, 0);
    NewTableName = Token.Text;
    GetNextToken();
}

}  // namespace qrd
