// qrdconvert ended every way a run can end while it copies a table — a file size limit
// or a full disk (a small tmpfs, where the test may mount one) that fails its writes, SIGINT, SIGTERM, SIGHUP, SIGKILL, and the signals it ignores
// (SIGXFSZ, SIGPIPE, a reader that closes its output) — in both directions, into a new
// and into an existing (empty) destination: the same command run again ends with exit 0
// and a destination equal to the source.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "qr4/components/QR4Main.h"
#include "qr4/components/QR4Session.h"
#include "qrd/components/QRDMain.h"
#include "tests/converter/app/ChildRun.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test::endings {
namespace {

namespace fs = std::filesystem;

// Enough records that the copy of Big is still running when the test acts on its
// "Converting table" line.
constexpr int32_t BigRecords = 2000;
constexpr int RunTimeoutMs = 240000;

enum class TEnding { FileSizeLimit, DiskFull, Sigint, Sigterm, Sighup, Sigkill, Sigxfsz, Sigpipe, ReaderGone };

struct TEndingCase {
    TEnding Ending;
    const char* Name;
    int Signal;    // sent once Big copies; 0 for none
    int Exit;      // of the run that ends so
    const char* Stopped = "";  // the signal's name in the summary line of a stopped run
};

void PrintTo(const TEndingCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TEndingCase Endings[] = {
    {TEnding::FileSizeLimit, "FileSizeLimit", 0, 1},
    {TEnding::DiskFull, "DiskFull", 0, 1},
    {TEnding::Sigint, "Sigint", SIGINT, 130, "SIGINT"},
    {TEnding::Sigterm, "Sigterm", SIGTERM, 143, "SIGTERM"},
    {TEnding::Sighup, "Sighup", SIGHUP, 129, "SIGHUP"},
    {TEnding::Sigkill, "Sigkill", SIGKILL, 137},
    // Ignored: the run goes on to its end.
    {TEnding::Sigxfsz, "Sigxfsz", SIGXFSZ, 0},
    {TEnding::Sigpipe, "Sigpipe", SIGPIPE, 0},
    {TEnding::ReaderGone, "ReaderGone", 0, 0},
};

// The samples, made once: big.qdb (format 4: Big of BigRecords records, then Later of
// 3), big6.qdb (its conversion), empty databases of both formats, and the sizes of a
// whole conversion's result in each direction.
struct TSamples {
    platform_test::TempFolder Folder;
    std::string Big4, Big6, Empty4, Empty6;
    uint64_t Whole6 = 0, Whole4 = 0;

    TSamples() {
        Big4 = Folder / "big.qdb";
        Big6 = Folder / "big6.qdb";
        Empty4 = Folder / "empty4.qdb";
        Empty6 = Folder / "empty6.qdb";
        converter::TSampleOptions options;
        options.Records = BigRecords;
        converter::MakeSampleDatabase(converter::TSampleKind::Big, Big4, options);
        Convert({"big.qdb", "big6.qdb"});
        Whole6 = fs::file_size(Big6);
        Convert({"back.qdb", "big6.qdb", "-4"});
        Whole4 = fs::file_size(Folder / "back.qdb");
        qr4::TQR4ComponentsStartupGuard started;
        qr4::TQR4Database older(nullptr);
        older.SetDatabaseName("Empty4");
        older.SetDatabaseFileNameAnsi(Empty4);
        older.CreateDatabase();
        qrd::TQRDDatabase current(nullptr);
        current.SetDatabaseName("Empty6");
        current.SetDatabaseFileNameAnsi(Empty6);
        current.CreateDatabase();
    }
    void Convert(const std::vector<std::string>& Args) const {
        ChildRun child(QRD_CONVERT_EXE, Args, Folder.Path());
        const int code = child.Wait(RunTimeoutMs);
        if (code != 0) ADD_FAILURE() << "making the samples: " << code << child.Stderr();
    }
};

TSamples& Samples() {
    static TSamples samples;
    return samples;
}

// The child inherits the file size limit of its parent: set for the spawn, then put back.
class TFileSizeLimitForChildren {
public:
    explicit TFileSizeLimitForChildren(uint64_t Bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        rlimit limit = FSaved;
        limit.rlim_cur = static_cast<rlim_t>(Bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimitForChildren() { ::setrlimit(RLIMIT_FSIZE, &FSaved); }
    TFileSizeLimitForChildren(const TFileSizeLimitForChildren&) = delete;
    TFileSizeLimitForChildren& operator=(const TFileSizeLimitForChildren&) = delete;

private:
    rlimit FSaved {};
};

using TParam = std::tuple<TEndingCase, bool /*To4*/, bool /*Existing*/>;

class ConvertProgramEnding : public ::testing::TestWithParam<TParam> {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    void TearDown() override {
        if (FMounted) ::umount2((Folder / "disk").c_str(), MNT_DETACH);
    }

    // The endings that fail a write, and the destination's format-5/6 file that exists:
    // the current engine writes a commit's pages in place in page order, so a write that
    // fails part way leaves the table damaged in an existing file, and its deletion is
    // refused there.
    bool WriteFails() const { return Ending().Ending == TEnding::FileSizeLimit || Ending().Ending == TEnding::DiskFull; }

    const TEndingCase& Ending() const { return std::get<0>(GetParam()); }
    bool To4() const { return std::get<1>(GetParam()); }
    bool Existing() const { return std::get<2>(GetParam()); }
    std::string DestinationName() const { return Ending().Ending == TEnding::DiskFull ? "disk/dest.qdb" : "dest.qdb"; }
    std::string Destination() const { return Folder / DestinationName(); }
    std::string Source() const { return Folder / (To4() ? "big6.qdb" : "big.qdb"); }
    std::vector<std::string> Command() const {
        if (To4()) return {DestinationName(), "big6.qdb", "-4"};
        return {"big.qdb", DestinationName()};
    }
    std::string Number() const { return To4() ? "4" : "5"; }

    // A third of what the conversion writes into the destination: Big fails in the middle.
    uint64_t RoomForAThird() const {
        const TSamples& samples = Samples();
        const uint64_t start = Existing() ? fs::file_size(To4() ? samples.Empty4 : samples.Empty6) : 0;
        const uint64_t whole = To4() ? samples.Whole4 : samples.Whole6;
        return start + (whole - start) / 3;
    }

    // The files; false when the full disk cannot be had (no right to mount a tmpfs).
    bool Place() {
        TSamples& samples = Samples();
        fs::copy_file(To4() ? samples.Big6 : samples.Big4, Source());
        if (Ending().Ending == TEnding::DiskFull) {
            fs::create_directory(Folder / "disk");
            const std::string size = "size=" + std::to_string(RoomForAThird());
            if (::mount("tmpfs", (Folder / "disk").c_str(), "tmpfs", 0, size.c_str()) != 0) return false;
            FMounted = true;
        }
        if (Existing()) fs::copy_file(To4() ? samples.Empty4 : samples.Empty6, Destination());
        return true;
    }
    // Room again on the full disk.
    void MakeRoom() {
        if (!FMounted) return;
        EXPECT_EQ(::mount("tmpfs", (Folder / "disk").c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
    }

    // The first run, ended as the case says: its exit code.
    int RunEnded() {
        std::unique_ptr<ChildRun> child;
        {
            std::unique_ptr<TFileSizeLimitForChildren> limit;
            if (Ending().Ending == TEnding::FileSizeLimit)
                limit = std::make_unique<TFileSizeLimitForChildren>(RoomForAThird());
            child = std::make_unique<ChildRun>(QRD_CONVERT_EXE, Command(), Folder.Path());
        }
        EXPECT_TRUE(child->Started());
        if (Ending().Signal != 0 || Ending().Ending == TEnding::ReaderGone) {
            EXPECT_TRUE(child->WaitForLine("Converting table Big... RecordCount = " + std::to_string(BigRecords), 120000))
                << child->Stdout() << child->Stderr();
            if (Ending().Ending == TEnding::ReaderGone)
                child->CloseStdout();
            else
                child->Signal(Ending().Signal);
        }
        const int code = child->Wait(RunTimeoutMs);
        FirstStdout = child->Stdout();
        FirstStderr = child->Stderr();
        return code;
    }

    int RunAgain() {
        ChildRun child(QRD_CONVERT_EXE, Command(), Folder.Path());
        const int code = child.Wait(RunTimeoutMs);
        AgainStderr = child.Stderr();
        return code;
    }

    void ExpectEqualToSource() {
        const converter::TCompareResult compared = converter::CompareDatabases(Source(), Destination());
        EXPECT_TRUE(compared.Equal) << compared.Difference;
        EXPECT_EQ(compared.Tables, 2);
    }

    platform_test::TempFolder Folder;
    std::string FirstStdout, FirstStderr, AgainStderr;
    bool FMounted = false;
};

TEST_P(ConvertProgramEnding, TheSameCommandThenEndsEqualToTheSource) {
    if (!Place()) GTEST_SKIP() << "no tmpfs can be mounted here (it needs the right to mount)";
    const std::string source = ReadText(Source());
    const int first = RunEnded();
    EXPECT_EQ(first, Ending().Exit) << FirstStdout << FirstStderr;
    EXPECT_EQ(ReadText(Source()), source);
    const std::string record = Destination() + "-converting";
    const std::string logName = Folder / (first == 0 ? "success.txt" : "errors.txt");
    const std::vector<std::string> log = LinesOf(ReadText(logName));
    const std::string bigDone = "Table Big converted successfully. RecordCount = " + std::to_string(BigRecords);

    if (first == 0) {
        // An ignored signal, or output nobody reads: the run converted every table, and
        // its log file holds every line.
        EXPECT_TRUE(HasLine(log, bigDone)) << ReadText(logName);
        EXPECT_TRUE(HasLine(log, "Table Later converted successfully. RecordCount = 3")) << ReadText(logName);
        EXPECT_FALSE(fs::exists(record));
        ExpectEqualToSource();
        return;
    }
    if (Ending().Ending == TEnding::Sigkill) {
        // Nothing of the run's own undoing ran: its record says what it left.
        EXPECT_TRUE(fs::exists(record));
    } else if (WriteFails()) {
        // Big failed on a write and was never said to be converted; what the run could
        // not undo is left to the next run by its record.
        EXPECT_TRUE(HasLine(log, "Error converting table Big:")) << ReadText(logName);
        EXPECT_FALSE(HasLine(log, bigDone)) << ReadText(logName);
        EXPECT_FALSE(HasLine(LinesOf(FirstStdout), bigDone)) << FirstStdout;
        if (!Existing()) {
            EXPECT_TRUE(fs::exists(record));
        }
    } else {
        EXPECT_EQ(LinesOf(FirstStderr).back(),
                  "qrdconvert: stopped by " + std::string(Ending().Stopped) + "; log: " + logName);
        // A stopped run undid Big and leaves nothing of its own, the record included.
        EXPECT_FALSE(HasLine(log, bigDone)) << ReadText(logName);
        EXPECT_TRUE(HasLine(log, "Table Big removed from the Quorandel " + Number() +
                                      " database: its conversion did not finish."))
            << ReadText(logName);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(fs::exists(Destination()), Existing());
    }

    MakeRoom();
    ASSERT_EQ(RunAgain(), 0) << AgainStderr;
    EXPECT_FALSE(fs::exists(record));
    ExpectEqualToSource();
    EXPECT_EQ(ReadText(Source()), source);
}

INSTANTIATE_TEST_SUITE_P(Endings, ConvertProgramEnding,
                         ::testing::Combine(::testing::ValuesIn(Endings), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TParam>& Info) {
                             return std::string(std::get<0>(Info.param).Name) +
                                    (std::get<1>(Info.param) ? "_5to4" : "_4to5") +
                                    (std::get<2>(Info.param) ? "_Existing" : "_New");
                         });

}  // namespace
}  // namespace converter_test::endings
