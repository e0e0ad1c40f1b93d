#pragma once
// The query component: a dataset whose records come from the result cursor of an
// SQL script. It keeps the SQL text and its parameters (positional "?" markers
// become ":QRD_MS_Param0", ":QRD_MS_Param1", ...), prepares the script through an
// SQL processor, hands it the parameter values, opens the result as its cursor or
// executes the script without one, reports the rows affected and follows a master
// dataset through its DataSource.
//
// The SQL processors live above this library: the query library registers the
// local one and the client library the client one (SetSQLProcessorFactory,
// SetClientSQLProcessorFactory). Without the one a query needs, preparing raises
// "SQL processing is not available".
//
// The result cursor of an open is taken over from the processor and freed by the
// query when it closes. The processor stays while the query is prepared: an
// explicit Prepare keeps it until UnPrepare; a query opened or executed without
// Prepare gives it up when it closes (or when ExecSQL ends).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Params.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/crypto/streams/QRDWideStringList.h"

namespace qrd {

class TQRDQuery;

// The local SQL processor of a query (Query is the query component); an empty
// function removes it.
void SetSQLProcessorFactory(TQRDLocalSQLProcessorCreator Factory);
// The client SQL processor of a query on a client session; an empty function
// removes it.
void SetClientSQLProcessorFactory(TQRDClientSQLProcessorCreator Factory);

// The link of a query to its master: a master that opens or moves to another
// record reopens the query with the master's values as parameters.
class TQRDQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TQRDQueryDataLink(TQRDQuery* Query) : FQuery(Query) {}
    platform::TDataSet* GetDetailDataSet() override;

protected:
    void ActiveChanged() override;
    void RecordChanged(platform::TField* Field) override;
    void CheckBrowseMode() override;

private:
    TQRDQuery* FQuery;
};

class TQRDQuery : public TQRDDataSet {
public:
    explicit TQRDQuery(platform::TComponent* AOwner);
    ~TQRDQuery() override;
    std::string ClassName() const override { return "TQRDQuery"; }

    // ---- SQL text and parameters ----
    // Changing the lines closes and unprepares the query and rebuilds Params.
    TQRDWideStringList* SQL() const { return FSQL.get(); }
    // Copies Value's lines when its text differs.
    void SetSQL(const TQRDWideStringList& Value);
    platform::TParams& Params() { return *FParams; }
    // The values of Value's parameters go to the parameters of the same names.
    void SetParams(const platform::TParams& Value);
    uint16_t ParamCount() const { return static_cast<uint16_t>(FParams->Count()); }
    // "Parameter '%s' not found" when none.
    platform::TParam* ParamByName(std::u16string_view Value) { return FParams->ParamByName(Value); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value) { FParamCheck = Value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    // The SQL text as last seen.
    const std::u16string& Text() const { return FText; }

    // ---- Preparing and running ----
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value);
    // Runs the script without a result; the query must be closed.
    void ExecSQL();
    // Makes the processor for Value.
    void PrepareSQL(const char16_t* Value);
    TQRDSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
    // -1 until a statement ran since the query was prepared; then the processor's
    // count while prepared, else the count kept when it was unprepared.
    int64_t RowsAffected() const;
    // True while ExecSQL prepares the script.
    bool ExecSQLRunning() const { return FExecSQL; }

    // ---- Master ----
    platform::TDataSource* DataSource() const { return FDataLink->DataSource(); }
    // "Circular datalinks are not allowed" when Value's dataset follows this query.
    void SetDataSource(platform::TDataSource* Value);
    platform::TDataSource* GetDataSource() const override { return FDataLink->DataSource(); }
    // For each parameter, the master's field of its name and this query's field
    // of that name (each where found).
    void GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                             std::vector<platform::TField*>& DetailFields);
    // Reopens an active query when its master is active and not editing a key.
    void RefreshParams();

    // ---- Provider support ----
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

    // ---- Dataset slots ----
    // Closes, then unprepares.
    void Disconnect() override;
    // Clearing the last flag unprepares first.
    void SetDBFlag(int Flag, bool Value) override;

protected:
    std::unique_ptr<TQRDCursor> CreateHandle() override;
    void DestroyHandle() override;

private:
    void QueryChanged();
    // Rewrites positional markers into named ones in the SQL lines.
    void FixParam();
    void SetPrepare(bool Value);
    void CreateStmtHandle(const char16_t* SQLText);
    // Prepares and runs the script; the result cursor (still the processor's) or nil.
    TQRDCursor* Execute(bool Open);
    TQRDCursor* RunStatement(bool Open);
    void SetParamsFromMaster();

    std::unique_ptr<TQRDSQLProcessor> FStmtHandle;
    std::unique_ptr<TQRDWideStringList> FSQL;
    bool FPrepared = false;
    std::unique_ptr<platform::TParams> FParams;
    std::u16string FText;
    std::unique_ptr<TQRDQueryDataLink> FDataLink;
    int64_t FRowsAffected = -1;
    bool FRequestLive = false;
    bool FParamCheck = true;
    bool FExecSQL = false;
    bool FCheckRowsAffected = false;
    // A statement ran since the processor was made.
    bool FStatementRan = false;
    bool FDoNotCallFixParam = false;
};

}  // namespace qrd
