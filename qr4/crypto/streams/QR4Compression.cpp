/*
 * Maps algorithm names to ordinals and back, tests whether files exist and creates temporary
 * files. Wide paths are converted to UTF-8 before they reach the system. QR4CompressionStartUp
 * must fill the shared TempFolder before GetTemporaryFileName is called, and after
 * QR4CompressionShutDown that call throws.
 */
#include "qr4/crypto/streams/QR4Compression.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/File.h"
#include "platform/os/TempFile.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

// ---- Algorithm names, files and temporary names ----

std::u16string TempFolder;

TQR4CompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    const std::string upper = platform::UpperCaseAnsi(Name);
    // The table index is the enum ordinal: "bzip" becomes "BZIP", matches index 2 and gives
    // qcaBZIP.
    for (size_t i = 0; i < CompressionAlgorithmNames.size(); ++i)
        if (CompressionAlgorithmNames[i] == upper) return static_cast<TQR4CompressionAlgorithm>(i);
    return qcaNone;
}

std::string CompressionAlgorithmToStr(TQR4CompressionAlgorithm Algorithm) {
    const auto index = static_cast<size_t>(Algorithm);
    if (index >= CompressionAlgorithmNames.size()) return std::string();
    return std::string(CompressionAlgorithmNames[index]);
}

bool AnsiFileExists(const char* FileName) {
    if (FileName == nullptr || *FileName == '\0') return false;
    return platform::FileExists(FileName);
}

bool WideFileExists(const char16_t* FileName) {
    if (FileName == nullptr || *FileName == u'\0') return false;
    return platform::FileExists(platform::WideToUtf8(FileName));
}

bool FileExistsEx(const std::string& FileName, const std::u16string& UnicodeFileName) {
    // A non-empty wide name decides alone; if that file is missing, FileName is not tried.
    if (!UnicodeFileName.empty()) return WideFileExists(UnicodeFileName.c_str());
    if (!FileName.empty()) return AnsiFileExists(FileName.c_str());
    return false;
}

void GetTemporaryFileName(std::u16string& FileName) {
    FileName.clear();
    if (TempFolder.empty()) throw platform::EOSError(ENOENT, "create temporary file: no temporary folder");
    std::string pattern = platform::WideToUtf8(TempFolder) + "QRDXXXXXX";
    // mkstemp replaces the six X characters in place, so pattern then holds the real path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        // Saved first, since building the message could overwrite errno.
        const int error = errno;
        throw platform::EOSError(error, "create temporary file " + pattern);
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    FileName = platform::Utf8ToWide(pattern);
}

void QR4CompressionStartUp() {
    std::string folder = platform::TempFile::Folder();
    // The file name is appended directly to the folder, so without the slash "/tmp" would give
    // "/tmpQRD...".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    TempFolder = platform::Utf8ToWide(folder);
}

void QR4CompressionShutDown() { TempFolder.clear(); }

}  // namespace qr4
