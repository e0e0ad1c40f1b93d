// qrd_storage_tables_peer: the second process of the table-storage tests. It answers
// the commands of the storage peer (StoragePeerCommands.h) and these, on the database
// that open-db opened:
//
//   hold-byte <1|2>                         -> "true"/"false": takes lock byte +1 (table list)
//                                              or +2 (stored functions) and keeps it
//   release-byte <1|2>                      -> "ok"
//   add-table <name>                        -> "ok": adds a table to the list and saves it
//   add-view <name>                         -> "ok": adds a view to the list and saves it
//   set-comment <name> <comment>            -> "ok"
//   list-tables                             -> "ok <names separated by commas>"
//   lock-table <lock file page> <session> <IS|S|IRW|RW|U|X> <wait level> [page item]
//                                           -> "true"/"false": one attempt, not waiting
//   unlock-table <lock file page> <session> <type> -> "true"/"false"
//   hold-lock-file <lock file page>         -> "true"/"false": holds the file lock
//   release-lock-file <lock file page>      -> "ok"
//   connect-db <path> <shared|exclusive>    -> "ok <session id>": a session of a disk
//                                              database object of this process, which
//                                              keeps transactions
//   open-keyed <table>                      -> "ok": that session opens a table keyed by
//                                              K with the primary index PK
//                                              (KeyedTableSupport.h), in the order of PK
//   insert-keys <first> <last>              -> "ok <count>": inserts K = first .. last
//                                              in one transaction and commits it
//   delete-keys <modulus> <remainder>       -> "ok <count>": deletes the records whose
//                                              K % modulus is remainder, the same way
//   scan-keys                               -> "ok <count> <keys in PK order, by commas>"
//   check-index                             -> "ok": the tree of PK passes its check
//   sf-create <catalog page> <text>         -> "ok": the text is the rest of the line
//   sf-alter <catalog page> <name> <text>   -> "ok"
//   sf-rename <catalog page> <old> <new>    -> "ok"
//   sf-drop <catalog page> <name>           -> "ok"
//   die                                     -> ends the process at once, as a kill would

#include <signal.h>

#include <map>
#include <set>

#include "platform/os/Clock.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/tables/QRDDiskTables.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/LockableTableFixture.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"
#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"
#include "tests/qrd/storage/tables/KeyedTableSupport.h"

namespace {

using storage_peer::PeerError;

class TablesPeer : public storage_peer::StoragePeer {
protected:
    std::string ExecuteMore(const std::string& verb, std::istringstream& words) override {
        if (verb == "hold-byte" || verb == "release-byte") return LockByte(verb == "hold-byte", Number(words, "byte"));
        if (verb == "add-table" || verb == "add-view" || verb == "set-comment" || verb == "list-tables")
            return ListCommand(verb, words);
        if (verb == "lock-table" || verb == "unlock-table") return TableLock(verb == "lock-table", words);
        if (verb == "hold-lock-file" || verb == "release-lock-file") return LockFileLock(verb, words);
        if (verb == "connect-db") return ConnectDatabase(words);
        if (verb.rfind("sf-", 0) == 0) return StoredFunction(verb, words);
        if (verb == "open-keyed" || verb.ends_with("-keys") || verb == "check-index") return KeyedTable(verb, words);
        if (verb == "die") ::kill(::getpid(), SIGKILL);
        return StoragePeer::ExecuteMore(verb, words);
    }

    std::string Close() override {
        FKeyed.reset();
        FLockFiles.clear();
        FCatalog.reset();
        FData.reset();
        if (FDatabase) {
            FDatabase->DisconnectSession(FSession.get());
            FDatabase.reset();
        }
        FSession.reset();
        return StoragePeer::Close();
    }

private:
    qrd::TQRDDiskPageManager& Manager() {
        if (!FManager) throw PeerError{"no database is open"};
        return *FManager;
    }

    std::string LockByte(bool take, int64_t which) {
        if (which != 1 && which != 2) throw PeerError{"lock byte 1 or 2"};
        if (!take) {
            if (which == 1) Manager().UnlockTableList();
            if (which == 2) Manager().UnlockStoredFunctions();
            return "ok";
        }
        const bool taken = which == 1 ? Manager().LockTableList(true) : Manager().LockStoredFunctions();
        return taken ? "true" : "false";
    }

    // The table list, at page 5 of a database made by the disk database object.
    std::string ListCommand(const std::string& verb, std::istringstream& words) {
        qrd::TQRDTableListFile list(&Manager());
        list.OpenFile(5);
        if (!Manager().LockTableList(true)) throw PeerError{"cannot lock the table list"};
        std::string reply = "ok";
        try {
            list.Load();
            if (verb == "list-tables") {
                qrd::TQRDWideStringList names;
                list.GetTablesList(&names);
                for (int32_t i = 0; i < names.Count(); ++i)
                    reply += (i == 0 ? " " : ",") + platform::WideToUtf8(names.GetStrings(i));
            } else {
                const std::u16string name = platform::Utf8ToWide(Word(words, "name"));
                if (verb == "add-table") {
                    qrd::TQRDTableListItem item;
                    item.TableNameCRC = qrd::GetNameCRC(name, true);
                    item.TableID = list.GetNewTableID();
                    list.CreateTable(item, qrd::TQRDTableState{}, name, u"");
                    list.SaveTableState(item, qrd::TQRDTableState{});
                } else if (verb == "add-view") {
                    list.CreateView(name, std::make_unique<qrd::TQRDViewDef>(name, u"select 1", qrd::TQRDObjectNameArray(),
                                                                             nullptr, false, u""));
                } else {
                    list.SetTableComment(name, platform::Utf8ToWide(Word(words, "comment")));
                }
                list.Save();
            }
        } catch (...) {
            Manager().UnlockTableList();
            throw;
        }
        Manager().UnlockTableList();
        return reply;
    }

    qrd::TQRDTableLockFile& LockFile(int32_t page) {
        auto& file = FLockFiles[page];
        if (!file) {
            file = std::make_unique<qrd::TQRDTableLockFile>(&Manager(), nullptr, 77, 255);
            file->OpenFile(page);
        }
        return *file;
    }

    static qrd::TQRDLockType LockType(const std::string& word) {
        static const std::map<std::string, qrd::TQRDLockType> types{{"IS", qrd::ltIS},   {"S", qrd::ltS},
                                                                   {"IRW", qrd::ltIRW}, {"RW", qrd::ltRW},
                                                                   {"U", qrd::ltU},     {"X", qrd::ltX}};
        const auto found = types.find(word);
        if (found == types.end()) throw PeerError{"unknown lock type '" + word + "'"};
        return found->second;
    }

    // A session's lock entry as this process's lock manager would keep it: the IS
    // locks it took through this peer count.
    std::string TableLock(bool lock, std::istringstream& words) {
        const auto page = static_cast<int32_t>(Number(words, "lock file page"));
        qrd::TQRDSessionLockInfo info;
        info.SessionID = static_cast<int32_t>(Number(words, "session"));
        info.WaitLockType = LockType(Word(words, "type"));
        info.NumLocksIS = FIS.count({page, info.SessionID}) != 0 ? 1 : 0;
        if (lock) {
            const int64_t level = Number(words, "wait level");
            info.WaitTime = qrd::GetTicks() - static_cast<uint32_t>(level);
            int64_t record = 0;
            if (words >> record) info.LockedRecordID = {static_cast<int32_t>(record), 1};
            const bool taken = LockFile(page).LockTable(&info);
            if (taken && info.WaitLockType == qrd::ltIS) FIS.insert({page, info.SessionID});
            return taken ? "true" : "false";
        }
        const bool released = LockFile(page).UnlockTable(&info);
        if (info.WaitLockType == qrd::ltIS) FIS.erase({page, info.SessionID});
        return released ? "true" : "false";
    }

    std::string LockFileLock(const std::string& verb, std::istringstream& words) {
        qrd::TQRDTableLockFile& file = LockFile(static_cast<int32_t>(Number(words, "lock file page")));
        if (verb == "hold-lock-file") return file.Handle()->LockFile(true) ? "true" : "false";
        file.Handle()->UnlockFile(true);
        return "ok";
    }

    std::string ConnectDatabase(std::istringstream& words) {
        const std::string path = Word(words, "path");
        const bool exclusive = ShareMode(Word(words, "share mode")) == qrd::smExclusive;
        if (!FDatabase) FDatabase = std::make_unique<qrd::TQRDDiskDatabaseData>();
        FKeyed.reset();
        if (FSession) FDatabase->DisconnectSession(FSession.get());
        FSession = std::make_unique<qrd::core_test::TTransactionSessionDouble>(0, FDatabase.get());
        FSession->SetDatabaseFileName(path);
        FSession->SetExclusive(exclusive);
        FSession->Options() = qrd::TQRDOptions{100, 4096, 8, 10};
        FSession->LockParams() = qrd::TQRDLockParams{1000, 1};
        FDatabase->ConnectSession(FSession.get());
        return "ok " + std::to_string(FSession->SessionID());
    }

    std::string KeyedTable(const std::string& verb, std::istringstream& words) {
        if (verb == "open-keyed") {
            if (!FSession) throw PeerError{"no session is connected"};
            FKeyed.reset();
            FKeyed = std::make_unique<tables_test::KeyedCursor>(FDatabase.get(), FSession.get(),
                                                                 platform::Utf8ToWide(Word(words, "table")));
            return "ok";
        }
        if (!FKeyed) throw PeerError{"no keyed table is open"};
        if (verb == "insert-keys") {
            const auto first = static_cast<int32_t>(Number(words, "first"));
            const auto last = static_cast<int32_t>(Number(words, "last"));
            std::vector<int32_t> keys;
            for (int32_t key = first; key <= last; ++key) keys.push_back(key);
            FKeyed->Insert(keys);
            return "ok " + std::to_string(keys.size());
        }
        if (verb == "delete-keys") {
            const int64_t modulus = Number(words, "modulus");
            const int64_t remainder = Number(words, "remainder");
            if (modulus < 1) throw PeerError{"modulus below 1"};
            return "ok " + std::to_string(FKeyed->Delete([&](int32_t key) { return key % modulus == remainder; }));
        }
        if (verb == "scan-keys") {
            const std::vector<int32_t> keys = FKeyed->Keys();
            std::string reply = "ok " + std::to_string(keys.size());
            for (size_t i = 0; i < keys.size(); ++i) reply += (i == 0 ? " " : ",") + std::to_string(keys[i]);
            return reply;
        }
        if (verb == "check-index") {
            FKeyed->CheckIndex();
            return "ok";
        }
        throw PeerError{"unknown command '" + verb + "'"};
    }

    std::string StoredFunction(const std::string& verb, std::istringstream& words) {
        int32_t page = static_cast<int32_t>(Number(words, "catalog page"));
        if (!FCatalog) {
            FData = std::make_unique<qrd::core_test::TDatabaseDataDouble>();
            FData->SetPageManager(&Manager());
            FCatalog = std::make_unique<qrd::TQRDDiskStoredFunctionManager>(FData.get(), false, page);
        }
        if (verb == "sf-create") {
            std::string text;
            std::getline(words >> std::ws, text);
            FCatalog->CreateStoredFunction(static_cast<qrd::TQRDBaseSession*>(nullptr), platform::Utf8ToWide(text));
        } else if (verb == "sf-drop") {
            FCatalog->DropStoredFunction(nullptr, platform::Utf8ToWide(Word(words, "name")));
        } else if (verb == "sf-rename") {
            const std::u16string from = platform::Utf8ToWide(Word(words, "name"));
            FCatalog->AlterStoredFunctionRename(nullptr, from, platform::Utf8ToWide(Word(words, "new name")));
        } else if (verb == "sf-alter") {
            const std::u16string name = platform::Utf8ToWide(Word(words, "name"));
            std::string text;
            std::getline(words >> std::ws, text);
            FCatalog->AlterStoredFunction(nullptr, name, platform::Utf8ToWide(text));
        } else {
            throw PeerError{"unknown command '" + verb + "'"};
        }
        return "ok";
    }

    std::map<int32_t, std::unique_ptr<qrd::TQRDTableLockFile>> FLockFiles;
    std::set<std::pair<int32_t, int32_t>> FIS;
    std::unique_ptr<qrd::core_test::TDatabaseDataDouble> FData;
    std::unique_ptr<qrd::TQRDDiskStoredFunctionManager> FCatalog;
    std::unique_ptr<qrd::TQRDDiskDatabaseData> FDatabase;
    std::unique_ptr<qrd::core_test::TTransactionSessionDouble> FSession;
    std::unique_ptr<tables_test::KeyedCursor> FKeyed;
};

}  // namespace

int main() {
    qrd::core_test::TWordCompileHookScope hook;
    qrd::StartUpStorageTables();  // the index creator, as the tests' own process has it
    int result = 0;
    {
        TablesPeer peer;
        result = storage_peer::RunPeer(peer);
    }
    qrd::ShutDownStorageTables();
    return result;
}
