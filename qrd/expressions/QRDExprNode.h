#pragma once
// The base of every expression node: its children, operator and value, and the
// operations through which an expression evaluates, types, binds, copies and walks
// its tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/expressions/QRDSelectList.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDCursor;
class TQRDExpression;

enum TQRDDataOperator : uint8_t {
    doUNDEFINED,  // 0
    doEQ,  // 1
    doNE,  // 2
    doGT,  // 3
    doLT,  // 4
    doGE,  // 5
    doLE,  // 6
    doNOT,  // 7
    doAND,  // 8
    doOR,  // 9
    doIN,  // 10
    doNOTIN,  // 11
    doBETWEEN,  // 12
    doNOTBETWEEN,  // 13
    doLIKE,  // 14
    doNOTLIKE,  // 15
    doISNULLFUNCTION,  // 16
    doISNULL,  // 17
    doISNOTNULL,  // 18
    doTRUE,  // 19
    doFALSE,  // 20
    doADD,  // 21
    doSUB,  // 22
    doMUL,  // 23
    doDIV,  // 24
    doCONCAT,  // 25
    doUPPER,  // 26
    doLOWER,  // 27
    doTRIM,  // 28
    doLTRIM,  // 29
    doRTRIM,  // 30
    doLENGTH,  // 31
    doPOS,  // 32
    doSUBString,  // 33
    doSUM,  // 34
    doAVG,  // 35
    doMIN,  // 36
    doMAX,  // 37
    doCOUNT,  // 38
    doCOUNTALL,  // 39
    doSYSDATE,  // 40
    doCURRENT_DATE,  // 41
    doCURRENT_TIME,  // 42
    doTODATE,  // 43
    doTOString,  // 44
    doYEAR,  // 45
    doQUARTER,  // 46
    doMONTH,  // 47
    doDAY,  // 48
    doWEEKDAY,  // 49
    doDAYOFWEEK,  // 50
    doDAYNAME,  // 51
    doMONTHNAME,  // 52
    doHOUR,  // 53
    doMINUTE,  // 54
    doSECOND,  // 55
    doMSECOND,  // 56
    doABS,  // 57
    doCEILING,  // 58
    doFLOOR,  // 59
    doMOD,  // 60
    doPOWER,  // 61
    doRANDOM,  // 62
    doROUND,  // 63
    doSIGN,  // 64
    doTRUNCATE,  // 65
    doBitwiseNOT,  // 66
    doBitwiseAND,  // 67
    doBitwiseOR,  // 68
    doSHL,  // 69
    doSHR,  // 70
    doXOR,  // 71
    doHEX,  // 72
    doCAST,  // 73
    doLASTAUTOINC,  // 74
    doTOBLOB,  // 75
    doCUMSUM,  // 76
    doCUMPROD,  // 77
    doGROUP_CONCAT,  // 78
    doNULLIFFUNCTION,  // 79
    doSubQuery,  // 80
    doSubQueryIN,  // 81
    doSubQueryEXISTS,  // 82
    doSubQueryANY,  // 83
    doSubQueryALL,  // 84
    doDAYOFYEAR,  // 85
    doISOWEEK,  // 86
    doWEEK,  // 87
    doSTDDEV,  // 88
    doASCII,  // 89
    doCHR,  // 90
    doREPEAT,  // 91
    doREPLACE,  // 92
    doEXP,  // 93
    doLOG,  // 94
    doLOG10,  // 95
    doCOS,  // 96
    doSIN,  // 97
    doACOS,  // 98
    doASIN,  // 99
    doATAN,  // 100
    doATAN2,  // 101
    doCOT,  // 102
    doTAN,  // 103
    doSQR,  // 104
    doSQRT,  // 105
    doDEGREES,  // 106
    doRADIANS,  // 107
    doPI,  // 108
};

inline constexpr int32_t QRDDataOperatorCount = 109;

// The operator's text in messages; "unknown" for operators without one.
std::u16string_view DataOperatorToText(TQRDDataOperator Operator);

class TQRDExprNode;
using TQRDExprNodePtr = std::unique_ptr<TQRDExprNode>;

// A block of Size bytes where the thread's freed nodes lay, and its return there (see
// TQRDExprNode::operator new).
void* TakeNodeBlock(std::size_t Size);
void KeepNodeBlock(void* Block, std::size_t Size) noexcept;

// Child lists take their memory as nodes do: a parse makes thousands of short ones.
template <class T>
class TQRDNodeAllocator {
public:
    using value_type = T;
    TQRDNodeAllocator() noexcept = default;
    template <class U>
    TQRDNodeAllocator(const TQRDNodeAllocator<U>&) noexcept {}
    T* allocate(std::size_t N) { return static_cast<T*>(TakeNodeBlock(N * sizeof(T))); }
    void deallocate(T* Block, std::size_t N) noexcept { KeepNodeBlock(Block, N * sizeof(T)); }
    friend bool operator==(const TQRDNodeAllocator&, const TQRDNodeAllocator&) noexcept { return true; }
};

using TQRDExprNodeList = std::vector<TQRDExprNodePtr, TQRDNodeAllocator<TQRDExprNodePtr>>;

class TQRDExprNode {
public:
    explicit TQRDExprNode(TQRDExpression* aParentExpr, bool CaseInsensitive = true, bool PartialKey = false);
    TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, bool CaseInsensitive, bool PartialKey);
    TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node, bool CaseInsensitive,
                 bool PartialKey);
    TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1, TQRDExprNodePtr Node2,
                 bool CaseInsensitive, bool PartialKey);
    TQRDExprNode(TQRDExpression* aParentExpr, TQRDDataOperator Op, TQRDExprNodePtr Node1, TQRDExprNodePtr Node2,
                 TQRDExprNodePtr Node3, bool CaseInsensitive, bool PartialKey);
    virtual ~TQRDExprNode();
    // Nodes come from blocks that the thread's freed nodes of the same size left: a
    // parse makes and frees them by the thousand.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Block, std::size_t Size) noexcept;
    TQRDExprNode(const TQRDExprNode&) = delete;
    TQRDExprNode& operator=(const TQRDExprNode&) = delete;

    // The system's name of the node's class, as messages print it.
    virtual std::u16string_view ClassName() const { return u"TQRDExprNode"; }
    // The node's class among those that ExactNodeCast tells apart; nkOther for the rest.
    enum TNodeKind : uint8_t { nkOther, nkConst, nkField, nkBoolean, nkArithmetic, nkStringFunction };
    virtual TNodeKind Kind() const { return nkOther; }
    // True for the stored-function variable node and the Locate placeholder.
    virtual bool IsVariableNode() const { return false; }
    // True for a correlated sub-query node.
    virtual bool IsCorrelatedSubQuery() const { return false; }
    // The height of the highest expression tree of the query a sub-query node stands
    // for; 0 for every other node. The node stands one level above it.
    virtual int32_t QueryHeight() const { return 0; }

    virtual void AdjustConstantTypes();
    virtual bool IsAssignedToSourceDataset(TQRDAOBase* AO);
    virtual bool IsFieldLinkedToAO(TQRDAOBase* AO);
    // The node's value for the current record; it belongs to the node and stays valid
    // until the node is evaluated again.
    virtual TQRDVariant* GetDataValue();
    // The 8 bytes of the node's Double for the current record where they lie, without
    // building the value (Null: the value is NULL, the bytes are then not to be read);
    // nullptr when the node cannot give them so, and GetDataValue has to.
    virtual const uint8_t* DoubleInPlace(bool& Null) {
        (void)Null;
        return nullptr;
    }
    virtual bool GetBooleanValue();
    virtual bool IsAggregated();
    virtual bool IsCountAll();
    virtual void Init();
    virtual void Accumulate(int32_t Increment);
    virtual void AssignAO(TQRDAOBase* AO);
    virtual void AssignCursor(TQRDCursor* Cursor);
    virtual void AssignCursorBuffer(uint8_t* Buffer);
    virtual TQRDAdvancedFieldType GetDataType();
    virtual int32_t GetDataSize();
    virtual int32_t GetPrecision() { return 0; }
    virtual bool CanBeAssigned(TQRDAOBase* AO);
    virtual bool IsJoinCondition(TQRDAOBase* AO1, TQRDAOBase* AO2);
    virtual void ReplacePseudonyms(std::span<const TQRDSelectListItem> Items);
    virtual void ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList);
    // Takes out the field nodes that AO cannot bind (outer references): each moves to
    // FieldNodeList and a NULL constant placeholder takes its place in the tree and is
    // listed in ConstNodeList. True when the node itself is such a field node.
    virtual bool ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>& FieldNodeList,
                                              std::vector<TQRDExprNode*>& ConstNodeList, TQRDAOBase* AO);
    virtual void CheckInvalidFieldNames();
    virtual bool HasNullValues();
    // A new empty node of the node's own class; nil for classes that cannot be copied.
    virtual TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr);
    virtual void Assign(const TQRDExprNode* Source);
    // Frees every child; a failure on one never stops the others.
    virtual void Clear();
    virtual TQRDExprNode* FindComaprisonEQWithField(uint32_t FieldNameCRC, TQRDExprNode*& Node1,
                                                    TQRDExprNode*& Node2);
    virtual TQRDExprNode* GetParameterNode() { return nullptr; }
    virtual TQRDExprNode* GetFieldNode() { return nullptr; }
    virtual void UpdateExpressionParams();
    // Drops the running totals of the tree (CUMSUM, CUMPROD), so that the next
    // evaluation starts a new run.
    virtual void ResetRunningTotals();
    // Marks the kept results of the tree's uncorrelated sub-queries stale, so that the
    // next evaluation runs them again (a statement run again).
    virtual void ResetSubQueries();

    // A deep copy under aParentExpr, owned by the caller (12193 for a class that cannot be copied).
    TQRDExprNodePtr MakeCopy(TQRDExpression* aParentExpr) const;
    bool CorrelatedSubQueriesExists() const;

    int32_t ChildrenCount() const { return static_cast<int32_t>(Children.size()); }
    TQRDExprNode* Child(int32_t Index) const { return Children[static_cast<size_t>(Index)].get(); }
    void AddChild(TQRDExprNodePtr Node) { if (Node) Children.push_back(std::move(Node)); }

    bool IsParameter() const { return FIsParameter; }
    void SetIsParameter(bool Value) { FIsParameter = Value; }
    uint32_t ParamCRC() const { return FParamCRC; }
    void SetParamCRC(uint32_t Value) { FParamCRC = Value; }
    TQRDExpression* ParentExpr() const { return LParentExpr; }
    void SetParentExpr(TQRDExpression* Value) { LParentExpr = Value; }
    // The height of the node's tree as the parse numbered Parse recorded it; 0 when that
    // parse recorded none (every height is at least 1).
    int32_t ParseHeight(uint32_t Parse) const { return FHeightParse == Parse ? FParseHeight : 0; }
    void SetParseHeight(uint32_t Parse, int32_t Height) {
        FHeightParse = Parse;
        FParseHeight = Height;
    }
    bool DoNotReassign() const { return FDoNotReassign; }
    void SetDoNotReassign(bool Value) { FDoNotReassign = Value; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
    bool PartialKey() const { return FPartialKey; }

    TQRDExprNodeList Children;
    TQRDDataOperator Operator = doUNDEFINED;
    TQRDVariant Value{bftUnknown};

protected:
    // Moves the field node in Slot to FieldNodeList and puts a NULL constant placeholder,
    // listed in ConstNodeList, in its place; any other node stays.
    static void ReplaceByPlaceholder(TQRDExprNodePtr& Slot, std::vector<TQRDExprNodePtr>& FieldNodeList,
                                     std::vector<TQRDExprNode*>& ConstNodeList);

    bool FCaseInsensitive;
    bool FPartialKey;
    bool FIsParameter = false;
    uint32_t FParamCRC = 0;
    TQRDExpression* LParentExpr;
    bool FDoNotReassign = false;
    uint32_t FHeightParse = 0;  // the parse that recorded FParseHeight; 0 for none
    int32_t FParseHeight = 0;
};

// Node as a T when it is one; T has no derived classes, so this answers as dynamic_cast
// does, by one comparison of the class's kind instead of a walk of the hierarchy (or of
// the class names).
template <class T>
T* ExactNodeCast(TQRDExprNode* Node) {
    static_assert(std::is_final_v<T>);
    return Node != nullptr && Node->Kind() == T::NodeKind ? static_cast<T*>(Node) : nullptr;
}
template <class T>
const T* ExactNodeCast(const TQRDExprNode* Node) {
    return ExactNodeCast<T>(const_cast<TQRDExprNode*>(Node));
}

// "nil", "TQRDExprNodeField(t.a)", "TQRDExprNodeConst(5)" or "<class>(<operator>,<children>)".
std::u16string GetExprNodeDescription(const TQRDExprNode* Node);

}  // namespace qrd
