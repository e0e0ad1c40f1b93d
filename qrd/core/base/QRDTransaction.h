#pragma once
// The transaction of one local session: the lockable tables it used, in the order
// they joined, the commit that first takes a write lock on every written table and
// then commits each, and the rollback.
//
// What a transaction over several tables guarantees: a commit writes nothing until
// every written table has granted its commit lock; a commit refused for locks rolls
// every table back. The file has no journal over several tables: when the commit of
// one table fails, the tables committed before it in the same call keep their
// changes, the others are rolled back, and the failing table is left with its
// failure flag set in its stored state.

#include <cstdint>
#include <vector>

namespace qrd {

class TQRDAdvancedTableData;
class TQRDBaseSession;
class TQRDDatabaseData;
class TQRDTableData;

class TQRDTransaction {
public:
    // The session's id is copied now.
    TQRDTransaction(TQRDBaseSession* aSession, TQRDDatabaseData* aDatabaseData);
    TQRDTransaction(const TQRDTransaction&) = delete;
    TQRDTransaction& operator=(const TQRDTransaction&) = delete;
    // Rolls an unfinished transaction back and drops its errors.
    ~TQRDTransaction();

    // Every written table takes its commit lock (10826 and a rollback when one is
    // still refused after the time-out), then each table commits in turn; a table
    // whose commit raises rolls every table back and the error passes on.
    void Commit(bool FlushFileBuffers);
    // Rolls every table back, in the order they joined; nothing once finished (a
    // refused commit has already rolled back).
    void Rollback();
    // Appends a lockable table not yet in the list: true. A table already there, or
    // one of another class: false. 11908 for nil.
    bool AddTableData(TQRDTableData* TableData);
    bool HasTableData(const TQRDTableData* TableData) const;

    TQRDBaseSession* Session() const { return FSession; }
    int32_t SessionID() const { return FSessionID; }
    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    bool IsFinished() const { return FIsFinished; }
    const std::vector<TQRDAdvancedTableData*>& TableDataList() const { return FTableDataList; }

private:
    // Takes the commit lock of every written table, trying again with short sleeps
    // until none is refused or the time-out has passed.
    bool TryToLockTablesForCommit();

    TQRDBaseSession* FSession;
    int32_t FSessionID;
    TQRDDatabaseData* FDatabaseData;
    bool FIsFinished = false;
    std::vector<TQRDAdvancedTableData*> FTableDataList;  // not owned
};

// Adds the table to the session's transaction: the answer of its AddTableData.
// 11909 when the session has no transaction to give (not a local session).
bool AddTableDataToTransaction(TQRDBaseSession* Session, TQRDTableData* TableData);

}  // namespace qrd
