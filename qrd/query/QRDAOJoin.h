#pragma once
// The join of two operands: CROSS JOIN (and FROM lists), INNER JOIN, and LEFT, RIGHT
// and FULL OUTER JOIN over column pairs from ON, USING or NATURAL. It is always
// materialised; its iteration delivers the joined rows.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDAOJoin : public TQRDAO {
public:
    TQRDAOJoin(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftChild,
               std::unique_ptr<TQRDAO> RightChild, TQRDJoinType JoinType, bool IsNatural, bool IsUsing,
               TQRDFields* FieldList1, TQRDFields* FieldList2);
    ~TQRDAOJoin() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;
    int64_t InternalGetRecordCount() override;
    int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool Unhide,
                        TQRDFieldNumbers* FieldNumbers, bool UnhideChildrenOnly) override;
    using TQRDAO::FieldExists;

    bool JoinType() const override { return true; }
    TQRDJoinType GetJoinType() const override { return FJoinType; }
    bool OuterJoin() const { return FOuterJoin; }
    const TQRDFieldNumbers& Fields1() const { return FFields1; }
    const TQRDFieldNumbers& Fields2() const { return FFields2; }
    void FreeMaterializationData() override;
    void EndIteration() override {
        RemoveLookupFilter();
        FreeHashRows();
    }
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;

    // Whether the last run matched the rows through a hash of the smaller side's rows
    // (QRDAOJoinHash.cpp) instead of looking the other side up per row.
    bool HashJoined() const { return FHashJoin; }
    // The hash join may be switched off (tests compare both ways); returns the earlier value.
    static bool SetHashJoinEnabled(bool Value);
    // The memory the hash of the smaller side may take before the join looks rows up
    // instead (tests lower it); returns the earlier value.
    static int64_t SetHashJoinBudget(int64_t Bytes);

    // The scan side's rows looked up through the lookup condition, and the lookup
    // side's records its cursor tested against that condition (tests see whether an
    // index served the lookups: without one every lookup tests every record).
    int64_t IndexedLookups() const { return FIndexedLookups; }
    int64_t LookupRecordsTested() const { return FLookupRecordsTested; }
    // The lookup side's rows the join itself read while matching scanned rows.
    int64_t LookupRowsRead() const { return FLookupRowsRead; }
    bool ScanLeft() const { return FScanLeft; }

    // Dataset has an index whose first column is one of Names and that compares a text
    // column as the query does (case-sensitive, or "NO_CASE" for a case-insensitive query).
    bool HasJoinIndex(TQRDDataSet* Dataset, const std::vector<std::u16string>& Names) const;
    // Asks the side to be looked up for an index over its join columns, unless a table
    // operand already has one. Called once the join has its case rule.
    void RequestJoinIndex();

private:
    // The operand's names of the join columns on one side (its result dataset's names).
    std::vector<std::u16string> JoinColumnNames(bool Left) const;
    void ChooseScanSide();
    // Whether the lookup side can be positioned by the lookup condition: a materialised
    // operand whose join columns are columns of its result cursor, compared with
    // scan-side values of the same kind.
    bool CanUseLookupFilter();
    // The equalities of the lookup condition over the lookup cursor, handed to it; its
    // constants are kept in FConstList.
    void BuildLookupFilter();
    // The constants take the scan side's join values; false when one is NULL (no match).
    bool SetLookupValues();
    // Installs the condition for the current scanned row and moves the lookup side to its
    // first match; false when nothing matches.
    bool ApplyLookup();
    void RemoveLookupFilter() noexcept;
    // An identity of the lookup side's current row for the full outer join's rest phase.
    uint64_t LookupRowKey();
    void RememberMatchedRecord();
    bool IsMatchedRecord();
    TQRDAO* ScanAO() const { return FScanLeft ? LeftAO() : RightAO(); }
    TQRDAO* LookupAO() const { return FScanLeft ? RightAO() : LeftAO(); }
    void SetLookupNull(bool Value);
    void SetScanNull(bool Value);
    // The current pair satisfies the key equality (NULL keys never match) and the join
    // condition.
    bool IsMatch();
    // Moves the lookup side from its current row to the next match; false at its end.
    bool SeekMatch();
    // The scan side's current row: its first match, or the row with a NULL lookup
    // side for an outer join; false when an inner join has nothing for it.
    bool StartScanRow();
    void NextJoinRecord();
    bool SeekUnmatchedLookupRow();

    // ---- Hash join (QRDAOJoinHash.cpp) ----
    struct THashRow {
        std::unique_ptr<TQRDVariant[]> Values;  // the build side's kept fields
        uint32_t Next = UINT32_MAX;             // the next row of the same key
    };
    // An inner join on integer columns whose sides are of comparable size; the smaller
    // side is kept.
    bool CanHashJoin();
    // Reads the build side into the hash; false (and nothing kept) past the budget.
    bool BuildHashRows();
    // The scan side's key; false when a key column is NULL (no match).
    bool EncodeKey(bool Left, std::string& Key);
    // From the current probe row on: the first probe row with a match; false at the end.
    bool SeekProbeMatch();
    void FreeHashRows() noexcept;
    TQRDAO* BuildAO() const { return FHashBuildLeft ? LeftAO() : RightAO(); }
    TQRDAO* ProbeAO() const { return FHashBuildLeft ? RightAO() : LeftAO(); }

    TQRDJoinType FJoinType;
    bool FDekart = false;
    bool FInnerJoin = false;
    bool FOuterJoin = false;
    bool FIsNatural = false;
    bool FUsing = false;
    TQRDFieldNumbers FFields1;
    TQRDFieldNumbers FFields2;
    bool FScanLeft = true;
    bool FEof = false;
    bool FRestPhase = false;
    // The lookup side's position (its row number in its order) and the rows matched so
    // far, for the rest phase of a full outer join.
    int64_t FLookupRow = 0;
    bool FScanRowMatched = false;
    TQRDVariant FValue1;
    TQRDVariant FValue2;
    bool FUseLookupFilter = false;
    bool FFilterApplied = false;
    TQRDCursor* FLookupCursor = nullptr;
    std::vector<std::u16string> FLookupColumnNames;
    std::vector<TQRDExprNode*> FConstList;
    std::unordered_set<uint64_t> FScannedRecords;
    int64_t FIndexedLookups = 0;
    int64_t FLookupRecordsTested = 0;
    int64_t FLookupRowsRead = 0;
    bool FHashJoin = false;
    bool FHashBuildLeft = false;
    std::vector<THashRow> FHashRows;
    std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> FHashHeads;  // first and last row of a key
    // The same for a join on one column: an open-addressing table of the 64-bit keys
    // (a probe costs one slot's cache miss, not a bucket's and a node's).
    struct TKeySlot {
        int64_t Key = 0;
        uint32_t First = UINT32_MAX;  // UINT32_MAX: an empty slot
        uint32_t Last = UINT32_MAX;
    };
    std::vector<TKeySlot> FKeySlots;
    size_t FKeySlotsUsed = 0;
    bool FOneKey = false;
    // The slot of Key: its rows, or the empty slot where it would go.
    TKeySlot& KeySlot(int64_t Key);
    void AddKeyRow(int64_t Key, uint32_t Row);
    // The key of the current row of one side as a 64-bit value; false when it is NULL.
    bool OneKey(bool Left, int64_t& Key);
    std::vector<int32_t> FBuildSlots;  // per build-side field: its place in a kept row, or -1
    int32_t FBuildSlotCount = 0;
    uint32_t FHashRow = UINT32_MAX;  // the build row joined to the current probe row
    std::string FHashKey;
};

}  // namespace qrd
