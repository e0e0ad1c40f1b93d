#pragma once
// The aggregate node of the older engine (COUNT(*), COUNT, SUM, AVG, MIN, MAX and
// GROUP_CONCAT, each with DISTINCT) and the ordered store of a group's values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/expressions/QR4ExprNode.h"

namespace qr4 {

// A group's values in the order of TQR4Variant::Compare (case-sensitive, two-valued, no
// partial key; descending on request), equal values in their arrival order. Its
// structure and the stored copies come from the engine's memory manager, whose limit
// therefore applies.
class TQR4GroupValues {
public:
    explicit TQR4GroupValues(bool Descending);
    ~TQR4GroupValues();
    TQR4GroupValues(const TQR4GroupValues&) = delete;
    TQR4GroupValues& operator=(const TQR4GroupValues&) = delete;

    // True when a value equal to Value is stored.
    bool Contains(const TQR4Variant& Value) const;
    // Stores a copy of Value after the equal ones.
    void Add(const TQR4Variant& Value);
    void Clear();
    int64_t Count() const;
    // The stored values in order.
    std::vector<const TQR4Variant*> Items() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

class TQR4ExprNodeAggregated : public TQR4ExprNode {
public:
    // COUNT(*): no argument. Every aggregate node ignores case and has no partial key.
    explicit TQR4ExprNodeAggregated(TQR4DataOperator Op);
    TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node, bool aDesc);
    // GROUP_CONCAT with its separator as Node2.
    TQR4ExprNodeAggregated(TQR4DataOperator Op, bool aDistinct, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2,
                           bool aDesc);
    ~TQR4ExprNodeAggregated() override;

    bool IsAggregated() override { return true; }
    bool IsCountAll() override { return Operator == doCOUNTALL; }
    // Starts a group: counts and values cleared, the store emptied (11338 for a DISTINCT
    // or GROUP_CONCAT node without argument); the GROUP_CONCAT separator is fixed at the
    // first call.
    void Init() override;
    // Adds one row standing for Increment rows. 30132, 30133 for a non-numeric SUM or
    // AVG argument; 30134 for an operator that is no aggregate.
    void Accumulate(int32_t Increment) override;
    // The group's result; reading it changes nothing accumulated.
    TQR4Variant* GetDataValue() override;
    TQR4AdvancedFieldType GetDataType() override;

    int32_t count = 0;
    bool distinct = false;
    bool desc = false;
    TQR4Variant AvgSum{bftUnknown};

    const std::string& GroupConcatSeparatorAnsi() const { return FGroupConcatSeparatorAnsi; }
    const std::u16string& GroupConcatSeparatorWide() const { return FGroupConcatSeparatorWide; }

private:
    bool NeedsStore() const { return distinct || Operator == doGROUP_CONCAT; }
    void AddCount(int32_t Increment);
    // Records the value unless distinct and already there; True when recorded.
    bool Record(const TQR4Variant& Taken);
    void AddToSum(TQR4Variant& Sum, const TQR4Variant& Taken);
    void BuildGroupConcat();

    std::unique_ptr<TQR4GroupValues> FValues;
    std::string FGroupConcatSeparatorAnsi;
    std::u16string FGroupConcatSeparatorWide;
    TQR4Variant FTaken{bftUnknown};  // the argument's value of the row
    TQR4Variant FProbe{bftUnknown};  // the value as the store keeps it
    TQR4Variant FCount{bftSignedInt32};
};

}  // namespace qr4
