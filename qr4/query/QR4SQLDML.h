#pragma once
// The statements that change data: INSERT with VALUES or a query, UPDATE and DELETE.
// INSERT writes through a table component opened on its target; INSERT ... SELECT copies
// the query's result into it with the record copy, matching columns by name. UPDATE and
// DELETE rewrite their own command into SELECT * FROM target [WHERE ...], run it with a
// live result and change the rows it shows: all at once through the dataset's bulk
// operations, or record by record (record events, computed values), each row once.
//
// INSERT ... SELECT, UPDATE and DELETE are all-or-nothing where the target's database can
// run a transaction: without a transaction of the caller's they run in one of their own,
// committed at their end and rolled back before an error passes on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/query/QR4SQLCommand.h"

namespace qr4 {

class TQR4Database;
class TQR4DataSet;
class TQR4SQLSelect;
class TQR4SQLUnion;
class TQR4Table;

// Writes Value into Field by the field's data type: NULL clears it, a nil value raises
// 30359. A BYTES field takes at most its own size of the value's bytes, zero-filled
// behind a shorter value; a BLOB or memo field takes the value's bytes, a text value its
// own length (never more than the value holds).
void AssignValueToField(const TQR4Variant* Value, platform::TField* Field);

// The statement's own transaction on the database component that owns its target: begun
// when that component has none running and can start one (not on an in-memory database,
// nor while the connection holds a table lock a transaction cannot take over), committed
// by Commit, rolled back by the destructor when not committed. A record event that ends
// the transaction itself leaves nothing to commit or roll back.
class TQR4StatementTransaction {
public:
    explicit TQR4StatementTransaction(TQR4Database* Database);
    ~TQR4StatementTransaction();
    TQR4StatementTransaction(const TQR4StatementTransaction&) = delete;
    TQR4StatementTransaction& operator=(const TQR4StatementTransaction&) = delete;

    bool Started() const { return FDatabase != nullptr; }
    // Commits without a flush; a commit that fails has rolled back, and its error passes on.
    void Commit();

private:
    TQR4Database* FDatabase = nullptr;
};

class TQR4SQLInsert : public TQR4SQLCommand {
public:
    TQR4SQLInsert(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLInsert() override;

    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void UpdateParams(const TQR4SQLParams& SQLParams) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;
    void ResetExpressions(const platform::TParams& Params) override;
    void SetKept() override;

    // Table components opened by INSERT statements of the process (tests).
    static int64_t TableOpenings();

    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TQR4Expression>> FieldValues;
    std::unique_ptr<TQR4SQLUnion> InternalSelecter;
    std::unique_ptr<TQR4Table> FTable;

private:
    void ParseColumnList();
    void ParseValues();
    void OpenTable();
    void CloseTable() noexcept;
    void InsertValues();
    void InsertSelected(TQR4Query* Query);
    // 12617 at the VALUES (or SELECT) keyword.
    [[noreturn]] void RaiseCountMismatch(size_t Values, size_t Columns) const;

    bool FHasValues = false;
    // The query names the target nowhere (no FROM item, no sub-query): it may give the
    // live rows of its source table, copied without a result table first.
    bool FSourceApart = false;
    int32_t FSourceLine = 0;
    int32_t FSourceColumn = 0;
};

// What UPDATE and DELETE share: the rewritten SELECT, its live result, the statement's
// transaction and the lock on the result's table.
class TQR4SQLLiveChange : public TQR4SQLCommand {
public:
    TQR4SQLLiveChange(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLLiveChange() override;

    void UpdateParams(const TQR4SQLParams& SQLParams) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;
    void SetKept() override;

    std::unique_ptr<TQR4SQLSelect> InternalSelecter;

protected:
    // "UPDATE" or "DELETE", for the read-only error (12431 or 12618).
    virtual const char* StatementWord() const = 0;
    virtual int32_t ReadOnlyCode() const = 0;
    // The change itself, on the live result.
    virtual void ChangeRows(TQR4DataSet& Result) = 0;
    // The database component owning the target table (nil when none is open).
    TQR4Database* TargetDatabase() const;
    // Runs the SELECT live, refuses a read-only result, changes the rows, inside the
    // statement's transaction.
    void RunChange(TQR4Query* Query);
    // The bookmarks of every row the live result holds, in its order.
    static std::vector<platform::TBookmark> TakeBookmarks(TQR4DataSet& Result);
};

class TQR4SQLUpdate : public TQR4SQLLiveChange {
public:
    TQR4SQLUpdate(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLUpdate() override;

    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;

    // Bulk updates run (tests).
    static int64_t BulkUpdates();

    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TQR4Expression>> FieldValues;

protected:
    const char* StatementWord() const override { return "UPDATE"; }
    int32_t ReadOnlyCode() const override { return 12431; }
    void ChangeRows(TQR4DataSet& Result) override;

private:
    void ParseAssignments();
    void RewriteAsSelect(bool DatabaseWritten);
    bool BulkAllowed(TQR4DataSet& Result);
};

class TQR4SQLDelete : public TQR4SQLLiveChange {
public:
    TQR4SQLDelete(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLDelete() override;

    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

protected:
    const char* StatementWord() const override { return "DELETE"; }
    int32_t ReadOnlyCode() const override { return 12618; }
    void ChangeRows(TQR4DataSet& Result) override;
};

}  // namespace qr4
