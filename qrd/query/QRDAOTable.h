#pragma once
// The leaf of every operator tree: a table, a view, a sub-query text run as a query
// component, or the system table of tables. Read live (its source is the result) or
// materialised like any other operator.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDAOTable : public TQRDAO {
public:
    TQRDAOTable(TQRDBaseSession* aSession, TQRDSQLParams* aParams, const std::string& DatabaseName,
                const std::string& SessionName, const std::u16string& TableName, const std::u16string& TableAlias,
                const std::u16string& SubQuerySQL, const platform::TParams* Params, bool bInMemory, bool bRequestLive,
                bool bSystemTable);
    ~TQRDAOTable() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;
    int64_t InternalGetRecordCount() override;
    void CreateResultTable() override;
    void Materialize() override;
    void LockTable(bool bWriteMode) override;
    void UnlockTable(bool bWriteMode) override;
    void SetOrderBy(const std::vector<TQRDSortSpecification>& Specs, const std::u16string& IndexName) override;
    void CollectExpressions(std::vector<std::pair<TQRDExpression*, TQRDAO*>>& List, bool FromParent) override;
    void GetTableNames(TQRDBaseSession* Session, TQRDWideStringList& TableNames) override;
    TQRDCursor* ResetRootAOCursorInResultDataset() override;
    void SetRestartMaterialization(bool Value) override;
    TQRDCursor* SourceCursor() const override;
    bool SourceHasField(std::u16string_view FieldName) const override;

    TQRDDataSet* SourceDataset() const { return FSourceDataset; }
    bool Live() const { return FLive; }
    bool SystemTable() const { return FSystemTable; }
    // Whether RecordCount answers the rows this leaf delivers without reading them: an
    // unfiltered live table (no filter of the leaf's own, none in its source cursor).
    bool CountsWithoutReading() const;
    // Rows read from the source so far (tests see where a scan stopped).
    int64_t RowsRead() const { return FRowsRead; }

private:
    bool IsMaterializationRequired();
    // Moves the filter parts that only read the source into the source cursor's SQL
    // filter; false when the source holds a filter of its own already.
    bool PushFilterDown();
    void FinishLeaf(bool Live);
    void BuildSystemTable();
    TQRDDataSet* Reading() const;

    TQRDDataSet* FSourceDataset = nullptr;
    // The source once a result table of its own replaced it.
    std::unique_ptr<TQRDDataSet> FSourceOwned;
    // The part of the filter the source cursor evaluates.
    std::unique_ptr<TQRDExpression> FSourceFilter;
    bool FLive = false;
    bool FSystemTable = false;
    bool FTableLocked = false;
    bool FTableLockedInWriteMode = false;
    bool FMaterializationRequired = false;
    bool FInMemory = false;
    bool FIsQuery = false;
    std::string FSessionName;
    std::string FDatabaseName;
    int64_t FRowsRead = 0;
};

}  // namespace qrd
