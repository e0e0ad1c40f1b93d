#include "qr4/expressions/QR4ExprAggregate.h"

#include <climits>
#include <new>
#include <set>
#include <utility>

#include "platform/text/Errors.h"
#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

// An allocator over the engine's memory manager.
template <class T>
struct TEngineAllocator {
    using value_type = T;
    TEngineAllocator() = default;
    template <class U>
    TEngineAllocator(const TEngineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(MemoryManager->GetMem(static_cast<int64_t>(n * sizeof(T)))); }
    void deallocate(T* p, size_t) {
        void* block = p;
        MemoryManager->FreeAndNilMem(block);
    }
    template <class U>
    bool operator==(const TEngineAllocator<U>&) const {
        return true;
    }
};

bool IsFloatOrCurrency(TQR4AdvancedFieldType Type) {
    return Type == aftSingle || Type == aftDouble || Type == aftExtended || Type == aftCurrency;
}

}  // namespace

// ---- The group's values -------------------------------------------------------------------

struct TQR4GroupValues::Impl {
    struct Less {
        bool Descending;
        bool operator()(const TQR4Variant* A, const TQR4Variant* B) const {
            const TQR4CompareResult r = Descending ? B->Compare(*A, false, false, false)
                                                   : A->Compare(*B, false, false, false);
            return r == cmprLower;
        }
    };
    explicit Impl(bool Descending) : Values(Less{Descending}) {}
    std::multiset<TQR4Variant*, Less, TEngineAllocator<TQR4Variant*>> Values;
};

TQR4GroupValues::TQR4GroupValues(bool Descending) : FImpl(std::make_unique<Impl>(Descending)) {}

TQR4GroupValues::~TQR4GroupValues() { Clear(); }

bool TQR4GroupValues::Contains(const TQR4Variant& Value) const {
    return FImpl->Values.find(const_cast<TQR4Variant*>(&Value)) != FImpl->Values.end();
}

void TQR4GroupValues::Add(const TQR4Variant& Value) {
    void* block = MemoryManager->GetMem(sizeof(TQR4Variant));
    auto* copy = new (block) TQR4Variant(Value.DataType());
    try {
        copy->Assign(Value, true);
        FImpl->Values.insert(copy);  // after the equal values already there
    } catch (...) {
        copy->~TQR4Variant();
        MemoryManager->FreeAndNilMem(block);
        throw;
    }
}

void TQR4GroupValues::Clear() {
    for (TQR4Variant* v : FImpl->Values) {
        v->~TQR4Variant();
        void* block = v;
        MemoryManager->FreeAndNilMem(block);
    }
    FImpl->Values.clear();
}

int64_t TQR4GroupValues::Count() const { return static_cast<int64_t>(FImpl->Values.size()); }

std::vector<const TQR4Variant*> TQR4GroupValues::Items() const {
    return std::vector<const TQR4Variant*>(FImpl->Values.begin(), FImpl->Values.end());
}

// ---- The aggregate node -------------------------------------------------------------------

TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op) : TQR4ExprNode(Op, true, false) {}

TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node, bool aDesc)
    : TQR4ExprNode(Op, std::move(Node), true, false), distinct(aDistinct), desc(aDesc) {}

TQR4ExprNodeAggregated::TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node1,
                                               TQR4ExprNodePtr Node2, bool aDesc)
    : TQR4ExprNode(Op, std::move(Node1), std::move(Node2), true, false), distinct(aDistinct), desc(aDesc) {}

TQR4ExprNodeAggregated::~TQR4ExprNodeAggregated() = default;

void TQR4ExprNodeAggregated::Init() {
    count = 0;
    Value.Clear();
    if (Operator == doAVG) AvgSum.Clear();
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
        if (!FValues) FValues = std::make_unique<TQR4GroupValues>(desc);
        FValues->Clear();
    }
}

void TQR4ExprNodeAggregated::AddCount(int32_t Increment) {
    const int64_t next = static_cast<int64_t>(count) + Increment;
    if (next > INT32_MAX || next < INT32_MIN) {
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    }
    count = static_cast<int32_t>(next);
}

bool TQR4ExprNodeAggregated::Record(const TQR4Variant& Taken) {
    if (!FValues) FValues = std::make_unique<TQR4GroupValues>(desc);
    // The value as the table's field would hold it: in the storage type of the
    // argument's type.
    const TQR4BaseFieldType type = AdvancedToBaseFieldType(Child(0)->GetDataType());
    FProbe.Assign(Taken, true);
    if (type != bftUnknown && FProbe.DataType() != type) FProbe.Cast(type);
    if (distinct && FValues->Contains(FProbe)) return false;
    FValues->Add(FProbe);
    return true;
}

void TQR4ExprNodeAggregated::AddToSum(TQR4Variant& Sum, const TQR4Variant& Taken) {
    if (Sum.IsNull()) {
        Sum.Assign(Taken, true);
        // Integer sums run in 64 bits whatever the width of the first summand.
        if (Sum.IsIntegerDataType() && Sum.DataType() != bftSignedInt64) Sum.Cast(bftSignedInt64);
        return;
    }
    Sum.Add(Taken);
}

void TQR4ExprNodeAggregated::Accumulate(int32_t Increment) {
    if (Operator == doCOUNTALL) {
        AddCount(Increment);
        return;
    }
    bool isNull = true;
    if (!Children.empty()) {
        FTaken.Assign(*Child(0)->GetDataValue(), true);
        isNull = FTaken.IsNull();
        if (isNull) FTaken.Clear(AdvancedToBaseFieldType(Child(0)->GetDataType()));
    }
    switch (Operator) {
        case doSUM:
            if (isNull) {
                if (Value.IsNull()) {
                    if (FTaken.IsIntegerDataType()) {
                        Value.Clear(bftSignedInt64);
                        Value.SetAsInt64(0);
                    } else {
                        Value.Clear(bftExtended);
                        Value.SetAsExtended(0);
                    }
                }
                return;
            }
            if (!FTaken.IsNumericDataType()) RaiseQR4Error(30132, ExprMsgNotNumericArgument, {"SUM"});
            if (distinct && !Record(FTaken)) return;
            AddToSum(Value, FTaken);
            return;
        case doAVG:
            if (isNull) return;
            if (!FTaken.IsNumericDataType()) RaiseQR4Error(30133, ExprMsgNotNumericArgument, {"AVG"});
            if (distinct && !Record(FTaken)) return;
            AddToSum(AvgSum, FTaken);
            AddCount(Increment);
            return;
        case doMIN:
        case doMAX: {
            const TQR4CompareResult wanted = Operator == doMIN ? cmprLower : cmprGreater;
            if (Value.IsNull()) {
                Value.Assign(FTaken, true);
            } else if (!isNull && FTaken.Compare(Value, false, FCaseInsensitive, false) == wanted) {
                Value.Assign(FTaken, true);
            }
            return;
        }
        case doCOUNT:
            if (isNull) return;
            if (distinct && !Record(FTaken)) return;
            AddCount(Increment);
            return;
        case doGROUP_CONCAT:
            if (!isNull) Record(FTaken);
            return;
        default:
            RaiseQR4Error(30134, ExprMsgUnknownOperator, {std::string(OperatorToText(Operator))});
    }
}

void TQR4ExprNodeAggregated::BuildGroupConcat() {
    Value.Clear();
    if (!FValues || FValues->Count() == 0) return;
    const std::vector<const TQR4Variant*> items = FValues->Items();
    if (items.size() == 1) {
        Value.Assign(*items[0], true);
        return;
    }
    // The text is wide when the first value is; the whole size first, then one buffer.
    const bool wide = items[0]->IsWideStringDataType();
    const int64_t separator = wide ? static_cast<int64_t>(FGroupConcatSeparatorWide.size())
                                   : static_cast<int64_t>(FGroupConcatSeparatorAnsi.size());
    std::vector<std::string> ansi;
    std::vector<std::u16string> wideTexts;
    int64_t chars = separator * static_cast<int64_t>(items.size() - 1);
    for (const TQR4Variant* v : items) {
        if (wide) {
            wideTexts.push_back(v->AsWideString());
            chars += static_cast<int64_t>(wideTexts.back().size());
        } else {
            ansi.push_back(v->AsString());
            chars += static_cast<int64_t>(ansi.back().size());
        }
    }
    CheckResultSize((chars + 1) * (wide ? 2 : 1), OperatorToText(Operator));
    const TQR4BaseFieldType type = items[0]->IsStringDataType() ? items[0]->DataType() : bftVarchar;
    if (wide) {
        std::u16string text;
        text.reserve(static_cast<size_t>(chars));
        for (size_t i = 0; i < wideTexts.size(); ++i) {
            if (i > 0) text += FGroupConcatSeparatorWide;
            text += wideTexts[i];
        }
        Value.Clear(type);
        Value.SetAsWideString(text);
    } else {
        std::string text;
        text.reserve(static_cast<size_t>(chars));
        for (size_t i = 0; i < ansi.size(); ++i) {
            if (i > 0) text += FGroupConcatSeparatorAnsi;
            text += ansi[i];
        }
        Value.Clear(type);
        Value.SetAsString(text);
    }
}

TQR4Variant* TQR4ExprNodeAggregated::GetDataValue() {
    switch (Operator) {
        case doAVG:
            Value.Assign(AvgSum, true);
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
    return &Value;
}

TQR4AdvancedFieldType TQR4ExprNodeAggregated::GetDataType() {
    const TQR4AdvancedFieldType argument = Children.empty() ? aftUnknown : Child(0)->GetDataType();
    switch (Operator) {
        case doSUM:
            if (Children.empty()) return aftUnknown;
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
            if (argument == aftChar || argument == aftString || argument == aftWideChar || argument == aftWideString) {
                return argument;
            }
            return aftWideChar;
        default:
            return TQR4ExprNode::GetDataType();
    }
}

}  // namespace qr4
