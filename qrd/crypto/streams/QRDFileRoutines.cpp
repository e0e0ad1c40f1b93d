/*
 * Keeps the engine's temporary-folder value filled, makes uniquely named empty files there, and
 * tests whether files exist. The default folder is worked out once per process, but the stored
 * value is read again on each call, so a folder set later takes effect.
 */
#include "qrd/crypto/streams/QRDFileRoutines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/TempFile.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"

namespace qrd {

namespace {

std::once_flag temporaryFolderOnce;

void HoldTemporaryFolder() {
    // A value already set is kept as it is, so the platform's folder serves only as the default.
    if (!GetTemporaryFolder().empty()) return;
    std::u16string folder = platform::Utf8ToWide(platform::TempFile::Folder());
    if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
    SetTemporaryFolder(folder);
}

}  // namespace

std::u16string QRDTemporaryFolder() {
    std::call_once(temporaryFolderOnce, HoldTemporaryFolder);
    std::u16string folder = GetTemporaryFolder();
    // A folder set by other code may lack the slash; it is added to the local copy, not stored.
    if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
    return folder;
}

void GetTemporaryFileName(std::u16string& FileName) {
    FileName.clear();
    const std::string pattern = platform::WideToUtf8(QRDTemporaryFolder()) + "QRDXXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkostemp overwrites the six X characters in place, which is why the path sits in a writable,
    // zero-terminated vector.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return;
    (void)fchmod(fd, 0600);
    (void)close(fd);
    FileName = platform::Utf8ToWide(path.data());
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
    // A wide name decides alone: if its file is missing, FileName is not tried.
    if (!UnicodeFileName.empty()) return WideFileExists(UnicodeFileName.c_str());
    if (FileName.empty()) return false;
    return AnsiFileExists(FileName.c_str());
}

}  // namespace qrd
