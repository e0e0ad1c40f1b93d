#include "qr4/components/QR4DataSetBinding.h"

#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgNotImplemented = 64280;  // "Not implemented yet"
[[noreturn]] void NotYet() { RaiseQR4Error(30039, MsgNotImplemented); }
}  // namespace

void DataSetListAdd(TQR4DataSet*) {}
void DataSetListRemove(TQR4DataSet*) noexcept {}
void BindDatabaseSession(TQR4DataSet&) {}
TQR4Database* OpenDatabaseForDataSet(TQR4DataSet&) { NotYet(); }
void CloseDatabaseForDataSet(TQR4Database&) { NotYet(); }
void DatabaseAddDataSet(TQR4Database&, TQR4DataSet*) { NotYet(); }
void DatabaseRemoveDataSet(TQR4Database&, TQR4DataSet*) noexcept {}
bool DatabaseIsReadOnly(const TQR4Database&) { NotYet(); }
TQR4Session* SessionOfDataSet(const TQR4DataSet&) { NotYet(); }
bool InMemoryDatabaseRegistered(const std::string&) { return false; }
std::string ComponentsVersionText() { return "4.97 "; }

}  // namespace qr4
