/*
 * Turns the program's arguments into a start kind or a filled TCommandLine, and builds the usage
 * text from the same switch table the parser searches. Problems are returned as refusal texts, not
 * printed. Passwords are copied into TSecretText and then zeroed in argv, so the arguments must be
 * read before they are scrubbed. FillInOtherSide needs the finished line, because the direction
 * decides which side is the source.
 */
#include "converter/core/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace converter {

// Writes through a volatile pointer, so the compiler may not drop the stores even when the memory
// is not read again.
void WipeBytes(void* Data, size_t Size) noexcept {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(Data);
    for (size_t i = 0; i < Size; ++i) p[i] = 0;
}

// Copies and then wipes Other instead of moving the string: moving a short string can leave its
// characters behind in the source's own buffer.
TSecretText::TSecretText(TSecretText&& Other) noexcept { Assign(Other); Other.Wipe(); }

TSecretText& TSecretText::operator=(TSecretText&& Other) noexcept {
    // Without this test a self-move would lose the text, since Assign wipes the target before it
    // copies.
    if (this != &Other) {
        Assign(Other);
        Other.Wipe();
    }
    return *this;
}

// Data must not point into this object's own text, which is zeroed first. Wiping before the
// reserve also means that a buffer given up for a larger one no longer holds the old secret.
void TSecretText::Assign(const char* Data, size_t Size) {
    Wipe();
    // Reserved first, so that the text is never moved to a larger buffer and left behind.
    FText.reserve(Size);
    FText.append(Data, Size);
}

void TSecretText::Wipe() noexcept {
    // Covers the capacity, not just the size, because a longer earlier text may have left bytes
    // behind the current end.
    if (FText.capacity() > 0) WipeBytes(FText.data(), FText.capacity());
    FText.clear();
}

// The result ends in exactly one added slash at most: the root folder stays "/". If the current
// folder cannot be read, the path is empty and the result is "/" as well.
std::string CurrentFolderPrefix() {
    std::error_code error;
    std::string folder = std::filesystem::current_path(error).string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

namespace {

bool StartsWith(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && Text.compare(0, Prefix.size(), Prefix) == 0;
}

// Zeros every byte after the switch of an argument that starts with "-p" or "-P".
void ScrubPassword(char* Argument) {
    const std::string_view text(Argument);
    size_t keep = 0;
    if (StartsWith(text, "-p"))
        keep = StartsWith(text, "-p4") || StartsWith(text, "-p5") ? 3 : 2;
    else if (StartsWith(text, "-P"))
        keep = 2;
    if (keep > 0 && text.size() > keep) WipeBytes(Argument + keep, text.size() - keep);
}

const char* const SeeHelp = "; see qrdconvert --help";

std::string NotASwitchOfOurs(int Index, const std::string& Argument) {
    return "qrdconvert: argument " + std::to_string(Index) + " (\"" + ShownArgument(Argument) +
           "\") is not a switch of qrdconvert" + SeeHelp;
}

std::string WithoutValue(int Index, const std::string& Argument) {
    return "qrdconvert: argument " + std::to_string(Index) + " (\"" + ShownArgument(Argument) +
           "\") has no value; glue the value to the switch as the usage shows" + SeeHelp;
}

// Gives only the position and not the text, since a stray word may be a password typed apart from
// its switch.
std::string MisplacedFile(int Index) {
    return "qrdconvert: argument " + std::to_string(Index) +
           " is not a switch; the format-5/6 file can only be the second argument" + SeeHelp;
}

// The switch of the table that Argument starts with, or nullptr.
const TSwitchInfo* FindSwitch(std::string_view Argument) {
    for (const TSwitchInfo& info : Switches()) {
        const std::string_view name(info.Name);
        // A switch without a value must match exactly, so "-4x" is unknown, while one with a value
        // matches as a prefix, so "-lout" finds "-l". The first match wins; no name in the table
        // begins another one, and a new name that does would make the order matter.
        if (info.Value[0] == '\0' ? Argument == name : StartsWith(Argument, name)) return &info;
    }
    return nullptr;
}

}  // namespace

// An empty Value marks a switch that takes none. The table is static, so the pointers FindSwitch
// returns stay valid. A new entry also needs its own branch in ParseCommandLine, or it falls into
// the last one, which sets the direction.
const std::vector<TSwitchInfo>& Switches() {
    static const std::vector<TSwitchInfo> table{
        {"-p4", "<password>", "password of the format-4 database"},
        {"-p5", "<password>", "password of the format-5/6 database"},
        {"-i4", "<file>", "init-vector file of the format-4 database"},
        {"-i5", "<file>", "init-vector file of the format-5/6 database"},
        {"-k4", "<file>", "key file of the format-4 database"},
        {"-k5", "<file>", "key file of the format-5/6 database"},
        {"-l", "<prefix>", "folder (ending in \"/\") or prefix of the log file"},
        {"-4", "", "convert from format 5/6 into format 4"},
        {"-5", "", "convert from format 4 into format 5/6 (the default)"},
    };
    return table;
}

std::string UsageText() {
    std::string text =
        "Usage:\n"
        "  qrdconvert <format-4 file> [<format-5/6 file>] [switches]\n"
        "      Converts every table of the format-4 database into the format-5/6 database\n"
        "      (with -4 the other way round). The format-5/6 file defaults to the format-4\n"
        "      file's name with \"_5\" before its extension (old.qdb: old_5.qdb). A missing\n"
        "      destination is created with the source's encryption.\n"
        "  qrdconvert --window [<format-4 file> [<format-5/6 file>]]\n"
        "      Opens the converter's window with these files.\n"
        "  qrdconvert\n"
        "      Opens the converter's window (it needs a display).\n"
        "  qrdconvert --help | -h\n"
        "      Shows this text.\n"
        "  qrdconvert --version\n"
        "      Shows the version.\n"
        "\n"
        "Switches, from the second argument on, each glued to its value:\n";
    for (const TSwitchInfo& info : Switches()) {
        std::string form = std::string("  ") + info.Name + info.Value;
        // Pads to a column of 18: "  -p4<password>" has 15 characters and gets 3 blanks. A form of
        // 18 or more would touch its meaning.
        if (form.size() < 18) form.append(18 - form.size(), ' ');
        text += form + info.Meaning + "\n";
    }
    text +=
        "  A password, key file or init-vector file given for the source also serves the\n"
        "  destination. A file whose name starts with \"-\" is written ./-name.\n"
        "\n"
        "Log files:\n"
        "  <prefix>success.txt when every table was converted, else <prefix>errors.txt;\n"
        "  the other one of the two, left by an earlier run, is removed. The prefix is\n"
        "  taken as given (-lout/run1_ writes out/run1_success.txt); an existing folder\n"
        "  is that folder (-llogs writes logs/success.txt). The folder must exist and be\n"
        "  writable. Without -l: the current folder. Failures, warnings and hints go to\n"
        "  standard error, the other log lines to standard output; a summary line ends\n"
        "  the run.\n"
        "\n"
        "Exit codes:\n"
        "  0    every table was converted\n"
        "  1    the conversion ran to its end, but something failed\n"
        "  2    nothing was converted: the command line was refused, the log folder is\n"
        "       unusable, a file name reaches something other than a regular file (a\n"
        "       folder, a device, a FIFO or a socket, also through a symbolic link), the\n"
        "       destination is read-only, a database is in use by another program, a\n"
        "       secret could not be loaded or would not be used, a database was not\n"
        "       opened or created, the two names are one file, or an exception ended\n"
        "       the run\n"
        "  3    the conversion ran to its end, but the log file could not be written\n"
        "  130  stopped by SIGINT\n"
        "  143  stopped by SIGTERM\n"
        "  129  stopped by SIGHUP\n"
        "  A stopped run removes the tables and the destination file it created. A run\n"
        "  that failed, or was killed, leaves <format-5/6 file>-converting (with -4:\n"
        "  <format-4 file>-converting) beside its destination, naming what it created;\n"
        "  the next conversion into that file removes those first. So the same command\n"
        "  run again starts afresh.\n";
    return text;
}

// Cuts an argument to two characters for a message, so that a mistyped password switch does not
// reveal its value: "-p4abc" shows only "-p" and a mark for the cut.
std::string ShownArgument(const std::string& Argument) {
    // Two UTF-8 characters: each is a lead byte and its continuation bytes.
    size_t end = 0;
    for (int characters = 0; characters < 2 && end < Argument.size(); ++characters) {
        // One byte is always taken, so the loop advances even when the text starts with a stray
        // continuation byte.
        ++end;
        while (end < Argument.size() && (static_cast<unsigned char>(Argument[end]) & 0xC0) == 0x80) ++end;
    }
    std::string shown = Argument.substr(0, end);
    if (end < Argument.size()) shown += "\xE2\x80\xA6";
    return shown;
}

TProgramStart ClassifyArguments(int argc, char** argv) {
    TProgramStart start;
    // Help wins wherever it stands, even beside arguments that would be refused, so this scan
    // comes before the other checks.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            start.Kind = TStartKind::Help;
            return start;
        }
    }
    // Counts only as the sole argument; with others beside it the arguments go on to the later
    // tests.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        start.Kind = TStartKind::Version;
        return start;
    }
    if (argc < 2) {
        start.Kind = TStartKind::Window;
        return start;
    }
    if (std::string_view(argv[1]) != "--window") return start;
    start.Kind = TStartKind::Window;
    // Only arguments 2 and 3 can be files. The first bad argument ends the scan and drops the
    // files gathered so far, so a refused start carries none.
    for (int i = 2; i < argc; ++i) {
        const std::string arg(argv[i]);
        if (StartsWith(arg, "-"))
            start.Refusal = NotASwitchOfOurs(i, arg);
        else if (i > 3)
            start.Refusal = MisplacedFile(i);
        if (!start.Refusal.empty()) {
            start.Kind = TStartKind::Refused;
            start.WindowFiles.clear();
            return start;
        }
        start.WindowFiles.push_back(arg);
    }
    return start;
}

void ScrubPasswords(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) ScrubPassword(argv[i]);
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    line.LogPath = CurrentFolderPrefix();
    // Keeps the first refusal only. Parsing goes on after it, so a later "-l" still sets LogPath
    // and later passwords are still copied.
    const auto refuse = [&line](std::string Text) {
        if (line.Refusal.empty()) line.Refusal = std::move(Text);
    };
    if (argc > 1) {
        line.SourceFile = argv[1];
        if (StartsWith(line.SourceFile, "-"))
            refuse("qrdconvert: the first argument is the format-4 file, not a switch (\"" +
                   ShownArgument(line.SourceFile) + "\"); write ./<name> for a file of that name" + SeeHelp);
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (!StartsWith(arg, "-")) {
            if (i == 2)
                line.DestFile = std::string(arg);
            else
                refuse(MisplacedFile(i));
            continue;
        }
        const TSwitchInfo* info = FindSwitch(arg);
        if (info == nullptr) {
            refuse(NotASwitchOfOurs(i, std::string(arg)));
            continue;
        }
        const std::string_view name(info->Name);
        // name and value are views, and value points into argv, so each branch has to copy it
        // before the scrubbing at the end.
        const std::string_view value = arg.substr(name.size());
        if (info->Value[0] != '\0' && value.empty()) {
            refuse(WithoutValue(i, std::string(arg)));
            continue;
        }
        if (name == "-p4")
            line.Password4.Assign(value.data(), value.size());
        else if (name == "-p5")
            line.Password5.Assign(value.data(), value.size());
        else if (name == "-i4")
            line.IVFile4 = std::string(value);
        else if (name == "-i5")
            line.IVFile5 = std::string(value);
        else if (name == "-k4")
            line.KeyFile4 = std::string(value);
        else if (name == "-k5")
            line.KeyFile5 = std::string(value);
        else if (name == "-l")
            line.LogPath = std::string(value);
        else
            line.To4 = name == "-4";
    }
    // A folder is a folder: "-llogs" writes logs/success.txt.
    std::error_code error;
    // The error_code form returns false instead of throwing, so a name that does not exist or
    // cannot be examined stays a plain prefix, such as "out/run1_".
    if (!line.LogPath.empty() && line.LogPath.back() != '/' && std::filesystem::is_directory(line.LogPath, error))
        line.LogPath += '/';
    ScrubPasswords(argc, argv);
    return line;
}

// Returns an empty string when the folder can be used. The folder is the prefix up to its last
// slash: "logs/run1_" checks "logs/", and "run1_" checks the current folder.
std::string CheckLogFolder(const std::string& Prefix) {
    const size_t slash = Prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : Prefix.substr(0, slash + 1);
    struct stat status {};
    int error = 0;
    if (::stat(folder.c_str(), &status) != 0)
        error = errno;
    else if (!S_ISDIR(status.st_mode))
        error = ENOTDIR;
    else if (::access(folder.c_str(), W_OK | X_OK) != 0)
        error = errno;
    if (error == 0) return {};
    return "qrdconvert: cannot write the log file " + Prefix + "success.txt: " + std::strerror(error);
}

// Copies from the source side to the destination side, and only into values still empty, so one
// given for the destination is kept. With To4 the format-5/6 side is the source: -p5 alone then
// also sets Password4.
void FillInOtherSide(TCommandLine& Line) {
    TSecretText& fromPassword = Line.To4 ? Line.Password5 : Line.Password4;
    TSecretText& toPassword = Line.To4 ? Line.Password4 : Line.Password5;
    if (!fromPassword.Empty() && toPassword.Empty()) toPassword.Assign(fromPassword);
    const auto fill = [](const std::string& From, std::string& To) {
        if (!From.empty() && To.empty()) To = From;
    };
    if (Line.To4) {
        fill(Line.IVFile5, Line.IVFile4);
        fill(Line.KeyFile5, Line.KeyFile4);
    } else {
        fill(Line.IVFile4, Line.IVFile5);
        fill(Line.KeyFile4, Line.KeyFile5);
    }
}

// All or nothing: if one character has no ANSI byte, the result is false and Ansi stays empty
// rather than holding a shortened password. An empty input succeeds with an empty result.
bool PasswordToAnsi(const std::string& Utf8, TSecretText& Ansi) {
    Ansi.Wipe();
    std::u16string wide = platform::Utf8ToWide(Utf8);
    std::string bytes;
    // One byte per UTF-16 unit is the most that can come, so the buffer does not grow and leave a
    // partial copy in freed memory.
    bytes.reserve(wide.size());
    bool ok = true;
    for (char16_t c : wide) {
        unsigned char b = 0;
        if (!platform::WideCharToAnsi(c, b)) {
            ok = false;
            // Leaves the loop instead of returning, so that the temporary copies below are wiped
            // on failure too.
            break;
        }
        bytes.push_back(static_cast<char>(b));
    }
    if (ok) Ansi.Assign(bytes.data(), bytes.size());
    if (!wide.empty()) WipeBytes(wide.data(), wide.size() * sizeof(char16_t));
    if (bytes.capacity() > 0) WipeBytes(bytes.data(), bytes.capacity());
    return ok;
}

}  // namespace converter
