/*
 * Computes SQL aggregates (SUM, AVG, MIN, MAX, COUNT, STDDEV, GROUP_CONCAT) and the functions
 * ISNULL, NULLIF, COALESCE and CASE as nodes of an expression tree. For an aggregate, Init starts
 * a group, Accumulate takes the operand of the current row, and GetDataValue turns the gathered
 * state into the result. SUM, MIN and MAX gather directly in Value; AVG and COUNT use running
 * totals, while DISTINCT, STDDEV and GROUP_CONCAT have to keep the rows' values until the end. The
 * other functions keep no group state: they evaluate their children for the current record, and
 * what they cache is the result or operand type.
 */
#include "qrd/expressions/QRDExprNodesAggregates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/expressions/QRDExprNodesScalar.h"
#include "qrd/expressions/QRDExprValueHelpers.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

using expr_detail::IsTextType;
using expr_detail::StartFrom;

namespace {

constexpr int32_t MsgNotNumericArgument = 64710;
constexpr int32_t MsgNoChildren = 65089;
constexpr int32_t MsgTypesMismatch = 64921;

// A text value of the output's width read in place, as AsString or AsWideString reads
// it; false for a value that has to be converted.
bool AppendInPlace(std::string& Text, const TQRDVariant& Value) {
    // The return value tells whether the value was dealt with, not whether text was added: a
    // varchar without data gives true and appends nothing.
    if (Value.DataType() != bftChar && Value.DataType() != bftVarchar) return false;
    const auto* p = static_cast<const char*>(Value.PData());
    if (p == nullptr || Value.DataSize() <= 0) return true;
    // The last byte of the data is the closing zero and is never searched or copied. "abc" lies in
    // 4 bytes, so the limit is 3; memchr finds no zero there and all 3 are appended.
    const auto limit = static_cast<size_t>(Value.DataSize() - 1);
    const void* zero = std::memchr(p, 0, limit);
    Text.append(p, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - p) : limit);
    return true;
}

bool AppendInPlace(std::u16string& Text, const TQRDVariant& Value) {
    if (Value.DataType() != bftWideChar && Value.DataType() != bftWideVarchar) return false;
    const auto* p = static_cast<const uint8_t*>(Value.PData());
    if (p == nullptr) return true;
    // Unlike the narrow overload, this one does not set the last unit aside: the loop ends at the
    // first zero unit or at the end of the data, whichever comes first.
    const int32_t units = Value.DataSize() / 2;
    for (int32_t i = 0; i < units; ++i) {
        const char16_t c = ReadUInt16LE(p + 2 * i);
        if (c == 0) break;
        Text.push_back(c);
    }
    return true;
}

// The unnamed pointer only selects the overload, so that JoinGroupValues can ask for its own
// string type; callers pass a null one and it is never read.
std::string TextOf(const TQRDVariant& Value, const std::string*) { return Value.AsString(); }
std::u16string TextOf(const TQRDVariant& Value, const std::u16string*) { return Value.AsWideString(); }

// The GROUP_CONCAT text of the stored values: its size counted first (12542 beyond the
// bound), then built once into a buffer of that size. TextChars: the characters of the
// values when every one is text read in place (counted by the caller), else -1.
template <class Text>
Text JoinGroupValues(TQRDGroupValues& Values, std::basic_string_view<typename Text::value_type> Separator,
                     int64_t TextChars) {
    constexpr int64_t unit = sizeof(typename Text::value_type);
    // Three values of 7 characters in total joined by "," give 7 + 1 * 2 = 9. The result stands
    // only if the caller counted the characters; with -1 it is thrown away and counted below.
    int64_t chars = TextChars + static_cast<int64_t>(Separator.size()) * (Values.Count() - 1);
    int64_t n = 0;
    if (TextChars < 0) {
        chars = 0;
        // The count does not depend on the order of the values, so the unordered walk serves here;
        // only the building pass below needs the ordered one.
        Values.ForEachUnordered([&](const TQRDVariant& v) {
            const int32_t length = v.IsStringDataType() ? v.StrLen() : -1;
            chars += length >= 0 ? length : static_cast<int64_t>(TextOf(v, static_cast<const Text*>(nullptr)).size());
            if (n++ > 0) chars += static_cast<int64_t>(Separator.size());
        });
    }
    // The closing zero is counted too and the bound applies to bytes: 9 characters are checked as
    // 10 bytes in narrow text and as 20 in wide text.
    CheckTextResultSize((chars + 1) * unit, DataOperatorToText(doGROUP_CONCAT));
    Text text;
    text.reserve(static_cast<size_t>(chars));
    n = 0;
    Values.ForEach([&](const TQRDVariant& v) {
        if (n++ > 0) text.append(Separator);
        if (!AppendInPlace(text, v)) text += TextOf(v, static_cast<const Text*>(nullptr));
    });
    return text;
}

// Decides whether SUM is declared with the type of its operand or as a 64-bit integer.
bool IsFloatOrCurrency(TQRDAdvancedFieldType Type) {
    return Type == aftSingle || Type == aftDouble || Type == aftExtended || Type == aftCurrency;
}

}  // namespace

// ---- Aggregates ---------------------------------------------------------------------------------

TQRDExprNodeAggregated::TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op)
    : TQRDExprNode(aParentExpr, Op, true, false) {}

// The two flags take effect later, when the store of values is created from them; changing them
// after that does not alter an existing store.
TQRDExprNodeAggregated::TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool aDistinct,
                                               TQRDExprNodePtr Node, bool aDesc)
    : TQRDExprNode(aParentExpr, Op, std::move(Node), true, false), distinct(aDistinct), desc(aDesc) {}

// Node2 becomes Child(1), which Init reads as the separator of GROUP_CONCAT.
TQRDExprNodeAggregated::TQRDExprNodeAggregated(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool aDistinct,
                                               TQRDExprNodePtr Node1, TQRDExprNodePtr Node2, bool aDesc)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), true, false),
      distinct(aDistinct),
      desc(aDesc) {}

TQRDExprNodeAggregated::~TQRDExprNodeAggregated() = default;

// Has to run before the first row of each group: it resets the totals and empties the store, while
// memory already taken for doubles stays for the next group.
void TQRDExprNodeAggregated::Init() {
    count = 0;
    xm = 0;
    Value.Clear();
    AvgSum.Clear();
    // The separator is evaluated for the first group and then kept, so a separator expression that
    // changes from row to row has no effect later. Both widths are prepared because the width of
    // the result is known only when all values are in.
    if (Operator == doGROUP_CONCAT && FGroupConcatSeparatorAnsi.empty() && FGroupConcatSeparatorWide.empty()) {
        FGroupConcatSeparatorAnsi = ",";
        FGroupConcatSeparatorWide = u",";
        if (ChildrenCount() > 1) {
            const TQRDVariant* separator = Child(1)->GetDataValue();
            FGroupConcatSeparatorWide = separator->AsWideString();
            FGroupConcatSeparatorAnsi = separator->AsString();
        }
    }
    if (NeedsStore()) {
        if (Children.empty()) RaiseQRDError(11338, MsgNoChildren);
        FDoubleCount = 0;
        // Caching the field node lets Accumulate skip the operator tests on each row. The cast
        // gives nullptr for an operand that is an expression, and the general path is used then.
        FDoubleField = KeepsDoubles() ? dynamic_cast<TQRDExprNodeField*>(Child(0)) : nullptr;
        if (!KeepsDoubles()) {
            if (!FValues) FValues = std::make_unique<TQRDGroupValues>(desc, distinct);
            FValues->Clear();
        }
    }
}

void TQRDExprNodeAggregated::AddCount(int32_t Increment) {
    // The addition runs in 64 bits so that the overflow can be seen before it happens: 2147483647
    // + 1 raises the error and leaves count as it was.
    const int64_t next = static_cast<int64_t>(count) + Increment;
    if (next > INT32_MAX || next < INT32_MIN) throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    count = static_cast<int32_t>(next);
}

// The result is that of the store's Add; callers leave a value out of their totals when it is
// false, which is how DISTINCT drops repeats.
bool TQRDExprNodeAggregated::Store(const TQRDVariant& Taken) {
    if (!FValues) FValues = std::make_unique<TQRDGroupValues>(desc, distinct);
    // The value as the store keeps it: in the base type of the operand's type.
    const TQRDBaseFieldType type =
        Operator == doSTDDEV ? bftDouble : AdvancedToBaseFieldType(Child(0)->GetDataType());
    // A value that needs no conversion and that StartFrom would copy as it is (no BLOB,
    // no fixed-length text) is stored from where it lies.
    const TQRDBaseFieldType taken = Taken.DataType();
    // An unknown operand type sets no target, so such a value is taken in whatever type it has.
    if ((type == bftUnknown || taken == type) && !Taken.IsNull() && !IsBLOBFieldType(taken) &&
        (!IsStringFieldType(taken) || taken == bftVarchar || taken == bftWideVarchar)) {
        return FValues->Add(Taken);
    }
    // FProbe is a scratch value reused from row to row. The cast brings the values of the group to
    // one base type before they reach the store, so a STDDEV operand of integers is kept as
    // doubles.
    StartFrom(FProbe, &Taken);
    if (type != bftUnknown && FProbe.DataType() != type) FProbe.Cast(type);
    return FValues->Add(FProbe);
}

void TQRDExprNodeAggregated::AddNumber(TQRDVariant& Sum, const TQRDVariant& Taken, bool Integer) {
    // A null sum means that no summand has come yet, so the first one is copied instead of added.
    // Widening it matters for later rows: 2000000000 + 2000000000 passes the 32-bit range but fits
    // in 64 bits.
    if (Sum.IsNull()) {
        StartFrom(Sum, &Taken);
        // Integer sums run in 64 bits, whatever the width of the first summand.
        if (Integer && Sum.DataType() != bftSignedInt64) Sum.Cast(bftSignedInt64);
        return;
    }
    Sum.Add(Taken);
}

// Tries the paths that need no variant first, then evaluates the operand once and passes it to the
// operator's case. FDoubleField is compared with the present child because the child may have been
// replaced since Init, and a stale pointer must not be followed.
void TQRDExprNodeAggregated::Accumulate(int32_t Increment) {
    // The usual STDDEV(field) of a Double column first, with no other test.
    if (FDoubleField != nullptr && !Children.empty() && FDoubleField == Children.front().get()) {
        // A nullptr from DoubleInPlace is not a NULL value: it means the field cannot show its
        // bytes, and control goes on to the general path. A NULL has a non-null pointer or is
        // flagged by null, and its row is finished here with nothing kept.
        bool null = false;
        if (const uint8_t* bytes = FDoubleField->DoubleInPlace(null)) {
            if (!null) KeepDouble(ReadDoubleLE(bytes));
            return;
        }
    }
    // COUNT(*) counts rows, NULL or not, so it is settled before an operand is evaluated.
    if (Operator == doCOUNTALL) {
        AddCount(Increment);
        return;
    }
    if (KeepsDoubles() && AccumulateDoubleInPlace()) return;
    const TQRDVariant* taken = nullptr;
    TQRDAdvancedFieldType operandType = aftUnknown;
    if (!Children.empty()) {
        taken = Child(0)->GetDataValue();
        // From here on nullptr stands for both a missing operand and a NULL value, so each case
        // needs one test.
        if (taken != nullptr && taken->IsNull()) taken = nullptr;
    }
    // Either the value's own type or the declared type is enough to make the operand an integer.
    // The declared type is fetched at the first call, so only SUM and AVG pay for the lookup.
    auto operandIsInteger = [&] {
        if (operandType == aftUnknown && !Children.empty()) operandType = Child(0)->GetDataType();
        if (taken != nullptr && IsIntegerFieldType(taken->DataType())) return true;
        return IsIntegerFieldType(AdvancedToBaseFieldType(operandType));
    };
    switch (Operator) {
        case doSUM:
            if (taken == nullptr) {
                // A NULL adds nothing, but the first one turns an empty sum into a typed zero. A
                // group of nothing but NULLs therefore sums to 0, while a group without rows keeps
                // the cleared Value from Init.
                if (Value.IsNull()) {
                    if (operandIsInteger()) {
                        Value.Clear(bftSignedInt64);
                        Value.SetAsInt64(0);
                    } else {
                        Value.Clear(bftExtended);
                        Value.SetAsExtended(0);
                    }
                }
                return;
            }
            // The type is tested after the NULL case, so a NULL operand of a non-numeric type does
            // not raise the error.
            if (!taken->IsNumericDataType()) RaiseQRDError(30132, MsgNotNumericArgument, {u"SUM"});
            // With DISTINCT the store decides first: 5, 5, 7 adds 5 and 7 and gives 12.
            if (distinct && !Store(*taken)) return;
            AddNumber(Value, *taken, operandIsInteger());
            return;
        case doAVG:
            // NULLs enter neither the sum nor the count: 4, NULL, 8 gives 12 / 2 = 6, not 12 / 3.
            if (taken == nullptr) return;
            if (!taken->IsNumericDataType()) RaiseQRDError(30133, MsgNotNumericArgument, {u"AVG"});
            if (distinct && !Store(*taken)) return;
            AddCount(Increment);
            AddNumber(AvgSum, *taken, operandIsInteger());
            return;
        case doMIN:
        case doMAX: {
            if (taken == nullptr) return;
            const TQRDCompareResult wanted = Operator == doMIN ? cmprLower : cmprGreater;
            // Only a strictly lower (MIN) or greater (MAX) value replaces the kept one, so among
            // values that compare as equal, such as "a" and "A" without case, the first one seen
            // stays.
            if (Value.IsNull() || taken->Compare(Value, false, FCaseInsensitive, false) == wanted) {
                Value.Assign(taken, true, true);
            }
            return;
        }
        case doCOUNT:
            if (taken == nullptr) return;
            if (distinct && !Store(*taken)) return;
            AddCount(Increment);
            return;
        case doGROUP_CONCAT:
            // The result of Store can be ignored because no total runs beside it; the text is
            // built from the store alone when the value is read.
            if (taken != nullptr) Store(*taken);
            return;
        case doSTDDEV: {
            if (taken == nullptr) return;
            // A double is read in place, as AsDouble reads it.
            const double value = taken->DataType() == bftDouble && taken->DataSize() >= 8
                                     ? ReadDoubleLE(static_cast<const uint8_t*>(taken->PData()))
                                     : taken->AsDouble();
            // Reached for operands that cannot be read in place, such as integers; after
            // conversion they join the same block of doubles.
            if (KeepsDoubles()) {
                KeepDouble(value);
                return;
            }
            // A refused value must reach neither count nor xm, since StandardDeviation walks the
            // stored values and divides by a count that has to match them.
            if (!Store(*taken)) return;
            // One for each stored value, whatever Increment is, to stay in step with the store.
            AddCount(1);
            xm += value;
            return;
        }
        default:
            RaiseQRDError(30134, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
}

// False means that the operand still has to be evaluated the usual way. True means that the row is
// finished, also when the value was NULL and nothing was kept.
bool TQRDExprNodeAggregated::AccumulateDoubleInPlace() {
    if (Children.empty()) return false;
    bool null = false;
    const uint8_t* bytes = Child(0)->DoubleInPlace(null);
    if (bytes == nullptr) return false;
    if (!null) KeepDouble(ReadDoubleLE(bytes));
    return true;
}

// The parameter hides the node's own Value, which is not touched here.
void TQRDExprNodeAggregated::KeepDouble(double Value) {
    // count and xm are taken from the block when they are read (DoubleTotals).
    if (FDoubleCount == FDoubleRoom) GrowDoubles();
    FDoubles.As<double>()[FDoubleCount++] = Value;
}

void TQRDExprNodeAggregated::DoubleTotals(int32_t& Count, double& Sum) const {
    // With no doubles kept the outputs are left as they are, so callers have to pass variables
    // that already hold a meaningful value.
    if (FDoubleCount == 0) return;
    // The additions of a running sum, in the order of the rows: the same bits.
    const double* values = FDoubles.As<double>();
    // Floating-point addition depends on the order of the summands, so summing in another order or
    // in parallel could change the last bits of the result.
    double sum = 0;
    for (int64_t i = 0; i < FDoubleCount; ++i) sum += values[i];
    Count = static_cast<int32_t>(FDoubleCount);
    Sum = sum;
}

void TQRDExprNodeAggregated::GrowDoubles() {
    // The room never passes the 32-bit count, so the value past it raises AddCount's error.
    if (FDoubleCount >= INT32_MAX) throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    // The first block of 1024 bytes holds 128 doubles. When it is full, (128 + 1) * 16 = 2064
    // bytes are asked for, room for 258, so the block about doubles each time and copying stays
    // rare.
    if (!FDoubles) {
        FDoubles = TQRDMemoryBlock(MemoryManager(), 1024);
    } else {
        FDoubles.Realloc((FDoubleCount + 1) * static_cast<int64_t>(2 * sizeof(double)));
    }
    // Capping the room at INT32_MAX is what makes the test above fire in time and keeps the cast
    // to a 32-bit count in DoubleTotals exact.
    FDoubleRoom = std::min<int64_t>(FDoubles.Size() / static_cast<int64_t>(sizeof(double)), INT32_MAX);
}

// Fast path for groups that hold only varchar entries: it writes straight into the buffer that
// becomes the value. False leaves Value unchanged, so the caller can go on with the general path.
bool TQRDExprNodeAggregated::BuildVarcharGroupConcat() {
    // Every value is stored up to its first zero (TQRDGroupValueRules::Entry), so its
    // characters are its bytes but the last, as AppendInPlace reads them.
    bool varchar = true;
    int64_t chars = 0;
    FValues->ForEachEntryUnordered([&](const common::TGroupEntry& e) {
        varchar = varchar && !e.Null && e.Type == bftVarchar;
        // The size of an entry includes its closing zero: "ab" and "c" have sizes 3 and 2 and
        // count as 2 + 1 characters. With one "," the text has 4 characters and the buffer 5
        // bytes.
        chars += std::max(e.DataSize - 1, 0);
    });
    if (!varchar) return false;
    const std::string_view separator = FGroupConcatSeparatorAnsi;
    // The caller has ruled out an empty store, so Count() - 1 is never negative.
    chars += static_cast<int64_t>(separator.size()) * (FValues->Count() - 1);
    CheckTextResultSize(chars + 1, DataOperatorToText(doGROUP_CONCAT));
    // An empty text counts as built: Value stays the cleared varchar that BuildGroupConcat
    // prepared.
    if (chars == 0) return true;
    // The block is taken at the first value, once the order is established and the
    // sort has given back its memory.
    TQRDMemoryBlock block;
    char* out = nullptr;
    FValues->ForEachEntry([&](const common::TGroupEntry& e) {
        // A null out marks the first value, which gets the block instead of a separator. This also
        // holds when that value is empty, because out is set and the next value still gets its
        // separator.
        if (out == nullptr) {
            block = TQRDMemoryBlock(MemoryManager(), chars + 1);
            out = block.As<char>();
        } else if (separator.size() == 1) {
            *out++ = separator[0];  // the usual ",": no call for one byte
        } else {
            std::memcpy(out, separator.data(), separator.size());
            out += separator.size();
        }
        const auto length = static_cast<size_t>(std::max(e.DataSize - 1, 0));
        std::memcpy(out, e.Data(), length);
        out += length;
    });
    *out = 0;
    // The size passed on includes the closing zero written at the end, hence chars + 1.
    Value.SetData(block.Detach(), static_cast<int32_t>(chars + 1), bftVarchar, false, true);
    return true;
}

// Builds the text anew from the store at each call and does not change the stored values, so it
// can be read repeatedly within a group.
void TQRDExprNodeAggregated::BuildGroupConcat() {
    Value.Clear(bftVarchar);
    if (!FValues || FValues->Count() == 0) return;
    if (BuildVarcharGroupConcat()) return;
    // The width, and the characters of the values when all are text.
    bool wide = false;
    int64_t textChars = 0;
    FValues->ForEachUnordered([&](const TQRDVariant& v) {
        // A single wide value makes the whole result wide, and with it the separator.
        wide = wide || IsWideStringFieldType(v.DataType());
        const int32_t length = v.IsStringDataType() ? v.StrLen() : -1;
        // Once a value without a text length appears, -1 sticks for the rest of the walk and
        // JoinGroupValues counts for itself.
        textChars = length >= 0 && textChars >= 0 ? textChars + length : -1;
    });
    if (wide) {
        const std::u16string text = JoinGroupValues<std::u16string>(*FValues, FGroupConcatSeparatorWide, textChars);
        Value.Clear(bftWideVarchar);
        if (!text.empty()) Value.SetAsWideString(text);
    } else {
        const std::string text = JoinGroupValues<std::string>(*FValues, FGroupConcatSeparatorAnsi, textChars);
        Value.Clear(bftVarchar);
        if (!text.empty()) Value.SetAsString(text);
    }
}

// Sample standard deviation in two passes, the mean first and then the squared distances: 2, 4, 6
// has mean 4 and distances 4 + 0 + 4 = 8, so the result is the root of 8 / 2, which is 2.
void TQRDExprNodeAggregated::StandardDeviation() {
    Value.Clear(bftDouble);
    // While doubles are kept, Accumulate does not update count and xm; they are valid only after
    // this call.
    if (KeepsDoubles()) DoubleTotals(count, xm);
    // Without values the result stays the cleared double.
    if (count == 0) return;
    // One value gives 0 and avoids dividing by count - 1 = 0. The second test covers a node filled
    // by Assign, which has a count but no stored values until its own Init and rows.
    if (count == 1 || (!FValues && FDoubleCount == 0)) {
        Value.SetAsDouble(0.0);
        return;
    }
    const double mean = xm / count;
    double sum = 0;
    if (KeepsDoubles()) {
        const double* values = FDoubles.As<double>();
        for (int64_t i = 0; i < FDoubleCount; ++i) sum += (values[i] - mean) * (values[i] - mean);
    } else {
        FValues->ForEach([&](const TQRDVariant& v) {
            const double d = v.AsDouble() - mean;
            sum += d * d;
        });
    }
    Value.SetAsDouble(std::sqrt(sum / (count - 1)));
}

// Derives the result without using up the gathered state, so more rows can follow a read. SUM, MIN
// and MAX need no step, since Value already holds their result.
TQRDVariant* TQRDExprNodeAggregated::GetDataValue() {
    switch (Operator) {
        case doAVG:
            if (count == 0) {
                Value.Clear(bftExtended);
                break;
            }
            // The division works on a copy: dividing AvgSum itself would spoil the average at a
            // second read or after further rows.
            StartFrom(Value, &AvgSum);
            FCount.Clear(bftSignedInt32);
            FCount.SetAsInteger(count);
            Value.Division(FCount);
            break;
        case doCOUNT:
        case doCOUNTALL:
            if (Value.DataType() != bftSignedInt32) Value.Clear(bftSignedInt32);
            Value.SetAsInteger(count);
            break;
        case doSTDDEV:
            StandardDeviation();
            break;
        case doGROUP_CONCAT:
            BuildGroupConcat();
            break;
        default:
            break;
    }
    return &Value;
}

TQRDAdvancedFieldType TQRDExprNodeAggregated::GetDataType() {
    const TQRDAdvancedFieldType operand = Children.empty() ? aftUnknown : Child(0)->GetDataType();
    switch (Operator) {
        case doSUM:
            if (Children.empty()) return aftUnknown;
            // Operands that are neither floating-point nor currency are declared as 64-bit
            // integers, in line with AddNumber, which widens integer sums.
            return IsFloatOrCurrency(operand) ? operand : aftLargeint;
        case doAVG:
        case doSTDDEV:
            return aftDouble;
        case doMIN:
        case doMAX:
            return operand;
        case doCOUNT:
        case doCOUNTALL:
            return aftInteger;
        case doGROUP_CONCAT:
            // An operand that is not text is declared as wide text.
            return IsTextType(operand) ? operand : aftWideChar;
        default:
            return aftUnknown;
    }
}

TQRDExprNodePtr TQRDExprNodeAggregated::CreateBlankNode(TQRDExpression* aParentExpr) {
    // The blank node has no operand yet; flags, separators and totals come with Assign.
    return std::make_unique<TQRDExprNodeAggregated>(aParentExpr, doUNDEFINED);
}

// Source has to be an aggregate node, as the cast is not checked. The copy takes over totals but
// not the stored values, so it needs Init before it gathers rows of its own.
void TQRDExprNodeAggregated::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeAggregated*>(Source);
    count = src->count;
    xm = src->xm;
    // The source's count and xm lag behind its block of doubles, so the totals are computed here
    // instead of trusting the two fields just copied.
    if (src->KeepsDoubles()) src->DoubleTotals(count, xm);
    distinct = src->distinct;
    desc = src->desc;
    AvgSum.Assign(&src->AvgSum, true, true);
    FGroupConcatSeparatorAnsi = src->FGroupConcatSeparatorAnsi;
    FGroupConcatSeparatorWide = src->FGroupConcatSeparatorWide;
    FValues.reset();  // the copy's store is made by its own Init
    // Block, count and room are reset together: a room left above zero would make KeepDouble write
    // into a block that is gone. The cached field belonged to the former child, and Init looks it
    // up again.
    FDoubles.Free();
    FDoubleField = nullptr;
    FDoubleCount = 0;
    FDoubleRoom = 0;
}

// ---- ISNULL and NULLIF -------------------------------------------------------------------------

TQRDExprNodeIsNullFunction::TQRDExprNodeIsNullFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                       TQRDExprNodePtr Node1, TQRDExprNodePtr Node2)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), true, false) {}

// One operand makes this a test that yields a boolean; two make it a substitution that yields the
// first operand or, if that is NULL, the second.
TQRDVariant* TQRDExprNodeIsNullFunction::GetDataValue() {
    if (ChildrenCount() == 1) {
        const bool isNull = Child(0)->GetDataValue()->IsNull();
        if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
        Value.SetAsBoolean(isNull);
        return &Value;
    }
    if (ChildrenCount() != 2) return &Value;
    StartFrom(Value, Child(0)->GetDataValue());
    // A first operand that is not NULL is returned in its own type, and the second one is not
    // evaluated.
    if (!Value.IsNull()) return &Value;
    // The declared types are looked up at the first NULL and kept, which saves two tree walks on
    // later rows.
    if (FType1 == aftUnknown) FType1 = Child(0)->GetDataType();
    if (FType2 == aftUnknown) FType2 = Child(1)->GetDataType();
    // Different types pass only if both are simple ones. The check is made when the second operand
    // is needed, so a mismatch goes unreported as long as the first is never NULL.
    if (FType1 != FType2 && !(IsSimpleAdvancedFieldType(FType1) && IsSimpleAdvancedFieldType(FType2))) {
        RaiseQRDError(11600, MsgTypesMismatch,
                      {DataOperatorToText(Operator), static_cast<int>(FType1), static_cast<int>(FType2)});
    }
    const TQRDBaseFieldType type = AdvancedToBaseFieldType(FType1);
    StartFrom(Value, Child(1)->GetDataValue());
    // The substitute takes the first operand's type, so the column keeps one type whichever
    // operand supplied the value; a NULL substitute gets that type as well.
    if (Value.IsNull()) Value.Clear(type);
    else if (Value.DataType() != type) Value.Cast(type);
    return &Value;
}

TQRDAdvancedFieldType TQRDExprNodeIsNullFunction::GetDataType() {
    if (ChildrenCount() == 1) return aftBoolean;
    if (ChildrenCount() == 2) return TQRDExprNode::GetDataType();
    return aftUnknown;
}

int32_t TQRDExprNodeIsNullFunction::GetDataSize() {
    if (ChildrenCount() != 2) return 0;
    // Either operand may supply the result, so the larger size is needed to hold both.
    return std::max(Child(0)->GetDataSize(), Child(1)->GetDataSize());
}

bool TQRDExprNodeIsNullFunction::HasNullValues() {
    // The second operand replaces a NULL first one, so it alone decides whether NULL can come out.
    // The one-operand form yields true or false and never NULL.
    return ChildrenCount() == 2 ? Child(1)->HasNullValues() : false;
}

TQRDExprNodePtr TQRDExprNodeIsNullFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeIsNullFunction>(aParentExpr, doISNULLFUNCTION, nullptr, nullptr);
}

void TQRDExprNodeIsNullFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeIsNullFunction*>(Source);
    FType1 = src->FType1;
    FType2 = src->FType2;
}

TQRDExprNodeNullIfFunction::TQRDExprNodeNullIfFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                       TQRDExprNodePtr Node1, TQRDExprNodePtr Node2)
    : TQRDExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), true, false) {}

TQRDVariant* TQRDExprNodeNullIfFunction::GetDataValue() {
    if (ChildrenCount() != 2) return &Value;
    StartFrom(Value, Child(0)->GetDataValue());
    const TQRDVariant* other = Child(1)->GetDataValue();
    // Equal operands clear the copy but keep its type: NULLIF(5, 5) is an integer NULL, and
    // NULLIF(5, 3) is 5.
    if (Value.Compare(*other, false, FCaseInsensitive, FPartialKey) == cmprEqual) Value.Clear(Value.DataType());
    return &Value;
}

TQRDAdvancedFieldType TQRDExprNodeNullIfFunction::GetDataType() {
    return Children.empty() ? aftUnknown : Child(0)->GetDataType();
}

int32_t TQRDExprNodeNullIfFunction::GetDataSize() { return Children.empty() ? 0 : Child(0)->GetDataSize(); }

bool TQRDExprNodeNullIfFunction::HasNullValues() { return Children.empty() ? false : Child(0)->HasNullValues(); }

TQRDExprNodePtr TQRDExprNodeNullIfFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeNullIfFunction>(aParentExpr, doNULLIFFUNCTION, nullptr, nullptr);
}

// ---- COALESCE and CASE ---------------------------------------------------------------------------

TQRDExprNodeVarcharResultFunction::TQRDExprNodeVarcharResultFunction(TQRDExpression* aParentExpr,
                                                                     std::vector<TQRDExprNodePtr> NodeList)
    : TQRDExprNode(aParentExpr, true, false) {
    // The nodes are moved one by one because Children uses its own allocator, which makes it a
    // different vector type from NodeList.
    Children.assign(std::make_move_iterator(NodeList.begin()), std::make_move_iterator(NodeList.end()));
}

void TQRDExprNodeVarcharResultFunction::DetectResultType() {
    // FType doubles as the mark that detection is done; children added or changed afterwards are
    // not taken into account.
    if (FType != aftUnknown) return;
    FSize = 0;
    bool first = true;
    for (int32_t i = 0; i < ChildrenCount(); ++i) {
        TQRDExprNode* child = Child(i);
        // The hook lets CASE leave out the children that are conditions and never become the
        // result.
        if (child == nullptr || IsExcludedFromResultType(i)) continue;
        const TQRDAdvancedFieldType type = child->GetDataType();
        const int32_t size = child->GetDataSize();
        if (first) {
            FType = type;
            FSize = size;
            first = false;
            continue;
        }
        // Sizes are compared only between texts: 10 and 20 give 20, while a non-text on either
        // side sets 0. FType must still be the type merged so far, so this step comes before the
        // next line.
        if (!IsTextType(FType) || !IsTextType(type)) FSize = 0;
        else FSize = std::max(FSize, size);
        FType = GetCompatibleAdvancedFieldType(FType, type);
    }
    FBaseType = AdvancedToBaseFieldType(FType);
    // A text result for which no size could be derived gets 1024, since COALESCE uses FSize as a
    // length limit.
    if (IsTextType(FType) && FSize == 0) FSize = 1024;
}

TQRDAdvancedFieldType TQRDExprNodeVarcharResultFunction::GetDataType() {
    DetectResultType();
    return FType;
}

int32_t TQRDExprNodeVarcharResultFunction::GetDataSize() {
    DetectResultType();
    return FSize;
}

void TQRDExprNodeVarcharResultFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeVarcharResultFunction*>(Source);
    // A type already detected comes along, so the copy does not walk its children again.
    FBaseType = src->FBaseType;
    FType = src->FType;
    FSize = src->FSize;
}

TQRDExprNodeCoalesceFunction::TQRDExprNodeCoalesceFunction(TQRDExpression* aParentExpr,
                                                           std::vector<TQRDExprNodePtr> NodeList)
    : TQRDExprNodeVarcharResultFunction(aParentExpr, std::move(NodeList)) {}

TQRDVariant* TQRDExprNodeCoalesceFunction::GetDataValue() {
    DetectResultType();
    Value.Clear(FBaseType);
    // Children are evaluated from left to right up to the first that is not NULL; those after it
    // are not evaluated for this record.
    for (int32_t i = 0; i < ChildrenCount(); ++i) {
        StartFrom(Value, Child(i)->GetDataValue());
        if (Value.IsNull()) continue;
        Value.SetMaxStrLen(FSize);
        if (Value.DataType() != FBaseType && FBaseType != bftUnknown) Value.Cast(FBaseType);
        break;
    }
    return &Value;
}

// Evaluates the expression for the current record and overwrites Value, so the answer holds for
// that record only.
bool TQRDExprNodeCoalesceFunction::HasNullValues() { return GetDataValue()->IsNull(); }

TQRDExprNodePtr TQRDExprNodeCoalesceFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeCoalesceFunction>(aParentExpr, std::vector<TQRDExprNodePtr>());
}

// The form and aNumWhen fix the meaning of each child by its position. With two WHENs the simple
// form is operand, when, then, when, then, else (ELSE at 5); the searched form lacks the operand
// (ELSE at 4).
TQRDExprNodeCase::TQRDExprNodeCase(TQRDExpression* aParentExpr, bool aSimpleForm, int32_t aNumWhen,
                                   std::vector<TQRDExprNodePtr> NodeList)
    : TQRDExprNodeVarcharResultFunction(aParentExpr, std::move(NodeList)),
      FSimpleForm(aSimpleForm),
      FNumWhen(aNumWhen) {}

TQRDVariant* TQRDExprNodeCase::GetDataValue() {
    DetectResultType();
    Value.Clear(FBaseType);
    const int32_t count = ChildrenCount();
    TQRDExprNode* result = nullptr;
    if (FSimpleForm) {
        // The operand is evaluated once and compared with each WHEN in turn. It is nullptr only
        // without children, and then the loop does not run.
        const TQRDVariant* operand = count > 0 ? Child(0)->GetDataValue() : nullptr;
        for (int32_t i = 1; i < count; i += 2) {
            // Index 2 * FNumWhen + 1 lies past the last pair, so reaching it means that no WHEN
            // matched and the child there is the ELSE. Without an ELSE the loop ends first and
            // result stays nullptr.
            if (i == 2 * FNumWhen + 1) {
                result = Child(i);
                break;
            }
            if (operand->Compare(*Child(i)->GetDataValue(), false, FCaseInsensitive, false) == cmprEqual) {
                result = i + 1 < count ? Child(i + 1) : nullptr;
                break;
            }
        }
    } else {
        for (int32_t i = 0; i < count; i += 2) {
            if (i == 2 * FNumWhen) {
                result = Child(i);
                break;
            }
            // The first true condition wins; later conditions and the results not chosen are not
            // evaluated.
            if (Child(i)->GetBooleanValue()) {
                result = i + 1 < count ? Child(i + 1) : nullptr;
                break;
            }
        }
    }
    // With no match and no ELSE, Value stays as cleared above, in the base type of the whole CASE.
    if (result != nullptr) Value.Assign(result->GetDataValue(), false, true);
    return &Value;
}

bool TQRDExprNodeCase::HasNullValues() { return GetDataValue()->IsNull(); }

bool TQRDExprNodeCase::IsExcludedFromResultType(int32_t Index) {
    // With two WHENs this leaves out 1 and 3 in the simple form, and 0 and 2 in the searched one.
    // The ELSE, at 5 or 4, has the same parity but lies beyond the bound, so it counts towards the
    // type.
    if (FSimpleForm) return Index % 2 == 1 && Index < 2 * FNumWhen;
    return Index % 2 == 0 && Index < 2 * FNumWhen;
}

TQRDExprNodePtr TQRDExprNodeCase::CreateBlankNode(TQRDExpression* aParentExpr) {
    // Form and number of WHENs are provisional here and are set by Assign.
    return std::make_unique<TQRDExprNodeCase>(aParentExpr, false, 0, std::vector<TQRDExprNodePtr>());
}

void TQRDExprNodeCase::Assign(const TQRDExprNode* Source) {
    TQRDExprNodeVarcharResultFunction::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeCase*>(Source);
    // The form and FNumWhen have to match the copied children, because GetDataValue finds
    // conditions and results by position alone.
    FSimpleForm = src->FSimpleForm;
    FElseExists = src->FElseExists;
    FNumWhen = src->FNumWhen;
}

}  // namespace qrd
