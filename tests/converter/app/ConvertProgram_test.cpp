// qrdconvert run as a batch job: each run in a fresh folder as its current directory,
// without a display, with standard input closed and a time-out. The samples come from
// the sample tool's library, made once for the test program.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/converter/app/ChildRun.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test {
namespace {

using converter::TSampleKind;
namespace fs = std::filesystem;

// The records of the big sample: enough that the copy of its first table (a second or
// more here) is still running when the test acts on the "Converting table" line, at once.
constexpr int32_t BigRecords = 5000;
constexpr int RunTimeoutMs = 240000;

std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> LinesOf(const std::string& Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Text.substr(start, end - start));
    if (start < Text.size()) lines.push_back(Text.substr(start));
    return lines;
}

bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The ID the next record of Bills gets in the database Side names (its secrets applied).
template <class Database, class Table>
int64_t NextBillId(const converter::TCompareSide& Side) {
    Database database(nullptr);
    database.SetDatabaseName("NextBill");
    database.SetDatabaseFileNameAnsi(Side.File);
    auto& crypto = [&database]() -> auto& {
        if constexpr (std::is_pointer_v<decltype(database.CryptoParams())>)
            return *database.CryptoParams();
        else
            return database.CryptoParams();
    }();
    if (!Side.Password.empty()) crypto.SetPassword(Side.Password);
    if (!Side.KeyFile.empty()) {
        const std::string key = ReadText(Side.KeyFile), vector = ReadText(Side.IVFile);
        crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
        if constexpr (std::is_pointer_v<decltype(database.CryptoParams())>)
            crypto.SetInitVector(vector.data(), static_cast<int32_t>(vector.size()));
        else
            crypto.SetInitVector(vector.data());
        crypto.SetUseInitVector(true);
    }
    database.Open();
    int64_t id = -1;
    {
        Table bills(nullptr);
        bills.SetDatabaseName("NextBill");
        if constexpr (std::is_same_v<Table, qrd::TQRDTable>)
            bills.SetTableName(u"Bills");
        else
            bills.SetTableName("Bills");
        bills.Open();
        bills.Append();
        bills.FieldByName(u"ClientID")->SetAsInteger(1);
        bills.Post();
        id = bills.FieldByName(u"ID")->AsInteger();
        bills.Close();
    }
    database.Close();
    return id;
}

class ConvertProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }

    static platform_test::TempFolder& Samples() {
        static platform_test::TempFolder folder;
        return folder;
    }
    // The sample Name, made on first use in this test program: a kind of the sample
    // tool, "short-iv" (encrypted-key with a 5-byte init vector) or "big" (BigRecords,
    // password "secret").
    static std::string Sample(const std::string& Name) {
        const std::string path = Samples() / (Name + ".qdb");
        if (fs::exists(path)) return path;
        converter::TSampleOptions options;
        TSampleKind kind = TSampleKind::EncryptedKey;
        if (Name == "short-iv") {
            options.InitVector = {1, 2, 3, 4, 5};
        } else if (Name == "big") {
            kind = TSampleKind::Big;
            options.Records = BigRecords;
            options.Password = "secret";
        } else {
            kind = *converter::SampleKindByName(Name);
        }
        converter::MakeSampleDatabase(kind, path, options);
        return path;
    }

    // Copies a sample (and its key and init-vector files) into the test's folder as Name.
    std::string Place(const std::string& SampleName, const std::string& Name) {
        const std::string from = Sample(SampleName), to = Folder / Name;
        fs::copy_file(from, to);
        for (const char* extra : {".key", ".iv"})
            if (fs::exists(from + extra)) fs::copy_file(from + extra, to + extra);
        return to;
    }

    int Run(const std::vector<std::string>& Args) {
        ChildRun child(QRD_CONVERT_EXE, Args, Folder.Path());
        EXPECT_TRUE(child.Started());
        const int code = child.Wait(RunTimeoutMs);
        Stdout = child.Stdout();
        Stderr = child.Stderr();
        return code;
    }
    std::vector<std::string> Log(const std::string& Name) const { return LinesOf(ReadText(Folder / Name)); }

    platform_test::TempFolder Folder;
    std::string Stdout, Stderr;
};

// The round trip as a process: each kind 4 => 5 and back 5 => 4 with its secrets on the
// command line; both results compare equal with the original.
class ConvertProgramRoundTrip : public ConvertProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConvertProgramRoundTrip, ComesBackEqual) {
    const std::string password = converter::SamplePasswordUtf8;
    {
        const char* kind = GetParam();
        const std::string original = Place(kind, std::string(kind) + ".qdb");
        std::vector<std::string> to5{std::string(kind) + ".qdb", std::string(kind) + "_6.qdb"};
        std::vector<std::string> to4{std::string(kind) + "_back.qdb", std::string(kind) + "_6.qdb", "-4"};
        converter::TCompareSide side6{Folder / (std::string(kind) + "_6.qdb")};
        converter::TCompareSide sideBack{Folder / (std::string(kind) + "_back.qdb")};
        converter::TCompareSide sideOriginal{original};
        if (std::string(kind) == "encrypted-password") {
            to5.push_back("-p4" + password);
            to4.push_back("-p5" + password);
            for (auto* side : {&side6, &sideBack, &sideOriginal}) side->Password = converter::SamplePasswordAnsi();
        } else if (std::string(kind) == "encrypted-key") {
            to5.insert(to5.end(), {"-k4" + original + ".key", "-i4" + original + ".iv"});
            to4.insert(to4.end(), {"-k5" + original + ".key", "-i5" + original + ".iv"});
            for (auto* side : {&side6, &sideBack, &sideOriginal}) {
                side->KeyFile = original + ".key";
                side->IVFile = original + ".iv";
            }
        }
        ASSERT_EQ(Run(to5), 0) << Stdout << Stderr;
        EXPECT_EQ(ReadText(side6.File).substr(0, 4), "QRD5");
        const converter::TCompareResult first = converter::CompareDatabases(sideOriginal, side6);
        EXPECT_TRUE(first.Equal) << first.Difference;
        fs::remove(Folder / "success.txt");
        ASSERT_EQ(Run(to4), 0) << Stdout << Stderr;
        const converter::TCompareResult second = converter::CompareDatabases(sideOriginal, sideBack);
        EXPECT_TRUE(second.Equal) << second.Difference;
        // An encrypted result refuses a wrong secret.
        converter::TCompareSide wrong = side6;
        if (!side6.Password.empty()) wrong.Password = "wrong";
        if (!side6.KeyFile.empty()) {
            wrong.KeyFile = Folder / "wrong.key";
            std::ofstream(wrong.KeyFile, std::ios::binary) << std::string(16, '\x01');
        }
        if (wrong.Password != side6.Password || wrong.KeyFile != side6.KeyFile) {
            EXPECT_FALSE(converter::CompareDatabases(wrong, {original}).Opened);
        }
        // The sequence of Bills came through: the next record gets 12 in both results.
        {
            qr4::TQR4ComponentsStartupGuard started;
            EXPECT_EQ((NextBillId<qrd::TQRDDatabase, qrd::TQRDTable>(side6)), 12);
            EXPECT_EQ((NextBillId<qr4::TQR4Database, qr4::TQR4Table>(sideBack)), 12);
        }
        fs::remove(Folder / "success.txt");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertProgramRoundTrip,
                         ::testing::Values("plain", "compressed", "encrypted-password", "encrypted-key"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             std::string name = Info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The runs that end in success, and those that end before converting.
TEST_F(ConvertProgram, BatchRunsWriteTheirLogAndExitCode) {
    Place("compressed", "sample.qdb");
    ASSERT_EQ(Run({"sample.qdb"}), 0) << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "sample_5.qdb"));
    const std::vector<std::string> log = Log("success.txt");
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], "Quorandel 4 database file: sample.qdb");
    EXPECT_EQ(log[1], "Quorandel 4 database opened.");
    EXPECT_EQ(log[2], "Quorandel 4 database: 5 tables");
    EXPECT_EQ(log[3], "Quorandel 5 database file: sample_5.qdb");
    EXPECT_EQ(log[4], "Quorandel 5 database created.");
    EXPECT_EQ(log[5], "Quorandel 5 database opened.");
    EXPECT_EQ(log[6], "Quorandel 5 database: 0 tables");
    for (const char* line :
         {"Converting table Bills... RecordCount = 4", "Table Bills converted successfully. RecordCount = 4",
          "Table Blobs converted successfully. RecordCount = 4", "Table AllTypes converted successfully. RecordCount = 4",
          "Table Clients converted successfully. RecordCount = 3", "Table Edges converted successfully. RecordCount = 6"})
        EXPECT_TRUE(HasLine(log, line)) << line;
    EXPECT_EQ(log[log.size() - 2], "Quorandel 5 database: 5 tables");
    EXPECT_TRUE(std::regex_match(log.back(), std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")))
        << log.back();
    EXPECT_EQ(LinesOf(Stdout), log);  // each line also went to standard output
    EXPECT_FALSE(fs::exists(Folder / "errors.txt"));

    fs::create_directory(Folder / "out");
    fs::remove(Folder / "sample_5.qdb");
    EXPECT_EQ(Run({"sample.qdb", "-lout/run1_"}), 0) << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "out/run1_success.txt"));
}

TEST_F(ConvertProgram, NothingIsConvertedWithoutASourceOrItsSecret) {
    Place("encrypted-password", "locked.qdb");
    Place("plain", "keyed.qdb");  // the key files fail before the source is opened
    std::ofstream(Folder / "long.key", std::ios::binary) << std::string(60, 'k');
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Lines;  // these lines follow one another in errors.txt
        const char* NoFile;              // a file that must not exist afterwards
    };
    const Case cases[] = {
        {"both files missing", {"gone.qdb", "gone6.qdb"},
         {"Quorandel 4 database does not exist: ", "gone.qdb"}, "gone6.qdb"},
        {"wrong password", {"locked.qdb", "-p4wrong"},
         {"Database open error: Error opening database file 'locked.qdb', invalid encryption key - Native error: 10712"},
         "locked_5.qdb"},
        {"key file of 60 bytes", {"keyed.qdb", "-k4long.key"},
         {"Error loading key for Quorandel 4:",
          "Error setting Key, invalid KeySize = 60. KeySize should be >= 0 and < 56 - Native error: 10719"},
         "keyed_5.qdb"},
        {"key file missing", {"keyed.qdb", "-k4missing.key"},
         {"Error loading key for Quorandel 4:", "Cannot open file. FileName = missing.key, Mode = 32 - Native error: 10105"},
         "keyed_5.qdb"},
        {"password outside the ANSI code page", {"locked.qdb", "-p4\xC5\x81x"},
         {"Error loading password for Quorandel 4:", "The password holds characters outside the ANSI code page"},
         "locked_5.qdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(c.Args), 2) << Stdout << Stderr;
        const std::vector<std::string> log = Log("errors.txt");
        const auto at = std::search(log.begin(), log.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_NE(at, log.end()) << ReadText(Folder / "errors.txt");
        EXPECT_FALSE(fs::exists(Folder / c.NoFile));
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        fs::remove(Folder / "errors.txt");
    }
    EXPECT_FALSE(fs::exists(Folder / "gone.qdb"));
}

TEST_F(ConvertProgram, AShortOlderInitVectorIsPaddedWithZeros) {
    const std::string source = Place("short-iv", "short.qdb");
    EXPECT_EQ(fs::file_size(source + ".iv"), 5u);
    EXPECT_EQ(Run({"short.qdb", "-k4short.qdb.key", "-i4short.qdb.iv"}), 0) << Stdout << Stderr;
    EXPECT_TRUE(fs::exists(Folder / "success.txt"));
}

TEST_F(ConvertProgram, AnUnwritableLogIsNamedOnStandardError) {
    Place("plain", "sample.qdb");
    EXPECT_EQ(Run({"sample.qdb", "-lnowhere/run_"}), 2);
    EXPECT_TRUE(fs::exists(Folder / "sample_5.qdb"));
    EXPECT_NE(Stderr.find("nowhere/run_success.txt"), std::string::npos) << Stderr;
}

// SIGINT or SIGTERM: the table being copied stays empty, the later table is not made.
TEST_F(ConvertProgram, SigintOrSigtermDuringACopyEndsTheRunWith128PlusTheSignal) {
    Place("big", "big.qdb");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(Folder / "big_5.qdb");
        fs::remove(Folder / "errors.txt");
        {
            ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path());
            ASSERT_TRUE(
                child.WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
                << child.Stdout() << child.Stderr();
            child.Signal(signal);
            EXPECT_EQ(child.Wait(RunTimeoutMs), 128 + signal) << child.Stdout() << child.Stderr();
        }
        EXPECT_TRUE(fs::exists(Folder / "errors.txt"));
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        qrd::TQRDDatabase database(nullptr);
        database.SetDatabaseName("Interrupted");
        database.SetDatabaseFileNameAnsi(Folder / "big_5.qdb");
        database.CryptoParams()->SetPassword("secret");
        database.Open();
        EXPECT_TRUE(database.TableExists(u"Big"));
        EXPECT_FALSE(database.TableExists(u"Later"));
        {
            qrd::TQRDTable table(nullptr);
            table.SetDatabaseName("Interrupted");
            table.SetTableName(u"Big");
            table.Open();
            EXPECT_EQ(table.RecordCount(), 0);
            table.Close();
        }
        database.Close();
    }
}

// The password is gone from the process list once the copy runs.
TEST_F(ConvertProgram, ThePasswordLeavesTheProcessList) {
    Place("big", "big.qdb");
    ChildRun child(QRD_CONVERT_EXE, {"big.qdb", "-p4secret"}, Folder.Path());
    ASSERT_TRUE(child.WaitForLine("Converting table Big...", 120000)) << child.Stdout() << child.Stderr();
    const std::string commandLine = child.CommandLine();
    EXPECT_EQ(commandLine.find("secret"), std::string::npos);
    EXPECT_NE(commandLine.find("-p4"), std::string::npos);
    EXPECT_EQ(child.Wait(RunTimeoutMs), 0) << child.Stderr();
}

// A database another process holds is refused and left as it was.
TEST_F(ConvertProgram, ADatabaseHeldByAnotherProcessIsLeftUnchanged) {
    const std::string source = Place("plain", "held.qdb");
    const std::string before = ReadText(source);
    {
        peer_test::PeerProcess peer(QR4_TABLES_PEER);
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask("connect " + source + " rw"), "ok rw");
        EXPECT_EQ(Run({"held.qdb"}), 2) << Stdout;
        EXPECT_EQ(peer.Ask("quit"), "ok");
    }
    EXPECT_EQ(ReadText(source), before);
    EXPECT_FALSE(fs::exists(Folder / "held_5.qdb"));
    const std::vector<std::string> held = Log("errors.txt");
    ASSERT_EQ(held.size(), 4u) << ReadText(Folder / "errors.txt");
    EXPECT_EQ(std::vector<std::string>(held.begin(), held.begin() + 3),
              (std::vector<std::string>{"Quorandel 4 database file: held.qdb",
                                        "Database open error: Cannot open file:'held.qdb' Error code: 16. "
                                        "ErrorMessage: Device or resource busy - Native error: 30364",
                                        "Error - Quorandel 4 file cannot be opened or created."}));
    EXPECT_TRUE(std::regex_match(held[3], std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")));
    fs::remove(Folder / "errors.txt");

    // The existing destination held open.
    ASSERT_EQ(Run({"held.qdb", "dest.qdb"}), 0) << Stdout;
    fs::remove(Folder / "success.txt");
    const std::string destination = Folder / "dest.qdb";
    const std::string destinationBefore = ReadText(destination);
    {
        peer_test::PeerProcess peer(QRD_STORAGE_TABLES_PEER);
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask("connect-db " + destination + " exclusive").rfind("ok", 0), 0u);
        EXPECT_EQ(Run({"held.qdb", "dest.qdb"}), 2) << Stdout;
    }
    EXPECT_EQ(ReadText(source), before);
    EXPECT_EQ(ReadText(destination), destinationBefore);
    const std::vector<std::string> log = Log("errors.txt");
    const std::vector<std::string> refused{
        "Quorandel 5 database file: dest.qdb",
        "Cannot open file:'dest.qdb' Error code: 16. ErrorMessage: Device or resource busy - Native error: 30364",
        "Error - Quorandel 5 file cannot be opened or created."};
    EXPECT_NE(std::search(log.begin(), log.end(), refused.begin(), refused.end()), log.end())
        << ReadText(Folder / "errors.txt");
}

// A table that exists in the destination already fails alone; the others convert.
TEST_F(ConvertProgram, ATableThatExistsInTheDestinationFailsAlone) {
    Place("plain", "sample.qdb");
    ASSERT_EQ(Run({"sample.qdb", "dest.qdb"}), 0) << Stdout;
    fs::remove(Folder / "success.txt");
    {
        qrd::TQRDDatabase database(nullptr);
        database.SetDatabaseName("Existing");
        database.SetDatabaseFileNameAnsi(Folder / "dest.qdb");
        database.Open();
        for (const char16_t* name : {u"Bills", u"AllTypes"}) {
            qrd::TQRDTable table(nullptr);
            table.SetDatabaseName("Existing");
            table.SetTableName(name);
            table.DeleteTable(true);
        }
        database.Close();
    }
    EXPECT_EQ(Run({"sample.qdb", "dest.qdb"}), 1) << Stdout;
    const std::vector<std::string> log = Log("errors.txt");
    EXPECT_TRUE(HasLine(log, "Table Bills converted successfully. RecordCount = 4"));
    EXPECT_TRUE(HasLine(log, "Table AllTypes converted successfully. RecordCount = 4"));
    const std::vector<std::string> failed{"Error converting table Clients:", "Cannot create table. Table 'Clients' already exists - Native error: 30394"};
    EXPECT_NE(std::search(log.begin(), log.end(), failed.begin(), failed.end()), log.end())
        << ReadText(Folder / "errors.txt");
    EXPECT_TRUE(std::regex_match(log.back(), std::regex("^Conversion time, sec: [ 0-9]{3,}[0-9]\\.[0-9]{3}$")));
    EXPECT_FALSE(fs::exists(Folder / "success.txt"));
}

// Damaged input ends with errors.txt and a non-zero exit, never a crash or hang.
TEST_F(ConvertProgram, CorruptInputEndsCleanly) {
    const std::string truncated = Place("plain", "half.qdb");
    // Cut within AllTypes: Bills and Clients lie before the cut, Edges after it.
    const auto half = fs::file_size(truncated) * 43 / 100;
    fs::resize_file(truncated, half);
    std::ofstream(Folder / "text.qdb") << std::string(1024, 'x');
    Place("plain", "keyed.qdb");  // the key file fails before the source is opened
    fs::create_directory(Folder / "keydir");
    // Page 100 of the compressed sample (4096-byte pages after a 298-byte header) holds
    // random BLOB data of the table Blobs, the last one made before the small Edges.
    const std::string damaged = Place("compressed", "page.qdb");
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(298 + 100 * 4096);
        const std::string ones(4096, '\xFF');
        file.write(ones.data(), static_cast<std::streamsize>(ones.size()));
    }
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::vector<std::string> Lines;  // these lines follow one another in errors.txt
    };
    const Case cases[] = {
        // The tables before the damage convert; the damaged one fails alone.
        {{"half.qdb"}, 1, {"Table Clients converted successfully. RecordCount = 3", "Table Clients closed."}},
        {{"half.qdb"}, 1, {"Error converting table AllTypes:"}},
        {{"page.qdb"},
         1,
         {"Converting table Blobs... RecordCount = 4", "Error copying records: ",
          "Error copying table. Record #3, field 'BBzip' was copied with Null value due to error: Error - invalid "
          "page type = 65535, table name = 'Blobs', pageNo = 100 - Native error: 10536"}},
        {{"page.qdb"}, 1, {"Table AllTypes converted successfully. RecordCount = 4"}},
        {{"text.qdb"},
         2,
         {"Database open error: Invalid database file text.qdb - Quorandel signature not found - Native error: 11289",
          "Error - Quorandel 4 file cannot be opened or created."}},
        {{"keyed.qdb", "-k4keydir"},
         2,
         {"Error loading key for Quorandel 4:", "Cannot open file. FileName = keydir, Mode = 32 - Native error: 10105"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
        fs::remove(Folder / "half_5.qdb");
        fs::remove(Folder / "page_5.qdb");
        EXPECT_EQ(Run(c.Args), c.Exit) << Stdout << Stderr;
        const std::vector<std::string> log = Log("errors.txt");
        const auto at = std::search(log.begin(), log.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_NE(at, log.end()) << ReadText(Folder / "errors.txt");
        if (c.Lines[0] == "Error converting table AllTypes:" && at != log.end() && at + 1 != log.end()) {
            EXPECT_EQ(at[1].rfind("Disk file read error - cannot read beyond EOF. Position = ", 0), 0u) << at[1];
            const std::string end = ", File size = " + std::to_string(half) + " - Native error: 11673";
            EXPECT_TRUE(at[1].size() > end.size() && at[1].substr(at[1].size() - end.size()) == end) << at[1];
        }
        EXPECT_FALSE(fs::exists(Folder / "success.txt"));
        fs::remove(Folder / "errors.txt");
    }
}

}  // namespace
}  // namespace converter_test
