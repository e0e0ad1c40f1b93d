#include "converter/core/CommandLine.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace converter {

void WipeBytes(void* Data, size_t Size) noexcept {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(Data);
    for (size_t i = 0; i < Size; ++i) p[i] = 0;
}

TSecretText::TSecretText(TSecretText&& Other) noexcept { Assign(Other); Other.Wipe(); }

TSecretText& TSecretText::operator=(TSecretText&& Other) noexcept {
    if (this != &Other) {
        Assign(Other);
        Other.Wipe();
    }
    return *this;
}

void TSecretText::Assign(const char* Data, size_t Size) {
    Wipe();
    // Reserved first, so that the text is never moved to a larger buffer and left behind.
    FText.reserve(Size);
    FText.append(Data, Size);
}

void TSecretText::Wipe() noexcept {
    if (FText.capacity() > 0) WipeBytes(FText.data(), FText.capacity());
    FText.clear();
}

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

// Zeros every byte after the switch of an argument that starts with "-p".
void ScrubPassword(char* Argument) {
    const std::string_view text(Argument);
    if (!StartsWith(text, "-p")) return;
    const size_t keep = StartsWith(text, "-p4") || StartsWith(text, "-p5") ? 3 : 2;
    if (text.size() > keep) WipeBytes(Argument + keep, text.size() - keep);
}

}  // namespace

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    line.LogPath = CurrentFolderPrefix();
    if (argc > 1) line.SourceFile = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (i == 2 && !StartsWith(arg, "-")) {
            line.DestFile = std::string(arg);
            continue;
        }
        // The tests run in this order; the first that matches takes the argument.
        if (arg.size() >= 4 && StartsWith(arg, "-p4"))
            line.Password4.Assign(arg.data() + 3, arg.size() - 3);
        else if (arg.size() >= 4 && StartsWith(arg, "-p5"))
            line.Password5.Assign(arg.data() + 3, arg.size() - 3);
        else if (arg.size() >= 4 && StartsWith(arg, "-i4"))
            line.IVFile4 = std::string(arg.substr(3));
        else if (arg.size() >= 4 && StartsWith(arg, "-i5"))
            line.IVFile5 = std::string(arg.substr(3));
        else if (arg.size() >= 4 && StartsWith(arg, "-k4"))
            line.KeyFile4 = std::string(arg.substr(3));
        else if (arg.size() >= 4 && StartsWith(arg, "-k5"))
            line.KeyFile5 = std::string(arg.substr(3));
        else if (arg.size() >= 3 && StartsWith(arg, "-l"))
            line.LogPath = std::string(arg.substr(2));
        else if (arg == "-4")
            line.To4 = true;
        else if (arg == "-5")
            line.To4 = false;
    }
    for (int i = 1; i < argc; ++i) ScrubPassword(argv[i]);
    return line;
}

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

bool PasswordToAnsi(const std::string& Utf8, TSecretText& Ansi) {
    Ansi.Wipe();
    std::u16string wide = platform::Utf8ToWide(Utf8);
    std::string bytes;
    bytes.reserve(wide.size());
    bool ok = true;
    for (char16_t c : wide) {
        unsigned char b = 0;
        if (!platform::WideCharToAnsi(c, b)) {
            ok = false;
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
