// The disk database object's questions on its file, also while no session has it
// open, the database appended to an executable, and the layer's start-up.

#include <sys/stat.h>

#include <mutex>

#include "platform/os/FileIdentity.h"
#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDTempEngineTables.h"

namespace qrd {
namespace {

constexpr int32_t MsgCannotCreateFile = 64950;  // "Cannot create file. FileName = %s"

}  // namespace

// Asks the page manager of the open file when there is one. Otherwise a temporary manager opens
// the file read-only and goes away on return, so Question must not hand out pointers into it.
// RaiseOpenError governs a failing open alone: Question runs outside the try, so its own errors
// reach the caller in both cases. The type of Failed is also the type of the answer.
template <class F>
auto TQRDDiskDatabaseData::WithFile(TQRDBaseSession* Session, bool RaiseOpenError, F&& Question,
                                    decltype(Question(nullptr)) Failed) {
    if (FDiskPageManager) return Question(FDiskPageManager.get());
    const std::string name = Session != nullptr ? Session->DatabaseFileName() : FDatabaseName;
    const std::u16string nameUnicode = Session != nullptr ? Session->DatabaseFileNameUnicode() : FDatabaseNameUnicode;
    auto manager = NewPageManager();
    try {
        bool readOnly = true;
        manager->OpenDatabase(name, nameUnicode, readOnly, false, true);
    } catch (...) {
        if (RaiseOpenError) throw;
        return Failed;
    }
    return Question(manager.get());
}

// Works with a page manager of its own and leaves FDiskPageManager aside. The directory has to be
// loaded before the list is opened, since it tells the first page of the table list.
bool TQRDDiskDatabaseData::TableExistsInClosedFile(TQRDBaseSession* Session, const std::u16string& TableName) {
    const std::string name = Session != nullptr ? Session->DatabaseFileName() : FDatabaseName;
    const std::u16string nameUnicode = Session != nullptr ? Session->DatabaseFileNameUnicode() : FDatabaseNameUnicode;
    auto manager = NewPageManager();
    // The crypto parameters go in before the open, because the directory and the table list are
    // read through this manager.
    manager->CryptoInfo() = Session != nullptr ? Session->CryptoParams() : FCryptoParams;
    bool readOnly = true;
    manager->OpenDatabase(name, nameUnicode, readOnly, false, false);
    TQRDSystemDirectory directory(manager.get());
    directory.LoadDirectory();
    TQRDTableListFile list(manager.get());
    list.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
    // The shared list is locked just for loading and searching it. Both ways out unlock it, and an
    // unlock that fails while an error is under way raises its own error in place of the first.
    if (!manager->LockTableList(false)) RaiseTableListLock(10614, false);
    bool exists = false;
    try {
        list.Load();
        exists = list.TableExists(TableName);
    } catch (...) {
        if (!manager->UnlockTableList()) RaiseTableListLock(10615, true);
        throw;
    }
    if (!manager->UnlockTableList()) RaiseTableListLock(10615, true);
    return exists;
}

void TQRDDiskDatabaseData::FlushFileBuffers() {
    if (FDiskPageManager) FDiskPageManager->FlushFileBuffers();
}

// The header is read again on each call, so the version comes from the file and not from an
// earlier read. As a failing open is raised, 0.0 serves here to fix the result type.
double TQRDDiskDatabaseData::GetFormatVersion(TQRDBaseSession* Session) {
    return WithFile(
        Session, true,
        [](TQRDDiskPageManager* manager) {
            manager->ReadDBHeader();
            return manager->DBHeader().Version;
        },
        0.0);
}

int32_t TQRDDiskDatabaseData::GetTotalPageCount(TQRDBaseSession* Session) {
    return WithFile(Session, true, [](TQRDDiskPageManager* manager) { return manager->GetTotalPageCount(); }, 0);
}

int32_t TQRDDiskDatabaseData::GetFreePageCount(TQRDBaseSession* Session) {
    return WithFile(Session, true, [](TQRDDiskPageManager* manager) { return manager->GetFreePageCount(); }, 0);
}

// Answers false for a plain file and also for one that cannot be opened, so false alone does not
// prove that the file is readable. An error while reading the header is still raised.
bool TQRDDiskDatabaseData::IsDatabaseEncrypted(TQRDBaseSession* Session) {
    return WithFile(
        Session, false,
        [](TQRDDiskPageManager* manager) {
            manager->ReadDBHeader();
            return manager->DBHeader().CryptoHeader.CryptoAlgorithm != 0;
        },
        false);
}

bool TQRDDiskDatabaseData::IsDatabaseEncryptedByPassword(TQRDBaseSession* Session) {
    return WithFile(
        Session, false,
        [](TQRDDiskPageManager* manager) {
            manager->ReadDBHeader();
            return manager->DBHeader().CryptoHeader.CryptoAskPassword == 1;
        },
        false);
}

bool TQRDDiskDatabaseData::IsCryptoParamsValid(TQRDBaseSession* Session) {
    // A file that cannot be opened here answers true: the connect that follows
    // reports the real failure.
    return WithFile(
        Session, false,
        [&](TQRDDiskPageManager* manager) {
            // This refers into the session itself, so its values have to be taken over before the
            // session's parameters are overwritten below.
            const TQRDCryptoInfo& asked = Session->CryptoParams();
            TQRDCryptoInfo params = manager->CryptoInfo();
            params.KeyInfo = asked.KeyInfo;
            params.SetPassword(asked.Password);
            params.InitVector = asked.InitVector;
            params.InitVectorSize = asked.InitVectorSize;
            params.UseInitVector = asked.UseInitVector;
            // Both the database object and the session get the merged parameters before the header
            // is looked at. They therefore stay changed when the answer is false.
            FCryptoParams = params;
            Session->CryptoParams() = params;
            manager->ReadDBHeader();
            const TQRDCryptoHeader& header = manager->DBHeader().CryptoHeader;
            // A file without encryption accepts whatever parameters were given.
            if (header.CryptoAlgorithm == 0) return true;
            return QRDCrypto::CheckCryptoHeader(header, Session->CryptoParams());
        },
        true);
}

void TQRDDiskDatabaseData::MakeExeDatabase(TQRDBaseSession* Session, const std::u16string& ExeFileName,
                                           const std::u16string& ExeDatabaseFileName) {
    const std::string databasePath = !Session->DatabaseFileName().empty()
                                         ? Session->DatabaseFileName()
                                         : platform::WideToUtf8(Session->DatabaseFileNameUnicode());
    const std::string exePath = platform::WideToUtf8(ExeFileName);
    const std::string targetPath = platform::WideToUtf8(ExeDatabaseFileName);
    // Creating the target would empty a source before it is read.
    const platform::FileIdentity target = platform::GetFileIdentity(targetPath);
    // Identities are compared instead of names, so a second path to the same file is caught too.
    // An existing target that is neither source passes and is created anew.
    if (target.Exists && (target.SameAs(platform::GetFileIdentity(exePath)) ||
                          target.SameAs(platform::GetFileIdentity(databasePath))))
        RaiseQRDError(10104, MsgCannotCreateFile, {ExeDatabaseFileName});
    TQRDFileStream exe(exePath, platform::fmOpenRead | platform::fmShareDenyNone);
    // Other writers are kept out while the database is copied; the executable is opened without
    // such a bar.
    TQRDFileStream database(databasePath, platform::fmOpenRead | platform::fmShareDenyWrite);
    TQRDFileStream result(targetPath, platform::fmCreate);
    // Each copy puts the positions back: the database goes after the executable.
    exe.SaveToStream(result);
    // After an executable of 1000 bytes the database starts at offset 1000. Without this step the
    // second copy would start at the beginning and overwrite the executable.
    result.SetPosition(result.Size());
    database.SaveToStream(result);
}

void TQRDDiskDatabaseData::RemoveDatabaseFromExe(TQRDBaseSession* Session) {
    if (FDiskPageManager) {
        FDiskPageManager->RemoveDatabaseFromExe(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
        return;
    }
    auto manager = NewPageManager();
    manager->RemoveDatabaseFromExe(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
}

// A missing file answers false even while a page manager exists. With an open manager the file's
// presence is enough; otherwise a temporary manager examines it.
bool TQRDDiskDatabaseData::IsQuorandelDatabaseFile(TQRDBaseSession* Session) {
    const std::string path = DatabaseFilePath(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (FDiskPageManager) return true;
    auto manager = NewPageManager();
    return manager->IsQuorandelDatabaseFile(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
}

// ---- Start-up -------------------------------------------------------------------

namespace {

// Lock guards the other two members. StartCount pairs start-ups with shut-downs, and Memory lives
// from the first start-up to the last shut-down.
struct TStorageTablesState {
    std::mutex Lock;
    int32_t StartCount = 0;
    std::unique_ptr<TQRDMemoryManagerHolder> Memory;
};

TStorageTablesState& StorageTablesState() {
    // Built at the first call, so a start-up that runs during static initialisation finds it
    // ready.
    static TStorageTablesState state;
    return state;
}

}  // namespace

void StartUpStorageTables() {
    TStorageTablesState& state = StorageTablesState();
    std::lock_guard guard(state.Lock);
    // Only the step from 0 to 1 does the work; later calls just add to the count and need a
    // shut-down of their own.
    if (state.StartCount++ > 0) return;
    state.Memory = std::make_unique<TQRDMemoryManagerHolder>();
    // Each call makes a new object and keeps no pointer to it, so freeing it is up to the
    // receiver. A kind other than Disk and Memory gets the temporary database.
    TQRDCreators::SetDatabaseData([](TQRDDatabaseDataKind Kind) -> TQRDDatabaseData* {
        if (Kind == TQRDDatabaseDataKind::Disk) return new TQRDDiskDatabaseData();
        if (Kind == TQRDDatabaseDataKind::Memory) return new TQRDMemoryDatabaseData();
        return new TQRDTemporaryDatabaseData();
    });
    StartUpBTree();
    StartUpMemEngine();
    StartUpTempEngine();
}

void ShutDownStorageTables() {
    TStorageTablesState& state = StorageTablesState();
    std::lock_guard guard(state.Lock);
    // The zero test comes before the decrement, so a shut-down without a start-up leaves the count
    // at 0. With two start-ups, the first shut-down goes from 2 to 1 and returns.
    if (state.StartCount == 0 || --state.StartCount > 0) return;
    ShutDownMemEngine();
    ShutDownTempEngine();
    ShutDownBTree();
    TQRDCreators::SetDatabaseData(nullptr);
    // The memory holder was set up first and goes last, after the engines and the index layer have
    // shut down.
    state.Memory.reset();
}

}  // namespace qrd
