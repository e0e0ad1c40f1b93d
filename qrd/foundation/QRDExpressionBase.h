#pragma once
// What the scan-condition container needs of a parsed filter expression: lending the
// comparisons that an index can serve to an index scan, and taking them back.
// The expression parser's TQRDExpression derives from TQRDExpressionBase.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qrd/foundation/QRDMemory.h"

namespace platform {
class Variant;
}  // namespace platform

namespace qrd {

class TQRDConstraintDefForeignKey;
class TQRDConstraintDefForeignKeyAction;
class TQRDCursor;
class TQRDIndexDef;
class TQRDIndexDefs;
class TQRDExprNode;
class TQRDExpressionBase;
class TQRDScanSearchConditionArray;
class TQRDVariant;
class TQRDWideStringList;

// One comparison taken out of an expression for an index scan.
struct TQRDExtractedConditionInfo {
    void* KeyRecordBuffer = nullptr;  // the key record, engine memory (shared manager)
    TQRDExprNode* Node = nullptr;     // the comparison node taken out of Expression
    TQRDExpressionBase* Expression = nullptr;
};

// The entries of the comparisons taken out, in the order they were taken. The list
// owns the key buffers of its entries: entries still here when it goes release theirs.
class TQRDExtractedConditionsInfo {
public:
    TQRDExtractedConditionsInfo() = default;
    ~TQRDExtractedConditionsInfo() {
        TQRDMemoryManager* manager = GetMemoryManager();
        for (TQRDExtractedConditionInfo& info : Items) {
            if (info.KeyRecordBuffer == nullptr || manager == nullptr)
                continue;
            try {
                manager->FreeAndNilMem(info.KeyRecordBuffer);
            } catch (...) {
                // Released all the same or refused; nothing more can be done here.
            }
        }
    }
    TQRDExtractedConditionsInfo(const TQRDExtractedConditionsInfo&) = delete;
    TQRDExtractedConditionsInfo& operator=(const TQRDExtractedConditionsInfo&) = delete;

    void Add(const TQRDExtractedConditionInfo& Info) { Items.push_back(Info); }
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }

    std::vector<TQRDExtractedConditionInfo> Items;
};

class TQRDExpressionBase {
public:
    virtual ~TQRDExpressionBase() = default;

    // Parses a dataset filter over Cursor's fields; the whole text must be the condition.
    virtual void ParseForFilter(TQRDCursor* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                                bool PartialKey) = 0;
    // Field1 = value1 AND … for the names in FieldNames (split at ";" and ","), the
    // values taken from KeyValues (one value, or an array of one entry per name).
    virtual void ParseForLocate(TQRDCursor* Cursor, std::u16string_view FieldNames,
                                const platform::Variant& KeyValues, bool CaseInsensitive, bool PartialKey) = 0;
    // Builds the Locate form over the cursor's key fields (one name per entry of
    // FieldNamesList): each field compared for equality with the parameter of its
    // position, so the tree is built once and only the parameter values change.
    virtual void ParseForLocate(TQRDCursor* Cursor, const TQRDWideStringList& FieldNamesList, bool CaseInsensitive,
                                bool PartialKey) = 0;
    // Sets the parameters of the list form of ParseForLocate from KeyValues.
    virtual void SetLocateParams(const platform::Variant& KeyValues) = 0;
    // Builds the condition that finds the row of ReferencedCursor referenced by Cursor's
    // current record: each primary-key column equal to the matching non-NULL key value.
    virtual void PrepareForeignKeyCheck(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                        const TQRDConstraintDefForeignKey& ConstraintDef,
                                        const TQRDIndexDef& PrimaryIndex) = 0;
    // Builds the condition that finds the rows of ReferencedCursor whose key columns equal
    // the primary-key values of Cursor's current record.
    virtual void PrepareForeignKeyActionFilter(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                               const TQRDConstraintDefForeignKeyAction& ConstraintDef,
                                               const TQRDIndexDef& PrimaryIndex) = 0;
    // Turns each comparison of the expression (the root's comparison children when it
    // is an AND node, else the root when it is a comparison) that an index of IndexDefs
    // can serve into an index scan condition appended to ScanConditions, records it in
    // ExtractedConditionsInfo and removes the recorded nodes from the expression.
    virtual void ExtractIndexScanConditions(TQRDIndexDefs* IndexDefs, TQRDScanSearchConditionArray& ScanConditions,
                                            TQRDExtractedConditionsInfo& ExtractedConditionsInfo) = 0;
    // Gives a node back as one more conjunct of the expression.
    virtual void AddNode(TQRDExprNode* Node) = 0;
    // Binds the expression's field references to the fields of Cursor.
    virtual void AssignCursor(TQRDCursor* Cursor) = 0;
    // Binds the expression's field references to a record buffer of its cursor.
    virtual void AssignCursorBuffer(uint8_t* RecordBuffer) = 0;
    // The expression's value over the bound record buffer; nil for an empty expression.
    // With NullAsFalse a NULL result becomes the Boolean false.
    virtual TQRDVariant* GetValue(bool NullAsFalse = false) = 0;
    // Evaluates the expression over the bound record buffer: true when the record passes.
    virtual bool GetResult() = 0;
    // True when the expression holds no condition.
    virtual bool IsEmpty() const = 0;
    // True when the condition can match no row.
    virtual bool IsIncompatible() const = 0;
};

}  // namespace qrd
