/*
 * Keeps one shared list of pointers to database data objects and finds the one that already serves
 * a given database. The list and its lock are function-local statics, and the list is made by
 * Create or by the first Add, whichever comes first. Every access goes through the one recursive
 * lock, so a thread inside Lock and Unlock can still call the other functions. Free empties the
 * list by freeing the objects, after which look-ups return nil and the count is 0 until the list
 * is made again.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/RecursiveMutex.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/foundation/QRDConst.h"

namespace qrd {

namespace {

platform::RecursiveMutex& RegistryLock() {
    static platform::RecursiveMutex lock;
    return lock;
}

// Nil while the registry does not exist.
std::unique_ptr<std::vector<TQRDDatabaseData*>>& Entries() {
    // The pointer separates "no list" from "empty list": Exists tests the first, while Count gives
    // 0 for both.
    static std::unique_ptr<std::vector<TQRDDatabaseData*>> entries;
    return entries;
}

bool IsDisk(const TQRDDatabaseData& Data) { return !Data.InMemory() && !Data.Temporary(); }

// The identity of an entry's file: the one recorded at open, else the one its
// names reach now.
platform::FileIdentity EntryIdentity(const TQRDDatabaseData& Data) {
    if (Data.HasFileIdentity()) return Data.FileIdentity();
    return DatabaseFileIdentity(Data.DatabaseName(), Data.DatabaseNameUnicode());
}

}  // namespace

void TQRDDatabaseDataRegistry::Create() {
    std::lock_guard guard(RegistryLock());
    if (!Entries()) Entries() = std::make_unique<std::vector<TQRDDatabaseData*>>();
}

void TQRDDatabaseDataRegistry::Free() {
    std::lock_guard guard(RegistryLock());
    auto& entries = Entries();
    if (!entries) return;
    // Takes the front entry anew each time, since freeing an object can change the list and would
    // break an iterator. Errors from one object are dropped so that the rest are still freed.
    while (!entries->empty()) {
        TQRDDatabaseData* data = entries->front();
        if (data != nullptr) {
            try {
                data->Free();
            } catch (...) {
            }
        }
        // A freed instance left the list itself; a nil entry is dropped here.
        if (!entries->empty() && entries->front() == data) entries->erase(entries->begin());
    }
    entries.reset();
}

bool TQRDDatabaseDataRegistry::Exists() {
    std::lock_guard guard(RegistryLock());
    return Entries() != nullptr;
}

void TQRDDatabaseDataRegistry::Lock() { RegistryLock().Lock(); }
void TQRDDatabaseDataRegistry::Unlock() { RegistryLock().Unlock(); }

void TQRDDatabaseDataRegistry::Add(TQRDDatabaseData* DatabaseData) {
    std::lock_guard guard(RegistryLock());
    if (!Entries()) Entries() = std::make_unique<std::vector<TQRDDatabaseData*>>();
    Entries()->push_back(DatabaseData);
}

bool TQRDDatabaseDataRegistry::Remove(TQRDDatabaseData* DatabaseData) {
    std::lock_guard guard(RegistryLock());
    auto& entries = Entries();
    if (!entries) return false;
    auto at = std::find(entries->begin(), entries->end(), DatabaseData);
    if (at == entries->end()) return false;
    entries->erase(at);
    return true;
}

int32_t TQRDDatabaseDataRegistry::Count() {
    std::lock_guard guard(RegistryLock());
    return Entries() ? static_cast<int32_t>(Entries()->size()) : 0;
}

TQRDDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const std::string& DatabaseName,
                                   const std::u16string& DatabaseNameUnicode) {
    // No search is made for both kinds at once; nil is returned.
    if (InMemory && Temporary) return nullptr;
    std::lock_guard guard(RegistryLock());
    const auto& entries = Entries();
    if (!entries) return nullptr;
    if (!InMemory && !Temporary) {
        // Disk databases are matched by file identity and not by name, so two spellings of a path
        // that reach one file find the same entry.
        const platform::FileIdentity wanted = DatabaseFileIdentity(DatabaseName, DatabaseNameUnicode);
        for (TQRDDatabaseData* data : *entries)
            if (data != nullptr && IsDisk(*data) && EntryIdentity(*data).SameAs(wanted)) return data;
        return nullptr;
    }
    // In-memory and temporary databases are matched by DatabaseName alone; the wide name plays no
    // part here.
    const std::u16string name = platform::Utf8ToWide(DatabaseName);
    const uint32_t crc = GetNameCRC(name, true);
    const std::u16string upper = platform::UpperCaseWide(name);
    for (TQRDDatabaseData* data : *entries) {
        if (data == nullptr) continue;
        if (InMemory ? !data->InMemory() : !data->Temporary()) continue;
        const std::u16string entryName = platform::Utf8ToWide(data->DatabaseName());
        // The CRC rejects most entries cheaply; the upper-cased names decide, so a CRC collision
        // alone is no match.
        if (GetNameCRC(entryName, true) == crc && platform::UpperCaseWide(entryName) == upper) return data;
    }
    return nullptr;
}

}  // namespace qrd
