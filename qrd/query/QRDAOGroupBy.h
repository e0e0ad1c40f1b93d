#pragma once
// The grouping operator: GROUP BY, aggregate select lists without GROUP BY, and
// HAVING (its filter). One row is delivered per group, in group-column order. The child
// delivers its rows in that order (reading an index, or through a result table indexed
// on the group columns), or, when it has no index to read and the groups allow it, in
// any order: the groups are then gathered in a hash of their keys and sorted
// (QRDAOGroupByHash.cpp); past a memory budget the rows are copied into a table indexed
// on the group columns and grouped from there.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDExprNodeAggregated;
class TQRDTable;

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
    void Execute(bool IsRootAO) override;
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;

    // How the groups are read: from a child in group order, from a hash of the groups,
    // or from a copy of the child's rows indexed on the group columns (the hash's
    // memory budget was passed).
    enum class TGrouping : uint8_t { Ordered, Hash, Copied };
    TGrouping Grouping() const { return FGrouping; }
    // The memory the hash of the groups may take before the rows are copied instead
    // (tests lower it); returns the earlier value.
    static int64_t SetHashGroupingBudget(int64_t Bytes);
    // The hash path may be switched off (tests compare both paths).
    static bool SetHashGroupingEnabled(bool Value);
    // The groupings run so far in this process through the hash, and through a copy of
    // the rows after the hash passed its budget (tests count them).
    static int64_t HashGroupingsRun();
    static int64_t CopiedGroupingsRun();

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

    // ---- The group source: the child, or the copy of its rows ----
    void SourceFirst();
    void SourceNext();
    void SourcePrior();
    bool SourceEof();
    void SourceValue(TQRDVariant& Value, int32_t ChildFieldNo);

    // ---- Hash grouping (QRDAOGroupByHash.cpp) ----
    // An aggregate node's running values for one group.
    struct TAggregateState {
        int32_t Count = 0;
        double Xm = 0;
        TQRDVariant Value{bftUnknown};
        TQRDVariant AvgSum{bftUnknown};
    };
    struct TGroup {
        std::unique_ptr<TQRDVariant[]> Keys;  // the group columns' values
        std::unique_ptr<TAggregateState[]> States;
    };
    // Whether the groups can be gathered by hash with answers equal to the ordered
    // path's: integer group columns, aggregates kept in a fixed state, and no field
    // outside an aggregate other than a group column. Collects the aggregate nodes.
    bool CanGroupByHash();
    bool CanGroupByHash(TQRDExprNode* Node, bool InAggregate);
    bool IsGroupColumnLink(int32_t FieldNo) const;
    // Reads every child row into the hash; false when the budget was passed.
    bool GatherGroups();
    void EncodeKey(std::string& Key);
    void SaveStates(TGroup& Group);
    void LoadStates(const TGroup& Group);
    void SortGroups();
    void FreeGroups() noexcept;
    void StartHashGroup();
    // Copies the child's rows into a table indexed on the group columns.
    void CopyChildRows();

    TGrouping FGrouping = TGrouping::Ordered;
    bool FGroupingChosen = false;
    TQRDFieldNumbers FKeyChildFields;  // the child's field numbers of the group columns
    TQRDFieldNumbers FReadChildFields;  // every child field the grouping reads
    std::vector<TQRDExprNodeAggregated*> FAggregateNodes;
    std::vector<TGroup> FGroups;
    std::unordered_map<std::string, uint32_t> FGroupIndex;
    std::vector<uint32_t> FGroupOrder;
    size_t FOutputGroup = 0;
    int64_t FGroupBytes = 0;
    bool FDelivering = false;
    std::unique_ptr<TQRDTable> FCopy;

    bool FAllFields = true;
    TQRDFieldNumbers FFields;
    std::vector<std::unique_ptr<TQRDVariant>> FValues;
    bool FEof = false;
    bool FRecordCountOnly = false;
    bool FCountAllOnly = false;
    TQRDVariant FKey;
};

}  // namespace qrd
