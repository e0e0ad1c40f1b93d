#pragma once
// The command handling of the storage tests' second process (qrd_storage_peer, and
// the table-storage peer built on it). It opens a file or a database itself, holds
// and releases byte locks, connects sessions, and answers one line on standard
// output for each command line read on standard input:
//
//   open-file <path> <shared|exclusive> <rw|ro>  -> "ok rw" or "ok ro" (the access got)
//   open-db <path> <shared|exclusive> [password] -> "ok rw" or "ok ro" (password: rest of line)
//   lock <offset> <count>                         -> "true" or "false"
//   unlock <offset> <count>                       -> "true" or "false"
//   probe <offset> <count>                        -> "true" or "false" (IsRegionLocked)
//   connect <start page of the session file>      -> "ok <session id>" (open-db first)
//   disconnect <session id>                       -> "ok"
//   add-page                                      -> "ok <page no>": a page from the free-space maps
//   remove-page <page no>                         -> "ok": the page back to the maps
//   page-count                                    -> "ok <count>": the free-space header's count
//   close                                         -> "ok" (drops sessions, database, file)
//   nobody                                        -> "ok": gives up root (user and group 65534)
//   quit                                          -> "ok", then the program ends
//
// A failure answers "error <code> <message>", the code of the engine error (0 for
// anything else). The end of the input ends the program too.

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"

namespace storage_peer {

// A command that cannot be carried out; answered as "error 0 <text>".
struct PeerError {
    std::string Text;
};

class StoragePeer {
public:
    // Carries out one command line and answers its reply; Done() tells whether it was the last.
    // Paths are single words.
    std::string Execute(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "open-file") return OpenFile(words);
        if (verb == "open-db") return OpenDatabase(words);
        if (verb == "lock" || verb == "unlock" || verb == "probe") return ByteCommand(verb, words);
        if (verb == "connect") return Connect(words);
        if (verb == "disconnect") return Disconnect(words);
        if (verb == "add-page" || verb == "remove-page" || verb == "page-count") return PageCommand(verb, words);
        if (verb == "close") return Close();
        if (verb == "nobody") return GiveUpRoot();
        if (verb == "quit") {
            FDone = true;
            return Close();
        }
        return ExecuteMore(verb, words);
    }

    bool Done() const { return FDone; }
    virtual ~StoragePeer() = default;

protected:
    // The commands of a peer program built on this one.
    virtual std::string ExecuteMore(const std::string& verb, std::istringstream&) {
        throw PeerError{"unknown command '" + verb + "'"};
    }

    static std::string Word(std::istringstream& words, const char* what) {
        std::string word;
        if (!(words >> word)) throw PeerError{std::string("missing ") + what};
        return word;
    }

    static int64_t Number(std::istringstream& words, const char* what) {
        int64_t value = 0;
        if (!(words >> value)) throw PeerError{std::string("missing ") + what};
        return value;
    }

    static qrd::TQRDShareMode ShareMode(const std::string& word) {
        if (word == "shared") return qrd::smShared;
        if (word == "exclusive") return qrd::smExclusive;
        throw PeerError{"unknown share mode '" + word + "'"};
    }

    static std::string AccessReply(bool readOnly) { return readOnly ? "ok ro" : "ok rw"; }

    std::string OpenFile(std::istringstream& words) {
        const std::string path = Word(words, "path");
        const qrd::TQRDShareMode share = ShareMode(Word(words, "share mode"));
        const std::string access = Word(words, "access");
        if (access != "rw" && access != "ro") throw PeerError{"unknown access '" + access + "'"};
        Close();
        auto file = std::make_unique<qrd::TQRDDatabaseFile>();
        qrd::TQRDAccessMode mode = access == "rw" ? qrd::amReadWrite : qrd::amReadOnly;
        qrd::TQRDShareMode shareGot = share;
        file->OpenFile(path, u"", mode, shareGot, false);
        FFile = std::move(file);
        return AccessReply(mode != qrd::amReadWrite);
    }

    std::string OpenDatabase(std::istringstream& words) {
        const std::string path = Word(words, "path");
        const bool exclusive = ShareMode(Word(words, "share mode")) == qrd::smExclusive;
        // The password is the rest of the line, spaces included.
        std::string password;
        std::getline(words >> std::ws, password);
        Close();
        auto manager = std::make_unique<qrd::TQRDDiskPageManager>(qrd::TQRDLockParams{1000, 1});
        manager->CryptoInfo().SetPassword(password);
        bool readOnly = false;
        manager->OpenDatabase(path, u"", readOnly, exclusive, false);
        FManager = std::move(manager);
        return AccessReply(readOnly);
    }

    // The open file: the database's when a database is open.
    qrd::TQRDDatabaseFile& OpenedFile() {
        if (FManager) return FManager->DatabaseFile();
        if (FFile) return *FFile;
        throw PeerError{"nothing is open"};
    }

    std::string ByteCommand(const std::string& verb, std::istringstream& words) {
        const int64_t offset = Number(words, "offset");
        const auto count = static_cast<int32_t>(Number(words, "count"));
        qrd::TQRDDatabaseFile& file = OpenedFile();
        bool result = false;
        if (verb == "lock") result = file.LockByte(offset, count, true);
        if (verb == "unlock") result = file.UnlockByte(offset, count, true);
        if (verb == "probe") result = file.IsRegionLocked(offset, count);
        return result ? "true" : "false";
    }

    std::string Connect(std::istringstream& words) {
        const auto startPageNo = static_cast<int32_t>(Number(words, "start page"));
        if (!FManager) throw PeerError{"no database is open"};
        if (!FSessions) {
            auto sessions = std::make_unique<qrd::TQRDActiveSessionFile>(FManager.get(), qrd::TQRDLockParams{5, 2});
            sessions->OpenFile(startPageNo);
            FSessions = std::move(sessions);
        }
        return "ok " + std::to_string(FSessions->Connect());
    }

    std::string Disconnect(std::istringstream& words) {
        const auto sessionId = static_cast<int32_t>(Number(words, "session id"));
        if (!FSessions) throw PeerError{"no session is connected"};
        FSessions->Disconnect(sessionId);
        return "ok";
    }

    std::string PageCommand(const std::string& verb, std::istringstream& words) {
        if (!FManager) throw PeerError{"no database is open"};
        if (verb == "add-page") return "ok " + std::to_string(FManager->DirectAddPage());
        if (verb == "page-count") return "ok " + std::to_string(FManager->GetTotalPageCount());
        FManager->InternalRemovePage(static_cast<int32_t>(Number(words, "page no")));
        return "ok";
    }

    virtual std::string Close() {
        FSessions.reset();
        if (FManager) {
            auto manager = std::move(FManager);
            manager->CloseDatabase();
        }
        FFile.reset();
        return "ok";
    }

    static std::string GiveUpRoot() {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                throw PeerError{"cannot give up root"};
            }
            // Keep /proc/self readable for the sanitizers' exit checks.
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        }
        return "ok";
    }

    std::unique_ptr<qrd::TQRDDatabaseFile> FFile;
    std::unique_ptr<qrd::TQRDDiskPageManager> FManager;
    std::unique_ptr<qrd::TQRDActiveSessionFile> FSessions;
    bool FDone = false;
};

// One reply line: line breaks inside a message become spaces.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}


// Answers the command lines of standard input until the peer is done or the input ends.
inline int RunPeer(StoragePeer& peer) {
    std::string line;
    while (!peer.Done() && std::getline(std::cin, line)) {
        std::string reply;
        try {
            reply = peer.Execute(line);
        } catch (const qrd::EQRDException& e) {
            reply = "error " + std::to_string(e.NativeError) + " " + platform::WideToUtf8(e.Message());
        } catch (const PeerError& e) {
            reply = "error 0 " + e.Text;
        } catch (const std::exception& e) {
            reply = std::string("error 0 ") + e.what();
        }
        std::cout << OneLine(reply) << std::endl;  // flushed: the test waits for it
    }
    return 0;
}

}  // namespace storage_peer
