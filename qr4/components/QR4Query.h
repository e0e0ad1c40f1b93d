#pragma once
// The query component: a dataset whose cursor is the result of an SQL script. It holds
// the script as lines and its parameters as the platform's parameter list, prepares the
// script with an SQL processor, runs it to open a result (Open) or to execute it
// (ExecSQL), reports the records the script changed, fires the database's BeforeExecuteSQL
// and AfterExecuteSQL events, and can take its parameter values from a master dataset.
//
// The processor lives in a higher layer: it is made through a factory registered at
// start-up (SetSQLProcessorFactory); without one, preparing raises "Error - SQL processor
// is switched off by compiler directives". The result cursor belongs to the processor.
// A prepared query keeps its processor until it is unprepared (or, when it was not
// prepared explicitly, until it closes), so that opening it again runs the same one.
//
// Positional markers "?" are named ":QR4_MS_Param0", ":QR4_MS_Param1", … in the text as
// it is assigned, so parameters are always named.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Params.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4SQLParams.h"

namespace qr4 {

class TQR4Query;

// The SQL processor as the query uses it: one per prepared text.
class TQR4QuerySQLProcessor {
public:
    TQR4QuerySQLProcessor() = default;
    virtual ~TQR4QuerySQLProcessor() = default;
    TQR4QuerySQLProcessor(const TQR4QuerySQLProcessor&) = delete;
    TQR4QuerySQLProcessor& operator=(const TQR4QuerySQLProcessor&) = delete;

    // Parses the script (errors propagate).
    virtual void PrepareStatement(const std::string& SQLText) = 0;
    // Runs the script with the current SQLParams and answers its result cursor (owned by
    // the processor; nil when the script gives none).
    virtual TQR4Cursor* OpenQuery() = 0;
    // Runs the script for its effect.
    virtual void ExecuteQuery() = 0;
    virtual void SetRequestLive(bool Value) = 0;
    virtual void SetInMemory(bool Value) = 0;
    // Whether the last result is read-only.
    virtual bool ReadOnly() const = 0;
    // Records the last run changed.
    virtual int64_t RowsAffected() const = 0;
    // The values of the next run, by name.
    virtual TQR4SQLParams& SQLParams() = 0;
};

// Makes the processor of a query; an empty function removes the factory.
using TQR4SQLProcessorFactory = std::function<std::unique_ptr<TQR4QuerySQLProcessor>(TQR4Query& Query)>;
void SetSQLProcessorFactory(TQR4SQLProcessorFactory Factory);

// The master-detail link of a query: a change of the master record reopens the query.
class TQR4QueryDataLink : public platform::TDetailDataLink {
public:
    explicit TQR4QueryDataLink(TQR4Query* AQuery) : FQuery(AQuery) {}
    platform::TDataSet* GetDetailDataSet() override;

protected:
    void ActiveChanged() override;
    void RecordChanged(platform::TField* Field) override;
    void CheckBrowseMode() override;

private:
    TQR4Query* FQuery;
};

class TQR4Query : public TQR4DataSet {
public:
    explicit TQR4Query(platform::TComponent* AOwner);
    ~TQR4Query() override;
    std::string ClassName() const override { return "TQR4Query"; }

    // ---- Properties --------------------------------------------------------------------
    const std::vector<std::string>& SQL() const { return FSQL; }
    // A text that differs from the current one disconnects the query, then the lines
    // are taken in one change.
    void SetSQL(const std::vector<std::string>& Lines);
    // The lines joined by CR LF.
    std::string SQLText() const;
    // Text split into lines at LF (a CR before it dropped).
    void SetSQLText(const std::string& Text);
    platform::TParams& Params() { return *FParams; }
    // The values of same-named parameters are taken.
    void SetParams(const platform::TParams& Value) { FParams->AssignValues(Value); }
    platform::TDataSource* DataSource() const { return FDataLink->DataSource(); }
    // "Circular datalinks are not allowed" for a source linked to this query.
    void SetDataSource(platform::TDataSource* Value);
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value) { FParamCheck = Value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value);
    int16_t ParamCount() const { return static_cast<int16_t>(FParams->Count()); }
    TQR4QuerySQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
    // The text with its parameters written as "?".
    const std::string& Text() const { return FText; }
    // While prepared the processor's count, else the count kept from the last run that
    // gave no cursor; -1 before any.
    int64_t RowsAffected() const;

    // ---- Operations --------------------------------------------------------------------
    // The query must be closed.
    void ExecSQL();
    void Prepare();
    void UnPrepare();
    // Makes the processor and prepares Value with it.
    void PrepareSQL(const std::string& Value);
    platform::TParam* ParamByName(const std::string& Value) const;

    // ---- Dataset operations replaced ----------------------------------------------------
    // Closes and unprepares.
    void Disconnect() override;
    // Unprepares first when the last flag goes.
    void SetDBFlag(int Flag, bool Value) override;

    // ---- Provider support ----------------------------------------------------------------
    void PSExecute() override { ExecSQL(); }
    // The data-access layer's order, else the one of the text's ORDER BY clause.
    std::unique_ptr<platform::TIndexDefs> PSGetDefaultOrder() override;
    platform::TParams* PSGetParams() override { return FParams.get(); }
    // The one table the SELECT text reads, else empty.
    std::u16string PSGetTableName() override;
    // A non-empty text replaces the SQL text.
    void PSSetCommandText(const std::u16string& CommandText) override;
    // A non-empty list becomes Params; the query closes.
    void PSSetParams(platform::TParams* AParams) override;

    // Called by the link: closes and opens the query again for the master's record.
    void RefreshParams();

protected:
    platform::TDataSource* GetDataSource() const override { return FDataLink->DataSource(); }
    TQR4Cursor* CreateHandle() override;
    // The cursor is the processor's: it is only let go; the processor goes too when the
    // query has no parameters and was not prepared explicitly.
    void DestroyHandle() override;

private:
    friend class TQR4QueryDataLink;

    void SQLChanged();
    void FixPositionalParams();
    void ChangePrepared(bool Value);
    TQR4Cursor* ExecuteStatement(bool OpenResult);
    TQR4Cursor* RunProcessor(bool OpenResult);
    void SetParamsFromMaster();
    void FreeProcessor() noexcept;

    std::unique_ptr<TQR4QuerySQLProcessor> FStmtHandle;
    std::vector<std::string> FSQL;
    bool FPrepared = false;
    std::unique_ptr<platform::TParams> FParams;
    std::string FText;
    std::unique_ptr<TQR4QueryDataLink> FDataLink;
    int64_t FRowsAffected = -1;
    bool FRequestLive = false;
    bool FParamCheck = true;
    bool FExecSQL = false;
    bool FCheckRowsAffected = false;
    bool FDoNotCallFixParam = false;
};

}  // namespace qr4
