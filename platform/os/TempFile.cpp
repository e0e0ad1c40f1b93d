/*
 * Makes a uniquely named file and ties its life on disk to one owner. Create stores the descriptor
 * and the generated path together in FFile; the destructor and move assignment both go through
 * Release, which closes the file and then unlinks that path.
 */
#include "platform/os/TempFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <utility>
#include <vector>

namespace platform {

std::string TempFile::Folder() {
    const char* fromEnvironment = ::getenv("TMPDIR");
    std::string folder = (fromEnvironment != nullptr && *fromEnvironment != '\0') ? fromEnvironment : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

TempFile TempFile::Create() {
    const std::string pattern = Folder() + "/QRDXXXXXX";
    // mkostemp overwrites the six X's in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp is mkstemp with flags: the file is made with mode 0600, exclusively.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw EOSError(errno, "create temporary file in " + Folder());
    TempFile temp;
    temp.FFile = File::FromDescriptor(fd, FileAccess::ReadWrite, std::string(name.data()));
    return temp;
}

TempFile::~TempFile() { Release(); }

TempFile::TempFile(TempFile&& other) noexcept : FFile(std::move(other.FFile)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // Without this the file held so far would stay on disk.
        Release();
        FFile = std::move(other.FFile);
    }
    return *this;
}

void TempFile::Release() noexcept {
    if (!FFile.IsOpen()) return;
    // Copied first, because the assignment below replaces the File that holds the path.
    const std::string path = FFile.Path();
    FFile = File();  // closes the descriptor
    ::unlink(path.c_str());
}

}  // namespace platform
