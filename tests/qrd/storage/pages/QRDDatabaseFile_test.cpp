// The database file: header test, create and open, errors with their texts,
// reads and writes at 64-bit positions, byte locks within one process and
// against a second process, the read-only fallback and the signature search.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/os/OSError.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::OtherProcess;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using qrd::TQRDDatabaseFile;
using Bytes = std::vector<uint8_t>;

// The expected texts take the system's message from the same platform function, so the comparisons
// do not depend on how a system words an errno.
std::string ErrnoText(int error) { return platform::ErrnoText(error); }

// A database header: signature, version, page size and extent size.
Bytes MakeHeader(double version, uint16_t pageSize = 4096, uint16_t extentPageCount = 8) {
    // The buffer starts as zeros and the fields go to fixed little-endian places: signature at 0,
    // version at 4 to 11, then three 16-bit values at 12, 14 and 16. Everything from byte 18 on
    // stays zero. A case can therefore spoil one field and leave the rest acceptable.
    Bytes header(qrd::QRDDBHeaderSize, 0);
    const auto signature = qrd::QRDDatabaseSignature();
    std::memcpy(header.data(), signature.data(), signature.size());
    qrd::WriteDoubleLE(header.data() + 4, version);
    qrd::WriteUInt16LE(header.data() + 12, pageSize);
    qrd::WriteUInt16LE(header.data() + 14, 298);
    qrd::WriteUInt16LE(header.data() + 16, extentPageCount);
    return header;
}

// A header followed by one more byte, so that the file extends beyond it.
Bytes MakeDatabase(double version = 6.0) {
    // The 64 filler bytes take the file past its header. HeaderValidity expects a file that ends
    // exactly with the header to be refused, so a bare MakeHeader would fail the header test
    // whatever its fields held.
    Bytes bytes = MakeHeader(version);
    bytes.resize(bytes.size() + 64, 0x5A);
    return bytes;
}

// N bytes that hold no byte of the signature's first letter.
Bytes ExecutableBytes(size_t n, uint32_t seed) {
    // A fixed seed gives the same bytes in every run, so a failing search case can be repeated
    // exactly.
    std::mt19937 random(seed);
    Bytes bytes(n);
    const auto first = static_cast<uint8_t>(qrd::QRDDatabaseSignature()[0]);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
        // Flipping one bit always gives a different value, so no second draw is needed. Without
        // this step a stray first letter could start a match inside the filler, and the expected
        // offsets would no longer be certain.
        if (b == first) b ^= 0x40;
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// GoogleTest builds a new fixture object for each test, so each one works in its own TempFolder.
// Tests can reuse file names freely, and ErrorsAndTexts can count the files in its folder.
class DatabaseFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return FFolder / name; }

    // An existing file is truncated and rewritten in place, not replaced by a new one.
    // PiecesWrittenTogetherAsOneByOne relies on this, as its database file stays open while the
    // contents are reset. The stream closes on return, so the bytes are out before the caller uses
    // the path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Reads through a plain stream and not through TQRDDatabaseFile, so the checks on file
    // contents do not depend on the class under test. A file that cannot be opened yields an empty
    // vector.
    Bytes ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // OpenFile takes access by reference and may lower it to read-only, but the local copy is
    // dropped here. Tests that care about the access they were given call OpenFile themselves or
    // use OpenHere. The last argument, false, keeps the existence check on: a missing file then
    // raises 11351, while with true it raises 30364.
    void Open(TQRDDatabaseFile& file, const std::string& path, qrd::TQRDShareMode share = qrd::smShared) {
        qrd::TQRDAccessMode access = qrd::amReadWrite;
        file.OpenFile(path, u"", access, share, false);
    }

    platform_test::TempFolder FFolder;
};

// ---- Header test -------------------------------------------------------------------------

struct HeaderCase {
    const char* Name;
    Bytes Contents;
    // The position in Contents where the header is looked for, not an offset that the file itself
    // records.
    int64_t Offset;
    bool Valid;
};

// The cases bracket each limit from both sides: versions from 5.0 up to but not including 7.0,
// page size from 22, extent page count from 4. The page size and extent cases add 8 bytes after
// the header, so that the file's length cannot be the reason for a refusal.
TEST_F(DatabaseFileTest, HeaderValidity) {
    // This is the header alone, with nothing behind it. The file must be longer than offset plus
    // header: at offset 100 a file of 100 + 298 = 398 bytes is refused and one of 399 is accepted.
    const Bytes exact = MakeHeader(6.0);
    const HeaderCase cases[] = {
        {"exactly offset + 298 bytes", exact, 0, false},
        {"one byte more", Concat({exact, Bytes(1)}), 0, true},
        {"at an offset, exact", Concat({Bytes(100), exact}), 100, false},
        {"at an offset, one byte more", Concat({Bytes(100), exact, Bytes(1)}), 100, true},
        {"version 4.99", MakeDatabase(4.99), 0, false},
        {"version 7.0", MakeDatabase(7.0), 0, false},
        {"version 5.0", MakeDatabase(5.0), 0, true},
        {"version 6.5", MakeDatabase(6.5), 0, true},
        {"version 6.999999", MakeDatabase(6.999999), 0, true},
        {"page size 21", Concat({MakeHeader(6.0, 21), Bytes(8)}), 0, false},
        {"page size 22", Concat({MakeHeader(6.0, 22), Bytes(8)}), 0, true},
        {"extent page count 3", Concat({MakeHeader(6.0, 4096, 3), Bytes(8)}), 0, false},
        {"extent page count 4", Concat({MakeHeader(6.0, 4096, 4), Bytes(8)}), 0, true},
        {"no signature", Bytes(400, 0), 0, false},
        {"offset beyond the end", MakeDatabase(), 10000, false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDDatabaseFile file;
        Open(file, WriteFile("header.qrd", c.Contents));
        EXPECT_EQ(file.IsDBHeaderValid(c.Offset), c.Valid);
    }
}

// ---- Errors with their texts -------------------------------------------------------------

TEST_F(DatabaseFileTest, ErrorsAndTexts) {
    // The size of 100 bytes appears in the expected texts below, so changing it means changing
    // them too.
    const std::string path = WriteFile("errors.qrd", Bytes(100, 7));
    const std::string missing = Path("missing.qrd");
    // One object is never opened and the other stays open through the whole table, so every
    // refusal that depends on the open state can be provoked without a case disturbing the next
    // one.
    TQRDDatabaseFile closed;
    TQRDDatabaseFile opened;
    Open(opened, path);
    qrd::TQRDAccessMode access = qrd::amReadWrite;
    qrd::TQRDShareMode share = qrd::smShared;
    // Starts as zeros and is compared with zeros at the end, which shows that the refused reads
    // left the caller's memory alone.
    uint8_t buffer[16] = {};

    struct ErrorCase {
        const char* Name;
        std::function<void()> Action;
        RaisedError Expected;
    };
    // The name in the text is that of the operation that noticed the closed file, which need not
    // be the one called. IsDBHeaderValid asks for the size first, so its case expects GetSize.
    const auto closedText = [](const char* op) {
        return RaisedError{30376, WithCode(std::string("Cannot perform this operation (") + op + ") on a closed file",
                                           30376)};
    };
    // The wording must match the raised text letter for letter, including "a opened".
    // CreateAndOpenFile reports itself as CreateFile here.
    const auto openedText = [](const char* op) {
        return RaisedError{30377, WithCode(std::string("Cannot perform this operation (") + op + ") on a opened file",
                                           30377)};
    };
    // The first case asks for bytes 91 to 100 of a file whose last byte is 99: 91 + 10 = 101
    // exceeds 100, so the whole read is refused and the 9 available bytes are not delivered. The
    // codes passed to ReadBuffer and WriteBuffer show up only where the position cannot be set;
    // the closed-file and end-of-file errors keep their own codes.
    const ErrorCase cases[] = {
        {"read one byte past the end", [&] { opened.ReadBuffer(buffer, 10, 91, 777); },
         {11673, WithCode("Disk file read error - cannot read beyond EOF. Position = 91, Count = 10, File size = 100",
                          11673)}},
        {"create with blank names", [&] { closed.CreateAndOpenFile("", u""); },
         {30374, WithCode("Cannot create file with blank FileName", 30374)}},
        {"create in a missing folder", [&] { closed.CreateAndOpenFile(Path("nofolder/new.qrd"), u""); },
         {30361, WithCode("Cannot create file: '" + Path("nofolder/new.qrd") + "' Error code: 2. ErrorMessage: " +
                              ErrnoText(ENOENT),
                          30361)}},
        {"create in a missing folder by the wide name",
         [&] { closed.CreateAndOpenFile("", platform::Utf8ToWide(Path("nofolder/new.qrd"))); },
         {30361, WithCode("Cannot create file: '" + Path("nofolder/new.qrd") + "' Error code: 2. ErrorMessage: " +
                              ErrnoText(ENOENT),
                          30361)}},
        {"open a missing file", [&] { closed.OpenFile(missing, u"", access, share, false); },
         {11351, WithCode("Error - database file '" + missing + "' does not exists", 11351)}},
        {"open a missing file, no check", [&] { closed.OpenFile(missing, u"", access, share, true); },
         {30364, WithCode("Cannot open file:'" + missing + "' Error code: 2. ErrorMessage: " + ErrnoText(ENOENT),
                          30364)}},
        {"read on a closed file", [&] { closed.ReadBuffer(buffer, 1, 0, 777); }, closedText("ReadBuffer")},
        {"write on a closed file", [&] { closed.WriteBuffer(buffer, 1, 0, 777); }, closedText("WriteBuffer")},
        {"size of a closed file", [&] { closed.GetSize(); }, closedText("GetSize")},
        {"header test on a closed file", [&] { closed.IsDBHeaderValid(0); }, closedText("GetSize")},
        {"close a closed file", [&] { closed.CloseFile(); }, closedText("CloseFile")},
        {"lock on a closed file", [&] { closed.LockByte(1, 1, true); }, closedText("LockByte")},
        {"probe on a closed file", [&] { closed.IsByteLocked(1); }, closedText("IsByteLocked")},
        {"region probe on a closed file", [&] { closed.IsRegionLocked(1, 2); }, closedText("IsRegionLocked")},
        {"flush a closed file", [&] { closed.FlushFileBuffers(); }, closedText("FlushFileBuffers")},
        {"open an opened file", [&] { opened.OpenFile(path, u"", access, share, false); }, openedText("OpenFile")},
        {"create on an opened file", [&] { opened.CreateAndOpenFile(path, u""); }, openedText("CreateFile")},
        {"delete an opened file", [&] { opened.DeleteFile(); }, openedText("DeleteFile")},
        {"negative read position, caller's code", [&] { opened.ReadBuffer(buffer, 1, -5, 12345); },
         {12345, WithCode("Cannot Set File Position to -5. FileName='" + path + "'. FilePosition = 0, FileSize = 100",
                          12345)}},
        {"negative position without a code", [&] { opened.SetPosition(-1); },
         {30372, WithCode("Cannot Set File Position to -1. FileName='" + path + "'. FilePosition = 0, FileSize = 100",
                          30372)}},
    };
    // The comparison covers code and text together. An action that raises nothing gives code -1
    // and so fails its case.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf(c.Action), c.Expected);
    }
    // Nothing was read by the refused read, and no file was made by the refused create.
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0));
    // Only errors.qrd may be in the folder. A count of 2 would mean that a refused open or create
    // had left a file or a folder behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder.Path()), {}), 1);
}

TEST_F(DatabaseFileTest, WriteFailuresCarryTheCallersCode) {
    const std::string path = WriteFile("write.qrd", Bytes(10, 0));
    ::chmod(path.c_str(), 0644);
    TQRDDatabaseFile file;
    // Opening read-only lets the call pass the class's own check for a closed file and has the
    // system refuse the write itself, with EBADF, the 9 in the expected text.
    qrd::TQRDAccessMode access = qrd::amReadOnly;
    qrd::TQRDShareMode share = qrd::smShared;
    file.OpenFile(path, u"", access, share, false);
    const uint8_t data[4] = {1, 2, 3, 4};
    // The text reports FilePosition = 2 although nothing was written, because the position is set
    // before the write is tried. The size is still 10, and the code is the 11111 handed in by the
    // caller.
    EXPECT_EQ(ErrorOf([&] { file.WriteBuffer(data, 4, 2, 11111); }),
              (RaisedError{11111, WithCode("Cannot Write to file: '" + path +
                                               "' Position = 2, Count = 4, FilePosition = 2, FileSize = 10, "
                                               "ErrorCode:9. ErrorMessage: " + ErrnoText(EBADF),
                                           11111)}));

    // The fault hook fails exactly the next write of a writable file.
    TQRDDatabaseFile writable;
    Open(writable, path, qrd::smShared);
    // The hook is static, so it strikes the next write of whichever object comes first. It is used
    // up by striking: the first write below fails with the caller's code and the second gives -1,
    // meaning no error.
    TQRDDatabaseFile::FailNextWrite(EIO);
    EXPECT_EQ(ErrorOf([&] { writable.WriteBuffer(data, 4, 0, 22222); }).Code, 22222);
    EXPECT_EQ(ErrorOf([&] { writable.WriteBuffer(data, 4, 0, 22222); }).Code, -1);
}

TEST_F(DatabaseFileTest, TheWriteFaultStrikesTheNthWriteAndTheLogSeesEveryWrite) {
    const std::string path = WriteFile("nth.qrd", Bytes(64, 0));
    ::chmod(path.c_str(), 0644);
    TQRDDatabaseFile file;
    Open(file, path, qrd::smShared);
    std::vector<std::pair<int64_t, int64_t>> log;
    // The log is static too and holds a reference to a local vector. It must be taken away before
    // that vector goes out of scope, or a later write in another test would call into dead memory.
    TQRDDatabaseFile::SetWriteLog([&](int64_t Offset, int64_t Count) { log.emplace_back(Offset, Count); });
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Counting starts at 1 with the next write, so 3 strikes the turn with i = 2, which writes 3
    // bytes at position 20.
    TQRDDatabaseFile::FailWrite(3, ENOSPC);
    std::vector<int32_t> codes;
    // Each write has its own length and position, 1 byte at 0 up to 5 bytes at 40, so a missing or
    // swapped log entry cannot go unnoticed. The longest one stays within the 8 bytes of data.
    for (int i = 0; i < 5; ++i) codes.push_back(ErrorOf([&] { file.WriteBuffer(data, 1 + i, 10 * i, 33333); }).Code);
    TQRDDatabaseFile::SetWriteLog(nullptr);
    // Only the third write fails. The two after it succeed, so a strike does not repeat.
    EXPECT_EQ(codes, (std::vector<int32_t>{-1, -1, 33333, -1, -1}));
    // The failed write, 3 bytes at 20, is in the log as well: the log records attempts and not
    // successes.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 1}, {10, 2}, {20, 3}, {30, 4}, {40, 5}};
    EXPECT_EQ(log, expected);
    // Withdrawn before it strikes, nothing fails.
    TQRDDatabaseFile::FailWrite(1, EIO);
    // A count of 0 withdraws a pending fault. Tests that may leave one unspent need this, as it
    // would otherwise hit an unrelated write.
    TQRDDatabaseFile::FailWrite(0, EIO);
    EXPECT_EQ(ErrorOf([&] { file.WriteBuffer(data, 1, 0, 33333); }).Code, -1);
}

// Pieces written together land as each piece's own write would put them, in one
// transfer or (with the fault or the log set) one write each: the same bytes, the
// same error for the same piece after the pieces before it, the same log.
TEST_F(DatabaseFileTest, PiecesWrittenTogetherAsOneByOne) {
    const std::string path = WriteFile("pieces.qrd", Bytes(40, 0xEE));
    ::chmod(path.c_str(), 0644);
    TQRDDatabaseFile file;
    Open(file, path, qrd::smShared);
    // Different lengths and fill values make a swapped, shifted or doubled piece visible in the
    // bytes as well as in the log.
    const Bytes a(5, 0x01), b(7, 0x02), c(3, 0x03);
    // The pieces only point into a, b and c, so these vectors must stay alive and unchanged for as
    // long as the pieces are used.
    const platform::File::Piece pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
    const Bytes laid = Concat({Bytes(30, 0xEE), a, b, c});  // 30 + 15: the file grows
    struct Case {
        const char* Name;
        int32_t FailAt;  // the piece the fault strikes (1 the first), 0 none
        bool Log;
        int32_t Code;
        // The number of whole pieces written before the call ended, which the caller gets even
        // when the call raises. It is 3 after a full write and 1 when the second piece fails.
        int32_t Written;
    };
    const Case cases[] = {{"together", 0, false, -1, 3},
                          {"logged", 0, true, -1, 3},
                          {"second fails", 2, false, 44444, 1},
                          {"first fails", 1, true, 44444, 0}};
    for (const Case& k : cases) {
        // Puts back the 40 original bytes, since an earlier case may have grown the file to 45.
        // The file object remains open and sees the reset, because the same file is truncated and
        // refilled.
        WriteFile("pieces.qrd", Bytes(40, 0xEE));
        std::vector<std::pair<int64_t, int64_t>> log;
        if (k.Log) TQRDDatabaseFile::SetWriteLog([&](int64_t Offset, int64_t Count) { log.emplace_back(Offset, Count); });
        // For the cases without a fault this passes 0, which sets none, so one call serves the
        // whole table.
        TQRDDatabaseFile::FailWrite(k.FailAt, ENOSPC);
        // Starts at a value that no case expects, so the 0 of "first fails" proves that
        // WriteBuffers set the result before raising.
        int32_t written = -1;
        const RaisedError error = ErrorOf([&] { file.WriteBuffers(pieces, 3, 30, 44444, written); });
        TQRDDatabaseFile::SetWriteLog(nullptr);
        // Both hooks are cleared before anything is checked, so a failing check cannot carry them
        // into the next case or test.
        TQRDDatabaseFile::FailWrite(0, 0);
        EXPECT_EQ(error.Code, k.Code) << k.Name;
        EXPECT_EQ(written, k.Written) << k.Name;
        const Bytes now = ReadFile(path);
        if (k.FailAt == 0) {
            EXPECT_EQ(now, laid) << k.Name;
        } else {
            // The pieces before the failing one are in place; it and the rest are not.
            const size_t upTo = 30 + (k.Written > 0 ? a.size() : 0);
            // The slices below need at least this many bytes. An EXPECT would carry on and form
            // iterators past the end if the file were too short.
            ASSERT_GE(now.size(), upTo) << k.Name;
            EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<int64_t>(upTo)),
                      Bytes(laid.begin(), laid.begin() + static_cast<int64_t>(upTo)))
                << k.Name;
            // This is where the failing piece would begin: 35 when the second fails, 30 when the
            // first does. Both lie within the original 40 bytes, so 0xEE there shows that the
            // piece left no byte.
            EXPECT_EQ(now[upTo], 0xEE) << k.Name;
        }
        if (k.Log) {
            // The positions follow from the lengths: 30 + 5 = 35 and 35 + 7 = 42. With the first
            // piece failing, only {30, 5} is logged, so the attempt itself is recorded and the
            // pieces behind it are not tried.
            const std::vector<std::pair<int64_t, int64_t>> expected =
                k.FailAt == 1 ? std::vector<std::pair<int64_t, int64_t>>{{30, 5}}
                              : std::vector<std::pair<int64_t, int64_t>>{{30, 5}, {35, 7}, {42, 3}};
            EXPECT_EQ(log, expected) << k.Name;
        }
    }
    // Nothing to write, and a closed file, as WriteBuffer.
    int32_t written = -1;
    EXPECT_EQ(ErrorOf([&] { file.WriteBuffers(pieces, 0, 0, 44444, written); }).Code, -1);
    EXPECT_EQ(written, 0);
    file.CloseFile();
    // Compares the two codes with each other instead of with a number, as the rule is that both
    // calls refuse a closed file alike.
    EXPECT_EQ(ErrorOf([&] { file.WriteBuffers(pieces, 3, 0, 44444, written); }).Code,
              ErrorOf([&] { file.WriteBuffer(a.data(), 5, 0, 44444); }).Code);
}

// ---- Create, open, read, write ----------------------------------------------------------

TEST_F(DatabaseFileTest, ReadsAndWritesAtLargeOffsets) {
    const std::string path = Path("large.qrd");
    TQRDDatabaseFile file;
    file.CreateAndOpenFile(path, u"");
    EXPECT_EQ(file.AccessMode(), qrd::amReadWrite);
    // Creating a file gives exclusive use of it. ExclusiveFileLocksWithoutTheSystem builds on
    // this.
    EXPECT_EQ(file.ShareMode(), qrd::smExclusive);

    struct RangeCase {
        int64_t Position;
        Bytes Data;
    };
    // The last range straddles the 5 GiB mark, two bytes on either side, and lies highest, so the
    // file ends at 5368709122. The gaps between the ranges are never written and read as zeros.
    const RangeCase cases[] = {
        {0, {1, 2, 3}},
        {4096, Bytes(4096, 0xAB)},
        {(int64_t{1} << 32) + 17, {9, 8, 7, 6, 5}},  // beyond 32 bits (a sparse file)
        {(int64_t{5} << 30) - 2, {0xFE, 0xFD, 0xFC, 0xFB}},
    };
    int64_t end = 0;
    for (const RangeCase& c : cases) {
        // The write passes code 1 and the read below passes 2, so an error tells which of the two
        // it came from.
        file.WriteBuffer(c.Data.data(), static_cast<int64_t>(c.Data.size()), c.Position, 1);
        EXPECT_EQ(file.GetPosition(), c.Position + static_cast<int64_t>(c.Data.size()));
        end = std::max(end, c.Position + static_cast<int64_t>(c.Data.size()));
    }
    // The size catches what reading back cannot. A position cut to 32 bits would turn 2^32 + 17
    // into 17 for the write and the read alike, and the bytes would still match.
    EXPECT_EQ(file.GetSize(), end);
    // Reading starts only after all the writes, so a range that landed on top of an earlier one
    // would show up here.
    for (const RangeCase& c : cases) {
        Bytes back(c.Data.size());
        file.ReadBuffer(back.data(), static_cast<int64_t>(back.size()), c.Position, 2);
        EXPECT_EQ(back, c.Data) << c.Position;
        EXPECT_EQ(file.GetPosition(), c.Position + static_cast<int64_t>(c.Data.size()));
    }
    // The last read left the position beyond 5 GiB. Shrinking to 10 bytes has to bring it back to
    // the new end, as the check on GetPosition shows.
    file.SetSize(10);
    EXPECT_EQ(file.GetSize(), 10);
    EXPECT_EQ(file.GetPosition(), 10);
    file.FlushFileBuffers();
    file.CloseFile();
    EXPECT_FALSE(file.IsOpened());
    // Bytes 0 to 2 come from the first range. Bytes 3 to 9 belong to the gap before position 4096,
    // hence the zeros.
    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
}

// The request to start writing a range out is a hint: no byte, size or position moves,
// and odd ranges or a closed file raise nothing.
TEST_F(DatabaseFileTest, StartWriteBackChangesNothingAndNeverRaises) {
    const std::string path = Path("behind.qrd");
    TQRDDatabaseFile file;
    file.CreateAndOpenFile(path, u"");
    // Three blocks of 4096 and 5 bytes more, 12293 in all, so that the second range below can end
    // exactly at an uneven end of file.
    const Bytes data(3 * 4096 + 5, 0x5C);
    file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()), 0, 1);
    // After two ordinary ranges come an empty one, a negative offset, a negative count, two at the
    // top of the 64-bit range and one wholly past the end. For {INT64_MAX, 1} the sum of offset
    // and count does not fit in 64 bits, so it must not be relied on unchecked.
    const int64_t ranges[][2] = {{0, 4096}, {4096, 2 * 4096 + 5}, {0, 0}, {-1, 10}, {10, -1},
                                 {0, INT64_MAX}, {INT64_MAX, 1}, {1 << 20, 4096}};
    for (const auto& range : ranges) file.StartWriteBack(range[0], range[1]);
    EXPECT_EQ(file.GetSize(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(data.size()));
    file.CloseFile();
    // A closed file is accepted here, unlike in FlushFileBuffers or WriteBuffer, which raise
    // 30376. A hint that raised could break a caller that has already finished its work.
    file.StartWriteBack(0, 4096);
    EXPECT_EQ(ReadFile(path), data);
}

TEST_F(DatabaseFileTest, CreateReplacesAnUnusedFileAndOpensByTheWideName) {
    // The name holds a letter outside ASCII, stored as two UTF-8 bytes, so the file is found again
    // only if the conversion from the wide name is right. Its 50 bytes must be gone after the
    // create.
    const std::string path = WriteFile("wide-\xC3\xA9.qrd", Bytes(50, 1));
    TQRDDatabaseFile file;
    file.CreateAndOpenFile("", platform::Utf8ToWide(path));
    EXPECT_EQ(file.GetSize(), 0);
    file.CloseFile();

    // A read-write open of a file this process may write stays read-write.
    TQRDDatabaseFile again;
    qrd::TQRDAccessMode access = qrd::amReadWrite;
    qrd::TQRDShareMode share = qrd::smShared;
    // No file has the narrow name, so the open can succeed only by the wide one. The last argument
    // skips the existence check.
    again.OpenFile("ignored-when-wide-is-given", platform::Utf8ToWide(path), access, share, true);
    EXPECT_EQ(access, qrd::amReadWrite);
    EXPECT_EQ(share, qrd::smShared);
}

TEST_F(DatabaseFileTest, ReadsSeeGrowthByAnotherOpen) {
    const std::string path = WriteFile("grow.qrd", Bytes(10, 1));
    TQRDDatabaseFile reader;
    TQRDDatabaseFile writer;
    Open(reader, path);
    Open(writer, path);
    const Bytes tail(100, 0x77);
    // Grows the file from 10 to 110 bytes behind the reader's back. The read that follows lies
    // wholly beyond the size the reader had when it opened, so a size kept from then must not
    // decide the refusal.
    writer.WriteBuffer(tail.data(), 100, 10, 1);
    Bytes back(100);
    reader.ReadBuffer(back.data(), 100, 10, 2);
    EXPECT_EQ(back, tail);
    // A shrink by the other open is seen when a read comes back short.
    writer.SetSize(20);
    EXPECT_EQ(ErrorOf([&] { reader.ReadBuffer(back.data(), 50, 10, 2); }).Code, 11673);
}

TEST_F(DatabaseFileTest, DeleteAndRename) {
    const Bytes contents(30, 3);
    const std::string a = WriteFile("a.qrd", contents);
    const std::string b = WriteFile("b.qrd", Bytes(5, 9));

    // This object has no file open when it renames: RenameFile works on the two names it is given.
    TQRDDatabaseFile file;
    // Onto an existing file: refused, both left as they were.
    EXPECT_EQ(ErrorOf([&] { file.RenameFile(a, b); }),
              (RaisedError{30378, WithCode("Cannot rename file '" + a + "' to '" + b + "' ErrorCode:17. ErrorMessage: " +
                                               ErrnoText(EEXIST),
                                           30378)}));
    EXPECT_EQ(ReadFile(a), contents);
    EXPECT_EQ(ReadFile(b), Bytes(5, 9));

    const std::string c = Path("c.qrd");
    file.RenameFile(a, c);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(ReadFile(c), contents);

    // Both names naming one file delete it once.
    qrd::TQRDAccessMode access = qrd::amReadWrite;
    qrd::TQRDShareMode share = qrd::smShared;
    file.OpenFile(c, platform::Utf8ToWide(c), access, share, false);
    file.CloseFile();
    // DeleteFile takes no name and uses the ones from the last open, which outlive CloseFile. The
    // close must come first, as an open file refuses deletion with 30377. The second call below
    // still names c.qrd in its error, so the names also outlive the deletion.
    file.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(c));
    EXPECT_EQ(ErrorOf([&] { file.DeleteFile(); }),
              (RaisedError{30362, WithCode("Cannot delete file: '" + c + "' Error code: 2. ErrorMessage: " +
                                               ErrnoText(ENOENT),
                                           30362)}));
}

// ---- Byte locks in one process ------------------------------------------------------------

TEST_F(DatabaseFileTest, OwnLocksCountAsHeld) {
    const std::string path = WriteFile("locks.qrd", Bytes(10, 0));
    TQRDDatabaseFile file;
    // Plain POSIX record locks belong to the process and would not keep two opens of one process
    // apart. The checks below ask for locks that belong to the single open.
    TQRDDatabaseFile other;  // another open of the same file in this process
    Open(file, path);
    Open(other, path);

    EXPECT_TRUE(file.LockByte(100, 1, true));
    EXPECT_TRUE(file.IsByteLocked(100));       // ours counts
    // The range covers bytes 95 to 104 and so includes 100. The next probe starts at 101 and
    // misses it by one.
    EXPECT_TRUE(file.IsRegionLocked(95, 10));  // overlapping ours
    EXPECT_FALSE(file.IsRegionLocked(101, 10));
    EXPECT_FALSE(file.LockByte(100, 1, true));   // held already
    EXPECT_FALSE(file.LockByte(99, 3, true));    // overlaps a held byte
    EXPECT_FALSE(other.LockByte(100, 1, true));  // the probes released nothing
    EXPECT_TRUE(other.IsByteLocked(100));

    EXPECT_FALSE(file.UnlockByte(101, 1, true));  // not held
    // A lock is released only by the same offset and count it was taken with. The refused attempts
    // leave it in place, as the matching release right after them succeeds.
    EXPECT_FALSE(file.UnlockByte(100, 2, true));  // not as it was locked
    EXPECT_TRUE(file.UnlockByte(100, 1, true));
    EXPECT_FALSE(file.UnlockByte(100, 1, true));
    EXPECT_FALSE(file.IsByteLocked(100));
    EXPECT_TRUE(other.LockByte(100, 1, true));
    EXPECT_TRUE(file.IsByteLocked(100));

    // Closing drops every lock of the open.
    other.CloseFile();
    EXPECT_FALSE(file.IsByteLocked(100));
}

// A range whose end passes the largest Int64 can be neither taken nor free, also while
// this open holds a lock near the end; that lock stays seen by the probes around it.
TEST_F(DatabaseFileTest, RangesEndingPastTheLargestOffsetAreNeverGranted) {
    const std::string path = WriteFile("far.qrd", Bytes(10, 0));
    TQRDDatabaseFile file;
    Open(file, path);
    constexpr int64_t largest = INT64_MAX;
    // Holds bytes largest - 10 to largest - 6. The cases below run against this lock, so the test
    // stops if it cannot be taken.
    ASSERT_TRUE(file.LockByte(largest - 10, 5, true));
    struct Case {
        int64_t Offset;
        int32_t Count;
    };
    // In each case offset + count exceeds INT64_MAX, even for {largest, 1}, because the end is
    // counted as one past the last byte. The case at largest - 5 starts right behind the held lock
    // and the one at largest - 7 overlaps it, so both neighbours of the lock are tried.
    const Case cases[] = {{largest, 1}, {largest, 2}, {largest - 1, 0x7FFFFFFF}, {largest - 5, 10}, {largest - 7, 10}};
    for (const Case& c : cases) {
        EXPECT_FALSE(file.LockByte(c.Offset, c.Count, true)) << c.Offset << " " << c.Count;
        // Such a range can never be granted, so the probe calls it locked: a caller that waits for
        // a free range must not be told that this one is free.
        EXPECT_TRUE(file.IsRegionLocked(c.Offset, c.Count)) << c.Offset << " " << c.Count;
        EXPECT_FALSE(file.UnlockByte(c.Offset, c.Count, true));
    }
    EXPECT_TRUE(file.IsByteLocked(largest));
    // Eleven bytes from largest - 20 reach largest - 10, the first held byte, while ten stop just
    // short of it. The probe at largest - 5 begins right after the lock and ends exactly at the
    // limit, which is still allowed.
    EXPECT_TRUE(file.IsRegionLocked(largest - 20, 11));
    EXPECT_FALSE(file.IsRegionLocked(largest - 20, 10));
    EXPECT_FALSE(file.IsRegionLocked(largest - 5, 5));
    EXPECT_TRUE(file.UnlockByte(largest - 10, 5, true));
}

TEST_F(DatabaseFileTest, ExclusiveFileLocksWithoutTheSystem) {
    TQRDDatabaseFile file;
    file.CreateAndOpenFile(Path("exclusive.qrd"), u"");
    // With exclusive use nobody else can hold a lock, so none is recorded. The same byte can be
    // taken twice, the probes find nothing, and even byte 5, which was never locked, is released
    // with success.
    EXPECT_TRUE(file.LockByte(100, 1, true));
    EXPECT_TRUE(file.LockByte(100, 1, true));
    EXPECT_FALSE(file.IsByteLocked(100));
    EXPECT_FALSE(file.IsRegionLocked(0, 1000));
    EXPECT_TRUE(file.UnlockByte(5, 1, true));
}

// ---- Two processes ------------------------------------------------------------------------

TEST_F(DatabaseFileTest, ByteLocksAcrossProcesses) {
    const std::string path = WriteFile("shared.qrd", Bytes(200, 0));
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    // The second argument asks for shared use; ShareModesAcrossProcesses passes false to hold the
    // file exclusively. The reply tells which access the other process was given.
    ASSERT_EQ(other.Open(path, true), "ok rw");
    TQRDDatabaseFile file;
    Open(file, path);

    ASSERT_TRUE(other.Lock(100));
    EXPECT_TRUE(file.IsByteLocked(100));
    EXPECT_TRUE(file.IsRegionLocked(90, 20));
    EXPECT_FALSE(file.IsRegionLocked(101, 20));
    EXPECT_FALSE(file.LockByte(100, 1, true));
    ASSERT_TRUE(other.Unlock(100));

    ASSERT_TRUE(file.LockByte(100, 1, true));
    // Our own lock counts as held here, and the probe must not drop it. The other process tries
    // the byte next and has to be refused.
    EXPECT_TRUE(file.IsByteLocked(100));
    EXPECT_FALSE(other.Lock(100));  // our probe released nothing
    EXPECT_TRUE(other.Probe(100));
    EXPECT_FALSE(file.LockByte(100, 1, true));
    EXPECT_FALSE(file.UnlockByte(101, 1, true));
    EXPECT_TRUE(file.UnlockByte(100, 1, true));
    EXPECT_TRUE(other.Lock(100));
}

TEST_F(DatabaseFileTest, ShareModesAcrossProcesses) {
    const Bytes contents(64, 0x42);
    const std::string path = WriteFile("share.qrd", contents);
    const std::string target = Path("renamed.qrd");
    OtherProcess other;
    ASSERT_TRUE(other.Valid());

    // Held exclusively over there: no open here.
    ASSERT_EQ(other.Open(path, false), "ok rw");
    TQRDDatabaseFile file;
    qrd::TQRDAccessMode access = qrd::amReadWrite;
    qrd::TQRDShareMode share = qrd::smShared;
    EXPECT_EQ(ErrorOf([&] { file.OpenFile(path, u"", access, share, false); }),
              (RaisedError{30364, WithCode("Cannot open file:'" + path + "' Error code: 16. ErrorMessage: " +
                                               ErrnoText(EBUSY),
                                           30364)}));
    // A failed open leaves the object closed, so the same object can be used again below without a
    // CloseFile.
    EXPECT_FALSE(file.IsOpened());
    other.Close();

    // Shared over there: a second shared open works; create, delete and rename are refused.
    ASSERT_EQ(other.Open(path, true), "ok rw");
    Open(file, path);
    file.CloseFile();
    // The refusal has to come before the file is emptied. The contents are compared further down,
    // because a create that truncated first would have destroyed a file in use.
    EXPECT_EQ(ErrorOf([&] { file.CreateAndOpenFile(path, u""); }),
              (RaisedError{30361, WithCode("Cannot create file: '" + path + "' Error code: 16. ErrorMessage: " +
                                               ErrnoText(EBUSY),
                                           30361)}));
    // The name comes from the earlier open of this object, which is why that open and its close
    // come before this step.
    EXPECT_EQ(ErrorOf([&] { file.DeleteFile(); }).Code, 30362);
    EXPECT_EQ(ErrorOf([&] { file.RenameFile(path, target); }),
              (RaisedError{30378, WithCode("Cannot rename file '" + path + "' to '" + target +
                                               "' ErrorCode:16. ErrorMessage: " + ErrnoText(EBUSY),
                                           30378)}));
    EXPECT_EQ(ReadFile(path), contents);
    EXPECT_FALSE(std::filesystem::exists(target));

    // Once the other process lets go, all three work.
    other.Close();
    // The order matters: the rename frees the old name, the create replaces the renamed file, and
    // the close is needed before DeleteFile accepts the object.
    file.RenameFile(path, target);
    file.CreateAndOpenFile(target, u"");
    file.CloseFile();
    file.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The read-only fallback needs a file the process may only read; as root the
// other process gives up root first, so that permission bits apply to it.
TEST_F(DatabaseFileTest, ReadOnlyFallbackHoldsLocksAsReadLocks) {
    ::chmod(FFolder.Path().c_str(), 0711);
    const std::string path = WriteFile("readonly.qrd", MakeDatabase());
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    // Must come before the open. Root is not bound by permission bits and would get read-write
    // access to a file of mode 0444, and the fallback would not happen.
    ASSERT_EQ(other.Ask("nobody"), "ok");
    ASSERT_EQ(other.Open(path, true, true), "ok ro");  // asked read-write, got read-only

    ASSERT_TRUE(other.Lock(7));
    TQRDDatabaseFile file;
    Open(file, path);
    EXPECT_TRUE(file.IsByteLocked(7));
    EXPECT_FALSE(file.LockByte(7, 1, true));
    EXPECT_TRUE(other.Unlock(7));
    EXPECT_TRUE(file.LockByte(7, 1, true));
    EXPECT_FALSE(other.Lock(7));  // the read-only side refuses a byte we hold
}

// ---- Signature search ---------------------------------------------------------------------

struct SignatureCase {
    const char* Name;
    Bytes Contents;
    int64_t Expected;
};

TEST_F(DatabaseFileTest, FindsTheDatabaseInsideAnExecutable) {
    const auto signature = qrd::QRDDatabaseSignature();
    // The decoy holds two signatures, and both must be rejected. Behind the first one, the version
    // field reads the second signature and four zero bytes of 7.0, a number close to 0. The second
    // one starts a header with version 7.0. The search must then go on and find the database at
    // 100 + 4 + 298 = 402.
    const Bytes decoy = Concat({Bytes(signature.begin(), signature.end()), MakeHeader(7.0)});
    // Runs of the first three letters that never complete the signature.
    Bytes partial;
    // The runs have 1, 2 and 3 letters in turn, 1399 bytes in all. The last run is a single first
    // letter directly before the real signature, so a search that drops the byte on which a match
    // broke off would miss the database.
    for (int i = 0; i < 700; ++i) partial.insert(partial.end(), signature.begin(), signature.begin() + 1 + i % 3);
    // The boundary cases split the four signature bytes in every way across position 4096: 3 and 1
    // from 4093, 2 and 2 from 4094, 1 and 3 from 4095, and none from 4096. The rest of the header
    // then lies in the next chunk. The result is -1 when no valid header is found.
    const SignatureCase cases[] = {
        {"plain database", MakeDatabase(), 0},
        {"after 5000 bytes", Concat({ExecutableBytes(5000, 1), MakeDatabase()}), 5000},
        {"across the first chunk boundary", Concat({ExecutableBytes(4094, 2), MakeDatabase()}), 4094},
        {"one byte before the boundary", Concat({ExecutableBytes(4093, 3), MakeDatabase()}), 4093},
        {"one byte after the boundary", Concat({ExecutableBytes(4095, 4), MakeDatabase()}), 4095},
        {"at the boundary", Concat({ExecutableBytes(4096, 5), MakeDatabase()}), 4096},
        {"across the third boundary", Concat({ExecutableBytes(3 * 4096 - 1, 6), MakeDatabase()}), 3 * 4096 - 1},
        {"after a decoy of version 7.0", Concat({ExecutableBytes(100, 7), decoy, MakeDatabase()}),
         100 + static_cast<int64_t>(decoy.size())},
        {"after partial matches", Concat({partial, MakeDatabase()}), static_cast<int64_t>(partial.size())},
        {"the decoy alone", Concat({ExecutableBytes(100, 8), decoy, Bytes(10)}), -1},
        {"no signature at all", ExecutableBytes(9000, 9), -1},
        {"empty file", Bytes(), -1},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDDatabaseFile file;
        Open(file, WriteFile("exe.qrd", c.Contents));
        EXPECT_EQ(file.GetOffsetToSignature(signature, 0), c.Expected);
    }
}

TEST_F(DatabaseFileTest, SignatureSearchDetails) {
    const auto signature = qrd::QRDDatabaseSignature();
    const Bytes database = MakeDatabase();
    const Bytes prefix = ExecutableBytes(5000, 11);
    TQRDDatabaseFile file;
    Open(file, WriteFile("details.qrd", Concat({prefix, database})));

    // A header at the start answers without a scan: no chunk buffer is taken.
    const int64_t before = qrd::MemoryManager().GetMemCallCount();
    // The search starts exactly on the header, so the distance is 0. The count of memory calls is
    // taken before and after to show that this shortcut asks the memory manager for nothing.
    EXPECT_EQ(file.GetOffsetToSignature(signature, 5000), 0);
    EXPECT_EQ(qrd::MemoryManager().GetMemCallCount(), before);
    // The result is relative to the start offset; one chunk buffer per scan.
    EXPECT_EQ(file.GetOffsetToSignature(signature, 1000), 4000);
    EXPECT_EQ(qrd::MemoryManager().GetMemCallCount(), before + 1);
    // Starting one byte into the signature leaves no complete one ahead, so the search runs to the
    // end and returns -1.
    EXPECT_EQ(file.GetOffsetToSignature(signature, 5001), -1);

    // Any other signature is accepted at its first match, also across chunks.
    const qrd::TQRDSignature other = {'A', 'B', 'C', 'D'};
    Bytes contents = ExecutableBytes(9000, 12);
    // ExecutableBytes keeps out only the first letter of the database signature, so an 'A' can
    // still occur. Changing each one leaves the two copies placed below as the only possible
    // matches.
    for (auto& b : contents)
        if (b == 'A') b = 'a';
    // Bytes 8190 to 8193 lie across 8192, the second chunk boundary. No header follows this copy,
    // so it is accepted on its four bytes alone.
    std::memcpy(contents.data() + 8190, other.data(), 4);
    std::memcpy(contents.data() + 8500, other.data(), 4);
    TQRDDatabaseFile plain;
    Open(plain, WriteFile("plain.bin", contents));
    EXPECT_EQ(plain.GetOffsetToSignature(other, 0), 8190);
    // Starting at 8191 skips the first letter of the first copy, so the second one is found, 309
    // bytes further on.
    EXPECT_EQ(plain.GetOffsetToSignature(other, 8191), 8500 - 8191);
}

// ---- Read-only descriptors of this process -------------------------------------
// Byte locks taken through a read-only descriptor of this process, and the
// read-only fallback of a whole database seen from a read-write process.

void OpenHere(TQRDDatabaseFile& file, const std::string& path, qrd::TQRDAccessMode wanted,
              qrd::TQRDAccessMode expected) {
    qrd::TQRDAccessMode access = wanted;
    qrd::TQRDShareMode share = qrd::smShared;
    file.OpenFile(path, u"", access, share, false);
    // An ASSERT in a helper leaves only the helper. The failure is recorded, but the calling test
    // goes on with the file as it was opened.
    ASSERT_EQ(access, expected);
    ASSERT_EQ(file.AccessMode(), expected);
}

// A read-only descriptor holds a byte as a read lock after a probe: a byte that
// the other process holds is refused, and a byte held here keeps the other,
// read-write process out until it is released.
TEST(DatabaseFileReadOnlyHere, ReadOnlyDescriptorHereKeepsAWriterOut) {
    platform_test::TempFolder folder;
    const std::string path = folder / "ro-here.qrd";
    disk_test::WriteFileBytes(path, disk_test::Bytes(64, 0));
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Open(path, true), "ok rw");
    TQRDDatabaseFile file;
    // Read-only is asked for outright, so no fallback takes part and the test does not depend on
    // the user it runs as.
    OpenHere(file, path, qrd::amReadOnly, qrd::amReadOnly);

    struct Step {
        const char* Name;
        std::function<bool()> Action;
        bool Expected;
    };
    // The steps form one sequence and each relies on the locks left by those before it, so they
    // cannot be reordered. The range from 6 to 9 is refused because of byte 8 and must leave
    // nothing behind, as byte 7 is taken right after it.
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
TEST(DatabaseFileReadOnlyHere, ReadOnlyFallbackOfADatabaseKeepsLockBytesFromWriters) {
    platform_test::TempFolder folder;
    ::chmod(folder.Path().c_str(), 0711);
    const std::string path = folder / "ro-db.qrd";
    disk_test::MakeDatabase(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // A copy of the contents from before any open, compared at the end to show that opening the
    // database read-only and locking its bytes wrote nothing to the file.
    const disk_test::Bytes before = disk_test::ReadFileBytes(path);

    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.Ask("nobody"), "ok");
    ASSERT_EQ(other.Open(path, true), "ok ro");  // asked read-write
    // The plain open is given up before the same process opens the file as a database, so the
    // locks below are taken through the database's own open.
    other.Close();
    ASSERT_EQ(other.OpenDatabase(path, true), "ok ro");

    TQRDDatabaseFile file;
    // This needs a process that permission bits do not bind, such as root. With mode 0444 an
    // ordinary owner would be given read-only access, and the checks in OpenHere would fail.
    OpenHere(file, path, qrd::amReadWrite, qrd::amReadWrite);  // this process may write
    constexpr int64_t LockBytes = 330;
    // Each byte goes through both directions: held there and refused here, then held here and
    // refused there. Each turn ends with the byte released, so the next byte starts with no lock
    // left over.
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
    // Both sides are closed before the bytes are compared, so anything written on closing would be
    // noticed too.
    other.Close();
    file.CloseFile();
    EXPECT_EQ(disk_test::ReadFileBytes(path), before);
}

}  // namespace
