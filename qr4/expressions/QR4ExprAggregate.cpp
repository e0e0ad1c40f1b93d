/*
 * Evaluates the aggregate functions of an expression tree: SUM, AVG, MIN, MAX, COUNT and
 * GROUP_CONCAT. Init starts a group, Accumulate takes in one row's argument, and GetDataValue
 * delivers the result from the running state. Value holds the running result of SUM, MIN and MAX,
 * while AVG works with AvgSum and count. DISTINCT arguments and GROUP_CONCAT values pass through
 * Record into FValues, whose answer tells whether a value is new to the group. Init must come
 * before the first row of each group, as it clears what the previous group left behind.
 */
#include "qr4/expressions/QR4ExprAggregate.h"

#include <climits>
#include <cstring>
#include <utility>

#include "platform/text/Errors.h"
#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

// A text value of the output's width read in place, as AsString or AsWideString reads
// it; false for a value that has to be converted.
bool AppendInPlace(std::string& Text, const TQR4Variant& Value) {
    if (Value.DataType() != bftChar && Value.DataType() != bftVarchar) return false;
    const auto* p = static_cast<const char*>(Value.pData());
    // The last byte of the block is left out as the terminator's place. A block of 11 bytes
    // holding "abc" and a zero gives a limit of 10, and the zero found at 3 makes the text 3
    // characters.
    const auto limit = static_cast<size_t>(std::max(Value.DataSize() - 1, 0));
    if (p == nullptr || limit == 0) return true;
    const void* zero = std::memchr(p, 0, limit);
    Text.append(p, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - p) : limit);
    return true;
}

bool AppendInPlace(std::u16string& Text, const TQR4Variant& Value) {
    if (Value.DataType() != bftWideChar && Value.DataType() != bftWideVarchar) return false;
    const auto* b = static_cast<const uint8_t*>(Value.pData());
    for (int64_t i = 0; b != nullptr && i + 1 < Value.DataSize(); i += 2) {
        // Each unit is put together from two bytes, low byte first, so the data needs no
        // alignment. A zero unit or a lone last byte ends the text.
        const auto c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        Text.push_back(c);
    }
    return true;
}

// The characters AppendInPlace appends, or -1 for a value that has to be converted.
int64_t LengthInPlace(const TQR4Variant& Value, const std::string*) {
    if (Value.DataType() != bftChar && Value.DataType() != bftVarchar) return -1;
    const auto* p = static_cast<const char*>(Value.pData());
    const auto limit = static_cast<size_t>(std::max(Value.DataSize() - 1, 0));
    if (p == nullptr || limit == 0) return 0;
    const void* zero = std::memchr(p, 0, limit);
    return zero != nullptr ? static_cast<const char*>(zero) - p : static_cast<int64_t>(limit);
}

int64_t LengthInPlace(const TQR4Variant& Value, const std::u16string*) {
    if (Value.DataType() != bftWideChar && Value.DataType() != bftWideVarchar) return -1;
    const auto* b = static_cast<const uint8_t*>(Value.pData());
    int64_t n = 0;
    for (int64_t i = 0; b != nullptr && i + 1 < Value.DataSize() && (b[i] | b[i + 1]) != 0; i += 2) ++n;
    return n;
}

std::string TextOf(const TQR4Variant& Value, const std::string*) { return Value.AsString(); }
std::u16string TextOf(const TQR4Variant& Value, const std::u16string*) { return Value.AsWideString(); }

// The GROUP_CONCAT text of the stored values: its size counted first (12542 beyond the
// bound), then built once into a buffer of that size.
template <class Text>
Text JoinGroupValues(TQR4GroupValues& Values, const Text& Separator) {
    // One separator fewer than there are values, so at least one value is required;
    // BuildGroupConcat calls this with two or more. Values "a", "bc" and "d" joined by "," count 2
    // + 4 = 6 characters.
    int64_t chars = static_cast<int64_t>(Separator.size()) * (Values.Count() - 1);
    Text text;
    // A total does not depend on order, so the ordered walk is left to the joining pass below.
    Values.ForEachUnordered([&](const TQR4Variant& v) {
        const int64_t length = LengthInPlace(v, static_cast<const Text*>(nullptr));
        chars += length >= 0 ? length : static_cast<int64_t>(TextOf(v, static_cast<const Text*>(nullptr)).size());
    });
    // The check covers one character more than the text, in bytes: 6 characters give 7 bytes as
    // narrow text and 14 as wide. It comes before the buffer is reserved.
    CheckResultSize((chars + 1) * static_cast<int64_t>(sizeof(typename Text::value_type)), OperatorToText(doGROUP_CONCAT));
    text.clear();
    text.reserve(static_cast<size_t>(chars));
    bool first = true;
    Values.ForEach([&](const TQR4Variant& v) {
        if (!first) text += Separator;
        first = false;
        if (!AppendInPlace(text, v)) text += TextOf(v, static_cast<const Text*>(nullptr));
    });
    return text;
}

bool IsFloatOrCurrency(TQR4AdvancedFieldType Type) {
    return Type == aftSingle || Type == aftDouble || Type == aftExtended || Type == aftCurrency;
}

}  // namespace

// ---- The aggregate node -------------------------------------------------------------------

TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op) : TQR4ExprNode(Op, true, false) {}

TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node, bool aDesc)
    : TQR4ExprNode(Op, std::move(Node), true, false), distinct(aDistinct), desc(aDesc) {}

// Node1 is the aggregated argument, Child(0); Node2 becomes Child(1), which Init reads as the
// GROUP_CONCAT separator.
TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node1,
                                               TQR4ExprNodePtr Node2, bool aDesc)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), true, false), distinct(aDistinct), desc(aDesc) {}

TQR4ExprNodeAggregated::~TQR4ExprNodeAggregated() = default;

void TQR4ExprNodeAggregated::Init() {
    count = 0;
    Value.Clear();
    if (Operator == doAVG) AvgSum.Clear();
    // The separator is evaluated while both forms are still empty, and later groups reuse it. Both
    // forms are kept because the width of the result is known only once the values are.
    if (Operator == doGROUP_CONCAT && FGroupConcatSeparatorAnsi.empty() && FGroupConcatSeparatorWide.empty()) {
        FGroupConcatSeparatorAnsi = ",";
        FGroupConcatSeparatorWide = u",";
        if (ChildCount() > 1) {
            const TQR4Variant* separator = Child(1)->GetDataValue();
            FGroupConcatSeparatorWide = separator->AsWideString();
            FGroupConcatSeparatorAnsi = separator->AsString();
        }
    }
    if (NeedsStore()) {
        if (Children.empty()) RaiseQR4Error(11338, ExprMsgNoChildren);
        // The store is created once and then only emptied for each new group.
        if (!FValues) FValues = std::make_unique<TQR4GroupValues>(desc, distinct);
        FValues->Clear();
    }
}

void TQR4ExprNodeAggregated::AddCount(int32_t Increment) {
    // Added in 64 bits so that leaving the 32-bit range is noticed: 2147483647 plus 1 raises, and
    // count keeps its old value.
    const int64_t next = static_cast<int64_t>(count) + Increment;
    if (next > INT32_MAX || next < INT32_MIN) {
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    }
    count = static_cast<int32_t>(next);
}

// Returns what the store's Add reports; for DISTINCT, the callers skip the value when this is
// false.
bool TQR4ExprNodeAggregated::Record(const TQR4Variant& Taken) {
    if (!FValues) FValues = std::make_unique<TQR4GroupValues>(desc, distinct);
    // The value as the table's field would hold it: in the storage type of the
    // argument's type. The probe keeps its block for the next value of the same size.
    const TQR4BaseFieldType type = AdvancedToBaseFieldType(Child(0)->GetDataType());
    const bool inPlace = !Taken.IsBlobDataType() && Taken.DataSize() > 0;
    // Already so: the store copies the value's bytes from where it lies.
    if (inPlace && (type == bftUnknown || Taken.DataType() == type)) return FValues->Add(Taken);
    // Blobs and values without data go through Assign, as the direct route needs a plain block of
    // at least one byte.
    if (!inPlace) FProbe.Assign(Taken, true);
    else FProbe.SetData(Taken.pData(), Taken.DataSize(), Taken.DataType(), true);
    // Converted before it is stored, so the values of a group are compared in one type.
    if (type != bftUnknown && FProbe.DataType() != type) FProbe.Cast(type);
    return FValues->Add(FProbe);
}

void TQR4ExprNodeAggregated::AddToSum(TQR4Variant& Sum, const TQR4Variant& Taken) {
    if (Sum.IsNull()) {
        // The first summand replaces the NULL, so the sum takes its type from the data.
        Sum.Assign(Taken, true);
        // Integer sums run in 64 bits whatever the width of the first summand.
        if (Sum.IsIntegerDataType() && Sum.DataType() != bftSignedInt64) Sum.Cast(bftSignedInt64);
        return;
    }
    Sum.Add(Taken);
}

void TQR4ExprNodeAggregated::Accumulate(int32_t Increment) {
    if (Operator == doCOUNTALL) {
        // Counts the row itself, without evaluating an argument, so NULLs make no difference.
        AddCount(Increment);
        return;
    }
    // The argument's value of the row is read where it lies; a NULL takes the storage
    // type of the argument's type.
    const TQR4Variant* taken = &FTaken;
    // A node without children is treated as having a NULL argument.
    bool isNull = true;
    if (!Children.empty()) {
        const TQR4Variant* value = Child(0)->GetDataValue();
        isNull = value->IsNull();
        if (isNull) FTaken.Clear(AdvancedToBaseFieldType(Child(0)->GetDataType()));
        else taken = value;
    }
    switch (Operator) {
        case doSUM:
            if (isNull) {
                // A NULL turns a still empty sum into 0 of a fitting type, so a group of NULLs
                // alone sums to 0, while one without rows stays NULL. NULL, 5, 7 runs through 0, 5
                // and 12.
                if (Value.IsNull()) {
                    if (taken->IsIntegerDataType()) {
                        Value.Clear(bftSignedInt64);
                        Value.SetAsInt64(0);
                    } else {
                        Value.Clear(bftExtended);
                        Value.SetAsExtended(0);
                    }
                }
                return;
            }
            // Checked before Record, so an unsuitable value never enters the store.
            if (!taken->IsNumericDataType()) RaiseQR4Error(30132, ExprMsgNotNumericArgument, {"SUM"});
            if (distinct && !Record(*taken)) return;
            AddToSum(Value, *taken);
            return;
        case doAVG:
            // A NULL changes neither the sum nor the count: 2, NULL, 4 averages to 6 / 2 = 3.
            if (isNull) return;
            if (!taken->IsNumericDataType()) RaiseQR4Error(30133, ExprMsgNotNumericArgument, {"AVG"});
            if (distinct && !Record(*taken)) return;
            AddToSum(AvgSum, *taken);
            AddCount(Increment);
            return;
        case doMIN:
        case doMAX: {
            const TQR4CompareResult wanted = Operator == doMIN ? cmprLower : cmprGreater;
            if (Value.IsNull()) {
                // Also taken when the argument is NULL, which gives the result the argument's
                // storage type. Value stays NULL until the first real value replaces it.
                Value.Assign(*taken, true);
            } else if (!isNull && taken->Compare(Value, false, FCaseInsensitive, false) == wanted) {
                // Only a strictly better value replaces the current one, so the first of several
                // equal values is kept.
                Value.Assign(*taken, true);
            }
            return;
        }
        case doCOUNT:
            if (isNull) return;
            // With DISTINCT a repeated value is not counted: 1, 1, NULL, 2 gives 2.
            if (distinct && !Record(*taken)) return;
            AddCount(Increment);
            return;
        case doGROUP_CONCAT:
            // The result of Record is not needed, because the text is built later from what the
            // store holds.
            if (!isNull) Record(*taken);
            return;
        default:
            RaiseQR4Error(30134, ExprMsgUnknownOperator, {std::string(OperatorToText(Operator))});
    }
}

void TQR4ExprNodeAggregated::BuildGroupConcat() {
    Value.Clear();
    // A group without stored values gives NULL, not an empty text.
    if (!FValues || FValues->Count() == 0) return;
    if (FValues->Count() == 1) {
        // A single value needs no separator and is passed on in its stored type, even when that is
        // not text.
        Value.Assign(FValues->First(), true);
        return;
    }
    // The text is wide when the first value is, and of its type when it is text.
    const TQR4Variant& first = FValues->First();
    const bool wide = first.IsWideStringDataType();
    const TQR4BaseFieldType type = first.IsStringDataType() ? first.DataType() : bftVarchar;
    if (wide) {
        const std::u16string text = JoinGroupValues<std::u16string>(*FValues, FGroupConcatSeparatorWide);
        // Value is given its type only after the text is built; if the size check raises, it is
        // still the cleared value from above.
        Value.Clear(type);
        Value.SetAsWideString(text);
    } else {
        const std::string text = JoinGroupValues<std::string>(*FValues, FGroupConcatSeparatorAnsi);
        Value.Clear(type);
        Value.SetAsString(text);
    }
}

TQR4Variant* TQR4ExprNodeAggregated::GetDataValue() {
    switch (Operator) {
        case doAVG:
            // The division works on a copy, so AvgSum stays a plain sum and the result can be
            // asked for again or between rows.
            Value.Assign(AvgSum, true);
            // Without any summand AvgSum is NULL and count is 0; this test keeps the division from
            // running.
            if (!Value.IsNull()) {
                FCount.Clear(bftSignedInt32);
                FCount.SetAsInteger(count);
                Value.Division(FCount);
            }
            break;
        case doCOUNT:
        case doCOUNTALL:
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(count);
            break;
        case doGROUP_CONCAT:
            BuildGroupConcat();
            break;
        default:
            break;
    }
    // The node keeps ownership of the result, and the next Init or GetDataValue may overwrite it.
    return &Value;
}

TQR4AdvancedFieldType TQR4ExprNodeAggregated::GetDataType() {
    const TQR4AdvancedFieldType argument = Children.empty() ? aftUnknown : Child(0)->GetDataType();
    switch (Operator) {
        case doSUM:
            if (Children.empty()) return aftUnknown;
            // An integer argument is reported as 64 bits wide, matching the sums that AddToSum and
            // the NULL case of SUM keep.
            return IsFloatOrCurrency(argument) ? argument : aftLargeint;
        case doAVG:
            return aftDouble;
        case doMIN:
        case doMAX:
            return argument;
        case doCOUNT:
        case doCOUNTALL:
            return aftInteger;
        case doGROUP_CONCAT:
            // Text arguments keep their own type; everything else is announced as wide text.
            if (argument == aftChar || argument == aftString || argument == aftWideChar || argument == aftWideString) {
                return argument;
            }
            return aftWideChar;
        default:
            return TQR4ExprNode::GetDataType();
    }
}

}  // namespace qr4
