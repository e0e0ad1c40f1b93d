// Bodies still to come; each raises the abstract-method error naming itself.

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4TableData.h"

namespace qr4 {

// Gives each of these TQR4TableData members a body that is a single throw: it calls ClassName(),
// pairs the result with the method's own name as a string literal, and raises
// platform::EAbstractError from the two. The parameters are unnamed because no body reads them, so
// a null cursor and a valid one end the same way. No body assigns a field or calls another method
// defined here, so there is no order of calls to keep. The literals are typed by hand and the
// compiler does not compare them with the method names, so a rename has to change both.
void TQR4TableData::CreateIndexManager(TQR4MetaObjectDefs*) { throw platform::EAbstractError(ClassName(), "CreateIndexManager"); }

void TQR4TableData::DeleteTable(TQR4BaseSession*, bool, bool) { throw platform::EAbstractError(ClassName(), "DeleteTable"); }

void TQR4TableData::EmptyTable(TQR4Cursor*, bool) { throw platform::EAbstractError(ClassName(), "EmptyTable"); }

void TQR4TableData::RenameTable(TQR4Cursor*, const std::string&) { throw platform::EAbstractError(ClassName(), "RenameTable"); }

void TQR4TableData::RenameReferenceTableName(TQR4Cursor*, const std::string&, const std::string&) { throw platform::EAbstractError(ClassName(), "RenameReferenceTableName"); }

// The throw comes before any use of the stream, so this body reads no bytes and leaves the
// stream's position where the caller had it.
void TQR4TableData::LoadTableFromStream(TQR4Cursor*, platform::TStream&) { throw platform::EAbstractError(ClassName(), "LoadTableFromStream"); }

void TQR4TableData::SaveTableToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t, bool) { throw platform::EAbstractError(ClassName(), "SaveTableToStream"); }

void TQR4TableData::OpenTable(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "OpenTable"); }

// Destructors are noexcept by default, so one that calls this has to catch the exception; if it
// escaped, the program would be terminated.
void TQR4TableData::CloseTable(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "CloseTable"); }

void TQR4TableData::RenameField(TQR4Cursor*, const std::string&, const std::string&) { throw platform::EAbstractError(ClassName(), "RenameField"); }

// The definition is neither stored nor deleted here, so whoever owned it before the call still
// owns it while the exception unwinds.
void TQR4TableData::AddIndex(TQR4IndexDef*, TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "AddIndex"); }

void TQR4TableData::DeleteIndex(int32_t, TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "DeleteIndex"); }

void TQR4TableData::EmptyIndex(int32_t, int32_t) { throw platform::EAbstractError(ClassName(), "EmptyIndex"); }

void TQR4TableData::DeleteAllIndexes(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "DeleteAllIndexes"); }

void TQR4TableData::EmptyAllIndexes(int32_t) { throw platform::EAbstractError(ClassName(), "EmptyAllIndexes"); }

bool TQR4TableData::IsRecordExists(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "IsRecordExists"); }

// A throw satisfies the non-void return type, so no return statement is needed. The caller gets no
// TQR4GetRecordResult at all and cannot take this outcome for an end-of-data result.
TQR4GetRecordResult TQR4TableData::GetRecordBuffer(TQR4Cursor*, TQR4GetRecordMode) { throw platform::EAbstractError(ClassName(), "GetRecordBuffer"); }

// No stream object exists when the exception leaves, so a caller assigning the result to a
// unique_ptr keeps whatever that pointer held before.
std::unique_ptr<TQR4Stream> TQR4TableData::InternalCreateBlobStream(TQR4Cursor*, bool, int32_t, TQR4BLOBOpenMode) { throw platform::EAbstractError(ClassName(), "InternalCreateBlobStream"); }

void TQR4TableData::WriteBLOBFieldToRecordBuffer(TQR4Cursor*, int32_t, TQR4Stream*) { throw platform::EAbstractError(ClassName(), "WriteBLOBFieldToRecordBuffer"); }

void TQR4TableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) { throw platform::EAbstractError(ClassName(), "ClearBLOBFieldInRecordBuffer"); }

// The error raised here is EAbstractError whatever the record holds, so a handler must not read it
// as a violated constraint such as MsgFKViolated (64574).
void TQR4TableData::CheckConstraints(TQR4Cursor*, int32_t, uint8_t*, uint8_t*, bool, const TQR4RecordID&, bool) { throw platform::EAbstractError(ClassName(), "CheckConstraints"); }

void TQR4TableData::ApplyDefaultValuesToRecordBuffer(TQR4Cursor*, uint8_t*, bool) { throw platform::EAbstractError(ClassName(), "ApplyDefaultValuesToRecordBuffer"); }

void TQR4TableData::CancelRecord(TQR4Cursor*, bool) { throw platform::EAbstractError(ClassName(), "CancelRecord"); }

void TQR4TableData::DeleteVisibleRecords(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "DeleteVisibleRecords"); }

// The values arrive as a const reference to a vector of unique_ptr, so the caller keeps ownership
// of every variant, also when the exception passes through.
void TQR4TableData::UpdateVisibleRecords(TQR4Cursor*, const std::vector<std::string>&, const std::vector<std::unique_ptr<TQR4Variant>>&, bool) { throw platform::EAbstractError(ClassName(), "UpdateVisibleRecords"); }

// No count comes back, not even 0, so an empty table and a full one look the same to the caller.
int64_t TQR4TableData::GetRecordCount(TQR4Cursor*, bool) { throw platform::EAbstractError(ClassName(), "GetRecordCount"); }

void TQR4TableData::SetRecNo(TQR4Cursor*, int64_t) { throw platform::EAbstractError(ClassName(), "SetRecNo"); }

int64_t TQR4TableData::GetRecNo(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "GetRecNo"); }

// The navigation info is passed by non-const reference, but nothing is written to it; after the
// exception it holds what the caller put there.
void TQR4TableData::ReadRecord(int32_t, TQR4NavigationInfo&) { throw platform::EAbstractError(ClassName(), "ReadRecord"); }

// Valid, faulty and null definitions all give the same exception, so it says nothing about the
// fields themselves.
void TQR4TableData::CheckFieldDefs(TQR4FieldDefs*) { throw platform::EAbstractError(ClassName(), "CheckFieldDefs"); }

void TQR4TableData::CheckIndexDefs(TQR4IndexDefs*) { throw platform::EAbstractError(ClassName(), "CheckIndexDefs"); }

void TQR4TableData::CheckConstraintDefs(TQR4ConstraintDefs*) { throw platform::EAbstractError(ClassName(), "CheckConstraintDefs"); }

void TQR4TableData::AssignNewObjectIds(TQR4MetaObjectDefs*) { throw platform::EAbstractError(ClassName(), "AssignNewObjectIds"); }

void TQR4TableData::CreateSequenceManager() { throw platform::EAbstractError(ClassName(), "CreateSequenceManager"); }

void TQR4TableData::CreateFieldManager(TQR4FieldDefs*) { throw platform::EAbstractError(ClassName(), "CreateFieldManager"); }

void TQR4TableData::CreateConstraintManager(TQR4ConstraintDefs*) { throw platform::EAbstractError(ClassName(), "CreateConstraintManager"); }

void TQR4TableData::CreateAutoincSequences() { throw platform::EAbstractError(ClassName(), "CreateAutoincSequences"); }

void TQR4TableData::SaveSequencesToStream(platform::TStream&) { throw platform::EAbstractError(ClassName(), "SaveSequencesToStream"); }

void TQR4TableData::LoadSequencesFromStream(platform::TStream&) { throw platform::EAbstractError(ClassName(), "LoadSequencesFromStream"); }

// The three list pointers are not dereferenced, so null is as good as a filled list here and the
// caller's lists keep their contents.
std::string TQR4TableData::FindIndex(TQR4Cursor*, std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) { throw platform::EAbstractError(ClassName(), "FindIndex"); }

std::string TQR4TableData::FindOrCreateIndex(TQR4Cursor*, std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) { throw platform::EAbstractError(ClassName(), "FindOrCreateIndex"); }

// A loop that steps through records with this method leaves by exception on its first step, before
// its end condition can be tested.
TQR4GetRecordResult TQR4TableData::NavigateRecord(TQR4Cursor*, TQR4GetRecordMode) { throw platform::EAbstractError(ClassName(), "NavigateRecord"); }

void TQR4TableData::ActivateRecordBitmap(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "ActivateRecordBitmap"); }

bool TQR4TableData::IsRecordInRange(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "IsRecordInRange"); }

bool TQR4TableData::IsRecordAccepted(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "IsRecordAccepted"); }

void TQR4TableData::ShowRecord(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "ShowRecord"); }

void TQR4TableData::UpdateCursorAfterInsert(TQR4Cursor*, const uint8_t*) { throw platform::EAbstractError(ClassName(), "UpdateCursorAfterInsert"); }

void TQR4TableData::UpdateCursorAfterUpdate(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "UpdateCursorAfterUpdate"); }

// The exception is neither true nor false: a caller that catches it has learned nothing about
// whether the key is a duplicate.
bool TQR4TableData::IsUniqueConstraintFailed(int32_t, int32_t, uint8_t*, uint8_t*, bool, const TQR4RecordID&) { throw platform::EAbstractError(ClassName(), "IsUniqueConstraintFailed"); }

// Being const, this body can only call ClassName() if that is callable on a const object;
// SetBLOBModified relies on the same.
bool TQR4TableData::IsBLOBModified(const uint8_t*, const TQR4FieldDef*) const { throw platform::EAbstractError(ClassName(), "IsBLOBModified"); }

void TQR4TableData::SetBLOBModified(bool, uint8_t*, const TQR4FieldDef*) const { throw platform::EAbstractError(ClassName(), "SetBLOBModified"); }

void TQR4TableData::ClearBLOBFieldsInRecordBuffer(uint8_t*) { throw platform::EAbstractError(ClassName(), "ClearBLOBFieldsInRecordBuffer"); }

void TQR4TableData::ClearTemporaryBLOBValues(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "ClearTemporaryBLOBValues"); }

// The flag does not alter the outcome: true and false both raise the error, and no value's
// modified state changes.
void TQR4TableData::SetBLOBValuesModified(bool, TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "SetBLOBValuesModified"); }

}  // namespace qr4
