#pragma once
// The set operations: UNION delivers the left operand's rows and then the right's;
// INTERSECT and EXCEPT deliver the left operand's rows that have (or lack) an equal
// row in the right operand. Columns pair by position, by name (CORRESPONDING) or by a
// CORRESPONDING BY list; each takes the compatible type of its pair.

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDRecordComparison.h"

namespace qrd {

class TQRDTable;

class TQRDAOUnion : public TQRDAO {
public:
    TQRDAOUnion(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftChild,
                std::unique_ptr<TQRDAO> RightChild, TQRDUnionType UnionType, bool IsCorresponding, bool bDistinct,
                const TQRDFields* FieldList);
    ~TQRDAOUnion() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;
    int64_t InternalGetRecordCount() override;
    std::string ClassName() const { return "TQRDAOUnion"; }

private:
    void MatchUnionColumns(bool IsCorresponding, const TQRDFields* FieldList);
    void AddUnionColumn(int32_t LeftFieldNo, int32_t RightFieldNo);
    void ShowLeft();
    void ShowRight();
    // Reads the current row of Operand's union columns (in the column types) into
    // FValues and the comparison.
    void ReadRowKey(TQRDAO& Operand, const TQRDFieldNumbers& Fields, TQRDRecordComparison& Comparison);
    // A temporary table with one column per union column, which keeps the right
    // operand's rows for the comparison to read back.
    void CreateSearchTable();
    void KeepSearchRow();
    void PrepareSetOperation();
    bool IsScanRecordInSearchSide();
    void SkipToNextResult();

    TQRDUnionType FUnionType;
    TQRDFieldNumbers FFields1;
    TQRDFieldNumbers FFields2;
    bool FShowLeft = true;
    std::unique_ptr<TQRDTable> FSearchTable;
    std::unique_ptr<TQRDRecordComparison> FSearchRows;
    std::vector<TQRDVariant> FValues;
};

std::u16string UnionTypeName(TQRDUnionType UnionType);

}  // namespace qrd
