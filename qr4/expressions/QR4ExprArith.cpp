/*
 * Evaluates arithmetic, bitwise and numeric-function nodes, the running totals and CAST. A read
 * goes through GetDataValue, which takes the children's values, puts the result in the node's own
 * Value and returns a pointer to it, so the next read overwrites what the caller was given. Sums
 * and products branch off to SumOrProduct, running totals to RunningTotal. A running total depends
 * on earlier rows: Value and FPriorValue carry it, and they have to be cleared together whenever
 * the rows start again.
 */
#include "qr4/expressions/QR4ExprArith.h"

#include <utility>

#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4IntegerCopy.h"

namespace qr4 {

TQR4ExprNodeArithmetic::TQR4ExprNodeArithmetic(TQR4DataOperator Op, TQR4ExprNodePtr Node)
    : TQR4ExprNode(Op, std::move(Node), true, false) {}

// A null FPriorValue is what tells RunningTotal that the next row is the first. Keeping it would
// carry the old total into the newly bound rows.
void TQR4ExprNodeArithmetic::AssignCursor(TQR4Cursor* Cursor) {
    if (Operator == doCUMSUM || Operator == doCUMPROD) {
        FPriorValue.reset();
        Value.Clear();
    }
    TQR4ExprNode::AssignCursor(Cursor);
}

void TQR4ExprNodeArithmetic::AssignAO(TQR4AOBase* AO) {
    if (Operator == doCUMSUM || Operator == doCUMPROD) {
        FPriorValue.reset();
        Value.Clear();
    }
    TQR4ExprNode::AssignAO(AO);
}

// Clears the totals without a new binding; the next read takes the first-row path of RunningTotal.
void TQR4ExprNodeArithmetic::ResetRunningTotals() {
    if (Operator == doCUMSUM || Operator == doCUMPROD) {
        FPriorValue.reset();
        Value.Clear();
    }
    TQR4ExprNode::ResetRunningTotals();
}

// Each read takes in the current argument, so a node read twice for one row counts that row twice.
// Integer CUMSUM over 5, NULL, 7 gives 5, 5, 12; integer CUMPROD over NULL, 3, 4 gives 1, 3, 12.
void TQR4ExprNodeArithmetic::RunningTotal() {
    const bool sum = Operator == doCUMSUM;
    if (Children.empty()) {
        RaiseQR4Error(sum ? 11766 : 11767, ExprMsgInvalidParameterCount, {OperatorToText(Operator), 0, 1});
    }
    const TQR4Variant* v = Children[0]->GetDataValue();
    // A NULL passes whatever its type, because it never enters the total.
    if (!v->IsNull() && !v->IsNumericDataType()) {
        RaiseQR4Error(sum ? 11765 : 11768, ExprMsgNotNumericArgument, {OperatorToText(Operator)});
    }
    // Integer totals run in 64 bits whatever the operand's width.
    const bool integer = IsIntegerFieldType(v->DataType()) || v->DataType() == bftSignedInt64;
    FArgument.Assign(*v, true);
    if (integer && !FArgument.IsNull()) FArgument.Cast(bftSignedInt64);
    if (!FPriorValue) {
        FPriorValue = std::make_unique<TQR4Variant>(bftUnknown);
        FPriorValue->Assign(*v, true);
        // A first row that is NULL starts the total at the neutral value, 0 for a sum and 1 for a
        // product, already in the total's type. Later rows can then be added or multiplied without
        // a special case.
        if (!FArgument.IsNull()) {
            Value.Assign(FArgument, true);
        } else if (integer) {
            Value.Clear(bftSignedInt64);
            Value.SetAsInt64(sum ? 0 : 1);
        } else {
            Value.Clear(bftExtended);
            Value.SetAsExtended(sum ? 0 : 1);
        }
        return;
    }
    if (FArgument.IsNull()) return;
    FPriorValue->Assign(*v, true);
    if (sum) {
        Value.Add(FArgument);
    } else {
        Value.Mul(FArgument);
    }
}

TQR4Variant* TQR4ExprNodeArithmetic::GetDataValue() {
    switch (Operator) {
        case doCUMSUM:
        case doCUMPROD:
            RunningTotal();
            return &Value;
        case doRANDOM:
            if (Children.empty()) {
                Value.RandomData(nullptr);
            } else {
                FArgument.Assign(*Children[0]->GetDataValue(), true);
                Value.RandomData(&FArgument);
            }
            return &Value;
        default:
            break;
    }
    // The operators that can do without a child have returned by now; everything below reads
    // Children[0].
    if (Children.empty()) RaiseQR4Error(30121, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    if (Operator == doADD || Operator == doMUL) return SumOrProduct();
    Value.Assign(*Children[0]->GetDataValue(), false);
    // Evaluates the second operand only when an operator asks for it, so a unary operator never
    // touches it and a binary one without it raises 30121. The operand lands in the shared
    // FArgument, which holds one argument at a time.
    auto second = [this]() -> TQR4Variant& {
        if (Children.size() < 2) RaiseQR4Error(30121, ExprMsgUnknownOperator, {OperatorToText(Operator)});
        FArgument.Assign(*Children[1]->GetDataValue(), false);
        return FArgument;
    };
    auto optionalSecond = [&]() -> TQR4Variant* { return Children.size() >= 2 ? &second() : nullptr; };
    switch (Operator) {
        // doSUB is the unary form here: it reads the first child only and subtracts no second
        // operand.
        case doSUB: Value.InvertValue(); break;
        case doDIV: Value.Division(second()); break;
        case doMOD: Value.ModData(second()); break;
        case doABS: Value.AbsData(); break;
        case doCEILING: Value.CeilingData(); break;
        case doFLOOR: Value.FloorData(); break;
        case doPOWER: Value.PowerData(second()); break;
        case doROUND: Value.RoundData(optionalSecond()); break;
        case doSIGN: Value.SignData(); break;
        case doTRUNCATE: Value.TruncateData(optionalSecond()); break;
        case doBitwiseNOT: Value.NotData(); break;
        case doBitwiseAND: Value.AndData(second()); break;
        case doBitwiseOR: Value.OrData(second()); break;
        case doSHL: Value.ShlData(second()); break;
        case doSHR: Value.ShrData(second()); break;
        case doXOR: Value.XorData(second()); break;
        // A missing or NULL format counts as 0 and, like any number but 1 and 2, selects
        // ahexfDefault.
        case doHEX: {
            int64_t format = 0;
            if (Children.size() >= 2) {
                const TQR4Variant& f = second();
                if (!f.IsNull()) format = f.AsInt64();
            }
            Value.HexData(static_cast<TQR4HexStringFormat>(format == 1 ? ahexfDollar : format == 2 ? ahexfZeroX : ahexfDefault));
            break;
        }
        default:
            RaiseQR4Error(30121, ExprMsgUnknownOperator, {OperatorToText(Operator)});
    }
    return &Value;
}

// Folds the children from left to right: for 2 + 3 + 4 Value starts as 2, becomes 5, then 9. The
// start waits for the second child because StartFrom chooses the type from both operands. Since
// first refers to the child's own result, evaluating the second child must not disturb it.
TQR4Variant* TQR4ExprNodeArithmetic::SumOrProduct() {
    const TQR4Variant& first = *Children[0]->GetDataValue();
    if (Children.size() == 1) {
        Value.Assign(first, false);
        return &Value;
    }
    for (size_t i = 1; i < Children.size(); ++i) {
        const TQR4Variant& part = *Children[i]->GetDataValue();
        if (i == 1) StartFrom(first, part);
        if (Operator == doADD) {
            // The check needs Value as it stands before the addition, so it has to precede Add.
            CheckConcatenationSize(Value, part, "+");
            Value.Add(part);
        } else {
            Value.Mul(part);
        }
    }
    return &Value;
}

// The value starts as the first operand. Two integers are copied into the node's own
// block in the type of the first step's result, so that the step writes its result
// where it lies and the block serves the next record too (linking the operand and
// then widening it took a new block per record). Anything else is linked, as the step
// reads it and makes its result in a block of its own.
void TQR4ExprNodeArithmetic::StartFrom(const TQR4Variant& First, const TQR4Variant& Next) {
    // The second type test makes sure that combining t with Next gives t again, so the coming step
    // fits the type the block was given. A NULL Next, a non-integer operand or a failed
    // AssignIntegerAs falls through to linking.
    if (!Next.IsNull() && IsIntegerFieldType(Next.DataType()) && IsIntegerFieldType(First.DataType())) {
        const TQR4BaseFieldType t = GetCompatibleBaseFieldType(First.DataType(), Next.DataType());
        if (GetCompatibleBaseFieldType(t, Next.DataType()) == t && AssignIntegerAs(Value, First, t)) return;
    }
    Value.Assign(First, false);
}

// Decides from the operator and the children's number and types, without reading a row: ROUND(x)
// is aftLargeint, ROUND(x, 2) aftExtended.
TQR4AdvancedFieldType TQR4ExprNodeArithmetic::GetDataType() {
    switch (Operator) {
        case doMOD: return aftLargeint;
        case doHEX: return aftChar;
        case doROUND:
        case doTRUNCATE: return Children.size() <= 1 ? aftLargeint : aftExtended;
        case doRANDOM: return Children.empty() ? aftExtended : aftInteger;
        case doCEILING:
        case doFLOOR: return aftInteger;
        case doPOWER: {
            const TQR4BaseFieldType t = AdvancedToBaseFieldType(Children.at(0)->GetDataType());
            // Relies on the order of the enumerators: the types from bftSignedInt8 to
            // bftUnsignedInt32 must stay one unbroken range.
            return t >= bftSignedInt8 && t <= bftUnsignedInt32 ? aftLargeint : aftExtended;
        }
        case doCUMSUM:
        case doCUMPROD: {
            if (Children.empty()) return aftLargeint;
            const TQR4AdvancedFieldType t = Children[0]->GetDataType();
            // Any type not named here becomes aftLargeint, which fits the 64-bit total
            // RunningTotal keeps for integers.
            return (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) ? t : aftLargeint;
        }
        default: return TQR4ExprNode::GetDataType();
    }
}

TQR4ExprNodeCast::TQR4ExprNodeCast(TQR4ExprNodePtr Node, TQR4AdvancedFieldType CastType)
    : TQR4ExprNode(doCAST, std::move(Node), true, false), FCastType(CastType) {}

TQR4Variant* TQR4ExprNodeCast::GetDataValue() {
    const TQR4BaseFieldType target = AdvancedToBaseFieldType(FCastType);
    const TQR4Variant* v = Children[0]->GetDataValue();
    if (v->IsNull()) {
        Value.Clear(target);
    } else {
        Value.Assign(*v, false);
        Value.Cast(target);
    }
    return &Value;
}

}  // namespace qr4
