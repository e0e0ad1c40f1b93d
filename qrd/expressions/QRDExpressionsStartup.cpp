/*
 * Registers the expression class with the core and supplies a node that reads its value from the
 * expression's parameter list. Start and shut-down calls are counted under a lock: the first start
 * installs the cursor-expression factory and, if none is set, a variable creator; the last
 * shut-down undoes this. The node keeps an index into the list, so one tree serves successive sets
 * of key values.
 */
#include "qrd/expressions/QRDExpressionsStartup.h"

#include <mutex>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;
bool OwnVariableCreator = false;

TQRDExprNodePtr CreateLocatePlaceholder(TQRDExpression* Expression, std::u16string_view Name,
                                        TQRDStoredFunctionBase* Function, int32_t ParamIndex) {
    // Only the parameter-list form; variables by name come with query processing.
    if (!Name.empty() || Function != nullptr) throw platform::EAbstractError("TQRDExprNodeVariable", "Create");
    return std::make_unique<TQRDLocateParamNode>(Expression, ParamIndex);
}

}  // namespace

TQRDLocateParamNode::TQRDLocateParamNode(TQRDExpression* aParentExpr, int32_t ParamIndex)
    : TQRDExprNode(aParentExpr, true, false), FParamIndex(ParamIndex) {}

TQRDVariant* TQRDLocateParamNode::GetDataValue() {
    TQRDSQLParams* params = LParentExpr != nullptr ? LParentExpr->LocalParams() : nullptr;
    if (params == nullptr) RaiseQRDError(12391, ExprMsgNilPointer);
    // A copy: the entry's buffer changes with the next key values.
    Value.Assign(params->Items(FParamIndex), true, true);
    return &Value;
}

// Answers aftUnknown rather than raising while the list is absent or too short: index 2 needs a
// Count of at least 3.
TQRDAdvancedFieldType TQRDLocateParamNode::GetDataType() {
    TQRDSQLParams* params = LParentExpr != nullptr ? LParentExpr->LocalParams() : nullptr;
    if (params == nullptr || FParamIndex >= params->Count()) return aftUnknown;
    return BaseToAdvancedFieldType(params->Items(FParamIndex)->DataType());
}

TQRDExprNodePtr TQRDLocateParamNode::CreateBlankNode(TQRDExpression* aParentExpr) {
    // The 0 only fills the place until Assign brings the source's index.
    return std::make_unique<TQRDLocateParamNode>(aParentExpr, 0);
}

void TQRDLocateParamNode::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    FParamIndex = static_cast<const TQRDLocateParamNode*>(Source)->FParamIndex;
}

void StartUpExpressions() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount++ > 0) return;
    AcquireMemoryManager();
    // The factory returns a plain new object, so ownership passes to the caller.
    TQRDCreators::SetCursorExpression(
        [](TQRDBaseSession* Session) -> TQRDExpressionBase* { return new TQRDExpression(Session, nullptr); });
    if (!ExprLinks().VariableCreator) {
        ExprLinks().VariableCreator = CreateLocatePlaceholder;
        OwnVariableCreator = true;
    }
}

void ShutDownExpressions() {
    std::lock_guard<std::mutex> guard(StartupLock);
    // A call at 0 is ignored, so the count never goes negative; from 2 it drops to 1 and returns,
    // from 1 it reaches 0 and the start is undone.
    if (StartupCount == 0 || --StartupCount > 0) return;
    TQRDCreators::SetCursorExpression(nullptr);
    if (OwnVariableCreator) {
        // Cleared only while it still is the placeholder set here: a creator another
        // library installed since stays.
        using TPlaceholder = TQRDExprNodePtr (*)(TQRDExpression*, std::u16string_view, TQRDStoredFunctionBase*, int32_t);
        // The result is null when the creator holds a callable of another type; another function
        // of the same signature is told apart by its address.
        const TPlaceholder* stored = ExprLinks().VariableCreator.target<TPlaceholder>();
        if (stored != nullptr && *stored == &CreateLocatePlaceholder) ExprLinks().VariableCreator = nullptr;
        OwnVariableCreator = false;
    }
    ReleaseMemoryManager();
}

}  // namespace qrd
