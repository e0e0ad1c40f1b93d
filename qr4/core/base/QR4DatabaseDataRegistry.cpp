/*
 * Tracks the open database instances of the process in one list behind a re-entrant lock, and
 * finds the instance for a given database. Free ends the instances one by one; their destructor
 * comes back into Remove on the same thread, which is why the lock must be re-entrant. Disk
 * databases are matched by the identity of their file, in-memory and temporary ones by name
 * without regard to case. A look-up returns a plain pointer after its own guard has ended, so a
 * caller that goes on to connect holds Lock() around both steps.
 */
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/RecursiveMutex.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/foundation/QR4Like.h"

namespace qr4 {

namespace {

platform::RecursiveMutex& RegistryLock() {
    static platform::RecursiveMutex lock;
    return lock;
}

// Nil while the registry does not exist.
std::unique_ptr<std::vector<TQR4DatabaseData*>>& Entries() {
    static std::unique_ptr<std::vector<TQR4DatabaseData*>> entries;
    return entries;
}

bool IsDisk(const TQR4DatabaseData& Data) { return !Data.InMemory() && !Data.Temporary(); }

platform::FileIdentity NameIdentity(const std::string& DatabaseName, const std::u16string& DatabaseNameUnicode) {
    return platform::GetFileIdentity(DatabaseFilePath(DatabaseName, DatabaseNameUnicode));
}

// The identity of an entry's file: the one recorded at open, else the one its names
// reach now.
platform::FileIdentity EntryIdentity(const TQR4DatabaseData& Data) {
    // The recorded identity comes first, so an open database still matches its own file after its
    // names have come to reach another.
    if (Data.HasFileIdentity()) return Data.FileIdentity();
    return NameIdentity(Data.DatabaseName(), Data.DatabaseNameUnicode());
}

}  // namespace

std::string DatabaseFilePath(const std::string& DatabaseName, const std::u16string& DatabaseNameUnicode) {
    if (!DatabaseNameUnicode.empty()) return platform::WideToUtf8(DatabaseNameUnicode);
    return DatabaseName;
}

void DatabaseDataRegistry::Create() {
    std::lock_guard guard(RegistryLock());
    if (!Entries()) Entries() = std::make_unique<std::vector<TQR4DatabaseData*>>();
}

void DatabaseDataRegistry::Free() {
    std::exception_ptr firstError;
    {
        std::lock_guard guard(RegistryLock());
        auto& entries = Entries();
        if (!entries) return;
        // The front is read again each round, because an instance erases itself from this list as
        // it ends. With A, null and B listed, A removes itself, the null is erased by the check
        // below, then B removes itself.
        while (!entries->empty()) {
            TQR4DatabaseData* data = entries->front();
            if (data != nullptr) {
                try {
                    data->Free();
                } catch (...) {
                    if (!firstError) firstError = std::current_exception();
                }
            }
            // A freed instance left the list itself; a nil entry is dropped here.
            if (!entries->empty() && entries->front() == data) entries->erase(entries->begin());
        }
        // Dropped last, since Remove needs the list while instances are ending.
        entries.reset();
    }
    // Raised outside the block, with the lock released and the registry already gone.
    if (firstError) std::rethrow_exception(firstError);
}

bool DatabaseDataRegistry::Exists() {
    std::lock_guard guard(RegistryLock());
    return Entries() != nullptr;
}

void DatabaseDataRegistry::Lock() { RegistryLock().Lock(); }
void DatabaseDataRegistry::Unlock() { RegistryLock().Unlock(); }

void DatabaseDataRegistry::Add(TQR4DatabaseData* DatabaseData) {
    std::lock_guard guard(RegistryLock());
    // An Add without Create, or after Free, makes the registry exist again.
    if (!Entries()) Entries() = std::make_unique<std::vector<TQR4DatabaseData*>>();
    Entries()->push_back(DatabaseData);
}

bool DatabaseDataRegistry::Remove(TQR4DatabaseData* DatabaseData) {
    std::lock_guard guard(RegistryLock());
    auto& entries = Entries();
    // An instance may outlive the registry; its destructor then gets false here.
    if (!entries) return false;
    auto at = std::find(entries->begin(), entries->end(), DatabaseData);
    if (at == entries->end()) return false;
    entries->erase(at);
    return true;
}

int32_t DatabaseDataRegistry::Count() {
    std::lock_guard guard(RegistryLock());
    return Entries() ? static_cast<int32_t>(Entries()->size()) : 0;
}

TQR4DatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const std::string& DatabaseName,
                                   const std::u16string& DatabaseNameUnicode) {
    if (InMemory && Temporary) return nullptr;
    std::lock_guard guard(RegistryLock());
    const auto& entries = Entries();
    if (!entries) return nullptr;
    if (!InMemory && !Temporary) {
        const platform::FileIdentity wanted = NameIdentity(DatabaseName, DatabaseNameUnicode);
        for (TQR4DatabaseData* data : *entries)
            if (data != nullptr && IsDisk(*data) && EntryIdentity(*data).SameAs(wanted)) return data;
        return nullptr;
    }
    // From here on the wide name plays no part.
    const uint32_t crc = GetNameCRC(DatabaseName, true);
    const std::string upper = platform::UpperCaseAnsi(DatabaseName);
    for (TQR4DatabaseData* data : *entries) {
        if (data == nullptr) continue;
        // An in-memory look-up passes over a purely temporary database of the same name, and the
        // reverse.
        if (InMemory ? !data->InMemory() : !data->Temporary()) continue;
        if (GetNameCRC(data->DatabaseName(), true) == crc && platform::UpperCaseAnsi(data->DatabaseName()) == upper)
            return data;
    }
    return nullptr;
}

}  // namespace qr4
