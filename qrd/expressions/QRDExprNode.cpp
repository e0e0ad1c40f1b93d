/*
 * Supplies the default behaviour of a node in an expression tree: a request made to a node is
 * mostly answered by passing it down to Children and combining what comes back. Yes/no questions
 * stop at the first child that settles them, types are merged from left to right, and sizes are
 * estimated from the operator and the children. The tree owns its nodes through the Children list,
 * so copying, clearing and replacing a node work on whole subtrees. A copy is built by
 * CreateBlankNode and then Assign, which calls MakeCopy again for the children. Node memory goes
 * through a per-thread store of freed blocks.
 */
#include "qrd/expressions/QRDExprNode.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/ThreadBlocks.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

// The views point at string literals, so they stay valid for the whole run. Operators without a
// case, doCAST and doHEX among them, come out as "unknown", so the text suits descriptions such as
// GetExprNodeDescription and can't be relied on to identify an operator.
std::u16string_view DataOperatorToText(TQRDDataOperator Operator) {
    switch (Operator) {
        case doEQ: return u"=";
        case doNE: return u"<>";
        case doGT: return u">";
        case doLT: return u"<";
        case doGE: return u">=";
        case doLE: return u"<=";
        case doNOT: return u"NOT";
        case doAND: return u"AND";
        case doOR: return u"OR";
        case doLIKE: return u"LIKE";
        case doNOTLIKE: return u"NOT LIKE";
        case doISNULLFUNCTION: return u"ISNULL";
        case doISNULL: return u"IS NULL";
        case doISNOTNULL: return u"IS NOT NULL";
        case doADD: return u"+";
        case doSUB: return u"-";
        case doMUL: return u"*";
        case doDIV: return u"/";
        case doCONCAT: return u"||";
        case doUPPER: return u"UPPER";
        case doLOWER: return u"LOWER";
        case doTRIM: return u"TRIM";
        case doLTRIM: return u"LTRIM";
        case doRTRIM: return u"RTRIM";
        case doSUM: return u"SUM";
        case doAVG: return u"AVG";
        case doMIN: return u"MIN";
        case doMAX: return u"MAX";
        case doCOUNT: return u"COUNT";
        case doCOUNTALL: return u"COUNT(*)";
        case doYEAR: return u"YEAR";
        case doQUARTER: return u"QUARTER";
        case doDAY: return u"DAY";
        case doWEEKDAY: return u"WEEKDAY";
        case doDAYOFWEEK: return u"DAYOFWEEK";
        case doHOUR: return u"HOUR";
        case doMINUTE: return u"MINUTE";
        case doSECOND: return u"SECOND";
        case doMSECOND: return u"MSECOND";
        case doCUMSUM: return u"CUMSUM";
        case doCUMPROD: return u"CUMPROD";
        case doGROUP_CONCAT: return u"GROUP_CONCAT";
        case doDAYOFYEAR: return u"DAYOFYEAR";
        case doISOWEEK: return u"ISOWEEK";
        case doWEEK: return u"WEEK";
        case doSTDDEV: return u"STDDEV";
        case doASCII: return u"ASCII";
        case doCHR: return u"CHR";
        case doREPEAT: return u"REPEAT";
        case doREPLACE: return u"REPLACE";
        case doEXP: return u"EXP";
        case doLOG: return u"LOG";
        case doLOG10: return u"LOG10";
        case doCOS: return u"COS";
        case doSIN: return u"SIN";
        case doACOS: return u"ACOS";
        case doASIN: return u"ASIN";
        case doATAN: return u"ATAN";
        case doATAN2: return u"ATAN2";
        case doCOT: return u"COT";
        case doTAN: return u"TAN";
        case doSQR: return u"SQR";
        case doSQRT: return u"SQRT";
        case doDEGREES: return u"DEGREES";
        case doRADIANS: return u"RADIANS";
        case doPI: return u"PI";
        default: return u"unknown";
    }
}

namespace {

// Freed node blocks are kept for the thread's next nodes (see common::TThreadBlocks).
struct TNodeHeap {
    static void* Allocate(std::size_t Size) { return ::operator new(Size); }
    static void Release(void* Block) noexcept { ::operator delete(Block); }
};

using TNodeBlocks = common::TThreadBlocks<TNodeHeap, 48>;

}  // namespace

void* TQRDExprNode::operator new(std::size_t Size) { return TakeNodeBlock(Size); }

// The language hands over the size of the object being deleted, which lets the block be filed
// under the same size that operator new asked for.
void TQRDExprNode::operator delete(void* Block, std::size_t Size) noexcept { KeepNodeBlock(Block, Size); }

void* TakeNodeBlock(std::size_t Size) { return TNodeBlocks::Take(Size); }

void KeepNodeBlock(void* Block, std::size_t Size) noexcept { TNodeBlocks::Keep(Block, Size); }

TQRDExprNode::TQRDExprNode(TQRDExpression* aParentExpr, bool CaseInsensitive, bool PartialKey)
    : FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey), LParentExpr(aParentExpr) {}

TQRDExprNode::TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey), LParentExpr(aParentExpr) {}

// The delegated constructor has finished before AddChild runs, so if AddChild throws, the
// destructor still runs and frees what the node already holds.
TQRDExprNode::TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node,
                           bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {
    AddChild(std::move(Node));
}

TQRDExprNode::TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                           TQRDExprNodePtr Node2, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {
    // Room for both operands is made at once, so the list doesn't have to grow between the two
    // AddChild calls.
    Children.reserve(2);
    AddChild(std::move(Node1));
    AddChild(std::move(Node2));
}

TQRDExprNode::TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1,
                           TQRDExprNodePtr Node2, TQRDExprNodePtr Node3, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {
    Children.reserve(3);
    AddChild(std::move(Node1));
    AddChild(std::move(Node2));
    AddChild(std::move(Node3));
}

TQRDExprNode::~TQRDExprNode() { Clear(); }

// Every slot in Children must be filled here, as the children are called without a nil test; walks
// such as Init skip empty slots instead.
void TQRDExprNode::AdjustConstantTypes() {
    for (auto& child : Children) child->AdjustConstantTypes();
}

// One child that says no decides the answer. A node without children answers true, so a leaf that
// depends on a dataset has to answer for itself.
bool TQRDExprNode::IsAssignedToSourceDataset(TQRDAOBase* AO) {
    for (auto& child : Children)
        if (child && !child->IsAssignedToSourceDataset(AO)) return false;
    return true;
}

// Here one child that says yes is enough, and a node without children answers false, the reverse
// of IsAssignedToSourceDataset.
bool TQRDExprNode::IsFieldLinkedToAO(TQRDAOBase* AO) {
    for (auto& child : Children)
        if (child && child->IsFieldLinkedToAO(AO)) return true;
    return false;
}

// The base has no way to work out a value, so reaching this raises an abstract-method error that
// carries the node's class name.
TQRDVariant* TQRDExprNode::GetDataValue() {
    throw platform::EAbstractError(platform::WideToUtf8(ClassName()), "GetDataValue");
}

// A nil pointer is an error, but a NULL value counts as false. The caller therefore can't tell an
// unknown result from a false one; one that needs the difference must look at GetDataValue itself.
bool TQRDExprNode::GetBooleanValue() {
    TQRDVariant* v = GetDataValue();
    if (v == nullptr) RaiseQRDError(12384, ExprMsgNilPointer);
    if (v->IsNull()) return false;
    return v->AsBoolean();
}

bool TQRDExprNode::IsAggregated() {
    for (auto& child : Children)
        if (child && child->IsAggregated()) return true;
    return false;
}

bool TQRDExprNode::IsCountAll() {
    for (auto& child : Children)
        if (child && child->IsCountAll()) return true;
    return false;
}

void TQRDExprNode::Init() {
    for (auto& child : Children)
        if (child) child->Init();
}

void TQRDExprNode::Accumulate(int32_t Increment) {
    for (auto& child : Children)
        if (child) child->Accumulate(Increment);
}

void TQRDExprNode::AssignAO(TQRDAOBase* AO) {
    for (auto& child : Children) child->AssignAO(AO);
}

// The cursor's case rule is taken over before the children are visited. With a nil cursor the flag
// keeps its earlier value, yet the call still reaches the children so that they get the nil as
// well.
void TQRDExprNode::AssignCursor(TQRDCursor* Cursor) {
    if (Cursor != nullptr) FCaseInsensitive = Cursor->CaseInsensitive();
    for (auto& child : Children) child->AssignCursor(Cursor);
}

void TQRDExprNode::AssignCursorBuffer(uint8_t* Buffer) {
    for (auto& child : Children) child->AssignCursorBuffer(Buffer);
}

// Folds the children's types pairwise from the left: for A, B and C it merges A with B, then that
// result with C. With one child its type is passed through, and with none the type is unknown.
TQRDAdvancedFieldType TQRDExprNode::GetDataType() {
    if (Children.empty()) return aftUnknown;
    TQRDAdvancedFieldType type = Children[0]->GetDataType();
    for (size_t i = 1; i < Children.size(); ++i)
        type = GetCompatibleAdvancedFieldType(type, Children[i]->GetDataType());
    return type;
}

namespace {

// Size needed for a hexadecimal text. Integers take two digits per byte plus one: 3 for one byte,
// 5 for two, 9 for four, 17 for eight. A string of size 10 gives 10 * 2 + 2 = 22, and one of
// unknown size gives 1024. Types not listed give 0.
int32_t HexSize(TQRDAdvancedFieldType type, int32_t childSize) {
    switch (type) {
        case aftChar: case aftString: case aftWideChar: case aftWideString: case aftMemo:
        case aftFormattedMemo: case aftWideMemo:
            return childSize <= 0 ? 1024 : childSize * 2 + 2;
        case aftShortint: case aftByte: case aftAutoIncShortint: case aftAutoIncByte: return 3;
        case aftSmallint: case aftWord: case aftAutoIncSmallint: case aftAutoIncWord: return 5;
        case aftInteger: case aftCardinal: case aftAutoInc: case aftAutoIncInteger: case aftAutoIncCardinal: return 9;
        case aftLargeint: case aftAutoIncLargeint: return 17;
        default: return 0;
    }
}

}  // namespace

// Only string results have a size here; other types return 0 before the operator is looked at. A
// string result of an operator without a case also gives 0.
int32_t TQRDExprNode::GetDataSize() {
    const TQRDBaseFieldType base = AdvancedToBaseFieldType(GetDataType());
    if (!IsStringFieldType(base)) return 0;
    switch (Operator) {
        case doGROUP_CONCAT:
            return 1024;
        case doADD: case doCONCAT: case doMIN: case doMAX: case doCAST: {
            // The operand sizes are added for each operator of this group, MIN, MAX and CAST
            // included. Fixed-length operands of 10 and 20 give 30, and 10 with an unknown size
            // gives 10 + 1024 = 1034. When the result is of variable length each child counts as
            // 1024 whatever its own size, so two children give 2048.
            int64_t sum = 0;
            const bool variable = base == bftVarchar || base == bftWideVarchar;
            for (auto& child : Children) {
                const int32_t size = child->GetDataSize();
                sum += (variable || size <= 0) ? 1024 : size;
            }
            // The sum is kept in 64 bits and capped, so many large operands can't wrap round to a
            // negative size.
            return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
        }
        case doHEX: {
            if (Children.empty()) return 0;
            int32_t size = HexSize(Children[0]->GetDataType(), Children[0]->GetDataSize());
            // The optional second operand chooses a prefix and is read from its stored Value
            // without being evaluated, so only a value already held there has an effect. For a
            // four-byte integer, 2 gives 9 + 2 = 11 and 1 gives 10; NULL or another number adds
            // nothing.
            if (Children.size() == 2 && !Children[1]->Value.IsNull()) {
                const int64_t prefix = Children[1]->Value.AsInt64();
                if (prefix == 2) size += 2;
                if (prefix == 1) size += 1;
            }
            return size;
        }
        default:
            return 0;
    }
}

bool TQRDExprNode::CanBeAssigned(TQRDAOBase* AO) {
    for (auto& child : Children)
        if (!child->CanBeAssigned(AO)) return false;
    return true;
}

// False unless a node class knows better; the children aren't asked, so a join condition deeper in
// the tree doesn't show up through this default.
bool TQRDExprNode::IsJoinCondition(TQRDAOBase*, TQRDAOBase*) { return false; }

void TQRDExprNode::ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) {
    for (auto& child : Children) child->ReplacePseudonyms(Items);
}

void TQRDExprNode::ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) {
    for (auto& child : Children) child->ExtractAllParameterNodes(NodeList);
}

// Children are handled before their own slot, and true travels up to the root. In a = (b + 1) with
// only b external, the + node swaps b for a placeholder and returns true; the = node then offers
// the slot holding +, which is left alone because it is no field.
bool TQRDExprNode::ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>& FieldNodeList,
                                                std::vector<TQRDExprNode*>& ConstNodeList, TQRDAOBase* AO) {
    bool result = false;
    for (auto& child : Children) {
        if (!child || !child->ExtractAllExternalFieldNodes(FieldNodeList, ConstNodeList, AO)) continue;
        result = true;
        ReplaceByPlaceholder(child, FieldNodeList, ConstNodeList);
    }
    return result;
}

// Ownership of the field node moves to FieldNodeList while the placeholder is owned by the tree.
// ConstNodeList holds only a plain pointer to it, valid as long as that tree node lives. Both
// lists grow by one entry per swap, so if they start equally long, the same index pairs a field
// with its placeholder.
void TQRDExprNode::ReplaceByPlaceholder(TQRDExprNodePtr& Slot, std::vector<TQRDExprNodePtr>& FieldNodeList,
                                        std::vector<TQRDExprNode*>& ConstNodeList) {
    // Only a field node answers for itself; the placeholder is a NULL constant.
    if (dynamic_cast<TQRDExprNodeField*>(Slot.get()) == nullptr) return;
    auto placeholder = std::make_unique<TQRDExprNodeConst>(Slot->ParentExpr());
    // The plain pointer must be taken before the placeholder is moved into Slot, which leaves the
    // local variable nil.
    ConstNodeList.push_back(placeholder.get());
    FieldNodeList.push_back(std::move(Slot));
    Slot = std::move(placeholder);
}

void TQRDExprNode::CheckInvalidFieldNames() {
    for (auto& child : Children) child->CheckInvalidFieldNames();
}

// Looks at stored values and evaluates nothing. The node's own Value counts too, so an operator
// node whose Value is still NULL answers true whatever its children hold.
bool TQRDExprNode::HasNullValues() {
    if (Value.IsNull()) return true;
    for (auto& child : Children)
        if (child && child->HasNullValues()) return true;
    return false;
}

// Nil means that the class can't be copied; MakeCopy turns it into an error.
TQRDExprNodePtr TQRDExprNode::CreateBlankNode(TQRDExpression*) { return nullptr; }

// Makes this node a deep copy of Source, which must be of the same class. Source must not be this
// node or one below it, because the old children are freed before the new ones are copied.
void TQRDExprNode::Assign(const TQRDExprNode* Source) {
    if (Source == nullptr) RaiseQRDError(12191, ExprMsgNilPointer);
    if (Source->ClassName() != ClassName()) {
        RaiseQRDError(12192, ExprMsgInvalidSourceClass, {ClassName(), Source->ClassName()});
    }
    Clear();
    // Copies are bound to this node's expression, not to the source's, so a subtree can be carried
    // over into another expression. Empty slots are dropped, which moves later children to lower
    // positions.
    for (const auto& child : Source->Children)
        if (child) Children.push_back(child->MakeCopy(LParentExpr));
    Operator = Source->Operator;
    Value.Assign(&Source->Value, true, true);
    FCaseInsensitive = Source->FCaseInsensitive;
    FPartialKey = Source->FPartialKey;
    FIsParameter = Source->FIsParameter;
    FParamCRC = Source->FParamCRC;
}

void TQRDExprNode::Clear() {
    if (Children.empty()) return;  // a leaf: nothing to free
    // The list is moved out first, so this node already shows no children while they are being
    // freed.
    TQRDExprNodeList children = std::move(Children);
    Children.clear();
    for (auto& child : children) {
        try {
            child.reset();
        } catch (...) {
            // The next child is freed all the same.
        }
    }
}

// Searches only the direct children that are = comparisons, leaving the field test and the filling
// of Node1 and Node2 to the comparison. The first hit wins; an AND or OR child is skipped and not
// searched further.
TQRDExprNode* TQRDExprNode::FindComaprisonEQWithField(uint32_t FieldNameCRC, TQRDExprNode*& Node1,
                                                      TQRDExprNode*& Node2) {
    for (auto& child : Children) {
        auto* comparison = dynamic_cast<TQRDExprNodeComparison*>(child.get());
        if (comparison == nullptr || comparison->Operator != doEQ) continue;
        if (TQRDExprNode* found = comparison->FindComaprisonEQWithField(FieldNameCRC, Node1, Node2)) return found;
    }
    return nullptr;
}

void TQRDExprNode::UpdateExpressionParams() {
    for (auto& child : Children)
        if (child) child->UpdateExpressionParams();
}

void TQRDExprNode::ResetRunningTotals() {
    for (auto& child : Children)
        if (child) child->ResetRunningTotals();
}

void TQRDExprNode::ResetSubQueries() {
    for (auto& child : Children)
        if (child) child->ResetSubQueries();
}

// CreateBlankNode gives an empty node of the right class and Assign fills it, coming back here for
// each child, so a single class that can't be copied makes the copy of the whole tree fail.
TQRDExprNodePtr TQRDExprNode::MakeCopy(TQRDExpression* aParentExpr) const {
    TQRDExprNodePtr copy = const_cast<TQRDExprNode*>(this)->CreateBlankNode(aParentExpr);
    if (!copy) {
        char address[32];
        // The address is padded to 16 hexadecimal digits, which with the closing zero fits the
        // 32-character buffer.
        std::snprintf(address, sizeof address, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
        RaiseQRDError(12193, ExprMsgCannotCopy, {ClassName(), platform::AnsiToWide(address)});
    }
    copy->Assign(this);
    return copy;
}

// The node itself is asked first, then its subtree, so the walk ends at the first correlated
// subquery.
bool TQRDExprNode::CorrelatedSubQueriesExists() const {
    if (IsCorrelatedSubQuery()) return true;
    for (const auto& child : Children)
        if (child && child->CorrelatedSubQueriesExists()) return true;
    return false;
}

// Gives a one-level text: Class(Table.Field) for a field, Class(value) for a constant with nothing
// between the brackets for NULL, and otherwise the operator and the child count, such as
// Class(+,2) for an addition of two operands. Children are counted but not described.
std::u16string GetExprNodeDescription(const TQRDExprNode* Node) {
    if (Node == nullptr) return u"nil";
    std::u16string text(Node->ClassName());
    text += u'(';
    if (const auto* field = dynamic_cast<const TQRDExprNodeField*>(Node)) {
        text += field->TableName();
        text += u'.';
        text += field->FieldName();
    } else if (dynamic_cast<const TQRDExprNodeConst*>(Node) != nullptr) {
        text += platform::AnsiToWide(Node->Value.IsNull() ? std::string() : Node->Value.AsString());
    } else {
        text += DataOperatorToText(Node->Operator);
        text += u',';
        text += platform::AnsiToWide(std::to_string(Node->ChildrenCount()));
    }
    text += u')';
    return text;
}

}  // namespace qrd
