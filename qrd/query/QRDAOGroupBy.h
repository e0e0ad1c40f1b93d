#pragma once
// The grouping operator: GROUP BY, aggregate select lists without GROUP BY, and
// HAVING (its filter). Its child delivers the rows in group-column order; one row is
// delivered per group.

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDAOGroupBy : public TQRDAO {
public:
    TQRDAOGroupBy(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> Child,
                  const TQRDFields* FieldList);
    ~TQRDAOGroupBy() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override { return FEof; }
    int64_t InternalGetRecordCount() override;
    void SetResultFields(std::vector<TQRDSelectListItem>& Items, bool bDistinct) override;

    // The single select item holds COUNT(*) and constants alone.
    bool RecordCountOnly() const { return FRecordCountOnly; }

private:
    // Whether every aggregate under Node is COUNT(*) and no field of a row is read.
    static bool CountsOnly(const TQRDExprNode* Node);
    // Answers the count from the record count of a table leaf that reads its rows
    // unfiltered, without reading a row; false when the rows must be read.
    bool CountWithoutReading();
    void InitAggregates();
    void AccumulateAggregates(int32_t Increment);
    bool ReadGroupKey(bool AssignOnly);
    void ReadGroup();
    void CheckGroupedField(const TQRDSelectListItem& Item);

    bool FAllFields = true;
    TQRDFieldNumbers FFields;
    std::vector<std::unique_ptr<TQRDVariant>> FValues;
    bool FEof = false;
    bool FRecordCountOnly = false;
    bool FCountAllOnly = false;
    TQRDVariant FKey;
};

}  // namespace qrd
