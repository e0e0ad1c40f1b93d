#pragma once
// Damaged copies of a small format-4 database: the database (three tables with primary
// and secondary indexes, compressed BLOBs, varying texts), the whole read of it through
// the dataset components (natural order and every index both ways, FindKey of every
// key, Locate, every BLOB), and the file's pages, to change them the way a disk, a copy
// or a crash does.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Table.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {

inline constexpr int32_t CorruptClients = 120;
inline constexpr int32_t CorruptDocs = 24;
inline constexpr int32_t CorruptEvents = 300;
// The size of the two large BLOBs (documents 5 and 17), bzip2-compressed.
inline constexpr int32_t CorruptLargeBody = 40000;

inline std::u16string CorruptClientName(int32_t Id) {
    return u"Client " + platform::Utf8ToWide(std::to_string(Id * 7919 % 1000)) + u" \u00e9\u00fc";
}
inline std::string CorruptCity(int32_t Id) { return "City " + std::to_string(Id % 13); }
// A large body is words of letters drawn at random, so that it stays larger than a page
// once compressed.
inline std::string CorruptBody(int32_t Id) {
    const bool large = Id == 5 || Id == 17;
    std::string body;
    uint32_t draw = static_cast<uint32_t>(Id);
    for (int32_t i = 0; static_cast<int32_t>(body.size()) < (large ? CorruptLargeBody : 200 + Id * 10); ++i) {
        body += "line " + std::to_string(i) + " of document " + std::to_string(Id);
        for (int k = 0; large && k < 40; ++k) {
            draw = draw * 1103515245u + 12345u;
            body += k % 6 == 5 ? ' ' : static_cast<char>('a' + (draw >> 16) % 26);
        }
        body += "\n";
    }
    body.resize(large ? CorruptLargeBody : body.size());
    return body;
}

// Makes the database at Path (4096-byte pages).
//   CLIENTS (ID PK_CLIENTS, CNAME wide string 40 IX_CNAME, CITY string 20 IX_CITY,
//            BORN date, BALANCE double)
//   DOCS    (ID PK_DOCS, CLIENT IX_CLIENT, TITLE string 30, BODY memo compressed with bzip2)
//   EVENTS  (ID PK_EVENTS, KIND smallint IX_KIND, AMOUNT double, NOTE fixed string 16)
inline void MakeCorruptFixture(const std::string& Path) {
    MakeDatabase(Path);
    auto database = NewDatabase("MAKE", Path);
    database->Open();
    const auto make = [](const std::string& Name, const std::function<void(TQR4Table&)>& Define) {
        auto table = NewTable("MAKE", Name);
        Define(*table);
        table->CreateTable();
    };
    make("CLIENTS", [](TQR4Table& T) {
        T.AdvFieldDefs().Add("ID", aftInteger);
        T.AdvFieldDefs().Add("CNAME", aftWideString, 40);
        T.AdvFieldDefs().Add("CITY", aftString, 20);
        T.AdvFieldDefs().Add("BORN", aftDate);
        T.AdvFieldDefs().Add("BALANCE", aftDouble);
        T.IndexDefs().Add(u"PK_CLIENTS", u"ID", {platform::ixPrimary, platform::ixUnique});
        T.IndexDefs().Add(u"IX_CNAME", u"CNAME", {});
        T.IndexDefs().Add(u"IX_CITY", u"CITY", {});
    });
    make("DOCS", [](TQR4Table& T) {
        T.AdvFieldDefs().Add("ID", aftInteger);
        T.AdvFieldDefs().Add("CLIENT", aftInteger);
        T.AdvFieldDefs().Add("TITLE", aftString, 30);
        TQR4AdvFieldDef* body = T.AdvFieldDefs().Add("BODY", aftMemo);
        body->BlobCompressionAlgorithm = caBZIP;
        body->BlobCompressionMode = 6;
        T.IndexDefs().Add(u"PK_DOCS", u"ID", {platform::ixPrimary, platform::ixUnique});
        T.IndexDefs().Add(u"IX_CLIENT", u"CLIENT", {});
    });
    make("EVENTS", [](TQR4Table& T) {
        T.AdvFieldDefs().Add("ID", aftInteger);
        T.AdvFieldDefs().Add("KIND", aftSmallint);
        T.AdvFieldDefs().Add("AMOUNT", aftDouble);
        T.AdvFieldDefs().Add("NOTE", aftChar, 16);
        T.IndexDefs().Add(u"PK_EVENTS", u"ID", {platform::ixPrimary, platform::ixUnique});
        T.IndexDefs().Add(u"IX_KIND", u"KIND", {});
    });
    const auto fill = [](const std::string& Name, int32_t Count, const std::function<void(TQR4Table&, int32_t)>& Set) {
        auto table = NewTable("MAKE", Name);
        table->Open();
        for (int32_t id = 1; id <= Count; ++id) {
            table->Append();
            table->FieldByName(u"ID")->SetAsInteger(id);
            Set(*table, id);
            table->Post();
        }
        table->Close();
    };
    fill("CLIENTS", CorruptClients, [](TQR4Table& T, int32_t Id) {
        T.FieldByName(u"CNAME")->SetAsString(CorruptClientName(Id));
        T.FieldByName(u"CITY")->SetAsString(platform::Utf8ToWide(CorruptCity(Id)));
        T.FieldByName(u"BORN")->SetAsDateTime(platform::EncodeDate(1950 + Id % 50, 1 + Id % 12, 1 + Id % 28));
        T.FieldByName(u"BALANCE")->SetAsFloat(Id * 10.25 - 300);
    });
    fill("DOCS", CorruptDocs, [](TQR4Table& T, int32_t Id) {
        T.FieldByName(u"CLIENT")->SetAsInteger(1 + Id * 5 % CorruptClients);
        T.FieldByName(u"TITLE")->SetAsString(platform::Utf8ToWide("Document " + std::to_string(Id)));
        T.FieldByName(u"BODY")->SetAsString(platform::Utf8ToWide(CorruptBody(Id)));
    });
    fill("EVENTS", CorruptEvents, [](TQR4Table& T, int32_t Id) {
        T.FieldByName(u"KIND")->SetAsInteger(Id % 7);
        T.FieldByName(u"AMOUNT")->SetAsFloat(Id * 0.5);
        T.FieldByName(u"NOTE")->SetAsString(platform::Utf8ToWide("note " + std::to_string(Id)));
    });
    database->Close();
}

// What one whole read gives: each read's rows (every field as text, "~" for NULL).
struct TableRead {
    std::map<std::string, std::vector<std::string>> Reads;
    bool operator==(const TableRead&) const = default;
};

// The tables, their indexes (the first is the primary one, on ID), a key count for
// FindKey and a field and values for Locate.
struct CorruptTableSpec {
    std::string Name;
    std::vector<std::string> Indexes;
    int32_t Keys;
    std::u16string LocateField;
    std::vector<std::string> LocateValues;
};

inline const std::vector<CorruptTableSpec>& CorruptTables() {
    static const std::vector<CorruptTableSpec> tables{
        {"CLIENTS", {"PK_CLIENTS", "IX_CNAME", "IX_CITY"}, CorruptClients, u"CITY", {"City 3", "City 12", "none"}},
        {"DOCS", {"PK_DOCS", "IX_CLIENT"}, CorruptDocs, u"TITLE", {"Document 5", "Document 24", "none"}},
        {"EVENTS", {"PK_EVENTS", "IX_KIND"}, CorruptEvents, u"NOTE", {"note 7", "note 300", "none"}},
    };
    return tables;
}

inline std::string RowText(TQR4Table& Table) {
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
    auto database = NewDatabase("CORRUPT", Path);
    database->Open();
    for (const CorruptTableSpec& shape : CorruptTables()) {
        auto table = NewTable("CORRUPT", shape.Name);
        table->Open();
        std::vector<std::string> orders{""};
        orders.insert(orders.end(), shape.Indexes.begin(), shape.Indexes.end());
        for (const std::string& index : orders) {
            table->SetIndexName(index);
            std::vector<std::string>& forward = result.Reads[shape.Name + " " + index + " forward"];
            for (table->First(); !table->Eof(); table->Next()) forward.push_back(RowText(*table));
            std::vector<std::string>& backward = result.Reads[shape.Name + " " + index + " backward"];
            for (table->Last(); !table->BOF(); table->Prior()) backward.push_back(RowText(*table));
        }
        table->SetIndexName(shape.Indexes.front());
        std::vector<std::string>& found = result.Reads[shape.Name + " FindKey"];
        // The keys at both ends, one past each, and every seventh between.
        for (int32_t id = 0; id <= shape.Keys + 1; id += id < 2 || id >= shape.Keys - 1 ? 1 : 7) {
            const TQR4Table::TValues key{platform::Variant::FromInt32(id)};
            found.push_back(table->FindKey(key) ? RowText(*table) : "missing");
        }
        table->SetIndexName("");
        std::vector<std::string>& located = result.Reads[shape.Name + " Locate"];
        for (const std::string& value : shape.LocateValues)
            located.push_back(table->Locate(shape.LocateField, platform::Variant::FromAnsiString(value), {})
                                  ? RowText(*table)
                                  : "missing");
        table->Close();
    }
    database->Close();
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

// The pages of a file's bytes (4096 bytes each): where the first lies, and per page its
// header's type and owner (an index node has no page header: type 0xFFFF).
struct FilePages {
    static constexpr uint32_t PageSize = 4096;
    explicit FilePages(const std::vector<uint8_t>& Bytes) {
        // The first page is the first that starts with the page signature.
        First = 0;
        while (First + 4 <= Bytes.size() && std::memcmp(Bytes.data() + First, QR4PageSignature.data(), 4) != 0) ++First;
        Count = static_cast<int32_t>((Bytes.size() - First) / PageSize);
        for (int32_t p = 0; p < Count; ++p) {
            const uint8_t* page = Bytes.data() + Offset(p);
            uint16_t type = 0xFFFF;
            int32_t owner = 0;
            if (std::memcmp(page, QR4PageSignature.data(), 4) == 0) {
                std::memcpy(&type, page + 8, sizeof type);
                std::memcpy(&owner, page + 22, sizeof owner);
            }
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

    size_t First = 0;
    int32_t Count = 0;
    std::vector<uint16_t> Types;
    std::vector<int32_t> Owners;
};

// Where a stored name (its length byte, then its ANSI bytes) lies in Bytes: the offset
// of the first byte after it; npos when absent.
inline size_t FindStoredName(const std::vector<uint8_t>& Bytes, const std::string& Name, size_t From = 0) {
    std::vector<uint8_t> needle{static_cast<uint8_t>(Name.size())};
    needle.insert(needle.end(), Name.begin(), Name.end());
    const auto it = std::search(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Bytes.end(), needle.begin(),
                                needle.end());
    return it == Bytes.end() ? std::string::npos : static_cast<size_t>(it - Bytes.begin()) + needle.size();
}

}  // namespace qr4::components_test
