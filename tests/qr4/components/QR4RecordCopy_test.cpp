// The record copy: progress, field matching, the log lines for bad values, rejected
// records and a source that cannot move on, and the autoincrement carry-over.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/foundation/QR4Variant.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;

// An in-memory source whose move onto the record with the stored id FailId fails.
class TFaultySource : public platform_test::TMemDataSet {
public:
    // The id is the one the data set stores with a record, not the value of its ID field, so a
    // test takes it from StoredIds(). 0 switches the fault off.
    int32_t FailId = 0;

protected:
    // The base class makes the move first and fills Buffer, and only then is the record's stored
    // id compared with FailId. A throw therefore comes in place of a grOK result. Only gmNext can
    // fail: other modes, such as reading the current record again, pass through even on the
    // failing record.
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool Check) override {
        const platform::TGetResult result = TMemDataSet::GetRecord(Buffer, GetMode, Check);
        if (result == platform::grOK && GetMode == platform::gmNext && FailId != 0) {
            int32_t id = 0;
            // The bookmark of this data set is the stored id, so it is read straight into the four
            // bytes of id.
            GetBookmarkData(Buffer, reinterpret_cast<uint8_t*>(&id));
            if (id == FailId) throw platform::EDatabaseError(u"Record cannot be read");
        }
        return result;
    }
};

// One field of an in-memory source. Size stays 0 for types that need no length, such as ftInteger,
// and is the length for strings and bytes.
struct Column {
    const char16_t* Name;
    platform::TFieldType Type;
    int32_t Size = 0;
};

// The fixture keeps one database file per test, the tables opened in it, at most one in-memory
// source, and a record of the progress reports. A test usually builds a destination with MakeTable
// or IdNameTable, a source with MemSource, runs CopyDataSetRecords and then checks Log, Reports
// and the values read back with ValuesOf.
class RecordCopyTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("c.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
    }
    void TearDown() override {
        // The tables go first because they were opened through the database, then the source and
        // the database, and the base fixture cleans up last.
        Tables.clear();
        Source.reset();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // An open in-memory source of Columns holding Rows.
    TFaultySource& MemSource(const std::vector<Column>& Columns, const std::vector<std::vector<Variant>>& Rows) {
        // This destroys the source of an earlier call, so a reference returned before is no longer
        // valid. Tests that loop over cases fetch the source anew each time.
        Source = std::make_unique<TFaultySource>();
        Source->LogHooks = false;
        Source->InsertAtEnd = true;
        for (const Column& c : Columns) Source->AddField(c.Name, c.Type, c.Size);
        Source->Open();
        for (const auto& row : Rows) Source->AppendRecord(row);
        // Filling leaves the cursor on the last row added. Going back to the first gives tests a
        // known start, from which MoveBy(2) lands on the third record.
        Source->First();
        return *Source;
    }
    // Creates the table Name with Fields (and a primary index on ID when Primary), then
    // opens it with its progress recorded.
    TQR4Table& MakeTable(const std::string& Name, const std::vector<std::pair<std::string, TQR4AdvancedFieldType>>& Fields,
                         bool Primary = false, int32_t StringSize = 20, int64_t Increment = 1) {
        // The vector holds pointers, so the table returned by reference stays where it is when a
        // later call makes the vector grow. It lives until TearDown.
        Tables.push_back(NewTable("DB", Name));
        TQR4Table& t = *Tables.back();
        for (const auto& [name, type] : Fields) {
            // Strings take StringSize, byte fields a fixed 4, and the other types 0. The 4 matches
            // the four-byte value in the LargeIntegersAndBytes test.
            TQR4AdvFieldDef* def = t.AdvFieldDefs().Add(name, type, type == aftString ? StringSize : type == aftBytes ? 4 : 0);
            def->AutoincIncrement = Increment;
            // A descending sequence needs room below zero, so its range is set to -1000000 to 0.
            // With an increment of -1 and a lowest value of -40, the next value -41 is still
            // inside it.
            if (Increment < 0) {
                def->AutoincMinValue = -1000000;
                def->AutoincMaxValue = 0;
            }
        }
        if (Primary) t.IndexDefs().Add(u"PK_" + platform::Utf8ToWide(Name), u"ID", {platform::ixPrimary, platform::ixUnique});
        t.CreateTable();
        t.AdvFieldDefs().Clear();
        t.IndexDefs().Clear();
        t.Open();
        // The handler notes each report in three parallel lists and then decides on Abort. It
        // captures the fixture and not the table, so it can be moved to another table and still
        // record here.
        t.OnProgress = [this](platform::TComponent* Sender, double Progress, TQR4TableOperation Operation, bool& Abort) {
            Reports.push_back(Progress);
            Senders.push_back(Sender);
            Operations.push_back(Operation);
            // The comparison is exact, so AbortAt has to be a percentage the copy really reports,
            // such as 30 with ten records. With three records, 33 would not match 33.33. A
            // negative AbortAt leaves Abort false at each report.
            Abort = AbortAt >= 0 && Progress == AbortAt;
        };
        return t;
    }
    TQR4Table& IdNameTable(const std::string& Name, bool Primary = false, int32_t StringSize = 20) {
        return MakeTable(Name, {{"ID", aftInteger}, {"NAME", aftString}}, Primary, StringSize);
    }
    // The values stand in the order of kIdName and IdNameTable: ID, then NAME.
    static std::vector<Variant> Row(int32_t Id, const std::string& Name) {
        return {Variant::FromInt32(Id), Variant::FromAnsiString(Name)};
    }
    // Rows(3) gives (1, "N1"), (2, "N2"), (3, "N3"), so an ID also tells the record's position in
    // the source, and Rows(0) gives an empty source.
    static std::vector<std::vector<Variant>> Rows(int32_t Count) {
        std::vector<std::vector<Variant>> rows;
        for (int32_t i = 1; i <= Count; ++i) rows.push_back(Row(i, "N" + std::to_string(i)));
        return rows;
    }
    // The values of Field in record order, "" for NULL.
    static std::vector<std::string> ValuesOf(platform::TDataSet& T, const char16_t* Field) {
        // This moves the cursor to the end of T, so a check of the current position has to come
        // before it. An empty string and a NULL look the same in the result; where the difference
        // matters, the tests ask IsNull.
        std::vector<std::string> values;
        for (T.First(); !T.Eof(); T.Next()) {
            platform::TField* f = T.FieldByName(Field);
            values.push_back(f->IsNull() ? "" : platform::WideToUtf8(f->AsString()));
        }
        return values;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
    std::unique_ptr<TFaultySource> Source;
    // Reports, Senders and Operations get one entry each per report, so the same index in all
    // three describes the same report. They are not cleared between copies within one test.
    std::vector<double> Reports;
    std::vector<platform::TComponent*> Senders;
    std::vector<TQR4TableOperation> Operations;
    // A percentage at which the handler asks for an abort. The default -1 turns this off, since 0
    // is itself a valid report to abort at.
    double AbortAt = -1;
    // Starts with text in it, so that a test expecting an empty log also proves that the copy
    // clears what the caller passed in.
    std::string Log = "stale";
};

// Extended values the layer's double cannot hold: low mantissa bits, beyond the
// double's range, the smallest denormal; nullopt is NULL.
const std::optional<long double> kExtendedValues[] = {1.0L / 3.0L, -1e4000L, 1e4000L,
                                                      std::numeric_limits<long double>::denorm_min(), std::nullopt};

// The stored bytes of field FieldNo (from 0) of the current record; empty for NULL.
std::vector<uint8_t> StoredBytes(TQR4DataSet& Set, int32_t FieldNo) {
    // The value is read through this engine's own variant, which carries the stored form, instead
    // of through the field's double. The bytes are copied out because the variant ends with the
    // function.
    TQR4Variant value(bftUnknown);
    Set.GetFieldValue(value, FieldNo, false, true);
    if (value.IsNull()) return {};
    const auto* data = static_cast<const uint8_t*>(value.pData());
    return std::vector<uint8_t>(data, data + value.DataSize());
}

// Appends one record (ID, X) per extended value, ID counting from 1; X is set as this
// engine's value, so that no double stands between the value and the record.
void FillExtended(TQR4Table& Table) {
    int32_t id = 0;
    for (const auto& x : kExtendedValues) {
        Table.Append();
        Table.FieldByName(u"ID")->SetAsInteger(++id);
        TQR4Variant value(bftUnknown);
        // For nullopt the variant is left without a value, and SetFieldValue then stores a NULL.
        if (x.has_value()) value.SetAsExtended(*x);
        // Field number 1 is X, counting from 0, so the table must be made with ID first and X
        // second.
        Table.SetFieldValue(value, 1, false);
        Table.Post();
    }
}

// Checks that Table holds the extended values, in ID order, in their own 10 bytes.
void ExpectExtended(TQR4Table& Table) {
    // Walks the table in step with kExtendedValues. A table with too few records stops the helper
    // at the assertion in the loop, and one with too many fails the last check. The assertion
    // leaves only this helper; the calling test goes on.
    Table.First();
    for (const auto& x : kExtendedValues) {
        ASSERT_FALSE(Table.Eof());
        const std::vector<uint8_t> stored = StoredBytes(Table, 1);
        if (!x.has_value()) {
            EXPECT_TRUE(stored.empty());
        } else {
            // The expected bytes are produced by WriteExtended from the constant itself. Comparing
            // bytes shows a loss in the lowest mantissa bits that a comparison as double would
            // hide.
            std::vector<uint8_t> expected(QR4ExtendedSize);
            WriteExtended(*x, expected.data());
            // The cast serves the failure message only; values such as 1e4000 are outside what a
            // double can show.
            EXPECT_EQ(stored, expected) << static_cast<double>(*x);
        }
        Table.Next();
    }
    EXPECT_TRUE(Table.Eof());
}

const std::vector<Column> kIdName = {{u"ID", platform::ftInteger}, {u"NAME", platform::ftString, 20}};

TEST_F(RecordCopyTest, ProgressGoesByWholePercentFromZeroToAHundredAndAgain) {
    struct Case {
        int32_t Records;
        std::vector<double> Reports;
    };
    // With records in the source, 100 appears twice: once for the last record and once as the
    // closing report. Three records give 0, 33.33, 66.67, 100 and 100. An empty source has no
    // record reports, so only 0 and the closing 100 remain.
    const std::vector<Case> cases = {
        {0, {0, 100}},
        {10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}},
        {3, {0, 100.0 / 3, 200.0 / 3, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Records);
        // The lists belong to the fixture and would otherwise still hold the previous case's
        // reports, which would upset the count below.
        Reports.clear();
        Senders.clear();
        // All cases share one database file, so each needs a table name of its own: T0, T10 and
        // T3.
        const std::string name = "T" + std::to_string(c.Records);
        TQR4Table& dest = IdNameTable(name);
        MemSource(kIdName, Rows(c.Records));
        CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
        EXPECT_EQ(Log, "");
        ASSERT_EQ(Reports.size(), c.Reports.size());
        for (size_t i = 0; i < Reports.size(); ++i) EXPECT_DOUBLE_EQ(Reports[i], c.Reports[i]) << i;
        for (const auto* sender : Senders) EXPECT_EQ(sender, &dest);
        std::vector<std::string> ids, names;
        for (int32_t i = 1; i <= c.Records; ++i) {
            ids.push_back(std::to_string(i));
            names.push_back("N" + std::to_string(i));
        }
        EXPECT_EQ(ValuesOf(dest, u"ID"), ids);
        EXPECT_EQ(ValuesOf(dest, u"NAME"), names);
    }
}

TEST_F(RecordCopyTest, AbortAtTheFirstReportCopiesNothingAndLeavesTheSourceWhereItWas) {
    TQR4Table& dest = IdNameTable("T");
    MemSource(kIdName, Rows(5));
    // Placed on the third record, so that a copy which had already gone to the first one would
    // show in the position check below.
    Source->MoveBy(2);
    AbortAt = 0;
    CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
    EXPECT_EQ(Log, "Operation aborted");
    // An abort at the first report ends at once: there is no closing 100 and no line break before
    // the log text, unlike an abort inside the loop.
    EXPECT_EQ(Reports, std::vector<double>{0});
    EXPECT_EQ(Source->FieldByName(u"ID")->AsInteger(), 3);
    EXPECT_EQ(dest.RecordCount(), 0);
}

TEST_F(RecordCopyTest, AbortDuringTheCopyEndsTheLoopAndStillReportsTheEnd) {
    TQR4Table& dest = IdNameTable("T");
    MemSource(kIdName, Rows(10));
    // With ten records, 30 is reported after the third has been posted. Records 1 to 3 therefore
    // stay in the destination, since the abort takes nothing back, and the closing 100 still
    // follows.
    AbortAt = 30;
    CopyDataSetRecords(*Source, dest, false, tbopCopy, Log);
    EXPECT_EQ(Log, "\r\nOperation aborted");
    EXPECT_EQ(Reports, (std::vector<double>{0, 10, 20, 30, 100}));
    EXPECT_EQ(ValuesOf(dest, u"ID"), (std::vector<std::string>{"1", "2", "3"}));
    for (const TQR4TableOperation op : Operations) EXPECT_EQ(op, tbopCopy);
}

// Fields are matched by name, not by position: the source's EXTRA has no partner and the
// destination's OTHER keeps the value an insert gives it.
TEST_F(RecordCopyTest, FieldsAreMatchedByNameOnly) {
    TQR4Table& dest = MakeTable("T", {{"OTHER", aftString}, {"NAME", aftString}, {"ID", aftInteger}});
    // ID is first here and last in the destination, and "name" is in lower case, so the match must
    // go by name without regard to case. Copying by position would put the integer into OTHER.
    MemSource({{u"ID", platform::ftInteger}, {u"EXTRA", platform::ftString, 20}, {u"name", platform::ftString, 20}},
              {{Variant::FromInt32(1), Variant::FromAnsiString("x1"), Variant::FromAnsiString("a")},
               {Variant::FromInt32(2), Variant::FromAnsiString("x2"), Variant::Null()}});
    CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
    EXPECT_EQ(Log, "");
    EXPECT_EQ(ValuesOf(dest, u"ID"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ValuesOf(dest, u"NAME"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(ValuesOf(dest, u"OTHER"), (std::vector<std::string>{"", ""}));
}

TEST_F(RecordCopyTest, ABadFieldValueIsLoggedAndTheRecordIsStillPosted) {
    // The strings here are only 5 characters long, so that the third record's "abcdefgh" has to be
    // shortened.
    TQR4Table& dest = MakeTable("T", {{"ID", aftInteger}, {"N", aftInteger}, {"S", aftString}}, false, 5);
    MemSource({{u"ID", platform::ftInteger}, {u"N", platform::ftString, 10}, {u"S", platform::ftString, 10}},
              {{Variant::FromInt32(1), Variant::FromAnsiString("7"), Variant::FromAnsiString("ab")},
               {Variant::FromInt32(2), Variant::FromAnsiString("x"), Variant::FromAnsiString("cd")},
               {Variant::FromInt32(3), Variant::FromAnsiString("9"), Variant::FromAnsiString("abcdefgh")}});
    CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
    const std::string prefix = "Error copying table. Record #2, field 'N' was copied with Null value due to error: ";
    // Only the text up to the error is compared, as the rest comes from the failed conversion of
    // "x" to an integer. The 2 stands for the line end, so the assertion also demands some error
    // text between the two.
    ASSERT_GT(Log.size(), prefix.size() + 2);
    EXPECT_EQ(Log.substr(0, prefix.size()), prefix);
    EXPECT_EQ(Log.substr(Log.size() - 2), "\r\n");
    // The first line end found is the one at the very end, so the log holds exactly one line.
    // Cutting "abcdefgh" to "abcde" is thus not logged as an error.
    EXPECT_EQ(Log.find("\r\n"), Log.size() - 2) << Log;
    EXPECT_EQ(ValuesOf(dest, u"ID"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ValuesOf(dest, u"N"), (std::vector<std::string>{"7", "", "9"}));
    EXPECT_EQ(ValuesOf(dest, u"S"), (std::vector<std::string>{"ab", "cd", "abcde"}));
}

// 64-bit integers and raw bytes are copied exactly, not through a floating-point or text
// form.
TEST_F(RecordCopyTest, LargeIntegersAndBytesAreCopiedExactly) {
    TQR4Table& dest = MakeTable("T", {{"L", aftLargeint}, {"B", aftBytes}});
    // 2^53 + 1 = 9007199254740993 is the first positive integer a double cannot hold; passing
    // through one would give 9007199254740992.
    const int64_t big = (int64_t{1} << 53) + 1;
    // A zero byte would end a C string early, and 0xFF and 0x80 are not ASCII, so a detour through
    // text would be likely to show.
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x41, 0x80};
    MemSource({{u"L", platform::ftLargeint}, {u"B", platform::ftBytes, 4}},
              {{Variant::FromInt64(big), Variant::FromBytes(bytes)},
               {Variant::FromInt64(-big), Variant::Null()}});
    CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
    EXPECT_EQ(Log, "");
    dest.First();
    EXPECT_EQ(dest.FieldByName(u"L")->AsLargeInt(), big);
    EXPECT_EQ(static_cast<platform::TBytesField*>(dest.FieldByName(u"B"))->AsBytes(), bytes);
    dest.Next();
    EXPECT_EQ(dest.FieldByName(u"L")->AsLargeInt(), -big);
    EXPECT_TRUE(dest.FieldByName(u"B")->IsNull());
}

// An Extended value moves between two tables in its 10 stored bytes, not through the
// layer's double; NULL stays NULL.
TEST_F(RecordCopyTest, ExtendedValuesKeepEveryBitFromTableToTable) {
    TQR4Table& source = MakeTable("S", {{"ID", aftInteger}, {"X", aftExtended}}, true);
    FillExtended(source);
    // A copy and a restructure each get a destination of their own, named after the number of the
    // operation, while the source is read twice.
    for (const TQR4TableOperation operation : {tbopCopy, tbopRestructure}) {
        SCOPED_TRACE(static_cast<int>(operation));
        TQR4Table& dest = MakeTable("T" + std::to_string(static_cast<int>(operation)),
                                    {{"ID", aftInteger}, {"X", aftExtended}}, true);
        CopyDataSetRecords(source, dest, true, operation, Log);
        EXPECT_EQ(Log, "");
        ExpectExtended(dest);
        // The destination was just checked against the constants; this compares it with what the
        // source stores, record by record, with both cursors moving together.
        for (source.First(), dest.First(); !source.Eof(); source.Next(), dest.Next())
            EXPECT_EQ(StoredBytes(dest, 1), StoredBytes(source, 1));
    }
}

TEST_F(RecordCopyTest, ARestructureAndARepairKeepExtendedValues) {
    TQR4Table& t = MakeTable("S", {{"ID", aftInteger}, {"X", aftExtended}}, true);
    FillExtended(t);
    t.Close();
    t.Open();  // the definitions read into the restructure lists
    t.Close();
    // NOTE comes after the existing fields, so X keeps field number 1, by which ExpectExtended
    // reads it.
    t.RestructureFieldDefs().Add("NOTE", aftString, 10);
    std::string log;
    ASSERT_TRUE(t.RestructureTable(log)) << log;
    // A true result alone does not show that every value arrived, since a bad field value is only
    // logged. The empty log does.
    EXPECT_EQ(log, "");
    t.Open();
    ASSERT_NE(t.FindField(u"NOTE"), nullptr);
    {
        SCOPED_TRACE("restructured");
        ExpectExtended(t);
    }
    t.Close();
    ASSERT_TRUE(t.RepairTable(log, false, nullptr)) << log;
    EXPECT_EQ(log, "");
    t.Open();
    SCOPED_TRACE("repaired");
    ExpectExtended(t);
}

// A rejected record is cancelled and the copy goes on with the next one.
TEST_F(RecordCopyTest, ARejectedRecordIsLoggedAndTheRestAreCopied) {
    TQR4Table& dest = IdNameTable("T", true);
    // The fourth row repeats ID 2, which the unique primary index refuses. The log names it #4,
    // its position in the source.
    MemSource(kIdName, {Row(1, "a"), Row(2, "b"), Row(3, "c"), Row(2, "dup"), Row(5, "e"), Row(6, "f")});
    CopyDataSetRecords(*Source, dest, false, tbopImport, Log);
    const std::string prefix = "Error copying table. Record #4 was not imported due to error: ";
    ASSERT_GT(Log.size(), prefix.size() + 2) << Log;
    EXPECT_EQ(Log.substr(0, prefix.size()), prefix);
    EXPECT_EQ(Log.find("\r\n"), Log.size() - 2) << Log;
    // The rejected insert must not leave the table in an editing state after the copy.
    EXPECT_EQ(dest.State(), platform::dsBrowse);
    EXPECT_EQ(ValuesOf(dest, u"ID"), (std::vector<std::string>{"1", "2", "3", "5", "6"}));
    EXPECT_EQ(ValuesOf(dest, u"NAME"), (std::vector<std::string>{"a", "b", "c", "e", "f"}));
}

TEST_F(RecordCopyTest, ASourceThatCannotMoveOnEndsTheCopyWithTheCount) {
    TQR4Table& dest = IdNameTable("T");
    TFaultySource& source = MemSource(kIdName, Rows(8));
    // Index 4 is the fifth record, so the move from the fourth to the fifth fails. The fault is
    // set only after MemSource has filled and positioned the source, so it cannot disturb the
    // setup.
    source.FailId = source.StoredIds()[4];
    CopyDataSetRecords(source, dest, false, tbopImport, Log);
    // The number after # is the record that could not be reached, and the count covers those
    // already posted: 5 and 4 here. Those four stay in the destination, and the closing 100 is
    // still reported.
    EXPECT_EQ(Log, "\r\nCannot retieve record #5, operation aborted. 4 records were successfully copied\r\n");
    EXPECT_EQ(ValuesOf(dest, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Reports.back(), 100);
}

// Between two tables with progress on the source: the source reports, and its position
// is restored.
TEST_F(RecordCopyTest, TableToTableWithProgressOnTheSource) {
    MakeIdNameTable(File, "S", {4, 5, 6, 7});
    TQR4Table& dest = IdNameTable("T");
    Tables.push_back(NewTable("DB", "S"));
    TQR4Table& source = *Tables.back();
    source.Open();
    // The recording handler moves from the destination to the source, so the reports must come
    // from the source to be recorded at all, and Senders confirms it.
    source.OnProgress = dest.OnProgress;
    dest.OnProgress = nullptr;
    // The source stands on its second record, ID 5, before the copy. All four records are still
    // copied, from ID 4 on, and the cursor is back on 5 afterwards.
    source.Next();
    // The third argument, true, asks for the progress to be reported by the source table instead
    // of the destination.
    CopyDataSetRecords(source, dest, true, tbopCopy, Log);
    EXPECT_EQ(Log, "");
    EXPECT_EQ(source.FieldByName(u"ID")->AsInteger(), 5);
    EXPECT_EQ(Reports, (std::vector<double>{0, 25, 50, 75, 100, 100}));
    for (const auto* sender : Senders) EXPECT_EQ(sender, &source);
    EXPECT_EQ(ValuesOf(dest, u"NAME"), (std::vector<std::string>{"N4", "N5", "N6", "N7"}));
}

// Importing carries the highest copied value over (the lowest for a negative
// increment); a plain copy leaves the sequence where the inserts moved it.
TEST_F(RecordCopyTest, AutoincrementValuesAreCarriedOverOnImport) {
    struct Case {
        const char* Name;
        int64_t Increment;
        std::vector<int32_t> Ids;
        TQR4TableOperation Operation;
        int64_t Next;
    };
    // The extreme value is not the last one in any list, so carrying over merely the last copied
    // ID would fail. UP continues after 250 with 251, DOWN after -40 with -41. PLAIN made three
    // inserts, which moved the sequence to 3, so the next is 4 although 250 is stored.
    const std::vector<Case> cases = {
        {"UP", 1, {10, 250, 3}, tbopImport, 251},
        {"DOWN", -1, {-5, -40, -1}, tbopRestructure, -41},
        {"PLAIN", 1, {10, 250, 3}, tbopCopy, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4Table& dest = MakeTable(c.Name, {{"ID", aftAutoIncInteger}, {"NAME", aftString}}, false, 20, c.Increment);
        std::vector<std::vector<Variant>> rows;
        for (const int32_t id : c.Ids) rows.push_back(Row(id, "r"));
        MemSource(kIdName, rows);
        CopyDataSetRecords(*Source, dest, false, c.Operation, Log);
        EXPECT_EQ(Log, "");
        // ID is left unset on this record, so the table has to take it from the sequence; that
        // makes the sequence's position visible.
        dest.Append();
        dest.FieldByName(u"NAME")->SetAsString(u"next");
        dest.Post();
        EXPECT_EQ(dest.FieldByName(u"ID")->AsLargeInt(), c.Next);
    }
}

// The pairs that move as the source's native bytes: the same field class and data size,
// not a BLOB. A Double into a Single is such a pair (the table rounds what it is given).
TEST_F(RecordCopyTest, NativeBytesPairsAreThoseOfOneClassAndSizeWithoutBlobs) {
    const std::vector<std::pair<std::string, TQR4AdvancedFieldType>> fields = {
        {"I", aftInteger}, {"S", aftString}, {"M", aftMemo}, {"D", aftDate},
        {"F", aftDouble},  {"G", aftSingle}, {"L", aftLargeint}};
    TQR4Table& source = MakeTable("S", fields, false, 20);
    TQR4Table& same = MakeTable("U", fields, false, 20);
    // Differs from the other two only in the string length, 10 instead of 20, to show that a
    // differing size alone rules a pair out.
    TQR4Table& shorter = MakeTable("T", fields, false, 10);
    struct Case {
        platform::TDataSet* Dest;
        const char16_t* From;
        const char16_t* To;
        bool Native;
    };
    const std::vector<Case> cases = {
        {&same, u"I", u"I", true},     {&same, u"S", u"S", true},  {&shorter, u"S", u"S", false},
        {&same, u"M", u"M", false},    {&same, u"D", u"D", true},  {&same, u"F", u"G", true},
        {&same, u"I", u"L", false},    {&same, u"L", u"L", true},  {&same, u"D", u"I", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(std::u16string(c.From) + u"->" + c.To));
        EXPECT_EQ(CopiesNativeBytes(*source.FieldByName(c.From), *c.Dest->FieldByName(c.To)), c.Native);
    }
}

// One read of the source gives the value or the NULL: a NULL clears the destination.
TEST_F(RecordCopyTest, CopyNativeBytesMovesTheValueOrClearsTheDestination) {
    const std::vector<std::pair<std::string, TQR4AdvancedFieldType>> fields = {
        {"I", aftInteger}, {"S", aftString}, {"D", aftDate}, {"F", aftDouble}};
    TQR4Table& source = MakeTable("S", fields);
    source.AppendRecord(std::vector<Variant>{Variant::FromInt32(-7), Variant::FromAnsiString("text"), Variant::FromDateTime(45000.0),
                         Variant::FromDouble(0.1)});
    source.AppendRecord(std::vector<Variant>{Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
    TQR4Table& dest = MakeTable("T", fields);
    source.First();
    dest.Insert();
    // The result tells whether a value was moved: true for each field of the first record, false
    // for the NULLs of the second.
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(CopyNativeBytes(*source.Fields()[i], *dest.Fields()[i])) << i;
    dest.Post();
    source.Next();
    dest.Insert();
    // The fields are given a value first. Without it they would be NULL from the insert on, and
    // the check after the copy would not show that a NULL clears them.
    for (int32_t i = 0; i < 4; ++i) dest.Fields()[i]->SetAsFloat(1.0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(CopyNativeBytes(*source.Fields()[i], *dest.Fields()[i])) << i;
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(dest.Fields()[i]->IsNull()) << i;
    dest.Post();
    for (const char16_t* name : {u"I", u"S", u"D", u"F"})
        EXPECT_EQ(ValuesOf(dest, name), ValuesOf(source, name)) << platform::WideToUtf8(name);
}

// Through the fields' own datasets the native bytes move as through the fields: the
// value or the NULL, a field under validation reads the value being validated, and a
// read-only field refuses the write with the field's own error.
TEST_F(RecordCopyTest, NativeBytesThroughTheOwnDataSetsMoveAsThroughTheFields) {
    const std::vector<std::pair<std::string, TQR4AdvancedFieldType>> fields = {
        {"I", aftInteger}, {"S", aftString}, {"D", aftDate}, {"F", aftDouble}};
    TQR4Table& source = MakeTable("S", fields);
    source.AppendRecord(std::vector<Variant>{Variant::FromInt32(-7), Variant::FromAnsiString("text"),
                                             Variant::FromDateTime(45000.0), Variant::FromDouble(0.1)});
    source.AppendRecord(std::vector<Variant>{Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
    TQR4Table& dest = MakeTable("T", fields);
    // A table of this engine is returned as the field's own data set; for a field of the in-memory
    // source the result is nullptr.
    EXPECT_EQ(OwnDataSetOf(*source.Fields()[0]), &source);
    TFaultySource& memory = MemSource({{u"I", platform::ftInteger}}, {{Variant::FromInt32(1)}});
    EXPECT_EQ(OwnDataSetOf(*memory.Fields()[0]), nullptr);
    source.First();
    // The first pass copies the record with values, the second the record of NULLs, reached by the
    // Next at the end of the pass. Both start from fields set to 1.0, so a copy that did nothing
    // would fail either way.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "value" : "NULL");
        dest.Insert();
        for (int32_t i = 0; i < 4; ++i) dest.Fields()[i]->SetAsFloat(1.0);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(CopyNativeBytes(*source.Fields()[i], *dest.Fields()[i], &source, &dest), present) << i;
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(dest.Fields()[i]->IsNull(), !present) << i;
        dest.Post();
        source.Next();
    }
    for (const char16_t* name : {u"I", u"S", u"D", u"F"})
        EXPECT_EQ(ValuesOf(dest, name), ValuesOf(source, name)) << platform::WideToUtf8(name);

    platform::TField& checked = *dest.FieldByName(u"I");
    // Stays empty if the handler does not run or reads a NULL, so a missed validation cannot pass
    // for a value.
    std::optional<int32_t> seen;
    // This runs while 42 is being set, and the native read must give 42 and not the field's
    // earlier content, which is NULL after the insert.
    checked.OnValidate = [&](platform::TField& Field) {
        int32_t value = 0;
        if (ReadNativeBytes(Field, &dest, &value)) seen = value;
    };
    dest.Insert();
    checked.SetAsInteger(42);
    // The handler refers to local variables of this test, while the field belongs to a table that
    // lives until TearDown. It also must not run on the writes below.
    checked.OnValidate = nullptr;
    EXPECT_EQ(seen, 42);

    checked.SetReadOnly(true);
    const int32_t value = 5;
    // A try block is used in place of a plain throw check because the message matters too: it has
    // to be the field's own error, naming the field.
    try {
        WriteNativeBytes(checked, &dest, &value);
        ADD_FAILURE() << "a read-only field took the write";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Field 'I' cannot be modified");
    }
    checked.SetReadOnly(false);
    // The same write now succeeds, which shows that the refusal came from the read-only flag and
    // not from the value or the state of the table.
    WriteNativeBytes(checked, &dest, &value);
    EXPECT_EQ(checked.AsInteger(), 5);
    dest.Cancel();
}

// Between two tables of the same fields every value and NULL arrives as it was, and a
// restructure still carries the highest autoincrement value over.
TEST_F(RecordCopyTest, TableToTableKeepsEveryValueAndTheAutoincrementCarryOver) {
    const std::vector<std::pair<std::string, TQR4AdvancedFieldType>> fields = {
        {"ID", aftAutoIncInteger}, {"S", aftString}, {"W", aftWideString}, {"D", aftDate},
        {"F", aftDouble},          {"B", aftBoolean}, {"H", aftSmallint}};
    TQR4Table& source = MakeTable("S", fields);
    // The highest ID, 40, is in the first record, and the second has NULL in every field but ID.
    // After two inserts the sequence alone would give 3; the restructure must make it continue
    // with 41.
    source.AppendRecord(std::vector<Variant>{Variant::FromInt32(40), Variant::FromAnsiString("a"), Variant::FromWideString(u"\u00e9w"),
                         Variant::FromDateTime(1.0), Variant::FromDouble(-2.5), Variant::FromBoolean(true),
                         Variant::FromInt32(-3)});
    source.AppendRecord(std::vector<Variant>{Variant::FromInt32(7), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
                         Variant::Null(), Variant::Null()});
    TQR4Table& dest = MakeTable("T", fields);
    CopyDataSetRecords(source, dest, false, tbopRestructure, Log);
    EXPECT_EQ(Log, "");
    for (const char16_t* name : {u"ID", u"S", u"W", u"D", u"F", u"B", u"H"})
        EXPECT_EQ(ValuesOf(dest, name), ValuesOf(source, name)) << platform::WideToUtf8(name);
    dest.Append();
    dest.FieldByName(u"S")->SetAsString(u"next");
    dest.Post();
    EXPECT_EQ(dest.FieldByName(u"ID")->AsLargeInt(), 41);
}

}  // namespace
}  // namespace qr4::components_test
