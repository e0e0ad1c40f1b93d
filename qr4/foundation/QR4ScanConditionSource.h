#pragma once
// The older expression engine as the layers below it see it: what the scan-condition
// list asks of an expression (hand over the comparisons an index can serve, take a
// comparison node back), and what the table data and its constraints call (bind to a
// record buffer, evaluate, build the foreign-key conditions). The expression classes
// implement it; cursors, definitions and nodes belong to higher layers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/Errors.h"

namespace platform {
class Variant;
}

namespace qr4 {

class TQR4ConstraintDefForeignKey;
class TQR4ConstraintDefForeignKeyAction;
class TQR4Cursor;
class TQR4IndexDef;
class TQR4IndexDefs;
class TQR4ExprNode;
class TQR4ScanSearchConditionArray;
class TQR4ScanConditionSource;

// One comparison taken out of an expression: the key buffer of its scan condition
// (an engine memory block), the node, and the expression it came from.
struct TQR4ExtractedConditionInfo {
    void* KeyRecordBuffer = nullptr;
    TQR4ExprNode* Node = nullptr;
    TQR4ScanConditionSource* Expression = nullptr;
};
using TQR4ExtractedConditionsInfo = std::vector<TQR4ExtractedConditionInfo>;

class TQR4ScanConditionSource {
public:
    virtual ~TQR4ScanConditionSource() = default;

    // Offers each comparison of the expression (the children of an AND root, or a root
    // that is itself a comparison) to the index definitions in order; the first index
    // that can serve one receives it: a scan condition is added to ScanConditions through
    // AddCondition, a record to ExtractedConditionsInfo, and the node leaves the expression.
    virtual void ExtractIndexScanConditions(TQR4IndexDefs* IndexDefs, TQR4ScanSearchConditionArray& ScanConditions,
                                            TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) = 0;
    // Puts a node back: a child of the root, or the root when there is none.
    virtual void AddNode(TQR4ExprNode* Node) = 0;

    // Points every field node at Buffer, so that the next evaluation reads the record
    // held there; nothing for an empty expression.
    virtual void AssignCursorBuffer(const uint8_t* Buffer) = 0;
    // The expression as a condition; NULL counts as false. An empty expression raises
    // 30110 "Value is Null".
    virtual bool GetResult() = 0;
    // True when the expression has no root node.
    virtual bool IsEmpty() = 0;
    // True when the expression can never hold: it is, or is an AND of comparisons that
    // includes, an equality of a string field with a non-NULL constant longer than the
    // field.
    virtual bool IsIncompatible() = 0;
    // The condition that each primary-key column of PrimaryIndex, read from
    // ReferencedCursor's record, equals the matching foreign-key column of the current
    // record of Cursor.
    virtual void PrepareForeignKeyCheck(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                        TQR4ConstraintDefForeignKey* ConstraintDef, TQR4IndexDef* PrimaryIndex) = 0;
    // The condition that each foreign-key column of the action record, read from
    // ReferencedCursor's record (the referencing cursor), equals the matching
    // primary-key column of the current record of Cursor.
    virtual void PrepareForeignKeyActionFilter(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                               TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                                               TQR4IndexDef* PrimaryIndex) = 0;

    // What the local cursor's filters and Locate call. The expressions implement them;
    // a source that does not raises platform::EAbstractError.
    // Replaces the tree by the condition of Filter, bound to Cursor.
    virtual void ParseForFilter(TQR4Cursor* Cursor, const std::string& Filter, bool CaseInsensitive,
                                bool PartialKey) {
        (void)Cursor, (void)Filter, (void)CaseInsensitive, (void)PartialKey;
        throw platform::EAbstractError("TQR4ScanConditionSource", "ParseForFilter");
    }
    // Replaces the tree by the equalities of the named fields with KeyValues.
    virtual void ParseForLocate(TQR4Cursor* Cursor, const std::string& FieldNames, const platform::Variant& KeyValues,
                                bool CaseInsensitive, bool PartialKey) {
        (void)Cursor, (void)FieldNames, (void)KeyValues, (void)CaseInsensitive, (void)PartialKey;
        throw platform::EAbstractError("TQR4ScanConditionSource", "ParseForLocate");
    }
    // Binds every field node to Cursor and its current record buffer.
    virtual void AssignCursor(TQR4Cursor* Cursor) {
        (void)Cursor;
        throw platform::EAbstractError("TQR4ScanConditionSource", "AssignCursor");
    }
};

}  // namespace qr4
