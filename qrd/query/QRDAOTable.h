#pragma once
// The leaf of every operator tree: a table, a view, a sub-query text run as a query
// component, or the system table of tables. Read live (its source is the result) or
// materialised like any other operator.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDTable;

class TQRDAOTable : public TQRDAO {
public:
    // KeptSource: an open component of the same table that an earlier tree of the same
    // statement gave back (TakeBackSource); the leaf reads it instead of opening the
    // table again.
    TQRDAOTable(TQRDBaseSession* aSession, TQRDSQLParams* aParams, const std::string& DatabaseName,
                const std::string& SessionName, const std::u16string& TableName, const std::u16string& TableAlias,
                const std::u16string& SubQuerySQL, const platform::TParams* Params, bool bInMemory, bool bRequestLive,
                bool bSystemTable, std::unique_ptr<TQRDTable> KeptSource = nullptr);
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
    // The ORDER BY takes every column of a primary or unique index of the table, each an
    // integer column read as it is.
    bool OrderKeyIsUnique() const override;

    TQRDDataSet* SourceDataset() const { return FSourceDataset; }
    bool Live() const { return FLive; }
    bool SystemTable() const { return FSystemTable; }
    // Whether RecordCount answers the rows this leaf delivers without reading them: an
    // unfiltered live table (no filter of the leaf's own, none in its source cursor).
    bool CountsWithoutReading() const;
    // Rows read from the source so far (tests see where a scan stopped).
    int64_t RowsRead() const { return FRowsRead; }
    // Gives up the source of a materialised leaf over a plain table, still open, with
    // the leaf's filter taken off it and its index unchanged; nil when the leaf has no
    // such source (a view, a sub-query, the table of tables, a live or handed-out one).
    std::unique_ptr<TQRDTable> TakeBackSource();
    // The name of an index of the source table that delivers the rows in the requested
    // result order; empty when there is none (or no order was requested).
    std::u16string IndexForRequestedOrder();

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
    // The source's index once it was open: a source read through another index is not
    // given back.
    std::u16string FOpenedIndexName;
    // The in-memory flag the statement named the table with (the key of a kept source).
    bool FNamedInMemory = false;
    int64_t FRowsRead = 0;

    friend class TQRDKeptSources;
};

// The open sources a retained statement keeps between its runs: each run's tree gives
// back the sources of its plain-table leaves, and the next tree's leaves over the same
// tables read them instead of opening the tables again (which reads the table's state
// and moves its cached pages each time).
class TQRDKeptSources {
public:
    TQRDKeptSources();
    ~TQRDKeptSources();
    TQRDKeptSources(const TQRDKeptSources&) = delete;
    TQRDKeptSources& operator=(const TQRDKeptSources&) = delete;

    // An open component kept for this table; nil when there is none.
    std::unique_ptr<TQRDTable> Take(const std::string& DatabaseName, const std::string& SessionName,
                                    const std::u16string& TableName, bool InMemory);
    // Takes back the sources of Tree's leaves (before the tree is freed).
    void CollectFrom(TQRDAO& Tree);
    size_t Count() const { return FEntries.size(); }
    // The leaves in this process so far that read a kept source (tests count them).
    static int64_t Reused();

private:
    struct Entry {
        std::string DatabaseName;
        std::string SessionName;
        std::u16string TableName;
        bool InMemory = false;
        std::unique_ptr<TQRDTable> Table;
    };
    std::vector<Entry> FEntries;
};

}  // namespace qrd
