// Damaged tables of the older engine: each copy of a small database with one change (a
// byte of a definition, a page header, a row, an index node, a data item, a count; two
// pages swapped) is opened and read whole. The only outcomes allowed are the original
// read, an engine error, or values inside records or BLOBs that differ; never a
// sanitizer report, a hang, a shorter read without an error or a foreign record.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Except.h"
#include "tests/qr4/components/CorruptTableSupport.h"

namespace qr4::components_test {
namespace {

// What a read of a damaged copy gave.
struct Outcome {
    enum Kind { Same, EngineError, ValuesDiffer, Shorter, OtherError } What = Same;
    int32_t Code = 0;
    std::string Message;
};

std::string KindName(Outcome::Kind Kind) {
    switch (Kind) {
        case Outcome::Same: return "the original read";
        case Outcome::EngineError: return "an engine error";
        case Outcome::ValuesDiffer: return "values that differ";
        case Outcome::Shorter: return "a read of other records without an error";
        case Outcome::OtherError: return "an error of another kind";
    }
    return "?";
}

// The same reads with as many rows each, and the same keys found: only values differ.
// Answers "" when so, else the first read that differs otherwise.
std::string OtherThanValues(const TableRead& Original, const TableRead& Read) {
    for (const auto& [name, rows] : Original.Reads) {
        const auto it = Read.Reads.find(name);
        if (it == Read.Reads.end()) return name + ": not read";
        if (it->second.size() != rows.size())
            return name + ": " + std::to_string(it->second.size()) + " rows instead of " + std::to_string(rows.size());
        if (name.ends_with("FindKey") || name.ends_with("Locate"))
            for (size_t i = 0; i < rows.size(); ++i)
                if ((rows[i] == "missing") != (it->second[i] == "missing"))
                    return name + " " + std::to_string(i) + ": " + it->second[i] + " instead of " + rows[i];
    }
    return {};
}

class CorruptTables : public ComponentsTest {
protected:
    static void SetUpTestSuite() {
        StartComponents();
        Suite() = std::make_unique<platform_test::TempFolder>();
        MakeCorruptFixture(FixturePath());
        Original() = std::make_unique<TableRead>(ReadWholeDatabase(FixturePath()));
        Bytes() = ReadFileBytes(FixturePath());
        StopComponents();
    }
    static void TearDownTestSuite() {
        Original().reset();
        Suite().reset();
    }

    static std::string FixturePath() { return *Suite() / "corrupt.qr4"; }
    static std::vector<uint8_t>& Bytes() {
        static std::vector<uint8_t> bytes;
        return bytes;
    }
    static std::unique_ptr<TableRead>& Original() {
        static std::unique_ptr<TableRead> read;
        return read;
    }

    // Writes the changed bytes to a copy and reads it whole.
    Outcome ReadChanged(const std::vector<uint8_t>& Changed) {
        const std::string path = Path("damaged.qr4");
        WriteFileBytes(path, Changed);
        Outcome outcome;
        try {
            const TableRead read = ReadWholeDatabase(path);
            if (read == *Original()) {
                outcome.What = Outcome::Same;
            } else {
                outcome.Message = OtherThanValues(*Original(), read);
                outcome.What = outcome.Message.empty() ? Outcome::ValuesDiffer : Outcome::Shorter;
            }
        } catch (const EQR4Exception& e) {
            outcome = {Outcome::EngineError, e.NativeError, e.what()};
        } catch (const std::exception& e) {
            outcome = {Outcome::OtherError, 0, e.what()};
            // The database component carries an open's engine error in its own
            // ("Database open error: ... - Native error: 11289").
            const std::string message = e.what();
            const size_t at = message.rfind("Native error: ");
            if (message.starts_with("Database open error: ") && at != std::string::npos)
                outcome = {Outcome::EngineError, std::atoi(message.c_str() + at + 14), message};
        }
        // A failed read may leave the session's database open: the next copy starts afresh.
        StopComponents();
        StartComponents();
        return outcome;
    }

private:
    static std::unique_ptr<platform_test::TempFolder>& Suite() {
        static std::unique_ptr<platform_test::TempFolder> folder;
        return folder;
    }
};

TEST_F(CorruptTables, TheFixtureReadsWhole) {
    const TableRead& read = *Original();
    EXPECT_EQ(read.Reads.at("CLIENTS  forward").size(), static_cast<size_t>(CorruptClients));
    EXPECT_EQ(read.Reads.at("CLIENTS IX_CNAME backward").size(), static_cast<size_t>(CorruptClients));
    EXPECT_EQ(read.Reads.at("DOCS PK_DOCS forward").size(), static_cast<size_t>(CorruptDocs));
    EXPECT_EQ(read.Reads.at("EVENTS IX_KIND forward").size(), static_cast<size_t>(CorruptEvents));
    EXPECT_NE(read.Reads.at("DOCS PK_DOCS forward")[4].find(CorruptBody(5)), std::string::npos);
    EXPECT_NE(read.Reads.at("DOCS FindKey")[1], "missing");
    EXPECT_EQ(read.Reads.at("CLIENTS FindKey").front(), "missing");
    EXPECT_EQ(read.Reads.at("EVENTS Locate")[1].substr(0, 4), "300|");
    EXPECT_EQ(ReadChanged(Bytes()).What, Outcome::Same);
}

// The byte offset of a stored field definition's parts, after its name.
constexpr size_t DefBaseType = 4, DefAdvancedType = 5, DefFieldSize = 6, DefBLOBCompression = 10,
                 DefBLOBBlockSize = 12;

struct Mutation {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    int32_t Code;  // the engine error expected; 0 for any engine error; -1: the read stays whole
};

// A count the file holds twice that only counts: the walks go by the row pages and their
// page-map values, so the read is whole whatever the other count says. (The engine's own
// failed writes can leave these counts apart, so their disagreement is not refused.)
constexpr int32_t ReadStaysWhole = -1;
// A damage no read detects: the read gives other values or fewer rows, without an error.
constexpr int32_t Undetected = -2;

// Reads each mutation's copy of Original and expects its outcome: the engine error of its code (0: any
// engine error), the original read or an engine error (ReadStaysWhole), or other data
// without an error (Undetected).
void ExpectOutcomes(const std::vector<Mutation>& Mutations, const std::vector<uint8_t>& Original,
                    const std::function<Outcome(const std::vector<uint8_t>&)>& Read) {
    for (const Mutation& m : Mutations) {
        std::vector<uint8_t> changed = Original;
        m.Change(changed);
        const Outcome outcome = Read(changed);
        const std::string shown = std::string(m.Name) + ": " + KindName(outcome.What) + " " + outcome.Message;
        if (m.Code == ReadStaysWhole) {
            EXPECT_TRUE(outcome.What == Outcome::Same || outcome.What == Outcome::EngineError) << shown;
        } else if (m.Code == Undetected) {
            EXPECT_TRUE(outcome.What == Outcome::ValuesDiffer || outcome.What == Outcome::Shorter) << shown;
        } else {
            EXPECT_EQ(outcome.What, Outcome::EngineError) << shown;
            if (m.Code != 0) {
                EXPECT_EQ(outcome.Code, m.Code) << shown;
            }
        }
    }
}

void PutInt32(std::vector<uint8_t>& Bytes, size_t At, int32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); }
int32_t GetInt32(const std::vector<uint8_t>& Bytes, size_t At) {
    int32_t value = 0;
    std::memcpy(&value, Bytes.data() + At, 4);
    return value;
}

// The stored definition of the field Name (its first occurrence on a metadata page).
size_t FieldDefAt(const std::vector<uint8_t>& Bytes, const std::string& Name) {
    const FilePages pages(Bytes);
    for (const int32_t p : pages.OfType(QR4PageTypeIDTableMetadata)) {
        const size_t at = FindStoredName(Bytes, Name, pages.Offset(p));
        if (at != std::string::npos && at < pages.Offset(p) + FilePages::PageSize) return at;
    }
    throw std::runtime_error("no stored field definition " + Name);
}

constexpr size_t PageData = QR4DiskPageHeaderSize;

// The id of the table whose definitions hold the field Name.
int32_t TableIdOf(const std::vector<uint8_t>& Bytes, const std::string& Field) {
    const FilePages pages(Bytes);
    return pages.Owners[(FieldDefAt(Bytes, Field) - pages.First) / FilePages::PageSize];
}

int32_t FirstPage(const std::vector<uint8_t>& Bytes, uint16_t Type, int32_t Owner) {
    const std::vector<int32_t> found = FilePages(Bytes).OfType(Type, Owner);
    if (found.empty()) throw std::runtime_error("no page of type " + std::to_string(Type));
    return found.front();
}

// A leaf of a B-tree with entries: a page without the page signature whose node header
// says leaf.
int32_t FirstLeaf(const std::vector<uint8_t>& Bytes) {
    const FilePages pages(Bytes);
    for (int32_t p = 0; p < pages.Count; ++p) {
        const uint8_t* page = Bytes.data() + pages.Offset(p);
        if (pages.Types[p] == 0xFFFF && page[1] == 1 && page[14] + page[15] > 0) return p;
    }
    throw std::runtime_error("no B-tree leaf");
}

// A node of the index with the longest keys (IX_CNAME): its inner root, or a leaf that
// is not the first (its first key has a separator above it).
int32_t WideNameNode(const std::vector<uint8_t>& Bytes, bool Root) {
    const FilePages pages(Bytes);
    int32_t found = -1;
    uint16_t longest = 0;
    for (int32_t p = 0; p < pages.Count; ++p) {
        const uint8_t* page = Bytes.data() + pages.Offset(p);
        if (pages.Types[p] != 0xFFFF || page[0] > 1 || page[1] > 1) continue;
        uint16_t keySize = 0;
        std::memcpy(&keySize, page + 12, 2);
        int32_t left = 0;
        std::memcpy(&left, page + 2, 4);
        const bool wanted = Root ? page[0] == 1 && page[1] == 0 : page[0] == 0 && page[1] == 1 && left != -1;
        if (wanted && keySize > longest) {
            longest = keySize;
            found = p;
        }
    }
    if (found == -1) throw std::runtime_error("no node of the wide-name index");
    return found;
}

// The first text byte of entry Entry's key in a node of the wide-name index (after the
// key's NULL flag), -1 for the node's last entry: the 'C' of "Client".
size_t WideNameKeyTextAt(const std::vector<uint8_t>& Bytes, int32_t Page, int32_t Entry) {
    const FilePages pages(Bytes);
    const size_t node = pages.Offset(Page);
    uint16_t keySize = 0, prefixSize = 0, count = 0;
    std::memcpy(&keySize, Bytes.data() + node + 12, 2);
    std::memcpy(&count, Bytes.data() + node + 14, 2);
    std::memcpy(&prefixSize, Bytes.data() + node + 16, 2);
    const size_t entrySize = keySize + (Bytes[node + 1] == 1 ? 6u : 4u);
    const size_t entry = Entry >= 0 ? static_cast<size_t>(Entry) : static_cast<size_t>(count - 1);
    const size_t at = node + 18 + prefixSize + entry * entrySize + 1;
    if (Bytes[at] != 'C') throw std::runtime_error("no client name at the key");
    return at;
}

void SwapPages(std::vector<uint8_t>& Bytes, int32_t A, int32_t B) {
    const FilePages pages(Bytes);
    std::swap_ranges(Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(A)),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(A) + FilePages::PageSize),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(B)));
}

// The first pages of one type of the tables of two fields swapped.
void SwapFirstPages(std::vector<uint8_t>& Bytes, uint16_t Type, const std::string& FieldA, const std::string& FieldB) {
    SwapPages(Bytes, FirstPage(Bytes, Type, TableIdOf(Bytes, FieldA)), FirstPage(Bytes, Type, TableIdOf(Bytes, FieldB)));
}

// A byte in the middle of the first chained data item of the table of Field (a large
// BLOB's compressed bytes).
size_t LargeItemDataAt(const std::vector<uint8_t>& Bytes, const std::string& Field) {
    const FilePages pages(Bytes);
    return pages.Offset(FirstPage(Bytes, PageTypeIDTableDataLarge, TableIdOf(Bytes, Field))) + PageData + 2000;
}

// EVENTS' record count in its page-map file: after the file's internal header, the
// items' counts (the events table's rows lie in one range).
size_t StoredRecordCountAt(const std::vector<uint8_t>& Bytes) {
    const FilePages pages(Bytes);
    const size_t map = pages.Offset(FirstPage(Bytes, PageTypeIDTablePFSMap, TableIdOf(Bytes, "KIND")));
    for (size_t at = map + PageData; at + 8 < map + FilePages::PageSize; ++at)
        if (GetInt32(Bytes, at) == CorruptEvents) return at;
    throw std::runtime_error("no stored record count");
}

TEST_F(CorruptTables, EachKindOfDamageIsRefusedWithItsError) {
    const std::vector<Mutation> mutations{
        // The definitions: a type or size that the stored sizes contradict.
        {"wide string's type changed to Single",
         [](auto& b) { b[FieldDefAt(b, "CNAME") + DefAdvancedType] = aftSingle; }, 10188},
        {"wide string's type changed to Extended",
         [](auto& b) { b[FieldDefAt(b, "CNAME") + DefAdvancedType] = aftExtended; }, 10188},
        {"wide string's type changed to TimeStamp",
         [](auto& b) { b[FieldDefAt(b, "CNAME") + DefAdvancedType] = aftTimeStamp; }, 10188},
        {"smallint's type changed to Boolean", [](auto& b) { b[FieldDefAt(b, "KIND") + DefAdvancedType] = aftBoolean; },
         10188},
        {"unknown type", [](auto& b) { b[FieldDefAt(b, "BALANCE") + DefAdvancedType] = 0x7F; }, 10188},
        {"unknown storage type", [](auto& b) { b[FieldDefAt(b, "BALANCE") + DefBaseType] = 0x7F; }, 10187},
        {"string size of 2^28 characters", [](auto& b) { PutInt32(b, FieldDefAt(b, "CITY") + DefFieldSize, 1 << 28); },
         10189},
        {"string size of 16,777,256 characters",
         [](auto& b) { PutInt32(b, FieldDefAt(b, "NOTE") + DefFieldSize, 16777256); }, 10189},
        {"negative string size", [](auto& b) { PutInt32(b, FieldDefAt(b, "TITLE") + DefFieldSize, -5); }, 10189},
        // A BLOB field's compression and block size.
        {"unknown BLOB compression",
         [](auto& b) { b[FieldDefAt(b, "BODY") + DefBLOBCompression] = 0x7F; }, 10192},
        {"BLOB block size 0", [](auto& b) { PutInt32(b, FieldDefAt(b, "BODY") + DefBLOBBlockSize, 0); }, 10194},
        {"negative BLOB block size",
         [](auto& b) { PutInt32(b, FieldDefAt(b, "BODY") + DefBLOBBlockSize, -4096); }, 10194},
        // The file header's page size (bytes 14-15): pages whose data cannot hold an
        // internal file's header.
        {"page size 41",
         [](auto& b) {
             b[14] = 41;
             b[15] = 0;
         },
         11289},
        {"page size 42",
         [](auto& b) {
             b[14] = 42;
             b[15] = 0;
         },
         11289},
        // A definition stream whose chain of pages loops.
        {"the definitions' page chain points at itself",
         [](auto& b) {
             const FilePages pages(b);
             const auto page = static_cast<int32_t>((FieldDefAt(b, "CNAME") - pages.First) / FilePages::PageSize);
             // The file's size (after its "QRSF") made three pages' worth, so that the
             // chain is followed.
             PutInt32(b, pages.Offset(page) + PageData + 4, 3 * (FilePages::PageSize - PageData));
             PutInt32(b, pages.Offset(page) + 10, page);
         },
         10663},
        // A page that cannot be read as what it should be.
        {"a row page overwritten",
         [](auto& b) {
             const FilePages pages(b);
             const int32_t page = FirstPage(b, PageTypeIDTableRows, TableIdOf(b, "KIND"));
             std::memset(b.data() + pages.Offset(page), 0xEE, FilePages::PageSize);
         },
         0},
        // Pages of another table.
        {"row pages of two tables swapped", [](auto& b) { SwapFirstPages(b, PageTypeIDTableRows, "KIND", "CNAME"); },
         0},
        {"a row page's slot bitmap changed",
         [](auto& b) {
             const FilePages pages(b);
             b[pages.Offset(FirstPage(b, PageTypeIDTableRows, TableIdOf(b, "KIND"))) + PageData] ^= 0x01;
         },
         0},
        // A row page's count in its page map (the same count as its slot bitmap's).
        {"a table page map's slot value changed",
         [](auto& b) {
             const FilePages pages(b);
             const size_t map = pages.Offset(FirstPage(b, PageTypeIDTablePFS, TableIdOf(b, "KIND"))) + PageData;
             const int32_t rows = FirstPage(b, PageTypeIDTableRows, TableIdOf(b, "KIND"));
             b[map + 2 * static_cast<size_t>(rows)] -= 1;
         },
         ReadStaysWhole},
        // An index node.
        {"a leaf's entry count beyond its page",
         [](auto& b) {
             const FilePages pages(b);
             const size_t leaf = pages.Offset(FirstLeaf(b));
             b[leaf + 14] = 0xFF;
             b[leaf + 15] = 0x7F;
         },
         20079},
        {"a primary key's bytes in a leaf changed out of order",
         [](auto& b) {
             // EVENTS' key 121 (a NULL byte, then the Int32; an entry of 11 bytes with
             // its record id) made 255: FindKey of 121 meets keys out of order in the
             // leaf where 121 belongs.
             const FilePages pages(b);
             const uint8_t key[] = {0, 121, 0, 0, 0}, before[] = {0, 120, 0, 0, 0};
             for (int32_t p = 0; p < pages.Count; ++p) {
                 if (pages.Types[p] != 0xFFFF || b[pages.Offset(p) + 1] != 1) continue;
                 const auto page = b.begin() + static_cast<std::ptrdiff_t>(pages.Offset(p));
                 const auto at = std::search(page + 29, page + FilePages::PageSize, key, key + 5);
                 if (at != page + FilePages::PageSize && std::equal(before, before + 5, at - 11)) {
                     at[1] = 255;
                     return;
                 }
             }
             throw std::runtime_error("no leaf entry of key 121");
         },
         20079},
        // Keys outside their parent's separators, whose order within the node holds.
        {"a leaf's first key below its parent's separator",
         [](auto& b) { b[WideNameKeyTextAt(b, WideNameNode(b, false), 0)] = 'A'; }, 20079},
        {"a separator above its child's first key",
         [](auto& b) { b[WideNameKeyTextAt(b, WideNameNode(b, true), -1)] = 'D'; }, 20079},
        // A compressed BLOB.
        {"a byte of the large BLOB's compressed data", [](auto& b) { b[LargeItemDataAt(b, "BODY")] ^= 0x55; }, 10087},
        // A table's record count in its page-map file (the sum of its row pages' counts).
        {"a table's stored record count",
         [](auto& b) { PutInt32(b, StoredRecordCountAt(b), CorruptEvents - 1); }, ReadStaysWhole},
        {"a table's record count in its page map beyond what its pages hold",
         [](auto& b) { PutInt32(b, StoredRecordCountAt(b), 2139062143); }, 10503},
        {"a table's name in the table list",
         [](auto& b) {
             const FilePages pages(b);
             const size_t list = pages.Offset(FirstPage(b, PageTypeIDTableList, -1));
             for (size_t at = list; at + 6 < list + FilePages::PageSize; ++at)
                 if (std::memcmp(b.data() + at, "EVENTS", 6) == 0) {
                     b[at] = 'F';
                     return;
                 }
             throw std::runtime_error("no table name EVENTS");
         },
         10797},
    };
    ExpectOutcomes(mutations, Bytes(), [this](const std::vector<uint8_t>& Changed) { return ReadChanged(Changed); });
}

// ---- Damages that once read as other data ----------------------------------------------

int32_t PagesOfType(const std::vector<uint8_t>& Bytes, uint16_t Type, int32_t Owner, size_t Index) {
    const std::vector<int32_t> found = FilePages(Bytes).OfType(Type, Owner);
    if (found.size() <= Index) throw std::runtime_error("too few pages of type " + std::to_string(Type));
    return found[Index];
}

// The data of the first page of an internal file of one kind and owner (after its page
// header): "QRSF", then its size.
size_t InternalFileAt(const std::vector<uint8_t>& Bytes, uint16_t Type, int32_t Owner) {
    return FilePages(Bytes).Offset(FirstPage(Bytes, Type, Owner)) + PageData;
}

// The table-list item of table Name (its length byte).
size_t TableListItemAt(const std::vector<uint8_t>& Bytes, const std::string& Name) {
    const size_t list = InternalFileAt(Bytes, PageTypeIDTableList, -1);
    const size_t at = FindStoredName(Bytes, Name, list);
    if (at == std::string::npos || at > list + FilePages::PageSize) throw std::runtime_error("no item " + Name);
    return at - Name.size() - 1;
}
constexpr size_t ItemTableID = 256, ItemMostUpdated = 264;

// The first item header of a compressed BLOB (NumBlocks 1) on a shared data page of the
// table of Field.
size_t SmallBlobHeaderAt(const std::vector<uint8_t>& Bytes, const std::string& Field) {
    const FilePages pages(Bytes);
    for (const int32_t p : pages.OfType(PageTypeIDTableDataSmall, TableIdOf(Bytes, Field))) {
        const size_t data = pages.Offset(p) + PageData;
        if (GetInt32(Bytes, data) == 1) return data;
    }
    throw std::runtime_error("no small BLOB item");
}

void SetNextPageNo(std::vector<uint8_t>& Bytes, int32_t Page, int32_t Next) {
    PutInt32(Bytes, FilePages(Bytes).Offset(Page) + 10, Next);
}

// Damages that once read as other data, or as less of it: each is refused on the read
// that meets it.
TEST_F(CorruptTables, DamagesThatReadAsOtherDataAreRefused) {
    const std::vector<Mutation> mutations{
        // A BLOB's block count against the size its item header states.
        {"a chained BLOB's block count 0",
         [](auto& b) { PutInt32(b, InternalFileAt(b, PageTypeIDTableDataLarge, TableIdOf(b, "BODY")), 0); }, 10632},
        {"a shared BLOB's block count 0", [](auto& b) { PutInt32(b, SmallBlobHeaderAt(b, "BODY"), 0); }, 10632},
        {"a shared BLOB's block count 2", [](auto& b) { PutInt32(b, SmallBlobHeaderAt(b, "BODY"), 2); }, 10082},
        // The page maps against the indexes and the file.
        {"the page-map file's size 0",
         [](auto& b) { PutInt32(b, InternalFileAt(b, PageTypeIDTablePFSMap, TableIdOf(b, "KIND")) + 4, 0); }, 10508},
        {"a table's record count within its range's slots but beyond its pages",
         [](auto& b) { PutInt32(b, StoredRecordCountAt(b), 1000000); }, 10503},
        // The table list's own header, items and names.
        {"the table list's signature", [](auto& b) { b[InternalFileAt(b, PageTypeIDTableList, -1)] = 'X'; }, 10644},
        {"the table list's page type",
         [](auto& b) { b[InternalFileAt(b, PageTypeIDTableList, -1) - PageData + 8] = PageTypeIDTablePFSMap; }, 10643},
        {"the table list's chain going on past its size",
         [](auto& b) {
             SetNextPageNo(b, FirstPage(b, PageTypeIDTableList, -1),
                           FirstPage(b, QR4PageTypeIDTableMostUpdated, TableIdOf(b, "KIND")));
         },
         10663},
        {"a table-list name's length 0", [](auto& b) { b[TableListItemAt(b, "EVENTS")] = 0; }, 40004},
        {"a table-list name's length 200", [](auto& b) { b[TableListItemAt(b, "EVENTS")] = 200; }, 40004},
        {"a table-list name made another's",
         [](auto& b) {
             const size_t at = TableListItemAt(b, "EVENTS");
             b[at] = 4;
             std::memcpy(b.data() + at + 1, "DOCS", 4);
         },
         40004},
        {"a table-list item's table id 0", [](auto& b) { PutInt32(b, TableListItemAt(b, "EVENTS") + ItemTableID, 0); },
         40004},
        // A table's files that are another table's.
        {"a table-list item's table id another's",
         [](auto& b) {
             PutInt32(b, TableListItemAt(b, "EVENTS") + ItemTableID, GetInt32(b, TableListItemAt(b, "DOCS") + ItemTableID));
         },
         10640},
        {"a table-list item naming another table's most-updated file (its index definitions)",
         [](auto& b) {
             PutInt32(b, TableListItemAt(b, "CLIENTS") + ItemMostUpdated,
                      GetInt32(b, TableListItemAt(b, "DOCS") + ItemMostUpdated));
         },
         10640},
        {"two tables' most-updated pages swapped",
         [](auto& b) { SwapFirstPages(b, QR4PageTypeIDTableMostUpdated, "CNAME", "BODY"); }, 10640},
        {"two tables' page-map files swapped",
         [](auto& b) { SwapFirstPages(b, PageTypeIDTablePFSMap, "KIND", "CNAME"); }, 10640},
        // Chain links: a BLOB chain's lead elsewhere; a row page's and a table PFS page's
        // are not links (small rows), so the read stays whole.
        {"a BLOB chain's next link to the other chain",
         [](auto& b) {
             const std::vector<int32_t> chain = FilePages(b).OfType(PageTypeIDTableDataLarge, TableIdOf(b, "BODY"));
             SetNextPageNo(b, chain[0], chain[chain.size() / 2 + 1]);
         },
         0},
        {"the second pages of two BLOB chains swapped",
         [](auto& b) {
             const std::vector<int32_t> chain = FilePages(b).OfType(PageTypeIDTableDataLarge, TableIdOf(b, "BODY"));
             SwapPages(b, chain[1], chain[chain.size() / 2 + 1]);
         },
         0},
        {"a row page's next link",
         [](auto& b) {
             const int32_t id = TableIdOf(b, "KIND");
             SetNextPageNo(b, PagesOfType(b, PageTypeIDTableRows, id, 0), PagesOfType(b, PageTypeIDTableRows, id, 2));
         },
         ReadStaysWhole},
        {"a table PFS page's next link",
         [](auto& b) { SetNextPageNo(b, FirstPage(b, PageTypeIDTablePFS, TableIdOf(b, "KIND")), 5); }, ReadStaysWhole},
        // Rows in other places: the index entry's key against the record it names.
        {"two row pages of one table swapped",
         [](auto& b) {
             const int32_t id = TableIdOf(b, "KIND");
             SwapPages(b, PagesOfType(b, PageTypeIDTableRows, id, 0), PagesOfType(b, PageTypeIDTableRows, id, 1));
         },
         20079},
        {"a leaf entry's record reference another record's",
         [](auto& b) {
             // EVENTS' key 121 names the row of key 122 (the entry after it).
             const FilePages pages(b);
             const uint8_t key[] = {0, 121, 0, 0, 0};
             for (int32_t p = 0; p < pages.Count; ++p) {
                 if (pages.Types[p] != 0xFFFF || b[pages.Offset(p) + 1] != 1) continue;
                 const auto page = b.begin() + static_cast<std::ptrdiff_t>(pages.Offset(p));
                 const auto at = std::search(page + 18, page + FilePages::PageSize - 22, key, key + 5);
                 if (at != page + FilePages::PageSize - 22 && at[11] == 0 && at[12] == 122) {
                     std::copy(at + 16, at + 22, at + 5);
                     return;
                 }
             }
             throw std::runtime_error("no leaf entry of key 121");
         },
         20079},
    };
    ExpectOutcomes(mutations, Bytes(), [this](const std::vector<uint8_t>& Changed) { return ReadChanged(Changed); });
}

// Damages the format gives no means to see: what the file states is taken as stored, and
// README lists them. A later check that finds one makes its row fail.
TEST_F(CorruptTables, DamagesTheFormatCannotShowReadAsStored) {
    const std::vector<Mutation> mutations{
        // A shorter table list is a list of fewer tables: the others are not found.
        {"the table list's size 0",
         [](auto& b) { PutInt32(b, InternalFileAt(b, PageTypeIDTableList, -1) + 4, 0); }, 10797},
        {"the table list's size one item",
         [](auto& b) { PutInt32(b, InternalFileAt(b, PageTypeIDTableList, -1) + 4, 544); }, 10797},
        // Whole chains swapped: each record reads the other's value.
        {"the first pages of two BLOB chains swapped",
         [](auto& b) {
             const std::vector<int32_t> chain = FilePages(b).OfType(PageTypeIDTableDataLarge, TableIdOf(b, "BODY"));
             SwapPages(b, chain[0], chain[chain.size() / 2]);
         },
         Undetected},
        // An entry past a leaf's count is not the leaf's.
        {"a leaf's entry count lowered", [](auto& b) { b[FilePages(b).Offset(FirstLeaf(b)) + 14] -= 1; }, Undetected},
    };
    ExpectOutcomes(mutations, Bytes(), [this](const std::vector<uint8_t>& Changed) { return ReadChanged(Changed); });
}

// A seeded sweep of single-byte changes anywhere in the pages, of swaps of two pages of
// one kind and of cuts at and between pages. Every slice draws the whole sweep's changes
// in the same order and reads every fourth, so the slices run side by side.
class CorruptTableSweep : public CorruptTables, public ::testing::WithParamInterface<int> {};
constexpr int SweepSlices = 4;

TEST_P(CorruptTableSweep, ASweepOfSingleChangesGivesOnlyTheAllowedOutcomes) {
    const std::vector<uint8_t>& original = Bytes();
    const FilePages pages(original);
    std::mt19937 random(76);
    const int changes = 150, swaps = 30, cuts = 20;
    std::map<Outcome::Kind, int> seen;
    for (int n = 0; n < changes + swaps + cuts; ++n) {
        std::vector<uint8_t> changed = original;
        std::string what;
        if (n < changes) {
            const size_t at = pages.First + random() % (changed.size() - pages.First);
            const uint8_t values[] = {0x00, 0xFF, 0x7F, static_cast<uint8_t>(changed[at] + 1),
                                      static_cast<uint8_t>(changed[at] - 1), static_cast<uint8_t>(random())};
            const uint8_t value = values[random() % std::size(values)];
            what = "byte " + std::to_string(at) + " (page " + std::to_string((at - pages.First) / FilePages::PageSize) +
                   ") " + std::to_string(changed[at]) + " -> " + std::to_string(value);
            changed[at] = value;
        } else if (n >= changes + swaps) {
            // Cut at a page's start or inside it, past the map pages.
            const auto page = static_cast<int32_t>(3 + random() % (pages.Count - 3));
            const size_t size = pages.Offset(page) + (n % 2 == 0 ? 0 : 1 + random() % (FilePages::PageSize - 1));
            what = "cut to " + std::to_string(size) + " bytes (page " + std::to_string(page) + ")";
            changed.resize(size);
        } else {
            const auto a = static_cast<int32_t>(random() % pages.Count);
            const std::vector<int32_t> same = pages.OfType(pages.Types[a]);
            const int32_t b = same[random() % same.size()];
            what = "pages " + std::to_string(a) + " and " + std::to_string(b) + " swapped";
            SwapPages(changed, a, b);
        }
        if (n % SweepSlices != GetParam()) continue;
        const Outcome outcome = ReadChanged(changed);
        ++seen[outcome.What];
        EXPECT_TRUE(outcome.What == Outcome::Same || outcome.What == Outcome::EngineError ||
                    outcome.What == Outcome::ValuesDiffer)
            << what << ": " << KindName(outcome.What) << " " << outcome.Message;
    }
    for (const auto& [kind, count] : seen) std::printf("%s: %d\n", KindName(kind).c_str(), count);
}

INSTANTIATE_TEST_SUITE_P(Slices, CorruptTableSweep, ::testing::Range(0, SweepSlices));

}  // namespace
}  // namespace qr4::components_test
