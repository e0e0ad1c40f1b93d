#pragma once
// The local session: the session of a database in this process (a disk file, an
// in-memory database or the temporary-table database). It finds or creates the shared
// database data in the process-wide registry, connects to it, forwards to it and owns
// the session's transaction.
//
// A session never keeps a database object it is not connected to: Connected is true
// exactly when the session is in its database data's session list. Questions asked of
// an unconnected session borrow the registered object (creating one for the call when
// none exists, and freeing it again).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4Transaction.h"

namespace qr4 {

class TQR4LocalSession : public TQR4BaseSession {
public:
    // Unconnected; LockParams RetryCount 1 and Delay 0; no transaction.
    TQR4LocalSession();
    // Rolls an open transaction back and disconnects, dropping errors; Free() passes
    // the first error on.
    ~TQR4LocalSession() override;

    // ---- Registry operations, under the registry's lock -------------------------------
    // The registered database data of the session's kind and names, or nil.
    TQR4DatabaseData* FindSessionDatabaseData();
    // A new database data of the session's kind, registered. A new in-memory database
    // is named by DatabaseName, the name it is looked up by.
    TQR4DatabaseData* CreateSessionDatabaseData();
    TQR4DatabaseData* FindOrCreateSessionDatabaseData();

    // ---- The session's operations -------------------------------------------------------
    bool GetConnected() override { return FDatabaseData != nullptr; }
    // Disconnecting runs every step and raises the first error: the transaction is
    // rolled back, this session's cursors still open on the database's tables are
    // closed, and the session leaves the database data.
    void SetConnected(bool Value) override;
    // 20092 when the database is open; leaves the session unconnected.
    void CreateDatabase() override;
    // Nothing: the database component deletes and renames the file itself.
    void DeleteDatabase() override;
    void RenameDatabase(const std::string& NewDatabaseFileName) override;
    void FlushFileBuffers() override;
    double GetFormatVersion() override;
    int32_t GetTotalPageCount() override;
    int32_t GetFreePageCount() override;
    bool IsDatabaseEncrypted() override;
    bool IsDatabaseEncryptedByPassword() override;
    bool IsCryptoParamsValid() override;
    // An in-memory or temporary session answers from the registry, a disk session
    // whether the file exists.
    bool GetDatabaseExists() override;
    // Unconnected: answered by a found object that is in-memory, temporary or has a
    // connected session; otherwise the list is left as it is and the answer is false.
    void GetTablesList(std::vector<std::string>& List) override;
    bool TableExists(const std::string& TableName) override;
    // 11230 / 11231 "Nil pointer occured" on an unconnected session.
    void LoadDatabaseFromStream(platform::TStream& Stream) override;
    void SaveDatabaseToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                              uint8_t CompressionMode, int32_t BlockSize) override;
    void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) override;
    void RemoveDatabaseFromExe() override;
    bool IsQuorandelDatabaseFile() override;
    bool GetInTransaction() override { return FTransaction != nullptr; }
    // 10831 on an in-memory or temporary database, whatever its name.
    void StartTransaction() override;
    // A transaction whose Commit or Rollback raised stays attached.
    void Commit(bool FlushFileBuffers) override;
    void Rollback() override;
    void RemoveAllLocks() override;
    void ClearCache() override;

    TQR4Transaction* GetTransaction() override { return FTransaction.get(); }
    TQR4DatabaseData* GetDatabaseData() override { return FDatabaseData; }

    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }
    TQR4Transaction* Transaction() const { return FTransaction.get(); }

private:
    // Runs Action on the connected database data, or on one borrowed from the registry
    // (created there when none is registered, and freed again after).
    template <class Action>
    auto WithBorrowedDatabaseData(Action&& action);
    // Closes this session's cursors still open on a table data of the database.
    void CloseOwnCursors();

    TQR4DatabaseData* FDatabaseData = nullptr;  // shared, not owned
    std::unique_ptr<TQR4Transaction> FTransaction;
};

}  // namespace qr4
