// qr4_storage_peer: the second process of the older engine's storage tests. It
// opens a format-4 file itself and answers one line on standard output for each
// command line read on standard input:
//
//   open-file <path> <shared|exclusive> <rw|ro>  -> "ok rw" or "ok ro" (the access got)
//   open-db <path> <shared|exclusive> <rw|ro>    -> the same, through a disk page manager
//   get <pageNo>                                  -> "byte <first data byte>" (session 1)
//   set <pageNo> <value>                          -> "ok": the first data byte changed (session 1)
//   apply                                         -> "ok": session 1's changes applied
//   add-pages <n>                                 -> "count <page count>": n pages added and applied
//   remove-page <pageNo>                          -> "count <page count>": the page freed and applied
//   count                                         -> "count <page count>"
//   apply-stop                                    -> "stopped": applying, held after the page writes
//   go                                            -> "ok": the held apply finished
//   tables <table list page>                      -> "tables <names joined by ','>"
//   add-table <table list page> <name>            -> "ok": a table added and applied
//   lock <offset> <count>                         -> "true" or "false"
//   unlock <offset> <count>                       -> "true" or "false"
//   probe <offset> <count>                        -> "true" or "false" (IsRegionLocked)
//   close                                         -> "ok" (closes what is open)
//   nobody                                        -> "ok": gives up root (user and group 65534)
//   quit                                          -> "ok", then the program ends
//
// A failure answers "error <code> <message>": the engine error's code, 0 for any
// other failure. The end of the input ends the program too.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace {

using namespace qr4::peer_test;

class Peer : public TPeerCommands {
public:
    Peer() {
        FCommands["open-file"] = [this](Words& w) { return OpenFile(w); };
        FCommands["lock"] = [this](Words& w) { return Bytes(w, &qr4::TQR4DatabaseFile::LockByte); };
        FCommands["unlock"] = [this](Words& w) { return Bytes(w, &qr4::TQR4DatabaseFile::UnlockByte); };
        FCommands["probe"] = [this](Words& w) {
            const int64_t offset = Number(w, "offset");
            return Truth(File().IsRegionLocked(offset, static_cast<int32_t>(Number(w, "count"))));
        };
        FCommands["open-db"] = [this](Words& w) { return OpenDatabase(w); };
        FCommands["get"] = [this](Words& w) {
            qr4::TQR4Page* page = Manager().GetPage(1, static_cast<int32_t>(Number(w, "page")));
            const int value = page->PageData()[0];
            Manager().PutPage(page);
            return "byte " + std::to_string(value);
        };
        FCommands["set"] = [this](Words& w) {
            const auto pageNo = static_cast<int32_t>(Number(w, "page"));
            const auto value = static_cast<uint8_t>(Number(w, "value"));
            qr4::TQR4Page* page = Manager().GetPage(1, pageNo);
            page->PageData()[0] = value;
            page->SetIsDirty(true);
            Manager().PutPage(page);
            return std::string("ok");
        };
        FCommands["apply"] = [this](Words&) {
            Manager().ApplyChanges(1);
            return std::string("ok");
        };
        FCommands["add-pages"] = [this](Words& w) {
            const int64_t n = Number(w, "count");
            for (int64_t i = 0; i < n; ++i) Manager().PutPage(Manager().AddPage(1));
            Manager().ApplyChanges(1);
            return Count();
        };
        FCommands["remove-page"] = [this](Words& w) {
            Manager().RemovePage(1, static_cast<int32_t>(Number(w, "page")));
            Manager().ApplyChanges(1);
            return Count();
        };
        FCommands["count"] = [this](Words&) { return Count(); };
        FCommands["apply-stop"] = [this](Words&) { return ApplyAndStop(); };
        FCommands["go"] = [this](Words&) { return Go(); };
        FCommands["tables"] = [this](Words& w) {
            qr4::TQR4TableListFile tables(&Manager());
            tables.OpenFile(static_cast<int32_t>(Number(w, "page")));
            std::vector<std::string> names;
            tables.GetTablesList(names);
            std::string joined;
            for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
            return "tables " + joined;
        };
        FCommands["add-table"] = [this](Words& w) {
            qr4::TQR4TableListFile tables(&Manager());
            tables.OpenFile(static_cast<int32_t>(Number(w, "page")));
            qr4::TQR4TableListItem item;
            item.TableName = Word(w, "name");
            item.TableID = tables.GetNextTableID();
            tables.CreateTable(item);
            Manager().ApplyChanges(-2);
            return std::string("ok");
        };
        FCommands["close"] = [this](Words&) { return Close(); };
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            return Close();
        };
    }

    ~Peer() {
        try {
            Close();
        } catch (...) {
            // The end of the input: what is left closes quietly.
        }
    }

private:
    qr4::TQR4DatabaseFile& File() {
        if (FManager) return FManager->DatabaseFile();
        if (!FFile) throw PeerFailure{"nothing is open"};
        return *FFile;
    }

    qr4::TQR4DiskPageManager& Manager() {
        if (!FManager) throw PeerFailure{"no database is open"};
        return *FManager;
    }

    std::string Count() { return "count " + std::to_string(Manager().PageCount()); }

    std::string OpenDatabase(Words& words) {
        const std::string path = Word(words, "path");
        const bool exclusive = Word(words, "share mode") == "exclusive";
        bool readOnly = Word(words, "access") == "ro";
        Close();
        auto manager = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{1000, 1});
        manager->OpenDatabase(path, u"", readOnly, exclusive, false);
        FManager = std::move(manager);
        return readOnly ? "ok ro" : "ok rw";
    }

    // Applies on a thread of its own that the commit hook holds after the page writes.
    std::string ApplyAndStop() {
        std::unique_lock<std::mutex> hold(FHookGuard);
        FStopped = false;
        FGo = false;
        qr4::TQR4PageManager::SetApplyChangesHook([this] {
            std::unique_lock<std::mutex> inHook(FHookGuard);
            FStopped = true;
            FHookChanged.notify_all();
            FHookChanged.wait(inHook, [this] { return FGo; });
        });
        FApplier = std::thread([this] {
            try {
                Manager().ApplyChanges(1);
            } catch (...) {
            }
            std::lock_guard<std::mutex> done(FHookGuard);
            FStopped = true;
            FHookChanged.notify_all();
        });
        FHookChanged.wait(hold, [this] { return FStopped; });
        return "stopped";
    }

    std::string Go() {
        {
            std::lock_guard<std::mutex> hold(FHookGuard);
            FGo = true;
            FHookChanged.notify_all();
        }
        if (FApplier.joinable()) FApplier.join();
        qr4::TQR4PageManager::SetApplyChangesHook({});
        return "ok";
    }

    std::string OpenFile(Words& words) {
        const std::string path = Word(words, "path");
        const std::string share = Word(words, "share mode");
        const std::string access = Word(words, "access");
        Close();
        qr4::TQR4ShareMode shareMode = share == "exclusive" ? qr4::smExclusive : qr4::smShared;
        qr4::TQR4AccessMode accessMode = access == "ro" ? qr4::amReadOnly : qr4::amReadWrite;
        auto file = std::make_unique<qr4::TQR4DatabaseFile>();
        file->OpenFile(path, u"", accessMode, shareMode);
        FFile = std::move(file);
        return accessMode == qr4::amReadOnly ? "ok ro" : "ok rw";
    }

    std::string Bytes(Words& words, bool (qr4::TQR4DatabaseFile::*call)(int64_t, int32_t, bool)) {
        const int64_t offset = Number(words, "offset");
        const auto count = static_cast<int32_t>(Number(words, "count"));
        return Truth((File().*call)(offset, count, true));
    }

    std::string Close() {
        if (FApplier.joinable()) Go();
        if (FManager) {
            auto manager = std::move(FManager);
            manager->CancelChanges(1);
            manager->CloseDatabase();
        }
        if (FFile && FFile->IsOpened()) FFile->CloseFile();
        FFile.reset();
        return "ok";
    }

    std::unique_ptr<qr4::TQR4DatabaseFile> FFile;
    std::unique_ptr<qr4::TQR4DiskPageManager> FManager;
    std::mutex FHookGuard;
    std::condition_variable FHookChanged;
    bool FStopped = false;
    bool FGo = false;
    std::thread FApplier;
};

}  // namespace

int main() { return RunPeer<Peer>(); }
