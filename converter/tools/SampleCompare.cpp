/*
 * Compares two database files of either format and answers the first difference as a line of text.
 * The first four bytes of each file choose its reader, and both readers turn definitions and
 * values into one neutral form, so files of different formats can be compared as well. The table
 * names are compared first, then table by table the definitions and the records, walked in step. A
 * reader holds one open table at a time: OpenTable must come before Eof, Record and Next, and
 * CloseTable lets the table go. Standard exceptions end up as text in the result.
 */
#include "converter/tools/SampleCompare.h"

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qrd/components/QRDMain.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace converter {

namespace {

// ---- The neutral form of a database -------------------------------------------------

// A value: "N" for NULL, else "V", its storage type ordinal and its bytes (texts as
// their characters: ANSI bytes or UTF-16 code units, without the terminator).
using TValue = std::string;

// Both readers fill this by position in one braced list, so a member added or moved here has to be
// added or moved in both OpenTable methods, and compared in DefinitionDifference.
struct TFieldInfo {
    std::string Name;  // UTF-8
    int Type = 0;
    int32_t Size = 0;
    bool Required = false;
    // Kept in the neutral form, so a missing default ("N") differs from one that is an empty text
    // ("V" and its type).
    TValue Default, Min, Max;
    int64_t AutoincIncrement = 0, AutoincInitialValue = 0, AutoincMinValue = 0, AutoincMaxValue = 0;
    bool AutoincCycled = false;
    int Compression = 0, CompressionMode = 0;
    int32_t BlobBlockSize = 0;
    int64_t Sequence = 0;  // an autoincrement field's stored last value, else 0
};

// Filled by position in ReadIndexes. Options holds the raw option bits, so any option that differs
// makes the indexes differ.
struct TIndexInfo {
    std::string Name, Fields, DescFields, CaseInsFields;
    uint32_t Options = 0;
};

struct TForeignKeyInfo {
    std::string Name, Columns, ReferencedTableName;
    int MatchType = 0, DeleteAction = 0, UpdateAction = 0;
};

struct TTableInfo {
    std::vector<TFieldInfo> Fields;
    std::vector<TIndexInfo> Indexes;
    std::vector<TForeignKeyInfo> ForeignKeys;
    // Empty when there is none. It only chooses the order of the walk and is not compared itself;
    // a primary index that differs shows in the options.
    std::string PrimaryIndex;
};

// One open database of either engine, read table by table.
class TReader {
public:
    // The readers are destroyed through pointers to this class, and their destructors close the
    // database.
    virtual ~TReader() = default;
    virtual std::vector<std::string> TableNames() = 0;
    // Opens the table in the order of its primary index and answers its definitions.
    virtual TTableInfo OpenTable(const std::string& Name) = 0;
    virtual bool Eof() = 0;
    // Reads the current record without moving; only Next moves on.
    virtual std::vector<TValue> Record() = 0;
    virtual void Next() = 0;
    virtual void CloseTable() = 0;
};

std::string Utf8(std::u16string_view Text) { return platform::WideToUtf8(Text); }
std::string AnsiUtf8(std::string_view Text) { return platform::WideToUtf8(platform::AnsiToWide(Text)); }

// Throws when the file cannot be opened, which CompareDatabases reports as a side that cannot be
// opened. An empty file gives an empty vector. Binary mode keeps key bytes from being translated.
std::vector<uint8_t> ReadWholeFile(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + FileName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The neutral form of a value of either engine's variant.
template <class Variant>
TValue ValueOf(const Variant& Value, bool StringType, bool WideType, bool IsNull) {
    // Either source of NULL is enough: the flag the caller took from the field, or the variant's
    // own state.
    if (IsNull || Value.IsNull()) return "N";
    TValue out = "V";
    // The type is part of the value, so equal bytes of different types do not compare as equal.
    // Only the low byte of the ordinal is kept.
    out += static_cast<char>(Value.DataType());
    // Tested before StringType, so a value flagged both ways is written as UTF-16 and does not
    // pass through ANSI.
    if (WideType) {
        const std::u16string text = Value.AsWideString();
        for (char16_t c : text) {
            // Low byte first, whatever the machine: "AB" becomes 41 00 42 00 behind the "V" and
            // the type byte, six bytes in all.
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
    } else if (StringType) {
        out += Value.AsString();
    } else {
        // Other values are taken as the variant holds them in memory, so they are equal only when
        // they match bit for bit.
        out.append(static_cast<const char*>(Value.DataPointer()), static_cast<size_t>(Value.DataSize()));
    }
    return out;
}

// Gives ValueOf one name for both engines' data pointers.
struct TQR4Value {
    // Only a reference: the wrapper must not outlive the variant. It is made for the length of one
    // ValueOf call.
    const qr4::TQR4Variant& V;
    auto DataType() const { return V.DataType(); }
    bool IsNull() const { return V.IsNull(); }
    std::string AsString() const { return V.AsString(); }
    std::u16string AsWideString() const { return V.AsWideString(); }
    const void* DataPointer() const { return V.pData(); }
    int32_t DataSize() const { return V.DataSize(); }
};
struct TQRDValue {
    const qrd::TQRDVariant& V;
    auto DataType() const { return V.DataType(); }
    bool IsNull() const { return V.IsNull(); }
    std::string AsString() const { return V.AsString(); }
    std::u16string AsWideString() const { return V.AsWideString(); }
    const void* DataPointer() const { return V.PData(); }
    int32_t DataSize() const { return V.DataSize(); }
};

// A text BLOB is not treated as a string: both flags are switched off for BLOB types, and its
// bytes are taken raw.
TValue QR4ValueOf(const qr4::TQR4Variant& V, bool IsNull = false) {
    return ValueOf(TQR4Value{V}, qr4::IsStringFieldType(V.DataType()) && !qr4::IsBLOBFieldType(V.DataType()),
                   qr4::IsWideStringFieldType(V.DataType()) && !qr4::IsBLOBFieldType(V.DataType()), IsNull);
}
TValue QRDValueOf(const qrd::TQRDVariant& V, bool IsNull = false) {
    // Either sign of a BLOB, on the variant or by its type, sends the value to the raw bytes.
    const bool blob = V.IsBlob() || qrd::IsBLOBFieldType(V.DataType());
    return ValueOf(TQRDValue{V}, V.IsStringDataType() && !blob, V.IsWideStringDataType() && !blob, IsNull);
}

// Keeps the indexes in the order the engine lists them, and DefinitionDifference compares them by
// position, so the same indexes in another order count as a difference. The first primary index
// found gives the walk its order.
void ReadIndexes(platform::TIndexDefs& Defs, TTableInfo& Info) {
    for (int i = 0; i < Defs.Count(); ++i) {
        const platform::TIndexDef* index = Defs.Items(i);
        Info.Indexes.push_back({Utf8(index->Name()), Utf8(index->Fields()), Utf8(index->DescFields()),
                                Utf8(index->CaseInsFields()), index->Options().Bits()});
        if (index->Options().Contains(platform::ixPrimary) && Info.PrimaryIndex.empty())
            Info.PrimaryIndex = Utf8(index->Name());
    }
}

// The walk over an open table that both engines' readers share: each record's values
// in the neutral form.
template <class TTable, class TVariant, TValue (*ValueOfVariant)(const TVariant&, bool)>
class TTableWalker : public TReader {
public:
    bool Eof() override { return FTable->Eof(); }
    void Next() override { FTable->Next(); }
    // After this there is no table, and Eof, Next and Record must not be called until the next
    // OpenTable.
    void CloseTable() override {
        FTable->Close();
        FTable.reset();
    }

    // One value for each field, in field order, so a value's position is also its position in
    // TTableInfo::Fields.
    std::vector<TValue> Record() override {
        std::vector<TValue> values;
        for (int32_t i = 0; i < FFieldCount; ++i) {
            TVariant value;
            FTable->GetFieldValue(value, i, false, true);
            // NULL is asked of the field, as the variant alone does not decide it.
            values.push_back(ValueOfVariant(value, FTable->Fields()[i]->IsNull()));
        }
        return values;
    }

protected:
    // Lives in the base class, so it would be destroyed after the database of the derived reader.
    // That is why both readers' destructors reset it first.
    std::unique_ptr<TTable> FTable;
    int32_t FFieldCount = 0;
};

// ---- The older engine ---------------------------------------------------------------

class TQR4Reader : public TTableWalker<qr4::TQR4Table, qr4::TQR4Variant, QR4ValueOf> {
public:
    // Opens the database and throws when that fails. Tables find it by Name, so two readers alive
    // at once need different names.
    TQR4Reader(const TCompareSide& Side, const std::string& Name) : FName(Name) {
        FDatabase = std::make_unique<qr4::TQR4Database>(nullptr);
        FDatabase->SetDatabaseName(Name);
        FDatabase->SetDatabaseFileNameAnsi(Side.File);
        // Shared and read-only: a comparison must leave both files as they are.
        FDatabase->SetExclusive(false);
        FDatabase->SetReadOnly(true);
        qr4::TQR4CryptoParamsEditor& crypto = FDatabase->CryptoParams();
        // The secrets have to be set before Open. Each is applied only if given; with both a
        // password and a key file, the key is set last.
        if (!Side.Password.empty()) crypto.SetPassword(Side.Password);
        if (!Side.KeyFile.empty()) {
            const std::vector<uint8_t> key = ReadWholeFile(Side.KeyFile);
            crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
        }
        if (!Side.IVFile.empty()) {
            std::vector<uint8_t> vector = ReadWholeFile(Side.IVFile);
            // SetInitVector takes a pointer without a length here, so the buffer is brought to the
            // full size first: a shorter file is filled up with zeros, a longer one is cut.
            // Without this a short file would be read past its end.
            vector.resize(qr4::TQR4CryptoParamsEditor::MaxInitVectorSize, 0);
            crypto.SetInitVector(vector.data());
            crypto.SetUseInitVector(true);
        }
        FDatabase->Open();
    }
    ~TQR4Reader() override {
        // The table goes before the database it belongs to. Errors of the close are swallowed,
        // since an exception must not leave a destructor.
        FTable.reset();
        try {
            FDatabase->Close();
        } catch (...) {
        }
    }

    std::vector<std::string> TableNames() override {
        std::vector<std::string> names;
        FDatabase->GetTablesList(&names);
        // Turned into UTF-8, so the names can be sorted and compared with those of the other
        // engine.
        for (std::string& name : names) name = AnsiUtf8(name);
        return names;
    }

    TTableInfo OpenTable(const std::string& Name) override {
        // Replaces a table left from before, and with it its position.
        FTable = std::make_unique<qr4::TQR4Table>(nullptr);
        // The link to the database is made by its name, the one the constructor gave it.
        FTable->SetDatabaseName(FName);
        FTable->SetTableName(platform::WideToAnsi(platform::Utf8ToWide(Name)));
        FTable->SetReadOnly(true);
        FTable->Open();
        TTableInfo info;
        const qr4::TQR4AdvFieldDefs& fields = FTable->AdvFieldDefs();
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const qr4::TQR4AdvFieldDef& f = *fields.GetFieldDef(i);
            // The order follows the members of TFieldInfo. The stored last value is asked only of
            // autoincrement fields; the others get 0, so they agree on both sides.
            info.Fields.push_back({AnsiUtf8(f.Name), f.DataType, f.Size, f.Required, QR4ValueOf(f.DefaultValue()),
                                   QR4ValueOf(f.MinValue()), QR4ValueOf(f.MaxValue()), f.AutoincIncrement,
                                   f.AutoincInitialValue, f.AutoincMinValue, f.AutoincMaxValue, f.AutoincCycled,
                                   f.BlobCompressionAlgorithm, f.BlobCompressionMode, f.BlobBlockSize,
                                   qr4::IsAutoincFieldType(f.DataType) ? FTable->StoredAutoincValue(f.Name) : 0});
        }
        // Has to come before the index is selected below, because it finds the primary index.
        ReadIndexes(FTable->IndexDefs(), info);
        const qr4::TQR4ForeignKeyDefs& keys = FTable->ForeignKeyDefs();
        for (int32_t i = 0; i < keys.Count(); ++i) {
            const qr4::TQR4ForeignKeyDef& k = *keys.GetForeignKeyDef(i);
            info.ForeignKeys.push_back({AnsiUtf8(k.Name), AnsiUtf8(k.Columns), AnsiUtf8(k.ReferencedTableName),
                                        k.MatchType, k.DeleteAction, k.UpdateAction});
        }
        FFieldCount = fields.Count();
        // Without a primary index the records stay in stored order, so the same rows stored in
        // another order are reported as different.
        if (!info.PrimaryIndex.empty()) FTable->SetIndexName(platform::WideToAnsi(platform::Utf8ToWide(info.PrimaryIndex)));
        // Goes back to the start in the order just selected; the walk begins here.
        FTable->First();
        return info;
    }

private:
    std::string FName;
    std::unique_ptr<qr4::TQR4Database> FDatabase;
};

// ---- The current engine -------------------------------------------------------------

class TQRDReader : public TTableWalker<qrd::TQRDTable, qrd::TQRDVariant, QRDValueOf> {
public:
    // Opens like TQR4Reader, shared and read-only, with the secrets set before Open.
    TQRDReader(const TCompareSide& Side, const std::string& Name) : FName(Name) {
        FDatabase = std::make_unique<qrd::TQRDDatabase>(nullptr);
        FDatabase->SetDatabaseName(Name);
        FDatabase->SetDatabaseFileNameAnsi(Side.File);
        FDatabase->SetExclusive(false);
        FDatabase->SetReadOnly(true);
        qrd::TQRDCryptoParamsEditor& crypto = *FDatabase->CryptoParams();
        if (!Side.Password.empty()) crypto.SetPassword(Side.Password);
        if (!Side.KeyFile.empty()) {
            const std::vector<uint8_t> key = ReadWholeFile(Side.KeyFile);
            crypto.SetKey(key.data(), static_cast<int32_t>(key.size()));
        }
        if (!Side.IVFile.empty()) {
            const std::vector<uint8_t> vector = ReadWholeFile(Side.IVFile);
            // This engine takes the length along, so the vector is passed as read, with no filling
            // up. An empty file passes a length of 0.
            crypto.SetInitVector(vector.data(), static_cast<int32_t>(vector.size()));
            crypto.SetUseInitVector(true);
        }
        FDatabase->Open();
    }
    ~TQRDReader() override {
        // The same order as in the older reader: table first, then the database, with no exception
        // let out.
        FTable.reset();
        try {
            FDatabase->Close();
        } catch (...) {
        }
    }

    std::vector<std::string> TableNames() override {
        std::vector<std::u16string> names;
        FDatabase->GetTablesList(&names);
        std::vector<std::string> out;
        for (const std::u16string& name : names) out.push_back(Utf8(name));
        return out;
    }

    // Does the same steps in the same order as the older reader, so that both give tables that can
    // be compared. Names need no ANSI step here.
    TTableInfo OpenTable(const std::string& Name) override {
        FTable = std::make_unique<qrd::TQRDTable>(nullptr);
        FTable->SetDatabaseName(FName);
        FTable->SetTableName(platform::Utf8ToWide(Name));
        FTable->SetReadOnly(true);
        FTable->Open();
        TTableInfo info;
        const qrd::TQRDAdvFieldDefs& fields = *FTable->AdvFieldDefs();
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const qrd::TQRDAdvFieldDef& f = *fields.GetFieldDef(i);
            // The same positions as in TQR4Reader::OpenTable. A slip in the order in one reader
            // would show up as a difference between equal tables.
            info.Fields.push_back({Utf8(f.Name), f.DataType, f.Size, f.Required, QRDValueOf(f.DefaultValue()),
                                   QRDValueOf(f.MinValue()), QRDValueOf(f.MaxValue()), f.AutoincIncrement,
                                   f.AutoincInitialValue, f.AutoincMinValue, f.AutoincMaxValue, f.AutoincCycled,
                                   f.BlobCompressionAlgorithm, f.BlobCompressionMode, f.BlobBlockSize,
                                   qrd::IsAutoincFieldType(f.DataType) ? FTable->StoredAutoincValue(f.Name) : 0});
        }
        ReadIndexes(FTable->IndexDefs(), info);
        const qrd::TQRDForeignKeyDefs& keys = *FTable->ForeignKeyDefs();
        for (int32_t i = 0; i < keys.Count(); ++i) {
            const qrd::TQRDForeignKeyDef& k = *keys.GetForeignKeyDef(i);
            info.ForeignKeys.push_back({Utf8(k.Name), Utf8(k.Columns), Utf8(k.ReferencedTableName), k.MatchType,
                                        k.DeleteAction, k.UpdateAction});
        }
        FFieldCount = fields.Count();
        // Selected after ReadIndexes has found it and before First, so the walk starts at the
        // lowest key.
        if (!info.PrimaryIndex.empty()) FTable->SetIndexName(platform::Utf8ToWide(info.PrimaryIndex));
        FTable->First();
        return info;
    }

private:
    std::string FName;
    std::unique_ptr<qrd::TQRDDatabase> FDatabase;
};

// A file that cannot be read or does not carry the mark of the current format goes to the older
// reader, whose open then reports what is wrong.
std::unique_ptr<TReader> OpenReader(const TCompareSide& Side, const std::string& Name) {
    if (IsCurrentFormatFile(Side.File)) return std::make_unique<TQRDReader>(Side, Name);
    return std::make_unique<TQR4Reader>(Side, Name);
}

// ---- Comparing ------------------------------------------------------------------------

std::string Hex(const TValue& Value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Long values are cut: one of 30 bytes shows 24 of them as 48 digits, then "... (30 bytes)".
    const size_t shown = std::min<size_t>(Value.size(), 24);
    for (size_t i = 0; i < shown; ++i) {
        // Made unsigned first: a negative char would give a negative index into the digits. The
        // byte A7 takes digits 10 and 7.
        const auto b = static_cast<uint8_t>(Value[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    if (Value.size() > shown) out += "... (" + std::to_string(Value.size()) + " bytes)";
    return out;
}

// The position counts the neutral form and not the bare data: 0 means NULL against a value, 1
// another type, and 2 is the first byte of the data. When one value is the beginning of the other,
// it is the length of the shorter one.
std::string ValueDifference(const TValue& A, const TValue& B) {
    size_t at = 0;
    while (at < A.size() && at < B.size() && A[at] == B[at]) ++at;
    return "differs at byte " + std::to_string(at) + ": " + Hex(A) + " / " + Hex(B);
}

template <class T>
std::string Plain(const T& Value) {
    // A stream prints numbers as well as flags; a bool comes out as 1 or 0.
    std::ostringstream out;
    out << Value;
    return out.str();
}

// The first difference of two tables' definitions, "" when none.
std::string DefinitionDifference(const TTableInfo& A, const TTableInfo& B) {
    // The counts are compared first, so the loop below can use one position for both lists.
    if (A.Fields.size() != B.Fields.size())
        return "field count " + std::to_string(A.Fields.size()) + " / " + std::to_string(B.Fields.size());
    for (size_t i = 0; i < A.Fields.size(); ++i) {
        const TFieldInfo& a = A.Fields[i];
        const TFieldInfo& b = B.Fields[i];
        // Named after the field of the first side; where the names themselves differ, that
        // difference is reported before the others.
        const std::string where = "field " + a.Name + ": ";
        const auto diff = [&where](const char* What, const std::string& X, const std::string& Y) {
            return X == Y ? std::string() : where + What + " " + X + " / " + Y;
        };
        // The whole list is built before the loop looks at it, so each entry is worked out even
        // when the first one differs. The order of the entries decides which difference is told.
        for (const std::string& d :
             {diff("name", a.Name, b.Name), diff("type", Plain(a.Type), Plain(b.Type)),
              diff("size", Plain(a.Size), Plain(b.Size)), diff("required", Plain(a.Required), Plain(b.Required)),
              a.Default == b.Default ? "" : where + "default " + ValueDifference(a.Default, b.Default),
              a.Min == b.Min ? "" : where + "min " + ValueDifference(a.Min, b.Min),
              a.Max == b.Max ? "" : where + "max " + ValueDifference(a.Max, b.Max),
              diff("autoinc increment", Plain(a.AutoincIncrement), Plain(b.AutoincIncrement)),
              diff("autoinc initial value", Plain(a.AutoincInitialValue), Plain(b.AutoincInitialValue)),
              diff("autoinc min", Plain(a.AutoincMinValue), Plain(b.AutoincMinValue)),
              diff("autoinc max", Plain(a.AutoincMaxValue), Plain(b.AutoincMaxValue)),
              diff("autoinc cycled", Plain(a.AutoincCycled), Plain(b.AutoincCycled)),
              diff("BLOB compression", Plain(a.Compression), Plain(b.Compression)),
              diff("BLOB compression mode", Plain(a.CompressionMode), Plain(b.CompressionMode)),
              diff("BLOB block size", Plain(a.BlobBlockSize), Plain(b.BlobBlockSize)),
              diff("sequence", Plain(a.Sequence), Plain(b.Sequence))})
            if (!d.empty()) return d;
    }
    if (A.Indexes.size() != B.Indexes.size())
        return "index count " + std::to_string(A.Indexes.size()) + " / " + std::to_string(B.Indexes.size());
    for (size_t i = 0; i < A.Indexes.size(); ++i) {
        const TIndexInfo& a = A.Indexes[i];
        const TIndexInfo& b = B.Indexes[i];
        // Each side is written out in full, since a single line has to show which of the parts
        // differs.
        if (a.Name != b.Name || a.Fields != b.Fields || a.Options != b.Options || a.DescFields != b.DescFields ||
            a.CaseInsFields != b.CaseInsFields)
            return "index " + a.Name + " (" + a.Fields + ", options " + Plain(a.Options) + ", desc " + a.DescFields +
                   ", caseins " + a.CaseInsFields + ") / " + b.Name + " (" + b.Fields + ", options " +
                   Plain(b.Options) + ", desc " + b.DescFields + ", caseins " + b.CaseInsFields + ")";
    }
    if (A.ForeignKeys.size() != B.ForeignKeys.size())
        return "foreign key count " + std::to_string(A.ForeignKeys.size()) + " / " +
               std::to_string(B.ForeignKeys.size());
    for (size_t i = 0; i < A.ForeignKeys.size(); ++i) {
        const TForeignKeyInfo& a = A.ForeignKeys[i];
        const TForeignKeyInfo& b = B.ForeignKeys[i];
        const auto text = [](const TForeignKeyInfo& k) {
            return k.Name + " (" + k.Columns + ") -> " + k.ReferencedTableName + " match " + Plain(k.MatchType) +
                   " delete " + Plain(k.DeleteAction) + " update " + Plain(k.UpdateAction);
        };
        // Comparing the texts compares all members of a key, as each of them is written into the
        // text. A member added to the key has to be added there as well.
        if (text(a) != text(b)) return "foreign key " + text(a) + " / " + text(b);
    }
    return "";
}

// Stops at the first difference and answers it, or "" when there is none. Tables still open at
// that point are let go by the readers' destructors, and Result keeps the counts reached until
// then.
std::string CompareOpened(TReader& A, TReader& B, TCompareResult& Result) {
    std::vector<std::string> tablesA = A.TableNames(), tablesB = B.TableNames();
    // The engines may list their tables in different orders; sorting makes the lists comparable
    // and lets one loop open the same table on both sides.
    std::sort(tablesA.begin(), tablesA.end());
    std::sort(tablesB.begin(), tablesB.end());
    if (tablesA != tablesB) {
        std::string a, b;
        for (const auto& t : tablesA) a += (a.empty() ? "" : ",") + t;
        for (const auto& t : tablesB) b += (b.empty() ? "" : ",") + t;
        return "tables " + a + " / " + b;
    }
    // The lists are equal here, so each name exists on both sides.
    for (const std::string& table : tablesA) {
        const TTableInfo infoA = A.OpenTable(table);
        const TTableInfo infoB = B.OpenTable(table);
        const std::string definitions = DefinitionDifference(infoA, infoB);
        if (!definitions.empty()) return "table " + table + ": " + definitions;
        // Records are counted from 1, as they are told to the user.
        int64_t record = 1;
        // Ends as soon as either side runs out. Both sides move together, so record n is always
        // compared with record n.
        for (; !A.Eof() && !B.Eof(); ++record, A.Next(), B.Next()) {
            const std::vector<TValue> a = A.Record(), b = B.Record();
            // One bound is enough: DefinitionDifference has already found the field counts equal.
            for (size_t f = 0; f < a.size(); ++f)
                if (a[f] != b[f])
                    return "table " + table + ", record #" + std::to_string(record) + ", field " +
                           infoA.Fields[f].Name + ": " + ValueDifference(a[f], b[f]);
            // Only a record that was equal in each field is counted.
            ++Result.Records;
        }
        // One side has records left. With 3 records in the first and 5 in the second, the loop
        // ends with record at 4, which exists only in the second.
        if (!A.Eof() || !B.Eof())
            return "table " + table + ": record #" + std::to_string(record) + " exists only in " +
                   (A.Eof() ? "the second" : "the first") + " database";
        A.CloseTable();
        B.CloseTable();
        ++Result.Tables;
    }
    return "";
}

}  // namespace

// False for a file that cannot be opened or has fewer than four bytes, as well as for one with
// another beginning; true says nothing about the rest of the file.
bool IsCurrentFormatFile(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    std::array<char, 4> head{};
    if (!in.read(head.data(), head.size())) return false;
    return head == std::array<char, 4>{'Q', 'R', 'D', '5'};
}

TCompareResult CompareDatabases(const TCompareSide& A, const TCompareSide& B) {
    // Declared before the readers, so it is destroyed after them and the components stay started
    // while the databases close.
    qr4::TQR4ComponentsStartupGuard started;
    TCompareResult result;
    std::unique_ptr<TReader> a, b;
    try {
        // The names differ so that the tables of each reader find their own database.
        a = OpenReader(A, "QRDCompareA");
        b = OpenReader(B, "QRDCompareB");
    } catch (const std::exception& e) {
        // When a is set, the first side did open and the failure belongs to the second.
        result.Difference = std::string("cannot open ") + (a ? B.File : A.File) + ": " + e.what();
        return result;
    }
    try {
        result.Difference = CompareOpened(*a, *b, result);
        // Set only after the comparison has run through, with or without a difference. An error on
        // the way leaves Opened and Equal unset and puts its text into Difference.
        result.Opened = true;
        result.Equal = result.Difference.empty();
    } catch (const std::exception& e) {
        result.Difference = std::string("error while comparing: ") + e.what();
    }
    return result;
}

}  // namespace converter
