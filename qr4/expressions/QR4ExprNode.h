#pragma once
// The base of every node of the older engine's expressions: its children, operator and
// value, the operations through which a tree is evaluated, bound and inspected, the
// operator enumeration and the operator texts of messages.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/db/Params.h"
#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4Cursor;
// The relational operator of query processing (QR4ExprLinks.h).
class TQR4AOBase;

enum TQR4DataOperator : uint8_t {
    doUNDEFINED, doEQ, doNE, doGT, doLT, doGE, doLE,                                       // 0 .. 6
    doNOT, doAND, doOR, doIN, doNOTIN, doBETWEEN, doNOTBETWEEN, doLIKE, doNOTLIKE,        // 7 .. 15
    doISNULLFUNCTION, doISNULL, doISNOTNULL, doTRUE, doFALSE,                             // 16 .. 20
    doADD, doSUB, doMUL, doDIV, doCONCAT, doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM,     // 21 .. 30
    doLENGTH, doPOS, doSUBString,                                                         // 31 .. 33
    doSUM, doAVG, doMIN, doMAX, doCOUNT, doCOUNTALL,                                      // 34 .. 39
    doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOString,                      // 40 .. 44
    doYEAR, doQUARTER, doMONTH, doDAY, doWEEKDAY, doDAYOFWEEK, doDAYNAME, doMONTHNAME,    // 45 .. 52
    doHOUR, doMINUTE, doSECOND, doMSECOND,                                                // 53 .. 56
    doABS, doCEILING, doFLOOR, doMOD, doPOWER, doRANDOM, doROUND, doSIGN, doTRUNCATE,    // 57 .. 65
    doBitwiseNOT, doBitwiseAND, doBitwiseOR, doSHL, doSHR, doXOR, doHEX,                 // 66 .. 72
    doCAST, doLASTAUTOINC, doTOBLOB, doCUMSUM, doCUMPROD, doGROUP_CONCAT                 // 73 .. 78
};
inline constexpr int32_t QR4DataOperatorCount = 79;

// The operator's text in messages; "unknown" for the operators without one.
std::string_view OperatorToText(TQR4DataOperator Op);
inline void OperatorToText(TQR4DataOperator Op, std::string& Text) { Text = OperatorToText(Op); }

class TQR4ExprNode;
using TQR4ExprNodePtr = std::unique_ptr<TQR4ExprNode>;

class TQR4ExprNode {
public:
    TQR4ExprNode(bool CaseInsensitive, bool PartialKey);
    TQR4ExprNode(TQR4DataOperator Op, bool CaseInsensitive, bool PartialKey);
    TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node, bool CaseInsensitive, bool PartialKey);
    TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, bool CaseInsensitive,
                 bool PartialKey);
    TQR4ExprNode(TQR4DataOperator Op, TQR4ExprNodePtr Node1, TQR4ExprNodePtr Node2, TQR4ExprNodePtr Node3,
                 bool CaseInsensitive, bool PartialKey);
    // Frees the children deepest first without recursing, so that no tree height can
    // exhaust the stack.
    virtual ~TQR4ExprNode();
    TQR4ExprNode(const TQR4ExprNode&) = delete;
    TQR4ExprNode& operator=(const TQR4ExprNode&) = delete;

    // ---- The virtual operations, in slot order ----
    virtual void PrepareConstants();
    virtual bool IsLinkedToSourceDataset(TQR4AOBase* AO);
    virtual bool HasFieldLinkedToAO(TQR4AOBase* AO);
    // The node's value for the current row; it belongs to the node and stays valid until
    // the node is evaluated again.
    virtual TQR4Variant* GetDataValue() = 0;
    virtual bool IsAggregated();
    virtual bool IsCountAll();
    virtual void Init();
    virtual void Accumulate(int32_t Increment);
    virtual void AssignAO(TQR4AOBase* AO);
    virtual void AssignCursor(TQR4Cursor* Cursor);
    virtual void AssignCursorBuffer(const uint8_t* Buffer);
    // The common type of the children; 30283 without children or when it is unknown.
    virtual TQR4AdvancedFieldType GetDataType();
    virtual int32_t GetDataSize();
    virtual int32_t GetPrecision() { return 0; }
    virtual bool CanBeAssigned(TQR4AOBase* AO);
    virtual bool IsJoinCondition(TQR4AOBase* AO1, TQR4AOBase* AO2);
    virtual void ReplacePseudonyms(std::span<const TQR4SelectListItem> Items);
    virtual void GetAllNodeFieldNames(std::vector<std::string>& NamesList);
    virtual void ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList);
    virtual void CheckInvalidFieldNames();
    // Drops the running totals of the subtree, so that the next evaluation starts anew.
    virtual void ResetRunningTotals();
    // Ends the sub-queries' results of one execution; their queries take the values of
    // Params by name.
    virtual void ResetSubQueries(const platform::TParams* Params);

    // ---- Children ----
    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    TQR4ExprNode* Child(int32_t Index) const { return Children[static_cast<size_t>(Index)].get(); }
    // Appends an owned child (nil is ignored) and keeps the height.
    void AddChild(TQR4ExprNodePtr Node);
    // Takes the child at Index out of the list; the caller owns it.
    TQR4ExprNodePtr ReleaseChild(int32_t Index);
    // The nodes on the longest path down, a leaf counting 1.
    int32_t Height() const { return FHeight; }

    bool CaseInsensitive() const { return FCaseInsensitive; }
    bool PartialKey() const { return FPartialKey; }
    bool IsParameter() const { return FIsParameter; }
    void SetIsParameter(bool Value) { FIsParameter = Value; }
    uint32_t ParamCRC() const { return FParamCRC; }
    void SetParamCRC(uint32_t Value) { FParamCRC = Value; }
    // The parameter's name as written, so that a value found by the name's CRC is taken
    // only when the names match too.
    const std::string& ParamName() const { return FParamName; }
    void SetParamName(std::string Value) { FParamName = std::move(Value); }

    std::vector<TQR4ExprNodePtr> Children;
    TQR4DataOperator Operator = doUNDEFINED;
    TQR4Variant Value{bftUnknown};

protected:
    // The common type of the children, aftUnknown when it cannot be found.
    TQR4AdvancedFieldType CommonChildrenType();
    // The size rule of the base for the node's operator.
    int32_t DefaultDataSize();

    bool FCaseInsensitive;
    bool FPartialKey;
    bool FIsParameter = false;
    uint32_t FParamCRC = 0;
    std::string FParamName;
    int32_t FHeight = 1;
};

}  // namespace qr4
