/*
 * Connects the SQL layer to the components below it through factories, so that expressions can run
 * sub-queries and read autoinc values without knowing the query and table classes. The first
 * startup call brings up the components and installs the factories; later calls only raise a
 * count, and the shutdown call that brings the count back to zero removes them again. The two
 * source classes wrap a query and a table component that they own, and close it when they are
 * destroyed.
 */
#include "qr4/query/QR4QueryStartup.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4Session.h"
#include "qr4/components/QR4Table.h"
#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Guards StartupCount and is held through the whole startup or shutdown, so a second caller
// returns only after the first has finished.
std::mutex StartupLock;
int32_t StartupCount = 0;

// A sub-query's query: a query component without owner over the sub-query's text,
// prepared once and opened at each execution with the parameter values of that moment.
class TQR4QuerySubQuerySource : public TQR4SubQuerySource {
public:
    TQR4QuerySubQuerySource(const std::string& QueryText, const platform::TParams* Params, bool InMemory,
                            const std::string& DatabaseName, const std::string& SessionName)
        : FQuery(nullptr) {
        FQuery.SetInMemory(InMemory);
        FQuery.SetDatabaseName(DatabaseName);
        // An empty name is not passed on, which leaves the component's own session setting in
        // force.
        if (!SessionName.empty()) FQuery.SetSessionName(SessionName);
        FQuery.SetSQLText(QueryText);
        // The parameters are reached through the query's SQL text, so the text is set first; the
        // values are in place before Prepare.
        TakeParamValues(Params);
        FQuery.Prepare();
    }
    ~TQR4QuerySubQuerySource() override {
        // An exception leaving a destructor would end the program, so a failing Close is
        // swallowed.
        try {
            FQuery.Close();
        } catch (...) {
        }
    }
    void Open() override {
        // The level object lives exactly as long as the Open call and is released even when Open
        // throws.
        TQR4SubQueryLevel level;
        FQuery.Open();
    }
    void Close() override { FQuery.Close(); }
    bool Eof() override { return FQuery.Eof(); }
    void Next() override { FQuery.Next(); }
    // A sub-query is read as a single value, so only column 0 is fetched, and FieldName names the
    // same column.
    void FieldValue(TQR4Variant& Value) override { FQuery.GetFieldValue(Value, 0, false, true); }
    std::string FieldName() override { return FQuery.AdvFieldDefs().GetFieldDef(0)->Name; }
    bool Locate(const std::string& FieldName, const platform::Variant& Value) override {
        return FQuery.Locate(platform::AnsiToWide(FieldName), Value, {});
    }
    // Copies values by parameter name. A parameter with no namesake in Params keeps the value it
    // had, and a null Params changes nothing.
    void TakeParamValues(const platform::TParams* Params) override {
        if (Params == nullptr) return;
        for (int i = 0; i < FQuery.Params().Count(); ++i) {
            platform::TParam* target = FQuery.Params().Items(i);
            platform::TParam* source = Params->FindParam(target->Name());
            if (source != nullptr) target->Assign(*source);
        }
    }

private:
    TQR4Query FQuery;
};

// The table of LASTAUTOINC, opened read-only.
class TQR4TableLastAutoincSource : public TQR4LastAutoincSource {
public:
    TQR4TableLastAutoincSource(const std::string& SessionName, const std::string& DatabaseName,
                               const std::string& TableName, bool InMemory)
        : FTable(nullptr) {
        FTable.SetInMemory(InMemory);
        FTable.SetDatabaseName(DatabaseName);
        if (!SessionName.empty()) FTable.SetSessionName(SessionName);
        FTable.SetTableName(TableName);
        // The properties are set before Open, since the table is opened with them.
        FTable.SetReadOnly(true);
        FTable.Open();
    }
    ~TQR4TableLastAutoincSource() override {
        try {
            FTable.Close();
        } catch (...) {
        }
    }
    // Finds the column without regard to case and raises an error when there is none, so a caller
    // never receives a placeholder type.
    TQR4AdvancedFieldType ColumnType(const std::string& ColumnName) override {
        TQR4AdvFieldDefs& defs = FTable.AdvFieldDefs();
        for (int32_t i = 0; i < defs.Count(); ++i)
            if (platform::UpperCaseAnsi(defs.GetFieldDef(i)->Name) == platform::UpperCaseAnsi(ColumnName))
                return defs.GetFieldDef(i)->DataType;
        RaiseQR4ErrorText(30337, "Field '%s' not found", {ColumnName});
    }
    int64_t LastAutoincValue(const std::string& ColumnName) override { return FTable.LastAutoincValue(ColumnName); }

private:
    TQR4Table FTable;
};

}  // namespace

void QR4QueryStartup() {
    std::lock_guard<std::mutex> guard(StartupLock);
    // The count goes up even when the work is already done, so each startup call needs its own
    // shutdown call.
    if (StartupCount++ > 0) return;
    try {
        // The components come up before the factories that create objects on top of them.
        QR4ComponentsStartup();
        SetSQLProcessorFactory([](TQR4Query& Query) -> std::unique_ptr<TQR4QuerySQLProcessor> {
            return std::make_unique<TQR4LocalSQLProcessor>(&Query);
        });
        TQR4ExprLinkCreators& creators = QR4ExprLinkCreators();
        creators.SubQuerySourceCreator = [](const std::string& QueryText, const platform::TParams* Params,
                                            bool InMemory, const std::string& DatabaseName,
                                            const std::string& SessionName) -> std::unique_ptr<TQR4SubQuerySource> {
            return std::make_unique<TQR4QuerySubQuerySource>(QueryText, Params, InMemory, DatabaseName, SessionName);
        };
        creators.LastAutoincSourceCreator = [](const std::string& SessionName, const std::string& DatabaseName,
                                               const std::string& TableName,
                                               bool InMemory) -> std::unique_ptr<TQR4LastAutoincSource> {
            return std::make_unique<TQR4TableLastAutoincSource>(SessionName, DatabaseName, TableName, InMemory);
        };
    } catch (...) {
        // The count was raised before the work began; resetting it lets the next call try the
        // startup again instead of taking it as done.
        StartupCount = 0;
        throw;
    }
}

void QR4QueryShutdown() {
    std::lock_guard<std::mutex> guard(StartupLock);
    // A shutdown without a startup is ignored. After two startups the first shutdown only lowers
    // the count from 2 to 1, and the second does the work.
    if (StartupCount == 0 || --StartupCount > 0) return;
    // The factories go before the components do, so that none is left installed that would build
    // on components already shut down.
    QR4ExprLinkCreators().SubQuerySourceCreator = nullptr;
    QR4ExprLinkCreators().LastAutoincSourceCreator = nullptr;
    SetSQLProcessorFactory({});
    QR4ComponentsShutdown();
}

}  // namespace qr4
