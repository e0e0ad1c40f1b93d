/*
 * Evaluates the leaves and conditions of an expression tree: constants, fields, comparisons and
 * logical operators. A field node is first bound, to a cursor's record buffer or to an AO, and
 * then reads its value from there; the condition nodes pull the values of their children.
 * GetDataValue returns a pointer to the node's own Value, so a result holds only until the same
 * node is evaluated or changed again. Conditions can also be asked through GetBooleanValue, which
 * has no NULL, whereas GetDataValue can answer NULL for AND, OR and NOT. A copy starts as the
 * empty node of CreateBlankNode, which Assign then fills.
 */
#include "qrd/expressions/QRDExprNodesBasic.h"

#include <algorithm>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprValueHelpers.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDDeferredFields.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDLikePattern.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

using expr_detail::ReadPresentInteger;

namespace {

bool IsFieldNode(const TQRDExprNode* Node) { return ExactNodeCast<TQRDExprNodeField>(Node) != nullptr; }

// Builds names for error texts: table T and field A give T.A. An empty table name would give .A,
// so CheckInvalidFieldNames tests for that before calling.
std::u16string QualifiedName(const std::u16string& TableName, const std::u16string& FieldName) {
    std::u16string name = TableName;
    name += u'.';
    name += FieldName;
    return name;
}

// Restores a cursor's current record buffer on every way out.
class TCurrentBufferGuard {
public:
    // The old buffer is read in the initializer list, before the body replaces it. The cursor must
    // not be null and must outlive the guard.
    TCurrentBufferGuard(TQRDCursor* Cursor, uint8_t* Buffer) : FCursor(Cursor), FSaved(Cursor->CurrentRecordBuffer()) {
        FCursor->SetCurrentRecordBuffer(Buffer);
    }
    ~TCurrentBufferGuard() { FCursor->SetCurrentRecordBuffer(FSaved); }
    // A copy would restore the saved buffer a second time, possibly after the cursor has moved on.
    TCurrentBufferGuard(const TCurrentBufferGuard&) = delete;
    TCurrentBufferGuard& operator=(const TCurrentBufferGuard&) = delete;

private:
    TQRDCursor* FCursor;
    uint8_t* FSaved;
};

}  // namespace

// ---- Constant -------------------------------------------------------------------

void TQRDExprNodeConst::SetDataValue(const TQRDVariant* NewValue, bool CopyFlag) { Value.Assign(NewValue, CopyFlag, true); }

TQRDAdvancedFieldType TQRDExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// The text size in bytes without its terminator: a wide value with a DataSize of 8 gives 6, an
// 8-bit value with a DataSize of 4 gives 3. NULL, BLOB and non-text values give 0.
int32_t TQRDExprNodeConst::GetDataSize() {
    if (Value.IsNull() || !Value.IsStringDataType() || IsBLOBFieldType(Value.DataType())) return 0;
    return Value.DataSize() - (Value.IsWideStringDataType() ? 2 : 1);
}

// The list receives a plain pointer and does not own the node, so it must not be used after the
// tree is gone.
void TQRDExprNodeConst::ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) {
    if (FIsParameter) NodeList.push_back(this);
}

TQRDExprNodePtr TQRDExprNodeConst::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeConst>(aParentExpr);
}

// ---- Field --------------------------------------------------------------------------

TQRDExprNodeField::TQRDExprNodeField(TQRDExpression* aParentExpr, TQRDCursor* Cursor, std::u16string_view FieldName,
                                     std::u16string_view TableName)
    : TQRDExprNode(aParentExpr, true, false) {
    // The names have to be set first, because AssignCursor looks the field up by FFieldName. With
    // a null cursor the node stays unbound.
    SetNames(FieldName, TableName);
    if (Cursor != nullptr) AssignCursor(Cursor);
}

TQRDExprNodeField::TQRDExprNodeField(TQRDExpression* aParentExpr, const TQRDExprNodeField& Bound)
    : TQRDExprNode(aParentExpr, true, false) {
    // The binding is copied instead of being looked up by name again. With a cursor, the record
    // buffer is then taken as it stands now, which may not be the one Bound last read.
    TakeNameAndBinding(Bound);
    if (LCursor != nullptr) TakeRecordBuffer(LCursor->CurrentRecordBuffer());
}

void TQRDExprNodeField::TakeNameAndBinding(const TQRDExprNodeField& Source) {
    // Without this test a node given itself would wipe the names it is about to copy.
    if (&Source == this) return;
    WipeWideString(FFieldName, false);
    WipeWideString(FTableName, false);
    FFieldName = Source.FFieldName;
    // Each CRC travels with its name, so the two stay in step without being computed again.
    FFieldNameCRC = Source.FFieldNameCRC;
    FTableName = Source.FTableName;
    FTableNameCRC = Source.FTableNameCRC;
    LCursor = Source.LCursor;
    LAO = Source.LAO;
    LRecordBuffer = Source.LRecordBuffer;
    FFieldNo = Source.FFieldNo;
    FFieldOffsetInBuffer = Source.FFieldOffsetInBuffer;
    FFieldType = Source.FFieldType;
    FBaseFieldType = Source.FBaseFieldType;
    FFieldSize = Source.FFieldSize;
    FFieldPrecision = Source.FFieldPrecision;
    FIsBlob = Source.FIsBlob;
}

TQRDExprNodeField::~TQRDExprNodeField() {
    WipeWideString(FFieldName, false);
    WipeWideString(FTableName, false);
}

// Sets both names and their CRCs together, since lookups such as FindComaprisonEQWithField compare
// the CRC and not the text. The arguments must not be views of this node's own names, which are
// wiped before the new ones are copied in.
void TQRDExprNodeField::SetNames(std::u16string_view FieldName, std::u16string_view TableName) {
    WipeWideString(FFieldName, false);
    WipeWideString(FTableName, false);
    FFieldName.assign(FieldName);
    FFieldNameCRC = GetNameCRC(FFieldName, true);
    FTableName.assign(TableName);
    FTableNameCRC = GetNameCRC(FTableName, true);
}

void TQRDExprNodeField::FillItem(TQRDSelectListItem& Item) const {
    Item.TableName = FTableName;
    Item.FieldName = FFieldName;
    Item.ValueExpr = nullptr;
}

// Looks the field up by name once and keeps its number, offset, type and size, so that
// GetDataValue needs no further lookup. FDoNotReassign is tested before the null check, so a node
// that carries it keeps its binding and does not raise even for a null cursor.
void TQRDExprNodeField::AssignCursor(TQRDCursor* Cursor) {
    if (FDoNotReassign) return;
    if (Cursor == nullptr) RaiseQRDError(30202, ExprMsgValueIsNull);
    TQRDFieldDefs* fields = Cursor->FieldDefs();
    int32_t no = fields != nullptr ? fields->GetDefNumberByName(FFieldName) : -1;
    // A name missing from the field definitions may still be a visible one. Its FieldNoReference
    // leads back to the real definition: a visible field at position 2 that refers to 5 binds to
    // field 5.
    if (no < 0 && Cursor->VisibleFieldDefs() != nullptr) {
        const int32_t visible = Cursor->VisibleFieldDefs()->GetDefNumberByName(FFieldName);
        if (visible >= 0) no = Cursor->VisibleFieldDefs()->FieldDef(visible)->FieldNoReference;
    }
    // The upper bound matters for the number that came from FieldNoReference, which has not been
    // checked against this list.
    if (no < 0 || fields == nullptr || no >= fields->Count()) RaiseQRDError(30115, ExprMsgFieldNotFound, {FFieldName});
    const TQRDFieldDef* def = fields->FieldDef(no);
    FFieldNo = no;
    FFieldOffsetInBuffer = def->MemoryOffset;
    FFieldType = def->AdvancedFieldType;
    FBaseFieldType = def->BaseFieldType;
    FIsBlob = IsBLOBFieldType(FBaseFieldType);
    FFieldSize = def->MemoryDataSize;
    FFieldPrecision = 0;
    LCursor = Cursor;
    // GetDataValue reads the record buffer only while LAO is null, so an earlier AO binding has to
    // be dropped here.
    LAO = nullptr;
    AssignCursorBuffer(Cursor->CurrentRecordBuffer());
}

// Binds the node to an AO and drops a cursor binding. A null AO is accepted and leaves the node
// unbound; GetDataValue then raises error 30196.
void TQRDExprNodeField::AssignAO(TQRDAOBase* AO) {
    if (FDoNotReassign) return;
    LCursor = nullptr;
    LRecordBuffer = nullptr;
    LAO = AO;
    if (AO == nullptr) return;
    int32_t no = -1;
    // Only a result of exactly 1 is accepted here, while IsJoinCondition is content with any
    // result above 0.
    if (AO->FieldExists(FTableName, FFieldName, true, true, no) != 1) {
        RaiseQRDError(30197, ExprMsgAOFieldNotFound, {QualifiedName(FTableName, FFieldName)});
    }
    FFieldNo = no;
    // The offset has no use with an AO, whose values are fetched by field number.
    FFieldOffsetInBuffer = 0;
    FFieldType = AO->GetFieldType(no);
    FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
    FIsBlob = IsBLOBFieldType(FBaseFieldType);
    FFieldSize = AO->GetFieldSize(no);
    FFieldPrecision = AO->GetFieldPrecision(no);
}

// Asks whether this AO could supply the field, without changing the node: the number found is
// dropped.
bool TQRDExprNodeField::CanBeAssigned(TQRDAOBase* AO) {
    if (AO == nullptr) return false;
    int32_t no = -1;
    return AO->FieldExists(FTableName, FFieldName, false, false, no) == 1;
}

bool TQRDExprNodeField::IsAssignedToSourceDataset(TQRDAOBase* AO) {
    return AO != nullptr && LAO == AO && AO->SourceHasField(FFieldName);
}

// The binding decides the source: the record buffer when there is one and no AO, otherwise the AO.
// A node with neither, or without a field number, raises an error instead of answering NULL.
TQRDVariant* TQRDExprNodeField::GetDataValue() {
    if (LRecordBuffer != nullptr && LAO == nullptr && FFieldNo >= 0) {
        // Tested before the field's bytes are touched. The cleared Value is given the field's base
        // type, so a NULL still carries a type.
        if (IsRecordBufferFieldNull(LRecordBuffer, FFieldNo)) {
            Value.Clear(FBaseFieldType);
            return &Value;
        }
        if (LCursor == nullptr) RaiseQRDError(11300, ExprMsgNilPointer);
        if (FIsBlob) {
            // GetBLOBValue takes no buffer argument, so the cursor is pointed at this node's
            // record for the call. The guard puts the old buffer back even when the call raises.
            TCurrentBufferGuard guard(LCursor, LRecordBuffer);
            LCursor->GetBLOBValue(Value, FFieldNo);
            return &Value;
        }
        // Has to run before SetData takes the bytes at the field's offset, so that a
        // variable-length text whose loading was deferred is there to be read.
        if (FBaseFieldType == bftVarchar || FBaseFieldType == bftWideVarchar) TQRDDeferredFields::LoadFor(LRecordBuffer);
        Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
        return &Value;
    }
    if (LAO != nullptr && FFieldNo >= 0) {
        LAO->GetFieldValue(Value, FFieldNo, true, true);
        return &Value;
    }
    RaiseQRDError(30196, ExprMsgDatasetAndAONotAssigned);
}

// Turns a select-list alias into the field behind it. With A.ID selected as K, an unqualified k
// becomes field ID of table A. A name with a table is left alone, items that are expressions are
// skipped, and the first match wins.
void TQRDExprNodeField::ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) {
    if (!FTableName.empty()) return;
    const std::u16string name = platform::UpperCaseWide(FFieldName);
    for (const TQRDSelectListItem& item : Items) {
        if (item.IsExpression || platform::UpperCaseWide(item.Pseudonym) != name) continue;
        const std::u16string field = item.FieldName;
        const std::u16string table = item.TableName;
        SetNames(field, table);
        return;
    }
}

// True means that AO cannot supply this field, so it is external to it. Neither list is touched
// here.
bool TQRDExprNodeField::ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>&, std::vector<TQRDExprNode*>&,
                                                     TQRDAOBase* AO) {
    // The parent moves the node out and puts the placeholder in its place.
    return !CanBeAssigned(AO);
}

// Raises whenever it is called: here the presence of a field node is itself the error.
void TQRDExprNodeField::CheckInvalidFieldNames() {
    RaiseQRDError(11764, ExprMsgFieldNotFound, {FTableName.empty() ? FFieldName : QualifiedName(FTableName, FFieldName)});
}

TQRDExprNodePtr TQRDExprNodeField::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeField>(aParentExpr, nullptr, u"", u"");
}

// The cast is unchecked, so Source must be a field node. The copy shares the source's cursor, AO
// and record buffer, and SetNames computes the CRCs anew.
void TQRDExprNodeField::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeField*>(Source);
    LCursor = src->LCursor;
    LAO = src->LAO;
    LRecordBuffer = src->LRecordBuffer;
    SetNames(src->FFieldName, src->FTableName);
    FFieldNo = src->FFieldNo;
    FFieldOffsetInBuffer = src->FFieldOffsetInBuffer;
    FFieldType = src->FFieldType;
    FBaseFieldType = src->FBaseFieldType;
    FFieldSize = src->FFieldSize;
    FFieldPrecision = src->FFieldPrecision;
    FIsBlob = src->FIsBlob;
}

// ---- Comparison -------------------------------------------------------------------

TQRDExprNodeComparison::TQRDExprNodeComparison(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                               TQRDExprNodePtr Node1, TQRDExprNodePtr Node2,
                                               bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      F3ValueLogic(TrueFalseNullLogic) {
    // For an equality the field, when there is one, stands first.
    if (Op == doEQ && ChildrenCount() == 2 && !IsFieldNode(Child(0))) {
        // Only the indexes change; Children keep their order. For 5 = A, FNode1 becomes A and
        // FNode2 the 5. The test looks at the first operand alone, so two constants are swapped as
        // well. An ordering operator must not be treated so: 5 < A would turn into A < 5.
        FNode1Index = 1;
        FNode2Index = 0;
    }
    Value.SetAsBoolean(false);
}

TQRDExprNodeComparison::TQRDExprNodeComparison(TQRDExpression* aParentExpr) : TQRDExprNode(aParentExpr, true, false) {
    Value.SetAsBoolean(false);
}

// Converts a wide constant compared with an 8-bit text field once, ahead of evaluation, so that
// both sides have 8-bit text. It does nothing unless the children include both a field and a
// constant.
void TQRDExprNodeComparison::AdjustConstantTypes() {
    TQRDExprNodeField* field = nullptr;
    TQRDExprNodeConst* constant = nullptr;
    for (auto& child : Children) {
        if (auto* f = ExactNodeCast<TQRDExprNodeField>(child.get())) field = f;
        else if (auto* c = ExactNodeCast<TQRDExprNodeConst>(child.get())) constant = c;
    }
    if (field == nullptr || constant == nullptr) return;
    const TQRDAdvancedFieldType fieldType = field->GetDataType();
    if (fieldType != aftChar && fieldType != aftString) return;
    const TQRDAdvancedFieldType constType = constant->GetDataType();
    if (constType != aftWideChar && constType != aftWideString && constType != aftWideMemo) return;
    if (constant->Value.IsNull()) {
        // A NULL has no characters to test, so changing its type is enough.
        constant->Value.SetDataType(bftVarchar);
        return;
    }
    // Narrowed only when no character is lost; otherwise the comparison runs in UTF-16.
    for (char16_t ch : constant->Value.AsWideString()) {
        // One character that does not fit ends the method with the constant untouched, because the
        // cast comes only after the whole text has passed.
        unsigned char byte = 0;
        if (!platform::WideCharToAnsi(ch, byte)) return;
    }
    constant->Value.Cast(bftVarchar);
}

bool TQRDExprNodeComparison::Evaluate() {
    TQRDExprNode* node1 = FNode1();
    TQRDExprNode* node2 = FNode2();
    if (node1 == nullptr) RaiseQRDError(12384, ExprMsgNilPointer);
    // The NULL tests use one operand, so they are answered before the second is required to exist.
    if (Operator == doISNULL || Operator == doISNOTNULL) {
        const bool isNull = node1->GetDataValue()->IsNull();
        return Operator == doISNULL ? isNull : !isNull;
    }
    if (node2 == nullptr) RaiseQRDError(12384, ExprMsgNilPointer);
    // Both pointers can be held together because each operand keeps its result in its own node.
    const TQRDVariant* left = node1->GetDataValue();
    const TQRDVariant* right = node2->GetDataValue();
    // One Compare serves all six operators; the switch only decides which results count. For a
    // reordered equality the left side is the second child.
    const TQRDCompareResult r = left->Compare(*right, F3ValueLogic, FCaseInsensitive, FPartialKey);
    switch (Operator) {
        case doEQ: return r == cmprEqual;
        case doNE: return r != cmprEqual;
        case doGT: return r == cmprGreater;
        case doLT: return r == cmprLower;
        case doGE: return r == cmprEqual || r == cmprGreater;
        case doLE: return r == cmprEqual || r == cmprLower;
        default: RaiseQRDError(12383, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
}

// Wraps the same answer that GetBooleanValue gives, so a parent AND, OR or NOT gets true or false
// from a comparison, not NULL.
TQRDVariant* TQRDExprNodeComparison::GetDataValue() {
    Value.SetAsBoolean(Evaluate());
    return &Value;
}

bool TQRDExprNodeComparison::GetBooleanValue() { return Evaluate(); }

bool TQRDExprNodeComparison::IsJoinCondition(TQRDAOBase* AO1, TQRDAOBase* AO2) {
    if (Operator != doEQ || ChildrenCount() != 2) return false;
    auto* f1 = dynamic_cast<TQRDExprNodeField*>(Child(0));
    auto* f2 = dynamic_cast<TQRDExprNodeField*>(Child(1));
    if (f1 == nullptr || f2 == nullptr) return false;
    auto foundIn = [](TQRDExprNodeField* f, TQRDAOBase* ao) {
        int32_t no = -1;
        return ao != nullptr && ao->FieldExists(f->TableName(), f->FieldName(), true, false, no) > 0;
    };
    // Each field is looked for in both AOs, so the order of the operands does not matter: T1.A =
    // T2.B and T2.B = T1.A both qualify.
    return (foundIn(f1, AO1) || foundIn(f1, AO2)) && (foundIn(f2, AO1) || foundIn(f2, AO2));
}

TQRDExprNodePtr TQRDExprNodeComparison::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeComparison>(aParentExpr);
}

void TQRDExprNodeComparison::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeComparison*>(Source);
    F3ValueLogic = src->F3ValueLogic;
    FCaseInsensitive = src->FCaseInsensitive;
    // The copy compares the operands at the same positions, so it answers as its source.
    FNode1Index = src->FNode1Index;
    FNode2Index = src->FNode2Index;
}

// Works on the operands as the constructor ordered them, so for an equality the field is found in
// 5 = A as well as in A = 5. Node1 and Node2 are set only on a match and otherwise keep what the
// caller put there.
TQRDExprNode* TQRDExprNodeComparison::FindComaprisonEQWithField(uint32_t FieldNameCRC, TQRDExprNode*& Node1,
                                                                TQRDExprNode*& Node2) {
    auto* field = dynamic_cast<TQRDExprNodeField*>(FNode1());
    if (field == nullptr || field->FieldNameCRC() != FieldNameCRC) return nullptr;
    Node1 = FNode1();
    Node2 = FNode2();
    return this;
}

// True when an equality cannot hold because the constant is longer than the field can store. False
// only means that this was not proven.
bool TQRDExprNodeComparison::IsIncompatible() {
    if (Operator != doEQ || FCaseInsensitive || ChildrenCount() != 2) return false;
    // The second child is tried first and then the first, so the field and the constant may stand
    // on either side.
    TQRDExprNodeField* field = dynamic_cast<TQRDExprNodeField*>(Child(1));
    if (field == nullptr) field = dynamic_cast<TQRDExprNodeField*>(Child(0));
    TQRDExprNodeConst* constant = dynamic_cast<TQRDExprNodeConst*>(Child(1));
    if (constant == nullptr) constant = dynamic_cast<TQRDExprNodeConst*>(Child(0));
    if (field == nullptr || constant == nullptr) return false;
    int32_t declared = 0;
    switch (field->BaseFieldType()) {
        // One character of the memory size is the terminator: an 8-bit field of size 11 holds 10
        // characters, and so does a wide field of size 22. A constant of 12 characters is then too
        // long for both.
        case bftChar: case bftVarchar: declared = field->FieldSize() - 1; break;
        case bftWideChar: case bftWideVarchar: declared = field->FieldSize() / 2 - 1; break;
        default: return false;
    }
    const TQRDVariant& v = constant->Value;
    if (v.IsNull() || !v.IsStringDataType() || IsBLOBFieldType(v.DataType())) return false;
    // Only printable ASCII: the collator never ignores those characters or folds them
    // into others, so a longer text can never equal a shorter one.
    const std::u16string text = v.AsWideString();
    for (char16_t ch : text)
        if (ch < 0x20 || ch > 0x7E) return false;
    return static_cast<int32_t>(text.size()) > declared;
}

// ---- Boolean ------------------------------------------------------------------------

TQRDExprNodeBoolean::~TQRDExprNodeBoolean() = default;

TQRDExprNodePtr TQRDExprNodeBoolean::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeBoolean>(aParentExpr);
}

TQRDVariant* TQRDExprNodeBoolean::GetDataValue() {
    // The type is set as well, so that a NULL result is still a logical value.
    auto setNull = [this] {
        Value.SetNull();
        Value.SetDataType(bftLogical);
    };
    switch (Operator) {
        case doNOT: {
            const TQRDVariant* v = Child(0)->GetDataValue();
            if (v->IsNull()) {
                setNull();
            } else {
                Value.SetAsBoolean(!v->AsBoolean());
            }
            break;
        }
        case doAND:
        case doOR: {
            // AND: false wins over NULL, NULL over true. OR: true wins over NULL, NULL over false.
            const bool stopOn = Operator == doOR;
            bool sawNull = false;
            bool stopped = false;
            // A NULL does not end the loop, because a later child may still decide. NULL AND false
            // meets the false, stops and gives false; NULL AND true runs to the end and gives
            // NULL.
            for (auto& child : Children) {
                const TQRDVariant* v = child->GetDataValue();
                if (v->IsNull()) {
                    sawNull = true;
                } else if (v->AsBoolean() == stopOn) {
                    stopped = true;
                    break;
                }
            }
            if (stopped) {
                Value.SetAsBoolean(stopOn);
            } else if (sawNull) {
                setNull();
            } else {
                Value.SetAsBoolean(!stopOn);
            }
            break;
        }
        default:
            // The other operators have only true and false, so their answer comes from
            // GetBooleanValue, which does not call back into this method for them.
            Value.SetAsBoolean(GetBooleanValue());
            break;
    }
    return &Value;
}

// Evaluates children in order and stops at the first one that settles an AND or OR, so later
// children may not be evaluated at all.
bool TQRDExprNodeBoolean::GetBooleanValue() {
    switch (Operator) {
        case doNOT:
            return !Child(0)->GetBooleanValue();
        case doAND:
            for (auto& child : Children) {
                // A node listed in FIgnoreNodes counts as true within an AND. It is matched by
                // address, and if every child is listed the AND is true.
                if (std::find(FIgnoreNodes.begin(), FIgnoreNodes.end(), child.get()) != FIgnoreNodes.end()) continue;
                if (!child->GetBooleanValue()) return false;
            }
            return true;
        case doOR:
            for (auto& child : Children)
                if (child->GetBooleanValue()) return true;
            return false;
        case doIN: return EvaluateIn();
        case doNOTIN: return !EvaluateIn();
        case doBETWEEN: return EvaluateBetween();
        case doNOTBETWEEN: return !EvaluateBetween();
        case doLIKE: return EvaluateLike();
        case doNOTLIKE: return !EvaluateLike();
        case doISNULL: return Child(0)->GetDataValue()->IsNull();
        case doISNOTNULL: return !Child(0)->GetDataValue()->IsNull();
        default: RaiseQRDError(30116, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
}

// Child 0 is the tested value and the children from 1 on are the list. The search stops at the
// first match; a NULL value or an empty list gives false.
bool TQRDExprNodeBoolean::EvaluateIn() {
    const TQRDVariant* v = Child(0)->GetDataValue();
    if (v->IsNull()) return false;
    // Integers of any types are equal exactly when their values are, as the general
    // comparison finds them; an integer tested against a list of integers reads each
    // item where it lies.
    int64_t x = 0;
    const bool integer = ReadPresentInteger(*v, x);
    for (int32_t i = 1; i < ChildrenCount(); ++i) {
        const TQRDVariant* item = Child(i)->GetDataValue();
        int64_t y = 0;
        // The direct comparison needs both sides to be integers. In 5 IN (2.5, 5) the 2.5 goes
        // through Compare, while the 5 is matched directly.
        if (integer && ReadPresentInteger(*item, y)) {
            if (x == y) return true;
        } else if (v->Compare(*item, false, false, false) == cmprEqual) {
            return true;
        }
    }
    return false;
}

// Both ends are included: 5 BETWEEN 5 AND 10 is true. The bounds are not put in order, so 5
// BETWEEN 10 AND 1 fails at the lower one. A NULL in any of the three places gives false.
bool TQRDExprNodeBoolean::EvaluateBetween() {
    const TQRDVariant* v = Child(0)->GetDataValue();
    const TQRDVariant* low = Child(1)->GetDataValue();
    const TQRDVariant* high = Child(2)->GetDataValue();
    if (v->IsNull() || low->IsNull() || high->IsNull()) return false;
    const TQRDCompareResult lo = v->Compare(*low, false, FCaseInsensitive, false);
    if (lo != cmprEqual && lo != cmprGreater) return false;
    const TQRDCompareResult hi = v->Compare(*high, false, FCaseInsensitive, false);
    return hi == cmprEqual || hi == cmprLower;
}

namespace {

// The characters of a text value before its first zero, within its buffer.
std::string_view AnsiView(const TQRDVariant& v) {
    const char* p = static_cast<const char*>(v.PData());
    size_t n = 0;
    // A negative size becomes 0; converted directly to size_t it would be huge and the scan would
    // leave the buffer.
    const size_t size = static_cast<size_t>(std::max(v.DataSize(), 0));
    while (n < size && p[n] != 0) ++n;
    return {p, n};
}

// A wide text is read in place only where it starts on a character boundary; a field of a
// record buffer may start at any byte.
bool IsWideAligned(const TQRDVariant& v) {
    return reinterpret_cast<uintptr_t>(v.PData()) % alignof(char16_t) == 0;
}

// The caller must have checked IsWideAligned first. The view points into the variant's own buffer,
// so it lasts only while that value is unchanged.
std::u16string_view WideView(const TQRDVariant& v) {
    const char16_t* p = static_cast<const char16_t*>(v.PData());
    size_t n = 0;
    // The size is in bytes, so it is halved; an odd last byte is left out, and 7 bytes give at
    // most 3 characters.
    const size_t size = static_cast<size_t>(std::max(v.DataSize(), 0)) / 2;
    while (n < size && p[n] != 0) ++n;
    return {p, n};
}

}  // namespace

// Chooses between UTF-16 and 8-bit matching by the common type of value and pattern, and reads the
// texts in place where it can instead of converting them.
bool TQRDExprNodeBoolean::EvaluateLike() {
    const TQRDVariant* v = Child(0)->GetDataValue();
    const TQRDVariant* pattern = Child(1)->GetDataValue();
    const TQRDVariant* escape = ChildrenCount() > 2 ? Child(2)->GetDataValue() : nullptr;
    if (v->IsNull() || pattern->IsNull()) return false;
    const TQRDBaseFieldType common = GetCompatibleBaseFieldType(v->DataType(), pattern->DataType());
    if (!IsStringFieldType(common)) RaiseQRDError(30120, ExprMsgNotStringArgument, {std::u16string(u"LIKE")});
    char16_t escapeChar = 0;
    bool hasEscape = false;
    if (escape != nullptr) {
        if (escape->IsNull()) return false;
        const std::u16string text = escape->AsWideString();
        // Counts UTF-16 units, so an empty text raises the error, and so does a character that
        // needs a surrogate pair.
        if (text.size() != 1) {
            RaiseQRDErrorText(12541, u"Error - the ESCAPE value must be one character, found '%s'", {text});
        }
        escapeChar = text[0];
        hasEscape = true;
    }
    // BLOB values are not read in place; they take the converting calls below.
    const bool plainValue = !IsBLOBFieldType(v->DataType()) && !IsBLOBFieldType(pattern->DataType());
    if (IsWideStringFieldType(common)) {
        // Both sides must already be wide and aligned. If one is 8-bit text, both go through
        // AsWideString instead.
        if (plainValue && v->IsWideStringDataType() && pattern->IsWideStringDataType() && IsWideAligned(*v) &&
            IsWideAligned(*pattern)) {
            return MatchLikePatternWide(WideView(*v), WideView(*pattern), FCaseInsensitive, hasEscape, escapeChar);
        }
        return MatchLikePatternWide(v->AsWideString(), pattern->AsWideString(), FCaseInsensitive, hasEscape,
                                    escapeChar);
    }
    unsigned char escapeByte = 0;
    // An escape character that has no 8-bit form cannot be passed to the 8-bit matcher, so the
    // whole match moves to UTF-16.
    if (hasEscape && !platform::WideCharToAnsi(escapeChar, escapeByte)) {
        return MatchLikePatternWide(v->AsWideString(), pattern->AsWideString(), FCaseInsensitive, true, escapeChar);
    }
    if (plainValue && v->IsStringDataType() && pattern->IsStringDataType()) {
        // Without an ESCAPE operand escapeByte is still 0, and hasEscape tells the matcher that
        // none was given.
        return MatchLikePattern(AnsiView(*v), AnsiView(*pattern), FCaseInsensitive, hasEscape,
                                static_cast<char>(escapeByte));
    }
    return MatchLikePattern(v->AsString(), pattern->AsString(), FCaseInsensitive, hasEscape,
                            static_cast<char>(escapeByte));
}

}  // namespace qrd
