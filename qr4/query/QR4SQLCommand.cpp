/*
 * Gives SQL statements their shared base: it walks the lexer's tokens with error positions, parses
 * names, table targets and expressions, and runs the operator tree of statements that return a
 * result. A statement is parsed first; before an execution its parameter nodes take the query's
 * values and its expressions are reset. The cursor command then builds a tree or reuses the last
 * one, locks the tables, binds an INTO target, executes and unlocks. Parsing methods share the
 * member Token, which holds the last token read, so callers must know which token is current on
 * entry and on return.
 */
#include "qr4/query/QR4SQLCommand.h"

#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {

// A name is a plain, quoted, bracketed or back-quoted string. Reserved words are a kind of their
// own, so a table called like a keyword passes under NameOrKeyword but not under Name unless it is
// quoted.
bool TokenIsOf(const TToken& Token, TQR4TokenKinds Kinds) {
    const bool name = Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
                      Token.TokenType == tktBracketedString || Token.TokenType == tktBackQuotedString;
    switch (Kinds) {
        case TQR4TokenKinds::Name: return name;
        case TQR4TokenKinds::NameOrKeyword: return name || Token.TokenType == tktReservedWord;
        case TQR4TokenKinds::Keyword: return Token.TokenType == tktReservedWord;
        case TQR4TokenKinds::Any: return true;
    }
    return false;
}

namespace {

// Two parameter names alike without regard to case (the same text needs no case mapping).
bool SameNameAnsi(std::string_view A, std::string_view B) {
    return A == B || (A.size() == B.size() && platform::UpperCaseAnsi(A) == platform::UpperCaseAnsi(B));
}

}  // namespace

TQR4SQLCommand::TQR4SQLCommand(TQR4Lexer* Lexer, TQR4Query* Query) : LLex(Lexer), LQuery(Query) {}

TQR4SQLCommand::~TQR4SQLCommand() = default;

// FReopen is up just for the length of this ExecSQL call and falls on both ways out; left up after
// an error, a later plain ExecSQL would take the branch that reuses the old tree.
void TQR4SQLCommand::ReExecSQL(TQR4Query* Query, bool RequestLive, bool& ReadOnly) {
    FReopen = true;
    try {
        ExecSQL(Query, true, RequestLive, ReadOnly);
    } catch (...) {
        FReopen = false;
        throw;
    }
    FReopen = false;
}

void TQR4SQLCommand::UpdateParams(const TQR4SQLParams& SQLParams) {
    const std::string none;
    for (TQR4ExprNode* node : LParamExprNodes) {
        const int32_t index = SQLParams.FindByNameCRC(node->ParamCRC());
        // A node whose name the query does not have keeps the value it had.
        if (index < 0) continue;
        // The CRC finds a candidate; the names decide, so that two names with one CRC
        // never take each other's values. The CRC is the upper-cased name's, so a
        // candidate of the same name is the first parameter of that name.
        TQR4SQLParam* param = SQLParams.Items(index);
        if (!SameNameAnsi(param->Name(), node->ParamName())) param = SQLParams.GetParamByName(node->ParamName());
        if (param == nullptr) continue;
        node->Value.Assign(*param, true);
    }
}

void TQR4SQLCommand::ResetExpressions(const platform::TParams& Params) {
    std::vector<TQR4Expression*> expressions;
    CollectExpressions(expressions);
    for (TQR4Expression* expression : expressions) ResetExpression(*expression, Params, true);
}

void TQR4SQLCommand::ResetExpression(TQR4Expression& Expression, const platform::TParams& Params, bool CopyParams) {
    if (CopyParams) Expression.SetParams(&Params);
    Expression.ResetRunningTotals();
    Expression.ResetSubQueries();
}

bool TQR4SQLCommand::ReadCurrentToken() { return LLex->GetCurrentToken(Token); }

bool TQR4SQLCommand::ReadNextToken() { return LLex->GetNextToken(Token); }

// The arguments go in as text, line, column, so Message needs %s, %d and %d in that order.
void TQR4SQLCommand::RaiseAtToken(int32_t Code, const char* Message) const {
    RaiseQR4ErrorText(Code, Message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

bool TQR4SQLCommand::ExpectNextToken(TQR4TokenKinds Kinds, int32_t ErrorCode, const char* Message) {
    if (!ReadNextToken()) {
        if (ErrorCode == -1) return false;
        RaiseQR4ErrorText(30161, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    }
    if (TokenIsOf(Token, Kinds)) return true;
    if (ErrorCode == -1) return false;
    RaiseAtToken(ErrorCode, Message);
}

// On entry the first name is already current. For "a, b where" the list takes a and b and stops
// with where current; the end of the command closes the list too.
void TQR4SQLCommand::ParseNameList(std::vector<std::string>& List) {
    if (!TokenIsOf(Token, TQR4TokenKinds::Name))
        RaiseAtToken(10408, "Field name expected, but '%s' found at line %d, column %d");
    for (;;) {
        List.push_back(Token.Text);
        if (!ReadNextToken() || Token.TokenType != tktComma) return;
        ExpectNextToken(TQR4TokenKinds::Name, 10406, "Unexpected token '%s' found at line %d, column %d");
    }
}

void TQR4SQLCommand::CheckKeyColumnName(const std::string& Name, int32_t Line, int32_t Column) {
    if (Name.find_first_of(";,") != std::string::npos)
        RaiseQR4ErrorText(12632,
                          "Error - column name '%s' cannot be used in a key or index (it contains ';' or ',') at line "
                          "%d, column %d",
                          {Name, Line, Column});
}

std::unique_ptr<TQR4Expression> TQR4SQLCommand::NewExpression() const {
    auto expression = std::make_unique<TQR4Expression>();
    expression->SetParams(&LQuery->Params());
    expression->SetInMemory(LQuery->InMemory());
    expression->SetDatabaseName(LQuery->DatabaseName());
    expression->SetSessionName(LQuery->SessionName());
    return expression;
}

void TQR4SQLCommand::ParseFieldList(TQR4Fields& Fields) {
    for (;;) {
        std::unique_ptr<TQR4Expression> expression = NewExpression();
        ReadCurrentToken();
        // Parsing the expression moves the lexer past it, so the first token is kept: the errors
        // below point to where the field began, not to what follows it.
        const TToken start = Token;
        expression->ParseForValueExpression(LLex);
        if (!expression->IsField()) {
            Token = start;
            RaiseAtToken(10409, "Field name expected, but '%s' found at line %d, column %d");
        }
        TQR4SelectListItem item;
        expression->GetFieldInfo(item.TableName, item.FieldName);
        CheckKeyColumnName(item.FieldName, start.LineNum, start.ColumnNum);
        Fields.Append(item);
        if (!ReadCurrentToken() || Token.TokenType != tktComma) return;
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 10410, "Unexpected token '%s' found at line %d, column %d");
    }
}

// Leaves the token after the table name current. "MEMORY db . t" sets IntoMemory, first takes db
// as the table, and on seeing the dot followed by a name moves db to DatabaseName and makes t the
// table.
void TQR4SQLCommand::ParseTableName() {
    if (!TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword))
        RaiseAtToken(30230, "Table name expected, but '%s' found at line %d, column %d");
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(TQR4TokenKinds::Name, 30231, "Table name expected, but '%s' found at line %d, column %d");
    }
    TableName = Token.Text;
    if (ReadNextToken() && Token.TokenType == tktDot) {
        TToken after;
        if (LLex->LookNextToken(after) && TokenIsOf(after, TQR4TokenKinds::Name)) {
            ReadNextToken();
            DatabaseName = TableName;
            TableName = Token.Text;
            ReadNextToken();
        } else {
            ReadNextToken();
        }
    }
    if (LQuery->InMemory()) IntoMemory = true;
    // The query's database is the default only where query and target are both in memory or both
    // on disk. A disk query with a MEMORY target keeps DatabaseName empty, as its own database is
    // not where that table lives.
    if (LQuery->InMemory() == IntoMemory && DatabaseName.empty()) DatabaseName = LQuery->DatabaseName();
}

void TQR4SQLCommand::AssignTableToDataSet(TQR4DataSet& DataSet) {
    DataSet.SetInMemory(IntoMemory);
    if (!DatabaseName.empty()) DataSet.SetDatabaseName(DatabaseName);
    if (auto* table = dynamic_cast<TQR4Table*>(&DataSet)) table->SetTableName(TableName);
    // The query's session is handed on only for its own database; the comparison reads the
    // dataset's name, so it has to follow the database assignment above.
    if (!LQuery->SessionName().empty() && LQuery->DatabaseName() == DataSet.DatabaseName())
        DataSet.SetSessionName(LQuery->SessionName());
}

// ---- Cursor commands ----------------------------------------------------------------------------

TQR4SQLCursorCommand::TQR4SQLCursorCommand(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCommand(Lexer, Query) {
    FRequestLive = Query->RequestLive();
}

TQR4SQLCursorCommand::~TQR4SQLCursorCommand() {
    LParamExprNodes.clear();
    RootAO.reset();
}

void TQR4SQLCursorCommand::UpdateParams(const TQR4SQLParams& SQLParams) {
    // The nodes live in the tree's expressions, so an empty list can be filled only once a tree
    // exists.
    if (LParamExprNodes.empty() && RootAO) LParamExprNodes = RootAO->ParamNodes();
    TQR4SQLCommand::UpdateParams(SQLParams);
}

void TQR4SQLCursorCommand::CollectExpressions(std::vector<TQR4Expression*>& List) {
    if (RootAO) RootAO->CollectExpressions(List);
}

void TQR4SQLCursorCommand::CheckIntoTarget(TQR4Query* Query) {
    if (IntoTable.empty()) return;
    // The probe is addressed like the table to be created and is asked whether it exists without
    // being opened.
    TQR4Table probe(nullptr);
    probe.SetInMemory(IntoMemory || IntoDatabase == "MEMORY");
    probe.SetDatabaseName(IntoDatabase);
    if (!Query->SessionName().empty() && Query->DatabaseName() == IntoDatabase) probe.SetSessionName(Query->SessionName());
    probe.SetTableName(IntoTable);
    if (probe.Exists())
        RaiseQR4ErrorText(12644, "Cannot create table. Table '%s' already exists", {IntoTable});
}

void TQR4SQLCursorCommand::ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) {
    RowsAffected = 0;
    FRequestLive = RequestLive;
    // A re-execution keeps the tree and asks it to materialize anew; a first run, or one after the
    // tree was dropped, builds it. FRequestLive is set before this point so that BuildAOTree can
    // read it.
    if (FReopen && RootAO) {
        RootAO->RestartMaterialization() = true;
    } else {
        RootAO.reset();
        RootAO = BuildAOTree(Query);
        if (FKept) RootAO->SetParametrizedTree();
    }
    try {
        // Locking stands outside the second try: if it fails there is no completed lock to undo,
        // and the tree is dropped so that the next execution starts from a new one.
        RootAO->LockTable();
    } catch (...) {
        RootAO.reset();
        throw;
    }
    try {
        if (!IntoTable.empty()) {
            // The INTO defaults and the existence check come before Execute, so an existing target
            // raises 12644 before rows are produced.
            if (IntoDatabase.empty()) IntoDatabase = IntoMemory ? "MEMORY" : Query->DatabaseName();
            CheckIntoTarget(Query);
            RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase);
        }
        RootAO->Execute(IsRoot);
        if (IsRoot) {
            TQR4Cursor* cursor = GetResultCursor();
            // The result can be edited only if live rows were asked for and the cursor is on a
            // real table; a temporary table or a missing cursor makes it read-only. The cursor
            // gets the same answer as the caller.
            ReadOnly = !FRequestLive || cursor == nullptr || cursor->IsTemporaryTable();
            if (cursor != nullptr) cursor->FReadOnly = ReadOnly;
        }
    } catch (...) {
        // An error while unlocking is swallowed here so that the first one reaches the caller.
        try {
            RootAO->UnlockTable();
        } catch (...) {
        }
        throw;
    }
    RootAO->UnlockTable();
}

TQR4DataSet* TQR4SQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->ResultDataset() : nullptr; }

TQR4Cursor* TQR4SQLCursorCommand::GetResultCursor() {
    TQR4DataSet* dataset = GetResultDataset();
    return dataset != nullptr ? dataset->Handle() : nullptr;
}

}  // namespace qr4
