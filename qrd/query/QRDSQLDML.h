#pragma once
// The statements that change rows. INSERT writes through a table component opened on
// its target; UPDATE and DELETE rewrite themselves into a SELECT over their target,
// run it with a live result and change the rows of that result through the dataset,
// so constraints, indexes, locks and record events apply as for any dataset edit.
// A statement that changes several rows runs in a transaction of its own when its
// connection has none, so that a failure leaves nothing of its work behind.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/query/QRDSQLCommand.h"
#include "qrd/query/QRDSQLSelect.h"
#include "qrd/query/QRDSQLUnion.h"

namespace qrd {

class TQRDTable;

class TQRDSQLInsert : public TQRDSQLCommand {
public:
    TQRDSQLInsert(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                  TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLInsert() override;

    std::string ClassName() const override { return "TQRDSQLInsert"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void UpdateExpressionParams() override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

    std::unique_ptr<TQRDWideStringList> FieldNames;
    TQRDExpressions FieldValues;
    std::unique_ptr<TQRDSQLUnion> InternalSelecter;
    // The target's table component: open during a run, and from the first run until
    // the statement is freed when the processor retains the statement.
    std::unique_ptr<TQRDTable> FTable;
    // Where VALUES was written (the count check names it); 0 without VALUES.
    int32_t ValuesLine = 0;
    int32_t ValuesColumn = 0;

private:
    void ParseColumnList();
    void ParseValues();
    void OpenTable();
    void CloseTable() noexcept;
    void InsertFromQuery(TQRDTable& Table);
    void InsertValues(TQRDTable& Table);
};

class TQRDSQLUpdate : public TQRDSQLCommand {
public:
    TQRDSQLUpdate(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                  TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLUpdate() override;

    std::string ClassName() const override { return "TQRDSQLUpdate"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void UpdateExpressionParams() override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;
    void Clear();

    TQRDWideStringList FieldNames{0, 100, 10};
    TQRDExpressions FieldValues;
    // A query expression of one SELECT, so that its ORDER BY orders the result.
    std::unique_ptr<TQRDSQLUnion> InternalSelecter;

private:
    void ParseAssignments();
    void RewriteAsSelect(int32_t RestStart);
    void Change(TQRDDataSet& Result);
    bool ChoosesRowMode(TQRDDataSet& Result);
    void UpdateBulk(TQRDDataSet& Result);
    void UpdateRows(TQRDDataSet& Result);
};

class TQRDSQLDelete : public TQRDSQLCommand {
public:
    TQRDSQLDelete(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                  TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLDelete() override;

    std::string ClassName() const override { return "TQRDSQLDelete"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

    std::unique_ptr<TQRDSQLUnion> InternalSelecter;
    bool FullDelete = false;

private:
    void Change(TQRDDataSet& Result);
};

// The bookmarks of every row a result holds, in its order: UPDATE and DELETE change
// each of them once, whatever the change does to the result's order.
std::vector<platform::TBookmark> TakeRowBookmarks(TQRDDataSet& Result);

}  // namespace qrd
