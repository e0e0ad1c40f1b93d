/*
 * Copies records between datasets with CopyDataSetRecords and compares the destination's rows, the
 * log text and the sequence of progress reports. Sources and destinations are engine tables of a
 * copied fixture database or layer-only datasets in memory, so values travel along several paths
 * and must arrive the same. Tables opened through the fixture's Table method add their progress to
 * one shared list, and AbortAtReport answers a chosen report with an abort. Refused values and
 * refused records are logged and the copy goes on; an abort or a failing source ends it early. The
 * helpers at the top fill tables and read values back as integers or raw bytes.
 */
#include "qrd/components/QRDRecordCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/qrd/components/ComponentsFixture.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::Customers;
using components_test::Orders;
using platform_test::TMemDataSet;

// The message of the platform error Action raises; empty when none.
std::u16string MessageOf(const std::function<void()>& Action) {
    // Only platform exceptions are turned into text; an exception of another type goes on to the
    // test.
    try {
        Action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"";
}

// Reports rounded to 2 decimals.
std::vector<double> Rounded(const std::vector<double>& Reports) {
    std::vector<double> result;
    // 200 / 3 becomes 6667 / 100, the same double as the literal 66.67, so the lists can be
    // compared exactly.
    for (double r : Reports) result.push_back(std::round(r * 100) / 100);
    return result;
}

// A layer-only dataset that reports a chosen record count.
class TCountingMemDataSet : public TMemDataSet {
public:
    // Affects the reported count only; the records themselves are still delivered.
    int64_t ReportedCount = -1;

protected:
    int64_t GetRecordCount() override { return ReportedCount; }
};

// A layer-only dataset whose fetch of the FailAt-th record raises.
class TFailingMemDataSet : public TMemDataSet {
public:
    // Counts the fetches from now on.
    void FailAtFetch(int Number) {
        FailAt = Number;
        // Fetches made while the dataset was being filled must not count, so the counter restarts
        // here.
        FFetched = 0;
    }

protected:
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool Check) override {
        // Only forward fetches count, and the error comes before the base class has moved. The
        // counter is at least 1 when compared, so the initial FailAt of 0 does not match.
        if (GetMode == platform::gmNext && ++FFetched == FailAt) throw platform::EDatabaseError(u"fetch refused");
        return TMemDataSet::GetRecord(Buffer, GetMode, Check);
    }

private:
    int FailAt = 0;
    int FFetched = 0;
};

// Opens Set with integer fields of the names and appends the rows (NULL where a
// row holds INT32_MIN).
void FillInts(TMemDataSet& Set, const std::vector<std::u16string>& Names, const std::vector<std::vector<int32_t>>& Rows) {
    // The fields have to exist before the dataset is opened.
    for (const auto& name : Names) Set.AddField(name, platform::ftInteger);
    Set.Open();
    for (const auto& row : Rows) {
        Set.Append();
        // Values go to the fields by position; a field that is skipped, or has no value in a short
        // row, stays NULL.
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] != INT32_MIN) Set.Fields()[static_cast<int>(i)]->SetAsInteger(row[i]);
        Set.Post();
    }
}

// Every row of the dataset as the integers of the named fields (INT32_MIN for NULL).
std::vector<std::vector<int32_t>> IntRows(platform::TDataSet& Set, const std::vector<std::u16string>& Names) {
    std::vector<std::vector<int32_t>> rows;
    // Reading moves the cursor: the caller finds the dataset at its end afterwards.
    Set.First();
    while (!Set.Eof()) {
        std::vector<int32_t> row;
        for (const auto& name : Names) {
            platform::TField* field = Set.FieldByName(name);
            row.push_back(field->IsNull() ? INT32_MIN : field->AsInteger());
        }
        rows.push_back(row);
        Set.Next();
    }
    return rows;
}

// Extended values the layer's double cannot hold: low mantissa bits, beyond the
// double's range, the smallest denormal; nullopt is NULL.
const std::optional<long double> ExtendedValues[] = {1.0L / 3.0L, -1e4000L, 1e4000L,
                                                     std::numeric_limits<long double>::denorm_min(), std::nullopt};

// The stored bytes of field FieldNo (from 0) of the current record; empty for NULL.
std::vector<uint8_t> StoredBytes(TQRDDataSet& Set, int32_t FieldNo) {
    TQRDVariant value(bftUnknown);
    Set.GetFieldValue(value, FieldNo, false, true);
    // NULL has to be answered before the data pointer is read. A value of zero length gives an
    // empty vector as well.
    if (value.IsNull()) return {};
    const auto* data = static_cast<const uint8_t*>(value.PData());
    // The bytes are copied because the variant that holds them ends with this function.
    return std::vector<uint8_t>(data, data + value.DataSize());
}

// Appends one record (id, x) per extended value, id counting from 1; x is set as
// this engine's value, so that no double stands between the value and the record.
void FillExtended(TQRDTable& Table) {
    int32_t id = 0;
    for (const auto& x : ExtendedValues) {
        Table.Append();
        Table.FieldByName(u"id")->SetAsInteger(++id);
        // For nullopt the variant is passed on without a value, which stores NULL.
        TQRDVariant value(bftUnknown);
        if (x.has_value()) value.SetAsExtended(*x);
        // Field numbers count from 0 here, so 1 is x, the column after id.
        Table.SetFieldValue(value, 1, false);
        Table.Post();
    }
}

// Checks that Table holds the extended values, in id order, in their own 10 bytes.
void ExpectExtended(TQRDTable& Table, const std::string& What) {
    Table.First();
    for (const auto& x : ExtendedValues) {
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_FALSE(Table.Eof()) << What;
        const std::vector<uint8_t> stored = StoredBytes(Table, 1);
        if (!x.has_value()) {
            EXPECT_TRUE(stored.empty()) << What;
        } else {
            // The expected bytes are written from the original long double, so no rounding to
            // double can hide on either side of the comparison.
            std::vector<uint8_t> expected(QRDExtendedSize);
            WriteExtendedLE(expected.data(), *x);
            // The cast is for the failure message alone; values beyond the double's range do not
            // print exactly.
            EXPECT_EQ(stored, expected) << What << " " << static_cast<double>(*x);
        }
        Table.Next();
    }
    // A surplus record is an error too.
    EXPECT_TRUE(Table.Eof()) << What;
}

// One column of every non-autoincrement kind, with its size where it takes one.
const struct {
    const char16_t* Name;
    TQRDAdvancedFieldType Type;
    // Characters for the texts, bytes for the two byte kinds, and 0 for the others.
    int32_t Size;
} FieldKinds[] = {
    {u"fchar", aftChar, 10},        {u"fstring", aftString, 20},     {u"fwchar", aftWideChar, 10},
    {u"fwstring", aftWideString, 20}, {u"fshort", aftShortint, 0},   {u"fsmall", aftSmallint, 0},
    {u"fint", aftInteger, 0},       {u"flarge", aftLargeint, 0},     {u"fbyte", aftByte, 0},
    {u"fword", aftWord, 0},         {u"fcard", aftCardinal, 0},      {u"fsingle", aftSingle, 0},
    {u"fdouble", aftDouble, 0},     {u"fext", aftExtended, 0},       {u"fbool", aftBoolean, 0},
    {u"fcurr", aftCurrency, 0},     {u"fdate", aftDate, 0},          {u"ftime", aftTime, 0},
    {u"fdt", aftDateTime, 0},       {u"fts", aftTimeStamp, 0},       {u"fbytes", aftBytes, 4},
    {u"fvbytes", aftVarBytes, 8},   {u"fblob", aftBlob, 0},          {u"fgraphic", aftGraphic, 0},
    {u"fmemo", aftMemo, 0},         {u"ffmemo", aftFormattedMemo, 0}, {u"fwmemo", aftWideMemo, 0},
};

// The rows of the kinds table: values (BLOBs of Blob bytes), all NULL, or empty
// BLOBs and texts.
enum class TKindsRow { Values, Nulls, Empty };

// Sets Field, of the kinds table, for Row; Seed varies the values between rows.
void SetKindValue(platform::TField& Field, TKindsRow Row, int32_t Seed, size_t Blob) {
    using namespace platform;
    // NULL is handled before the kinds are told apart, since Clear serves them all.
    if (Row == TKindsRow::Nulls) return Field.Clear();
    if (auto* blob = dynamic_cast<TBlobField*>(&Field)) {
        // The empty row gets a BLOB of length 0, which is a value and not NULL.
        std::vector<uint8_t> bytes(Row == TKindsRow::Empty ? 0 : Blob);
        // Steps of 7 pass through all 26 letters before repeating: with Seed 0 the content starts
        // a, h, o, v, c. Plain letters also suit the memo kinds.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>('a' + (Seed + k * 7) % 26);
        return blob->SetAsBytes(bytes);
    }
    // From here the empty row differs only in the text kinds; numbers, dates and byte fields get
    // ordinary values.
    switch (Field.DataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
            // The letters outside ASCII show whether text conversions keep them. With a one-digit
            // Seed the text has 7 characters and fits the shortest column of 10.
            return Field.SetAsString(Row == TKindsRow::Empty ? u"" : u"Größe " + platform::Utf8ToWide(std::to_string(Seed)));
        case ftBytes:
        case ftVarBytes: {
            std::vector<uint8_t> bytes(static_cast<size_t>(Field.Size()), 0);
            // The highest byte comes from Seed 4 in the field of 8 bytes: 0xF0 + 4 + 7 = 0xFB, so
            // nothing wraps around.
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(0xF0 + Seed + k);
            return static_cast<TBytesField&>(Field).SetAsBytes(bytes);
        }
        case ftBoolean:
            return Field.SetAsBoolean(Seed % 2 == 1);
        case ftLargeint:
            // Above 2 to the power of 40, so a cut to 32 bits would be noticed.
            return Field.SetAsLargeInt((int64_t{1} << 40) + Seed);
        case ftFloat:
        case ftCurrency:
            // A quarter is exact in binary as well as in a currency value, so no rounding disturbs
            // the comparison.
            return Field.SetAsFloat(Seed + 0.25);
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
            // The value has a day part and a time of day, three quarters of a day being 18:00.
            return Field.SetAsDateTime(45000 + Seed + 0.75);
        default:  // the integer kinds, unsigned ones included
            // 100 to 104 fit even the 8-bit kinds, signed and unsigned.
            return Field.SetAsInteger(100 + Seed);
    }
}

// Field's value as bytes: BLOB content, the native form otherwise; nullopt for NULL.
std::optional<std::vector<uint8_t>> ValueBytes(const platform::TField& Field) {
    if (Field.IsNull()) return std::nullopt;
    // BLOB content has no fixed size, so it is read whole; an empty BLOB gives an empty vector,
    // distinct from nullopt.
    if (const auto* blob = dynamic_cast<const platform::TBlobField*>(&Field)) return blob->AsBytes();
    // The zeroed buffer makes the bytes after a short text equal on both sides, so whole buffers
    // can be compared.
    std::vector<uint8_t> bytes(static_cast<size_t>(Field.DataSize()), 0);
    Field.GetData(bytes.data());
    return bytes;
}

// The fixture's copy with destination tables beside customers and orders:
//   orders2 (id PK, cust, amount), customers2 (id autoincrement, name, born, photo),
//   up (id autoincrement +1, n), down (id autoincrement -1, n), withdefault (id, n
//   default 7), bigs (id, big Int64), raw (id, b 4 bytes), ext and ext2 (id PK,
//   x Extended), kinds and kinds2 (id PK, then one column of each FieldKinds).
class RecordCopy : public ComponentsFixture {
protected:
    void SetUp() override {
        // Each test works on its own copy of the fixture file and may change it freely.
        path = CopyOfFixture();
        // The additional tables are created through a core session before the database component
        // is pointed at the file.
        components_test::WithCoreSession(path, false, [](TQRDLocalSession& Session) {
            {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                defs.Field(u"cust", aftInteger);
                defs.Field(u"amount", aftDouble);
                fk_test::AddPrimaryKey(defs, u"PK_ORDERS2", u"id");
                local_test::CreateTable(Session, u"orders2", defs);
            }
            {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftAutoInc);
                defs.Field(u"name", aftString, 20);
                defs.Field(u"born", aftDate);
                defs.Field(u"photo", aftBlob);
                local_test::CreateTable(Session, u"customers2", defs);
            }
            // One table counts up and one down. The range from -1000 to 1000 leaves room in both
            // directions for the ids that are imported later.
            for (const int64_t increment : {1, -1}) {
                core_test::TTableDefs defs;
                TQRDFieldDef* id = defs.Field(u"id", aftAutoInc);
                id->AutoincIncrement = increment;
                id->AutoincMinValue = -1000;
                id->AutoincMaxValue = 1000;
                defs.Field(u"n", aftInteger);
                local_test::CreateTable(Session, increment > 0 ? u"up" : u"down", defs);
            }
            {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                // The default 7 makes it visible whether a NULL is copied as NULL or replaced by
                // the default.
                defs.Field(u"n", aftInteger)->DefaultValue().SetAsInteger(7);
                local_test::CreateTable(Session, u"withdefault", defs);
            }
            {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                defs.Field(u"big", aftLargeint);
                local_test::CreateTable(Session, u"bigs", defs);
            }
            {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                defs.Field(u"b", aftBytes, 4);
                local_test::CreateTable(Session, u"raw", defs);
            }
            for (const char16_t* name : {u"ext", u"ext2"}) {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                defs.Field(u"x", aftExtended);
                fk_test::AddPrimaryKey(defs, name == std::u16string(u"ext") ? u"PK_EXT" : u"PK_EXT2", u"id");
                local_test::CreateTable(Session, name, defs);
            }
            for (const char16_t* name : {u"kinds", u"kinds2"}) {
                core_test::TTableDefs defs;
                defs.Field(u"id", aftInteger);
                for (const auto& kind : FieldKinds) defs.Field(kind.Name, kind.Type, kind.Size);
                fk_test::AddPrimaryKey(defs, std::u16string(u"PK_") + name, u"id");
                local_test::CreateTable(Session, name, defs);
            }
        });
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("db");
        database->SetDatabaseFileNameAnsi(path);
    }
    void TearDown() override {
        // The table components use the database by name, so they are released before it.
        tables.clear();
        database.reset();
    }

    // An open table component of "db" whose progress reports go to Reports.
    TQRDTable& Table(const std::u16string& Name) {
        // The vector owns the tables through pointers, so both the returned reference and the one
        // captured by the handler stay valid as it grows.
        tables.push_back(std::make_unique<TQRDTable>(nullptr));
        TQRDTable& table = *tables.back();
        table.SetDatabaseName("db");
        table.SetTableName(Name);
        table.OnProgress = [this, &table](platform::TComponent* Sender, double Progress, TQRDTableOperation,
                                          bool& Abort) {
            EXPECT_EQ(Sender, &table);
            // All tables opened here share this list, so a test sees the reports of source and
            // destination in one sequence.
            Reports.push_back(Progress);
            // The report is added first, so the size is its number counted from 1, and an
            // AbortAtReport of 0 matches none.
            Abort = AbortAtReport == static_cast<int>(Reports.size());
        };
        table.Open();
        return table;
    }

    std::string path;
    std::unique_ptr<TQRDDatabase> database;
    std::vector<std::unique_ptr<TQRDTable>> tables;
    std::vector<double> Reports;
    int AbortAtReport = 0;  // 1-based; 0: never
    // Starts with a text so that a copy without errors has to empty it.
    std::u16string Log = u"stale";
};

TEST_F(RecordCopy, EveryRecordIsCopiedWithProgressByWholePercentAndTheSourcePositionKept) {
    TQRDTable& source = Table(u"orders");
    TQRDTable& dest = Table(u"orders2");
    // The source stands on its second record before the copy, and the check for id 2 below expects
    // it there again.
    source.First();
    source.Next();
    CopyDataSetRecords(source, dest, true, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    // With three records, the report for record k is (k + 1) * 100 / 3: 66.67, 100 and 133.33.
    // They stand between the start report 0 and the end report 100.
    EXPECT_EQ(Rounded(Reports), (std::vector<double>{0, 66.67, 100, 133.33, 100}));
    EXPECT_EQ(source.FieldByName(u"id")->AsInteger(), 2);
    dest.First();
    for (const auto& row : Orders()) {
        ASSERT_FALSE(dest.Eof());
        EXPECT_EQ(dest.FieldByName(u"id")->AsInteger(), row.Id);
        EXPECT_EQ(dest.FieldByName(u"cust")->AsInteger(), row.Cust);
        EXPECT_EQ(dest.FieldByName(u"amount")->AsFloat(), row.Amount);
        dest.Next();
    }
    // Nothing may follow the last of the fixture's orders.
    EXPECT_TRUE(dest.Eof());
}

TEST_F(RecordCopy, TextsDatesAndBlobsArriveWhole) {
    TQRDTable& source = Table(u"customers");
    TQRDTable& dest = Table(u"customers2");
    CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    // Source and destination are walked in step with the fixture's list, so the order of the
    // records is checked together with their content.
    dest.First();
    source.First();
    for (const auto& row : Customers()) {
        ASSERT_FALSE(dest.Eof());
        EXPECT_EQ(platform::WideToUtf8(dest.FieldByName(u"name")->AsString()), row.Name);
        // The date is compared with the source field as a number, which needs no date format.
        EXPECT_EQ(dest.FieldByName(u"born")->AsFloat(), source.FieldByName(u"born")->AsFloat());
        // AsBytes belongs to the BLOB class; the check for null stops the test before a wrong
        // field class is used.
        const auto* photo = dynamic_cast<platform::TBlobField*>(dest.FieldByName(u"photo"));
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->AsBytes(), std::vector<uint8_t>(row.Photo.begin(), row.Photo.end())) << row.Name;
        dest.Next();
        source.Next();
    }
    EXPECT_TRUE(dest.Eof());
}

TEST_F(RecordCopy, EveryFieldKindArrivesValueByValue) {
    // The BLOB lengths are 1 byte, NULL, empty, 300 KiB and 1 KiB. A short value after a long one
    // would show content left over from the record before.
    const struct {
        TKindsRow Row;
        size_t Blob;
    } rows[] = {{TKindsRow::Values, 1}, {TKindsRow::Nulls, 0}, {TKindsRow::Empty, 0},
                {TKindsRow::Values, 300 * 1024}, {TKindsRow::Values, 1024}};
    {
        TQRDTable& source = Table(u"kinds");
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(rows)); ++i) {
            source.Append();
            // The ids start at 1, so that the checks can find a record's description at rows[id -
            // 1].
            source.FieldByName(u"id")->SetAsInteger(i + 1);
            for (const auto& kind : FieldKinds) SetKindValue(*source.FieldByName(kind.Name), rows[i].Row, i, rows[i].Blob);
            source.Post();
        }
        // Releases the filling component, so the copies below read the records through a new one.
        tables.clear();
    }
    // The table copy, and the carry-over copy of a restructure or repair.
    for (const TQRDTableOperation operation : {tbopCopy, tbopRepair}) {
        const std::string what = "operation " + std::to_string(static_cast<int>(operation));
        TQRDTable& source = Table(u"kinds");
        // The second pass finds the rows of the first here, and their primary keys would clash
        // with the new ones, so the table is emptied first.
        TQRDTable& dest = Table(u"kinds2");
        while (!dest.IsEmpty()) dest.Delete();
        CopyDataSetRecords(source, dest, true, operation, true, nullptr, Log);
        EXPECT_EQ(Log, u"") << what;
        ASSERT_EQ(dest.RecordCount(), static_cast<int64_t>(std::size(rows))) << what;
        // Both tables are walked in step, which needs the equal record counts asserted above.
        for (source.First(), dest.First(); !source.Eof(); source.Next(), dest.Next()) {
            const TKindsRow row = rows[source.FieldByName(u"id")->AsInteger() - 1].Row;
            int nulls = 0;
            for (int f = 0; f < source.Fields().Count(); ++f) {
                const platform::TField& from = *source.Fields()[f];
                const std::optional<std::vector<uint8_t>> expected = ValueBytes(from);
                // NULL and an empty value differ here, since only NULL gives nullopt.
                EXPECT_EQ(ValueBytes(*dest.FieldByName(from.FieldName())), expected)
                    << what << " record " << source.RecNo() << " field " << platform::WideToUtf8(from.FieldName());
                if (!expected.has_value()) ++nulls;
            }
            // Every value row holds a value in every column, the NULL row none.
            if (row == TKindsRow::Values) {
                EXPECT_EQ(nulls, 0) << what;
            } else if (row == TKindsRow::Nulls) {
                // All kinds are NULL in this row; the id column, which the loop visits too, is
                // not.
                EXPECT_EQ(nulls, static_cast<int>(std::size(FieldKinds))) << what;
            }
            // The Extended column in its 10 stored bytes, beyond the layer's double.
            const int32_t ext = source.FieldByName(u"fext")->FieldNo() - 1;
            EXPECT_EQ(StoredBytes(dest, ext), StoredBytes(source, ext)) << what;
        }
        // The next operation starts with newly opened tables.
        tables.clear();
    }
}

// Between a table and a layer-only dataset, fields of one class and size move their
// native bytes as Assign does: each read into a zeroed buffer (a longer text before a
// shorter one leaves nothing behind), NULL clearing the destination.
TEST_F(RecordCopy, SameClassFieldsAcrossDataSetsArriveAsAssignWouldSetThem) {
    // The empty texts follow the longer ones of the first record, so characters left in a buffer
    // would show up in the second.
    const TKindsRow rows[] = {TKindsRow::Values, TKindsRow::Empty, TKindsRow::Nulls, TKindsRow::Values};
    {
        TQRDTable& source = Table(u"kinds");
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(rows)); ++i) {
            source.Append();
            source.FieldByName(u"id")->SetAsInteger(i + 1);
            // The BLOBs are kept at one byte, since this test leaves them out of the layer-only
            // dataset.
            for (const auto& kind : FieldKinds) SetKindValue(*source.FieldByName(kind.Name), rows[i], i, 1);
            source.Post();
        }
    }
    TQRDTable& table = Table(u"kinds");
    // The same classes and sizes in a layer-only dataset, BLOBs left out.
    TMemDataSet mem;
    for (int f = 0; f < table.Fields().Count(); ++f) {
        const platform::TField& field = *table.Fields()[f];
        // The fields take type and size from the opened table, so class and size agree on both
        // sides.
        if (!field.IsBlob()) mem.AddField(field.FieldName(), field.DataType(), field.Size());
    }
    mem.InsertAtEnd = true;  // in the table's order
    mem.Open();
    CopyDataSetRecords(table, mem, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    ASSERT_EQ(mem.RecordCount(), static_cast<int64_t>(std::size(rows)));
    // Back into the second table: every read of the layer-only dataset gets a zeroed buffer.
    TQRDTable& back = Table(u"kinds2");
    // The counter starts again here, so that it covers only the reads of the copy back into the
    // table.
    mem.DirtyGetBuffers = 0;
    CopyDataSetRecords(mem, back, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    // A read into a buffer that still held older bytes would have been counted.
    EXPECT_EQ(mem.DirtyGetBuffers, 0);
    ASSERT_EQ(back.RecordCount(), static_cast<int64_t>(std::size(rows)));
    table.First();
    mem.First();
    back.First();
    // Three datasets move in step: the original, the layer-only copy and the table filled back
    // from it.
    for (; !table.Eof(); table.Next(), mem.Next(), back.Next()) {
        for (int f = 0; f < mem.Fields().Count(); ++f) {
            const platform::TField& into = *mem.Fields()[f];
            // The field is looked up by name, because the positions shift where a BLOB was left
            // out.
            const platform::TField& from = *table.FieldByName(into.FieldName());
            // What Assign gives, field by field, is the plain path's result.
            TMemDataSet plain;
            plain.AddField(into.FieldName(), into.DataType(), into.Size());
            plain.Open();
            plain.Append();
            plain.Fields()[0]->Assign(&from);
            const std::string what = "record " + std::to_string(table.RecNo()) + " field " +
                                     platform::WideToUtf8(into.FieldName());
            EXPECT_EQ(ValueBytes(into), ValueBytes(*plain.Fields()[0])) << what;
            // After both copies the value has to equal the original, so a loss on either way is
            // noticed.
            EXPECT_EQ(ValueBytes(*back.FieldByName(into.FieldName())), ValueBytes(from)) << what;
        }
    }
}

TEST_F(RecordCopy, AnEmptySourceReportsStartAndEndOnly) {
    // The setup creates orders2 without rows. Without records there is nothing to report between
    // the start and the end.
    TQRDTable& source = Table(u"orders2");
    TQRDTable& dest = Table(u"bigs");
    CopyDataSetRecords(source, dest, true, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    EXPECT_EQ(Reports, (std::vector<double>{0, 100}));
    EXPECT_EQ(dest.RecordCount(), 0);
}

TEST_F(RecordCopy, AnAbortAnsweredToTheFirstReportTouchesNothing) {
    // The first report is the start report, which comes before any record is written.
    AbortAtReport = 1;
    TQRDTable& source = Table(u"orders");
    TQRDTable& dest = Table(u"orders2");
    CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"Operation aborted");
    // After this abort there is no end report, unlike after an abort during the copy.
    EXPECT_EQ(Reports, (std::vector<double>{0}));
    EXPECT_EQ(dest.RecordCount(), 0);
}

TEST_F(RecordCopy, AnAbortDuringTheCopyEndsItAndStillReportsTheEnd) {
    // The second report belongs to the first record, so that record is already posted when the
    // abort is answered.
    AbortAtReport = 2;
    TQRDTable& source = Table(u"orders");
    TQRDTable& dest = Table(u"orders2");
    CopyDataSetRecords(source, dest, true, tbopCopy, true, nullptr, Log);
    // The message starts with a line break here, while an abort at the start gives the bare text.
    EXPECT_EQ(Log, u"\r\nOperation aborted");
    EXPECT_EQ(Rounded(Reports), (std::vector<double>{0, 66.67, 100}));
    // Records copied before the abort stay in the destination.
    EXPECT_EQ(IntRows(dest, {u"id"}), (std::vector<std::vector<int32_t>>{{1}}));
}

TEST_F(RecordCopy, ARefusedPostIsLoggedAndTheCopyGoesOn) {
    TQRDTable& source = Table(u"orders");
    TQRDTable& dest = Table(u"orders2");
    // Called twice on purpose: the first call posts id 2, the second violates the primary key.
    const auto insert = [&] {
        dest.Insert();
        dest.FieldByName(u"id")->SetAsInteger(2);
        dest.FieldByName(u"cust")->SetAsInteger(99);
        dest.Post();
    };
    insert();
    // The engine's own message is collected, so that the expected log does not repeat its wording.
    const std::u16string clash = MessageOf(insert);  // the key violation's own message
    ASSERT_NE(clash, u"");
    // The refused record is still being edited and has to be dropped before the copy uses the
    // table.
    dest.Cancel();
    CopyDataSetRecords(source, dest, true, tbopCopy, true, nullptr, Log);
    // The number is the position in the source; the clash on id 2 comes with the second order.
    EXPECT_EQ(Log, u"Error copying table. Record #2 was not imported due to error: " + clash + u"\r\n");
    auto rows = IntRows(dest, {u"id", u"cust"});
    // The record posted beforehand may come before the copied ones, so the rows are compared in
    // sorted order.
    std::sort(rows.begin(), rows.end());
    // The existing record keeps its 99, and the record after the clash is still copied.
    EXPECT_EQ(rows, (std::vector<std::vector<int32_t>>{{1, 1}, {2, 99}, {3, 2}}));
}

TEST_F(RecordCopy, TableToTableValuesMeetTheDestinationFieldsOwnRules) {
    // orders into orders2, both of this engine, by name: id and cust are fields of one
    // class and size on both sides. The destination's cust is read-only, or validates
    // its values (refusing 2), or neither. The same rows from a layer-only dataset (the
    // fields of one class and size moved through the datasets) meet the same rules.
    enum class TRule { None, ReadOnly, Validate };
    struct Case {
        TRule Rule;
        std::vector<int32_t> Custs;  // orders2.cust by id, INT32_MIN for NULL
        bool Logged;                 // the refused values are logged
    };
    const Case cases[] = {
        {TRule::None, {}, false},
        {TRule::ReadOnly, {INT32_MIN, INT32_MIN, INT32_MIN}, true},
        {TRule::Validate, {}, true},
    };
    // Each rule is tried with both kinds of source, six rounds in all, against the same
    // expectation.
    for (const bool fromTable : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Rule));
        SCOPED_TRACE(fromTable ? "from the table" : "from a layer-only dataset");
        // A new fixture copy for each round removes the copied rows and the rule set on the field
        // before.
        TearDown();
        SetUp();
        TMemDataSet layerOnly;
        platform::TDataSet* source = &layerOnly;
        if (fromTable) {
            source = &Table(u"orders");
        } else {
            // Only id and cust are taken over; amount has no counterpart in this source.
            std::vector<std::vector<int32_t>> values;
            for (const auto& order : Orders()) values.push_back({order.Id, order.Cust});
            FillInts(layerOnly, {u"id", u"cust"}, values);
        }
        TQRDTable& dest = Table(u"orders2");
        platform::TField* cust = dest.FieldByName(u"cust");
        std::vector<int32_t> validated;
        if (c.Rule == TRule::ReadOnly) cust->SetReadOnly(true);
        if (c.Rule == TRule::Validate)
            cust->OnValidate = [&validated](platform::TField& Field) {
                // A NULL also reaches the handler and is let through without being noted.
                if (Field.IsNull()) return;
                // Noted before the refusal, so the list holds refused values too.
                validated.push_back(Field.AsInteger());
                if (Field.AsInteger() == 2) throw platform::EDatabaseError(u"no 2");
            };
        // A trial edit collects the message the rule gives for the value 2; without a rule it is
        // empty.
        dest.Insert();
        const std::u16string refused = MessageOf([&] { cust->SetAsInteger(2); });
        dest.Cancel();
        // The trial has run through the handler as well, and its value must not count as one of
        // the copy.
        validated.clear();
        CopyDataSetRecords(*source, dest, true, tbopCopy, true, nullptr, Log);

        std::vector<std::vector<int32_t>> expected;
        std::u16string log;
        for (const auto& order : Orders()) {
            int32_t value = order.Cust;
            // Read-only refuses each cust, while validation refuses only the value 2.
            const bool refusedHere = c.Rule == TRule::ReadOnly || (c.Rule == TRule::Validate && value == 2);
            if (refusedHere) {
                value = INT32_MIN;
                // The rows expected so far give the number: with two of them present, the third
                // order is logged as record #3.
                log += u"Error copying table. Record #" + platform::Utf8ToWide(std::to_string(expected.size() + 1)) +
                       u", field 'cust' was copied with Null value due to error: " + refused + u"\r\n";
            }
            // A refused value costs only that field; the record itself is still copied with its
            // id.
            expected.push_back({order.Id, value});
        }
        EXPECT_EQ(Log, c.Logged ? log : u"");
        auto rows = IntRows(dest, {u"id", u"cust"});
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
        if (c.Rule == TRule::Validate) {
            std::vector<int32_t> custs;
            for (const auto& order : Orders()) custs.push_back(order.Cust);
            EXPECT_EQ(validated, custs);  // every value passed the handler, in the record order
        }
    }
}

TEST_F(RecordCopy, NullsClearDefaultsAndARefusedValueIsCopiedAsNull) {
    TMemDataSet source;
    source.AddField(u"id", platform::ftInteger);
    // The source field is a text and the destination field an integer, so the value has to be
    // converted and "abc" cannot be.
    source.AddField(u"n", platform::ftString, 10);
    source.Open();
    for (const auto& [id, n] : std::vector<std::pair<int32_t, const char16_t*>>{{1, u"abc"}, {2, nullptr}, {3, u"5"}}) {
        source.Append();
        source.FieldByName(u"id")->SetAsInteger(id);
        // For a null pointer the field is not set, so the second record holds a NULL.
        if (n != nullptr) source.FieldByName(u"n")->SetAsString(n);
        source.Post();
    }
    TQRDTable& dest = Table(u"withdefault");
    // The same conversion is tried on a record that is then cancelled, to learn the message the
    // log should quote.
    dest.Insert();
    const std::u16string refused = MessageOf([&] { dest.FieldByName(u"n")->SetAsString(u"abc"); });
    ASSERT_NE(refused, u"");
    dest.Cancel();
    CopyDataSetRecords(source, dest, false, tbopImport, true, nullptr, Log);
    EXPECT_EQ(Log, u"Error copying table. Record #1, field 'n' was copied with Null value due to error: " + refused +
                       u"\r\n");
    // The default 7 appears in no row: the source's NULL and the refused value both arrive as
    // NULL, and the text "5" becomes 5.
    EXPECT_EQ(IntRows(dest, {u"id", u"n"}),
              (std::vector<std::vector<int32_t>>{{1, INT32_MIN}, {2, INT32_MIN}, {3, 5}}));
}

TEST_F(RecordCopy, LargeIntegersKeepAllTheirBits) {
    TMemDataSet source;
    source.AddField(u"id", platform::ftInteger);
    source.AddField(u"big", platform::ftLargeint);
    source.Open();
    // The first value needs more than 32 bits. The second needs more than the 53 bits of a double,
    // in which the 3 would be lost.
    const int64_t values[] = {(int64_t{1} << 40) + 1, -(int64_t{1} << 62) - 3};
    for (int32_t i = 0; i < 2; ++i) {
        source.Append();
        source.FieldByName(u"id")->SetAsInteger(i);
        source.FieldByName(u"big")->SetAsLargeInt(values[i]);
        source.Post();
    }
    TQRDTable& dest = Table(u"bigs");
    CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    dest.First();
    for (const int64_t value : values) {
        ASSERT_FALSE(dest.Eof());
        EXPECT_EQ(dest.FieldByName(u"big")->AsLargeInt(), value);
        dest.Next();
    }
}

TEST_F(RecordCopy, BytesArriveUnchanged) {
    TMemDataSet source;
    source.AddField(u"id", platform::ftInteger);
    source.AddField(u"b", platform::ftBytes, 4);
    source.Open();
    // A zero byte would end the value early if it were handled as text, and bytes from 0x80 on
    // could change in a character conversion.
    const std::vector<uint8_t> values[] = {{0x00, 0x7F, 0x80, 0xFF}, {'a', 'b', 0x00, 0x01}};
    for (int32_t i = 0; i < 2; ++i) {
        source.Append();
        source.FieldByName(u"id")->SetAsInteger(i);
        // The field was added as ftBytes above, so the cast needs no check; the destination's
        // field below is checked.
        static_cast<platform::TBytesField*>(source.FieldByName(u"b"))->SetAsBytes(values[i]);
        source.Post();
    }
    TQRDTable& dest = Table(u"raw");
    CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Log, u"");
    dest.First();
    for (const auto& value : values) {
        ASSERT_FALSE(dest.Eof());
        const auto* field = dynamic_cast<platform::TBytesField*>(dest.FieldByName(u"b"));
        ASSERT_NE(field, nullptr);
        // The whole vector is compared, so length and content both have to match.
        EXPECT_EQ(field->AsBytes(), value);
        dest.Next();
    }
}

TEST_F(RecordCopy, ExtendedValuesKeepEveryBitFromTableToTable) {
    for (const TQRDTableOperation operation : {tbopCopy, tbopImport}) {
        TQRDTable& source = Table(u"ext");
        // The table still holds the rows of the first pass in the second and is emptied before the
        // copy, since its ids are a primary key.
        TQRDTable& dest = Table(u"ext2");
        // The second pass finds the records already stored; filling again would repeat their ids.
        if (source.IsEmpty()) FillExtended(source);
        while (!dest.IsEmpty()) dest.Delete();
        CopyDataSetRecords(source, dest, true, operation, true, nullptr, Log);
        EXPECT_EQ(Log, u"");
        const std::string what = "operation " + std::to_string(static_cast<int>(operation));
        ExpectExtended(dest, what);
        // Beyond the check against the constants, both tables are compared directly, record by
        // record.
        for (source.First(), dest.First(); !source.Eof(); source.Next(), dest.Next())
            EXPECT_EQ(StoredBytes(dest, 1), StoredBytes(source, 1)) << what;
        tables.clear();
    }
}

TEST_F(RecordCopy, ARestructureAndARepairKeepExtendedValues) {
    FillExtended(Table(u"ext"));
    // The filling component is released before the table is restructured.
    tables.clear();
    // This component is a local one and not from Table, so it has no progress handler and ends
    // before the database does.
    TQRDTable ext(nullptr);
    ext.SetDatabaseName("db");
    ext.SetTableName(u"ext");
    ext.Open();
    ext.Close();
    // A new text column gives the restructure something to do, so the records are carried over to
    // a new layout.
    ext.RestructureFieldDefs()->Add(u"note", aftString, 10, false);
    std::string log;
    ASSERT_TRUE(ext.RestructureTable(log)) << log;
    EXPECT_EQ(log, "");
    ext.Open();
    // The new column shows that the restructure took place; x has to be field 1 still, because
    // ExpectExtended reads it by number.
    ASSERT_NE(ext.FindField(u"note"), nullptr);
    ExpectExtended(ext, "restructured");
    ext.Close();
    // Repairing starts from the restructured table, so the values go through a second carry-over.
    ASSERT_TRUE(ext.RepairTable(log, false, nullptr, nullptr)) << log;
    EXPECT_EQ(log, "");
    ext.Open();
    ExpectExtended(ext, "repaired");
}

TEST_F(RecordCopy, ImportedAutoincValuesCarryOverInTheirDirection) {
    const struct {
        std::u16string Table;
        std::vector<int32_t> Ids;
        int64_t Next;
    } cases[] = {{u"up", {5, 9, 7}, 10}, {u"down", {-5, -9, -7}, -10}};
    for (const auto& c : cases) {
        TMemDataSet source;
        FillInts(source, {u"id", u"n"}, {{c.Ids[0], 1}, {c.Ids[1], 2}, {c.Ids[2], 3}});
        TQRDTable& dest = Table(c.Table);
        CopyDataSetRecords(source, dest, false, tbopImport, true, nullptr, Log);
        EXPECT_EQ(Log, u"");
        // During the import ids are written directly; afterwards the table has to assign them
        // itself again.
        EXPECT_FALSE(dest.Handle()->DirectSetAutoInc());
        // The id is not set here, so the value read back is the one the table chose.
        dest.Append();
        dest.FieldByName(u"n")->SetAsInteger(4);
        dest.Post();
        const std::vector<int32_t> last{static_cast<int32_t>(c.Next), 4};
        // The new record is the last in the table's order, after the three imported ones.
        EXPECT_EQ(IntRows(dest, {u"id", u"n"}).back(), last)
            << platform::WideToUtf8(c.Table);
    }
}

TEST_F(RecordCopy, FieldsMatchByNameOrByPositionWithANameList) {
    TQRDWideStringList names;
    // The list names a destination for each source position: the first source field goes to b, the
    // second to a. The third has no entry and goes to the field at its own position, c.
    names.Add(u"b");
    names.Add(u"a");
    // By name, the source row 1, 2, 3 with the fields c, zz, a becomes a = 3, c = 1, and zz is
    // dropped, so b stays NULL. With the list it becomes a = 2, b = 1, c = 3.
    const struct {
        bool ByName;
        std::vector<std::u16string> SourceNames;
        const TQRDWideStringList* FieldNames;
        std::vector<std::vector<int32_t>> Expected;  // the rows as a, b, c
    } cases[] = {
        {true, {u"c", u"zz", u"a"}, nullptr, {{3, INT32_MIN, 1}, {6, INT32_MIN, 4}}},
        {false, {u"p", u"q", u"r"}, &names, {{2, 1, 3}, {5, 4, 6}}},
        {false, {u"p", u"q", u"r"}, nullptr, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        TMemDataSet source, dest;
        FillInts(source, c.SourceNames, {{1, 2, 3}, {4, 5, 6}});
        FillInts(dest, {u"a", u"b", u"c"}, {});
        std::vector<double> reports;
        // Neither dataset is an engine table here, so progress goes to this function; its false
        // lets the copy continue.
        CopyDataSetRecords(source, dest, false, tbopImport, c.ByName, c.FieldNames, Log, [&](double Progress) {
            reports.push_back(Progress);
            return false;
        });
        EXPECT_EQ(Log, u"");
        auto rows = IntRows(dest, {u"a", u"b", u"c"});
        std::sort(rows.begin(), rows.end());  // Insert places each record before the current one
        EXPECT_EQ(rows, c.Expected);
        // With two records the reports are 2 * 100 / 2 = 100 and 3 * 100 / 2 = 150, between start
        // and end.
        EXPECT_EQ(reports, (std::vector<double>{0, 100, 150, 100}));
    }
}

TEST_F(RecordCopy, WithoutARecordCountOnlyStartAndEndAreReported) {
    // Neither a negative count nor 0 gives a total to compute a share from.
    for (const int64_t count : {int64_t{-1}, int64_t{0}}) {
        TCountingMemDataSet source;
        source.ReportedCount = count;
        FillInts(source, {u"id", u"n"}, {{1, 1}, {2, 2}, {3, 3}});
        TQRDTable& dest = Table(u"orders2");
        CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
        EXPECT_EQ(Log, u"");
        EXPECT_EQ(Reports, (std::vector<double>{0, 100})) << count;
        // The copy goes by the source's end and not by the count, so all three records arrive.
        EXPECT_EQ(IntRows(dest, {u"id"}), (std::vector<std::vector<int32_t>>{{1}, {2}, {3}})) << count;
        // Both components and collected reports are cleared before the next count, so its list
        // starts empty.
        tables.clear();
        Reports.clear();
        database->Close();
        database->Open();
        // The next round copies the same ids again, so the records of this one are removed to
        // avoid clashes on the primary key.
        TQRDTable& reset = Table(u"orders2");
        while (!reset.IsEmpty()) reset.Delete();
    }
}

TEST_F(RecordCopy, ASourceThatCannotMoveOnEndsTheCopyWithTheCountSoFar) {
    TFailingMemDataSet source;
    FillInts(source, {u"id"}, {{1}, {2}, {3}});
    // Called after FillInts, so only the fetches of the copy are counted.
    source.FailAtFetch(2);  // the fetch of the second record after First
    TQRDTable& dest = Table(u"orders2");
    CopyDataSetRecords(source, dest, false, tbopCopy, true, nullptr, Log);
    // The log names the record that could not be reached and the number already copied, 2 and 1
    // here; the source's own message is not quoted.
    EXPECT_EQ(Log, u"\r\nCannot retieve record #2, operation aborted. 1 records were successfully copied\r\n");
    EXPECT_EQ(IntRows(dest, {u"id"}), (std::vector<std::vector<int32_t>>{{1}}));
    // The end is reported even when the source has failed.
    EXPECT_EQ(Reports.back(), 100);
}

}  // namespace
}  // namespace qrd
