#pragma once
// Doubles of what query processing registers with the expressions: a stored function,
// a stored-function catalog that parses calls of the functions it knows, recording
// creators of call, variable and sub-query nodes, and the nodes they make. Header-only,
// so the tests of the layers above can reuse them.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd::expr_test {

// A stored function whose first ParamCount variables are its parameters.
class TFakeStoredFunction : public TQRDStoredFunctionBase {
public:
    TFakeStoredFunction(std::u16string Name, std::vector<std::u16string> Variables, int32_t ParamCount)
        : TQRDStoredFunctionBase(std::move(Name)), FVariables(std::move(Variables)), FParamCount(ParamCount) {}

    int32_t GetParamIndex(std::u16string_view Name) const override {
        const std::u16string upper = platform::UpperCaseWide(Name);
        for (size_t i = 0; i < FVariables.size(); ++i)
            if (platform::UpperCaseWide(FVariables[i]) == upper) return static_cast<int32_t>(i);
        return -1;
    }
    int32_t ParamCount() const { return FParamCount; }

private:
    std::vector<std::u16string> FVariables;
    int32_t FParamCount;
};

// The catalog of a database: F(X) returning a value (X has a default, so F may be
// called without arguments), and functions named NULL, TRUE and EXISTS. It parses a
// call as query processing does: the name, then optionally a parenthesised list of
// value expressions of the calling session and function, at most ParamCount of them.
// Asked holds every name it was asked about.
class TFakeFunctionCatalog : public TQRDStoredFunctionManager {
public:
    explicit TFakeFunctionCatalog(TQRDDatabaseData* DatabaseData) : TQRDStoredFunctionManager(DatabaseData) {
        FFunctions.push_back(std::make_unique<TFakeStoredFunction>(u"F", std::vector<std::u16string>{u"X", u"RESULT"}, 1));
        for (const char16_t* name : {u"NULL", u"TRUE", u"EXISTS"})
            FFunctions.push_back(std::make_unique<TFakeStoredFunction>(name, std::vector<std::u16string>{}, 0));
    }

    TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                  TQRDStoredFunction* ParentFunction, TToken& Token,
                                                  TQRDExpressions*& Params) override {
        Params = nullptr;
        Asked.push_back(Token.Text);
        TFakeStoredFunction* function = Find(Token.Text);
        if (function == nullptr) return nullptr;
        std::unique_ptr<TQRDExpressions> arguments;
        TToken next;
        if (Lexer->LookNextToken(next) && next.TokenType == tktLeftParenthesis) {
            Lexer->GetNextToken(Token);
            if (Lexer->LookNextToken(next) && next.TokenType == tktRightParenthesis) {
                Lexer->GetNextToken(Token);
            } else {
                arguments = ParseArguments(Session, *Lexer, ParentFunction, Token);
            }
        }
        Lexer->GetNextToken(Token);
        const int32_t count = arguments ? arguments->Count() : 0;
        if (count > function->ParamCount()) {
            RaiseQRDErrorText(12119,
                              u"Error executing function '%s' - invalid number of parameters passed: %d. The number "
                              u"of function parameters: %d",
                              {function->FunctionName(), count, function->ParamCount()});
        }
        Params = arguments.release();
        return function;
    }

    std::vector<std::u16string> Asked;

private:
    TFakeStoredFunction* Find(std::u16string_view Name) const {
        const std::u16string upper = platform::UpperCaseWide(Name);
        for (const auto& f : FFunctions)
            if (f->FunctionName() == upper) return f.get();
        return nullptr;
    }

    // From "(" to its ")": each argument a value expression, separated by commas.
    static std::unique_ptr<TQRDExpressions> ParseArguments(TQRDBaseSession* Session, TQRDLexer& Lexer,
                                                           TQRDStoredFunction* ParentFunction, TToken& Token) {
        auto arguments = std::make_unique<TQRDExpressions>();
        do {
            if (!Lexer.GetNextToken(Token)) {
                RaiseQRDErrorText(12091, u"Error - parameter expression expected at line %d, column %d",
                                  {Token.LineNum, Token.ColumnNum});
            }
            TQRDExpression* argument = arguments->AddCreated(Session, nullptr);
            argument->SetStoredFunction(dynamic_cast<TQRDStoredFunctionBase*>(ParentFunction));
            argument->ParseForValueExpression(&Lexer);
            Lexer.GetCurrentToken(Token);
            if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
                RaiseQRDErrorText(12098, u"Error - comma or right parenthesis expected, but '%s' found at line %d, column %d",
                                  {Token.Text, Token.LineNum, Token.ColumnNum});
            }
        } while (Token.TokenType != tktRightParenthesis);
        return arguments;
    }

    std::vector<std::unique_ptr<TFakeStoredFunction>> FFunctions;
};

// A stored-function call: CALL:name(arguments…).
class TFakeCallNode : public TQRDExprNode, public TPrintableNode {
public:
    TFakeCallNode(TQRDExpression* aParentExpr, std::u16string Name, std::unique_ptr<TQRDExpressions> Arguments)
        : TQRDExprNode(aParentExpr, true, false), Name(std::move(Name)), Arguments(std::move(Arguments)) {}
    std::u16string_view ClassName() const override { return u"TFakeCallNode"; }
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override {
        return std::make_unique<TFakeCallNode>(aParentExpr, u"", nullptr);
    }
    void Assign(const TQRDExprNode* Source) override {
        TQRDExprNode::Assign(Source);
        const auto* source = static_cast<const TFakeCallNode*>(Source);
        Name = source->Name;
        Arguments.reset();
        if (source->Arguments) {
            Arguments = std::make_unique<TQRDExpressions>();
            Arguments->Assign(source->Arguments.get());
        }
    }
    std::string Print() const override {
        std::string text = "CALL:" + platform::WideToUtf8(Name) + "(";
        for (int32_t i = 0; Arguments && i < Arguments->Count(); ++i) {
            if (i > 0) text += ",";
            text += PrintTree(Arguments->Items(i)->RootExprNode());
        }
        return text + ")";
    }

    std::u16string Name;
    std::unique_ptr<TQRDExpressions> Arguments;
};

// A variable: VAR:name#index, with @function after the name when it has one.
class TFakeVariableNode : public TQRDExprNode, public TPrintableNode {
public:
    TFakeVariableNode(TQRDExpression* aParentExpr, std::u16string Name, TQRDStoredFunctionBase* Function,
                      int32_t ParamIndex)
        : TQRDExprNode(aParentExpr, true, false), Name(std::move(Name)), Function(Function), ParamIndex(ParamIndex) {}
    std::u16string_view ClassName() const override { return u"TFakeVariableNode"; }
    bool IsVariableNode() const override { return true; }
    std::string Print() const override {
        std::string text = "VAR:" + platform::WideToUtf8(Name);
        if (Function != nullptr) text += "@" + platform::WideToUtf8(Function->FunctionName());
        return text + "#" + std::to_string(ParamIndex);
    }

    std::u16string Name;
    TQRDStoredFunctionBase* Function;
    int32_t ParamIndex;
};

// Registers, for its lifetime, creators that make the call and variable nodes above,
// and a sub-query creator that records how it was called, skips its query up to the
// closing ")" and stands for it with a plain node of the sub-query's operator. The
// variable creator it replaced comes back afterwards.
class TLinkedNodesScope {
public:
    struct SubQueryCall {
        TQRDDataOperator Op;
        bool NotFlag;
        std::string Source;
        TQRDDataOperator CompareOp;
        bool RequestLive;
        bool CaseInsensitive;
        bool operator==(const SubQueryCall&) const = default;
    };

    TLinkedNodesScope() : FReplacedVariableCreator(ExprLinks().VariableCreator) {
        ExprLinks().StoredFunctionCallCreator = [](TQRDExpression* Expression, std::u16string_view Name,
                                                   std::unique_ptr<TQRDExpressions> Params) -> TQRDExprNodePtr {
            return std::make_unique<TFakeCallNode>(Expression, std::u16string(Name), std::move(Params));
        };
        ExprLinks().VariableCreator = [](TQRDExpression* Expression, std::u16string_view Name,
                                         TQRDStoredFunctionBase* Function, int32_t ParamIndex) -> TQRDExprNodePtr {
            return std::make_unique<TFakeVariableNode>(Expression, std::u16string(Name), Function, ParamIndex);
        };
        ExprLinks().SubQueryCreator = [this](const TQRDSQLDatabaseParams& Params, TQRDLexer& Lexer,
                                             TQRDExpression* Expression, TQRDDataOperator Op, bool NotFlag,
                                             TQRDExprNodePtr Source, TQRDDataOperator CompareOp) -> TQRDExprNodePtr {
            SubQueries.push_back({Op, NotFlag, Source ? PrintTree(Source.get()) : "", CompareOp, Params.RequestLive,
                                  Params.CaseInsensitive});
            TToken token;
            int depth = 0;
            while (Lexer.GetCurrentToken(token) && (depth > 0 || token.TokenType != tktRightParenthesis)) {
                if (token.TokenType == tktLeftParenthesis) ++depth;
                if (token.TokenType == tktRightParenthesis) --depth;
                Lexer.GetNextToken(token);
            }
            return std::make_unique<TQRDExprNode>(Expression, Op, true, false);
        };
    }
    ~TLinkedNodesScope() {
        ExprLinks().StoredFunctionCallCreator = nullptr;
        ExprLinks().VariableCreator = FReplacedVariableCreator;
        ExprLinks().SubQueryCreator = nullptr;
    }
    TLinkedNodesScope(const TLinkedNodesScope&) = delete;
    TLinkedNodesScope& operator=(const TLinkedNodesScope&) = delete;

    std::vector<SubQueryCall> SubQueries;

private:
    decltype(TQRDExprLinks::VariableCreator) FReplacedVariableCreator;
};

}  // namespace qrd::expr_test
