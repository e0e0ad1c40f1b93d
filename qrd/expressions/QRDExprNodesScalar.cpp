/*
 * Evaluates the arithmetic, concatenation and cast nodes of an expression tree, leaving a node's
 * result in its own Value and returning a pointer to it. An operator pulls its operands through
 * GetDataValue on the children, copies the first into Value and applies TQRDVariant operations in
 * place. Running totals work differently: Value and FPriorValue carry over from one evaluation to
 * the next until a new binding, a reset or Assign drops them. Concatenation first settles one text
 * type, wrapping operands of other types in cast nodes, and then joins the operand values. The
 * size limit on text results is one variable shared by the string functions here and those for
 * trimming, replacing and the like.
 */
#include "qrd/expressions/QRDExprNodesScalar.h"

#include <climits>

#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprValueHelpers.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

using expr_detail::IsTextType;
using expr_detail::StartFrom;

// ---- Arithmetic -------------------------------------------------------------------

TQRDExprNodeArithmetic::TQRDExprNodeArithmetic(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node)
    : TQRDExprNode(aParentExpr, Op, std::move(Node), true, false) {}

namespace {

bool IsWideTextType(TQRDAdvancedFieldType Type) {
    return Type == aftWideChar || Type == aftWideString || Type == aftWideMemo;
}

// The text type of two concatenated texts: wide when either is, so that no letter of
// the wide one is lost to the 8-bit code page.
TQRDAdvancedFieldType WidenedConcatType(TQRDAdvancedFieldType Left, TQRDAdvancedFieldType Right) {
    // The common type stands when it is already wide or when neither side is. Otherwise it would
    // narrow a wide operand, so it is raised: a common aftString with one aftWideString side
    // becomes aftWideString, and a common aftMemo becomes aftWideMemo.
    const TQRDAdvancedFieldType common = GetCompatibleAdvancedFieldType(Left, Right);
    if (IsWideTextType(common) || (!IsWideTextType(Left) && !IsWideTextType(Right))) return common;
    return common == aftMemo || common == aftFormattedMemo ? aftWideMemo : aftWideString;
}

// Decides whether a running total is declared with its operand's own type; for the rest
// GetDataType declares aftLargeint.
bool IsFloatOrCurrency(TQRDAdvancedFieldType Type) {
    return Type == aftSingle || Type == aftDouble || Type == aftExtended || Type == aftCurrency;
}

// The operand-count codes of the functions that check their operands.
int32_t OperandCountCode(TQRDDataOperator Op) {
    // Zero means that no operand count is checked for the operator, so GetDataValue skips
    // CheckOperandCount.
    switch (Op) {
        case doEXP: return 12485;
        case doLOG: return 12486;
        case doLOG10: return 12487;
        case doCOS: return 12493;
        case doSIN: return 12494;
        case doACOS: return 12497;
        case doASIN: return 12498;
        case doATAN: return 12499;
        case doATAN2: return 12500;
        case doCOT: return 12504;
        case doTAN: return 12505;
        case doSQR: return 12509;
        case doSQRT: return 12510;
        case doDEGREES: return 12515;
        case doRADIANS: return 12516;
        default: return 0;
    }
}

using TUnaryOp = void (TQRDVariant::*)();

// Lists the operators that need nothing beyond the value itself. A null result sends GetDataValue
// on to its switch; doLOG and doATAN2 go that way because they pass a second operand.
TUnaryOp UnaryFunction(TQRDDataOperator Op) {
    switch (Op) {
        case doABS: return &TQRDVariant::AbsData;
        case doSIGN: return &TQRDVariant::SignData;
        case doCEILING: return &TQRDVariant::CeilingData;
        case doFLOOR: return &TQRDVariant::FloorData;
        case doEXP: return &TQRDVariant::ExpData;
        case doLOG10: return &TQRDVariant::Log10Data;
        case doCOS: return &TQRDVariant::CosData;
        case doSIN: return &TQRDVariant::SinData;
        case doACOS: return &TQRDVariant::AcosData;
        case doASIN: return &TQRDVariant::AsinData;
        case doATAN: return &TQRDVariant::AtanData;
        case doCOT: return &TQRDVariant::CotData;
        case doTAN: return &TQRDVariant::TanData;
        case doSQR: return &TQRDVariant::SqrData;
        case doSQRT: return &TQRDVariant::SqrtData;
        case doDEGREES: return &TQRDVariant::DegreesData;
        case doRADIANS: return &TQRDVariant::RadiansData;
        default: return nullptr;
    }
}

constexpr int32_t MsgInvalidParameterCount = 64908;
constexpr int32_t MsgNotNumericArgument = 64710;

// Starts at INT32_MAX because the byte count of a stored text is handed on as int32_t.
int64_t GTextResultLimit = INT32_MAX;

}  // namespace

int64_t TextResultLimit() { return GTextResultLimit; }

void SetTextResultLimit(int64_t Limit) { GTextResultLimit = Limit; }

// Bytes is 64 bits wide so that callers can pass a size that no longer fits in 32. The limit
// itself is still allowed: with a limit of 100, a result of 100 bytes passes and one of 101
// raises.
void CheckTextResultSize(int64_t Bytes, std::u16string_view Function) {
    if (Bytes <= GTextResultLimit) return;
    RaiseQRDErrorText(12542, u"Error - the result of %s would be %d bytes long, more than %d",
                      {Function, static_cast<long long>(Bytes), static_cast<long long>(GTextResultLimit)});
}

// Raises on too few operands; surplus ones pass without an error.
void TQRDExprNodeArithmetic::CheckOperandCount(int32_t Expected, int32_t Code) const {
    if (ChildrenCount() >= Expected) return;
    RaiseQRDError(Code, MsgInvalidParameterCount, {DataOperatorToText(Operator), ChildrenCount(), Expected});
}

// The pointer returned is to the node's own Value, so evaluating the node again changes what an
// earlier caller sees through it.
TQRDVariant* TQRDExprNodeArithmetic::GetDataValue() {
    const int32_t count = ChildrenCount();
    auto operand = [this](int32_t i) { return Child(i)->GetDataValue(); };
    // Folds the operands from left to right: 10 - 3 - 2 starts from 10, then holds 7, then 5. With
    // a single operand the loop does not run and the value is that operand.
    auto binary = [&](void (TQRDVariant::*Op)(const TQRDVariant&)) {
        StartFrom(Value, operand(0));
        for (int32_t i = 1; i < count; ++i) {
            Value.SetMaxStrLen(0);
            (Value.*Op)(*operand(i));
        }
    };
    // This has to come before operands are read, because the function paths below fetch operand 0,
    // and doATAN2 also operand 1, without looking at the count.
    if (const int32_t code = OperandCountCode(Operator); code != 0) {
        CheckOperandCount(Operator == doATAN2 ? 2 : 1, code);
    }
    // Runs ahead of the switch, so an operator listed in UnaryFunction does not reach the cases
    // below.
    if (TUnaryOp unary = UnaryFunction(Operator)) {
        StartFrom(Value, operand(0));
        (Value.*unary)();
        return &Value;
    }
    switch (Operator) {
        case doADD: binary(&TQRDVariant::Add); break;
        case doMUL: binary(&TQRDVariant::Mul); break;
        case doDIV: binary(&TQRDVariant::Division); break;
        case doBitwiseAND: binary(&TQRDVariant::AndData); break;
        case doBitwiseOR: binary(&TQRDVariant::OrData); break;
        case doXOR: binary(&TQRDVariant::XorData); break;
        case doSHL: binary(&TQRDVariant::ShlData); break;
        case doSHR: binary(&TQRDVariant::ShrData); break;
        case doSUB:
            // One operand makes this the minus sign, so 5 becomes -5; two or more make it a
            // chained difference.
            if (count == 1) {
                StartFrom(Value, operand(0));
                Value.InvertValue();
            } else {
                binary(&TQRDVariant::Sub);
            }
            break;
        case doMOD:
            StartFrom(Value, operand(0));
            Value.ModData(*operand(1));
            break;
        case doPOWER:
            StartFrom(Value, operand(0));
            Value.PowerData(*operand(1));
            break;
        case doBitwiseNOT:
            StartFrom(Value, operand(0));
            Value.NotData();
            break;
        case doRANDOM:
            // Nothing is loaded into Value first. The missing operand is passed as a null pointer,
            // and GetDataType makes the same split: aftExtended without an operand, aftInteger
            // with one.
            Value.RandomData(count > 0 ? operand(0) : nullptr);
            break;
        case doROUND:
        case doTRUNCATE: {
            StartFrom(Value, operand(0));
            // The second operand is optional and its absence is told by a null pointer. It also
            // decides the declared type: aftString when it is there, aftLargeint when it is not.
            TQRDVariant* decimals = count > 1 ? operand(1) : nullptr;
            if (Operator == doROUND) Value.RoundData(decimals);
            else Value.TruncateData(decimals);
            break;
        }
        case doHEX: {
            StartFrom(Value, operand(0));
            int32_t format = count > 1 ? operand(1)->AsInteger() : 0;
            // Keeps the enum cast below within 0 to 2. A format of 7 or -1 is treated like a
            // missing one.
            if (format != 1 && format != 2) format = 0;
            Value.HexData(static_cast<TQRDHexStringFormat>(format));
            break;
        }
        case doLOG:
            StartFrom(Value, operand(0));
            Value.LogData(count > 1 ? operand(1) : nullptr);
            break;
        case doATAN2:
            StartFrom(Value, operand(0));
            Value.Atan2Data(*operand(1));
            break;
        case doPI:
            Value.PiData();
            break;
        // Evaluation has a side effect here: a call takes the operand's present value into the
        // total, so reading the node twice for one row counts that row twice.
        case doCUMSUM:
        case doCUMPROD:
            RunningTotal();
            break;
        default:
            RaiseQRDError(30121, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
    return &Value;
}

// Keeps the total in Value between calls. For doCUMSUM over 5, NULL, 3 the calls give 5, 5 and 8:
// the first call loads the value, the second leaves it, the third adds to it.
void TQRDExprNodeArithmetic::RunningTotal() {
    const bool sum = Operator == doCUMSUM;
    if (Children.empty()) {
        RaiseQRDError(sum ? 11766 : 11767, MsgInvalidParameterCount, {DataOperatorToText(Operator), 0, 1});
    }
    const TQRDVariant* v = Child(0)->GetDataValue();
    // NULL is let through before the type test, since a NULL value need not carry a numeric type.
    if (!v->IsNull() && !v->IsNumericDataType()) {
        RaiseQRDError(sum ? 11765 : 11768, MsgNotNumericArgument, {DataOperatorToText(Operator)});
    }
    TQRDBaseFieldType type = v->DataType();
    // A value of unknown type says nothing about the kind of total, so the operand's declared type
    // decides between an integer and an extended start.
    if (type == bftUnknown) type = AdvancedToBaseFieldType(Child(0)->GetDataType());
    const bool integer = IsIntegerFieldType(type);
    // FPriorValue doubles as the mark that a total has begun: it is null before the first call and
    // again after DropRunningTotal.
    if (!FPriorValue) {
        FPriorValue = std::make_unique<TQRDVariant>(bftUnknown);
        StartFrom(*FPriorValue, v);
        if (!v->IsNull()) {
            StartFrom(Value, v);
            // Integer totals run in 64 bits, whatever the first summand's width.
            if (integer) Value.Cast(bftSignedInt64);
        } else if (integer) {
            Value.Clear(bftSignedInt64);
            // A leading NULL starts the total at the neutral element, so the next value comes
            // through unchanged: 4 after a NULL gives 0 + 4 or 1 * 4.
            Value.SetAsInt64(sum ? 0 : 1);
        } else {
            Value.Clear(bftExtended);
            Value.SetAsExtended(sum ? 0 : 1);
        }
        return;
    }
    // A later NULL adds nothing, and FPriorValue keeps the last value that did count.
    if (v->IsNull()) return;
    StartFrom(*FPriorValue, v);
    // A total that is NULL at this point starts over from the operand, with integers widened to 64
    // bits as on the first call.
    if (Value.IsNull()) {
        StartFrom(Value, v);
        if (integer) Value.Cast(bftSignedInt64);
        return;
    }
    Value.SetMaxStrLen(0);
    if (sum) Value.Add(*v);
    else Value.Mul(*v);
}

// The operator test is needed because rebinding, resetting and assigning call this for arithmetic
// nodes of whatever operator; Value is left alone unless it holds a total. Resetting FPriorValue
// makes the next evaluation count as the first one.
void TQRDExprNodeArithmetic::DropRunningTotal() {
    if (Operator != doCUMSUM && Operator != doCUMPROD) return;
    FPriorValue.reset();
    Value.Clear();
}

void TQRDExprNodeArithmetic::AssignAO(TQRDAOBase* AO) {
    // The old total goes before the new binding is made, so that sums over the earlier rows do not
    // run on into the new ones.
    DropRunningTotal();
    TQRDExprNode::AssignAO(AO);
}

void TQRDExprNodeArithmetic::AssignCursor(TQRDCursor* Cursor) {
    DropRunningTotal();
    TQRDExprNode::AssignCursor(Cursor);
}

void TQRDExprNodeArithmetic::ResetRunningTotals() {
    DropRunningTotal();
    TQRDExprNode::ResetRunningTotals();
}

// Works from the operator, the operand count and the operands' declared types; it evaluates no
// operand.
TQRDAdvancedFieldType TQRDExprNodeArithmetic::GetDataType() {
    const int32_t count = ChildrenCount();
    switch (Operator) {
        case doMOD:
            return aftLargeint;
        case doPOWER:
            if (count == 0) return aftUnknown;
            // The first operand alone decides between the integer and the extended type; the
            // exponent's type is not consulted.
            return IsIntegerFieldType(AdvancedToBaseFieldType(Child(0)->GetDataType())) ? aftLargeint : aftExtended;
        case doCEILING:
        case doFLOOR:
            return aftInteger;
        case doRANDOM:
            return count == 0 ? aftExtended : aftInteger;
        case doROUND:
        case doTRUNCATE:
            return count > 1 ? aftString : aftLargeint;
        case doHEX:
            return aftString;
        case doPI:
            return aftExtended;
        case doCUMSUM:
        case doCUMPROD: {
            if (count == 0) return aftUnknown;
            const TQRDAdvancedFieldType type = Child(0)->GetDataType();
            // Integer totals are declared as 64-bit values, in line with the cast to
            // bftSignedInt64 in RunningTotal, while floating and currency totals keep the
            // operand's type.
            return IsFloatOrCurrency(type) ? type : aftLargeint;
        }
        default:
            return TQRDExprNode::GetDataType();
    }
}

int32_t TQRDExprNodeArithmetic::GetDataSize() {
    // Applies just to the form with a second operand, the one GetDataType declares as aftString.
    if ((Operator == doROUND || Operator == doTRUNCATE) && ChildrenCount() > 1) return 324;
    return TQRDExprNode::GetDataSize();
}

TQRDExprNodePtr TQRDExprNodeArithmetic::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeArithmetic>(aParentExpr);
}

void TQRDExprNodeArithmetic::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    DropRunningTotal();  // a copy starts its running totals afresh
}

// ---- String functions ---------------------------------------------------------------

TQRDExprNodeStringFunction::TQRDExprNodeStringFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                       TQRDExprNodePtr Node1, TQRDExprNodePtr Node2,
                                                       TQRDTrimType aTrimType, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      FTrimType(aTrimType) {}

void TQRDExprNodeStringFunction::DetectConcatResultType(bool bForceDetect) {
    // Without force a settled type is kept. A type left at aftUnknown by an unresolved operand
    // does not stop the scan, so detection is tried again at the next request.
    if (!bForceDetect && (FConcatDataType != aftUnknown || Children.empty())) return;
    FConcatScan = TConcatScan{};
    // The operands to cast are gathered first and wrapped after the scan, because a later text
    // operand can still change the type they must be cast to.
    std::vector<size_t> others;
    for (size_t i = 0; i < Children.size(); ++i) {
        if (ScanConcatOperand(i)) others.push_back(i);
    }
    FinishConcatDetection(others);
}

void TQRDExprNodeStringFunction::AppendConcatOperand(TQRDExprNodePtr Operand) {
    AddChild(std::move(Operand));
    // With no finished scan to build on, the operands are scanned from the start. The scan is
    // forced so that a type set earlier, as by Assign, does not end it at once.
    if (!FConcatScan.Valid) {
        DetectConcatResultType(true);
        return;
    }
    std::vector<size_t> others;
    if (ScanConcatOperand(Children.size() - 1)) others.push_back(Children.size() - 1);
    FinishConcatDetection(others);
}

bool TQRDExprNodeStringFunction::ScanConcatOperand(size_t Index) {
    TQRDExprNode* child = Children[Index].get();
    // A cast made here for a non-text operand still counts as that operand.
    auto* cast = dynamic_cast<TQRDExprNodeCast*>(child);
    // Recognises the shape that FinishConcatDetection builds, a cast with one child that is no
    // text. Its text type must not steer the common type, or a second scan would answer
    // differently from the first.
    const bool castOfOther = cast != nullptr && cast->ChildrenCount() == 1 && !IsTextType(cast->Child(0)->GetDataType());
    const TQRDAdvancedFieldType childType = child->GetDataType();
    TConcatScan& scan = FConcatScan;
    if (!castOfOther && childType == aftUnknown) {
        // The operand is not listed for a cast, since it may turn out to be text once its type is
        // known.
        scan.Unresolved = true;
        scan.Size = -1;
        return false;
    }
    if (castOfOther || !IsTextType(childType)) {
        // One operand that is no text gives up the summed size for good. The return value keeps an
        // operand that is already cast from being wrapped a second time.
        scan.Size = -1;
        return !castOfOther;
    }
    // The first text operand sets the type as it stands, and later ones are merged into it.
    scan.Type = scan.SawText ? WidenedConcatType(scan.Type, childType) : childType;
    scan.SawText = true;
    // Text sizes 20 and 30 give 50; an integer operand after them sets -1, which ends as 1024. The
    // sum has 64 bits so that large memo sizes do not wrap before they are capped.
    if (scan.Size >= 0) scan.Size += child->GetDataSize();
    return false;
}

void TQRDExprNodeStringFunction::FinishConcatDetection(const std::vector<size_t>& Others) {
    const TConcatScan& scan = FConcatScan;
    if (scan.Unresolved) {
        // Operands of other types are cast once the whole type is known.
        FConcatDataType = aftUnknown;
        FConcatDataSize = 1024;
        FConcatScan.Valid = true;
        return;
    }
    // Operands without a single text among them, such as two numbers, give aftString with size
    // 1024.
    FConcatDataType = scan.SawText ? scan.Type : aftString;
    FConcatDataSize =
        scan.Size < 0 || !scan.SawText ? 1024 : static_cast<int32_t>(std::min<int64_t>(scan.Size, INT32_MAX));
    for (size_t i : Others) {
        // The cast takes over ownership of the operand and stands at the same index, so the order
        // of the operands is kept.
        Children[i] = std::make_unique<TQRDExprNodeCast>(LParentExpr, std::move(Children[i]), FConcatDataType, nullptr);
    }
    FConcatScan.Valid = true;
}

void TQRDExprNodeStringFunction::Concatenate() {
    // Has to run before the operands are read, because it may replace children by casts.
    DetectConcatResultType(false);
    // Each operand is read once and the text is built in one pass: a NULL operand counts
    // as empty text, any wide operand makes the whole text wide.
    FConcatParts.clear();
    int64_t bytes = 0;
    bool wide = false;
    for (int32_t i = 0; i < ChildrenCount(); ++i) {
        const TQRDVariant* part = Child(i)->GetDataValue();
        if (part->IsNull()) continue;
        // The pointers refer to values owned by the operand nodes and are good until those nodes
        // are evaluated again, so the text is joined within this same call.
        FConcatParts.push_back(part);
        bytes += part->DataSize();
        wide = wide || IsWideStringFieldType(part->DataType());
    }
    if (FConcatParts.size() <= 1) {
        // With a single present operand there is nothing to join. With none, the first operand's
        // NULL is taken over, so the concatenation of NULLs is NULL and not empty text.
        StartFrom(Value, FConcatParts.empty() ? Child(0)->GetDataValue() : FConcatParts[0]);
        if (!Value.IsNull() && !Value.IsStringDataType()) Value.Cast(bftVarchar);
        return;
    }
    // Checked before memory is reserved for the joined text.
    CheckTextResultSize(bytes, DataOperatorToText(Operator));
    Value.SetMaxStrLen(0);
    // The text keeps the first operand's text type when it has the result's width.
    const TQRDBaseFieldType first = FConcatParts[0]->DataType();
    // A BLOB type is not kept, nor is a type of the other width: a bftVarchar first operand
    // followed by a wide one gives bftWideVarchar.
    const bool firstFits = IsStringFieldType(first) && !IsBLOBFieldType(first) && IsWideStringFieldType(first) == wide;
    if (wide) {
        std::u16string text;
        // Two bytes make one wide character. This is a capacity hint, and the string still grows
        // if narrow operands bring in more characters.
        text.reserve(static_cast<size_t>(bytes / 2));
        for (const TQRDVariant* part : FConcatParts) text += part->AsWideString();
        Value.Clear(firstFits ? first : bftWideVarchar);
        Value.SetAsWideString(text);
    } else {
        std::string text;
        text.reserve(static_cast<size_t>(bytes));
        for (const TQRDVariant* part : FConcatParts) text += part->AsString();
        Value.Clear(firstFits ? first : bftVarchar);
        Value.SetAsString(text);
    }
    FConcatParts.clear();
}

TQRDExprNodePtr TQRDExprNodeStringFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeStringFunction>(aParentExpr);
}

void TQRDExprNodeStringFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    // Source must be a string function node, as the cast is not checked at run time. The scan
    // state is not copied, so appending to a fresh copy runs a full detection.
    const auto* src = static_cast<const TQRDExprNodeStringFunction*>(Source);
    FTrimType = src->FTrimType;
    FConcatDataSize = src->FConcatDataSize;
    FConcatDataType = src->FConcatDataType;
}

// ---- Cast ---------------------------------------------------------------------------

TQRDExprNodeCast::TQRDExprNodeCast(TQRDExpression* aParentExpr, TQRDExprNodePtr Node, TQRDAdvancedFieldType CastType,
                                   TQRDExprNodePtr SizeNode)
    : TQRDExprNode(aParentExpr, doCAST, std::move(Node), std::move(SizeNode), true, false), FCastType(CastType) {}

TQRDVariant* TQRDExprNodeCast::GetDataValue() {
    int32_t maxLength = 0;
    // The optional second child holds the length; 0 stands for none given.
    if (ChildrenCount() > 1) maxLength = Child(1)->GetDataValue()->AsInteger();
    const TQRDVariant* operand = Child(0)->GetDataValue();
    // The length is set ahead of the conversion, so that it is in place when Cast makes the text.
    Value.SetMaxStrLen(maxLength);
    Value.Assign(operand, true, true);
    const TQRDBaseFieldType target = AdvancedToBaseFieldType(FCastType);
    if (Value.IsNull()) {
        // A NULL is not converted but still takes the target's type, so that callers reading the
        // type of the result see the one that was asked for.
        Value.Clear(target);
    } else {
        Value.Cast(target);
    }
    return &Value;
}

TQRDExprNodePtr TQRDExprNodeCast::CreateBlankNode(TQRDExpression* aParentExpr) {
    // The type is a placeholder until Assign brings in the source's FCastType.
    return std::make_unique<TQRDExprNodeCast>(aParentExpr, nullptr, aftUnknown, nullptr);
}

void TQRDExprNodeCast::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    FCastType = static_cast<const TQRDExprNodeCast*>(Source)->FCastType;
}

}  // namespace qrd
