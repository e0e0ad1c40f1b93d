#pragma once
// Damaged copies of a small current-format database: the database (three tables with
// primary and secondary indexes, compressed BLOBs, a varying text and a foreign key),
// the whole read of it through the dataset components (natural order and every index
// both ways, FindKey of every key, Locate, every BLOB), and the file's pages, to change
// them the way a disk, a copy or a crash does.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDPageManager.h"
#include "tests/qrd/components/ComponentsFixture.h"

namespace qrd::components_test {

inline constexpr int32_t CorruptClients = 120;
inline constexpr int32_t CorruptDocs = 24;
inline constexpr int32_t CorruptEvents = 300;
// The size of the two large BLOBs (documents 5 and 17), bzip2-compressed.
inline constexpr int32_t CorruptLargeBody = 40000;

inline std::u16string CorruptClientName(int32_t Id) {
    return u"Client " + platform::Utf8ToWide(std::to_string(Id * 7919 % 1000)) + u" \u00e9\u4e2d";
}
inline std::string CorruptCity(int32_t Id) { return "City " + std::to_string(Id % 13); }
inline std::string CorruptBody(int32_t Id) {
    const bool large = Id == 5 || Id == 17;
    std::string body;
    for (int32_t i = 0; static_cast<int32_t>(body.size()) < (large ? CorruptLargeBody : 200 + Id * 10); ++i)
        body += "line " + std::to_string(i) + " of document " + std::to_string(Id) + "\n";
    body.resize(large ? CorruptLargeBody : body.size());
    return body;
}

// Makes the database at Path.
//   clients (id PK_CLIENTS, cname wide string 40 IX_CNAME, city string 20 IX_CITY,
//            born date, balance double)
//   docs    (id PK_DOCS, client IX_CLIENT with FK_DOCS_CLIENT to clients, title string 30,
//            body BLOB compressed with bzip2)
//   events  (id PK_EVENTS, kind smallint IX_KIND, amount double, note fixed string 16)
inline void MakeCorruptFixture(const std::string& Path) {
    WithCoreSession(Path, true, [](TQRDLocalSession& Session) {
        {
            core_test::TTableDefs defs;
            defs.Field(u"id", aftInteger);
            defs.Field(u"cname", aftWideString, 40);
            defs.Field(u"city", aftString, 20);
            defs.Field(u"born", aftDate);
            defs.Field(u"balance", aftDouble);
            fk_test::AddPrimaryKey(defs, u"PK_CLIENTS", u"id");
            defs.NotNull(u"NN_CLIENTS_ID", u"id");
            defs.Index(u"IX_CNAME", {u"cname"});
            defs.Index(u"IX_CITY", {u"city"});
            local_test::CreateTable(Session, u"clients", defs);
        }
        {
            core_test::TTableDefs defs;
            defs.Field(u"id", aftInteger);
            defs.Field(u"client", aftInteger);
            defs.Field(u"title", aftString, 30);
            TQRDFieldDef* body = defs.Field(u"body", aftMemo);
            body->BLOBCompressionAlgorithm = qcaBZIP;
            body->BLOBCompressionMode = 6;
            fk_test::AddPrimaryKey(defs, u"PK_DOCS", u"id");
            defs.Index(u"IX_CLIENT", {u"client"});
            fk_test::AddKey(defs, u"FK_DOCS_CLIENT", {u"client"}, u"clients");
            local_test::CreateTable(Session, u"docs", defs);
        }
        {
            core_test::TTableDefs defs;
            defs.Field(u"id", aftInteger);
            defs.Field(u"kind", aftSmallint);
            defs.Field(u"amount", aftDouble);
            defs.Field(u"note", aftChar, 16);
            fk_test::AddPrimaryKey(defs, u"PK_EVENTS", u"id");
            defs.Index(u"IX_KIND", {u"kind"});
            local_test::CreateTable(Session, u"events", defs);
        }
        const auto post = [](local_test::Cursor& C) {
            C->InternalPost(true);
            if (C->ErrorCode() != 0) throw std::runtime_error(platform::WideToUtf8(C->ErrorMessage()));
        };
        {
            local_test::Cursor c(Session, u"clients");
            c.Open();
            for (int32_t id = 1; id <= CorruptClients; ++id) {
                uint8_t* record = c.NewRecord();
                c.SetInt(0, id);
                const TQRDFieldDef* cname = c->FieldDefs()->FieldDef(1);
                const std::u16string name = CorruptClientName(id);
                for (size_t i = 0; i < name.size(); ++i) {
                    record[cname->MemoryOffset + 2 * i] = static_cast<uint8_t>(name[i]);
                    record[cname->MemoryOffset + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
                }
                core_test::TRecord::SetNullAt(record, 1, false);
                c.SetText(2, CorruptCity(id));
                const int32_t born = DayNumber(1950 + id % 50, 1 + id % 12, 1 + id % 28);
                c->SetFieldData(3, &born, record);
                const double balance = id * 10.25 - 300;
                c->SetFieldData(4, &balance, record);
                post(c);
            }
            c->CloseTable();
        }
        {
            local_test::Cursor c(Session, u"docs");
            c.Open();
            for (int32_t id = 1; id <= CorruptDocs; ++id) {
                c.NewRecord();
                c.SetInt(0, id);
                c.SetInt(1, 1 + id * 5 % CorruptClients);
                c.SetText(2, "Document " + std::to_string(id));
                const std::string body = CorruptBody(id);
                TQRDStream* stream = c->InternalCreateBlobStream(true, 3, bomWrite);
                stream->WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
                c->InternalCloseBLOB(3);
                post(c);
            }
            c->CloseTable();
        }
        {
            local_test::Cursor c(Session, u"events");
            c.Open();
            for (int32_t id = 1; id <= CorruptEvents; ++id) {
                uint8_t* record = c.NewRecord();
                c.SetInt(0, id);
                c.SetInt(1, id % 7);
                const double amount = id * 0.5;
                c->SetFieldData(2, &amount, record);
                const std::string note = "note " + std::to_string(id);
                c->SetFieldData(3, note.c_str(), record);
                post(c);
            }
            c->CloseTable();
        }
    });
}

// What one whole read gives: each read's rows (every field as text, "~" for NULL).
struct TableRead {
    std::map<std::string, std::vector<std::string>> Reads;
    bool operator==(const TableRead&) const = default;
};

// The tables, their indexes (the first is the primary one, on "id"), a key count for
// FindKey and a field and values for Locate.
struct CorruptTableSpec {
    std::u16string Name;
    std::vector<std::u16string> Indexes;
    int32_t Keys;
    std::u16string LocateField;
    std::vector<std::string> LocateValues;
};

inline const std::vector<CorruptTableSpec>& CorruptTables() {
    static const std::vector<CorruptTableSpec> tables{
        {u"clients", {u"PK_CLIENTS", u"IX_CNAME", u"IX_CITY"}, CorruptClients, u"city", {"City 3", "City 12", "none"}},
        {u"docs", {u"PK_DOCS", u"IX_CLIENT"}, CorruptDocs, u"title", {"Document 5", "Document 24", "none"}},
        {u"events", {u"PK_EVENTS", u"IX_KIND"}, CorruptEvents, u"note", {"note 7", "note 300", "none"}},
    };
    return tables;
}

inline std::string RowText(TQRDTable& Table) {
    std::string row;
    for (int i = 0; i < Table.Fields().Count(); ++i) {
        platform::TField* field = Table.Fields()[i];
        row += field->IsNull() ? std::string("~") : platform::WideToUtf8(field->AsString());
        row += '|';
    }
    return row;
}

// Reads the whole database at Path; raises what the engine raises.
inline TableRead ReadWholeDatabase(const std::string& Path) {
    TableRead result;
    TQRDDatabase database(nullptr);
    database.SetDatabaseName("corrupt");
    database.SetDatabaseFileNameAnsi(Path);
    database.Open();
    for (const CorruptTableSpec& shape : CorruptTables()) {
        TQRDTable table(nullptr);
        table.SetDatabaseName("corrupt");
        table.SetTableName(shape.Name);
        table.Open();
        const std::string name = platform::WideToUtf8(shape.Name);
        std::vector<std::u16string> orders{u""};
        orders.insert(orders.end(), shape.Indexes.begin(), shape.Indexes.end());
        for (const std::u16string& index : orders) {
            table.SetIndexName(index);
            std::vector<std::string>& forward = result.Reads[name + " " + platform::WideToUtf8(index) + " forward"];
            for (table.First(); !table.Eof(); table.Next()) forward.push_back(RowText(table));
            std::vector<std::string>& backward = result.Reads[name + " " + platform::WideToUtf8(index) + " backward"];
            for (table.Last(); !table.BOF(); table.Prior()) backward.push_back(RowText(table));
        }
        table.SetIndexName(shape.Indexes.front());
        std::vector<std::string>& found = result.Reads[name + " FindKey"];
        // The keys at both ends, one past each, and every seventh between.
        for (int32_t id = 0; id <= shape.Keys + 1; id += id < 2 || id >= shape.Keys - 1 ? 1 : 7) {
            const std::vector<platform::Variant> key{platform::Variant::FromInt32(id)};
            found.push_back(table.FindKey(key) ? RowText(table) : "missing");
        }
        table.SetIndexName(u"");
        std::vector<std::string>& located = result.Reads[name + " Locate"];
        for (const std::string& value : shape.LocateValues)
            located.push_back(table.Locate(shape.LocateField, platform::Variant::FromAnsiString(value), {})
                                  ? RowText(table)
                                  : "missing");
        table.Close();
    }
    database.Close();
    return result;
}

// ---- The file ----------------------------------------------------------------------

inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The pages of a file's bytes: where the first lies, their size, and per page its
// header's type, owner and next page.
struct FilePages {
    explicit FilePages(const std::vector<uint8_t>& Bytes) {
        std::memcpy(&PageSize, Bytes.data() + QRDDBHeaderPageSizeOffset, sizeof PageSize);
        First = QRDDBDefaultHeaderSize;
        while (First + 4 <= Bytes.size() && std::memcmp(Bytes.data() + First, QRDPageSignature, 4) != 0) ++First;
        Count = static_cast<int32_t>((Bytes.size() - First) / PageSize);
        for (int32_t p = 0; p < Count; ++p) {
            const uint8_t* page = Bytes.data() + Offset(p);
            uint16_t type = 0;
            int32_t owner = 0;
            std::memcpy(&type, page + QRDPageHeaderPageTypeOffset, sizeof type);
            std::memcpy(&owner, page + 8, sizeof owner);
            Types.push_back(type);
            Owners.push_back(owner);
        }
    }
    size_t Offset(int32_t PageNo) const { return First + static_cast<size_t>(PageNo) * PageSize; }
    // The pages of one type, optionally of one owner.
    std::vector<int32_t> OfType(uint16_t Type, int32_t Owner = -1) const {
        std::vector<int32_t> pages;
        for (int32_t p = 0; p < Count; ++p)
            if (Types[p] == Type && (Owner == -1 || Owners[p] == Owner)) pages.push_back(p);
        return pages;
    }

    uint16_t PageSize = 0;
    size_t First = 0;
    int32_t Count = 0;
    std::vector<uint16_t> Types;
    std::vector<int32_t> Owners;
};

// Where Needle's UTF-16 form, preceded by its byte length, lies in Bytes: the offset
// of the first byte after it (a stored definition's object id follows); npos when absent.
inline size_t FindStoredName(const std::vector<uint8_t>& Bytes, const std::u16string& Name, size_t From = 0) {
    std::vector<uint8_t> needle(4);
    const auto length = static_cast<int32_t>(Name.size() * 2);
    std::memcpy(needle.data(), &length, 4);
    for (char16_t c : Name) {
        needle.push_back(static_cast<uint8_t>(c));
        needle.push_back(static_cast<uint8_t>(c >> 8));
    }
    const auto it = std::search(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Bytes.end(), needle.begin(),
                                needle.end());
    return it == Bytes.end() ? std::string::npos : static_cast<size_t>(it - Bytes.begin()) + needle.size();
}

}  // namespace qrd::components_test
