/*
 * Gives the session base its teardown, its refusals and its store of sequence values. Free
 * disconnects while the object is still whole, and the destructor then wipes the secrets. Database
 * creation, deletion and renaming raise unless a descendant overrides them, while the notification
 * and cache slots do nothing.
 */
#include "qr4/core/base/QR4Session.h"

#include <exception>

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgOperationNotSupported = 64514;  // "Error - operation is not supported"
}

TQR4BaseSession::~TQR4BaseSession() {
    WipeSecrets();
    FSessionNamedObjectList.clear();
}

void TQR4BaseSession::Free() {
    // Held on the stack because the object is gone when the error is passed on. The session must
    // come from new, and the caller may not use the pointer afterwards, even when this raises.
    std::exception_ptr error;
    try {
        SetConnected(false);
    } catch (...) {
        error = std::current_exception();
    }
    delete this;
    if (error) std::rethrow_exception(error);
}

void TQR4BaseSession::WipeSecrets() noexcept {
    FCryptoParams.Clear();
    FConnectParams.CryptoInfo.Clear();
    // Wiped before the record is reset, since a plain assignment need not overwrite the old
    // characters.
    WipeAnsiString(FConnectParams.RemoteHost);
    FConnectParams = TQR4ConnectParams();
}

void TQR4BaseSession::CreateDatabase() { RaiseQR4Error(QR4ErrSessionCreateDatabase, MsgOperationNotSupported); }
void TQR4BaseSession::DeleteDatabase() { RaiseQR4Error(QR4ErrSessionDeleteDatabase, MsgOperationNotSupported); }
void TQR4BaseSession::RenameDatabase(const std::string&) {
    RaiseQR4Error(QR4ErrSessionRenameDatabase, MsgOperationNotSupported);
}

void TQR4BaseSession::ReceiveData(const void*, int32_t) {}
void TQR4BaseSession::OnDisconnect() {}
void TQR4BaseSession::RemoveAllLocks() {}
void TQR4BaseSession::ClearCache() {}

TQR4SessionNamedObject* TQR4BaseSession::GetNamedObject(const std::string& ObjectName) const {
    // The match is case-sensitive, so "Seq" and "SEQ" are two entries.
    for (const auto& object : FSessionNamedObjectList)
        if (object->Name() == ObjectName) return object.get();
    return nullptr;
}

void TQR4BaseSession::SetSequenceValue(const std::string& Name, int64_t Value) {
    // The list holds sequence values only.
    if (auto* object = static_cast<TQR4SessionNamedObjectSequenceValue*>(GetNamedObject(Name))) {
        // Setting "A" to 5 and then to 6 leaves one entry holding 6.
        object->SetValue(Value);
        return;
    }
    FSessionNamedObjectList.push_back(std::make_unique<TQR4SessionNamedObjectSequenceValue>(Name, Value));
}

}  // namespace qr4
