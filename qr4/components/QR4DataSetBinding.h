#pragma once
// What the dataset base asks of the session and database components, in one place: the
// process-wide dataset list, finding and opening the dataset's database through its
// session, and the database's state the dataset reads.

#include <string>

namespace qr4 {

class TQR4DataSet;
class TQR4Database;
class TQR4Session;

// The name of the in-memory database.
inline constexpr const char* QR4MemoryDatabaseName = "MEMORY";

void DataSetListAdd(TQR4DataSet* DataSet);
void DataSetListRemove(TQR4DataSet* DataSet) noexcept;

// When the dataset's session does not know its database but the default session does,
// that database component moves to the session it names.
void BindDatabaseSession(TQR4DataSet& DataSet);
// The session named by the dataset (20002 for an unknown name) opens the database
// component named by it; nil when none opens.
TQR4Database* OpenDatabaseForDataSet(TQR4DataSet& DataSet);
// The message of the error that stopped the last OpenDatabaseForDataSet, empty when
// none (or when the dataset names no session).
std::u16string LastOpenDatabaseError(const TQR4DataSet& DataSet);
// The database's session closes it for the dataset.
void CloseDatabaseForDataSet(TQR4Database& Database);
void DatabaseAddDataSet(TQR4Database& Database, TQR4DataSet* DataSet);
void DatabaseRemoveDataSet(TQR4Database& Database, TQR4DataSet* DataSet) noexcept;
bool DatabaseIsReadOnly(const TQR4Database& Database);
// The bound database's session, else the session the dataset names, else the default.
TQR4Session* SessionOfDataSet(const TQR4DataSet& DataSet);
// An in-memory database object of that name is registered.
bool InMemoryDatabaseRegistered(const std::string& Name);
// The version text of the components.
std::string ComponentsVersionText();

}  // namespace qr4
