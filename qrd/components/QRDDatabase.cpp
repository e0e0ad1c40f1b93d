/*
 * Turns the component's properties into a connected engine handle and forwards operations to it.
 * Open resolves the session, then either borrows a handle already open in that session or builds,
 * connects and publishes its own; Close tells the session, closes the datasets and gives the
 * handle up last. Guarded operations go through CheckActive, which also carries out a
 * lost-connection report that a network thread left behind. That report and the gate for incoming
 * messages live in TClientEvents under its own mutex, while the open count has a separate one.
 * During opening, CheckSessionName must run before FSession is used.
 */
#include "qrd/components/QRDDatabase.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDClientMessages.h"
#include "qrd/core/base/QRDBase.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgEngineNotInitialized = 64787;  // "Database Engine is not initialized"
constexpr char16_t NotSupportedText[] = u"Error - operation is not supported";
constexpr char16_t NotOpenedText[] = u"Database is not opened";
// Three checks raise this text and append a digit that tells them apart: 2 from CheckInactive, 3
// from ValidateName, 4 from CheckNotOpen.
constexpr char16_t OpenDatabaseText[] = u"Cannot perform this operation on an open database";

// Platform exceptions carry their text as UTF-16 and give it unchanged; for other exceptions
// what() is taken as UTF-8 and widened.
std::u16string MessageOf(const std::exception& E) {
    if (const auto* e = dynamic_cast<const platform::Exception*>(&E)) return e->Message();
    return platform::Utf8ToWide(E.what());
}

// Frees a handle without raising: disconnected first when connected.
void FreeHandle(TQRDBaseSession* Handle) noexcept {
    if (Handle == nullptr) return;
    try {
        if (Handle->Connected()) Handle->SetConnected(false);
    } catch (const std::exception&) {
    }
    // Reached even when disconnecting raised, so a failed disconnect does not leak the session
    // object.
    delete Handle;
}

struct HandleDeleter {
    void operator()(TQRDBaseSession* Handle) const noexcept { FreeHandle(Handle); }
};

// The session's counted lock for a scope.
class SessionScope {
public:
    explicit SessionScope(TQRDSession* Session) : FSession(Session) { FSession->LockSession(true); }
    ~SessionScope() { FSession->UnlockSession(); }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

private:
    TQRDSession* FSession;
};

}  // namespace

void SetClientSessionFactory(std::function<TQRDBaseSession*(TQRDDatabase* Owner)> Factory) {
    TQRDCreators::SetClientSession(std::move(Factory));
}

namespace {

std::mutex EventDispatcherLock;
// The function-local static is built on first use, so a dispatcher can be registered from another
// unit's static initialization. Callers hold EventDispatcherLock while they touch the returned
// reference.
TQRDEventDispatcher& EventDispatcher() {
    static TQRDEventDispatcher dispatcher;
    return dispatcher;
}

// Returns a copy so that the caller can run the dispatcher after the lock is released; a
// replacement set meanwhile then neither waits for that call nor destroys the function under it.
TQRDEventDispatcher CurrentEventDispatcher() {
    std::lock_guard guard(EventDispatcherLock);
    return EventDispatcher();
}

// The client's connection editor when the client registered one (Created says so),
// else the plain one.
std::unique_ptr<TQRDConnectionParamsEditor> MakeConnectionParams(bool& Created) {
    // The constructor passes FConnectionParamsCreated here. That member is declared ahead of
    // FConnectionParams, so its default false is stored first and cannot overwrite the answer
    // given here; swapping the two declarations would lose it.
    Created = false;
    if (TQRDCreators::ConnectionEditorCreator()) {
        std::unique_ptr<TQRDConnectionParamsEditor> editor(TQRDCreators::CreateConnectionEditor());
        // A registered creator may still return null; the plain editor is then used and Created
        // stays false, which lets SetLocalDatabase try again later.
        if (editor != nullptr) {
            Created = true;
            return editor;
        }
    }
    return std::make_unique<TQRDConnectionParamsEditor>();
}

}  // namespace

void SetDatabaseEventDispatcher(TQRDEventDispatcher Dispatcher) {
    std::lock_guard guard(EventDispatcherLock);
    EventDispatcher() = std::move(Dispatcher);
}

// Held by shared_ptr so that a posted task can find out whether the component still exists.
// Pending and Reported are separate because they end at different times: the first report sets
// both, RunPendingDisconnect clears only Pending, and Reported stays set until the next handle is
// opened, so a second report about the same connection is ignored even after the first was
// handled.
struct TQRDDatabase::TClientEvents {
    std::mutex Lock;
    TQRDDatabase* Owner = nullptr;  // nil once the component is being destroyed
    bool Receiving = false;  // a client handle of this component is open
    bool Pending = false;
    bool Reported = false;  // a report of this handle was taken; later ones are dropped
    bool ServerShutdown = false;
};

// ---- Lifecycle -------------------------------------------------------------------

TQRDDatabase::TQRDDatabase(platform::TComponent* AOwner)
    : platform::TComponent(AOwner),
      FBackupParams(std::make_unique<TQRDBackupParamsEditor>()),
      FConnectionParams(MakeConnectionParams(FConnectionParamsCreated)),
      FClientEvents(std::make_shared<TClientEvents>()),
      FLockParamsEditor(std::make_unique<TQRDLockParamsEditor>()),
      FOptionsEditor(std::make_unique<TQRDOptionsEditor>()),
      FCryptoParamsEditor(std::make_unique<TQRDCryptoParamsEditor>()) {
    FClientEvents->Owner = this;
    // A generated name lets a component that was never named pass CheckDatabaseName and keeps it
    // from clashing with its neighbours in the session.
    FDatabaseName = platform::WideToUtf8(MakeUniqueName(u"QuorandelDB_"));
    // A component owned by a session attaches to that session, any other to the default one. When
    // there is no default session either, FSession stays null and CheckSessionName has to attach
    // it later.
    FSession = dynamic_cast<TQRDSession*>(AOwner);
    if (FSession == nullptr) FSession = QRDMain::DefaultSession();
    if (FSession != nullptr) {
        FSessionName = FSession->SessionName();
        FSession->AddDatabase(this);
    }
}

TQRDDatabase::~TQRDDatabase() {
    Destroying();
    FDestroying = true;
    {
        // A task posted for a report now finds no component, and none runs in Close.
        std::lock_guard guard(FClientEvents->Lock);
        FClientEvents->Owner = nullptr;
        FClientEvents->Pending = false;
        FClientEvents->Receiving = false;
    }
    // Close runs event handlers and engine code that may raise, and an exception must not leave a
    // destructor. Removal from the session comes afterwards because Close still notifies FSession
    // and walks its databases.
    try {
        Close();
    } catch (const std::exception&) {
    }
    if (FSession != nullptr) FSession->RemoveDatabase(this);
}

bool TQRDDatabase::IsDestroying() const { return FDestroying; }

void TQRDDatabase::Loaded() {
    platform::TComponent::Loaded();
    // SetConnected only records its value while the component loads, since the name, file and
    // session may not have been read yet. The recorded wish is carried out here; without one, only
    // the session name stored during loading is resolved.
    if (FStreamedConnected)
        Open();
    else
        CheckSessionName(false);
}

void TQRDDatabase::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    // A session being removed takes its connection with it. Close goes first because it still
    // needs FSession for the dbClose notice and for finding components that share the handle. The
    // default session is left out of this.
    if (Operation == platform::opRemove && AComponent == FSession && FSession != nullptr && !FSession->IsDefault()) {
        Close();
        FSession = nullptr;
        FSessionName.clear();
    }
}

int32_t TQRDDatabase::RefCount() const {
    std::lock_guard guard(FThreadSyncRefCount);
    return FRefCount;
}

int32_t TQRDDatabase::ReleaseRef() {
    std::lock_guard guard(FThreadSyncRefCount);
    // The count stops at zero: 3 becomes 2, while 0 stays 0. Nothing is closed here; the caller
    // decides that from the returned count.
    FRefCount = FRefCount < 1 ? 0 : FRefCount - 1;
    return FRefCount;
}

// ---- Checks ------------------------------------------------------------------------

void TQRDDatabase::CheckDatabaseName() {
    // A temporary database may go without a name.
    if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError(u"Database name missing", this);
}

// Attaches the component to the session that FSessionName stands for. With Required set, a missing
// session list is an error and the session is activated at the end; without it, this is a quiet
// attempt that leaves FSession as it was when nothing is found.
void TQRDDatabase::CheckSessionName(bool Required) {
    TQRDSessionList* list = QRDMain::SessionList();
    if (list == nullptr) {
        // The components were shut down: nothing can be opened any more.
        if (Required) RaiseQRDError(QRDErrEngineNotInitialized, MsgEngineNotInitialized);
        return;
    }
    TQRDSession* session = Required ? list->GetSession(FSessionName) : list->FindSession(FSessionName);
    if (session != nullptr && session != FSession) {
        // Leaves the old session's list before joining the new one, so the component is not
        // registered in both. The move comes before ValidateName because that check searches
        // whatever session FSession points to.
        if (FSession != nullptr) FSession->RemoveDatabase(this);
        FSession = session;
        session->AddDatabase(this);
        try {
            ValidateName(FDatabaseName);
        } catch (...) {
            // On a clash the component stays in the new session but loses its name, so a later
            // Open raises "Database name missing" unless the database is temporary or a new name
            // is set.
            FDatabaseName.clear();
            throw;
        }
    }
    if (Required && FSession != nullptr) FSession->SetActive(true);
}

void TQRDDatabase::CheckInactive() {
    if (Connected()) platform::DatabaseError(std::u16string(OpenDatabaseText) + u" 2", this);
}

void TQRDDatabase::CheckNotOpen() {
    if (FHandle != nullptr) platform::DatabaseError(std::u16string(OpenDatabaseText) + u" 4", this);
}

void TQRDDatabase::SetLocalDatabase(bool Value) {
    FLocalDatabase = Value;
    // Nothing to do for a local database, when the editor already came from the client's creator,
    // or when no creator is registered.
    if (Value || FConnectionParamsCreated || !TQRDCreators::ConnectionEditorCreator()) return;
    bool created = false;
    std::unique_ptr<TQRDConnectionParamsEditor> editor = MakeConnectionParams(created);
    if (!created) return;
    // The values are copied before the old editor is destroyed, so settings made earlier survive
    // the switch. A pointer taken from ConnectionParams() before this call is no longer valid
    // after it.
    editor->Assign(FConnectionParams.get());
    FConnectionParams = std::move(editor);
    FConnectionParamsCreated = true;
}

void TQRDDatabase::CheckActive() {
    // A waiting lost-connection report is handled before the test, so its events and the closing
    // of the datasets come ahead of the operation that was asked for.
    RunPendingDisconnect();
    if (!Connected()) platform::DatabaseError(NotOpenedText, this);
}

// Refuses a name that another component of the session is using. The same name is accepted when
// both components share handles, or when the other has no counted open; for example, a namesake
// with RefCount 1 blocks the name unless both have HandleShared set.
void TQRDDatabase::ValidateName(const std::string& Name) {
    if (FSkipDatabaseNameCheck || Name.empty() || FSession == nullptr) return;
    TQRDDatabase* other = FSession->DoFindDatabase(Name, FInMemory, FTemporary, nullptr);
    if (other == nullptr || other == this || (other->FHandleShared && FHandleShared)) return;
    const int32_t count = other->RefCount();
    if (count == 0) return;
    // The text has a fixed length: 13 + 8 + 9 + 8 = 38 characters and the terminator. Masking each
    // address to its low 32 bits is what keeps it at eight hex digits, so 64 bytes are enough.
    char identities[64];
    std::snprintf(identities, sizeof(identities), "\r\nDatabase = %.8X\r\nSelf = %.8X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(other) & 0xFFFFFFFFu),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
    std::u16string text = std::u16string(OpenDatabaseText) + u" 3\r\nTemporary = " +
                          (other->FTemporary ? u"True" : u"False") + u"\r\nRefCount = " +
                          platform::Utf8ToWide(std::to_string(count)) + u"\r\nName = " + platform::Utf8ToWide(Name) +
                          platform::Utf8ToWide(identities);
    platform::DatabaseError(text);
}

// ---- Connection ----------------------------------------------------------------------

std::unique_ptr<TQRDBaseSession> TQRDDatabase::CreateHandle() {
    // The unique_ptr here deletes without calling SetConnected(false), which suits a handle that
    // has not been connected yet. Once connected, a handle has to go through FreeHandle.
    std::unique_ptr<TQRDBaseSession> handle;
    if (FLocalDatabase) {
        auto local = std::make_unique<TQRDLocalSession>();
        local->SetInMemory(FInMemory);
        local->SetDatabaseName(FDatabaseName);
        local->SetSessionName(FSessionName);
        // In-memory wins when both flags are set, so the session is not told to be temporary as
        // well.
        local->SetTemporary(FTemporary && !FInMemory);
        // In-memory and temporary databases pass their database name in place of a file name; only
        // an ordinary one uses FDatabaseFileName.
        local->SetDatabaseFileName(FInMemory || FTemporary ? FDatabaseName : FDatabaseFileName);
        local->SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
        handle = std::move(local);
    } else {
        try {
            // The factory is given this component so that it can bind the client session's events
            // to it.
            handle.reset(TQRDCreators::CreateClientSession(this));
        } catch (const platform::EAbstractError&) {
            platform::DatabaseError(NotSupportedText);  // no client library registered
        }
        if (handle == nullptr) platform::DatabaseError(u"Cannot create database", this);
        // A client session takes its database name from the connection editor. FDatabaseName only
        // identifies the component within its session.
        handle->SetDatabaseName(FConnectionParams->DatabaseName());
        handle->SetSessionName(FSessionName);
        handle->ConnectParams() = FConnectionParams->GetConnectParams();
    }
    // These are filled in for both kinds of handle and before the caller connects it, as
    // connecting has to see them.
    handle->LockParams() = FLockParamsEditor->GetLockParams();
    handle->Options() = FOptionsEditor->GetOptions();
    handle->CryptoParams() = FCryptoParamsEditor->GetCryptoParams();
    // Set only when true, so that otherwise the handle keeps its own default.
    if (FCaseInsensitive) handle->SetCaseInsensitive(true);
    // Marks the handle as belonging to this session; SetHandle compares this value before it
    // accepts a handle.
    if (FSession != nullptr) handle->SetSessionComponentManager(FSession->Handle());
    return handle;
}

void TQRDDatabase::DestroyHandle() {
    TQRDBaseSession* handle = FHandle;
    // Cleared before the handle is freed, so code that runs during the disconnect finds
    // Connected() false and cannot reach a half-destroyed session.
    FHandle = nullptr;
    FreeHandle(handle);
}

// Connects on the first call; on an open database it only raises the count. Two calls leave
// RefCount at 2, yet a single Close still disconnects.
void TQRDDatabase::Open() {
    RunPendingDisconnect();
    if (FHandle == nullptr) {
        // Runs ahead of the name and session checks, so a handler can still set the properties
        // they look at.
        if (BeforeConnect) BeforeConnect(this);
        CheckDatabaseName();
        CheckSessionName(true);
        TQRDBaseSession* shared =
            FHandleShared ? FSession->FindSharedHandle(FDatabaseName, FInMemory, FTemporary) : nullptr;
        if (shared != nullptr) {
            FHandle = shared;
            // Marks the handle as borrowed: Close then only forgets it, and the component that
            // made it deletes it.
            FAcquiredHandle = true;
        } else {
            // The session lock is taken by hand from here on, so each way out of this branch,
            // including every catch, has to call UnlockSession.
            FSession->LockSession(true);
            std::unique_ptr<TQRDBaseSession> handle;
            // The text is kept so that the lock can be released before the error is raised again
            // with the component's own message in front of it.
            std::u16string cause;
            try {
                handle = CreateHandle();
            } catch (const std::exception& e) {
                cause = MessageOf(e);
            }
            if (handle == nullptr) {
                FSession->UnlockSession();
                platform::DatabaseError(u"Database open error\r\n" + cause, this);
            }
            {
                // Reports of an earlier handle are done with; this one's may come as
                // soon as it connects.
                std::lock_guard guard(FClientEvents->Lock);
                FClientEvents->Pending = false;
                FClientEvents->Reported = false;
                // Must be set before connecting, or a message arriving right after the connect
                // would be dropped. It stays false for a local database, which receives none.
                FClientEvents->Receiving = !FLocalDatabase;
            }
            try {
                // A local session is told how to open its file. A client session is not: its
                // Exclusive value is read back after connecting instead.
                if (FLocalDatabase) {
                    handle->SetReadOnly(FReadOnly);
                    handle->SetExclusive(FExclusive);
                }
                handle->SetConnected(true);
                // The property now shows the mode the handle is really in, which may differ from
                // what was requested.
                FReadOnly = handle->ReadOnly();
                if (!FLocalDatabase) FExclusive = handle->Exclusive();
            } catch (const std::exception&) {
                {
                    std::lock_guard guard(FClientEvents->Lock);
                    FClientEvents->Receiving = false;
                }
                // The partly connected handle is torn down while the session is still locked, and
                // FHandle was never set, so the component remains closed.
                FreeHandle(handle.release());
                FSession->UnlockSession();
                throw;
            }
            // Published only after the connect succeeded; Connected() tests nothing but this
            // pointer.
            FHandle = handle.release();
            try {
                // The editors take over the values of the open database, replacing what was set on
                // them before.
                FOptionsEditor->SetOptions(FHandle->Options());
                FCryptoParamsEditor->SetCryptoParams(FHandle->CryptoParams());
                FSession->DBNotify(dbOpen, this);
            } catch (const std::exception&) {
                FSession->UnlockSession();
                throw;
            }
            FSession->UnlockSession();
        }
        if (AfterConnect) AfterConnect(this);
    }
    // Counted last, so an open that raised at an earlier step adds nothing, and an AfterConnect
    // handler still sees the old count.
    std::lock_guard guard(FThreadSyncRefCount);
    ++FRefCount;
}

void TQRDDatabase::Close() {
    RunPendingDisconnect();
    if (FHandle == nullptr) return;
    {
        // Incoming messages are cut off first, so none that arrives from here on is delivered to a
        // component that is closing.
        std::lock_guard guard(FClientEvents->Lock);
        FClientEvents->Receiving = false;
    }
    if (BeforeDisconnect) BeforeDisconnect(this);
    if (FSession != nullptr) FSession->DBNotify(dbClose, this);
    // The datasets are closed while FHandle still points to a live session, which they may need in
    // order to disconnect.
    CloseDataSets();
    if (FAcquiredHandle) {
        FAcquiredHandle = false;
        FHandle = nullptr;
    } else {
        // Components of the session that took this handle over lose it first.
        if (FSession != nullptr)
            for (int32_t i = FSession->DatabaseCount() - 1; i >= 0; --i) {
                TQRDDatabase* other = FSession->Databases(i);
                if (other != nullptr && other != this && other->FAcquiredHandle && other->FHandle == FHandle)
                    other->Close();
            }
        DestroyHandle();
    }
    {
        std::lock_guard guard(FThreadSyncRefCount);
        // Drops every outstanding open at once: after three Opens, one Close brings the count from
        // 3 to 0.
        FRefCount = 0;
    }
    if (AfterDisconnect) AfterDisconnect(this);
}

void TQRDDatabase::SetConnected(bool Value) {
    if (ComponentState().Contains(platform::csLoading)) {
        FStreamedConnected = Value;
        return;
    }
    // Setting true on an open database does nothing, whereas calling Open again would add to the
    // count.
    if (Value == Connected()) return;
    if (Value)
        Open();
    else
        Close();
}

// The caller keeps ownership of Value and must leave it alive until this component has closed,
// since Close only forgets a handle marked as acquired.
void TQRDDatabase::SetHandle(TQRDBaseSession* Value) {
    if (Connected()) Close();
    if (Value == nullptr) return;
    CheckDatabaseName();
    CheckSessionName(true);
    // CheckSessionName above has made sure that FSession is set and active before its handle is
    // compared.
    if (Value->SessionComponentManager() != FSession->Handle())
        platform::DatabaseError(u"Database handle owned by a different session", this);
    FHandle = Value;
    FSession->DBNotify(dbOpen, this);
    FAcquiredHandle = true;
}

void TQRDDatabase::CloseDataSets() {
    // Works from the back and reads the list afresh on each turn, because Disconnect normally
    // removes the dataset from it through RemoveDataset. Afterwards only the pointer value is
    // compared, so a dataset that was deleted meanwhile is not touched.
    while (!FDataSets.empty()) {
        TQRDBoundDataSet* last = FDataSets.back();
        last->Disconnect();
        // A dataset that stayed bound is let go here, so that the loop ends.
        if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
    }
}

void TQRDDatabase::AddDataSet(TQRDBoundDataSet* DataSet) {
    // Binding twice keeps one entry, so a single RemoveDataset is enough to unbind.
    if (DataSet != nullptr && std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end())
        FDataSets.push_back(DataSet);
}

void TQRDDatabase::RemoveDataset(TQRDBoundDataSet* DataSet) {
    auto at = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
    if (at != FDataSets.end()) FDataSets.erase(at);
}

// ---- Properties ------------------------------------------------------------------------

void TQRDDatabase::SetDatabaseName(const std::string& Value) {
    if (Value == FDatabaseName) return;
    // With the check skipped, the name changes even on an open database, without closing it or
    // looking for clashes.
    if (!FSkipDatabaseNameCheck) {
        if (Connected()) Close();
        if (!ComponentState().Contains(platform::csLoading)) {
            CheckNotOpen();
            // Validated before it is stored, so a refused name leaves the old one in place,
            // although the database has been closed by then.
            ValidateName(Value);
        }
    }
    FDatabaseName = Value;
}

void TQRDDatabase::SetInMemory(bool Value) {
    if (Value == FInMemory) return;
    if (Connected()) {
        Close();
        if (!ComponentState().Contains(platform::csLoading)) {
            CheckNotOpen();
            ValidateName(FDatabaseName);
        }
    }
    FInMemory = Value;
}

void TQRDDatabase::SetSessionName(const std::string& Value) {
    if (ComponentState().Contains(platform::csLoading)) {
        FSessionName = Value;
        return;
    }
    // Comes before the comparison, so on an open database even assigning the present name raises.
    CheckNotOpen();
    if (Value == FSessionName) return;
    FSessionName = Value;
    // Looks the session up at once, but does not demand that it exists; Open does that later. A
    // component being destroyed is not attached to another session.
    if (!FDestroying) CheckSessionName(false);
}

void TQRDDatabase::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection) return;
    FKeepConnection = Value;
    // A connection can outlive its last release: ReleaseRef brings the count to 0 without closing.
    // Turning KeepConnection off ends such an idle connection, while one still counted stays open.
    if (!Value && RefCount() == 0) Close();
}

void TQRDDatabase::SetDatabaseFileNameAnsi(const std::string& Value) {
    // A different file name cannot apply to the open handle, so the database is closed first. The
    // two setters clear each other's name, leaving only the last one set in effect.
    if (!ComponentState().Contains(platform::csLoading) && Value != FDatabaseFileName) Close();
    FDatabaseFileName = Value;
    FDatabaseFileNameUnicode.clear();
}

void TQRDDatabase::SetDatabaseFileNameUnicode(const std::u16string& Value) {
    if (!ComponentState().Contains(platform::csLoading) && Value != FDatabaseFileNameUnicode) Close();
    FDatabaseFileNameUnicode = Value;
    FDatabaseFileName.clear();
}

void TQRDDatabase::SetCaseInsensitive(bool Value) {
    // Remembered for the next CreateHandle and applied to the present handle at once. Bound
    // datasets are told only when the database is local.
    FCaseInsensitive = Value;
    if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
    if (FLocalDatabase)
        for (TQRDBoundDataSet* dataSet : FDataSets) dataSet->SetCaseInsensitive(Value);
}

double TQRDDatabase::FormatVersion() { return FHandle != nullptr ? FHandle->GetFormatVersion() : 6.0; }

// ---- Guarded calls ------------------------------------------------------------------------

void TQRDDatabase::FlushFileBuffers() {
    // CheckActive either raises or leaves FHandle non-null, so the guarded calls below use the
    // handle without testing it again.
    CheckActive();
    FHandle->FlushFileBuffers();
}

void TQRDDatabase::StartTransaction() {
    // The call goes to the handle, not to this component. Components sharing one handle therefore
    // act on the same session, and a Commit or Rollback through one of them reaches what another
    // started.
    CheckActive();
    FHandle->StartTransaction();
}

void TQRDDatabase::Commit(bool FlushFileBuffers) {
    CheckActive();
    FHandle->Commit(FlushFileBuffers);
}

void TQRDDatabase::Rollback() {
    CheckActive();
    FHandle->Rollback();
}

bool TQRDDatabase::InTransaction() {
    CheckActive();
    return FHandle->GetInTransaction();
}

std::u16string TQRDDatabase::GetTableComment(const std::u16string& TableName) {
    CheckActive();
    return FHandle->GetTableComment(TableName);
}

void TQRDDatabase::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    CheckActive();
    FHandle->SetTableComment(TableName, Comment);
}

void TQRDDatabase::CreateStoredFunction(const std::u16string& SQLScript) {
    CheckActive();
    FHandle->CreateStoredFunction(SQLScript);
}

void TQRDDatabase::DropStoredFunction(const std::u16string& FunctionName) {
    CheckActive();
    FHandle->DropStoredFunction(FunctionName);
}

void TQRDDatabase::AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) {
    CheckActive();
    FHandle->AlterStoredFunction(FunctionName, NewSQLScript);
}

void TQRDDatabase::AlterStoredFunctionRename(TQRDBaseSession* /*Session*/, const std::u16string& FunctionName,
                                             const std::u16string& NewFunctionName) {
    CheckActive();
    FHandle->AlterStoredFunctionRename(FunctionName, NewFunctionName);
}

bool TQRDDatabase::ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue,
                                         TQRDSQLParams* Params) {
    CheckActive();
    return FHandle->ExecuteStoredFunction(FunctionName, ResultValue, Params);
}

std::u16string TQRDDatabase::FindStoredFunction(const std::u16string& FunctionName) {
    CheckActive();
    return FHandle->FindStoredFunction(FunctionName);
}

void TQRDDatabase::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                      std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) {
    CheckActive();
    FHandle->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDDatabase::GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                      bool SortNamesByAlphabet) {
    CheckActive();
    FHandle->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDDatabase::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    CheckActive();
    FHandle->ExportStoredFunctionsToSQL(SQL);
}

void TQRDDatabase::CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                              TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) {
    CheckActive();
    FHandle->CreateView(ViewName, SelectStatement, Columns, bWithCheckOption, Comment);
}

void TQRDDatabase::DropView(const std::u16string& ViewName, bool bCascade) {
    CheckActive();
    FHandle->DropView(ViewName, bCascade);
}

void TQRDDatabase::RemoveAllLocks() {
    // Unlike the guarded calls, this and ClearCache do not run a waiting disconnect report.
    if (FHandle != nullptr) FHandle->RemoveAllLocks();
}

void TQRDDatabase::ClearCache() {
    if (FHandle != nullptr) FHandle->ClearCache();
}

// The limit lies just under 5.1, so a stored 5.1 that is a rounding step low still passes while
// 5.0 does not. A closed database passes too, because FormatVersion answers 6.0 without a handle.
bool TQRDDatabase::IsStoredFunctionManagerExists() { return FInMemory || FormatVersion() >= 5.099999999; }

// ---- Record-event relays ---------------------------------------------------------------------

void TQRDDatabase::DoBeforeInsertRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                        const TQRDArrayOfTQRDVariant& FieldValues, bool& Abort) {
    // Reset before the handler runs, so without a handler the operation goes ahead, whatever the
    // caller's variable held. The other Before relays do the same.
    Abort = false;
    if (BeforeInsertRecord) BeforeInsertRecord(Sender, TableName, FieldValues, Abort);
}

void TQRDDatabase::DoAfterInsertRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                       const TQRDArrayOfTQRDVariant& FieldValues) {
    if (AfterInsertRecord) AfterInsertRecord(Sender, TableName, FieldValues);
}

void TQRDDatabase::DoBeforeUpdateRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                        const TQRDArrayOfTQRDVariant& OldFieldValues,
                                        const TQRDArrayOfTQRDVariant& NewFieldValues, bool& Abort) {
    Abort = false;
    if (BeforeUpdateRecord) BeforeUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues, Abort);
}

void TQRDDatabase::DoAfterUpdateRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                       const TQRDArrayOfTQRDVariant& OldFieldValues,
                                       const TQRDArrayOfTQRDVariant& NewFieldValues) {
    if (AfterUpdateRecord) AfterUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues);
}

void TQRDDatabase::DoBeforeDeleteRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                        const TQRDArrayOfTQRDVariant& FieldValues, bool& Abort) {
    Abort = false;
    if (BeforeDeleteRecord) BeforeDeleteRecord(Sender, TableName, FieldValues, Abort);
}

void TQRDDatabase::DoAfterDeleteRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                                       const TQRDArrayOfTQRDVariant& FieldValues) {
    if (AfterDeleteRecord) AfterDeleteRecord(Sender, TableName, FieldValues);
}

void TQRDDatabase::DoBeforeExecuteSQL(TQRDQuery* Query, bool& Abort) {
    Abort = false;
    if (BeforeExecuteSQL) BeforeExecuteSQL(Query, Abort);
}

void TQRDDatabase::DoAfterExecuteSQL(TQRDQuery* Query) {
    if (AfterExecuteSQL) AfterExecuteSQL(Query);
}

void TQRDDatabase::DoProgress(TQRDDatabaseOperation Operation, double Progress, bool& Abort) {
    // Abort is not reset here, unlike in the Before relays: without a handler, or when the handler
    // leaves it alone, the caller's value stands.
    if (OnProgress) OnProgress(this, Progress, Operation, Abort);
}

// ---- Client messages ---------------------------------------------------------------------------

void TQRDDatabase::SendBuiltMessage(platform::TMemoryStream& Message) {
    const int64_t size = Message.GetSize();
    // The handle takes a 32-bit size, so anything above 2,147,483,647 bytes is refused before the
    // narrowing cast could change it.
    if (size > INT32_MAX) platform::DatabaseError(NotSupportedText);
    FHandle->SendMessage(reinterpret_cast<const char*>(Message.Memory()), static_cast<int32_t>(size));
}

void TQRDDatabase::SendMessage(const std::string& Text) {
    // The open check comes first, so a closed local database reports that it is not opened, not
    // that the operation is unsupported.
    CheckActive();
    if (FLocalDatabase) platform::DatabaseError(NotSupportedText);
    platform::TMemoryStream message;
    BuildClientMessage(message, Text);
    SendBuiltMessage(message);
}

void TQRDDatabase::SendMessage(const std::u16string& Text) {
    CheckActive();
    if (FLocalDatabase) platform::DatabaseError(NotSupportedText);
    platform::TMemoryStream message;
    BuildClientMessage(message, Text);
    SendBuiltMessage(message);
}

void TQRDDatabase::SendMessage(const char* Buffer, int32_t Size) {
    CheckActive();
    if (FLocalDatabase) platform::DatabaseError(NotSupportedText);
    platform::TMemoryStream message;
    BuildClientMessage(message, Buffer, Size);
    SendBuiltMessage(message);
}

void TQRDDatabase::SendMessage(platform::TStream* Stream) {
    CheckActive();
    if (FLocalDatabase) platform::DatabaseError(NotSupportedText);
    platform::TMemoryStream message;
    // A null stream is not an error: the message stays empty and is passed on with size 0.
    if (Stream != nullptr) BuildClientMessage(message, *Stream);
    SendBuiltMessage(message);
}

void TQRDDatabase::DoReceiveMessage(std::unique_ptr<uint8_t[]> Buffer, int32_t Size) {
    // On a network thread: nothing may be raised there, and a message that arrives
    // after the component closed has no one to go to.
    if (Buffer == nullptr) return;
    {
        // Held only for the test. The handlers run without it, because Close takes the same
        // non-recursive mutex and a handler that led there would deadlock.
        std::lock_guard guard(FClientEvents->Lock);
        if (!FClientEvents->Receiving) return;
    }
    TQRDClientMessageHandlers handlers{OnReceiveTextMessage, OnReceiveUnicodeTextMessage, OnReceiveBinaryMessage,
                                       OnReceiveStreamMessage};
    // Buffer is freed when this call returns, so a handler has to copy whatever it wants to keep.
    ParseClientMessage(Buffer.get(), Size, handlers);
}

void TQRDDatabase::DoDisconnectRemoteDatasets(bool ServerShutdown) {
    std::shared_ptr<TClientEvents> pending = FClientEvents;
    {
        std::lock_guard guard(pending->Lock);
        // Setting both flags under the same lock as this test lets just one of several
        // simultaneous reports through.
        if (pending->Owner == nullptr || pending->Pending || pending->Reported) return;
        pending->Pending = true;
        pending->Reported = true;
        pending->ServerShutdown = ServerShutdown;
    }
    TQRDEventDispatcher dispatcher = CurrentEventDispatcher();
    // Without a dispatcher Pending stays set, and the next Open, Close or CheckActive picks the
    // report up.
    if (!dispatcher) return;
    // A queued task holds the state weakly, so it does not keep it alive after the component has
    // gone.
    std::weak_ptr<TClientEvents> weak = pending;
    try {
        dispatcher([weak] {
            std::shared_ptr<TClientEvents> alive = weak.lock();
            if (alive == nullptr) return;  // the component is gone
            TQRDDatabase* owner;
            {
                std::lock_guard guard(alive->Lock);
                // The pointer is used after the lock is released. This relies on the dispatcher
                // running the task on the thread that also destroys the component, so that the
                // component cannot disappear in between.
                owner = alive->Owner;
            }
            if (owner != nullptr) owner->RunPendingDisconnect();
        });
    } catch (const std::exception&) {
        // Not posted: the report waits for the component's next operation.
    }
}

void TQRDDatabase::RunPendingDisconnect() {
    bool serverShutdown;
    {
        std::lock_guard guard(FClientEvents->Lock);
        if (!FClientEvents->Pending) return;
        // Cleared before any event runs, so a handler that calls Close or a guarded operation
        // comes back here and returns at once. It also makes the posted task harmless when another
        // call has already handled the report.
        FClientEvents->Pending = false;
        serverShutdown = FClientEvents->ServerShutdown;
    }
    // A report that is only reached after the database was closed is dropped without events.
    if (FLocalDatabase || !Connected()) return;
    TNotifyEvent& before = serverShutdown ? BeforeServerShutdown : BeforeConnectionLost;
    TNotifyEvent& after = serverShutdown ? AfterServerShutdown : AfterConnectionLost;
    if (before) before(this);
    try {
        // Only the datasets are closed. FHandle stays, so Connected() remains true until Close is
        // called.
        CloseDataSets();
    } catch (...) {
        // The After event is raised even when closing a dataset failed, so handlers see a matched
        // pair; the error then goes on to the caller.
        if (after) after(this);
        throw;
    }
    if (after) after(this);
}

void TQRDDatabase::DoError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) {
    // Runs directly on the calling thread; unlike the disconnect report, it is not posted through
    // the dispatcher.
    if (OnError) OnError(this, ErrorCode, NativeError, ErrorMessage);
}

}  // namespace qrd
