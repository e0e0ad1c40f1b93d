// The record of a running conversion: what a run that failed, was stopped or was
// killed leaves, and how the same command run again undoes it and ends equal to the
// source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "converter/core/ConversionRecord.h"
#include "converter/tools/SampleCompare.h"
#include "platform/text/CodePage.h"
#include "tests/converter/core/ConverterFixture.h"

namespace converter_test::run_record {
namespace {

using converter::TfmMain;
namespace fs = std::filesystem;

// The conversion's two sides: the source holds A (3 records), B (5) and C (2).
struct TDirection {
    const char* Name;
    bool To4;
};
const TDirection Directions[] = {{"4 => 5", false}, {"5 => 4", true}};

class RunRecord : public ConverterTest {
protected:
    // The source of the direction, and the destination's name.
    std::string Source(bool To4) {
        const std::string path = PathOf(To4 ? "source6.qdb" : "source4.qdb");
        if (fs::exists(path)) return path;
        if (To4) {
            MakeCurrent(path, [](qrd::TQRDDatabase& Db) {
                AddTable5(Db, "A", IdName(), 3, FillIdName);
                AddTable5(Db, "B", IdName(), 5, FillIdName);
                AddTable5(Db, "C", IdName(), 2, FillIdName);
            });
        } else {
            MakeOlder(path, [](qr4::TQR4Database& Db) {
                AddTable4(Db, "A", IdName(), 3, FillIdName);
                AddTable4(Db, "B", IdName(), 5, FillIdName);
                AddTable4(Db, "C", IdName(), 2, FillIdName);
            });
        }
        return path;
    }
    std::string Destination(bool To4) const { return PathOf(To4 ? "dest4.qdb" : "dest6.qdb"); }
    // An empty database of the destination's format.
    void MakeEmptyDestination(bool To4) {
        if (To4)
            MakeOlder(Destination(To4), [](qr4::TQR4Database&) {});
        else
            MakeCurrent(Destination(To4), [](qrd::TQRDDatabase&) {});
    }

    // The same command each time, on a fresh form and view; Prepare sees the form before
    // the run. The exit code; the lines in Lines.
    int Convert(bool To4, const std::function<void(TfmMain&)>& Prepare = {}) {
        const std::string source = Source(To4);
        std::vector<std::string> args{"qrdconvert"};
        if (To4)
            args.insert(args.end(), {Destination(To4), source, "-4"});
        else
            args.insert(args.end(), {source, Destination(To4)});
        args.push_back("-l" + Folder.Path() + "/");
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        TRecordingView view;
        int code = -1;
        {
            TfmMain form(view);
            form.SetInterruptFlag(&Interrupt);
            if (Prepare) Prepare(form);
            code = form.FormCreate(static_cast<int>(argv.size()), argv.data());
        }
        Lines = view.Lines;
        Interrupt.store(0);
        return code;
    }

    bool EqualToSource(bool To4) {
        const converter::TCompareResult compared = converter::CompareDatabases(Source(To4), Destination(To4));
        EXPECT_TRUE(compared.Equal) << compared.Difference;
        return compared.Equal;
    }
    std::string RecordFile(bool To4) const { return converter::ConversionRecordName(Destination(To4)); }
    bool HasLine(const std::string& Line) const { return std::find(Lines.begin(), Lines.end(), Line) != Lines.end(); }
    std::string Shown() const { return ::testing::PrintToString(Lines); }

    // The destination's table refuses its record 2 of table B.
    static void RefuseRecordTwoOfB(TfmMain& Form, bool To4) {
        platform::TDataSet& table = To4 ? static_cast<platform::TDataSet&>(*Form.QRD4Table)
                                         : static_cast<platform::TDataSet&>(*Form.QRD5Table);
        table.BeforePost = [&Form, To4](platform::TDataSet& Table) {
            const std::u16string name =
                To4 ? platform::AnsiToWide(Form.QRD4Table->TableName()) : Form.QRD5Table->TableName();
            if (name == u"B" && Table.FieldByName(u"ID")->AsInteger() == 2)
                throw platform::EDatabaseError(u"refused in the middle of B");
        };
    }

    std::atomic<int> Interrupt{0};
    std::vector<std::string> Lines;
};

// An error in the middle of a table fails the run; its record lists what it created, and
// the same command then removes that and converts every table.
TEST_F(RunRecord, AFailedRunIsUndoneByTheSameCommand) {
    for (const TDirection& direction : Directions) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(direction.Name) + (existing ? ", existing destination" : ", new destination"));
            const bool to4 = direction.To4;
            fs::remove(Destination(to4));
            if (existing) MakeEmptyDestination(to4);
            const std::string number = to4 ? "4" : "5";

            EXPECT_EQ(Convert(to4, [to4](TfmMain& Form) { RefuseRecordTwoOfB(Form, to4); }), 1) << Shown();
            EXPECT_FALSE(HasLine("Table B converted successfully. RecordCount = 4")) << Shown();
            ASSERT_TRUE(fs::exists(RecordFile(to4)));
            converter::TConversionRecord record;
            std::string error;
            ASSERT_EQ(converter::ReadConversionRecord(Destination(to4), record, error), converter::TRecordState::Read);
            EXPECT_EQ(record.NewFile, !existing);
            EXPECT_EQ(record.Tables, (std::vector<std::string>{"A", "B", "C"}));

            EXPECT_EQ(Convert(to4), 0) << Shown();
            if (existing) {
                for (const char* table : {"A", "B", "C"})
                    EXPECT_TRUE(HasLine("Table " + std::string(table) + " removed from the Quorandel " + number +
                                        " database: an earlier conversion created it and did not finish."))
                        << Shown();
            } else {
                EXPECT_TRUE(HasLine("The Quorandel " + number + " database " + Destination(to4) +
                                    " was removed: an earlier conversion created it and did not finish."))
                    << Shown();
            }
            EXPECT_FALSE(fs::exists(RecordFile(to4)));
            EqualToSource(to4);
        }
    }
}

// What a killed run leaves (a table half copied, the one before it whole, or a file it
// was creating) is undone by the next run, which then converts every table.
TEST_F(RunRecord, WhatAKilledRunLeftIsUndoneFirst) {
    for (const TDirection& direction : Directions) {
        SCOPED_TRACE(direction.Name);
        const bool to4 = direction.To4;
        const std::string dest = Destination(to4);
        // Killed while copying B into an existing file: A whole, B with 2 of its 5 records.
        fs::remove(dest);
        if (to4)
            MakeOlder(dest, [](qr4::TQR4Database& Db) {
                AddTable4(Db, "A", IdName(), 3, FillIdName);
                AddTable4(Db, "B", IdName(), 2, FillIdName);
            });
        else
            MakeCurrent(dest, [](qrd::TQRDDatabase& Db) {
                AddTable5(Db, "A", IdName(), 3, FillIdName);
                AddTable5(Db, "B", IdName(), 2, FillIdName);
            });
        struct stat info {};
        ASSERT_EQ(::stat(dest.c_str(), &info), 0);
        converter::WriteConversionRecord(dest, {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                                                false, {"A", "B"}});
        EXPECT_EQ(Convert(to4), 0) << Shown();
        EXPECT_FALSE(fs::exists(RecordFile(to4)));
        EqualToSource(to4);

        // Killed while it created the file: what is there is no database yet.
        fs::remove(dest);
        std::ofstream(dest, std::ios::binary) << std::string(100, 'Q');
        ASSERT_EQ(::stat(dest.c_str(), &info), 0);
        converter::WriteConversionRecord(dest, {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                                                true, {}});
        EXPECT_EQ(Convert(to4), 0) << Shown();
        EXPECT_FALSE(fs::exists(RecordFile(to4)));
        EqualToSource(to4);
    }
}

// A record that names another file (the destination was replaced since) speaks of
// nothing here: it goes, and the tables of the file are kept.
TEST_F(RunRecord, ARecordOfAnotherFileTouchesNothing) {
    const std::string dest = Destination(false);
    MakeCurrent(dest, [](qrd::TQRDDatabase& Db) { AddTable5(Db, "Keep", IdName(), 2, FillIdName); });
    struct stat info {};
    ASSERT_EQ(::stat(dest.c_str(), &info), 0);
    converter::WriteConversionRecord(dest, {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino) + 1,
                                            true, {"Keep"}});
    EXPECT_EQ(Convert(false), 0) << Shown();
    EXPECT_FALSE(fs::exists(RecordFile(false)));
    for (const std::string& line : Lines) EXPECT_EQ(line.find(" removed"), std::string::npos) << line;
    EXPECT_EQ(Ids5(dest, "Keep"), (std::vector<int>{1, 2}));
}

// A stop while B copies into an existing file removes A too, which this run converted:
// the same command then starts afresh and succeeds.
TEST_F(RunRecord, AStoppedRunRemovesEveryTableItCreated) {
    for (const TDirection& direction : Directions) {
        SCOPED_TRACE(direction.Name);
        const bool to4 = direction.To4;
        fs::remove(Destination(to4));
        MakeEmptyDestination(to4);
        const std::string number = to4 ? "4" : "5";
        const int code = Convert(to4, [this, to4](TfmMain& Form) {
            // A signal while B copies: the copy stops at its next progress report.
            platform::TDataSet& table = to4 ? static_cast<platform::TDataSet&>(*Form.QRD4Table)
                                             : static_cast<platform::TDataSet&>(*Form.QRD5Table);
            table.BeforePost = [this, &Form, to4](platform::TDataSet&) {
                const std::u16string name =
                    to4 ? platform::AnsiToWide(Form.QRD4Table->TableName()) : Form.QRD5Table->TableName();
                if (name == u"B") Interrupt.store(15);
            };
        });
        EXPECT_EQ(code, 143) << Shown();
        EXPECT_TRUE(HasLine("Table A removed from the Quorandel " + number + " database: the conversion was stopped."))
            << Shown();
        EXPECT_TRUE(HasLine("Table B removed from the Quorandel " + number + " database: its conversion did not finish."))
            << Shown();
        EXPECT_FALSE(fs::exists(RecordFile(to4)));
        std::vector<std::string> names;
        if (to4)
            MakeOlder(Destination(to4), [&](qr4::TQR4Database& Db) { Db.GetTablesList(&names); });
        else
            MakeCurrent(Destination(to4), [&](qrd::TQRDDatabase& Db) {
                std::vector<std::u16string> wide;
                Db.GetTablesList(&wide);
                for (const auto& name : wide) names.push_back(platform::WideToUtf8(name));
            });
        EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
        EXPECT_EQ(Convert(to4), 0) << Shown();
        EqualToSource(to4);
    }
}

}  // namespace
}  // namespace converter_test::run_record
