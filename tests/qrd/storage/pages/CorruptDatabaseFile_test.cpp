// Damaged copies of a small database made by the disk page manager (14 pages, plain and
// encrypted): each field of the header areas set in turn to hostile values, the file
// cut at each area boundary, the map pages cleared or filled, the system directory's
// chain broken. Every copy is opened exclusively and then shared, and closed. Each open
// either refuses the file with its engine error or opens it; either way the file keeps
// every byte and its length (a digest before and after). Nothing crashes, nothing
// allocates more than 64 MB, nothing hangs.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/pages/QRDSystemDirectory.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/AllocationCapSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using disk_test::Bytes;

// Offset of page 0. The areas before it are the 298-byte file header, the free-space header (12
// bytes), the table-list header (12), the stored-functions header (8) and the lock bytes (3): 298
// + 12 + 12 + 8 + 3 = 333. Many offsets expected in the messages below are worked out from this
// sum.
constexpr int64_t FirstPage = 333;
constexpr int64_t PageSize = 4096;
// Three map pages, one directory page, one sessions page and 2 + 3 + 4 file pages.
// MakeSmallDatabase must keep producing exactly this layout, because the cases name pages and map
// bits by number.
constexpr int32_t PageCount = 14;
constexpr int64_t FileSize = FirstPage + PageCount * PageSize;  // 57677
// Bytes of page header before a page's data. The rest holds 4096 - 21 = 4075 bytes, so a map page
// has 4075 * 8 = 32600 bits. That is where the limits 32599, 32600 and 32601 in the tables come
// from.
constexpr int64_t DataOffset = 21;
constexpr size_t AllocationCap = 64 << 20;
constexpr const char* Password = "corrupt-file password";

// Holds for the undamaged layout only, with ReservedSize 0 and 4096-byte pages. PageAt(3) = 333 +
// 3 * 4096 = 12621, the end of the map pages.
int64_t PageAt(int64_t pageNo) { return FirstPage + pageNo * PageSize; }

// ---- The database ----

qrd::TQRDLockParams LockParams() { return qrd::TQRDLockParams{1000, 1}; }

// Used both to create the database and to open the damaged copies, so the cipher, the mode and the
// password agree. An error on an encrypted copy then comes from the damage and not from a
// differing key.
std::unique_ptr<qrd::TQRDDiskPageManager> NewManager(bool encrypted) {
    auto manager = std::make_unique<qrd::TQRDDiskPageManager>(LockParams());
    if (encrypted) {
        manager->CryptoInfo().CryptoAlgorithm = 2;
        manager->CryptoInfo().CryptoMode = qrd::qcmCBC;
        manager->CryptoInfo().SetPassword(Password);
    }
    return manager;
}

// An internal file of whole-file access holding Size bytes of text.
int32_t AddFile(qrd::TQRDDiskPageManager& manager, uint16_t pageType, uint32_t size) {
    // The size decides how many pages the file takes at 4075 data bytes each: 5000 bytes need 2
    // pages, 9000 need 3 (two hold only 8150) and 13000 need 4 (three hold only 12225).
    qrd::TQRDInternalDBFile file(&manager, pageType, -1, false, false, nullptr);
    file.CreateFile(0, -1, qrd::dbstNone, 0);
    Bytes text(size);
    // A repeatable pattern of lower-case letters: it steps by 7 through the alphabet and shifts by
    // one more letter every 97 bytes, so each run gives the same text.
    for (uint32_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>('a' + (i * 7 + i / 97) % 26);
    file.DataStream()->Write(text.data(), size);
    file.WriteFile(-1, qrd::dbstNone, 0);
    return file.StartPageNo();
}

// The maps (pages 0 to 2), the system directory (3), the active sessions file (4) and
// files of 2, 3 and 4 pages (5 and 6, 7 to 9, 10 to 13), listed in the directory.
Bytes MakeSmallDatabase(bool encrypted) {
    platform_test::TempFolder folder;
    const std::string path = folder / "small.qrd";
    {
        // The inner scope destroys the sessions object, the directory and then the manager they
        // point to, before the file is read back below.
        auto manager = NewManager(encrypted);
        manager->CreateAndOpenDatabase(path, u"", 100, PageSize, 8, true);
        qrd::TQRDSystemDirectory directory(manager.get());
        // The order of creation fixes the page numbers: the directory takes page 3, the sessions
        // file page 4, and the three files follow. Swapping calls would move the pages that the
        // chain and map cases address by number.
        directory.CreateDirectory();
        qrd::TQRDActiveSessionFile sessions(manager.get(), LockParams());
        directory.CreateFile(qrd::dbftActiveSessionsList, sessions.CreateFile(100));
        directory.CreateFile(qrd::dbftTablesList, AddFile(*manager, qrd::QRDPageTypeTableList, 5000));
        directory.CreateFile(qrd::dbftStoredFunctionManager, AddFile(*manager, qrd::QRDPageTypeStoredFunctions, 9000));
        directory.CreateFile(qrd::dbftUnknown, AddFile(*manager, qrd::QRDPageTypeTableMetaData, 13000));
        directory.SaveDirectory();
        manager->CloseDatabase();
    }
    return disk_test::ReadFileBytes(path);
}

// Both databases are built on the first call, whichever is asked for, and then shared by all
// tests. Callers get a const reference and must copy the bytes before damaging them, as RunCase
// does.
const Bytes& SmallDatabase(bool encrypted) {
    static const Bytes plain = MakeSmallDatabase(false);
    static const Bytes enciphered = MakeSmallDatabase(true);
    return encrypted ? enciphered : plain;
}

// ---- Outcomes ----

// The length and an FNV-1a digest of a file's bytes.
struct Digest {
    size_t Size = 0;
    uint64_t Hash = 0;
    bool operator==(const Digest&) const = default;
};

// Lets GoogleTest print a readable digest when a comparison fails. It stands in the same namespace
// as Digest so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Digest& d) { return os << d.Size << " bytes, " << d.Hash; }

Digest DigestOf(const Bytes& bytes) {
    // The 64-bit FNV offset basis, which is also the hash of an empty file. Each byte is first
    // xored in and then multiplied by the FNV prime; that order is what makes it FNV-1a.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return {bytes.size(), hash};
}

struct Outcome {
    // Otherwise the NativeError of the engine's exception, or -1 for another standard exception.
    // No case expects -1, so such an outcome also fails the comparison of codes.
    int32_t Code = 0;  // 0: opened and closed
    std::string Message;
};

// Opens the file (exclusively or shared, read-write) and closes it; an engine error is
// the outcome, anything else escaping is a fault.
Outcome OpenAndClose(const std::string& path, bool encrypted, bool exclusive) {
    // A new manager for each open, so no state passes from one attempt to the next. It is
    // destroyed on return, before the callers read the file again for its digest.
    auto manager = NewManager(encrypted);
    Outcome outcome;
    try {
        bool readOnly = false;
        manager->OpenDatabase(path, u"", readOnly, exclusive, false);
        // Inside the try block on purpose: an engine error raised by closing counts as the outcome
        // just as one raised by opening does.
        manager->CloseDatabase();
    } catch (const qrd::EQRDException& e) {
        outcome = {e.NativeError, platform::WideToUtf8(e.Message())};
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an engine error: " << e.what();
        outcome = {-1, e.what()};
    }
    try {
        // After a refused open this closes whatever the attempt left open; after a successful one
        // it is a second close. An exception here is dropped so that it cannot hide the outcome
        // already recorded.
        manager->CloseDatabase();
    } catch (const platform::Exception&) {
    }
    return outcome;
}

// ---- Cases ----

struct CorruptCase {
    // Shown in the trace of a failure. Two tests also compare it with literal text to choose the
    // cases to mark as Repaired.
    std::string Name;
    // Changes a private copy of the database's bytes in memory, before they are written to disk.
    // It may also change the length, as the cut cases do.
    std::function<void(Bytes&)> Damage;
    int32_t PlainCode;      // 0: opens
    int32_t EncryptedCode;  // 0: opens
    // Looked for as a substring, and only when the expected code is 11290 or the case is Repaired.
    // With any other code the text is ignored, and an empty one means that only the code is
    // compared.
    std::string Reason;     // part of the 11290 reason, when the case names one
    // The encrypted run is skipped, so EncryptedCode has no effect when this is set.
    bool PlainOnly = false;  // bytes that only the plain file shows in the clear
    // What an interrupted growth leaves: an exclusive open repairs the header (the codes
    // are 0), a shared one refuses it with the remedy, and the Reason.
    bool Repaired = false;
};

constexpr const char* RepairRemedy = "; an exclusive read-write open repairs it";

// A disagreement that an exclusive open repairs: refused shared, repaired exclusively,
// then opened shared as well.
void RunRepairedCase(const CorruptCase& c, bool encrypted, const std::string& path, const Digest& before) {
    {
        // The shared open has to come first, since the exclusive one changes the file and would
        // leave nothing to refuse. The digest check shows that the refusal itself wrote nothing.
        SCOPED_TRACE("shared, before the repair");
        const Outcome outcome = OpenAndClose(path, encrypted, false);
        EXPECT_EQ(outcome.Code, 11290) << outcome.Message;
        // The remedy must follow the reason directly, so the Reason of a repaired case has to run
        // to the very end of the engine's reason. In the other cases any fragment of it will do.
        EXPECT_NE(outcome.Message.find(c.Reason + RepairRemedy), std::string::npos) << outcome.Message;
        EXPECT_EQ(DigestOf(disk_test::ReadFileBytes(path)), before);
    }
    // Exclusive before shared: the second open succeeds only because the first one has brought the
    // header and the maps into agreement on disk.
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive, repairing" : "shared, after the repair");
        const Outcome outcome = OpenAndClose(path, encrypted, exclusive);
        EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    }
    // A repair must reach the file. An open that merely tolerated the disagreement would return 0
    // as well, and this line tells the two apart.
    EXPECT_NE(DigestOf(disk_test::ReadFileBytes(path)), before);
}

void RunCase(const CorruptCase& c) {
    for (bool encrypted : {false, true}) {
        if (encrypted && c.PlainOnly) continue;
        SCOPED_TRACE(c.Name + (encrypted ? " (encrypted)" : " (plain)"));
        platform_test::TempFolder folder;
        const std::string path = folder / "damaged.qrd";
        // A copy, so the shared database stays whole for the cases that follow.
        Bytes bytes = SmallDatabase(encrypted);
        c.Damage(bytes);
        disk_test::WriteFileBytes(path, bytes);
        const Digest before = DigestOf(bytes);
        if (c.Repaired) {
            RunRepairedCase(c, encrypted, path, before);
            // A repair rewrites the file, so the check below for unchanged bytes cannot apply to
            // these cases; RunRepairedCase has its own.
            continue;
        }
        const int32_t expected = encrypted ? c.EncryptedCode : c.PlainCode;
        // Both opens use the same damaged file. The second still meets the same damage because the
        // first must leave every byte as it was, which the digest at the end of each round
        // confirms.
        for (bool exclusive : {true, false}) {
            SCOPED_TRACE(exclusive ? "exclusive" : "shared");
            // A new scope for each open, so that a breach is reported under the mode that caused
            // it.
            storage_test::AllocationCapScope cap(AllocationCap);
            const Outcome outcome = OpenAndClose(path, encrypted, exclusive);
            EXPECT_TRUE(cap.EngineStayedWithinCap());
            EXPECT_EQ(outcome.Code, expected) << outcome.Message;
            if (expected == 11290 && !c.Reason.empty()) {
                // The refusal must name the file by its path, ahead of the reason that is checked
                // next.
                EXPECT_NE(outcome.Message.find("Cannot open database file '" + path + "' due to error: "),
                          std::string::npos)
                    << outcome.Message;
                EXPECT_NE(outcome.Message.find(c.Reason), std::string::npos) << outcome.Message;
            }
            EXPECT_EQ(DigestOf(disk_test::ReadFileBytes(path)), before);
        }
    }
}

void RunCases(const std::vector<CorruptCase>& cases) {
    // Compared with its own earlier value and not with zero, because AllocationCapHolds provokes a
    // refusal on purpose and may have run before in the same process. This covers C++ allocations;
    // the engine's own blocks are checked in RunCase.
    const size_t refusedBefore = storage_test::LargestRefusedAllocation();
    for (const CorruptCase& c : cases) RunCase(c);
    EXPECT_EQ(storage_test::LargestRefusedAllocation(), refusedBefore);
}

// Little-endian stores of a field's value.
void Put(Bytes& bytes, int64_t offset, uint64_t value, int size) {
    // Writes the low byte first: 4097 (0x1001) in two bytes becomes 01 10. Higher bytes of the
    // value that do not fit are dropped. There is no bounds check, so offset + size must lie
    // within the bytes, and size may be at most 8.
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
}

std::function<void(Bytes&)> SetField(int64_t offset, int size, uint64_t value) {
    // Captures by value, since the closure runs long after this function's arguments are gone.
    return [=](Bytes& b) { Put(b, offset, value, size); };
}

std::function<void(Bytes&)> SetVersion(double version) {
    // The version is an 8-byte double right after the 4-byte signature. Copying its bits, with no
    // conversion, keeps NaN and -0.0 exactly as given.
    return [=](Bytes& b) { Put(b, 4, std::bit_cast<uint64_t>(version), 8); };
}

struct ValueRow {
    uint64_t Value;
    int32_t PlainCode;
    int32_t EncryptedCode;
    std::string Reason;
};

// One field set in turn to each value of a table.
std::vector<CorruptCase> FieldCases(const std::string& field, int64_t offset, int size,
                                    const std::vector<ValueRow>& rows) {
    std::vector<CorruptCase> cases;
    for (const ValueRow& row : rows)
        cases.push_back({field + " = " + std::to_string(row.Value), SetField(offset, size, row.Value), row.PlainCode,
                         row.EncryptedCode, row.Reason});
    return cases;
}

constexpr uint64_t U16Max = 0xFFFF;
constexpr uint64_t U32Max = 0xFFFFFFFF;
constexpr uint64_t I32Max = 0x7FFFFFFF;
// The bit pattern of the smallest 32-bit signed number. The messages show how the engine reads a
// field: TotalPageCount appears as -2147483648, so it is signed, while ReservedSize appears as
// 2147483648.
constexpr uint64_t I32Min = 0x80000000;

// The cap itself: a C++ allocation above it is refused, an engine block above it shows
// in the manager's peak, and below it both pass.
TEST(CorruptDatabaseFile, AllocationCapHolds) {
    // The two kinds of allocation behave differently. A vector above the cap throws, while the
    // engine's 65 MB block is granted and only noticed afterwards. Each block is freed before its
    // check, so the check rests on the recorded peak and not on current use.
    storage_test::AllocationCapScope cap(AllocationCap);
    EXPECT_THROW(std::vector<uint8_t>(AllocationCap + 1), std::bad_alloc);
    EXPECT_GE(storage_test::LargestRefusedAllocation(), AllocationCap + 1);
    EXPECT_NO_THROW(std::vector<uint8_t>(1 << 20));
    qrd::TQRDMemoryManagerHolder memory;
    { qrd::TQRDMemoryBlock small(memory.Manager(), 1 << 20); }
    EXPECT_TRUE(cap.EngineStayedWithinCap());
    { qrd::TQRDMemoryBlock large(memory.Manager(), static_cast<int64_t>(AllocationCap) + (1 << 20)); }
    EXPECT_FALSE(cap.EngineStayedWithinCap());
}

// ---- The file header ----

TEST(CorruptDatabaseFile, PageSize) {
    // A page must be longer than its 21-byte header, so 21 is refused as no database while 22 gets
    // as far as the page checks and puts page 1 at 333 + 22 = 355. Multiples of 4096 can land on
    // real pages: with 8192, page 1 falls at 8525, where page 2 begins. Those rows compare only
    // the code.
    RunCases(FieldCases("PageSize", 12, 2,
                        {
                            {0, 11289, 11289, ""},
                            {1, 11289, 11289, ""},
                            {21, 11289, 11289, ""},
                            {22, 11290, 11290, "page 1 at offset 355 does not begin with the page signature"},
                            {4095, 11290, 11290, "page 1 at offset 4428 does not begin"},
                            {4097, 11290, 11290, "page 1 at offset 4430 does not begin"},
                            {8192, 11290, 11290, ""},
                            {12288, 11290, 11290, ""},
                            {16384, 11290, 11290, ""},
                            {20480, 11290, 11290, ""},
                            {24576, 11290, 11290, ""},
                            {28672, 11290, 11290, ""},
                            {32768, 11290, 11290, ""},
                            {65535, 11290, 11290, "pages 0 to 2 (PageSize = 65535, ReservedSize = 0) end at offset 196938"},
                        }));
}

TEST(CorruptDatabaseFile, HeaderSize) {
    // Every area after the header moves with this field, so 299 puts page 0 at 334. 4394 is 298 +
    // 4096: page 0 then falls on the real page 1 and its signature is found, yet the file must
    // still be refused.
    RunCases(FieldCases("HeaderSize", 14, 2,
                        {
                            {0, 11290, 11290, "HeaderSize = 0 is below 298"},
                            {1, 11290, 11290, "HeaderSize = 1 is below 298"},
                            {12, 11290, 11290, "HeaderSize = 12 is below 298"},
                            {297, 11290, 11290, "HeaderSize = 297 is below 298"},
                            {299, 11290, 11290, "page 0 at offset 334 does not begin"},
                            {4394, 11290, 11290, ""},
                            {U16Max, 11290, 11290, ""},
                        }));
}

TEST(CorruptDatabaseFile, AreaSizes) {
    std::vector<CorruptCase> cases;
    const struct {
        const char* Field;
        int64_t Offset;
        uint64_t Least;
    } fields[] = {{"FSMHeaderSize", 294, 12}, {"TLHeaderSize", 295, 12}, {"LockedBytesCount", 296, 3}};
    // Below its least size an area is refused by name. Above it, page 0 moves by the excess: 255
    // for FSMHeaderSize gives 333 + (255 - 12) = 576, where no page signature stands.
    for (const auto& f : fields) {
        const std::string below = std::string(f.Field) + " = ";
        for (uint64_t value : {uint64_t{0}, uint64_t{1}, f.Least - 1})
            cases.push_back({below + std::to_string(value), SetField(f.Offset, 1, value), 11290, 11290,
                             below + std::to_string(value) + " is below " + std::to_string(f.Least)});
        for (uint64_t value : {f.Least + 1, uint64_t{255}})
            cases.push_back({below + std::to_string(value), SetField(f.Offset, 1, value), 11290, 11290,
                             "page 0 at offset " + std::to_string(FirstPage + static_cast<int64_t>(value - f.Least)) +
                                 " does not begin"});
    }
    RunCases(cases);
}

TEST(CorruptDatabaseFile, ExtentPageCount) {
    // An extent may hold at most as many pages as a map page has bits, 32600 here, and at least 4.
    // The rows on each side of both limits pin them down.
    std::vector<CorruptCase> cases = FieldCases(
        "ExtentPageCount", 16, 2,
        {
            {0, 11289, 11289, ""},
            {1, 11289, 11289, ""},
            {3, 11289, 11289, ""},
            // Sizes the maps can work with: the file opens as it is.
            {4, 0, 0, ""},
            {7, 0, 0, ""},
            {9, 0, 0, ""},
            {4096, 0, 0, ""},
            {32600, 0, 0, ""},
            {32601, 11290, 11290, "ExtentPageCount = 32601 does not fit PageSize = 4096"},
            {U16Max, 11290, 11290, "ExtentPageCount = 65535 does not fit PageSize = 4096"},
        });
    // With 65535-byte pages an extent group of 4098 extents passes the largest page number.
    for (uint64_t extent : {4097, 4098, 65535}) {
        cases.push_back({"PageSize 65535 and ExtentPageCount " + std::to_string(extent),
                         [extent](Bytes& b) {
                             // A 65535-byte page has (65535 - 21) * 8 = 524112 map bits. Times
                             // 4097 that is 2147286864, still below 2147483647, so the open goes
                             // on to find that three such pages do not fit the file. Times 4098 it
                             // is 2147810976, and the extent size is reported first.
                             Put(b, 12, 65535, 2);
                             Put(b, 16, extent, 2);
                         },
                         11290, 11290,
                         extent == 4097 ? "pages 0 to 2 (PageSize = 65535"
                                        : "ExtentPageCount = " + std::to_string(extent) + " does not fit PageSize = 65535"});
    }
    RunCases(cases);
}

TEST(CorruptDatabaseFile, ReservedSize) {
    // The file has room for 11 more pages after page 2.
    const uint64_t room = static_cast<uint64_t>(FileSize - FirstPage - 3 * PageSize);
    // The reserved bytes lie before page 0. With exactly 45056 of them, pages 0 to 2 end at the
    // last byte of the file; one more passes the end. The largest value expects 333 + 4294967295 +
    // 12288 = 4294979916, a sum that must not wrap at 32 bits.
    RunCases(FieldCases("ReservedSize", 22, 4,
                        {
                            {1, 11290, 11290, "page 0 at offset 334 does not begin"},
                            {4095, 11290, 11290, "page 0 at offset 4428 does not begin"},
                            {4096, 11290, 11290, ""},
                            {room, 11290, 11290, ""},
                            {room + 1, 11290, 11290, "pages 0 to 2 (PageSize = 4096, ReservedSize = 45057) end"},
                            {I32Max, 11290, 11290, "ReservedSize = 2147483647) end at offset 2147496268"},
                            {I32Min, 11290, 11290, "ReservedSize = 2147483648"},
                            {U32Max, 11290, 11290, "ReservedSize = 4294967295) end at offset 4294979916"},
                        }));
}

TEST(CorruptDatabaseFile, SignatureAndVersion) {
    // Every comparison with NaN is false, so this row checks that a version which is neither below
    // nor above a limit is still refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<CorruptCase> cases = {
        {"signature QRD4", SetField(0, 4, 0x34445251), 11289, 11289, ""},
        {"signature zeros", SetField(0, 4, 0), 11289, 11289, ""},
    };
    // Versions from 5.0 up to but not including 7.0 are accepted. Below 5.1 the 8-byte
    // stored-functions header is not counted, so page 0 is sought at 333 - 8 = 325 and this file
    // fails there.
    const struct {
        const char* Name;
        double Version;
        int32_t Code;
        const char* Reason;
    } versions[] = {
        {"0", 0.0, 11289, ""},
        {"4.999999", 4.999999, 11289, ""},
        // 5.0 has no stored-functions header: the areas after the table-list header move.
        {"5.0", 5.0, 11290, "page 0 at offset 325 does not begin"},
        {"5.099999", 5.099999, 11290, "page 0 at offset 325 does not begin"},
        {"5.1", 5.1, 0, ""},
        {"6.999999", 6.999999, 0, ""},
        {"7.0", 7.0, 11289, ""},
        {"-0.0", -0.0, 11289, ""},
        {"NaN", nan, 11289, ""},
        {"infinity", inf, 11289, ""},
        {"largest", std::numeric_limits<double>::max(), 11289, ""},
        {"smallest denormal", std::numeric_limits<double>::denorm_min(), 11289, ""},
    };
    for (const auto& v : versions)
        cases.push_back({std::string("version ") + v.Name, SetVersion(v.Version), v.Code, v.Code, v.Reason});
    RunCases(cases);
}

TEST(CorruptDatabaseFile, SessionCountCipherAndNames) {
    // The session count has no bearing on whether the file opens, even with values that are
    // negative when read as signed.
    std::vector<CorruptCase> cases =
        FieldCases("MaxSessionCount", 18, 4, {{0, 0, 0, ""}, {1, 0, 0, ""}, {I32Max, 0, 0, ""}, {I32Min, 0, 0, ""},
                                              {U32Max, 0, 0, ""}});
    // The cipher choice and mode of the crypto header: a plain file that names a cipher
    // fails its password check, an encrypted one without it opens and reads no page.
    for (const ValueRow& row : std::vector<ValueRow>{{0, 0, 0, ""}, {1, 10712, 10712, ""}, {2, 10712, 0, ""},
                                                      {12, 10712, 10712, ""}, {13, 10027, 10027, ""},
                                                      {255, 10027, 10027, ""}})
        cases.push_back({"cipher choice " + std::to_string(row.Value), SetField(286, 1, row.Value), row.PlainCode,
                         row.EncryptedCode, ""});
    // The mode matters only once a cipher is in use: the plain copy opens with this value and the
    // encrypted one is refused.
    cases.push_back({"cipher mode 9", SetField(287, 1, 9), 0, 10028, ""});
    for (uint64_t flag : {0, 1, 0x80})
        cases.push_back({"UnicodeNames " + std::to_string(flag), SetField(297, 1, flag), 0, 0, ""});
    RunCases(cases);
}

// ---- The free-space, table-list and stored-functions headers ----

TEST(CorruptDatabaseFile, TotalPageCount) {
    const std::string header = "invalid free-space header, TotalPageCount = ";
    // The count must cover the three map pages, and each map page it implies must lie in the file.
    // 32601 pages need a second map at page 32600. 260801 pages need one at 8 * 32600 = 260800,
    // and 2147483646 pages need one at 65873 * 32600 = 2147459800.
    std::vector<CorruptCase> cases = FieldCases("TotalPageCount", 298, 4,
                        {
                            {0, 11290, 11290, header + "0, FreePageCount = 0"},
                            {1, 11290, 11290, header + "1, FreePageCount = 0"},
                            {2, 11290, 11290, header + "2, FreePageCount = 0"},
                            {3, 0, 0, "pages 3 to 13 beyond TotalPageCount = 3 are marked in use"},
                            {13, 0, 0, "page 13 beyond TotalPageCount = 13 is marked in use"},
                            // More pages than the file holds, as pages handed out and not yet
                            // written leave it, but not as free pages: the maps count them free.
                            {15, 0, 0, "FreePageCount = 0 while the maps hold 1 free pages below TotalPageCount = 15"},
                            {32600, 0, 0,
                             "FreePageCount = 0 while the maps hold 32586 free pages below TotalPageCount = 32600"},
                            {32601, 11290, 11290, "TotalPageCount = 32601: map page 32600 lies beyond the end"},
                            {260801, 11290, 11290, "map page 260800 lies beyond"},
                            {0x7FFFFFFE, 11290, 11290, "TotalPageCount = 2147483646: map page 2147459800 lies beyond"},
                            {I32Max, 11290, 11290, "map page 2147459800 lies beyond"},
                            {I32Min, 11290, 11290, header + "-2147483648, FreePageCount = 0"},
                            {U32Max, 11290, 11290, header + "-1, FreePageCount = 0"},
                        });
    // The names are those FieldCases builds, field and decimal value. If a row changes and this
    // list does not, the case is run as a plain open, which expects the file to stay unchanged,
    // and fails.
    for (CorruptCase& c : cases)
        c.Repaired = c.Name == "TotalPageCount = 3" || c.Name == "TotalPageCount = 13" ||
                     c.Name == "TotalPageCount = 15" || c.Name == "TotalPageCount = 32600";
    RunCases(cases);
}

TEST(CorruptDatabaseFile, FreePageCountAndState) {
    const std::string header = "invalid free-space header, TotalPageCount = 14, FreePageCount = ";
    // The three map pages are never free, so at most 14 - 3 = 11 pages can be. Up to 11 the header
    // is possible but disagrees with the maps, which a repair can settle; from 12 on it is refused
    // even for an exclusive open.
    std::vector<CorruptCase> cases = FieldCases("FreePageCount", 302, 4,
                                                {
                                                    {1, 0, 0, "FreePageCount = 1 while the maps hold 0 free pages below TotalPageCount = 14"},
                                                    {11, 0, 0, "FreePageCount = 11 while the maps hold 0 free pages below TotalPageCount = 14"},
                                                    {12, 11290, 11290, header + "12"},
                                                    {14, 11290, 11290, header + "14"},
                                                    {I32Max, 11290, 11290, header + "2147483647"},
                                                    {I32Min, 11290, 11290, header + "-2147483648"},
                                                    {U32Max, 11290, 11290, header + "-1"},
                                                });
    for (CorruptCase& c : cases) c.Repaired = c.Name == "FreePageCount = 1" || c.Name == "FreePageCount = 11";
    // No value of this word keeps the file from opening, and none makes the open write to it.
    for (uint64_t state : {uint64_t{1}, I32Max, U32Max})
        cases.push_back({"State " + std::to_string(state), SetField(306, 4, state), 0, 0, ""});
    // The table-list and stored-functions headers size and place nothing here.
    for (int64_t offset = 310; offset < 330; offset += 4)
        for (uint64_t value : {I32Max, U32Max})
            cases.push_back({"word at " + std::to_string(offset) + " = " + std::to_string(value),
                             SetField(offset, 4, value), 0, 0, ""});
    RunCases(cases);
}

// ---- The file's length ----

TEST(CorruptDatabaseFile, FileCutAtEachAreaBoundary) {
    std::vector<CorruptCase> cases;
    // The size is captured by value, so each case keeps its own. All sizes passed here are below
    // 57677, so the resize always shortens.
    const auto cut = [](int64_t size) { return [size](Bytes& b) { b.resize(static_cast<size_t>(size)); }; };
    // Inside the file header: no whole header, no database.
    for (int64_t size : {0, 4, 12, 297, 298})
        cases.push_back({"cut to " + std::to_string(size), cut(size), 11289, 11289, ""});
    // The small headers and the lock bytes, pages 0 to 2 missing or partly there.
    for (int64_t size : {int64_t{299}, int64_t{310}, int64_t{322}, int64_t{330}, FirstPage, FirstPage + 1,
                         PageAt(1), PageAt(2), PageAt(3) - 1})
        cases.push_back({"cut to " + std::to_string(size), cut(size), 11290, 11290,
                         "pages 0 to 2 (PageSize = 4096, ReservedSize = 0) end at offset 12621, beyond the end of "
                         "the file (" + std::to_string(size) + " bytes)"});
    // After the map pages the missing pages count as handed out and not yet written.
    for (int64_t pageNo = 3; pageNo < PageCount; ++pageNo) {
        // The first round cuts at 12621 and leaves nothing but the map pages. Even without its
        // directory page the file opens, and it must not be lengthened to the size its header
        // claims.
        cases.push_back({"cut after page " + std::to_string(pageNo - 1), cut(PageAt(pageNo)), 0, 0, ""});
        // Leaves 100 bytes of the page: its 21-byte header and a little data. A partly written
        // page is treated like a missing one.
        cases.push_back({"cut inside page " + std::to_string(pageNo), cut(PageAt(pageNo) + 100), 0, 0, ""});
    }
    // A longer file keeps its tail.
    cases.push_back({"one page longer", [](Bytes& b) { b.resize(b.size() + PageSize, 0x5A); }, 0, 0, ""});
    cases.push_back({"a byte longer", [](Bytes& b) { b.push_back(0); }, 0, 0, ""});
    RunCases(cases);
}

// ---- Map pages ----

std::function<void(Bytes&)> FillData(int64_t pageNo, uint8_t value) {
    // Leaves the 21 bytes of page header alone. The page signature stays valid, so the open gets
    // as far as judging the bits themselves.
    return [=](Bytes& b) {
        std::memset(b.data() + PageAt(pageNo) + DataOffset, value, static_cast<size_t>(PageSize - DataOffset));
    };
}

TEST(CorruptDatabaseFile, MapPagesClearedOrFilled) {
    // Page n is bit n % 8, counted from the lowest, of data byte n / 8: page 14 is 0x40 in byte 1,
    // and page 32599 is 0x80 in the page's last byte. Extra set bits are repaired when they form
    // the run a growth would leave, such as page 14 alone, and refused when they stand apart, such
    // as page 15 alone. Of the two trailing flags the second is Repaired.
    RunCases({
        {"PFS bits cleared", FillData(0, 0x00), 11290, 11290, "map page 0 is marked free"},
        {"PFS bits filled", FillData(0, 0xFF), 0, 0, "pages 14 to 32599 beyond TotalPageCount = 14 are marked in use",
         false, true},
        {"PFS bit of page 1 cleared", [](Bytes& b) { b[PageAt(0) + DataOffset] &= 0xFD; }, 11290, 11290,
         "map page 1 is marked free"},
        {"PFS bit of page 2 cleared", [](Bytes& b) { b[PageAt(0) + DataOffset] &= 0xFB; }, 11290, 11290,
         "map page 2 is marked free"},
        {"PFS bit of page 14 set", [](Bytes& b) { b[PageAt(0) + DataOffset + 1] |= 0x40; }, 0, 0,
         "page 14 beyond TotalPageCount = 14 is marked in use", false, true},
        {"PFS bit of page 15 set", [](Bytes& b) { b[PageAt(0) + DataOffset + 1] |= 0x80; }, 11290, 11290,
         "page 15 beyond TotalPageCount = 14 is marked in use, apart from the pages a growth would mark"},
        {"PFS bit of the last page of the interval set",
         [](Bytes& b) { b[PageAt(0) + PageSize - 1] |= 0x80; }, 11290, 11290,
         "page 32599 beyond TotalPageCount = 14 is marked in use"},
        // GAM and SGAM bits place nothing an open relies on.
        {"GAM bits cleared", FillData(1, 0x00), 0, 0, ""},
        {"GAM bits filled", FillData(1, 0xFF), 0, 0, ""},
        {"SGAM bits cleared", FillData(2, 0x00), 0, 0, ""},
        {"SGAM bits filled", FillData(2, 0xFF), 0, 0, ""},
        {"page 0 zeroed", [](Bytes& b) { std::memset(b.data() + PageAt(0), 0, PageSize); }, 11290, 11290,
         "page 0 at offset 333 does not begin with the page signature"},
        {"page 2 signature broken", [](Bytes& b) { b[PageAt(2)] = 'X'; }, 11290, 11290,
         "page 2 at offset 8525 does not begin with the page signature"},
    });
}

// A repair keeps the free-space header within the file's length: pages marked past the
// end (a map filled with set bits, or a count beyond the file) are given up, and the next
// page added grows the file by one page.
TEST(CorruptDatabaseFile, ARepairKeepsTheCountWithinTheFile) {
    const std::vector<CorruptCase> cases = {
        {"PFS bits filled", FillData(0, 0xFF), 0, 0, ""},
        {"TotalPageCount = 15", SetField(298, 4, 15), 0, 0, ""},
        {"TotalPageCount = 32600", SetField(298, 4, 32600), 0, 0, ""},
    };
    for (const CorruptCase& c : cases) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(c.Name + (encrypted ? " (encrypted)" : " (plain)"));
            platform_test::TempFolder folder;
            const std::string path = folder / "damaged.qrd";
            Bytes bytes = SmallDatabase(encrypted);
            c.Damage(bytes);
            disk_test::WriteFileBytes(path, bytes);
            // The repair happens in this exclusive open; everything after it examines the result.
            EXPECT_EQ(OpenAndClose(path, encrypted, true).Code, 0);
            const Bytes repaired = disk_test::ReadFileBytes(path);
            // An assertion and not an expectation, because the read at offset 298 below needs a
            // file of full length.
            ASSERT_EQ(repaired.size(), static_cast<size_t>(FileSize));
            int32_t total = 0;
            std::memcpy(&total, repaired.data() + 298, 4);
            // TotalPageCount is back at 14, the pages the file really holds, even where the damage
            // claimed 15 or 32600.
            EXPECT_EQ(total, PageCount);
            // A shared open refuses a header that disagrees with the maps, so its success shows
            // that nothing is left to repair.
            EXPECT_EQ(OpenAndClose(path, encrypted, false).Code, 0);
            auto manager = NewManager(encrypted);
            bool readOnly = false;
            manager->OpenDatabase(path, u"", readOnly, true, false);
            // The new page must get number 14, directly after the last real page. A count left too
            // high would show here as a larger number.
            EXPECT_EQ(manager->DirectAddPage(), PageCount);
            manager->CloseDatabase();
            // Read after the close, when the added page has reached the disk: 57677 + 4096 = 61773
            // bytes.
            EXPECT_EQ(disk_test::ReadFileBytes(path).size(), static_cast<size_t>(FileSize + PageSize));
        }
    }
}

// ---- The system directory's chain ----

TEST(CorruptDatabaseFile, SystemDirectoryChain) {
    // The directory page starts at 12621. Its link to the next page is at +4, the page type at +16
    // and the stored size at +25, four bytes into the data. In the map cases below, 0xF7 clears
    // the bit of page 3, and 0xFB in the second byte that of page 10, the first page of the
    // largest file.
    const int64_t page3 = PageAt(3);
    // The bits of the maps, which are plain in both files.
    RunCases({
        {"PFS bit of the directory cleared", [](Bytes& b) { b[PageAt(0) + DataOffset] &= 0xF7; }, 11290, 11290,
         "system directory page 3 is marked free"},
        {"PFS bit of a data page cleared", [](Bytes& b) { b[PageAt(0) + DataOffset + 1] &= 0xFB; }, 0, 0,
         "FreePageCount = 0 while the maps hold 1 free pages below TotalPageCount = 14", false, true},
    });
    // The links and the size of the directory page, which only the plain file shows.
    std::vector<CorruptCase> links = {
        {"next page 3 (a loop)", SetField(page3 + 4, 4, 3), 11290, 0,
         "the system directory's chain does not end within its size (20 bytes)"},
        {"next page 4", SetField(page3 + 4, 4, 4), 11290, 0, "does not end within its size"},
        {"next page 20", SetField(page3 + 4, 4, 20), 11290, 0, "does not end within its size"},
        {"size 0x7FFFFFFF, next page 2",
         [page3](Bytes& b) {
             // The size is raised together with the link. With the real 20 bytes one page is
             // enough, so any further page is refused for the size alone, and the check of the
             // page number would never be reached.
             Put(b, page3 + 4, 2, 4);
             Put(b, page3 + DataOffset + 4, I32Max, 4);
         },
         11290, 0, "system directory page 2 lies outside pages 3 to 13"},
        {"size 0x7FFFFFFF, next page 14",
         [page3](Bytes& b) {
             Put(b, page3 + 4, 14, 4);
             Put(b, page3 + DataOffset + 4, I32Max, 4);
         },
         11290, 0, "system directory page 14 lies outside pages 3 to 13"},
        {"size 0x7FFFFFFF, next page 4, back to 3",
         [page3](Bytes& b) {
             // Closes the circle 3, 4, 3. Both pages are within range and the size allows a very
             // long chain, so neither check stops the first steps; the open must still end with a
             // refusal and not follow the links without end.
             Put(b, page3 + 4, 4, 4);
             Put(b, page3 + DataOffset + 4, I32Max, 4);
             Put(b, PageAt(4) + 4, 3, 4);
         },
         11290, 0, "does not end within its size (2147483647 bytes)"},
        // The directory's stored size is no allocation for the page manager.
        {"size 0xFFFFFFFF", SetField(page3 + DataOffset + 4, 4, U32Max), 0, 0, ""},
        {"not a directory", SetField(page3 + 16, 2, 7), 0, 0, ""},
    };
    // In the encrypted file these bytes are enciphered, so writing plain values over them would
    // not set the fields the cases mean.
    for (CorruptCase& c : links) c.PlainOnly = true;
    RunCases(links);
}

// ---- The cases seen when the open trusted the header ----

TEST(CorruptDatabaseFile, CasesSeenWhenTheOpenTrustedTheHeader) {
    std::vector<CorruptCase> cases = {
        {"total page count 3", SetField(298, 4, 3), 0, 0, "pages 3 to 13 beyond TotalPageCount = 3 are marked in use",
         false, true},
        {"page size 22", SetField(12, 2, 22), 11290, 11290, "page 1 at offset 355"},
        {"reserved size 4096", SetField(22, 4, 4096), 11290, 11290, ""},
        {"FSM header size 0", SetField(294, 1, 0), 11290, 11290, "FSMHeaderSize = 0"},
        {"FSM header size 1", SetField(294, 1, 1), 11290, 11290, "FSMHeaderSize = 1"},
        {"TL header size 0", SetField(295, 1, 0), 11290, 11290, "TLHeaderSize = 0"},
        {"TL header size 1", SetField(295, 1, 1), 11290, 11290, "TLHeaderSize = 1"},
        {"lock-byte count 0", SetField(296, 1, 0), 11290, 11290, "LockedBytesCount = 0"},
        {"lock-byte count 1", SetField(296, 1, 1), 11290, 11290, "LockedBytesCount = 1"},
        {"version 5.0 on a 5.1 file", SetVersion(5.0), 11290, 11290, "page 0 at offset 325"},
        {"header size 0", SetField(14, 2, 0), 11290, 11290, "HeaderSize = 0"},
        {"header size 12", SetField(14, 2, 12), 11290, 11290, "HeaderSize = 12"},
        {"reserved size 0xFFFFFFFF", SetField(22, 4, U32Max), 11290, 11290, "ReservedSize = 4294967295"},
        {"total page count 32601", SetField(298, 4, 32601), 11290, 11290, "map page 32600 lies beyond"},
        {"file cut to 333 bytes", [](Bytes& b) { b.resize(333); }, 11290, 11290, "pages 0 to 2"},
        {"page size 65535, extent page count 4098",
         [](Bytes& b) {
             // Three pages of 65535 bytes would not fit in the file either. The expected reason
             // names the extent size, which fixes the order of the two checks.
             Put(b, 12, 65535, 2);
             Put(b, 16, 4098, 2);
         },
         11290, 11290, "ExtentPageCount = 4098"},
        {"total page count 0x7FFFFFFE", SetField(298, 4, 0x7FFFFFFE), 11290, 11290, "map page 2147459800"},
        {"PFS bits of the first map page cleared", FillData(0, 0x00), 11290, 11290, "map page 0 is marked free"},
    };
    // These sizes fail for different reasons, so only the code is compared. 5000 puts page 1 at
    // 5333, inside a real page, while 40000 would need 333 + 3 * 40000 = 120333 bytes for the maps
    // alone.
    for (uint64_t pageSize : {4097, 5000, 8192, 24576, 40000, 65535})
        cases.push_back({"page size " + std::to_string(pageSize), SetField(12, 2, pageSize), 11290, 11290, ""});
    RunCases(cases);
}

}  // namespace
