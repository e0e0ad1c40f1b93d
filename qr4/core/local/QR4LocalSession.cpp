// The local session.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

TQR4LocalSession::TQR4LocalSession() {
    FLockParams.RetryCount = 1;
    FLockParams.Delay = 0;
}

TQR4LocalSession::~TQR4LocalSession() = default;

void TQR4LocalSession::SetConnected(bool) {
    throw platform::EAbstractError("TQR4LocalSession", "SetConnected");
}

void TQR4LocalSession::CreateDatabase() {
    throw platform::EAbstractError("TQR4LocalSession", "CreateDatabase");
}

void TQR4LocalSession::DeleteDatabase() {
    throw platform::EAbstractError("TQR4LocalSession", "DeleteDatabase");
}

void TQR4LocalSession::RenameDatabase(const std::string&) {
    throw platform::EAbstractError("TQR4LocalSession", "RenameDatabase");
}

void TQR4LocalSession::FlushFileBuffers() {
    throw platform::EAbstractError("TQR4LocalSession", "FlushFileBuffers");
}

double TQR4LocalSession::GetFormatVersion() {
    throw platform::EAbstractError("TQR4LocalSession", "GetFormatVersion");
}

int32_t TQR4LocalSession::GetTotalPageCount() {
    throw platform::EAbstractError("TQR4LocalSession", "GetTotalPageCount");
}

int32_t TQR4LocalSession::GetFreePageCount() {
    throw platform::EAbstractError("TQR4LocalSession", "GetFreePageCount");
}

bool TQR4LocalSession::IsDatabaseEncrypted() {
    throw platform::EAbstractError("TQR4LocalSession", "IsDatabaseEncrypted");
}

bool TQR4LocalSession::IsDatabaseEncryptedByPassword() {
    throw platform::EAbstractError("TQR4LocalSession", "IsDatabaseEncryptedByPassword");
}

bool TQR4LocalSession::IsCryptoParamsValid() {
    throw platform::EAbstractError("TQR4LocalSession", "IsCryptoParamsValid");
}

bool TQR4LocalSession::GetDatabaseExists() {
    throw platform::EAbstractError("TQR4LocalSession", "GetDatabaseExists");
}

void TQR4LocalSession::GetTablesList(std::vector<std::string>&) {
    throw platform::EAbstractError("TQR4LocalSession", "GetTablesList");
}

bool TQR4LocalSession::TableExists(const std::string&) {
    throw platform::EAbstractError("TQR4LocalSession", "TableExists");
}

void TQR4LocalSession::LoadDatabaseFromStream(platform::TStream&) {
    throw platform::EAbstractError("TQR4LocalSession", "LoadDatabaseFromStream");
}

void TQR4LocalSession::SaveDatabaseToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t) {
    throw platform::EAbstractError("TQR4LocalSession", "SaveDatabaseToStream");
}

void TQR4LocalSession::MakeExeDatabase(const std::string&, const std::string&) {
    throw platform::EAbstractError("TQR4LocalSession", "MakeExeDatabase");
}

void TQR4LocalSession::RemoveDatabaseFromExe() {
    throw platform::EAbstractError("TQR4LocalSession", "RemoveDatabaseFromExe");
}

bool TQR4LocalSession::IsQuorandelDatabaseFile() {
    throw platform::EAbstractError("TQR4LocalSession", "IsQuorandelDatabaseFile");
}

void TQR4LocalSession::StartTransaction() {
    throw platform::EAbstractError("TQR4LocalSession", "StartTransaction");
}

void TQR4LocalSession::Commit(bool) {
    throw platform::EAbstractError("TQR4LocalSession", "Commit");
}

void TQR4LocalSession::Rollback() {
    throw platform::EAbstractError("TQR4LocalSession", "Rollback");
}

void TQR4LocalSession::RemoveAllLocks() {
    throw platform::EAbstractError("TQR4LocalSession", "RemoveAllLocks");
}

void TQR4LocalSession::ClearCache() {
    throw platform::EAbstractError("TQR4LocalSession", "ClearCache");
}

}  // namespace qr4
