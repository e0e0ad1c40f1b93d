#include "converter/core/FileChecks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/os/File.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test {
namespace {

using converter::TFileKind;

class FileChecks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    std::string PathOf(const std::string& Name) const { return Folder / Name; }
    void Write(const std::string& Name, const std::string& Text) const {
        std::ofstream(PathOf(Name), std::ios::binary) << Text;
    }
    void Link(const std::string& Target, const std::string& Name) const {
        ASSERT_EQ(::symlink(Target.c_str(), PathOf(Name).c_str()), 0) << std::strerror(errno);
    }
    // A socket file at Name, left once its descriptor is closed.
    void MakeSocket(const std::string& Name) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = PathOf(Name);
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd);
    }
    platform_test::TempFolder Folder;
};

// What each kind of name is refused with; a regular file, a missing name and a link to
// either pass.
TEST_F(FileChecks, OnlyARegularFileOrAMissingNameIsADatabaseFile) {
    Write("plain.qdb", "x");
    ASSERT_EQ(::mkfifo(PathOf("fifo.qdb").c_str(), 0600), 0);
    MakeSocket("socket.qdb");
    ASSERT_EQ(::mkdir(PathOf("folder.qdb").c_str(), 0700), 0);
    Link(PathOf("plain.qdb"), "to-file.qdb");
    Link("nothing.qdb", "dangling.qdb");
    Link(PathOf("fifo.qdb"), "to-fifo.qdb");
    Link("loop-b.qdb", "loop-a.qdb");
    Link("loop-a.qdb", "loop-b.qdb");
    const struct {
        const char* Name;
        TFileKind Kind;
        const char* Refusal;  // after "Error - the Quorandel 5 file <path>"
    } cases[] = {
        {"plain.qdb", TFileKind::Regular, ""},
        {"missing.qdb", TFileKind::Missing, ""},
        {"to-file.qdb", TFileKind::Regular, ""},
        {"dangling.qdb", TFileKind::Missing, ""},
        {"fifo.qdb", TFileKind::Fifo, " is a FIFO (named pipe), not a regular file."},
        {"socket.qdb", TFileKind::Socket, " is a socket, not a regular file."},
        {"folder.qdb", TFileKind::Folder, " is a folder, not a regular file."},
        {"to-fifo.qdb", TFileKind::Fifo, " is a symbolic link to a FIFO (named pipe), not to a regular file."},
        {"loop-a.qdb", TFileKind::Unresolvable,
         " is a symbolic link that cannot be followed: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = PathOf(c.Name);
        EXPECT_EQ(converter::ProbeFile(path).Kind, c.Kind);
        const std::string expected =
            *c.Refusal == '\0' ? std::string() : "Error - the Quorandel 5 file " + path + c.Refusal;
        EXPECT_EQ(converter::FileKindRefusal("5", path), expected);
    }
}

TEST_F(FileChecks, ACharacterDeviceIsRefused) {
    const std::string path = PathOf("null.qdb");
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod refused: " << std::strerror(errno);
    EXPECT_EQ(converter::FileKindRefusal("4", path),
              "Error - the Quorandel 4 file " + path + " is a character device, not a regular file.");
    EXPECT_EQ(converter::FileKindRefusal("4", "/dev/null"),
              "Error - the Quorandel 4 file /dev/null is a character device, not a regular file.");
}

// A file marked read-only is refused as a destination even for a user who could write
// it anyway; a writable one, a missing one and anything that is no file pass this check.
TEST_F(FileChecks, AReadOnlyFileIsRefusedAsADestination) {
    Write("kept.qdb", "x");
    const std::string path = PathOf("kept.qdb");
    EXPECT_EQ(converter::ReadOnlyRefusal("5", path), "");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(converter::ReadOnlyRefusal("5", path),
              "Error - the Quorandel 5 file " + path +
                  " is read-only (it has no write permission): the converted tables cannot be written there.");
    Link(path, "link.qdb");
    EXPECT_NE(converter::ReadOnlyRefusal("4", PathOf("link.qdb")), "");
    EXPECT_EQ(converter::ReadOnlyRefusal("5", PathOf("missing.qdb")), "");
}

TEST_F(FileChecks, AFileOpenElsewhereIsInUse) {
    Write("held.qdb", "x");
    const std::string path = PathOf("held.qdb");
    EXPECT_EQ(converter::InUseRefusal("4", path), "");
    {
        platform::File held(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                            platform::FileDisposition::OpenExisting);
        EXPECT_EQ(converter::InUseRefusal("4", path),
                  "Error - the Quorandel 4 file " + path + " is in use by another program.");
    }
    EXPECT_EQ(converter::InUseRefusal("4", path), "");
}

// A link to nothing is created where it leads, through a chain of links and relative
// targets; anything else keeps its name.
TEST_F(FileChecks, ALinkToNothingIsCreatedWhereItLeads) {
    ASSERT_EQ(::mkdir(PathOf("sub").c_str(), 0700), 0);
    Link("sub/second.qdb", "first.qdb");
    Link("target.qdb", "sub/second.qdb");
    EXPECT_EQ(converter::CreationName(PathOf("first.qdb")), PathOf("sub/target.qdb"));
    Link(PathOf("absolute.qdb"), "abs-link.qdb");
    EXPECT_EQ(converter::CreationName(PathOf("abs-link.qdb")), PathOf("absolute.qdb"));
    EXPECT_EQ(converter::CreationName(PathOf("plain.qdb")), PathOf("plain.qdb"));
    EXPECT_EQ(converter::CreationName("relative.qdb"), "relative.qdb");
}

// Only the file that was created goes: through a link the file, never the link; a file
// that took the name since stays.
TEST_F(FileChecks, OnlyTheCreatedFileIsRemoved) {
    Link("made.qdb", "link.qdb");
    Write("made.qdb", "new");
    const converter::TCreatedFile viaLink = converter::NoteCreatedFile(PathOf("link.qdb"));
    ASSERT_TRUE(viaLink.Known);
    EXPECT_EQ(converter::CreatedFileText(viaLink), PathOf("made.qdb") + " (through the link " + PathOf("link.qdb") + ")");
    EXPECT_EQ(converter::RemoveCreatedFile(viaLink), "");
    struct stat info {};
    EXPECT_NE(::stat(PathOf("made.qdb").c_str(), &info), 0);
    EXPECT_EQ(::lstat(PathOf("link.qdb").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    Write("plain.qdb", "new");
    const converter::TCreatedFile plain = converter::NoteCreatedFile(PathOf("plain.qdb"));
    EXPECT_EQ(converter::CreatedFileText(plain), PathOf("plain.qdb"));
    // Replaced by another file of that name (made while the first still exists, so it
    // cannot get its inode): kept.
    Write("other", "someone else's");
    ASSERT_EQ(::rename(PathOf("other").c_str(), PathOf("plain.qdb").c_str()), 0);
    EXPECT_EQ(converter::RemoveCreatedFile(plain), "it is no longer the file this run created");
    EXPECT_EQ(::stat(PathOf("plain.qdb").c_str(), &info), 0);
    // Gone already: the reason says so.
    ASSERT_EQ(::unlink(PathOf("plain.qdb").c_str()), 0);
    EXPECT_EQ(converter::RemoveCreatedFile(plain), "No such file or directory");
    // A name that was never made is never removed.
    EXPECT_FALSE(converter::NoteCreatedFile(PathOf("never.qdb")).Known);
    EXPECT_EQ(converter::RemoveCreatedFile(converter::NoteCreatedFile(PathOf("never.qdb"))),
              "the file it created could not be identified");
}

}  // namespace
}  // namespace converter_test
