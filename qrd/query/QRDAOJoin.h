#pragma once
// The join of two operands: CROSS JOIN (and FROM lists), INNER JOIN, and LEFT, RIGHT
// and FULL OUTER JOIN over column pairs from ON, USING or NATURAL. It is always
// materialised; its iteration delivers the joined rows.

#include <cstdint>
#include <memory>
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

private:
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
    std::vector<bool> FMatchedLookupRows;
    bool FScanRowMatched = false;
    TQRDVariant FValue1;
    TQRDVariant FValue2;
};

}  // namespace qrd
