/*
 * Builds the sample databases in five kinds, with contents computed from constants so that a given
 * kind and options yield the same values on each run. MakeSampleDatabase removes the old file,
 * writes the key and init vector files when the kind needs them and hands over to
 * MakeWithComponents. That function starts the engine, sets the encryption, creates the database
 * and runs the table makers while the database is open. The tables hold no pointer to the
 * database: both sides use the shared name SampleDatabaseName. Each maker defines its fields and
 * indexes, creates the table and only then opens and fills it.
 */
#include "converter/tools/SampleDb.h"

#include <cfloat>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "platform/db/DBTypes.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Main.h"

namespace converter {

using namespace qr4;

// The same text as SamplePasswordAnsi returns, in UTF-8, so the two must be changed together. The
// euro sign takes three bytes here and the single byte 0x80 there.
const char* const SamplePasswordUtf8 = "P\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC";

// The Windows-1252 form, which is the one passed to the engine's SetPassword.
std::string SamplePasswordAnsi() { return std::string("P\xE4ssw\xF6rd\x80"); }

// Sixteen bytes, the 128 bits of the Twofish variant chosen in MakeWithComponents. The values
// climb by 7 and wrap at 256: 0xA0, 0xA7 and so on, with the last two becoming 0x02 and 0x09.
std::vector<uint8_t> SampleKey() {
    std::vector<uint8_t> key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + 7 * i);
    return key;
}

// Multiples of 0x31 modulo 256: 0x31, 0x62, 0x93, 0xC4, 0xF5, then 0x26 after the first wrap. As
// 0x31 is odd, the 32 bytes all differ, so a shifted or cut vector cannot look the same.
std::vector<uint8_t> SampleInitVector() {
    std::vector<uint8_t> vector(32);
    for (size_t i = 0; i < vector.size(); ++i) vector[i] = static_cast<uint8_t>(0x31 * (i + 1));
    return vector;
}

// The suffix is appended to the whole name and replaces no extension: "a.db" gives "a.db.key" and
// "a.db.iv".
std::string SampleKeyFileName(const std::string& FileName) { return FileName + ".key"; }
std::string SampleIVFileName(const std::string& FileName) { return FileName + ".iv"; }

namespace {

struct TKindName {
    TSampleKind Kind;
    const char* Name;
};
// Searched in both directions, by SampleKindByName and SampleKindName. A new kind needs an entry
// here, or it cannot be looked up and its name comes back empty.
constexpr TKindName KindNames[] = {{TSampleKind::Plain, "plain"},
                                   {TSampleKind::Compressed, "compressed"},
                                   {TSampleKind::EncryptedPassword, "encrypted-password"},
                                   {TSampleKind::EncryptedKey, "encrypted-key"},
                                   {TSampleKind::Big, "big"}};

// NewTable and MakeWithComponents must use the same name, since it is what ties a table to the
// database.
const char* const SampleDatabaseName = "QRDSampleDB";

// ---- Values -------------------------------------------------------------------------

// The rows of AllTypes.
enum TRow { rowNull, rowSmallest, rowLargest, rowTypical, RowCount };

// The stored day number of a date (1 for 0001-01-01).
int32_t DayNumber(int Year, unsigned Month, unsigned Day) {
    using namespace std::chrono;
    // Counts days in the proleptic Gregorian calendar of std::chrono. The 1 added to the
    // difference makes the first day 1 instead of 0; 9999-12-31 gives 3652059.
    const sys_days day{year{Year} / month{Month} / Day};
    const sys_days first{year{1} / January / 1};
    return static_cast<int32_t>((day - first).count()) + 1;
}

const int32_t FirstDay = DayNumber(1, 1, 1);
const int32_t LastDay = DayNumber(9999, 12, 31);
const int32_t TypicalDay = DayNumber(2026, 12, 13);
// Times are milliseconds since midnight, so the last one is 24 * 3600000 - 1.
constexpr int32_t LastMSec = 86399999;
// 12:34:56.789, which comes to 45296789.
constexpr int32_t TypicalMSec = 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789;
constexpr double LargestCurrency = 922337203685477.5807;

std::string Repeat(char C, size_t N) { return std::string(N, C); }

// A linear congruential generator: the same size and seed always give the same bytes. The unsigned
// state wraps at 2^32 by design, and the top byte is taken because the low bits of such a
// generator repeat after short periods.
std::vector<uint8_t> PatternBytes(size_t Size, uint32_t Seed) {
    std::vector<uint8_t> bytes(Size);
    uint32_t state = Seed;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Repeats an 80-byte line and cuts it wherever Size ends: 300 bytes are three whole lines and the
// first 60 characters of a fourth. A shorter result is thus a prefix of a longer one.
std::vector<uint8_t> TextBytes(size_t Size) {
    static const std::string line = "Quorandel sample text: the quick brown fox jumps over the lazy dog 0123456789.\r\n";
    std::vector<uint8_t> bytes(Size);
    for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(line[i % line.size()]);
    return bytes;
}

// Writes each UTF-16 unit low byte first, whatever the byte order of the machine: U+20AC becomes
// AC 20. A surrogate pair takes four bytes, and no terminator is added.
std::vector<uint8_t> WideBytes(std::u16string_view Text) {
    std::vector<uint8_t> bytes(Text.size() * 2);
    for (size_t i = 0; i < Text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(Text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
    }
    return bytes;
}

// One field of AllTypes.
struct TSampleField {
    const char* Name;
    TQR4AdvancedFieldType Type;
    int32_t Size;
};

// The order matters: MakeAllTypes adds the fields in this order and later uses the position in
// this list as the field number. Size is given for the types that need a length and is 0 for the
// rest.
const std::vector<TSampleField>& AllTypesFields() {
    static const std::vector<TSampleField> fields = {
        {"ID", aftAutoInc, 0},
        {"FChar", aftChar, 10},
        {"FString", aftString, 50},
        {"FWideChar", aftWideChar, 10},
        {"FWideString", aftWideString, 50},
        {"FShortint", aftShortint, 0},
        {"FSmallint", aftSmallint, 0},
        {"FInteger", aftInteger, 0},
        {"FLargeint", aftLargeint, 0},
        {"FByte", aftByte, 0},
        {"FWord", aftWord, 0},
        {"FCardinal", aftCardinal, 0},
        {"FAutoIncShortint", aftAutoIncShortint, 0},
        {"FAutoIncSmallint", aftAutoIncSmallint, 0},
        {"FAutoIncInteger", aftAutoIncInteger, 0},
        {"FAutoIncLargeint", aftAutoIncLargeint, 0},
        {"FAutoIncByte", aftAutoIncByte, 0},
        {"FAutoIncWord", aftAutoIncWord, 0},
        {"FAutoIncCardinal", aftAutoIncCardinal, 0},
        {"FSingle", aftSingle, 0},
        {"FDouble", aftDouble, 0},
        {"FExtended", aftExtended, 0},
        {"FBoolean", aftBoolean, 0},
        {"FCurrency", aftCurrency, 0},
        {"FDate", aftDate, 0},
        {"FTime", aftTime, 0},
        {"FDateTime", aftDateTime, 0},
        {"FTimeStamp", aftTimeStamp, 0},
        {"FBytes", aftBytes, 16},
        {"FVarBytes", aftVarBytes, 16},
        {"FBlob", aftBlob, 0},
        {"FGraphic", aftGraphic, 0},
        {"FMemo", aftMemo, 0},
        {"FFormattedMemo", aftFormattedMemo, 0},
        {"FWideMemo", aftWideMemo, 0},
    };
    return fields;
}

// The value of a plain (neither autoincrement nor BLOB) field in a row, into Value
// (cleared to the field's storage type; left NULL for the NULL row).
void PlainValue(const TSampleField& Field, TRow Row, TQR4Variant& Value) {
    // Must come first: it gives even a NULL value its type, and the bytes case below reads that
    // type back through DataType().
    Value.Clear(AdvancedToBaseFieldType(Field.Type));
    if (Row == rowNull) return;
    const bool small = Row == rowSmallest, large = Row == rowLargest;
    switch (Field.Type) {
        // The largest text fills the field, so the repeat counts here and in the next three cases
        // must follow the sizes in AllTypesFields.
        case aftChar:
            Value.SetAsString(small ? "!" : large ? Repeat('\xFF', 10) : "\xE9\x80 ok");
            return;
        case aftString:
            Value.SetAsString(small ? "!" : large ? Repeat('\xFF', 50) : "Caf\xE9 \x80 typical");
            return;
        case aftWideChar:
            // U+1F600 lies outside the basic plane and takes two UTF-16 units, so the typical
            // value is four units long, not three.
            Value.SetAsWideString(small ? u"!" : large ? std::u16string(10, u'\uFFEE') : u"\u00E9\U0001F600x");
            return;
        case aftWideString:
            // U+D7FF is the last unit before the surrogate range, so the largest value stays valid
            // UTF-16.
            Value.SetAsWideString(small ? u"!" : large ? std::u16string(50, u'\uD7FF')
                                                       : u"Wide \u00E9\u20AC \U0001F600 text");
            return;
        case aftShortint: Value.SetAsShortint(small ? INT8_MIN : large ? INT8_MAX : 5); return;
        case aftSmallint: Value.SetAsSmallint(small ? INT16_MIN : large ? INT16_MAX : 1234); return;
        case aftInteger: Value.SetAsInteger(small ? INT32_MIN : large ? INT32_MAX : 123456); return;
        case aftLargeint: Value.SetAsInt64(small ? INT64_MIN : large ? INT64_MAX : 1234567890123LL); return;
        case aftByte: Value.SetAsByte(small ? 0 : large ? UINT8_MAX : 7); return;
        case aftWord: Value.SetAsWord(small ? 0 : large ? UINT16_MAX : 1000); return;
        case aftCardinal: Value.SetAsCardinal(small ? 0 : large ? UINT32_MAX : 3000000000u); return;
        // The smallest value is -FLT_MAX, as FLT_MIN is the smallest positive normal number and
        // not the lowest one. The double case does the same.
        case aftSingle: Value.SetAsSingle(small ? -FLT_MAX : large ? FLT_MAX : 1.25f); return;
        case aftDouble: Value.SetAsDouble(small ? -DBL_MAX : large ? DBL_MAX : 3.141592653589793); return;
        // 1e4000 is far beyond the range of a double (about 1.8e308), so these bounds are finite
        // only where long double is a wider type.
        case aftExtended: Value.SetAsExtended(small ? -1e4000L : large ? 1e4000L : 1.0L / 3.0L); return;
        // False in the smallest row, true in both the largest and the typical one.
        case aftBoolean: Value.SetAsBoolean(!small); return;
        case aftCurrency: Value.SetAsCurrency(small ? -LargestCurrency : large ? LargestCurrency : 12.3456); return;
        case aftDate: Value.SetAsQR4Date(small ? FirstDay : large ? LastDay : TypicalDay); return;
        case aftTime: Value.SetAsQR4Time(small ? 0 : large ? LastMSec : TypicalMSec); return;
        case aftDateTime:
        case aftTimeStamp: {
            TQR4DateTime stamp;
            stamp.Date = small ? FirstDay : large ? LastDay : TypicalDay;
            stamp.Time = small ? 0 : large ? LastMSec : TypicalMSec;
            Value.SetAsQR4DateTime(stamp);
            return;
        }
        case aftBytes:
        case aftVarBytes: {
            // Fills the whole declared size. The typical row then gets i * 17 + 1, which runs 1,
            // 18, 35 and wraps to 0 at the sixteenth byte (15 * 17 + 1 = 256).
            std::vector<uint8_t> bytes(static_cast<size_t>(Field.Size), small ? 0x00 : 0xFF);
            if (Row == rowTypical)
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 17 + 1);
            Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), Value.DataType(), true);
            return;
        }
        // Reached by autoincrement and BLOB types, which the caller has to sort out beforehand. A
        // new plain type in AllTypesFields needs its own case above, or building the sample ends
        // here.
        default:
            throw std::logic_error("sample: no plain value for field " + std::string(Field.Name));
    }
}

// The bytes of a BLOB field in a row (the NULL row gets none).
std::vector<uint8_t> BlobValue(const TSampleField& Field, TRow Row) {
    // Wide memos are stored as UTF-16 bytes, so the 3000 characters of the largest row make 6000
    // bytes. The NULL row is not tested for in this function and would get the typical value;
    // MakeAllTypes does not call it for that row.
    if (Field.Type == aftWideMemo) {
        if (Row == rowSmallest) return WideBytes(u"a");
        if (Row == rowLargest) return WideBytes(std::u16string(3000, u'\u20AC'));
        return WideBytes(u"Wide memo \u00E9\u20AC \U0001F600\r\nsecond line");
    }
    const bool text = Field.Type == aftMemo || Field.Type == aftFormattedMemo;
    // One byte rather than none; the empty BLOB is covered by MakeBlobs. The braces build a vector
    // with this single element.
    if (Row == rowSmallest) return {text ? uint8_t{'a'} : uint8_t{0}};
    if (Row == rowLargest) return text ? TextBytes(5000) : PatternBytes(5000, 77);
    return text ? TextBytes(300) : PatternBytes(300, 5);
}

// ---- Components ---------------------------------------------------------------------

void WriteFile(const std::string& FileName, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    // One check serves for both steps: a stream that failed to open stays in the failed state
    // through the write.
    if (!out) throw std::runtime_error("cannot write " + FileName);
}

std::unique_ptr<TQR4Table> NewTable(const std::string& Name) {
    // Created without an owner, so the returned pointer alone decides how long the table lives.
    auto table = std::make_unique<TQR4Table>(nullptr);
    table->SetDatabaseName(SampleDatabaseName);
    table->SetTableName(Name);
    return table;
}

// The table must be in the middle of an append or edit. The stream goes out of scope on return,
// before the caller posts the record. With no bytes the stream is still created, but nothing is
// written to it.
void SetBlob(TQR4Table& Table, const char* FieldName, const std::vector<uint8_t>& Bytes) {
    platform::TField* field = Table.FieldByName(platform::AnsiToWide(FieldName));
    auto stream = Table.CreateBlobStream(field, platform::bmWrite);
    if (!Bytes.empty()) stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void SetInteger(TQR4Table& Table, const char* FieldName, int32_t Value) {
    Table.FieldByName(platform::AnsiToWide(FieldName))->SetAsInteger(Value);
}

// Default and bounds of a field (all three of the field's storage type).
void SetBounds(TQR4AdvFieldDef& Def, const std::function<void(TQR4Variant&, int)>& Set) {
    TQR4Variant* values[] = {&Def.DefaultValue(), &Def.MinValue(), &Def.MaxValue()};
    for (int i = 0; i < 3; ++i) {
        values[i]->Clear(AdvancedToBaseFieldType(Def.DataType));
        Set(*values[i], i);
    }
}

void MakeAllTypes() {
    auto table = NewTable("AllTypes");
    TQR4AdvFieldDefs& defs = table->AdvFieldDefs();
    for (const TSampleField& sample : AllTypesFields()) {
        TQR4AdvFieldDef* def = defs.Add(sample.Name, sample.Type, sample.Size);
        // Keeps the one-byte sequences within what their types hold, 127 signed and 255 unsigned.
        // The other autoincrement fields keep the limits that defs.Add gave them.
        if (sample.Type == aftAutoIncShortint || sample.Type == aftAutoIncByte) {
            def->AutoincMinValue = 1;
            def->AutoincMaxValue = sample.Type == aftAutoIncShortint ? 127 : 255;
        }
    }
    defs.Find("ID")->Required = true;
    SetBounds(*defs.Find("FSmallint"), [](TQR4Variant& v, int i) { v.SetAsSmallint(i == 0 ? 7 : i == 1 ? INT16_MIN : INT16_MAX); });
    SetBounds(*defs.Find("FInteger"), [](TQR4Variant& v, int i) { v.SetAsInteger(i == 0 ? 42 : i == 1 ? INT32_MIN : INT32_MAX); });
    SetBounds(*defs.Find("FLargeint"),
              [](TQR4Variant& v, int i) { v.SetAsInt64(i == 0 ? 4200000000LL : i == 1 ? INT64_MIN : INT64_MAX); });
    SetBounds(*defs.Find("FWord"), [](TQR4Variant& v, int i) { v.SetAsWord(i == 0 ? 9 : i == 1 ? 0 : UINT16_MAX); });
    SetBounds(*defs.Find("FDate"),
              [](TQR4Variant& v, int i) { v.SetAsQR4Date(i == 0 ? DayNumber(2000, 1, 1) : i == 1 ? FirstDay : LastDay); });
    table->IndexDefs().Clear();
    table->IndexDefs().Add(u"PK_AllTypes", u"ID", {platform::ixPrimary, platform::ixUnique});
    // Unique without regard to case, so the FString values of the four rows must differ by more
    // than case, and only one row leaves the field NULL. Keep this in mind when adding a row.
    table->IndexDefs().Add(u"IX_AllTypes_String", u"FString",
                           {platform::ixUnique, platform::ixCaseInsensitive, platform::ixDescending});
    table->IndexDefs().Add(u"IX_AllTypes_Two", u"FInteger;FSmallint", {});
    table->CreateTable();

    table->Open();
    const auto& fields = AllTypesFields();
    for (int row = rowNull; row < RowCount; ++row) {
        table->Append();
        for (size_t f = 0; f < fields.size(); ++f) {
            const TSampleField& sample = fields[f];
            // The engine draws these values, ID among them, when the record is added.
            if (IsAutoincFieldType(sample.Type)) continue;
            // Has to come before PlainValue, which throws for BLOB types. In the NULL row the
            // field is simply left untouched.
            if (IsBLOBAdvancedFieldType(sample.Type)) {
                if (row != rowNull) SetBlob(*table, sample.Name, BlobValue(sample, static_cast<TRow>(row)));
                continue;
            }
            TQR4Variant value;
            PlainValue(sample, static_cast<TRow>(row), value);
            if (row == rowNull) {
                table->FieldByName(platform::AnsiToWide(sample.Name))->Clear();
                continue;
            }
            // The field number is the position in AllTypesFields, counted from 0.
            table->SetFieldValue(value, static_cast<int32_t>(f), false);
        }
        table->Post();
    }
    table->Close();
}

// Bills is created before the table it refers to, and the foreign key is added once both exist and
// before either is opened. Clients is filled first, so that each ClientID finds its record when a
// bill is posted.
void MakeBillsAndClients() {
    auto bills = NewTable("Bills");
    bills->AdvFieldDefs().Add("ID", aftAutoInc, 0, true);
    bills->AdvFieldDefs().Add("ClientID", aftInteger);
    bills->AdvFieldDefs().Add("Amount", aftDouble);
    bills->IndexDefs().Add(u"PK_Bills", u"ID", {platform::ixPrimary, platform::ixUnique});
    bills->CreateTable();

    auto clients = NewTable("Clients");
    clients->AdvFieldDefs().Add("ID", aftInteger, 0, true);
    clients->AdvFieldDefs().Add("Name", aftString, 30);
    clients->IndexDefs().Add(u"PK_Clients", u"ID", {platform::ixPrimary, platform::ixUnique});
    clients->CreateTable();

    TQR4ForeignKeyDef key;
    key.Name = "FK_Bills_Clients";
    key.Columns = "ClientID";
    key.ReferencedTableName = "Clients";
    key.MatchType = fkmtFull;
    key.DeleteAction = fkaCascade;
    key.UpdateAction = fkaNoAction;
    bills->AddForeignKey(key);

    clients->Open();
    const char* const names[] = {"Ann", "B\xE9la", "Cid"};
    for (int32_t id = 1; id <= 3; ++id) {
        clients->Append();
        SetInteger(*clients, "ID", id);
        clients->FieldByName(u"Name")->SetAsString(platform::AnsiToWide(names[id - 1]));
        clients->Post();
    }
    clients->Close();

    // Records 1 .. 11, then all but 1, 2, 5 and 9 deleted: the gaps stay and the
    // sequence stands at 11.
    bills->Open();
    for (int32_t n = 1; n <= 11; ++n) {
        bills->Append();
        // Cycles through the clients 1, 2, 3. The bills that remain, 1, 2, 5 and 9, belong to
        // clients 1, 2, 2 and 3.
        SetInteger(*bills, "ClientID", (n - 1) % 3 + 1);
        // Multiples of 10.25 are exact in binary here, so no rounding enters the stored amounts:
        // record 5 holds 51.25.
        bills->FieldByName(u"Amount")->SetAsFloat(n * 10.25);
        bills->Post();
    }
    bills->First();
    while (!bills->Eof()) {
        const int32_t id = bills->FieldByName(u"ID")->AsInteger();
        // Next is called only for a record that stays. Delete already leaves the cursor on the
        // following record, so a Next after it would skip one: after deleting 3 the cursor stands
        // on 4.
        if (id == 1 || id == 2 || id == 5 || id == 9)
            bills->Next();
        else
            bills->Delete();
    }
    bills->Close();
}

// Values at the edges of what both formats hold: date-times before 1899-12-30 with a
// time of day, AutoIncCardinal values from 2^31 - 1 up, Single NaNs with payloads and
// infinities, a cycled sequence with an explicit row at its maximum and a sequence
// with a negative increment and an explicit row far below it.
void MakeEdges() {
    auto table = NewTable("Edges");
    TQR4AdvFieldDefs& defs = table->AdvFieldDefs();
    // The order of these definitions fixes the field numbers used below: DT is 1, TS is 2 and F32
    // is 4.
    defs.Add("ID", aftInteger, 0, true);
    defs.Add("DT", aftDateTime);
    defs.Add("TS", aftTimeStamp);
    defs.Add("AU32", aftAutoIncCardinal);
    defs.Add("F32", aftSingle);
    // Runs from 1 to 127 and then starts again. The explicit 127 in the last row sits exactly on
    // the maximum.
    TQR4AdvFieldDef* cycled = defs.Add("SEQ", aftAutoIncShortint);
    cycled->AutoincMinValue = 1;
    cycled->AutoincMaxValue = 127;
    cycled->AutoincCycled = true;
    // Counts downwards, so 0 is the upper limit. The explicit -2000000000 in the last row is still
    // above the minimum of -2147483648.
    TQR4AdvFieldDef* down = defs.Add("NEG", aftAutoIncInteger);
    down->AutoincIncrement = -1;
    down->AutoincMinValue = INT32_MIN;
    down->AutoincMaxValue = 0;
    table->IndexDefs().Add(u"PK_Edges", u"ID", {platform::ixPrimary, platform::ixUnique});
    table->CreateTable();

    // Pairs of day number and milliseconds; 23400250 is 06:30:00.250 and 43200000 is noon. Where a
    // date-time is a double counted from 1899-12-30, the days before it are negative while the
    // fraction still counts forward, so noon on 1899-12-29 is -1.5.
    const TQR4DateTime stamps[] = {{FirstDay, 1},
                                   {DayNumber(1800, 6, 15), 23400250},
                                   {DayNumber(1899, 12, 29), 43200000},
                                   {DayNumber(1899, 12, 29), LastMSec},
                                   {DayNumber(1900, 1, 1), 43200000},
                                   {LastDay, LastMSec}};
    // The values straddle the signed 32-bit limit and end at 2^32 - 1, which is why they are kept
    // as int64_t and set with SetAsLargeInt. This and the two neighbouring arrays need one entry
    // per row of the loop.
    const int64_t cardinals[] = {2147483647LL, 2147483648LL, 4294967295LL, 0, 1, 4000000000LL};
    // Bit patterns of singles: quiet NaNs with different signs and payloads, a signalling NaN
    // (0x7F800001), then plus and minus infinity.
    const uint32_t singles[] = {0x7FC00001u, 0xFFC00002u, 0x7F800001u, 0x7FFFFFFFu, 0x7F800000u, 0xFF800000u};
    table->Open();
    for (int32_t row = 0; row < 6; ++row) {
        table->Append();
        SetInteger(*table, "ID", row + 1);
        TQR4Variant stamp;
        stamp.SetAsQR4DateTime(stamps[row]);
        table->SetFieldValue(stamp, 1, false);
        table->SetFieldValue(stamp, 2, false);
        table->FieldByName(u"AU32")->SetAsLargeInt(cardinals[row]);
        float single;
        // Copies the bits without converting the number. The variant then carries them as a
        // Single; a detour through double could turn the signalling NaN into a quiet one and
        // change its bits.
        std::memcpy(&single, &singles[row], sizeof single);
        TQR4Variant bits;
        bits.SetAsSingle(single);
        table->SetFieldValue(bits, 4, false);
        // The last row's sequence values are explicit; the others are drawn.
        if (row == 5) {
            table->FieldByName(u"SEQ")->SetAsInteger(127);
            table->FieldByName(u"NEG")->SetAsInteger(-2000000000);
        }
        table->Post();
    }
    table->Close();
}

void MakeBlobs() {
    auto table = NewTable("Blobs");
    table->AdvFieldDefs().Add("ID", aftInteger, 0, true);
    // One BLOB column for each compression algorithm. Every row puts the same bytes in all three,
    // so the columns differ only in how they are compressed.
    const struct {
        const char* Name;
        TCompressionAlgorithm Algorithm;
        uint8_t Mode;
    } columns[] = {{"BZlib", caZLIB, 6}, {"BBzip", caBZIP, 9}, {"BPpm", caPPM, 4}};
    for (const auto& column : columns) {
        TQR4AdvFieldDef* def = table->AdvFieldDefs().Add(column.Name, aftBlob);
        def->BlobCompressionAlgorithm = column.Algorithm;
        def->BlobCompressionMode = column.Mode;
    }
    table->IndexDefs().Add(u"PK_Blobs", u"ID", {platform::ixPrimary, platform::ixUnique});
    table->CreateTable();
    table->Open();
    // An empty value, a single byte, 100 KB of pseudo-random bytes that hardly compress and 1 MB
    // of repeated text that compresses very well. The record with ID n takes entry n - 1.
    const std::vector<uint8_t> values[] = {{}, {0x5A}, PatternBytes(100 * 1024, 2026), TextBytes(1024 * 1024)};
    for (int32_t id = 1; id <= 4; ++id) {
        table->Append();
        SetInteger(*table, "ID", id);
        for (const auto& column : columns) SetBlob(*table, column.Name, values[id - 1]);
        table->Post();
    }
    table->Close();
}

void MakeBig(TQR4Database& Database, int32_t Records) {
    const auto make = [](const std::string& Name) {
        auto table = NewTable(Name);
        table->AdvFieldDefs().Add("ID", aftInteger, 0, true);
        table->AdvFieldDefs().Add("Name", aftString, 20);
        table->IndexDefs().Add(u"PK_" + platform::AnsiToWide(Name), u"ID", {platform::ixPrimary, platform::ixUnique});
        table->CreateTable();
        return table;
    };
    // Adds all records in one transaction, which is committed before the table is closed. A Count
    // of 0 or less leaves the table empty. The longest possible name, "name" and ten digits, fits
    // the field's 20 characters.
    const auto fill = [&Database](TQR4Table& Table, int32_t Count) {
        Table.Open();
        Database.StartTransaction();
        for (int32_t id = 1; id <= Count; ++id) {
            Table.Append();
            SetInteger(Table, "ID", id);
            Table.FieldByName(u"Name")->SetAsString(u"name" + platform::AnsiToWide(std::to_string(id)));
            Table.Post();
        }
        Database.Commit(true);
        Table.Close();
    };
    // Both tables are created before either is filled, so the three records of Later are written
    // after all those of Big.
    auto big = make("Big");
    auto later = make("Later");
    fill(*big, Records);
    fill(*later, 3);
}

void MakeWithComponents(TSampleKind Kind, const std::string& FileName, const TSampleOptions& Options) {
    // Declared before the database so that it is destroyed after it: the engine stays started
    // until the database object is gone.
    TQR4ComponentsStartupGuard started;
    TQR4Database database(nullptr);
    database.SetDatabaseName(SampleDatabaseName);
    database.SetDatabaseFileNameAnsi(FileName);
    database.SetExclusive(true);
    TQR4CryptoParamsEditor& crypto = database.CryptoParams();
    // Big is encrypted only if the options bring a password. The encrypted-password kind ignores
    // that option and uses the sample password. Plain and compressed databases pass both branches
    // and stay unencrypted.
    if (Kind == TSampleKind::EncryptedPassword || (Kind == TSampleKind::Big && !Options.Password.empty())) {
        crypto.SetCryptoAlgorithm(craRijndael_256);
        crypto.SetCryptoMode(qcmCBC);
        crypto.SetPassword(Kind == TSampleKind::Big ? Options.Password : SamplePasswordAnsi());
    } else if (Kind == TSampleKind::EncryptedKey) {
        const std::vector<uint8_t> key = SampleKey();
        std::vector<uint8_t> vector = Options.InitVector.empty() ? SampleInitVector() : Options.InitVector;
        // SetInitVector takes a pointer and no length, so the buffer must have the full size. A
        // shorter vector from the options is padded with zeros and a longer one is cut.
        vector.resize(TQR4CryptoParamsEditor::MaxInitVectorSize, 0);
        crypto.SetCryptoAlgorithm(craTwofish_128);
        crypto.SetCryptoMode(qcmCFB);
        crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
        crypto.SetUseInitVector(true);
        crypto.SetInitVector(vector.data());
    }
    // The encryption settings above must be complete by now, because the file is created with
    // them.
    database.CreateDatabase();
    // Covers both outcomes of CreateDatabase, as the tables below need a connected database.
    if (!database.Connected()) database.Open();
    if (Kind == TSampleKind::Big) {
        MakeBig(database, Options.Records);
    } else {
        MakeBillsAndClients();
        MakeAllTypes();
        // Every kind but plain and big gets the compressed BLOB table, the two encrypted ones
        // included.
        if (Kind != TSampleKind::Plain) MakeBlobs();
        MakeEdges();
    }
    database.Close();
}

}  // namespace

// The name must match exactly, case included; anything else gives nullopt.
std::optional<TSampleKind> SampleKindByName(const std::string& Name) {
    for (const TKindName& entry : KindNames)
        if (Name == entry.Name) return entry.Kind;
    return std::nullopt;
}

std::string SampleKindName(TSampleKind Kind) {
    for (const TKindName& entry : KindNames)
        if (entry.Kind == Kind) return entry.Name;
    return "";
}

void MakeSampleDatabase(TSampleKind Kind, const std::string& FileName, const TSampleOptions& Options) {
    // A missing file is no error here, while one that cannot be removed throws before anything is
    // written.
    std::filesystem::remove(FileName);
    if (Kind == TSampleKind::EncryptedKey) {
        WriteFile(SampleKeyFileName(FileName), SampleKey());
        // The vector is written just as given, without padding, so this file can be shorter than
        // the buffer MakeWithComponents passes to the engine. Whoever reads it has to pad it with
        // zeros in the same way.
        WriteFile(SampleIVFileName(FileName), Options.InitVector.empty() ? SampleInitVector() : Options.InitVector);
    }
    MakeWithComponents(Kind, FileName, Options);
}

}  // namespace converter
