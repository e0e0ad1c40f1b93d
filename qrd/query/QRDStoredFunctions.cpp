// The compiled stored function and its runs, the variable and call nodes, and the
// hooks that connect them to the catalog and the expression parser.

#include "qrd/query/QRDStoredFunctions.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDKeywords.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDQueryNesting.h"
#include "qrd/query/QRDSQLCommand.h"

namespace qrd {

namespace {

constexpr int32_t MsgCannotCopyCommand = 64838;  // "Error in %s object - cannot make a copy of the command. Self = %s"
constexpr int32_t MsgCannotFindFunction = 64852;
constexpr int32_t MsgInvalidParamIndex = 64861;  // "Error - invalid parameter '%s' index %d, params.count = %d"
constexpr int32_t MsgNoResultVariable = 64860;
// Raised with three arguments in this order: the function's name, the count that was given and the
// count the function accepts.
constexpr int32_t MsgInvalidParamCount = 64859;
constexpr int32_t MsgEmptyScript = 64870;  // "Error parsing stored function '%s' - empty SQL script. …"

// Pads the address to 16 hexadecimal digits, so 0x1A2B becomes 0000000000001A2B. The buffer has
// room for the 16 digits and the terminator.
std::u16string AddressText(const void* Address) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Address)));
    return platform::Utf8ToWide(text);
}

// The column type of a value of Type: a value without a type (a procedure's result,
// a variable nothing was assigned to) is typed as the NULL literal is.
TQRDAdvancedFieldType ResultFieldType(TQRDBaseFieldType Type) {
    return Type == bftUnknown ? BaseToAdvancedFieldType(bftSignedInt32) : BaseToAdvancedFieldType(Type);
}

// Answers nil both for a nil function and for one of another class, so callers need a single test
// after the cast.
TQRDSQLStoredFunction* AsCompiled(TQRDStoredFunction* Function) {
    return dynamic_cast<TQRDSQLStoredFunction*>(Function);
}

}  // namespace

// The test for an empty text has to come first: reading element 0 of an empty view is undefined.
bool IsVariableName(std::u16string_view Text) { return !Text.empty() && Text[0] == u'@'; }

// ---- The compiled function ---------------------------------------------------------

TQRDSQLStoredFunction::TQRDSQLStoredFunction(std::u16string aFunctionName, std::unique_ptr<TQRDSQLParams> aParams,
                                             int32_t aParamCount, TQRDBaseFieldType aResultType,
                                             int32_t aResultTypeSize)
    : TQRDStoredFunctionBase(std::move(aFunctionName)),
      FResultType(aResultType),
      FResultTypeSize(aResultTypeSize),
      FParams(std::move(aParams)),
      FParamCount(aParamCount) {
    // A procedure gets no RESULT entry, and its variable list may stay nil. That is why the other
    // methods test FParams before they use it.
    if (FResultType == bftUnknown) return;
    if (!FParams) FParams = std::make_unique<TQRDSQLParams>();
    // RESULT goes behind the parameters and variables, so the positions already given to them stay
    // valid. FParamCount is not raised: with 2 parameters and 1 variable, RESULT sits at index 3
    // while FParamCount remains 2.
    TQRDSQLParam* result = FParams->AddCreated();
    result->SetName(QRDReservedWordText(rwRESULT));
    result->Clear(FResultType);
    if (FResultTypeSize > 0) result->SetMaxStrLen(FResultTypeSize);
}

TQRDSQLStoredFunction::~TQRDSQLStoredFunction() {
    try {
        Clear();
    } catch (...) {
    }
    WipeWideString(FFunctionName, false);
}

// Drops the statements first and the variable list after them. Name, result type and parameter
// count are kept; from here on GetParamIndex answers -1, and FindVariable and GetParams answer
// nil.
void TQRDSQLStoredFunction::Clear() {
    for (auto& command : FCommands) {
        try {
            command.reset();
        } catch (...) {
        }
    }
    FCommands.clear();
    try {
        FParams.reset();
    } catch (...) {
    }
}

// Answers an entry of the function's own list, not of a run's copy. It belongs to the function and
// is gone after Clear. The index is negative when there is no list, so FParams is dereferenced
// only when it exists.
TQRDSQLParam* TQRDSQLStoredFunction::FindVariable(std::u16string_view Name) const {
    const int32_t index = GetParamIndex(Name);
    return index >= 0 ? FParams->Items(index) : nullptr;
}

// The lookup compares name CRCs, computed with the same arguments as for session variables in
// SessionVariable.
int32_t TQRDSQLStoredFunction::GetParamIndex(std::u16string_view Name) const {
    if (!FParams) return -1;
    return FParams->FindByNameCRC(GetNameCRC(Name, true));
}

// Every run needs a list of its own: the statements write into their variables, and a function
// calling itself would otherwise overwrite the values of the outer call.
std::unique_ptr<TQRDSQLParams> TQRDSQLStoredFunction::GetParams() const {
    if (!FParams) return nullptr;
    auto copy = std::make_unique<TQRDSQLParams>();
    for (int32_t i = 0; i < FParams->Count(); ++i) {
        const TQRDSQLParam* source = FParams->Items(i);
        TQRDSQLParam* entry = copy->AddCreated();
        entry->SetMaxStrLen(source->MaxStrLen());
        // The last argument takes the name along as well. Execute later looks RESULT up by name,
        // so a copy without names would fail there.
        entry->Assign(source, true, true);
    }
    return copy;
}

// Runs copies of the body statements one after another over CallParams, then moves the RESULT
// entry of that list into ResultValue. CallParams is changed by the run, so a caller passes a
// fresh GetParams copy each time.
void TQRDSQLStoredFunction::Execute(TQRDBaseSession* Session, TQRDSQLParams* CallParams, TQRDVariant* ResultValue) {
    // Only a procedure may be run without a place for the result. The test stands before the
    // statements, so a wrong call changes no data.
    if (FResultType != bftUnknown && ResultValue == nullptr) RaiseQRDError(12118, query_msg::NilPointer);
    // Cleared before the body runs, so that a run ending with an error does not leave the value of
    // an earlier call behind.
    if (ResultValue != nullptr) ResultValue->Clear(FResultType);
    // A missing list counts as 0 entries, so a procedure without parameters and variables can be
    // run with nil. The counts compared cover the whole list, not just the parameters: for 2
    // parameters, 1 variable and RESULT, m is 4, and a list with only the 2 arguments is refused.
    const int32_t n = CallParams != nullptr ? CallParams->Count() : 0;
    const int32_t m = FParams ? FParams->Count() : 0;
    if (n != m) RaiseQRDError(12114, MsgInvalidParamCount, {FFunctionName, n, m});
    // Each call is one nested level: a function calling itself ends with an error.
    TQRDFunctionCallGuard nesting(FFunctionName);
    // The stored statements serve as patterns and are not executed themselves. Each copy is made
    // just before it runs and is bound to this session. All copies receive the same CallParams,
    // which is how a value set by one statement reaches the next.
    for (const auto& prototype : FCommands) {
        std::unique_ptr<TQRDSQLCommand> copy = prototype->MakeCopy(Session, CallParams);
        // Ends the run at this statement. The statements before it have already been executed, and
        // nothing here undoes them.
        if (!copy)
            RaiseQRDError(12186, MsgCannotCopyCommand,
                          {platform::Utf8ToWide(prototype->ClassName()), AddressText(prototype.get())});
        // A new flag for each statement, so nothing carries over from the one before; its value is
        // not read after the call.
        bool readOnly = true;
        copy->ExecSQL(true, true, readOnly);
    }
    // For a procedure ResultValue, when given, stays as it was cleared above, without a type.
    if (FResultType == bftUnknown || ResultValue == nullptr) return;
    // RESULT is found by name, so CallParams must still carry the declared names. This is why
    // arguments are filled in by value only.
    TQRDSQLParam* result = CallParams != nullptr ? CallParams->GetParamByName(QRDReservedWordText(rwRESULT)) : nullptr;
    if (result == nullptr) RaiseQRDError(12117, MsgNoResultVariable, {FFunctionName});
    ResultValue->Assign(result, true, true);
    // The body may have left a value of another type in RESULT. The cast brings it back to the
    // declared type, which is the one GetDataType reports to the query.
    if (ResultValue->DataType() != FResultType) ResultValue->Cast(FResultType);
}

// ---- Holding a function for a run ------------------------------------------------------

TQRDStoredFunctionHold AcquireSessionFunction(TQRDBaseSession* Session, const std::u16string& Name, bool Refresh) {
    // No session, no database data and no catalog all give an empty hold. The caller sees the same
    // as for an unknown name and decides whether that is an error.
    if (Session == nullptr) return TQRDStoredFunctionHold();
    TQRDDatabaseData* data = Session->GetDatabaseData();
    TQRDStoredFunctionManager* catalog = data != nullptr ? data->StoredFunctionsManager() : nullptr;
    if (catalog == nullptr) return TQRDStoredFunctionHold();
    // This call is dispatched to the catalog's actual class, which may reload first. The qualified
    // call below goes straight to the base class and skips such an override.
    if (Refresh) return catalog->AcquireStoredFunction(Name, Session);
    // The catalog as it is, without asking the file whether it changed.
    return catalog->TQRDStoredFunctionManager::AcquireStoredFunction(Name, Session);
}

void FillCallArguments(TQRDExpressions* Arguments, TQRDBaseSession* Session, TQRDSQLParams* CallerParams,
                       TQRDSQLParams* CallParams) {
    if (Arguments == nullptr || CallParams == nullptr) return;
    // Entries beyond the arguments keep what GetParams copied. With 2 arguments and a list of 4
    // entries, indexes 0 and 1 are filled, while the variable and RESULT keep their initial
    // values.
    const int32_t count = std::min(Arguments->Count(), CallParams->Count());
    for (int32_t i = 0; i < count; ++i) {
        TQRDExpression* argument = Arguments->Items(i);
        // Must come before GetValue: variable nodes inside the argument read the session and the
        // variable list from their expression. The list handed over is the caller's, so a variable
        // in an argument means the caller's variable, not one of the called function.
        argument->UpdateExpressionParams(argument->StoredFunction(), Session, CallerParams);
        // A nil answer is treated as NULL and written as such, so the entry does not keep its
        // initial value.
        TQRDVariant* value = argument->GetValue(false);
        // Values only: the entry keeps its declared name, so RESULT stays the
        // function's own.
        if (value != nullptr)
            CallParams->Items(i)->Assign(value, true, false);
        else
            CallParams->Items(i)->SetNull();
    }
}

// ---- The variable node ---------------------------------------------------------------

TQRDExprNodeVariable::TQRDExprNodeVariable(TQRDExpression* aParentExpr, std::u16string_view aName,
                                           TQRDStoredFunctionBase* aStoredFunction, int32_t aParamIndex)
    : TQRDExprNode(aParentExpr, true, false),
      FName(aName),
      FIsSessionVar(aStoredFunction == nullptr && IsVariableName(aName)),
      LStoredFunction(aStoredFunction),
      FParamIndex(aParamIndex) {}

// Reads the session through the parent expression without testing that pointer, so the callers
// check LParentExpr first.
TQRDSQLParam* TQRDExprNodeVariable::SessionVariable() {
    TQRDBaseSession* session = LParentExpr->Session();
    if (session == nullptr) RaiseQRDError(12120, query_msg::NilPointer);
    TQRDSQLParams& variables = session->EnsureSessionVariables();
    const int32_t index = variables.FindByNameCRC(GetNameCRC(FName, true));
    // The session's own entry is answered, not a copy. A value assigned through it is therefore
    // seen by later statements of the same session.
    if (index >= 0) return variables.Items(index);
    // Created NULL on first use; it lives as long as the session.
    TQRDSQLParam* entry = variables.AddCreated();
    entry->SetName(FName);
    // Stays without a type until something is assigned; until then GetDataType reports it like the
    // NULL literal.
    entry->Clear(bftUnknown);
    return entry;
}

TQRDVariant* TQRDExprNodeVariable::GetDataValue() {
    if (LParentExpr == nullptr) RaiseQRDError(12120, query_msg::NilPointer);
    // Session variables are settled before the local list is looked at, since they work in
    // expressions that have no such list.
    if (FIsSessionVar) return SessionVariable();
    TQRDSQLParams* params = LParentExpr->LocalParams();
    if (IsLocateForm()) {
        if (params == nullptr) RaiseQRDError(12391, query_msg::NilPointer);
        // A copy: the entry's buffer changes with the next key values.
        Value.Assign(params->Items(FParamIndex), true, true);
        return &Value;
    }
    if (params == nullptr) RaiseQRDError(12123, query_msg::NilPointer);
    // The position was fixed when the expression was built, but the list arrives with each run.
    // For a list of 3 entries the valid indexes are 0 to 2; index 3 raises the error.
    if (FParamIndex < 0 || FParamIndex >= params->Count())
        RaiseQRDError(12121, MsgInvalidParamIndex, {FName, FParamIndex, params->Count()});
    // The entry itself goes out, so an assignment changes the variable for the rest of the run.
    return params->Items(FParamIndex);
}

// Unlike GetDataValue and GetDataSize, a missing list or an index out of range is no error here:
// the type is then reported as aftUnknown.
TQRDAdvancedFieldType TQRDExprNodeVariable::GetDataType() {
    if (LParentExpr == nullptr) RaiseQRDError(12124, query_msg::NilPointer);
    if (FIsSessionVar) return ResultFieldType(SessionVariable()->DataType());
    TQRDSQLParams* params = LParentExpr->LocalParams();
    if (params == nullptr || FParamIndex < 0 || FParamIndex >= params->Count()) return aftUnknown;
    // A Locate value has its type converted directly, so an entry without a type does not pass for
    // the NULL literal's type as a variable does.
    if (IsLocateForm()) return BaseToAdvancedFieldType(params->Items(FParamIndex)->DataType());
    return ResultFieldType(params->Items(FParamIndex)->DataType());
}

int32_t TQRDExprNodeVariable::GetDataSize() {
    if (LParentExpr == nullptr) RaiseQRDError(12125, query_msg::NilPointer);
    if (FIsSessionVar) return SessionVariable()->MaxStrLen();
    TQRDSQLParams* params = LParentExpr->LocalParams();
    if (params == nullptr) RaiseQRDError(12128, query_msg::NilPointer);
    if (FParamIndex < 0 || FParamIndex >= params->Count())
        RaiseQRDError(12129, MsgInvalidParamIndex, {FName, FParamIndex, params->Count()});
    return params->Items(FParamIndex)->MaxStrLen();
}

// With no name and no function the new node has the Locate form. It becomes a usable copy once
// Assign has filled in the fields.
TQRDExprNodePtr TQRDExprNodeVariable::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeVariable>(aParentExpr, u"", nullptr, 0);
}

// Source must be a variable node, as the cast is unchecked. FIsSessionVar has to be copied along
// with the name, because the constructor of a blank node derived it from an empty name. The
// function pointer is shared, not owned.
void TQRDExprNodeVariable::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* source = static_cast<const TQRDExprNodeVariable*>(Source);
    FName = source->FName;
    FIsSessionVar = source->FIsSessionVar;
    FParamIndex = source->FParamIndex;
    LStoredFunction = source->LStoredFunction;
}

// ---- The call node -------------------------------------------------------------------

TQRDExprNodeStoredFunction::TQRDExprNodeStoredFunction(TQRDExpression* aParentExpr,
                                                       std::u16string_view aStoredFunctionName,
                                                       std::unique_ptr<TQRDExpressions> aParams)
    : TQRDExprNode(aParentExpr, true, false), FParams(std::move(aParams)), FStoredFunctionName(aStoredFunctionName) {}

TQRDExprNodeStoredFunction::~TQRDExprNodeStoredFunction() {
    try {
        FParams.reset();
    } catch (...) {
    }
}

// Walks each argument tree with a stack of its own instead of recursion. If ordinary nodes answer
// 0, a call g(b) has height 1. In f(a + g(b)) the plus is at level 1 and g at level 2, so f
// answers 2 + 1 = 3.
int32_t TQRDExprNodeStoredFunction::QueryHeight() const {
    int32_t height = 0;
    if (FParams)
        for (int32_t i = 0; i < FParams->Count(); ++i) {
            const TQRDExprNode* root = FParams->Items(i)->RootExprNode();
            if (root == nullptr) continue;
            // The argument's own tree: one node per level down to its deepest leaf.
            int32_t depth = 0;
            std::vector<std::pair<const TQRDExprNode*, int32_t>> stack{{root, 1}};
            while (!stack.empty()) {
                auto [node, level] = stack.back();
                stack.pop_back();
                // A nested call adds the height of its own arguments to the level it stands on.
                depth = std::max(depth, level + node->QueryHeight());
                for (int32_t c = 0; c < node->ChildrenCount(); ++c) stack.emplace_back(node->Child(c), level + 1);
            }
            // Arguments stand side by side, so the highest one counts, not the sum: depths 2 and 5
            // give 5.
            height = std::max(height, depth);
        }
    return height;
}

TQRDStoredFunctionHold TQRDExprNodeStoredFunction::AcquireFunction() const {
    // A call runs once a row: the catalog was brought up to date when it was parsed.
    return AcquireSessionFunction(LParentExpr != nullptr ? LParentExpr->Session() : nullptr, FStoredFunctionName,
                                  false);
}

// Looks the function up by name, gives the run its own variables, fills the arguments into the
// first entries and executes the body.
TQRDVariant* TQRDExprNodeStoredFunction::GetDataValue() {
    if (LParentExpr == nullptr) RaiseQRDError(12122, query_msg::NilPointer);
    // The hold must last until Execute has returned. It keeps the function's use count taken while
    // its statements run.
    TQRDStoredFunctionHold hold = AcquireFunction();
    TQRDSQLStoredFunction* function = AsCompiled(hold.Get());
    if (function == nullptr) RaiseQRDError(12472, MsgCannotFindFunction, {FStoredFunctionName});
    // May be nil for a procedure without parameters and variables. FillCallArguments then does
    // nothing, and Execute counts the list as empty.
    std::unique_ptr<TQRDSQLParams> callParams = function->GetParams();
    FillCallArguments(FParams.get(), LParentExpr->Session(), LParentExpr->LocalParams(), callParams.get());
    function->Execute(LParentExpr->Session(), callParams.get(), &Value);
    // Points at the node's own value, which the next evaluation of this node overwrites.
    return &Value;
}

// The arguments are whole expressions held in FParams, so the call has to pass the data source on
// to each of them. The cursor and its buffer are forwarded below in the same way.
void TQRDExprNodeStoredFunction::AssignAO(TQRDAOBase* AO) {
    if (FParams)
        for (int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignAO(AO);
}

void TQRDExprNodeStoredFunction::AssignCursor(TQRDCursor* Cursor) {
    if (FParams)
        for (int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignCursor(Cursor);
}

void TQRDExprNodeStoredFunction::AssignCursorBuffer(uint8_t* Buffer) {
    if (FParams)
        for (int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->AssignCursorBuffer(Buffer);
}

// The definition in progress is asked before the catalog, so a body that calls its own name gets
// the type of the new definition even when the catalog holds another function under it.
TQRDAdvancedFieldType TQRDExprNodeStoredFunction::GetDataType() {
    // A function calling itself is typed while it is being defined, before the
    // catalog holds it.
    if (TQRDSQLStoredFunction* defining = FunctionUnderDefinition(FStoredFunctionName))
        return ResultFieldType(defining->ResultType());
    TQRDStoredFunctionHold hold = AcquireFunction();
    TQRDSQLStoredFunction* function = AsCompiled(hold.Get());
    if (function == nullptr) RaiseQRDError(12473, MsgCannotFindFunction, {FStoredFunctionName});
    return ResultFieldType(function->ResultType());
}

// Uses the same order as GetDataType, so type and size describe the same function.
int32_t TQRDExprNodeStoredFunction::GetDataSize() {
    if (TQRDSQLStoredFunction* defining = FunctionUnderDefinition(FStoredFunctionName))
        return defining->ResultTypeSize();
    TQRDStoredFunctionHold hold = AcquireFunction();
    TQRDSQLStoredFunction* function = AsCompiled(hold.Get());
    if (function == nullptr) RaiseQRDError(12474, MsgCannotFindFunction, {FStoredFunctionName});
    return function->ResultTypeSize();
}

TQRDExprNodePtr TQRDExprNodeStoredFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeStoredFunction>(aParentExpr, u"", std::make_unique<TQRDExpressions>());
}

// Source must be a call node. Only the arguments and the name are copied; the function is looked
// up by that name at each use, so no pointer to it can become stale.
void TQRDExprNodeStoredFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* source = static_cast<const TQRDExprNodeStoredFunction*>(Source);
    if (source->FParams) {
        if (!FParams) FParams = std::make_unique<TQRDExpressions>();
        FParams->Assign(source->FParams.get());
    }
    FStoredFunctionName = source->FStoredFunctionName;
}

// The nodes are collected in the caller's list and remain owned by the arguments.
void TQRDExprNodeStoredFunction::ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) {
    if (FParams)
        for (int32_t i = 0; i < FParams->Count(); ++i) FParams->Items(i)->ExtractAllParameterNodes(NodeList);
}

// ---- The hooks --------------------------------------------------------------------------

namespace {

// The API call: the values of Params by position; the function's count is held by
// the catalog for the run.
bool ExecuteThroughApi(TQRDBaseSession* Session, TQRDStoredFunction* Function, TQRDVariant* ResultValue,
                       TQRDSQLParams* Params) {
    // Answers false, with nothing run, when the catalog's object is nil or not a compiled
    // function.
    TQRDSQLStoredFunction* function = AsCompiled(Function);
    if (function == nullptr) return false;
    const int32_t n = Params != nullptr ? Params->Count() : 0;
    // Compared with the declared parameters, not with the whole list, so a caller cannot set
    // variables or RESULT. With 2 parameters, 1 variable and RESULT, 3 values are refused though
    // the list has 4 entries. Fewer values are accepted; the remaining parameters keep what
    // GetParams copied.
    if (n > function->ParamCount())
        RaiseQRDError(12637, MsgInvalidParamCount, {function->FunctionName(), n, function->ParamCount()});
    std::unique_ptr<TQRDSQLParams> callParams = function->GetParams();
    // Copies values without names, as FillCallArguments does, so that Execute still finds RESULT.
    for (int32_t i = 0; i < n; ++i) callParams->Items(i)->Assign(Params->Items(i), true, false);
    function->Execute(Session, callParams.get(), ResultValue);
    return true;
}

std::unique_ptr<TQRDStoredFunction> ParseDefinitionStatement(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                             TToken& Token, std::u16string& SQLScript,
                                                             std::u16string& ErrorText) {
    std::unique_ptr<TQRDSQLStoredFunction> function =
        InternalParseStoredFunction(true, Session, ErrorText, SQLScript, Token, *Lexer);
    // Checked only for a function that was parsed. After a failure nil is returned, and the reason
    // is in ErrorText.
    if (function && SQLScript.empty())
        RaiseQRDError(12112, MsgEmptyScript, {function->FunctionName(), Token.Text, Token.LineNum, Token.ColumnNum});
    return function;
}

}  // namespace

// The two creators are saved in the initializer list, before the body replaces them.
TQRDStoredFunctionLinks::TQRDStoredFunctionLinks()
    : FPreviousVariableCreator(ExprLinks().VariableCreator),
      FPreviousCallCreator(ExprLinks().StoredFunctionCallCreator) {
    SetCompileStoredFunctionHook([](TQRDBaseSession* Session, const std::u16string& SQLText,
                                    std::u16string& ErrorText) -> std::unique_ptr<TQRDStoredFunction> {
        return CompileStoredFunctionText(Session, SQLText, ErrorText);
    });
    SetParseStoredFunctionHook(ParseDefinitionStatement);
    // Bridges the owning pointer of the parser and the raw reference of the hook. After release
    // the argument list belongs to the caller. If the parser throws, the list is freed here and
    // Params is left alone.
    SetParseStoredFunctionParamsHook([](TQRDStoredFunctionManager& Catalog, TQRDBaseSession* Session,
                                        TQRDLexer* Lexer, TQRDStoredFunction* ParentFunction, TToken& Token,
                                        TQRDExpressions*& Params) -> TQRDStoredFunction* {
        std::unique_ptr<TQRDExpressions> arguments;
        TQRDStoredFunction* function =
            ParseStoredFunctionCall(Catalog, Session, *Lexer, ParentFunction, Token, arguments);
        Params = arguments.release();
        return function;
    });
    SetExecuteStoredFunctionHook(ExecuteThroughApi);
    SetRenameStoredFunctionTextHook(RenameInDefinitionText);
    // From here on, names and calls met by the expression parser become the node classes of this
    // unit, without the parser having to know them.
    ExprLinks().VariableCreator = [](TQRDExpression* Expression, std::u16string_view Name,
                                     TQRDStoredFunctionBase* Function, int32_t ParamIndex) -> TQRDExprNodePtr {
        return std::make_unique<TQRDExprNodeVariable>(Expression, Name, Function, ParamIndex);
    };
    ExprLinks().StoredFunctionCallCreator = [](TQRDExpression* Expression, std::u16string_view Name,
                                               std::unique_ptr<TQRDExpressions> Params) -> TQRDExprNodePtr {
        return std::make_unique<TQRDExprNodeStoredFunction>(Expression, Name, std::move(Params));
    };
}

// The catalog hooks are set to nil, while the two creators get back what the constructor saved.
TQRDStoredFunctionLinks::~TQRDStoredFunctionLinks() {
    SetCompileStoredFunctionHook(nullptr);
    SetParseStoredFunctionHook(nullptr);
    SetParseStoredFunctionParamsHook(nullptr);
    SetExecuteStoredFunctionHook(nullptr);
    SetRenameStoredFunctionTextHook(nullptr);
    ExprLinks().VariableCreator = std::move(FPreviousVariableCreator);
    ExprLinks().StoredFunctionCallCreator = std::move(FPreviousCallCreator);
}

// Tests the root of each argument and stops at the first that fails. A missing list, an empty list
// and arguments without a root all count as passed.
template <class F>
bool AllArguments(TQRDExpressions* Arguments, F&& Test) {
    if (Arguments == nullptr) return true;
    for (int32_t i = 0; i < Arguments->Count(); ++i) {
        TQRDExprNode* root = Arguments->Items(i)->RootExprNode();
        if (root != nullptr && !Test(root)) return false;
    }
    return true;
}

// True when every argument passes, so a call without arguments counts as assigned.
bool TQRDExprNodeStoredFunction::IsAssignedToSourceDataset(TQRDAOBase* AO) {
    return AllArguments(FParams.get(), [&](TQRDExprNode* n) { return n->IsAssignedToSourceDataset(AO); });
}

// The double negation turns "all" into "at least one". If the second of two arguments is linked,
// its inner test fails, AllArguments answers false and the result is true. A call without
// arguments is not linked.
bool TQRDExprNodeStoredFunction::IsFieldLinkedToAO(TQRDAOBase* AO) {
    return !AllArguments(FParams.get(), [&](TQRDExprNode* n) { return !n->IsFieldLinkedToAO(AO); });
}

bool TQRDExprNodeStoredFunction::CanBeAssigned(TQRDAOBase* AO) {
    return AllArguments(FParams.get(), [&](TQRDExprNode* n) { return n->CanBeAssigned(AO); });
}

void TQRDExprNodeStoredFunction::CheckInvalidFieldNames() {
    // The constant true keeps the loop going, so every argument is visited; the answer of
    // AllArguments is not used.
    AllArguments(FParams.get(), [](TQRDExprNode* n) {
        n->CheckInvalidFieldNames();
        return true;
    });
}

// The root nodes are handed the select list in turn, again with a constant true so that none is
// skipped.
void TQRDExprNodeStoredFunction::ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) {
    AllArguments(FParams.get(), [&](TQRDExprNode* n) {
        n->ReplacePseudonyms(Items);
        return true;
    });
}

void TQRDExprNodeStoredFunction::UpdateExpressionParams() {
    // Without a parent expression there is no session or variable list to pass down, and the
    // arguments keep what they had.
    if (LParentExpr == nullptr || !FParams) return;
    // The arguments run with the caller's function, session and variables.
    for (int32_t i = 0; i < FParams->Count(); ++i)
        FParams->Items(i)->UpdateExpressionParams(LParentExpr->StoredFunction(), LParentExpr->Session(),
                                                  LParentExpr->LocalParams());
}

}  // namespace qrd
