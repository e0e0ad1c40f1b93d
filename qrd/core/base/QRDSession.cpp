/*
 * Supplies what the sessions have in common: destruction, wiping of secrets, the list of named
 * sequence values, and defaults for optional operations, which do nothing or raise an error. Free
 * disconnects first and then deletes the object, whose destructor wipes the secrets.
 */
#include "qrd/core/base/QRDSession.h"

#include <exception>

#include "platform/db/Component.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {
constexpr int32_t MsgOperationNotSupported = 65084;  // "Error - operation is not supported"
}

TQRDBaseSession::TQRDBaseSession() = default;

TQRDBaseSession::~TQRDBaseSession() { WipeSecrets(); }

void TQRDBaseSession::Free() {
    std::exception_ptr error;
    try {
        // Called before the delete because a virtual call from the base destructor would no longer
        // reach the derived class. The error is held back so that the delete still happens.
        SetConnected(false);
    } catch (...) {
        error = std::current_exception();
    }
    delete this;
    if (error) std::rethrow_exception(error);
}

// The secrets are cleared in place before the record is reset, since plain assignment need not
// overwrite the old bytes.
void TQRDBaseSession::WipeSecrets() noexcept {
    FCryptoParams.Clear();
    FConnectParams.CryptoInfo.Clear();
    WipeAnsiString(FConnectParams.RemoteHost, false);
    FConnectParams = TQRDConnectParams();
}

void TQRDBaseSession::SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }

void TQRDBaseSession::CreateDatabase() { RaiseQRDError(QRDErrSessionCreateDatabase, MsgOperationNotSupported); }

void TQRDBaseSession::ReceiveData(const char*, int32_t) {}
void TQRDBaseSession::OnDisconnect() {}
void TQRDBaseSession::RemoveAllLocks() {}
void TQRDBaseSession::ClearCache() {}
std::u16string TQRDBaseSession::GetTableComment(const std::u16string&) { return {}; }
void TQRDBaseSession::SetTableComment(const std::u16string&, const std::u16string&) {}
void TQRDBaseSession::DoOnError(int32_t, int32_t, const std::string&) {}
void TQRDBaseSession::SendMessage(const char*, int32_t) {
    platform::DatabaseError(u"Error - operation is not supported");
}

// A linear search that compares names exactly, so "Seq" and "SEQ" are two objects.
TQRDSessionNamedObject* TQRDBaseSession::GetNamedObject(const std::u16string& ObjectName) const {
    for (const auto& object : FSessionNamedObjectList)
        if (object->Name() == ObjectName) return object.get();
    return nullptr;
}

void TQRDBaseSession::SetSequenceValue(const std::u16string& Name, int64_t Value) {
    // The list holds sequence values only.
    if (auto* object = static_cast<TQRDSessionNamedObjectSequenceValue*>(GetNamedObject(Name))) {
        object->SetValue(Value);
        return;
    }
    FSessionNamedObjectList.push_back(std::make_unique<TQRDSessionNamedObjectSequenceValue>(Name, Value));
}

void TQRDBaseSession::SetDatabaseParams(TQRDSQLDatabaseParams& DBParams) {
    // A plain pointer: DBParams must not be used after this session is destroyed.
    DBParams.Session = this;
    DBParams.ParamsSet = true;
    DBParams.DatabaseName = FDatabaseName;
    DBParams.SessionName = FSessionName;
    DBParams.InMemory = FInMemory;
    DBParams.RequestLive = true;
    DBParams.Params = nullptr;
    DBParams.CaseInsensitive = FCaseInsensitive;
}

}  // namespace qrd
