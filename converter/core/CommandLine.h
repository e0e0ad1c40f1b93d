// The converter's command line: the older-format file, optionally the current-format
// file, then switches, each glued to its value (the table of switches is Switches()).
//
// The first argument is always a file: one that starts with "-" is an option
// ("--help", "-h", "--version", "--window") or refused, and a file of such a name is
// written "./-name". From the second argument on, every argument is the destination
// file (second place only) or a known switch with its value; anything else is refused
// before anything is opened. A refused argument is shown by its position and at most
// its first two characters, since it may be a mistyped password.
#pragma once

#include <string>
#include <vector>

namespace converter {

// A text that is wiped before its memory is released; it is never copied.
class TSecretText {
public:
    TSecretText() = default;
    TSecretText(const TSecretText&) = delete;
    TSecretText& operator=(const TSecretText&) = delete;
    TSecretText(TSecretText&& Other) noexcept;
    TSecretText& operator=(TSecretText&& Other) noexcept;
    ~TSecretText() { Wipe(); }

    void Assign(const char* Data, size_t Size);
    void Assign(const TSecretText& Other) { Assign(Other.FText.data(), Other.FText.size()); }
    const std::string& Text() const { return FText; }
    bool Empty() const { return FText.empty(); }
    // Overwrites the bytes with zeros and empties the text.
    void Wipe() noexcept;

private:
    std::string FText;
};

// Overwrites Size bytes at Data with zeros in a way the compiler keeps.
void WipeBytes(void* Data, size_t Size) noexcept;

// One switch of the batch run: its text and what its value means ("" for none).
struct TSwitchInfo {
    const char* Name;
    const char* Value;  // e.g. "<password>"; empty for a switch without a value
    const char* Meaning;
};

// Every switch the batch run takes, in the order the parser tests them.
const std::vector<TSwitchInfo>& Switches();

// The text --help shows: every form of the command line, the switches, the default
// destination, the log prefix rule and files, and every exit code.
std::string UsageText();

// An argument as a message may show it: at most its first two characters, then "…"
// when it is longer.
std::string ShownArgument(const std::string& Argument);

// How the program was started.
enum class TStartKind { Batch, Help, Version, Window, Refused };

struct TProgramStart {
    TStartKind Kind = TStartKind::Batch;
    std::vector<std::string> WindowFiles;  // "--window" (or no arguments): 0 to 2 names
    std::string Refusal;                    // Refused: the line for stderr
};

// "--help" or "-h" anywhere; "--version" alone; no arguments or "--window" with at most
// two file names; else the batch run (which ParseCommandLine checks).
TProgramStart ClassifyArguments(int argc, char** argv);

struct TCommandLine {
    std::string SourceFile;  // the first argument: the older-format file
    std::string DestFile;    // the second argument when it does not start with "-"; may be empty
    TSecretText Password4, Password5;
    std::string KeyFile4, KeyFile5;
    std::string IVFile4, IVFile5;
    // The log file prefix: the "-l" value unchanged ("/" added when it names an existing
    // folder), else the current folder with "/".
    std::string LogPath;
    // True for "-4": from the current format into the older one.
    bool To4 = false;
    // Not empty when the command line is refused: the line for stderr (only the first
    // bad argument is reported).
    std::string Refusal;
};

// Parses the arguments (argv[1] .. argv[argc - 1]) strictly, then scrubs the passwords
// (ScrubPasswords). An existing folder given to "-l" without a trailing "/" is taken as
// that folder.
TCommandLine ParseCommandLine(int argc, char** argv);

// Overwrites in argv every byte after "-p4", "-p5" or "-p" of an argument that starts
// with "-p", and after "-P" of one that starts with "-P", so that the process list no
// longer shows a password.
void ScrubPasswords(int argc, char** argv);

// Empty when the folder of the log prefix exists and can be written; else the line
// "qrdconvert: cannot write the log file <prefix>success.txt: <reason>".
std::string CheckLogFolder(const std::string& Prefix);

// The fill-in in the direction of the conversion: towards the current format each of
// password, init-vector file and key file given for the older side and not for the
// current side is copied to the current side; in the "-4" direction the reverse.
void FillInOtherSide(TCommandLine& Line);

// A password given as UTF-8 in the ANSI code page; false (Ansi emptied) when a
// character has no byte there.
bool PasswordToAnsi(const std::string& Utf8, TSecretText& Ansi);

// The current folder with a trailing "/".
std::string CurrentFolderPrefix();

}  // namespace converter
