// The dataset's record editing with the database's record events, the bulk operations
// over the visible records and the table read lock.

#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgNotImplemented = 64280;  // "Not implemented yet"
[[noreturn]] void NotYet() { RaiseQR4Error(30039, MsgNotImplemented); }
}  // namespace

void TQR4DataSet::InternalInsert() { NotYet(); }
void TQR4DataSet::InternalEdit() { NotYet(); }
void TQR4DataSet::InternalCancel() { NotYet(); }
void TQR4DataSet::InternalPost() { NotYet(); }
void TQR4DataSet::InternalAddRecord(platform::TRecordBuffer, bool) { NotYet(); }
void TQR4DataSet::InternalDelete() { NotYet(); }
void TQR4DataSet::DeleteVisibleRecords() { NotYet(); }
void TQR4DataSet::UpdateVisibleRecords(const std::vector<std::string>&, const std::vector<TQR4Variant*>&) {
    NotYet();
}
void TQR4DataSet::LockTable() { NotYet(); }
void TQR4DataSet::UnlockTable() { NotYet(); }
bool TQR4DataSet::IsBeforeInsertRecordAssigned() const { return false; }
bool TQR4DataSet::IsAfterInsertRecordAssigned() const { return false; }
bool TQR4DataSet::IsBeforeUpdateRecordAssigned() const { return false; }
bool TQR4DataSet::IsAfterUpdateRecordAssigned() const { return false; }
bool TQR4DataSet::IsBeforeDeleteRecordAssigned() const { return false; }
bool TQR4DataSet::IsAfterDeleteRecordAssigned() const { return false; }
bool TQR4DataSet::IsBeforeExecuteSQLAssigned() const { return false; }
bool TQR4DataSet::IsAfterExecuteSQLAssigned() const { return false; }

}  // namespace qr4
