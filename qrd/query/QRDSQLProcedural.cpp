// The procedural statements and their rows of the statement dispatcher.

#include "qrd/query/QRDSQLProcedural.h"

#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDQueryNesting.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/query/QRDStoredFunctions.h"

namespace qrd {

namespace {

// Message numbers, passed as the second argument of the raise calls. The first argument is an
// error code that tells the raise sites apart, so several sites can share one message: 12102 and
// 12106 both carry MsgNoActiveSession.
constexpr int32_t MsgVariableNotDefined = 64849;  // "Error - variable '%s' is not defined in this function"
constexpr int32_t MsgVariableNameExpected = 64848;
constexpr int32_t MsgCannotParseCommand = 64845;
constexpr int32_t MsgNoActiveSession = 64857;
constexpr int32_t MsgFunctionNameExpected = 64850;
constexpr int32_t MsgInvalidTokenType = 64871;
constexpr int32_t MsgAlterTypeExpectedAt = 64840;
constexpr int32_t MsgAlterTypeExpected = 64841;
constexpr int32_t MsgNewNameExpected = 64842;
constexpr int32_t MsgNewScriptExpected = 64843;
constexpr int32_t MsgAlterTypeNotParsed = 64844;
constexpr int32_t MsgCallNotParsed = 64835;
constexpr int32_t MsgNoDefaultSession = 64836;
constexpr int32_t MsgCreateInBody = 64858;
constexpr int32_t MsgFunctionExists = 64834;

// The position comes from Token as the caller holds it. Being noreturn, it lets callers go on
// without an else branch.
[[noreturn]] void RaiseEnd(int32_t Code, const TToken& Token) {
    RaiseQRDError(Code, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
}

// A null Session gives null too, so a null result means either no session or one of another kind.
TQRDLocalSession* LocalSession(TQRDBaseSession* Session) { return dynamic_cast<TQRDLocalSession*>(Session); }

// Both failures show the same text; only the code tells a missing session from one that is not
// local. The null test comes first, because the cast alone could not tell the two apart.
void RaiseUnlessLocal(TQRDBaseSession* Session, int32_t NoSessionCode, int32_t NotLocalCode) {
    if (Session == nullptr) RaiseQRDError(NoSessionCode, MsgNoActiveSession);
    if (LocalSession(Session) == nullptr) RaiseQRDError(NotLocalCode, MsgNoActiveSession);
}

// Names the kind of token found as well as its text and place, for a token that stands where a
// name has to be.
[[noreturn]] void RaiseKind(int32_t Code, const TToken& Token) {
    RaiseQRDError(Code, MsgInvalidTokenType,
                  {TokenTypeNames[Token.TokenType], Token.Text, Token.LineNum, Token.ColumnNum});
}

// Run copies of Source's statements, bound to Session and Params.
void CopyCommands(const std::vector<std::unique_ptr<TQRDSQLCommand>>& Source,
                  std::vector<std::unique_ptr<TQRDSQLCommand>>& Target, TQRDBaseSession* Session,
                  TQRDSQLParams* Params) {
    // Null entries are kept as null, so the copy has the same length and positions as the source.
    // What Target held before is freed first.
    Target.clear();
    for (const auto& command : Source) Target.push_back(command ? command->MakeCopy(Session, Params) : nullptr);
}

std::unique_ptr<TQRDSQLCommand> CopyCommand(const TQRDSQLCommand* Source, TQRDBaseSession* Session,
                                            TQRDSQLParams* Params) {
    // A null source stays null, so an IF without an ELSE is copied as one without an ELSE.
    return Source != nullptr ? Source->MakeCopy(Session, Params) : nullptr;
}

}  // namespace

// ---- Assignment -------------------------------------------------------------------------

TQRDSQLAssign::TQRDSQLAssign(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    // StartParse is called here and not in the base constructor: while the base is being built, a
    // virtual call to Parse would not reach this class's override. The other statement classes do
    // the same.
    StartParse();
}

// The variable node was built with the expression as its parent, so it is freed first.
TQRDSQLAssign::~TQRDSQLAssign() {
    FVariable.reset();
    FExpression.reset();
}

// Reads the target name, then := and then the value. The name is resolved while parsing, so an
// unknown target fails here and not at the first run.
void TQRDSQLAssign::Parse() {
    if (!GetCurrentToken()) RaiseEnd(12056, Token);
    if (Token.TokenType != tktString && !IsReservedWord(Token, rwRESULT))
        RaiseAtToken(12057, MsgVariableNameExpected);
    // RESULT is a reserved word, so it is stored under this one spelling however the token was
    // written.
    const std::u16string name = IsReservedWord(Token, rwRESULT) ? std::u16string(u"RESULT") : Token.Text;
    // Index -1 with a null function marks a target that IsVariableName accepts. Other names must
    // be parameters of the enclosing function, and the node then keeps that function and the
    // index. Outside a function the index stays -1, so such a name raises 12055.
    int32_t index = -1;
    TQRDStoredFunctionBase* function = nullptr;
    if (!IsVariableName(name)) {
        if (LStoredFunction != nullptr) index = LStoredFunction->GetParamIndex(name);
        if (index < 0) RaiseQRDError(12055, MsgVariableNotDefined, {Token.Text});
        function = LStoredFunction;
    }
    if (!GetNextToken()) RaiseEnd(12058, Token);
    if (Token.TokenType != tktAssign) RaiseExpected(12059, u":=");
    if (!GetNextToken()) RaiseEnd(12060, Token);
    // The expression has to exist before the variable node, which takes it as parent. It is filled
    // with the value only afterwards, from the token after :=.
    FExpression = NewExpression();
    FVariable = std::make_unique<TQRDExprNodeVariable>(FExpression.get(), name, function, index);
    FExpression->ParseForValueExpression(LLex);
}

void TQRDSQLAssign::ExecSQL(bool, bool, bool&) {
    // The expression is bound to the current function, session and parameters at each run, before
    // anything is evaluated.
    FExpression->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
    TQRDVariant* target = FVariable->GetDataValue();
    TQRDVariant* value = FExpression->GetValue(false);
    // No value at all counts as NULL, so the target is cleared and does not keep its old value.
    if (value == nullptr) {
        target->SetNull();
        return;
    }
    // For x := x the expression can hand back the target's own storage; there is nothing to copy
    // then, and a variant is not assigned to itself.
    if (value == target) return;
    target->Assign(value, true, false);
}

void TQRDSQLAssign::UpdateExpressionParams() {
    if (FExpression) FExpression->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
}

// Gives an empty statement with no lexer to read from; the expression and the variable come
// through Assign.
std::unique_ptr<TQRDSQLCommand> TQRDSQLAssign::CreateCopy() const {
    return std::make_unique<TQRDSQLAssign>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source must be a TQRDSQLAssign, since the cast is not checked. The old node goes before its
// parent expression, and the new expression is made before the node that will point to it.
void TQRDSQLAssign::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto* source = static_cast<const TQRDSQLAssign*>(Source);
    FVariable.reset();
    FExpression.reset();
    if (source->FExpression) {
        FExpression = NewExpression();
        FExpression->Assign(source->FExpression.get(), true);
        // Ties the copied expression to this statement, so that it does not depend on the source
        // statement.
        FExpression->SetSQLCommand(this);
    }
    // The copied node gets the new expression as parent; keeping the source's would leave a
    // dangling pointer once the source is freed.
    if (source->FVariable) FVariable = source->FVariable->MakeCopy(FExpression.get());
}

void TQRDSQLAssign::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (FExpression) FExpression->ExtractAllParameterNodes(Nodes);
}

// ---- Blocks ----------------------------------------------------------------------------

void ParseCommandsBlock(TQRDBaseSQLProcessor& Processor, TQRDLexer& Lexer, TToken& Token,
                        std::vector<std::unique_ptr<TQRDSQLCommand>>& List) {
    // Counts open BEGINs. For BEGIN a := 1; BEGIN b := 2; END; END the depth goes 1, 2, 1, 0 and
    // List receives both assignments: a block written directly inside another adds its statements
    // to the same flat list. A first token that is neither BEGIN nor END leaves the depth at 0, so
    // a single statement is read.
    int32_t depth = 0;
    do {
        // Tells how to move on: after BEGIN or END the same command may hold more tokens, while a
        // statement has used its command up.
        bool statement = false;
        if (IsReservedWord(Token, rwBEGIN)) {
            ++depth;
        } else if (IsReservedWord(Token, rwEND)) {
            --depth;
        } else {
            // A BEGIN after THEN or ELSE does not come through the depth count; it is read inside
            // this call and becomes a block object of its own.
            std::unique_ptr<TQRDSQLCommand> command = Processor.ParseSQLCommand(Lexer, Token);
            if (!command)
                RaiseQRDError(12239, MsgCannotParseCommand, {Token.Text, Token.LineNum, Token.ColumnNum});
            // A statement uses its whole command.
            RaiseIfTokenLeft(Lexer);
            List.push_back(std::move(command));
            statement = true;
        }
        // Leaves before the lexer moves, so Token still stands on the closing END when the caller
        // takes over.
        if (depth == 0) break;
        TToken next;
        // BEGIN x := 1 is one command up to its semicolon, so the token after BEGIN starts the
        // first statement. The continue goes to the loop's depth test.
        if (!statement && Lexer.GetNextToken(next)) {
            Token = next;
            continue;
        }
        // Running out of commands here means that a BEGIN has no END.
        if (!Lexer.GetNextCommand() || !Lexer.GetCurrentToken(Token)) RaiseEnd(12245, Token);
    } while (depth > 0);
}

TQRDRSQLBeginEndCommandsBlock::TQRDRSQLBeginEndCommandsBlock(TQRDLexer* Lexer,
                                                             const TQRDSQLDatabaseParams& aDatabaseParams,
                                                             TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// Frees the statements the block owns.
TQRDRSQLBeginEndCommandsBlock::~TQRDRSQLBeginEndCommandsBlock() { FreeListObjects(FCommands); }

// Expects Token to stand on BEGIN already and reads no token before testing it.
void TQRDRSQLBeginEndCommandsBlock::Parse() {
    if (!IsReservedWord(Token, rwBEGIN)) RaiseExpected(12240, QRDReservedWordText(rwBEGIN));
    // Lives until Parse returns, so it spans the recursion through the blocks and IF statements
    // parsed inside this one.
    TQRDParseNestingGuard nesting(Token.LineNum, Token.ColumnNum);
    // The inner statements get a processor of their own with the same function, session, database
    // parameters and case rule, so names in them resolve as they would outside the block.
    TQRDBaseSQLProcessor processor(LStoredFunction, FDatabaseParams.Session);
    processor.SetDefaultDatabaseParams(FDatabaseParams);
    processor.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    ParseCommandsBlock(processor, *LLex, Token, FCommands);
    // The block ends with its END: the lexer moves past it.
    GetNextToken();
}

// Runs the statements in order, each seeing what the earlier ones did. An exception ends the block
// at once and the rest do not run. ReadOnly is one reference for all of them, so a later statement
// can overwrite what an earlier one set.
void TQRDRSQLBeginEndCommandsBlock::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    for (auto& command : FCommands) {
        if (!command) RaiseQRDError(12241, query_msg::NilPointer);
        command->ExecSQL(IsRoot, RequestLive, ReadOnly);
    }
}

// The block has no parameters of its own to renew here; the new set is handed to each statement,
// which may itself hold others.
void TQRDRSQLBeginEndCommandsBlock::UpdateParams(TQRDSQLParams* SQLParams) {
    for (auto& command : FCommands)
        if (command) command->UpdateParams(SQLParams);
}

void TQRDRSQLBeginEndCommandsBlock::UpdateExpressionParams() {
    for (auto& command : FCommands)
        if (command) command->UpdateExpressionParams();
}

std::unique_ptr<TQRDSQLCommand> TQRDRSQLBeginEndCommandsBlock::CreateCopy() const {
    return std::make_unique<TQRDRSQLBeginEndCommandsBlock>(nullptr, FDatabaseParams, LStoredFunction);
}

// The copies are bound to this block's session and parameters, not to those of the source. Source
// must be a block, since the cast is not checked.
void TQRDRSQLBeginEndCommandsBlock::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    FreeListObjects(FCommands);
    CopyCommands(static_cast<const TQRDRSQLBeginEndCommandsBlock*>(Source)->FCommands, FCommands,
                 FDatabaseParams.Session, LParams);
}

// ---- IF ... THEN ... ELSE ------------------------------------------------------------------

TQRDSQLIfThenElse::TQRDSQLIfThenElse(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                     TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

TQRDSQLIfThenElse::~TQRDSQLIfThenElse() {
    FElseCommand.reset();
    FThenCommand.reset();
    FIfCondition.reset();
}

// Reads the condition, THEN with one statement and an optional ELSE with another. An ELSE goes to
// the nearest IF: in IF a THEN IF b THEN x := 1 ELSE x := 2 the inner statement is parsed first
// and takes the ELSE, and the outer one finds no token left.
void TQRDSQLIfThenElse::Parse() {
    if (!GetCurrentToken()) RaiseEnd(12231, Token);
    if (!IsReservedWord(Token, rwIF)) RaiseExpected(12232, QRDReservedWordText(rwIF));
    // Held while both branches are parsed, since each may contain another IF or a block.
    TQRDParseNestingGuard nesting(Token.LineNum, Token.ColumnNum);
    if (!GetNextToken()) RaiseEnd(12233, Token);
    FIfCondition = NewExpression();
    FIfCondition->ParseForBooleanExpression(LLex);
    // The expression parser was given the lexer but not Token, so Token is read again before it is
    // compared with THEN.
    GetCurrentToken();
    if (!IsReservedWord(Token, rwTHEN)) RaiseExpected(12234, QRDReservedWordText(rwTHEN));
    if (!GetNextToken()) RaiseEnd(12242, Token);
    TQRDBaseSQLProcessor processor(LStoredFunction, FDatabaseParams.Session);
    processor.SetDefaultDatabaseParams(FDatabaseParams);
    processor.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    // The result may be null when no statement is recognised; for THEN, ExecSQL then raises 12244
    // if the condition holds.
    FThenCommand = processor.ParseSQLCommand(*LLex, Token);
    // Only ELSE or the end of the command may follow the THEN statement.
    if (!GetCurrentToken()) return;
    // A token is present at this point and is not ELSE, so it is reported as left over.
    if (!IsReservedWord(Token, rwELSE)) RaiseIfTokenLeft(*LLex);
    if (!GetNextToken()) RaiseEnd(12235, Token);
    FElseCommand = processor.ParseSQLCommand(*LLex, Token);
    // Brings Token in line with where the ELSE statement left the lexer.
    GetCurrentToken();
}

void TQRDSQLIfThenElse::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    if (!FIfCondition) RaiseQRDError(12243, query_msg::NilPointer);
    // The condition is bound anew before each evaluation, so a run sees the current parameter
    // values.
    FIfCondition->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
    // Only the chosen branch runs. When the condition does not hold and there is no ELSE, the
    // statement does nothing.
    if (FIfCondition->GetResult()) {
        if (!FThenCommand) RaiseQRDError(12244, query_msg::NilPointer);
        FThenCommand->ExecSQL(IsRoot, RequestLive, ReadOnly);
    } else if (FElseCommand) {
        FElseCommand->ExecSQL(IsRoot, RequestLive, ReadOnly);
    }
}

// Besides its own parameters, both branches get the new set, because which one will run is known
// only at execution.
void TQRDSQLIfThenElse::UpdateParams(TQRDSQLParams* SQLParams) {
    TQRDSQLCommand::UpdateParams(SQLParams);
    if (FThenCommand) FThenCommand->UpdateParams(SQLParams);
    if (FElseCommand) FElseCommand->UpdateParams(SQLParams);
}

void TQRDSQLIfThenElse::UpdateExpressionParams() {
    if (FIfCondition) FIfCondition->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
    if (FThenCommand) FThenCommand->UpdateExpressionParams();
    if (FElseCommand) FElseCommand->UpdateExpressionParams();
}

std::unique_ptr<TQRDSQLCommand> TQRDSQLIfThenElse::CreateCopy() const {
    return std::make_unique<TQRDSQLIfThenElse>(nullptr, FDatabaseParams, LStoredFunction);
}

// The old parts are freed before the new ones are made. Each branch is copied in depth with this
// statement's session and parameters, so that source and copy share no statement.
void TQRDSQLIfThenElse::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto* source = static_cast<const TQRDSQLIfThenElse*>(Source);
    FElseCommand.reset();
    FThenCommand.reset();
    FIfCondition.reset();
    if (source->FIfCondition) {
        FIfCondition = NewExpression();
        FIfCondition->Assign(source->FIfCondition.get(), true);
        FIfCondition->SetSQLCommand(this);
    }
    FThenCommand = CopyCommand(source->FThenCommand.get(), FDatabaseParams.Session, LParams);
    FElseCommand = CopyCommand(source->FElseCommand.get(), FDatabaseParams.Session, LParams);
}

void TQRDSQLIfThenElse::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (FIfCondition) FIfCondition->ExtractAllParameterNodes(Nodes);
}

// ---- CREATE FUNCTION -------------------------------------------------------------------------

TQRDCreateStoredFunction::TQRDCreateStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                                   TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// Wipes the script and the name. The function is freed here only if it was never handed over to
// the catalog. Exceptions are swallowed, since one leaving a destructor would end the program.
TQRDCreateStoredFunction::~TQRDCreateStoredFunction() {
    WipeWideString(FSQLScript, false);
    WipeWideString(FFunctionName, false);
    try {
        LCreateStoredFunction.reset();
    } catch (...) {
    }
}

void TQRDCreateStoredFunction::Parse() {
    // A function body defines no function, at any depth.
    if (LStoredFunction != nullptr) RaiseQRDError(12113, MsgCreateInBody);
    // Checked before the session is used below; ExecSQL checks again with codes of its own.
    RaiseUnlessLocal(FDatabaseParams.Session, 12102, 12106);
    TQRDStoredFunction* parsed = nullptr;
    // The whole definition is parsed now, so errors in the body show before anything runs. The raw
    // pointer passes into LCreateStoredFunction at once, and FSQLScript receives the text that
    // goes with it.
    FDatabaseParams.Session->ParseStoredFunction(LLex, Token, parsed, FSQLScript);
    LCreateStoredFunction.reset(parsed);
    // The name is kept apart from the object, because the 12175 error needs it after the object
    // has been given away.
    if (LCreateStoredFunction) FFunctionName = LCreateStoredFunction->FunctionName();
}

void TQRDCreateStoredFunction::ExecSQL(bool, bool, bool&) {
    RaiseUnlessLocal(FDatabaseParams.Session, 12108, 12109);
    // A statement run again (a script with parameters) finds its function created.
    if (!LCreateStoredFunction) RaiseQRDError(12175, MsgFunctionExists, {FFunctionName});
    // Passes the pointer while this statement still owns it. If the call throws, release is not
    // reached and the function is freed with the statement; releasing first would leak it.
    FDatabaseParams.Session->CreateStoredFunction(LCreateStoredFunction.get(), FSQLScript);
    (void)LCreateStoredFunction.release();  // the catalog owns it now
    // The text has served its purpose once the function is created, and a second run stops at
    // 12175 before it would need it.
    WipeWideString(FSQLScript, false);
}

// ---- DROP FUNCTION ---------------------------------------------------------------------------

TQRDDropStoredFunction::TQRDDropStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                               TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// The dispatcher has moved the lexer to FUNCTION or PROCEDURE, so the next token is the name. No
// lookup is made here, so a script can drop a function that an earlier statement of it creates.
void TQRDDropStoredFunction::Parse() {
    if (!GetNextToken()) RaiseQRDError(12165, MsgFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
    if (!IsNameToken(Token)) RaiseKind(12162, Token);
    FFunctionName = Token.Text;
    // Moves past the name, so that any further token counts as left over.
    GetNextToken();
}

void TQRDDropStoredFunction::ExecSQL(bool, bool, bool&) {
    RaiseUnlessLocal(FDatabaseParams.Session, 12163, 12164);
    FDatabaseParams.Session->DropStoredFunction(FFunctionName);
}

std::unique_ptr<TQRDSQLCommand> TQRDDropStoredFunction::CreateCopy() const {
    return std::make_unique<TQRDDropStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

// The name is all that this class adds to the base.
void TQRDDropStoredFunction::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    FFunctionName = static_cast<const TQRDDropStoredFunction*>(Source)->FFunctionName;
}

// ---- ALTER FUNCTION --------------------------------------------------------------------------

TQRDAlterStoredFunction::TQRDAlterStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                                 TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

TQRDAlterStoredFunction::~TQRDAlterStoredFunction() {
    WipeWideString(FFunctionName, false);
    WipeWideString(FNewScript, false);
    WipeWideString(FNewFunctionName, false);
}

// Accepts three forms: name 'script', name MODIFY 'script' and name RENAME TO new-name. The first
// two give the same result, with FAlterType set to atModifyFunction.
void TQRDAlterStoredFunction::Parse() {
    if (!GetNextToken()) RaiseQRDError(12210, MsgFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
    if (!IsNameToken(Token)) RaiseKind(12211, Token);
    FFunctionName = Token.Text;
    if (!GetNextToken()) RaiseQRDError(12212, MsgAlterTypeExpectedAt, {Token.LineNum, Token.ColumnNum});
    // A quoted string right after the name is the new script, with MODIFY left out.
    if (Token.TokenType == tktQuotedString || Token.TokenType == tktBackQuotedString) {
        FAlterType = atModifyFunction;
        FNewScript = Token.Text;
    } else {
        if (Token.TokenType != tktReservedWord) RaiseAtToken(12215, MsgAlterTypeExpected);
        if (IsReservedWord(Token, rwMODIFY)) {
            FAlterType = atModifyFunction;
            if (!GetNextToken()) RaiseAtToken(12227, MsgNewScriptExpected);
            if (Token.TokenType != tktQuotedString && Token.TokenType != tktBackQuotedString)
                RaiseAtToken(12228, MsgNewScriptExpected);
            FNewScript = Token.Text;
        } else if (IsReservedWord(Token, rwRENAME)) {
            FAlterType = atRenameFunction;
            // The test of the word is reached only when a token was read, so a missing TO and a
            // wrong word end in the same error.
            if (!GetNextToken() || !IsReservedWord(Token, rwTO)) RaiseAtToken(12213, MsgAlterTypeExpected);
            if (!GetNextToken() || !IsNameToken(Token)) RaiseAtToken(12216, MsgNewNameExpected);
            FNewFunctionName = Token.Text;
        } else {
            RaiseAtToken(12214, MsgAlterTypeExpected);
        }
    }
    // Keeps the place of the last token that belongs to the statement, for the error ExecSQL may
    // raise later.
    FErrLine = Token.LineNum;
    FErrColumn = Token.ColumnNum;
    // The statement ends with its script or its new name.
    GetNextToken();
}

void TQRDAlterStoredFunction::ExecSQL(bool, bool, bool&) {
    TQRDBaseSession* session = FDatabaseParams.Session;
    if (session == nullptr) RaiseQRDError(12217, query_msg::NilPointer);
    // Parse sets one of these two kinds or raises. A statement that was never parsed still holds
    // the initial atAdd and ends in 12229.
    if (FAlterType == atModifyFunction)
        session->AlterStoredFunction(FFunctionName, FNewScript);
    else if (FAlterType == atRenameFunction)
        session->AlterStoredFunctionRename(FFunctionName, FNewFunctionName);
    else
        RaiseQRDError(12229, MsgAlterTypeNotParsed, {FErrLine, FErrColumn});
}

std::unique_ptr<TQRDSQLCommand> TQRDAlterStoredFunction::CreateCopy() const {
    return std::make_unique<TQRDAlterStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

// Takes over the parsed result whole, the error position included, so the copy runs without
// parsing.
void TQRDAlterStoredFunction::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto* source = static_cast<const TQRDAlterStoredFunction*>(Source);
    FFunctionName = source->FFunctionName;
    FNewScript = source->FNewScript;
    FNewFunctionName = source->FNewFunctionName;
    FAlterType = source->FAlterType;
    FErrLine = source->FErrLine;
    FErrColumn = source->FErrColumn;
}

// ---- EXECUTE FUNCTION ------------------------------------------------------------------------

TQRDExecuteStoredFunction::TQRDExecuteStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                                     TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// Swallows whatever freeing the arguments throws, as a destructor must not let an exception out.
TQRDExecuteStoredFunction::~TQRDExecuteStoredFunction() {
    try {
        FParams.reset();
    } catch (...) {
    }
}

// Reads the name and the arguments. The session must be local already at parse time, because it
// parses the argument list.
void TQRDExecuteStoredFunction::Parse() {
    if (!GetNextToken()) RaiseQRDError(12178, MsgFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
    if (!IsNameToken(Token)) RaiseKind(12179, Token);
    TQRDLocalSession* session = LocalSession(FDatabaseParams.Session);
    if (session == nullptr) RaiseAtToken(12181, MsgNoDefaultSession);
    // The call below receives Token and may move it on, so a copy is kept for naming the call in
    // 12180.
    const TToken name = Token;
    TQRDExpressions* arguments = nullptr;
    TQRDStoredFunction* function = session->ParseStoredFunctionParams(LLex, LStoredFunction, Token, arguments);
    // Takes ownership before the null test, so the arguments are freed even when 12180 is raised.
    FParams.reset(arguments);
    if (function == nullptr) RaiseQRDError(12180, MsgCallNotParsed, {name.Text, name.LineNum, name.ColumnNum});
    // Only the name is kept: the function is looked up when the statement runs.
    FFunctionName = function->FunctionName();
    GetCurrentToken();
}

void TQRDExecuteStoredFunction::ExecSQL(bool, bool, bool&) {
    TQRDBaseSession* session = FDatabaseParams.Session;
    // The hold lives until ExecSQL returns, so it covers the whole of Execute. Looking the
    // function up at each run means that a function altered or created since parsing is the one
    // called.
    TQRDStoredFunctionHold hold = AcquireSessionFunction(session, FFunctionName, true);
    // A held function of another class fails the cast and is reported as not found, just like a
    // missing one.
    auto* function = dynamic_cast<TQRDSQLStoredFunction*>(hold.Get());
    if (function == nullptr) RaiseQRDErrorText(12636, u"Error - cannot find function '%s'", {FFunctionName});
    // Each run gets a parameter set of its own, filled from the argument expressions before the
    // call. The set is dropped on return and nothing is copied back from it to the caller's
    // arguments.
    std::unique_ptr<TQRDSQLParams> callParams = function->GetParams();
    FillCallArguments(FParams.get(), session, LParams, callParams.get());
    function->Execute(session, callParams.get(), nullptr);
}

void TQRDExecuteStoredFunction::UpdateExpressionParams() {
    if (!FParams) return;
    for (int32_t i = 0; i < FParams->Count(); ++i)
        FParams->Items(i)->UpdateExpressionParams(LStoredFunction, FDatabaseParams.Session, LParams);
}

std::unique_ptr<TQRDSQLCommand> TQRDExecuteStoredFunction::CreateCopy() const {
    return std::make_unique<TQRDExecuteStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

// The old arguments are freed before the source's are copied. FParams stays null when the source
// has none, and the methods that walk the arguments test for that.
void TQRDExecuteStoredFunction::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto* source = static_cast<const TQRDExecuteStoredFunction*>(Source);
    FFunctionName = source->FFunctionName;
    FParams.reset();
    if (source->FParams) {
        FParams = std::make_unique<TQRDExpressions>();
        FParams->Assign(source->FParams.get());
    }
}

// Collects from every argument in order, so parameters used inside an argument are found too.
void TQRDExecuteStoredFunction::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (!FParams) return;
    for (int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->ExtractAllParameterNodes(Nodes);
}

// ---- The dispatcher's rows -------------------------------------------------------------------

std::unique_ptr<TQRDSQLCommand> TQRDBaseSQLProcessor::ParseProceduralCommand(TQRDLexer& Lexer, TToken& Token) {
    // Returns null when the tokens begin none of these statements, leaving the choice to the
    // caller. Making the object also parses it, so errors in the statement come out of these
    // calls.
    const TQRDSQLDatabaseParams& params = FDefaultDatabaseParams;
    if (Token.TokenType == tktReservedWord) {
        if (IsReservedWord(Token, rwIF)) return std::make_unique<TQRDSQLIfThenElse>(&Lexer, params, LStoredFunction);
        if (IsReservedWord(Token, rwBEGIN))
            return std::make_unique<TQRDRSQLBeginEndCommandsBlock>(&Lexer, params, LStoredFunction);
    }
    // A name or RESULT before ":=".
    if (Token.TokenType == tktString || IsReservedWord(Token, rwRESULT)) {
        // Only looks ahead: the assignment must still find its target name as the current token. A
        // name without := after it is no assignment, and null is returned.
        TToken next;
        if (Lexer.LookNextToken(next) && next.TokenType == tktAssign)
            return std::make_unique<TQRDSQLAssign>(&Lexer, params, LStoredFunction);
        return nullptr;
    }
    // CREATE, DROP, ALTER and EXECUTE followed by FUNCTION or PROCEDURE.
    const bool create = IsReservedWord(Token, rwCREATE);
    const bool drop = IsReservedWord(Token, rwDROP);
    const bool alter = IsReservedWord(Token, rwALTER);
    const bool execute = IsReservedWord(Token, rwEXECUTE);
    if (!create && !drop && !alter && !execute) return nullptr;
    // Looks ahead before taking anything, so that CREATE, DROP or ALTER of something else leaves
    // the lexer where it was.
    TToken next;
    if (!Lexer.LookNextToken(next) || (!IsReservedWord(next, rwFUNCTION) && !IsReservedWord(next, rwPROCEDURE)))
        return nullptr;
    // Moves on to FUNCTION or PROCEDURE, where the constructors expect the lexer. For DROP
    // FUNCTION f, Token becomes FUNCTION here and the first GetNextToken in Parse reads f. DROP,
    // ALTER and EXECUTE do not look at which of the two words it was.
    Lexer.GetNextToken(Token);
    if (create) return std::make_unique<TQRDCreateStoredFunction>(&Lexer, params, LStoredFunction);
    if (drop) return std::make_unique<TQRDDropStoredFunction>(&Lexer, params, LStoredFunction);
    if (alter) return std::make_unique<TQRDAlterStoredFunction>(&Lexer, params, LStoredFunction);
    return std::make_unique<TQRDExecuteStoredFunction>(&Lexer, params, LStoredFunction);
}

}  // namespace qrd
