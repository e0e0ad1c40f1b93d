#pragma once
// The aggregate node of the older engine (COUNT(*), COUNT, SUM, AVG, MIN, MAX and
// GROUP_CONCAT, each with DISTINCT).

#include <cstdint>
#include <memory>
#include <string>

#include "qr4/expressions/QR4ExprNode.h"
#include "qr4/foundation/QR4GroupValues.h"

namespace qr4 {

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
    TQR4Variant FTaken{bftUnknown};  // a NULL argument in the argument's storage type
    TQR4Variant FProbe{bftUnknown};  // the value as the store keeps it
    TQR4Variant FCount{bftSignedInt32};
};

}  // namespace qr4
