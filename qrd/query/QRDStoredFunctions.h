#pragma once
// Stored functions of the local engine: the compiled function (its variables, result
// and body statements) and how a call runs it; the expression nodes that read a
// variable and call a function; the definition and call parsers; and the hooks through
// which the catalog of the core reaches them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/expressions/QRDExprNode.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/foundation/QRDSQLParams.h"

namespace qrd {

class TQRDSQLCommand;
class TQRDBaseSQLProcessor;

// True when Text is not empty and begins with "@" (a session variable).
bool IsVariableName(std::u16string_view Text);

// A compiled stored function or procedure.
class TQRDSQLStoredFunction : public TQRDStoredFunctionBase {
public:
    // Takes aParams (parameters, then variables); a result type other than bftUnknown
    // appends RESULT, NULL of that type, sized by aResultTypeSize when it is above 0.
    TQRDSQLStoredFunction(std::u16string aFunctionName, std::unique_ptr<TQRDSQLParams> aParams,
                          int32_t aParamCount, TQRDBaseFieldType aResultType, int32_t aResultTypeSize);
    // Clears the function and wipes its name.
    ~TQRDSQLStoredFunction() override;

    void Clear() override;
    TQRDSQLParam* FindVariable(std::u16string_view Name) const;
    int32_t GetParamIndex(std::u16string_view Name) const override;
    // A copy of the variable list (values, types, sizes and names); nil without one.
    std::unique_ptr<TQRDSQLParams> GetParams() const;
    // Runs the body once with CallParams as its variables (a GetParams copy).
    void Execute(TQRDBaseSession* Session, TQRDSQLParams* CallParams, TQRDVariant* ResultValue);

    TQRDBaseFieldType ResultType() const { return FResultType; }
    int32_t ResultTypeSize() const { return FResultTypeSize; }
    void SetResultTypeSize(int32_t Value) { FResultTypeSize = Value; }
    TQRDSQLParams* Params() const { return FParams.get(); }
    int32_t ParamCount() const { return FParamCount; }
    std::vector<std::unique_ptr<TQRDSQLCommand>>& Commands() { return FCommands; }

private:
    TQRDBaseFieldType FResultType;
    int32_t FResultTypeSize;
    std::unique_ptr<TQRDSQLParams> FParams;
    std::vector<std::unique_ptr<TQRDSQLCommand>> FCommands;
    int32_t FParamCount;
};

// A variable: a session variable ("@" name), a parameter, variable or RESULT of the
// function being compiled (by position in the run's list), or, with neither name nor
// function, entry ParamIndex of the expression's parameter list (Locate).
class TQRDExprNodeVariable final : public TQRDExprNode {
public:
    TQRDExprNodeVariable(TQRDExpression* aParentExpr, std::u16string_view aName,
                         TQRDStoredFunctionBase* aStoredFunction, int32_t aParamIndex);

    std::u16string_view ClassName() const override { return u"TQRDExprNodeVariable"; }
    bool IsVariableNode() const override { return true; }
    // The variable's own entry (an assignment writes into it); a copy for Locate.
    TQRDVariant* GetDataValue() override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;

    const std::u16string& Name() const { return FName; }
    bool IsSessionVar() const { return FIsSessionVar; }
    TQRDStoredFunctionBase* StoredFunction() const { return LStoredFunction; }
    int32_t ParamIndex() const { return FParamIndex; }

private:
    bool IsLocateForm() const { return FName.empty() && LStoredFunction == nullptr && !FIsSessionVar; }
    TQRDSQLParam* SessionVariable();

    std::u16string FName;
    bool FIsSessionVar;
    TQRDStoredFunctionBase* LStoredFunction;
    int32_t FParamIndex;
};

// A call of a stored function by name; the arguments are evaluated on every call.
class TQRDExprNodeStoredFunction final : public TQRDExprNode {
public:
    TQRDExprNodeStoredFunction(TQRDExpression* aParentExpr, std::u16string_view aStoredFunctionName,
                               std::unique_ptr<TQRDExpressions> aParams);
    ~TQRDExprNodeStoredFunction() override;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeStoredFunction"; }
    // The highest argument tree: the height bound counts through calls.
    int32_t QueryHeight() const override;
    TQRDVariant* GetDataValue() override;
    void AssignAO(TQRDAOBase* AO) override;
    void AssignCursor(TQRDCursor* Cursor) override;
    void AssignCursorBuffer(uint8_t* Buffer) override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    void Assign(const TQRDExprNode* Source) override;
    void ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) override;
    // Where the condition may be placed: as its arguments may.
    bool IsAssignedToSourceDataset(TQRDAOBase* AO) override;
    bool IsFieldLinkedToAO(TQRDAOBase* AO) override;
    bool CanBeAssigned(TQRDAOBase* AO) override;
    void CheckInvalidFieldNames() override;
    void ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) override;
    void UpdateExpressionParams() override;

    const std::u16string& StoredFunctionName() const { return FStoredFunctionName; }
    TQRDExpressions* Arguments() const { return FParams.get(); }

private:
    // The function held for one use (its count taken); empty when the catalog lacks it.
    TQRDStoredFunctionHold AcquireFunction() const;

    std::unique_ptr<TQRDExpressions> FParams;
    std::u16string FStoredFunctionName;
};

// The function a session's catalog holds under Name, its use count taken; empty when
// there is none (or no local session). Refresh first reloads a disk catalog that
// another process changed.
TQRDStoredFunctionHold AcquireSessionFunction(TQRDBaseSession* Session, const std::u16string& Name, bool Refresh);

// Copies the values of the argument expressions into CallParams by position, each
// evaluated in Session with the caller's variables (CallerParams); names stay as
// declared.
void FillCallArguments(TQRDExpressions* Arguments, TQRDBaseSession* Session, TQRDSQLParams* CallerParams,
                       TQRDSQLParams* CallParams);

// ---- Definitions and calls -------------------------------------------------------

// The definition parser. StatementMode: the current token is FUNCTION or PROCEDURE
// and the lexer's capture runs; its text goes to SQLScript (also after a failure).
// Script mode: the lexer is at its start. Nil with ErrorText when the text is wrong.
std::unique_ptr<TQRDSQLStoredFunction> InternalParseStoredFunction(bool StatementMode, TQRDBaseSession* Session,
                                                                   std::u16string& ErrorText,
                                                                   std::u16string& SQLScript, TToken& Token,
                                                                   TQRDLexer& Lexer);
// Script mode over a text of its own.
std::unique_ptr<TQRDSQLStoredFunction> CompileStoredFunctionText(TQRDBaseSession* Session,
                                                                 const std::u16string& SQLText,
                                                                 std::u16string& ErrorText);
// The call at Token, its argument list checked against the parameters of the function
// (a catalog function, or one being defined on this thread); answers an object that
// carries the function's name until the next call is parsed on this thread (the
// function itself may be dropped once the catalog's lock is given back). Nil, no list
// and the lexer untouched when no function has the token's name.
TQRDStoredFunction* ParseStoredFunctionCall(TQRDStoredFunctionManager& Catalog, TQRDBaseSession* Session,
                                            TQRDLexer& Lexer, TQRDStoredFunction* ParentFunction, TToken& Token,
                                            std::unique_ptr<TQRDExpressions>& Params);
// SQLText with the name after CREATE FUNCTION or PROCEDURE replaced by NewName,
// written so that it lexes back as that name; SQLText itself when it has no such name.
std::u16string RenameInDefinitionText(const std::u16string& SQLText, const std::u16string& NewName);
// The function being defined on this thread under Name (by name CRC, then the
// upper-cased name); nil when none.
TQRDSQLStoredFunction* FunctionUnderDefinition(std::u16string_view Name);

// The statements of a block from its BEGIN to its END; a BEGIN inside is only counted.
void ParseCommandsBlock(TQRDBaseSQLProcessor& Processor, TQRDLexer& Lexer, TToken& Token,
                        std::vector<std::unique_ptr<TQRDSQLCommand>>& List);

// Installs the catalog's hooks and the expression parser's variable and call
// creators; the returned object restores what was there before when it goes.
class TQRDStoredFunctionLinks {
public:
    TQRDStoredFunctionLinks();
    ~TQRDStoredFunctionLinks();
    TQRDStoredFunctionLinks(const TQRDStoredFunctionLinks&) = delete;
    TQRDStoredFunctionLinks& operator=(const TQRDStoredFunctionLinks&) = delete;

private:
    decltype(TQRDExprLinks::VariableCreator) FPreviousVariableCreator;
    decltype(TQRDExprLinks::StoredFunctionCallCreator) FPreviousCallCreator;
};

}  // namespace qrd
