/*
 * Gives the operations of TQRDExpressionBase empty bodies or fixed answers, so that a derived
 * double need not spell them out. Nothing is kept between calls: cursors, buffers, filter text and
 * locate values are dropped.
 */
#pragma once
// An expression that answers every operation trivially (a result of true, no value);
// test doubles derive from it and override only what their test looks at.

#include <cstdint>
#include <string_view>

#include "qrd/foundation/QRDExpressionBase.h"

namespace platform {
// A declaration is enough here, since Variant is only passed by reference.
class Variant;
}

namespace qrd {

class TExpressionBaseDouble : public TQRDExpressionBase {
public:
    // A derived class that overrides one ParseForLocate hides the other overload from calls made
    // through its own type.
    void ParseForLocate(TQRDCursor*, const TQRDWideStringList&, bool, bool) override {}
    void AssignCursorBuffer(uint8_t*) override {}
    bool GetResult() override { return true; }
    void PrepareForeignKeyCheck(TQRDCursor*, TQRDCursor*, const TQRDConstraintDefForeignKey&,
                                const TQRDIndexDef&) override {}
    void PrepareForeignKeyActionFilter(TQRDCursor*, TQRDCursor*, const TQRDConstraintDefForeignKeyAction&,
                                       const TQRDIndexDef&) override {}
    void ParseForFilter(TQRDCursor*, std::u16string_view, bool, bool) override {}
    void ParseForLocate(TQRDCursor*, std::u16string_view, const platform::Variant&, bool, bool) override {}
    void SetLocateParams(const platform::Variant&) override {}
    void AssignCursor(TQRDCursor*) override {}
    // A test whose code reads the value must override this, or it gets a null pointer.
    TQRDVariant* GetValue(bool) override { return nullptr; }
    bool IsEmpty() const override { return false; }
    bool IsIncompatible() const override { return false; }
    // The condition array and the info are left as the caller passed them.
    void ExtractIndexScanConditions(TQRDIndexDefs*, TQRDScanSearchConditionArray&,
                                    TQRDExtractedConditionsInfo&) override {}
    void AddNode(TQRDExprNode*) override {}
};

}  // namespace qrd
