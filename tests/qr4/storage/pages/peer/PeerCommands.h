#pragma once
// The command handling shared by the older engine's peer programs: a table of
// commands by their first word, the words of a command line, and the loop that
// answers one line on standard output for each line read on standard input.
// A failure answers "error <code> <message>": the engine error's code, 0 for
// any other failure. "quit" or the end of the input ends the loop.

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4::peer_test {

struct PeerFailure {
    std::string Text;
};

using Words = std::istringstream;

inline std::string Word(Words& words, const char* what) {
    std::string word;
    if (!(words >> word)) throw PeerFailure{std::string("missing ") + what};
    return word;
}

inline int64_t Number(Words& words, const char* what) {
    int64_t value = 0;
    if (!(words >> value)) throw PeerFailure{std::string("missing ") + what};
    return value;
}

inline std::string Truth(bool value) { return value ? "true" : "false"; }

// Gives up root (user and group 65534) when the program runs as root.
inline std::string GiveUpRoot() {
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            throw PeerFailure{"cannot give up root"};
        // Keeps /proc/self readable for the sanitizers' checks at exit.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    return "ok";
}

inline std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The commands of one peer program; "nobody" is there from the start.
class TPeerCommands {
public:
    using TCommand = std::function<std::string(Words&)>;

    TPeerCommands() { FCommands["nobody"] = [](Words&) { return GiveUpRoot(); }; }
    TPeerCommands(const TPeerCommands&) = delete;
    TPeerCommands& operator=(const TPeerCommands&) = delete;

    std::string Execute(const std::string& line) {
        Words words(line);
        std::string verb;
        words >> verb;
        const auto command = FCommands.find(verb);
        if (command == FCommands.end()) throw PeerFailure{"unknown command '" + verb + "'"};
        return command->second(words);
    }

    bool Done() const { return FDone; }

protected:
    ~TPeerCommands() = default;

    std::map<std::string, TCommand> FCommands;
    bool FDone = false;
};

// Starts the engine up, then answers the command lines of standard input with
// a TPeer (a TPeerCommands) until it is done or the input ends.
template <class TPeer>
int RunPeer() {
    qr4::StartUp();
    std::string line;
    {
        TPeer peer;
        while (!peer.Done() && std::getline(std::cin, line)) {
            std::string reply;
            try {
                reply = peer.Execute(line);
            } catch (const qr4::EQR4Exception& e) {
                reply = "error " + std::to_string(e.NativeError) + " " + e.what();
            } catch (const PeerFailure& e) {
                reply = "error 0 " + e.Text;
            } catch (const std::exception& e) {
                reply = std::string("error 0 ") + e.what();
            }
            std::cout << OneLine(reply) << std::endl;  // flushed: the test waits for it
        }
    }
    return 0;
}

}  // namespace qr4::peer_test
