#pragma once
// The local session: the session of a database in this process (a disk file, an
// in-memory database or the temporary-table database). It finds or creates the
// shared database data in the process-wide registry, connects to it, delegates
// to it, owns the session's transaction, and makes the session's cursors and SQL
// processors.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDBase.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTransaction.h"
#include "qrd/core/local/QRDLocalCursor.h"

namespace qrd {

class TQRDLocalSession : public TQRDBaseSession {
public:
    // Unconnected; RetryCount 1 and Delay 0.
    TQRDLocalSession();
    // Rolls an open transaction back and disconnects, dropping errors; Free()
    // passes the first error on.
    ~TQRDLocalSession() override;

    std::string ClassName() const override { return "TQRDLocalSession"; }
    TQRDTransaction* GetTransaction() override { return FTransaction.get(); }
    TQRDDatabaseData* GetDatabaseData() override { return FDatabaseData; }

    // ---- Registry operations, under the registry's lock ----

    // The registered database data of the session's kind and names, or nil.
    TQRDDatabaseData* FindDatabaseDataOfSession();
    // A new database data of the session's kind, registered.
    TQRDDatabaseData* CreateDatabaseDataOfSession();
    TQRDDatabaseData* FindOrCreateDatabaseData();

    // ---- The session's operations ----

    bool GetConnected() override { return FDatabaseData != nullptr; }
    // Disconnecting runs every step and raises the first error: the transaction
    // is rolled back, this session's cursors still open on the database's tables
    // are closed, and then the session leaves the database data.
    void SetConnected(bool Value) override;
    void CreateDatabase() override;
    void FlushFileBuffers() override;
    double GetFormatVersion() override;
    int32_t GetTotalPageCount() override;
    int32_t GetFreePageCount() override;
    bool IsDatabaseEncrypted() override;
    bool IsDatabaseEncryptedByPassword() override;
    bool IsCryptoParamsValid() override;
    bool GetDatabaseExists() override;
    void GetTablesList(TQRDWideStringList* List) override;
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName) override;
    TQRDTableState GetTableState(const std::u16string& TableName) override;
    bool TableExists(const std::u16string& TableName) override;
    std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                       bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                       bool UseBracketsForNames, bool ExportForeignKeys, bool ExportStoredFunctions,
                                       bool ExportViews) override;
    void LoadDatabaseFromStream(platform::TStream& Stream) override;
    void SaveDatabaseToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                              uint8_t CompressionMode, int32_t BlockSize) override;
    void MakeExeDatabase(const std::u16string& ExeFileName, const std::u16string& ExeDatabaseFileName) override;
    void RemoveDatabaseFromExe() override;
    bool IsQuorandelDatabaseFile() override;
    bool GetInTransaction() override { return FTransaction != nullptr; }
    void StartTransaction() override;
    void Commit(bool FlushFileBuffers) override;
    void Rollback() override;
    void RemoveAllLocks() override;
    void ClearCache() override;
    std::u16string GetTableComment(const std::u16string& TableName) override;
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment) override;
    void CreateStoredFunction(const std::u16string& SQLScript) override;
    void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) override;
    void ParseStoredFunction(TQRDLexer* Lexer, TToken& Token, TQRDStoredFunction*& StoredFunction,
                             std::u16string& SQLScript) override;
    void DropStoredFunction(const std::u16string& FunctionName) override;
    void AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) override;
    void AlterStoredFunctionRename(const std::u16string& FunctionName, const std::u16string& NewFunctionName) override;
    bool ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue,
                               TQRDSQLParams* Params) override;
    std::u16string FindStoredFunction(const std::u16string& FunctionName) override;
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName) override;
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDLexer* Lexer, TQRDStoredFunction* ParentFunction,
                                                  TToken& Token, TQRDExpressions*& Params) override;
    void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                            std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) override;
    void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                            bool SortNamesByAlphabet) override;
    void ExportStoredFunctionsToSQL(std::u16string& SQL) override;
    void CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                    TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) override;
    void DropView(const std::u16string& ViewName, bool bCascade) override;
    TQRDViewDef* FindView(const std::u16string& ViewName) override;
    // Forgets the database data and frees the session without disconnecting.
    void CloseLocalSessionWithoutDatabase() override;
    TQRDCursor* CreateCursor(const std::u16string& TableName, bool bOpenView) override;

    // A local SQL processor for the statement, through the processor creator; the
    // caller owns it.
    std::unique_ptr<TQRDSQLProcessor> InternalCreateSQLProcessor(const std::u16string& SQLStatement);

    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    TQRDTransaction* Transaction() const { return FTransaction.get(); }

private:
    void CheckConnected(int32_t Code) const;
    // Runs Action on the connected database data, or on one borrowed from the
    // registry (created there when none is registered, and freed again after).
    template <class Action>
    auto WithBorrowedDatabaseData(Action&& action);
    // Closes this session's cursors still open on a table data of the database.
    void CloseOwnCursors();

    TQRDDatabaseData* FDatabaseData = nullptr;  // not owned
    std::unique_ptr<TQRDTransaction> FTransaction;
};

}  // namespace qrd
