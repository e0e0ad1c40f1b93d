/*
 * Evaluates a nested SELECT as a scalar, a membership test or an existence test. The base class
 * creates the query and holds the state shared by the three evaluations: the kept Value, whether
 * the query has been run and whether it may still need closing. The scalar and EXISTS forms close
 * the query after reading it and answer later calls from Value, while IN keeps it open and
 * searches it again for each operand. ResetSubQueries must come between executions, or earlier
 * results are reused.
 */
#include "qr4/expressions/QR4ExprSubQuery.h"

#include <utility>

#include "platform/text/Errors.h"
#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

TQR4ExprNodeSubQuery::TQR4ExprNodeSubQuery(const std::string& QueryText, const platform::TParams* Params,
                                           bool InMemory, const std::string& DatabaseName,
                                           const std::string& SessionName, bool bNot, TQR4ExprNodePtr SourceNode)
    : TQR4ExprNode(true, false), FNot(bNot) {
    const auto& create = QR4ExprLinkCreators().SubQuerySourceCreator;
    if (!create) throw platform::EAbstractError("TQR4Query", "Create");
    FQuery = create(QueryText, Params, InMemory, DatabaseName, SessionName);
    // The plain pointer is taken before the move, which leaves SourceNode empty.
    FSourceNode = SourceNode.get();
    AddChild(std::move(SourceNode));
}

TQR4ExprNodeSubQuery::~TQR4ExprNodeSubQuery() = default;

void TQR4ExprNodeSubQuery::CloseQuietly() {
    // The flag is cleared first so that a failing close is not tried again. Swallowing that
    // failure lets the callers rethrow the error that brought them here.
    FQueryOpen = false;
    try {
        FQuery->Close();
    } catch (...) {
    }
}

TQR4Variant* TQR4ExprNodeSubQuery::GetDataValue() {
    if (FQueryExecuted) return &Value;
    FQueryExecuted = true;
    try {
        FQueryOpen = true;
        FQuery->Open();
        if (FQuery->Eof()) RaiseQR4Error(10848, ExprMsgSubQueryNoRows);
        // The value waits in a local until Next has shown that there is no second row. With rows 5
        // and 7, 5 is read, the error is raised and Value never receives it.
        TQR4Variant first(bftUnknown);
        FQuery->FieldValue(first);
        FQuery->Next();
        if (!FQuery->Eof()) RaiseQR4Error(10849, ExprMsgSubQueryManyRows);
        Value.Assign(first, true);
    } catch (...) {
        CloseQuietly();
        throw;
    }
    CloseQuietly();
    return &Value;
}

void TQR4ExprNodeSubQuery::ResetSubQueries(const platform::TParams* Params) {
    // IN leaves its query open after a successful call, so it is closed here before the new
    // parameter values are taken.
    if (FQueryOpen) CloseQuietly();
    Value.Clear();
    FQueryExecuted = false;
    FQuery->TakeParamValues(Params);
    TQR4ExprNode::ResetSubQueries(Params);
}

namespace {

// The value Locate looks for: a date or a time goes as a point in time, as the located
// field reads it; as a plain number it would be taken for another day count.
platform::Variant LocateKey(const TQR4Variant& Operand) {
    if (Operand.IsNull()) return platform::Variant::Null();
    if (Operand.DataType() == bftDate) return platform::Variant::FromDateTime(Operand.AsTDate());
    if (Operand.DataType() == bftTime) return platform::Variant::FromDateTime(Operand.AsTTime());
    return Operand.AsVariant();
}

}  // namespace

TQR4Variant* TQR4ExprNodeSubQueryIN::GetDataValue() {
    try {
        // Only the first call opens the query; for operands 3 and then 8 there is one open and two
        // searches.
        if (!FQueryExecuted) {
            FQueryExecuted = true;
            FQueryOpen = true;
            FQuery->Open();
        }
        const std::string name = FQuery->FieldName();
        if (FSourceNode == nullptr) RaiseQR4Error(10850, ExprMsgSubQueryNoArgument);
        const TQR4Variant* operand = FSourceNode->GetDataValue();
        const platform::Variant key = LocateKey(*operand);
        const bool found = FQuery->Locate(name, key);
        Value.Clear(bftLogical);
        Value.SetAsBoolean(FNot ? !found : found);
    } catch (...) {
        // The query is opened again at the next call.
        CloseQuietly();
        FQueryExecuted = false;
        throw;
    }
    return &Value;
}

TQR4Variant* TQR4ExprNodeSubQueryExists::GetDataValue() {
    if (FQueryExecuted) return &Value;
    FQueryExecuted = true;
    try {
        FQueryOpen = true;
        FQuery->Open();
        const bool exists = !FQuery->Eof();
        Value.Clear(bftLogical);
        Value.SetAsBoolean(FNot ? !exists : exists);
    } catch (...) {
        CloseQuietly();
        throw;
    }
    CloseQuietly();
    return &Value;
}

}  // namespace qr4
