/*
 * Evaluates the constants, fields, comparisons, logical operators and ISNULL of an expression tree
 * for one record at a time. A field node has to be bound first, to a cursor or to a relational
 * operator, which turns its name into a field number and type; evaluation then reads by that
 * number. The other nodes evaluate their children, combine the results and return a pointer to
 * their own Value, which the next evaluation overwrites. In the logical nodes a null Value stands
 * for an unknown result. Numeric constants are converted to the type they are compared with once,
 * and the converted value is kept between records.
 */
#include "qr4/expressions/QR4ExprNodes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

// ---- Constant -------------------------------------------------------------------------

TQR4AdvancedFieldType TQR4ExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// Gives the size of the text in bytes without its terminator, which takes one byte in 8-bit and
// two in wide text: a DataSize of 4 gives 3, and a wide one of 8 gives 6. A null or any other type
// gives 0.
int32_t TQR4ExprNodeConst::GetDataSize() {
    if (Value.IsNull()) return 0;
    const TQR4BaseFieldType t = Value.DataType();
    if (t == bftChar || t == bftVarchar) return std::max(Value.DataSize() - 1, 0);
    if (t == bftWideChar || t == bftWideVarchar) return std::max(Value.DataSize() - 2, 0);
    return 0;
}

// The list receives plain pointers; the tree still owns the nodes, so the list must not outlive
// it.
void TQR4ExprNodeConst::ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList) {
    if (FIsParameter) NodeList.push_back(this);
}

// ---- Field ------------------------------------------------------------------------------

TQR4ExprNodeField::TQR4ExprNodeField(TQR4Cursor* Cursor, std::string FieldName, std::string TableName)
    : TQR4ExprNode(true, false), FTableName(std::move(TableName)), FFieldName(std::move(FieldName)) {
    // Without a cursor the node stays unbound, and asking for its type or value raises until
    // AssignCursor or AssignAO has run.
    if (Cursor != nullptr) AssignCursor(Cursor);
}

// Binds the field to a cursor and drops an operator bound before. The number, offset, type and
// size are copied from the field definition, so that reading a record needs no search by name;
// after the cursor's definitions change, the node has to be bound again.
void TQR4ExprNodeField::AssignCursor(TQR4Cursor* Cursor) {
    if (Cursor == nullptr) RaiseQR4Error(30202, ExprMsgValueIsNull);
    LAO = nullptr;
    LCursor = Cursor;
    int32_t fieldNo = Cursor->FieldDefs() ? Cursor->FieldDefs()->GetDefNumberByName(FFieldName) : -1;
    // A name missing from the cursor's own definitions may still be a visible one. Such an entry
    // only refers to the real field: if entry 2 has FieldNoReference 5, the node reads field 5.
    if (fieldNo < 0 && Cursor->VisibleFieldDefs() != nullptr) {
        const int32_t visible = Cursor->VisibleFieldDefs()->GetDefNumberByName(FFieldName);
        if (visible >= 0) fieldNo = Cursor->VisibleFieldDefs()->GetItem(visible)->FieldNoReference;
    }
    // The upper bound also catches a reference from a visible entry that points past the
    // definitions.
    if (fieldNo < 0 || fieldNo >= Cursor->FieldDefs()->Count()) {
        RaiseQR4Error(30115, ExprMsgCursorFieldNotFound, {FFieldName});
    }
    const TQR4FieldDef* def = Cursor->FieldDefs()->GetItem(fieldNo);
    FFieldNo = fieldNo;
    FFieldOffsetInBuffer = def->MemoryOffset;
    FFieldType = def->AdvancedFieldType;
    FBaseFieldType = def->BaseFieldType;
    FFieldSize = def->MemoryDataSize;
    Value.Clear(FBaseFieldType);
    // Starts on the record the cursor holds now; AssignCursorBuffer alone is enough to move on to
    // another record later.
    AssignCursorBuffer(Cursor->FCurrentRecordBuffer);
}

// There are three ways to the value. A field held in the record is linked to its bytes in the
// buffer, without a copy. Without a record buffer the operator delivers the value, and in the
// remaining case the cursor does, as for BLOB fields. A linked value is good only while the buffer
// still holds the same record.
TQR4Variant* TQR4ExprNodeField::GetDataValue() {
    // A set bit marks the field as null, so only a clear bit lets the bytes be used. BLOB fields
    // are left to the cursor's own read.
    if (LRecordBuffer != nullptr && LCursor != nullptr && FFieldNo >= 0 && !IsBLOBFieldType(FBaseFieldType) &&
        !GetBufferBit(FFieldNo, LRecordBuffer)) {
        // What the cursor's read does for a field held in the record: the value is linked
        // to the field's bytes (the link gives back whatever the value held).
        Value.SetData(const_cast<uint8_t*>(LRecordBuffer) + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
        return &Value;
    }
    // Empties the value first, so that a null field does not keep the value of the record before.
    Value.Clear(FBaseFieldType);
    if (LRecordBuffer == nullptr) {
        // AssignAO clears the record buffer, so a missing buffer means that the operator must be
        // the source.
        if (LAO == nullptr || FFieldNo < 0) RaiseQR4Error(30196, ExprMsgDatasetAndAONotAssigned);
        LAO->GetFieldValue(Value, FFieldNo, true, true);
        return &Value;
    }
    if (LCursor == nullptr) RaiseQR4Error(11300, ExprMsgNilPointer);
    if (FFieldNo < 0) RaiseQR4Error(30196, ExprMsgDatasetAndAONotAssigned);
    // Value was cleared to the field's type above and is already the null to return.
    if (GetBufferBit(FFieldNo, LRecordBuffer)) return &Value;
    // The cursor reads the node's buffer; its own buffer comes back on every way out.
    struct BufferSwap {
        TQR4Cursor* Cursor;
        uint8_t* Saved;
        ~BufferSwap() { Cursor->FCurrentRecordBuffer = Saved; }
    } swap{LCursor, LCursor->FCurrentRecordBuffer};
    LCursor->FCurrentRecordBuffer = const_cast<uint8_t*>(LRecordBuffer);
    LCursor->GetFieldValue(Value, FFieldNo, true, false);
    // Keeps the field's own type on a null, whatever type the read has left in Value.
    if (Value.IsNull()) Value.Clear(FBaseFieldType);
    return &Value;
}

// A type is known only after binding, so this raises for an unbound field rather than answering
// aftUnknown.
TQR4AdvancedFieldType TQR4ExprNodeField::GetDataType() {
    if ((LCursor == nullptr && LAO == nullptr) || FFieldType == aftUnknown) {
        RaiseQR4Error(30284, ExprMsgCannotDetermineType);
    }
    return FFieldType;
}

namespace {

// How many fields of the name AO finds; the first one's number in FieldNo.
int32_t FindInAO(TQR4AOBase* AO, const std::string& FieldName, const std::string& TableName, bool Unhide,
                 bool UnhideChildrenOnly, int32_t* FieldNo = nullptr) {
    TQR4IntegerArray numbers(0, 4, 64);
    const int32_t count = AO->FieldExists(FieldName, TableName, Unhide, &numbers, UnhideChildrenOnly);
    // -1 tells the caller that no number was delivered, whatever the count says.
    if (FieldNo != nullptr) *FieldNo = numbers.ItemCount > 0 ? numbers.Items[0] : -1;
    return count;
}

}  // namespace

// Binds the field to a relational operator. Clearing the cursor and its buffer is what sends
// GetDataValue to the operator. A nil AO only releases the binding.
void TQR4ExprNodeField::AssignAO(TQR4AOBase* AO) {
    LCursor = nullptr;
    LRecordBuffer = nullptr;
    LAO = AO;
    if (AO == nullptr) return;
    int32_t fieldNo = -1;
    // Exactly one match is required: a name that is absent and one that occurs in two inputs both
    // raise. The lookup also unhides the field, unlike the one in CanBeAssigned.
    if (FindInAO(AO, FFieldName, FTableName, true, true, &fieldNo) != 1 || fieldNo < 0) {
        RaiseQR4Error(30197, ExprMsgFieldNotFound, {FTableName + "." + FFieldName});
    }
    FFieldNo = fieldNo;
    // An operator delivers values by field number, so there is no place in a buffer to remember.
    FFieldOffsetInBuffer = 0;
    FFieldType = AO->GetFieldType(fieldNo);
    FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
    FFieldSize = AO->GetFieldSize(fieldNo);
    FFieldPrecision = AO->GetFieldPrecision(fieldNo);
    Value.Clear(FBaseFieldType);
}

// Tries the lookup without unhiding anything, so asking leaves the operator as it was. An
// ambiguous name counts as not assignable.
bool TQR4ExprNodeField::CanBeAssigned(TQR4AOBase* AO) {
    return AO != nullptr && FindInAO(AO, FFieldName, FTableName, false, false) == 1;
}

// Being bound to AO is not enough: its source table must define the field too, so a name known
// only to the operator gives False.
bool TQR4ExprNodeField::IsLinkedToSourceDataset(TQR4AOBase* AO) {
    return AO != nullptr && LAO == AO && AO->SourceHasField(FFieldName);
}

// Turns a select list pseudonym back into the field it stands for: with T.Qty AS Amount in the
// list, Amount becomes Qty of table T. Binding looks up the stored names, so this has to run
// before it.
void TQR4ExprNodeField::ReplacePseudonyms(std::span<const TQR4SelectListItem> Items) {
    // A name written with its table is already a real field and cannot be a pseudonym.
    if (!FTableName.empty()) return;
    const std::string name = platform::UpperCaseAnsi(FFieldName);
    for (const TQR4SelectListItem& item : Items) {
        // An expression item has no single field to put in place of the name. Letter case is
        // ignored, and the first matching item wins.
        if (item.IsExpression || platform::UpperCaseAnsi(item.Pseudonym) != name) continue;
        FFieldName = item.FieldName;
        FTableName = item.TableName;
        return;
    }
}

// Fills in the names only; the item's other members keep what the caller put there.
void TQR4ExprNodeField::FillItem(TQR4SelectListItem& Item) const {
    Item.TableName = FTableName;
    Item.FieldName = FFieldName;
}

// The base walks down the tree, so this call on a root raises for the first field it meets and
// passes only a tree without fields.
void TQR4ExprNodeField::CheckInvalidFieldNames() { RaiseQR4Error(11764, ExprMsgFieldNotFound, {FFieldName}); }

bool IsTrueValue(const TQR4Variant& Value) {
    // Reads a non-null logical straight from its two bytes, where any bit set means True, so 01 00
    // and FF FF are both True. Other values take the general conversion. The logical nodes test
    // for null before they ask.
    if (Value.DataType() == bftLogical && Value.pData() != nullptr && Value.DataSize() >= 2 && !Value.NullFlag()) {
        const auto* bytes = static_cast<const uint8_t*>(Value.pData());
        return (bytes[0] | bytes[1]) != 0;
    }
    return Value.AsBoolean();
}

// ---- Converted constants ----------------------------------------------------------------

const TQR4Variant* TQR4ConvertedConstant::Operand(const TQR4ExprNode* Node, const TQR4Variant* Operand,
                                                   const TQR4Variant* Other) {
    // A node's class never changes, so it is looked at once.
    if (FNodeIsConstant < 0) FNodeIsConstant = dynamic_cast<const TQR4ExprNodeConst*>(Node) != nullptr ? 1 : 0;
    // Only a constant has the same bytes from record to record, so only there does keeping the
    // converted value save work.
    if (FNodeIsConstant == 0) return Operand;
    const TQR4BaseFieldType own = Operand->DataType(), other = Other->DataType();
    if (own == other) return Operand;
    // The decision for a pair of types is kept for the next record.
    if (own != FDecidedOwn || other != FDecidedOther) {
        FDecidedOwn = own;
        FDecidedOther = other;
        // Converts only if one side is not an integer and the common type is the other side's
        // type. An integer constant 5 against a double field becomes 5.0 when their common type is
        // double. A double constant 1.5 against an integer field stays as it is, since an integer
        // could not hold it.
        FConverts = IsNumericFieldType(own) && IsNumericFieldType(other) &&
                    !(IsIntegerFieldType(own) && IsIntegerFieldType(other)) && GetCompatibleBaseFieldType(own, other) == other;
    }
    if (!FConverts || Operand->IsNull() || Other->IsNull()) return Operand;
    const TQR4BaseFieldType meet = other;
    const int32_t size = Operand->DataSize();
    // A value that does not fit the kept copy could not be recognised next time, so it is compared
    // unconverted.
    if (size <= 0 || size > static_cast<int32_t>(sizeof FSourceBytes)) return Operand;
    // The kept result is reused only while both types, the size and the bytes are unchanged. A
    // parameter given a new value between executions differs in its bytes and is converted afresh.
    if (own != FSourceType || meet != FType || size != FSourceSize ||
        std::memcmp(FSourceBytes, Operand->pData(), static_cast<size_t>(size)) != 0) {
        FValue.Assign(*Operand, true);
        FValue.Cast(meet);
        FSourceType = own;
        FType = meet;
        FSourceSize = size;
        std::memcpy(FSourceBytes, Operand->pData(), static_cast<size_t>(size));
    }
    // The result belongs to this object and holds until its next conversion, so each operand needs
    // an object of its own.
    return &FValue;
}

// ---- Comparison -----------------------------------------------------------------------

TQR4ExprNodeComparison::TQR4ExprNodeComparison(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2,
                                               bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      F3ValueLogic(TrueFalseNullLogic) {
    Value.Clear(bftLogical);
}

// Narrows a wide text constant that is compared with an 8-bit text field, once and in place, so
// that both sides are 8-bit when records are compared. The field must be bound before, because its
// type decides.
void TQR4ExprNodeComparison::PrepareConstants() {
    // A comparison's children never change, so they are looked at once; this runs for
    // every record buffer a filter is bound to.
    if (!FOperandsFound) {
        for (auto& child : Children) {
            if (auto* f = dynamic_cast<TQR4ExprNodeField*>(child.get())) FLastField = f;
            if (auto* c = dynamic_cast<TQR4ExprNodeConst*>(child.get())) FLastConstant = c;
        }
        FOperandsFound = true;
    }
    TQR4ExprNodeField* field = FLastField;
    TQR4ExprNodeConst* constant = FLastConstant;
    // Two fields or two constants leave nothing to adapt.
    if (field == nullptr || constant == nullptr) return;
    if (field->FieldType() != aftChar && field->FieldType() != aftString) return;
    const TQR4AdvancedFieldType constType = constant->GetDataType();
    // After a successful cast the constant is no longer wide, so later calls end here.
    if (constType != aftWideChar && constType != aftWideString && constType != aftWideMemo) return;
    // A character without a byte in the code page would turn into "?" and match
    // other text; such a constant stays wide and the comparison runs in wide text.
    if (!constant->Value.IsNull()) {
        for (char16_t ch : constant->Value.AsWideString()) {
            unsigned char byte = 0;
            if (!platform::WideCharToAnsi(ch, byte)) return;
        }
    }
    constant->Value.Cast(bftVarchar);
}

// The result is True or False and not null, even when an operand is null.
TQR4Variant* TQR4ExprNodeComparison::GetDataValue() {
    const TQR4Variant* first = Children[0]->GetDataValue();
    // These two have a single operand, so they must finish before Children[1] is touched. For IS
    // NOT NULL on a null operand the test reads true == false and gives False.
    if (Operator == doISNULL || Operator == doISNOTNULL) {
        Value.SetAsBoolean(first->IsNull() == (Operator == doISNULL));
        return &Value;
    }
    const TQR4Variant* second = Children[1]->GetDataValue();
    // The second conversion looks at the first operand as already converted, so the two cannot
    // swap types. For the constants 5 and 2.5 the first becomes 5.0 if double is the common type;
    // the types then agree and the second stays as it is.
    first = FConverted[0].Operand(Children[0].get(), first, second);
    second = FConverted[1].Operand(Children[1].get(), second, first);
    const TQR4CompareResult r = first->Compare(*second, F3ValueLogic, FCaseInsensitive, FPartialKey);
    bool result = false;
    switch (Operator) {
        case doEQ: result = r == cmprEqual; break;
        // True for every outcome but equality, including one that is neither greater nor lower.
        // The other operators accept only the outcomes they name.
        case doNE: result = r != cmprEqual; break;
        case doGT: result = r == cmprGreater; break;
        case doLT: result = r == cmprLower; break;
        case doGE: result = r == cmprEqual || r == cmprGreater; break;
        case doLE: result = r == cmprEqual || r == cmprLower; break;
        default: RaiseQR4Error(30117, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
    Value.SetAsBoolean(result);
    return &Value;
}

// ---- Boolean ------------------------------------------------------------------------------

TQR4ExprNodeBoolean::TQR4ExprNodeBoolean(bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(CaseInsensitive, PartialKey) {
    Value.Clear(bftLogical);
}
TQR4ExprNodeBoolean::TQR4ExprNodeBoolean(TQR4DataOperator Op, bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, CaseInsensitive, PartialKey) {
    Value.Clear(bftLogical);
}
TQR4ExprNodeBoolean::TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node, bool CaseInsensitive,
                                         bool PartialKey)
    : TQR4ExprNode(Op, std::move(Node), CaseInsensitive, PartialKey) {
    Value.Clear(bftLogical);
}
TQR4ExprNodeBoolean::TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2,
                                         bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey) {
    Value.Clear(bftLogical);
}
TQR4ExprNodeBoolean::TQR4ExprNodeBoolean(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2,
                                         TQR4ExprNodePtr Node3, bool CaseInsensitive, bool PartialKey)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), std::move(Node3), CaseInsensitive, PartialKey) {
    Value.Clear(bftLogical);
}

void TQR4ExprNodeBoolean::SetResult(bool Result) { Value.SetAsBoolean(Result); }

// Evaluates by three-valued logic. The value is set to null first, and a branch that ends without
// calling SetResult leaves the answer unknown.
TQR4Variant* TQR4ExprNodeBoolean::GetDataValue() {
    if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
    Value.SetNull();
    switch (Operator) {
        case doNOT: {
            const TQR4Variant* v = Children[0]->GetDataValue();
            // NOT of an unknown value stays unknown.
            if (!v->IsNull()) SetResult(!IsTrueValue(*v));
            break;
        }
        // One False decides the result and ends the loop, so the children after it are not
        // evaluated. A null is only remembered: NULL AND FALSE is False, while NULL AND TRUE stays
        // null.
        case doAND: {
            bool sawNull = false;
            bool result = true;
            for (auto& child : Children) {
                const TQR4Variant* v = child->GetDataValue();
                if (v->IsNull()) {
                    sawNull = true;
                } else if (!IsTrueValue(*v)) {
                    result = false;
                    break;
                }
            }
            if (!result || !sawNull) SetResult(result);
            break;
        }
        // The mirror image of AND: one True decides and ends the loop, so NULL OR TRUE is True and
        // NULL OR FALSE stays null.
        case doOR: {
            bool sawNull = false;
            bool result = false;
            for (auto& child : Children) {
                const TQR4Variant* v = child->GetDataValue();
                if (v->IsNull()) {
                    sawNull = true;
                } else if (IsTrueValue(*v)) {
                    result = true;
                    break;
                }
            }
            if (result || !sawNull) SetResult(result);
            break;
        }
        case doIN:
        case doNOTIN:
            EvaluateInList();
            break;
        case doBETWEEN:
        case doNOTBETWEEN:
            EvaluateBetween();
            break;
        case doLIKE:
        case doNOTLIKE:
            EvaluateLike();
            break;
        case doISNULL:
            SetResult(Children[0]->GetDataValue()->IsNull());
            break;
        case doISNOTNULL:
            SetResult(!Children[0]->GetDataValue()->IsNull());
            break;
        default:
            RaiseQR4Error(30116, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
    return &Value;
}

// Child 0 is the value looked for and the rest are the list. The search ends at the first match,
// so later items are not evaluated. A null value leaves the result null for both IN and NOT IN.
void TQR4ExprNodeBoolean::EvaluateInList() {
    const TQR4Variant* x = Children[0]->GetDataValue();
    if (x->IsNull()) return;
    bool found = false;
    for (size_t i = 1; i < Children.size() && !found; ++i) {
        found = x->Compare(*Children[i]->GetDataValue(), false, false, false) == cmprEqual;
    }
    SetResult(Operator == doNOTIN ? !found : found);
}

// Both bounds belong to the range: for 5 BETWEEN 5 AND 9 the comparisons give equal and lower,
// hence True. Bounds in falling order match nothing, so 5 BETWEEN 9 AND 1 is False and NOT BETWEEN
// is True.
void TQR4ExprNodeBoolean::EvaluateBetween() {
    const TQR4Variant* x = Children[0]->GetDataValue();
    const TQR4Variant* low = Children[1]->GetDataValue();
    const TQR4Variant* high = Children[2]->GetDataValue();
    // A null in any of the three operands leaves the result null, for NOT BETWEEN as well.
    if (x->IsNull() || low->IsNull() || high->IsNull()) return;
    // Each bound uses the converter with its own child number, so that the two kept values do not
    // push each other out on every record.
    low = FConverted[1].Operand(Children[1].get(), low, x);
    high = FConverted[2].Operand(Children[2].get(), high, x);
    const TQR4CompareResult a = x->Compare(*low, false, FCaseInsensitive, false);
    const TQR4CompareResult b = x->Compare(*high, false, FCaseInsensitive, false);
    const bool result = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
    SetResult(Operator == doNOTBETWEEN ? !result : result);
}

void TQR4ExprNodeBoolean::EvaluateLike() {
    const TQR4Variant* text = Children[0]->GetDataValue();
    const TQR4Variant* pattern = Children[1]->GetDataValue();
    // A null text or pattern leaves the result null, for NOT LIKE too.
    if (text->IsNull() || pattern->IsNull()) return;
    // The common type decides how to match: wide text is matched as wide text, other text as
    // 8-bit. If the two have no text type in common, LIKE raises.
    const TQR4BaseFieldType common = GetCompatibleBaseFieldType(text->DataType(), pattern->DataType());
    if (!IsStringFieldType(common)) RaiseQR4Error(30120, ExprMsgNotStringArgument, {std::string_view("LIKE")});
    bool result;
    if (IsWideStringFieldType(common)) {
        result = MatchLikePatternWide(text->AsWideString().c_str(), pattern->AsWideString().c_str(), FCaseInsensitive);
    } else {
        // 8-bit text is matched in its own buffer; other values are read as text first.
        auto direct = [](const TQR4Variant* v) {
            return v->DataType() == bftChar || v->DataType() == bftVarchar;
        };
        // Declared outside the branches, because t and p may point into them until the match is
        // done.
        std::string textCopy, patternCopy;
        const char* t = nullptr;
        const char* p = nullptr;
        if (direct(text)) {
            t = static_cast<const char*>(text->pData());
        } else {
            textCopy = text->AsString();
            t = textCopy.c_str();
        }
        if (direct(pattern)) {
            p = static_cast<const char*>(pattern->pData());
        } else {
            patternCopy = pattern->AsString();
            p = patternCopy.c_str();
        }
        result = MatchLikePattern(t, p, FCaseInsensitive);
    }
    SetResult(Operator == doNOTLIKE ? !result : result);
}

// ---- ISNULL function --------------------------------------------------------------------

TQR4ExprNodeIsNullFunction::TQR4ExprNodeIsNullFunction(TQR4DataOperator Op, TQR4ExprNodePtr Node1,
                                                       TQR4ExprNodePtr Node2)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), true, false) {}

// With one argument it tells whether that is null; with two it returns the first, or the second
// when the first is null. The second is not evaluated while the first has a value.
TQR4Variant* TQR4ExprNodeIsNullFunction::GetDataValue() {
    if (Children.size() == 1) {
        const bool isNull = Children[0]->GetDataValue()->IsNull();
        if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
        Value.SetAsBoolean(isNull);
    } else if (Children.size() == 2) {
        // Copied rather than linked, so the result does not depend on the child's storage.
        Value.Assign(*Children[0]->GetDataValue(), true);
        if (Value.IsNull()) {
            // The argument types are asked for only when a null first turns up, and are then kept
            // for later records.
            if (FType1 == aftUnknown || FType2 == aftUnknown) {
                FType1 = Children[0]->GetDataType();
                FType2 = Children[1]->GetDataType();
            }
            auto plain = [](TQR4AdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; };
            // Different types are accepted only if both lie between aftChar and aftTimeStamp, so
            // this test depends on the order of that enumeration. Outside the range the two must
            // be identical.
            if (FType1 != FType2 && !(plain(FType1) && plain(FType2))) {
                RaiseQR4Error(11600, ExprMsgTypesMismatch,
                              {std::string_view("ISNULL"), static_cast<int>(FType1), static_cast<int>(FType2)});
            }
            Value.Assign(*Children[1]->GetDataValue(), true);
            // The result carries the first argument's type whichever argument supplied the value,
            // so it does not change from record to record.
            Value.SetDataType(AdvancedToBaseFieldType(FType1));
        }
    }
    return &Value;
}

TQR4AdvancedFieldType TQR4ExprNodeIsNullFunction::GetDataType() {
    if (Children.size() == 1) return aftBoolean;
    if (Children.size() == 2) return TQR4ExprNode::GetDataType();
    return aftUnknown;
}

// Either argument may be returned, so the larger size counts: 10 and 25 give 25. The form with one
// argument is logical and has no text size.
int32_t TQR4ExprNodeIsNullFunction::GetDataSize() {
    if (Children.size() != 2) return 0;
    return std::max(Children[0]->GetDataSize(), Children[1]->GetDataSize());
}

}  // namespace qr4
