// The converter's command line: the older-format file, optionally the current-format
// file, then switches, each glued to its value.
//
//   -p4<password>  -p5<password>   passwords of the older (4) and the current (5) database
//   -i4<file>      -i5<file>       init-vector files
//   -k4<file>      -k5<file>       key files
//   -l<prefix>                     folder (with "/") or prefix of the log file
//   -4                             convert from the current format into the older one
//   -5                             convert from the older format into the current one (default)
//
// A switch counts only at the start of an argument; anything else is ignored and never
// echoed, since it may be a mistyped password.
#pragma once

#include <string>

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

struct TCommandLine {
    std::string SourceFile;  // the first argument: the older-format file
    std::string DestFile;    // the second argument when it does not start with "-"; may be empty
    TSecretText Password4, Password5;
    std::string KeyFile4, KeyFile5;
    std::string IVFile4, IVFile5;
    // The log file prefix: the "-l" value unchanged, else the current folder with "/".
    std::string LogPath;
    // True for "-4": from the current format into the older one.
    bool To4 = false;
};

// Parses the arguments (argv[1] .. argv[argc - 1]), then overwrites in argv every
// byte after "-p4", "-p5" or "-p" of an argument that starts with "-p", so that the
// process list no longer shows a password.
TCommandLine ParseCommandLine(int argc, char** argv);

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
