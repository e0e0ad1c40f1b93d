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

    bool RecordCountOnly() const { return FRecordCountOnly; }

private:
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
