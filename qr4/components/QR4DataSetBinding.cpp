/*
 * Connects a dataset to its session and database by name and forwards a few calls to the list,
 * session and database objects. Opening goes through the session list with GetSession, which
 * rejects an unknown name, while the other lookups use FindSession and handle a null result.
 * BindDatabaseSession has to run before OpenDatabaseForDataSet to matter, since opening asks only
 * the named session. The two removal functions swallow exceptions to keep their noexcept promise.
 */
#include "qr4/components/QR4DataSetBinding.h"

#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Session.h"

namespace qr4 {

void DataSetListAdd(TQR4DataSet* DataSet) { RegisterDataSet(DataSet); }

void DataSetListRemove(TQR4DataSet* DataSet) noexcept {
    try {
        UnregisterDataSet(DataSet);
    } catch (...) {
    }
}

namespace {

// The session the dataset names: the default one for an empty name; 20002 for a name no
// session has.
TQR4Session* NamedSession(const TQR4DataSet& DataSet) {
    TQR4SessionList* sessions = Sessions();
    if (sessions == nullptr) return nullptr;
    return sessions->GetSession(DataSet.SessionName());
}

}  // namespace

void BindDatabaseSession(TQR4DataSet& DataSet) {
    // Nothing can move unless both names are set and the named session exists and is not the
    // default one.
    if (DataSet.SessionName().empty() || DataSet.DatabaseName().empty()) return;
    TQR4SessionList* sessions = Sessions();
    TQR4Session* named = sessions != nullptr ? sessions->FindSession(DataSet.SessionName()) : nullptr;
    TQR4Session* fallback = DefaultSession();
    if (named == nullptr || fallback == nullptr || named == fallback) return;
    // A database the named session already knows wins, so one of the same name in the default
    // session stays where it is.
    if (named->FindDatabase(DataSet.DatabaseName()) != nullptr) return;
    if (TQR4Database* database = fallback->FindDatabase(DataSet.DatabaseName())) database->CheckSessionName(true);
}

TQR4Database* OpenDatabaseForDataSet(TQR4DataSet& DataSet) {
    TQR4Session* session = NamedSession(DataSet);
    if (session == nullptr) return nullptr;
    return session->OpenDatabase(DataSet.DatabaseName(), DataSet.Owner());
}

std::u16string LastOpenDatabaseError(const TQR4DataSet& DataSet) {
    TQR4SessionList* sessions = Sessions();
    TQR4Session* session = sessions != nullptr ? sessions->FindSession(DataSet.SessionName()) : nullptr;
    return session != nullptr ? session->LastOpenDatabaseError() : std::u16string();
}

void CloseDatabaseForDataSet(TQR4Database& Database) {
    // A database without a session is left as it is.
    if (TQR4Session* session = Database.Session()) session->CloseDatabase(&Database);
}

void DatabaseAddDataSet(TQR4Database& Database, TQR4DataSet* DataSet) { Database.AddDataset(DataSet); }

void DatabaseRemoveDataSet(TQR4Database& Database, TQR4DataSet* DataSet) noexcept {
    try {
        Database.RemoveDataset(DataSet);
    } catch (...) {
    }
}

bool DatabaseIsReadOnly(const TQR4Database& Database) { return Database.ReadOnly(); }

TQR4Session* SessionOfDataSet(const TQR4DataSet& DataSet) {
    // A bound database decides alone: its session is returned even when that is null, without
    // trying the dataset's session name.
    if (TQR4Database* database = DataSet.Database()) return database->Session();
    TQR4SessionList* sessions = Sessions();
    if (sessions != nullptr)
        if (TQR4Session* session = sessions->FindSession(DataSet.SessionName())) return session;
    return DefaultSession();
}

bool InMemoryDatabaseRegistered(const std::string& Name) { return TQR4Database::MemoryDatabaseRegistered(Name); }

std::string ComponentsVersionText() { return CurrentVersionText(); }

}  // namespace qr4
