// Lending comparisons to index scans and telling conditions that can hold for no record.

#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4ScanConditions.h"

namespace qr4 {

namespace {

// Memo types are left out: the callers reason about text of a fixed width and a bounded column
// size.
bool IsPlainText(TQR4BaseFieldType t) {
    return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

// A record buffer of the cursor, released unless handed on.
struct KeyBuffer {
    TQR4Cursor* Cursor;
    uint8_t* Buffer;
    // Cursor is declared before Buffer and so is set first. The new record is prepared as a key
    // before any field is written to it.
    explicit KeyBuffer(TQR4Cursor* C) : Cursor(C), Buffer(C->AllocateRecordBuffer()) {
        Cursor->InternalInitKeyBuffer(Buffer);
    }
    ~KeyBuffer() {
        if (Buffer != nullptr) Cursor->FreeRecordBuffer(Buffer);
    }
    // A copy would free the same record buffer twice.
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    // Clears the pointer as it hands it on, so the destructor then frees nothing.
    uint8_t* Release() { return std::exchange(Buffer, nullptr); }
};

}  // namespace

// Finds the operands in either order, so A > 5 and 5 < A give the same pair. A pointer stays null
// when its kind is missing, as Constant does for A = B, and callers must test both.
void TQR4ExprNodeComparison::FindOperands(TQR4ExprNodeField*& Field, TQR4ExprNodeConst*& Constant) const {
    Field = nullptr;
    Constant = nullptr;
    for (const auto& child : Children) {
        if (auto* f = dynamic_cast<TQR4ExprNodeField*>(child.get())) Field = f;
        if (auto* c = dynamic_cast<TQR4ExprNodeConst*>(child.get())) Constant = c;
    }
}

// Gives the operator as it reads with the field on the left. CanUseIndex and
// AddAsIndexScanCondition must both use it, or the range tested would differ from the range
// scanned.
TQR4DataOperator TQR4ExprNodeComparison::FieldFirstOperator() const {
    if (Children.size() < 2 || dynamic_cast<const TQR4ExprNodeField*>(Children[0].get()) != nullptr) return Operator;
    // 5 < A is served as A > 5.
    switch (Operator) {
        case doGT: return doLT;
        case doLT: return doGT;
        case doGE: return doLE;
        case doLE: return doGE;
        default: return Operator;
    }
}

// Tests by a round trip whether the column can hold the constant unchanged: the constant is
// written into a key record, read back and compared. If the column shortened or rounded it, the
// index would be searched for another value than the comparison means.
bool TQR4ExprNodeComparison::KeyKeepsValue(TQR4ExprNodeField* Field, TQR4ExprNodeConst* Constant) {
    TQR4Cursor* cursor = Field->Cursor();
    try {
        KeyBuffer key(cursor);
        TQR4Variant written(bftUnknown);
        written.Assign(Constant->Value, true);
        cursor->SetFieldValue(written, Field->FieldNo(), true, key.Buffer);
        TQR4Variant readBack(bftUnknown);
        // GetFieldValue reads from the cursor's current record, so the key record takes that place
        // for a moment. The destructor puts the old buffer back on an exception too, and as swap
        // is declared after key, it does so before the key buffer is freed.
        struct BufferSwap {
            TQR4Cursor* Cursor;
            uint8_t* Saved;
            ~BufferSwap() { Cursor->FCurrentRecordBuffer = Saved; }
        } swap{cursor, cursor->FCurrentRecordBuffer};
        cursor->FCurrentRecordBuffer = key.Buffer;
        cursor->GetFieldValue(readBack, Field->FieldNo(), true, true);
        return readBack.Compare(Constant->Value, false, FCaseInsensitive, false) == cmprEqual;
    } catch (const platform::Exception&) {
        return false;
    }
}

bool TQR4ExprNodeComparison::CanUseIndex(TQR4IndexDef* IndexDef) {
    TQR4ExprNodeField* field = nullptr;
    TQR4ExprNodeConst* constant = nullptr;
    FindOperands(field, constant);
    if (field == nullptr || constant == nullptr || IndexDef == nullptr || IndexDef->ColumnCount() == 0) return false;
    if (field->Cursor() == nullptr || field->FieldNo() < 0) return false;
    // Only the first column matters, because the scan is set up with a key of one field.
    const TQR4IndexColumn& column = IndexDef->GetColumn(0);
    if (platform::UpperCaseAnsi(field->FieldName()) != platform::UpperCaseAnsi(column.FieldName)) return false;
    const TQR4BaseFieldType fieldType = field->BaseFieldType();
    // For text, the index must treat case as the comparison does. An index that ignores case would
    // also deliver "ABC" for a case-sensitive A = 'abc'.
    if (IsStringFieldType(fieldType) && column.CaseInsensitive != FCaseInsensitive) return false;
    if (FPartialKey) return false;
    const TQR4DataOperator op = FieldFirstOperator();
    // Only these operators describe one unbroken range of keys.
    if (op != doEQ && op != doGT && op != doLT && op != doGE && op != doLE) return false;
    // NULL keys sort below every value, so a range below a value holds the NULL records,
    // which a three-valued comparison does not find.
    if (F3ValueLogic && (op == doLT || op == doLE)) return false;
    // The key must find exactly what the comparison finds.
    const TQR4Variant& value = constant->Value;
    // Under two-valued logic a NULL constant is accepted at once, without the type tests and the
    // round trip.
    if (value.IsNull()) return !F3ValueLogic;
    const TQR4BaseFieldType valueType = value.DataType();
    const bool sameType = GetCompatibleBaseFieldType(fieldType, valueType) == fieldType;
    // Integers of different sizes pass here, even if the constant may be too large for the column:
    // 70000 against a 16-bit column is left for KeyKeepsValue to decide.
    const bool integers = IsIntegerFieldType(fieldType) && IsIntegerFieldType(valueType);
    const bool oneWidth = IsPlainText(fieldType) && IsPlainText(valueType) && IsSameStringWidth(fieldType, valueType);
    if (!sameType && !integers && !oneWidth) return false;
    return KeyKeepsValue(field, constant);
}

// Turns the comparison into a scan condition with a key record of its own. It repeats the basic
// operand checks as errors, but not the type and value tests, so CanUseIndex must have accepted
// the same index first.
void TQR4ExprNodeComparison::AddAsIndexScanCondition(TQR4ScanSearchConditionArray& ScanConditions,
                                                     TQR4IndexDef* IndexDef,
                                                     TQR4ExtractedConditionsInfo& ExtractedConditionsInfo,
                                                     TQR4ScanConditionSource* Expression) {
    TQR4ExprNodeField* field = nullptr;
    TQR4ExprNodeConst* constant = nullptr;
    FindOperands(field, constant);
    if (field == nullptr || constant == nullptr) RaiseQR4Error(20055, ExprMsgPointerIsNil);
    if (field->Cursor() == nullptr) RaiseQR4Error(20054, ExprMsgPointerIsNil);
    if (IndexDef == nullptr || IndexDef->ColumnCount() == 0) RaiseQR4Error(20057, ExprMsgInvalidIndexForSearch);
    // A descending index holds large values first, so the direction is reversed: A > 5 becomes
    // scLower there, and 5 < A, read as A > 5, does too.
    const bool descending = IndexDef->GetColumn(0).Descending;
    TQR4SearchCondition condition = scNone;
    switch (FieldFirstOperator()) {
        case doEQ: condition = scEqual; break;
        case doGT: condition = descending ? scLower : scGreater; break;
        case doLT: condition = descending ? scGreater : scLower; break;
        case doGE: condition = descending ? scLowerEqual : scGreaterEqual; break;
        case doLE: condition = descending ? scGreaterEqual : scLowerEqual; break;
        default: RaiseQR4Error(20057, ExprMsgInvalidIndexForSearch);
    }
    KeyBuffer key(field->Cursor());
    // A copy is written, so that the constant keeps its own type.
    TQR4Variant written(bftUnknown);
    written.Assign(constant->Value, true);
    field->Cursor()->SetFieldValue(written, field->FieldNo(), true, key.Buffer);
    TQR4ScanSearchCondition scan;
    scan.Condition = condition;
    // The scan condition and the extraction record share this one buffer, and its address is what
    // ties them together when an extraction is undone.
    scan.KeyRecordBuffer = key.Buffer;
    scan.KeyFieldCount = 1;
    scan.IndexID = IndexDef->ObjectID;
    scan.Expression = nullptr;
    // Recorded before the condition is added. If adding fails, the record is taken back and the
    // KeyBuffer still frees the memory, so no list keeps a pointer to a freed key.
    ExtractedConditionsInfo.push_back({key.Buffer, this, Expression});
    try {
        ScanConditions.AddCondition(scan);
    } catch (...) {
        ExtractedConditionsInfo.pop_back();
        throw;
    }
    // Only now, with both lists holding the key, does the local guard give it up.
    key.Release();
}

// Tells whether the constant is too long for the column to hold, so that no record can equal it.
// Only a case-sensitive equality is judged; in any doubt the answer is false, which merely means
// the records are tested as usual.
bool TQR4ExprNodeComparison::IsIncompatible() {
    if (Operator != doEQ || FCaseInsensitive) return false;
    TQR4ExprNodeField* field = nullptr;
    TQR4ExprNodeConst* constant = nullptr;
    FindOperands(field, constant);
    if (field == nullptr || constant == nullptr) return false;
    const TQR4BaseFieldType fieldType = field->BaseFieldType();
    if (!IsPlainText(fieldType)) return false;
    const TQR4Variant& value = constant->Value;
    if (value.IsNull() || !IsPlainText(value.DataType())) return false;
    const std::u16string text = value.AsWideString();
    for (char16_t ch : text) {
        // Within printable ASCII one wide unit stands for one stored character, so the lengths can
        // be compared. With any other character the counts might differ, and the test gives up.
        if (ch < 0x20 || ch > 0x7E) return false;
    }
    // Field sizes are in bytes and include the terminator: a wide field of 22 bytes and a narrow
    // one of 11 both hold 10 characters. A constant of 10 may still match, one of 11 cannot.
    const int32_t length = IsWideStringFieldType(fieldType) ? field->FieldSize() / 2 - 1 : field->FieldSize() - 1;
    return static_cast<int64_t>(text.size()) > length;
}

void TQR4Expression::ExtractIndexScanConditions(TQR4IndexDefs* IndexDefs,
                                                TQR4ScanSearchConditionArray& ScanConditions,
                                                TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) {
    if (!FRootExprNode || IndexDefs == nullptr) return;
    std::vector<TQR4ExprNodeComparison*> parts;
    // Only a lone comparison or the direct children of a root AND can be taken, since each of them
    // must hold for every matching record. Under an OR, a scan for one side would lose records
    // that satisfy the other.
    if (FRootExprNode->Operator == doAND && dynamic_cast<TQR4ExprNodeBoolean*>(FRootExprNode.get()) != nullptr) {
        for (auto& child : FRootExprNode->Children) {
            if (auto* c = dynamic_cast<TQR4ExprNodeComparison*>(child.get())) parts.push_back(c);
        }
    } else if (auto* c = dynamic_cast<TQR4ExprNodeComparison*>(FRootExprNode.get())) {
        parts.push_back(c);
    }
    // The list may already hold records from earlier calls, and a rollback must leave those alone.
    const size_t firstNew = ExtractedConditionsInfo.size();
    // Undoes this call's extractions: their scan conditions and records go, their key
    // buffers are released, their nodes stay in the tree.
    auto rollBack = [&] {
        for (size_t r = firstNew; r < ExtractedConditionsInfo.size(); ++r) {
            void* key = ExtractedConditionsInfo[r].KeyRecordBuffer;
            // Runs backwards because Delete moves the later items down.
            for (int32_t i = ScanConditions.Count() - 1; i >= 0; --i) {
                if (ScanConditions.Items[static_cast<size_t>(i)]->KeyRecordBuffer == key) ScanConditions.Delete(i);
            }
            // Freed only after the scan conditions that point to the key are gone.
            MemoryManager->FreeAndNilMem(key);
        }
        ExtractedConditionsInfo.resize(firstNew);
    };
    try {
        for (TQR4ExprNodeComparison* part : parts) {
            for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
                TQR4IndexDef* index = IndexDefs->GetIndexDef(i);
                if (part->CanUseIndex(index)) {
                    part->AddAsIndexScanCondition(ScanConditions, index, ExtractedConditionsInfo, this);
                    // The first index that fits takes the comparison; going on would add the same
                    // comparison again for a second index.
                    break;
                }
            }
        }
        // The tree is changed last, after every comparison has been added, so a failure before
        // this point leaves the expression whole.
        RemoveExtractedNodes(ExtractedConditionsInfo);
    } catch (...) {
        rollBack();
        throw;
    }
}

void TQR4Expression::RemoveExtractedNodes(TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) {
    auto positionOf = [this](const TQR4ExprNode* Node) {
        if (FRootExprNode) {
            for (int32_t i = 0; i < FRootExprNode->ChildCount(); ++i) {
                if (FRootExprNode->Child(i) == Node) return i;
            }
        }
        return -1;
    };
    // Every record is checked before the tree changes.
    for (const TQR4ExtractedConditionInfo& info : ExtractedConditionsInfo) {
        // Records of other expressions are passed over, and the root needs no search because it is
        // no one's child.
        if (info.Expression != this || (FRootExprNode && info.Node == FRootExprNode.get())) continue;
        if (positionOf(info.Node) < 0) RaiseQR4Error(20059, ExprMsgInvalidIndexNo);
    }
    for (const TQR4ExtractedConditionInfo& info : ExtractedConditionsInfo) {
        if (info.Expression != this || !FRootExprNode) continue;
        if (info.Node == FRootExprNode.get()) {
            // The node now belongs to its record until AddNode takes it back.
            (void)FRootExprNode.release();
            continue;
        }
        // Looked up afresh for each record, because every child released shifts the ones after it.
        const int32_t at = positionOf(info.Node);
        if (at < 0) continue;
        (void)FRootExprNode->ReleaseChild(at).release();
        // An AND whose children have all been taken, as when both parts of A = 1 AND B = 2 go to
        // indexes, is deleted, and the expression then counts as empty. With one child left, the
        // AND stays.
        if (FRootExprNode->ChildCount() == 0) FRootExprNode.reset();
    }
}

// Takes ownership of Node and joins it to the expression by AND. Placing it in a smart pointer
// first frees it if a later step throws.
void TQR4Expression::AddNode(TQR4ExprNode* Node) {
    TQR4ExprNodePtr node(Node);
    if (!FRootExprNode) {
        FRootExprNode = std::move(node);
    } else if (FRootExprNode->Operator == doAND && dynamic_cast<TQR4ExprNodeBoolean*>(FRootExprNode.get())) {
        // Appended at the end, so a node that was extracted and given back may not return to its
        // old place among the children.
        FRootExprNode->AddChild(std::move(node));
    } else {
        // Any other root becomes the first operand of a new AND: adding C to A OR B gives (A OR B)
        // AND C.
        FRootExprNode = std::make_unique<TQR4ExprNodeBoolean>(doAND, std::move(FRootExprNode), std::move(node), true,
                                                              false);
    }
}

bool TQR4Expression::IsIncompatible() {
    if (!FRootExprNode) return false;
    if (FRootExprNode->Operator == doAND && dynamic_cast<TQR4ExprNodeBoolean*>(FRootExprNode.get())) {
        for (auto& child : FRootExprNode->Children) {
            if (auto* c = dynamic_cast<TQR4ExprNodeComparison*>(child.get()); c != nullptr && c->IsIncompatible()) {
                // One impossible operand makes the whole AND impossible, so the others need no
                // look.
                return true;
            }
        }
        return false;
    }
    // Any root other than a comparison, an OR for example, fails the cast and is reported as
    // possible.
    auto* c = dynamic_cast<TQR4ExprNodeComparison*>(FRootExprNode.get());
    return c != nullptr && c->IsIncompatible();
}

}  // namespace qr4
