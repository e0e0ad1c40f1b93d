#pragma once
// The leaf of an operator tree: one table of a database, or a sub-query given as SQL
// text with an alias. It opens its source as a dataset component, offers the source's
// fields (hidden until a select list or a condition names them), pushes the conditions
// on its own fields down into the source's cursor, takes the statement's table lock, and
// hands out its source live or copies it into a result table.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {

class TQR4ScanConditionSource;

class TQR4AOTable : public TQR4AO {
public:
    TQR4AOTable(const std::string& DatabaseName, const std::string& SessionName, const std::string& TableName,
                const std::string& TableAlias, const std::string& SubQuerySQL, const platform::TParams* Params,
                bool bInMemory, bool bRequestLive, const std::string& Password);
    ~TQR4AOTable() override;

    TQR4DataSet* SourceDataset() const { return FSourceDataset; }
    TQR4Cursor* SourceCursor() const override;
    bool SourceHasField(const std::string& Name) const override;
    bool Live() const { return FLive; }
    // The statement's parameters, whose values of the moment a sub-query takes at every
    // further run of a kept tree (not owned).
    void SetParamsSource(const platform::TParams* Params) { FParamsSource = Params; }

    void LockTable() override;
    void UnlockTable() override;
    void CollectParamNodes(std::vector<TQR4ExprNode*>& NodeList) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;

protected:
    void DoFirst() override;
    void DoNext() override;
    bool DoEof() override;
    int64_t DoGetRecordCount() override;
    int64_t DoCountRows() override;
    void CreateResultTable() override;
    void Materialize() override;
    void SaveMaterializationData() override;
    void RestoreMaterializationData() override;

private:
    TQR4DataSet& Reader() const;
    void FinishLeaf(bool Live);
    bool SourceHoldsSQLFilter() const;
    void HandFilterToSource(std::unique_ptr<TQR4Expression> Filter);

    TQR4DataSet* FSourceDataset = nullptr;
    // The source once a copied result took the base's place; nil while the source is the
    // result dataset.
    std::unique_ptr<TQR4DataSet> FSourceHolder;
    bool FTableLocked = false;
    bool FLive = false;
    bool FSubQuery = false;
    // The SQL filter this leaf set on its source's cursor, which owns it; remembered to
    // set it again when a kept tree runs again.
    TQR4ScanConditionSource* FSourceSQLFilter = nullptr;
    TQR4Expression* FSourceSQLFilterExpr = nullptr;
    const platform::TParams* FParamsSource = nullptr;
    // The source's fields when the leaf was made (a live projection shows fewer later).
    int32_t FSourceFieldCount = 0;
};

}  // namespace qr4
