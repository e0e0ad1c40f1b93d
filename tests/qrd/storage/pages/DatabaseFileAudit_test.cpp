// Byte locks taken through a read-only descriptor of this process, and the
// read-only fallback of a whole database seen from a read-write process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using dbfile_test::OtherProcess;
using qrd::TQRDDatabaseFile;

void OpenHere(TQRDDatabaseFile& file, const std::string& path, qrd::TQRDAccessMode wanted,
              qrd::TQRDAccessMode expected) {
    qrd::TQRDAccessMode access = wanted;
    qrd::TQRDShareMode share = qrd::smShared;
    file.OpenFile(path, u"", access, share, false);
    ASSERT_EQ(access, expected);
    ASSERT_EQ(file.AccessMode(), expected);
}

// A read-only descriptor holds a byte as a read lock after a probe: a byte that
// the other process holds is refused, and a byte held here keeps the other,
// read-write process out until it is released.
TEST(DatabaseFileAuditTest, ReadOnlyDescriptorHereKeepsAWriterOut) {
    platform_test::TempFolder folder;
    const std::string path = folder / "ro-here.qrd";
    disk_test::WriteFileBytes(path, disk_test::Bytes(64, 0));
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");
    TQRDDatabaseFile file;
    OpenHere(file, path, qrd::amReadOnly, qrd::amReadOnly);

    struct Step {
        const char* Name;
        std::function<bool()> Action;
        bool Expected;
    };
    const Step steps[] = {
        {"the other process holds byte 8", [&] { return other.Lock(8); }, true},
        {"here: byte 8 is seen as held", [&] { return file.IsByteLocked(8); }, true},
        {"here: byte 8 is refused", [&] { return file.LockByte(8, 1, true); }, false},
        {"here: a range over byte 8 is refused", [&] { return file.LockByte(6, 4, true); }, false},
        {"here: byte 7 is taken", [&] { return file.LockByte(7, 1, true); }, true},
        {"here: byte 7 a second time", [&] { return file.LockByte(7, 1, true); }, false},
        {"here: byte 7 counts as held", [&] { return file.IsByteLocked(7); }, true},
        {"there: byte 7 cannot be locked", [&] { return other.Lock(7); }, false},
        {"there: byte 7 is seen as held", [&] { return other.Probe(7); }, true},
        {"here: byte 7 is released", [&] { return file.UnlockByte(7, 1, true); }, true},
        {"here: byte 7 released again", [&] { return file.UnlockByte(7, 1, true); }, false},
        {"there: byte 7 can now be locked", [&] { return other.Lock(7); }, true},
        {"here: byte 7 is now refused", [&] { return file.LockByte(7, 1, true); }, false},
    };
    for (const Step& step : steps) EXPECT_EQ(step.Action(), step.Expected) << step.Name;
}

// A database file of mode 0444 opened read-write by the other process (which is
// never root): the open falls back to read-only and the database opens with
// aReadOnly set; its lock bytes are read locks that keep this process out.
TEST(DatabaseFileAuditTest, ReadOnlyFallbackOfADatabaseKeepsLockBytesFromWriters) {
    platform_test::TempFolder folder;
    ::chmod(folder.Path().c_str(), 0711);
    const std::string path = folder / "ro-db.qrd";
    disk_test::MakeDatabase(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const disk_test::Bytes before = disk_test::ReadFileBytes(path);

    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Ask("nobody"), "ok");
    ASSERT_EQ(other.Open(path, true), "ok ro");  // asked read-write
    other.Close();
    ASSERT_EQ(other.OpenDatabase(path, true), "ok ro");

    TQRDDatabaseFile file;
    OpenHere(file, path, qrd::amReadWrite, qrd::amReadWrite);  // this process may write
    constexpr int64_t LockBytes = 330;
    for (int64_t byte : {LockBytes, LockBytes + 1, LockBytes + 2}) {
        SCOPED_TRACE(byte);
        ASSERT_TRUE(other.Lock(byte));
        EXPECT_TRUE(file.IsByteLocked(byte));
        EXPECT_FALSE(file.LockByte(byte, 1, true));
        ASSERT_TRUE(other.Unlock(byte));
        EXPECT_TRUE(file.LockByte(byte, 1, true));
        EXPECT_FALSE(other.Lock(byte));
        EXPECT_TRUE(file.UnlockByte(byte, 1, true));
    }
    other.Close();
    file.CloseFile();
    EXPECT_EQ(disk_test::ReadFileBytes(path), before);
}

}  // namespace
