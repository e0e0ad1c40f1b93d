/*
 * Gives an expression tree its default behaviour: an operation called on a node is passed down to
 * its children, and their answers are combined on the way back up. Node classes override the
 * operations in which they differ, so a call on the root reaches the fields, constants and
 * aggregates below without the nodes between knowing about them. Types and sizes are worked out
 * from the children on each call and are not stored. Children are owned by their parent, and
 * AddChild keeps the height in step with them.
 */
#include "qr4/expressions/QR4ExprNode.h"

#include <algorithm>
#include <utility>

#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

// The views point to string literals, so a caller may keep them without copying.
std::string_view OperatorToText(TQR4DataOperator Op) {
    switch (Op) {
        case doEQ: return "=";
        case doNE: return "<>";
        case doGT: return ">";
        case doLT: return "<";
        case doGE: return ">=";
        case doLE: return "<=";
        case doNOT: return "NOT";
        case doAND: return "AND";
        case doOR: return "OR";
        case doLIKE: return "LIKE";
        case doNOTLIKE: return "NOT LIKE";
        case doISNULLFUNCTION: return "ISNULL";
        case doISNULL: return "IS NULL";
        case doISNOTNULL: return "IS NOT NULL";
        case doADD: return "+";
        case doSUB: return "-";
        case doMUL: return "*";
        case doDIV: return "/";
        case doCONCAT: return "||";
        case doUPPER: return "UPPER";
        case doLOWER: return "LOWER";
        case doTRIM: return "TRIM";
        case doLTRIM: return "LTRIM";
        case doRTRIM: return "RTRIM";
        case doSUM: return "SUM";
        case doAVG: return "AVG";
        case doMIN: return "MIN";
        case doMAX: return "MAX";
        case doCOUNT: return "COUNT";
        case doCOUNTALL: return "COUNT(*)";
        case doCUMSUM: return "CUMSUM";
        case doCUMPROD: return "CUMPROD";
        case doGROUP_CONCAT: return "GROUP_CONCAT";
        default: return "unknown";
    }
}

TQR4ExprNode::TQR4ExprNode(bool CaseInsensitive, bool PartialKey)
    : FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

TQR4ExprNode::TQR4ExprNode(TQR4DataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

TQR4ExprNode::TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node, bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, CaseInsensitive, PartialKey) {
    // Goes through AddChild rather than straight into Children, so that a nil node is skipped and
    // FHeight stays right.
    AddChild(std::move(Node));
}

TQR4ExprNode::TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, bool CaseInsensitive,
                           bool PartialKey)
    : TQR4ExprNode(Op, CaseInsensitive, PartialKey) {
    AddChild(std::move(Node1));
    AddChild(std::move(Node2));
}

TQR4ExprNode::TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, TQR4ExprNodePtr Node3,
                           bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, CaseInsensitive, PartialKey) {
    AddChild(std::move(Node1));
    AddChild(std::move(Node2));
    AddChild(std::move(Node3));
}

TQR4ExprNode::~TQR4ExprNode() {
    // The children move to a work list, so that each node is destroyed only after its own children
    // were taken from it. Its destructor then finds an empty list, and the depth of calls stays
    // the same for a tree of any height.
    std::vector<TQR4ExprNodePtr> pending = std::move(Children);
    while (!pending.empty()) {
        TQR4ExprNodePtr node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        // Must happen before node goes out of scope at the end of this pass, or its destructor
        // would start a work list of its own.
        for (auto& child : node->Children) pending.push_back(std::move(child));
        node->Children.clear();
    }
}

// Only this node's height is updated, not that of a parent it already has, so a subtree should be
// complete before it is attached. With children of heights 1 and 3 the node gets height 4. Because
// nil is skipped, a constructor given nil as its last operand yields a node with one child fewer;
// the ISNULL function tells its two forms apart by that count.
void TQR4ExprNode::AddChild(TQR4ExprNodePtr Node) {
    if (!Node) return;
    FHeight = std::max(FHeight, Node->FHeight + 1);
    Children.push_back(std::move(Node));
}

// Index must be valid. The children after it move down by one, so an index kept from before the
// call no longer fits them.
TQR4ExprNodePtr TQR4ExprNode::ReleaseChild(int32_t Index) {
    TQR4ExprNodePtr node = std::move(Children[static_cast<size_t>(Index)]);
    Children.erase(Children.begin() + Index);
    return node;
}

void TQR4ExprNode::PrepareConstants() {
    for (auto& child : Children) child->PrepareConstants();
}

// True only if no child objects. A node without children objects to nothing, so by this default it
// does not stop an expression from counting as linked.
bool TQR4ExprNode::IsLinkedToSourceDataset(TQR4AOBase* AO) {
    for (auto& child : Children) {
        if (child && !child->IsLinkedToSourceDataset(AO)) return false;
    }
    return true;
}

// One matching child is enough, and a node without children answers False, the opposite of
// IsLinkedToSourceDataset.
bool TQR4ExprNode::HasFieldLinkedToAO(TQR4AOBase* AO) {
    for (auto& child : Children) {
        if (child->HasFieldLinkedToAO(AO)) return true;
    }
    return false;
}

bool TQR4ExprNode::IsAggregated() {
    for (auto& child : Children) {
        if (child->IsAggregated()) return true;
    }
    return false;
}

bool TQR4ExprNode::IsCountAll() {
    for (auto& child : Children) {
        if (child->IsCountAll()) return true;
    }
    return false;
}

void TQR4ExprNode::Init() {
    for (auto& child : Children) child->Init();
}

// Increment is handed on unchanged; this default adds nothing up itself.
void TQR4ExprNode::Accumulate(int32_t Increment) {
    for (auto& child : Children) child->Accumulate(Increment);
}

void TQR4ExprNode::AssignAO(TQR4AOBase* AO) {
    for (auto& child : Children) child->AssignAO(AO);
}

void TQR4ExprNode::AssignCursor(TQR4Cursor* Cursor) {
    for (auto& child : Children) child->AssignCursor(Cursor);
}

void TQR4ExprNode::AssignCursorBuffer(const uint8_t* Buffer) {
    for (auto& child : Children) child->AssignCursorBuffer(Buffer);
}

// Combines the types from left to right: the common type of the first two is matched with the
// third, and so on. It asks each child through the virtual GetDataType, which may raise instead of
// returning aftUnknown.
TQR4AdvancedFieldType TQR4ExprNode::CommonChildrenType() {
    if (Children.empty()) return aftUnknown;
    TQR4AdvancedFieldType result = Children[0]->GetDataType();
    for (size_t i = 1; i < Children.size(); ++i) {
        result = GetCompatibleAdvancedFieldType(result, Children[i]->GetDataType());
    }
    return result;
}

TQR4AdvancedFieldType TQR4ExprNode::GetDataType() {
    const TQR4AdvancedFieldType result = CommonChildrenType();
    if (result == aftUnknown) RaiseQR4Error(30283, ExprMsgCannotDetermineType);
    return result;
}

// Sizes matter for text only; other types give 0. The type is asked for first, so an expression
// whose type cannot be found raises here too.
int32_t TQR4ExprNode::DefaultDataSize() {
    const TQR4BaseFieldType base = AdvancedToBaseFieldType(GetDataType());
    if (!IsStringFieldType(base)) return 0;
    switch (Operator) {
        case doGROUP_CONCAT:
            return 1024;
        case doADD:
        case doCONCAT:
        case doMIN:
        case doMAX:
        case doCAST: {
            // Variable-length text reserves 1024 for each child whatever its size, so two children
            // give 2048. Fixed-length text adds up the real sizes, 10 and 20 giving 30, and takes
            // 1024 for a child that reports no size.
            const bool variable = base == bftVarchar || base == bftWideVarchar;
            int64_t size = 0;
            for (auto& child : Children) {
                const int32_t childSize = child->GetDataSize();
                size += (variable || childSize <= 0) ? 1024 : childSize;
            }
            // The sum is kept in 64 bits and capped here, so many large children cannot turn the
            // size negative.
            return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
        }
        case doHEX: {
            if (Children.empty()) return 0;
            int32_t size = 0;
            switch (Children[0]->GetDataType()) {
                case aftChar:
                case aftString:
                case aftWideChar:
                case aftWideString: {
                    const int32_t childSize = Children[0]->GetDataSize();
                    // A child of size 10 gives 2 * 10 + 2 = 22. The product is formed in 64 bits,
                    // because doubling a large size would overflow 32.
                    size = childSize <= 0 ? 1024 : static_cast<int32_t>(std::min<int64_t>(2LL * childSize + 2, INT32_MAX));
                    break;
                }
                case aftMemo:
                case aftFormattedMemo:
                case aftWideMemo:
                    size = 1024;
                    break;
                case aftByte:
                case aftWord:
                case aftAutoIncByte:
                case aftAutoIncWord:
                    size = 5;
                    break;
                case aftShortint:
                case aftSmallint:
                case aftInteger:
                case aftCardinal:
                case aftAutoInc:
                case aftAutoIncShortint:
                case aftAutoIncSmallint:
                case aftAutoIncInteger:
                case aftAutoIncCardinal:
                    size = 9;
                    break;
                case aftLargeint:
                case aftAutoIncLargeint:
                    size = 17;
                    break;
                default:
                    return 0;
            }
            // The optional second argument is read from its Value without being evaluated, so it
            // counts only if the node already holds it, as a constant does. An integer argument
            // with format 2 gives 9 + 2 = 11.
            if (Children.size() == 2 && !Children[1]->Value.IsNull()) {
                const int64_t format = Children[1]->Value.AsInt64();
                if (format == 2) size += 2;
                if (format == 1) size += 1;
            }
            return size;
        }
        default:
            return 0;
    }
}

int32_t TQR4ExprNode::GetDataSize() { return DefaultDataSize(); }

// One child that cannot be bound to AO rules out the whole expression; a node without children
// fits any operator.
bool TQR4ExprNode::CanBeAssigned(TQR4AOBase* AO) {
    for (auto& child : Children) {
        if (!child->CanBeAssigned(AO)) return false;
    }
    return true;
}

bool TQR4ExprNode::IsJoinCondition(TQR4AOBase*, TQR4AOBase*) { return false; }

void TQR4ExprNode::ReplacePseudonyms(std::span<const TQR4SelectListItem> Items) {
    for (auto& child : Children) child->ReplacePseudonyms(Items);
}

void TQR4ExprNode::GetAllNodeFieldNames(std::vector<std::string>& NamesList) {
    for (auto& child : Children) child->GetAllNodeFieldNames(NamesList);
}

void TQR4ExprNode::ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList) {
    for (auto& child : Children) child->ExtractAllParameterNodes(NodeList);
}

void TQR4ExprNode::CheckInvalidFieldNames() {
    for (auto& child : Children) child->CheckInvalidFieldNames();
}

void TQR4ExprNode::ResetSubQueries(const platform::TParams* Params) {
    for (auto& child : Children) child->ResetSubQueries(Params);
}

void TQR4ExprNode::ResetRunningTotals() {
    for (auto& child : Children) child->ResetRunningTotals();
}

}  // namespace qr4
