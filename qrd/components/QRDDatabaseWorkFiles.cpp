// Work files beside a database file.

#include "qrd/components/QRDDatabaseWorkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os/OSError.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace qrd {

namespace {

constexpr const char* WorkPrefix = ".qrdwork-";
constexpr int MaxAttempts = 100;

// Eight random bytes become sixteen lowercase hex digits, high half first, so the byte 0xA7 gives
// "a7".
std::string RandomSuffix() {
    uint8_t bytes[8];
    QRDCrypto::FillRandomBytes(bytes, sizeof bytes);
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

void SyncPath(const std::string& Path, int Flags) {
    const int fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    if (fd < 0) throw platform::EOSError(errno, "open " + Path);
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno and hide the reason fsync failed.
    const int error = errno;
    ::close(fd);
    // EINVAL is tolerated because fsync reports it for files that do not support syncing at all.
    if (result != 0 && error != EINVAL) throw platform::EOSError(error, "fsync " + Path);
}

}  // namespace

std::string CreateWorkFileBeside(const std::string& Path) {
    const std::filesystem::path target(Path);
    // A bare file name has an empty parent path, so "." stands in for the current directory.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    int error = 0;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const std::string candidate = (folder / (WorkPrefix + RandomSuffix())).string();
        // O_EXCL makes the test for an existing name and the creation one step, so two processes
        // that draw the same name cannot both get it.
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        error = errno;
        // Only a name already taken is worth a new draw; other errors, such as a missing
        // directory, end the loop and are raised below.
        if (error != EEXIST) break;
    }
    throw platform::EOSError(error, "create work file beside " + Path);
}

bool CreateFileExclusively(const std::string& Path, std::u16string& Error) {
    const int fd = ::open(Path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        Error = platform::Utf8ToWide(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

void CopyPermissions(const std::string& From, const std::string& To) noexcept {
    struct stat info {};
    if (::stat(From.c_str(), &info) != 0) return;
    if (::chmod(To.c_str(), info.st_mode & 07777) != 0) return;
}

void SyncFileAndDirectory(const std::string& Path) {
    // The data goes to disk before the directory entry; an error here skips the directory sync.
    SyncPath(Path, O_RDONLY);
    SyncDirectoryOf(Path);
}

void SyncDirectoryOf(const std::string& Path) {
    const std::filesystem::path target(Path);
    SyncPath(target.has_parent_path() ? target.parent_path().string() : std::string("."), O_RDONLY | O_DIRECTORY);
}

void RemoveFileQuietly(const std::string& Path) noexcept {
    if (!Path.empty()) ::unlink(Path.c_str());
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
// FileName must come without its directory.
bool IsWorkFileName(const std::string& FileName) { return FileName.rfind(WorkPrefix, 0) == 0; }

}  // namespace qrd
