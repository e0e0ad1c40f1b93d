// Damaged tables of the current engine: each copy of a small database with one change
// (a byte of a definition, a page header, a row, an index node, a data item, a count;
// two pages swapped) is opened and read whole. The only outcomes allowed are the
// original read, an engine error, or values inside records or BLOBs that differ;
// never a sanitizer report, a hang, a shorter read without an error or a foreign record.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/os/Clock.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "tests/platform/os/PeerProcess.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/components/CorruptTableSupport.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"

namespace qrd::components_test {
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

class CorruptTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Suite() = std::make_unique<platform_test::TempFolder>();
        MakeCorruptFixture(FixturePath());
        Original() = std::make_unique<TableRead>(ReadWholeDatabase(FixturePath()));
        Bytes() = ReadFileBytes(FixturePath());
    }
    static void TearDownTestSuite() {
        Original().reset();
        Suite().reset();
    }

    static std::string FixturePath() { return *Suite() / "corrupt.qrd"; }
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
        const std::string path = Folder / "damaged.qrd";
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
        } catch (const EQRDException& e) {
            outcome = {Outcome::EngineError, e.NativeError, e.what()};
        } catch (const std::exception& e) {
            outcome = {Outcome::OtherError, 0, e.what()};
        }
        return outcome;
    }

    platform_test::TempFolder Folder;

private:
    static std::unique_ptr<platform_test::TempFolder>& Suite() {
        static std::unique_ptr<platform_test::TempFolder> folder;
        return folder;
    }
};

TEST_F(CorruptTables, TheFixtureReadsWhole) {
    const TableRead& read = *Original();
    EXPECT_EQ(read.Reads.at("clients  forward").size(), static_cast<size_t>(CorruptClients));
    EXPECT_EQ(read.Reads.at("clients IX_CNAME backward").size(), static_cast<size_t>(CorruptClients));
    EXPECT_EQ(read.Reads.at("docs PK_DOCS forward").size(), static_cast<size_t>(CorruptDocs));
    EXPECT_EQ(read.Reads.at("events IX_KIND forward").size(), static_cast<size_t>(CorruptEvents));
    EXPECT_NE(read.Reads.at("docs PK_DOCS forward")[4].find(CorruptBody(5)), std::string::npos);
    EXPECT_NE(read.Reads.at("docs FindKey")[1], "missing");
    EXPECT_EQ(read.Reads.at("clients FindKey").front(), "missing");
    EXPECT_EQ(ReadChanged(Bytes()).What, Outcome::Same);
}

// The byte offset of a stored field definition's parts, after its name.
constexpr size_t DefObjectId = 0, DefBaseType = 4, DefAdvancedType = 5, DefFieldSize = 6;

struct Mutation {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    int32_t Code;  // the engine error expected; 0 for any engine error
};

void PutInt32(std::vector<uint8_t>& Bytes, size_t At, int32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); }
int32_t GetInt32(const std::vector<uint8_t>& Bytes, size_t At) {
    int32_t value = 0;
    std::memcpy(&value, Bytes.data() + At, 4);
    return value;
}

// The stored definition of the field Name (its first occurrence in the file).
size_t FieldDefAt(const std::vector<uint8_t>& Bytes, const std::u16string& Name) {
    const size_t at = FindStoredName(Bytes, Name);
    if (at == std::string::npos) throw std::runtime_error("no stored field definition");
    return at;
}

constexpr size_t PageData = QRDDiskPageHeaderSize;

// The id of the table whose definitions hold the field Name.
int32_t TableIdOf(const std::vector<uint8_t>& Bytes, const std::u16string& Field) {
    const FilePages pages(Bytes);
    return pages.Owners[(FieldDefAt(Bytes, Field) - pages.First) / pages.PageSize];
}

int32_t FirstPage(const std::vector<uint8_t>& Bytes, uint16_t Type, int32_t Owner) {
    const std::vector<int32_t> found = FilePages(Bytes).OfType(Type, Owner);
    if (found.empty()) throw std::runtime_error("no page of type " + std::to_string(Type));
    return found.front();
}

// A leaf of a B-tree: a page without the page signature whose node header says leaf.
int32_t FirstLeaf(const std::vector<uint8_t>& Bytes) {
    const FilePages pages(Bytes);
    for (int32_t p = 3; p < pages.Count; ++p) {
        const uint8_t* page = Bytes.data() + pages.Offset(p);
        if (std::memcmp(page, QRDPageSignature, 4) != 0 && page[1] == 1 && page[14] + page[15] > 0) return p;
    }
    throw std::runtime_error("no B-tree leaf");
}

// The index nodes with the longest keys (the index on the clients' wide names, over
// several leaves): the root, or a leaf that has a left neighbour.
int32_t WideNameNode(const std::vector<uint8_t>& Bytes, bool Root) {
    const FilePages pages(Bytes);
    int32_t found = -1;
    uint16_t longest = 0;
    for (int32_t p = 3; p < pages.Count; ++p) {
        const uint8_t* page = Bytes.data() + pages.Offset(p);
        if (std::memcmp(page, QRDPageSignature, 4) == 0 || page[0] > 1 || page[1] > 1) continue;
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
// key's NULL flag): the 'C' of "Client".
size_t WideNameKeyTextAt(const std::vector<uint8_t>& Bytes, int32_t Page, int32_t Entry) {
    const FilePages pages(Bytes);
    const size_t node = pages.Offset(Page);
    uint16_t keySize = 0;
    std::memcpy(&keySize, Bytes.data() + node + 12, 2);
    const size_t entrySize = keySize + (Bytes[node + 1] == 1 ? 6u : 4u);
    const size_t at = node + 18 + static_cast<size_t>(Entry) * entrySize + 1;
    if (Bytes[at] != 'C') throw std::runtime_error("no client name at the key");
    return at;
}

// An index node by its key size and flags: the one with most entries (the primary
// index of the events, keys of 5 bytes, is a single root leaf of 300 entries).
int32_t NodeWithKeySize(const std::vector<uint8_t>& Bytes, uint16_t KeySize, bool Root, bool Leaf) {
    const FilePages pages(Bytes);
    int32_t found = -1;
    uint16_t most = 0;
    for (int32_t p = 3; p < pages.Count; ++p) {
        const uint8_t* page = Bytes.data() + pages.Offset(p);
        if (std::memcmp(page, QRDPageSignature, 4) == 0 || page[0] != (Root ? 1 : 0) || page[1] != (Leaf ? 1 : 0))
            continue;
        uint16_t keySize = 0, count = 0;
        std::memcpy(&keySize, page + 12, 2);
        std::memcpy(&count, page + 14, 2);
        if (keySize == KeySize && count > most) {
            most = count;
            found = p;
        }
    }
    if (found == -1) throw std::runtime_error("no index node with keys of " + std::to_string(KeySize) + " bytes");
    return found;
}

// Where entry Entry of a leaf with keys of KeySize bytes lies (its key; the 6-byte
// record reference follows it).
size_t LeafEntryAt(const std::vector<uint8_t>& Bytes, int32_t Page, uint16_t KeySize, int32_t Entry) {
    return FilePages(Bytes).Offset(Page) + 18 + static_cast<size_t>(Entry) * (KeySize + 6u);
}

void SwapPages(std::vector<uint8_t>& Bytes, int32_t A, int32_t B) {
    const FilePages pages(Bytes);
    std::swap_ranges(Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(A)),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(A) + pages.PageSize),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(B)));
}

// The first two row pages of the events, both full: the same shape, the same count.
void SwapEventRowPages(std::vector<uint8_t>& Bytes) {
    const std::vector<int32_t> rows = FilePages(Bytes).OfType(QRDPageTypeRow, TableIdOf(Bytes, u"kind"));
    if (rows.size() < 3) throw std::runtime_error("fewer than three row pages of the events");
    SwapPages(Bytes, rows[0], rows[1]);
}

// The data item of a large BLOB: its header says one block of CorruptLargeBody bytes
// (NumBlocks 1, UncompressedSize), wherever it lies on a data-item page.
size_t LargeBlobItemAt(const std::vector<uint8_t>& Bytes) {
    const FilePages pages(Bytes);
    uint8_t pattern[12] = {1, 0, 0, 0};
    const int64_t size = CorruptLargeBody;
    std::memcpy(pattern + 4, &size, 8);
    for (int32_t p = 3; p < pages.Count; ++p) {
        if (pages.Types[p] != QRDPageTypeDataItem && pages.Types[p] != QRDPageTypeDataItemContinue) continue;
        const auto page = Bytes.begin() + static_cast<std::ptrdiff_t>(pages.Offset(p) + PageData);
        const auto at = std::search(page, page + (pages.PageSize - PageData), pattern, pattern + 12);
        if (at != page + (pages.PageSize - PageData)) return static_cast<size_t>(at - Bytes.begin());
    }
    throw std::runtime_error("no large BLOB item");
}

// A byte in the middle of the large BLOB's compressed bytes.
size_t LargeBlobDataAt(const std::vector<uint8_t>& Bytes) {
    const size_t item = LargeBlobItemAt(Bytes);
    int64_t compressed = 0;
    std::memcpy(&compressed, Bytes.data() + item + 12, 8);
    return item + 20 + static_cast<size_t>(std::min<int64_t>(compressed / 2, 2000));
}

// The size in the internal-file header of the events table's lock file.
size_t LockFileSizeAt(const std::vector<uint8_t>& Bytes) {
    const FilePages pages(Bytes);
    return pages.Offset(FirstPage(Bytes, QRDPageTypeTableLock, TableIdOf(Bytes, u"kind"))) + PageData +
           QRDInternalFileSizeOffset;
}

void AddToLockFileSize(std::vector<uint8_t>& Bytes, int32_t Delta) {
    PutInt32(Bytes, LockFileSizeAt(Bytes), GetInt32(Bytes, LockFileSizeAt(Bytes)) + Delta);
}

TEST_F(CorruptTables, EachKindOfDamageIsRefusedWithItsError) {
    const std::vector<Mutation> mutations{
        // The definitions: a type or size that the stored sizes contradict.
        {"wide string's type changed to Single",
         [](auto& b) { b[FieldDefAt(b, u"cname") + DefAdvancedType] = aftSingle; }, QRDErrDamagedDefinitions},
        {"wide string's type changed to Extended",
         [](auto& b) { b[FieldDefAt(b, u"cname") + DefAdvancedType] = aftExtended; }, QRDErrDamagedDefinitions},
        {"wide string's type changed to TimeStamp",
         [](auto& b) { b[FieldDefAt(b, u"cname") + DefAdvancedType] = aftTimeStamp; }, QRDErrDamagedDefinitions},
        {"integer's type changed to Boolean",
         [](auto& b) { b[FieldDefAt(b, u"kind") + DefAdvancedType] = aftBoolean; }, QRDErrDamagedDefinitions},
        {"unknown type",
         [](auto& b) { b[FieldDefAt(b, u"balance") + DefAdvancedType] = 0x7F; }, QRDErrDamagedDefinitions},
        {"string size of 2^28 characters",
         [](auto& b) { PutInt32(b, FieldDefAt(b, u"city") + DefFieldSize, 1 << 28); }, QRDErrDamagedDefinitions},
        {"string size of 16,777,256 characters",
         [](auto& b) { PutInt32(b, FieldDefAt(b, u"note") + DefFieldSize, 16777256); }, QRDErrDamagedDefinitions},
        {"negative string size",
         [](auto& b) { PutInt32(b, FieldDefAt(b, u"title") + DefFieldSize, -5); }, QRDErrDamagedDefinitions},
        // A definition stream whose chain of pages loops: refused as a page met again.
        {"the definitions' page chain points at itself",
         [](auto& b) {
             const FilePages pages(b);
             const auto page = static_cast<int32_t>((FieldDefAt(b, u"cname") - pages.First) / pages.PageSize);
             PutInt32(b, pages.Offset(page) + 4, page);
         },
         11812},
        // A page that cannot be read as what it should be.
        {"a row page overwritten",
         [](auto& b) {
             const FilePages pages(b);
             const int32_t page = FirstPage(b, QRDPageTypeRow, TableIdOf(b, u"kind"));
             std::memset(b.data() + pages.Offset(page), 0xEE, pages.PageSize);
         },
         0},
        // Pages of another table.
        {"row pages of two tables swapped",
         [](auto& b) {
             const FilePages pages(b);
             const size_t x = pages.Offset(FirstPage(b, QRDPageTypeRow, TableIdOf(b, u"kind")));
             const size_t y = pages.Offset(FirstPage(b, QRDPageTypeRow, TableIdOf(b, u"cname")));
             std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(x),
                              b.begin() + static_cast<std::ptrdiff_t>(x + pages.PageSize),
                              b.begin() + static_cast<std::ptrdiff_t>(y));
         },
         QRDErrForeignPage},
        {"a row page's slot bitmap changed",
         [](auto& b) {
             const FilePages pages(b);
             b[pages.Offset(FirstPage(b, QRDPageTypeRow, TableIdOf(b, u"kind"))) + PageData] ^= 0x01;
         },
         QRDErrStoredCountMismatch},
        // An index node.
        {"a leaf's entry count beyond its page",
         [](auto& b) {
             const FilePages pages(b);
             const size_t leaf = pages.Offset(FirstLeaf(b));
             b[leaf + 14] = 0xFF;
             b[leaf + 15] = 0x7F;
         },
         20079},
        // Keys outside their parent's separators, whose order within the node holds.
        {"a leaf's first key below its parent's separator",
         [](auto& b) { b[WideNameKeyTextAt(b, WideNameNode(b, false), 0)] = 'A'; }, 20079},
        {"a separator above its child's first key",
         [](auto& b) { b[WideNameKeyTextAt(b, WideNameNode(b, true), 1)] = 'D'; }, 20079},
        // Pages of one table or one index in other places, and index entries that name
        // other records: an index read compares the record it reads with the entry's key.
        {"two full row pages of one table swapped", SwapEventRowPages, QRDErrIndexRecordMismatch},
        {"a leaf's record reference changed to another record's",
         [](auto& b) {
             const int32_t leaf = NodeWithKeySize(b, 5, true, true);
             std::memcpy(b.data() + LeafEntryAt(b, leaf, 5, 143) + 5,
                         b.data() + LeafEntryAt(b, leaf, 5, 200) + 5, 6);
         },
         QRDErrIndexRecordMismatch},
        {"a key's last character changed without breaking the order",
         [](auto& b) {
             const int32_t leaf = WideNameNode(b, false);
             const size_t text = WideNameKeyTextAt(b, leaf, 1);
             // "Client NNN \u00e9\u4e2d": the last character.
             size_t at = text;
             while (!(b[at] == 0x2D && b[at + 1] == 0x4E)) at += 2;
             b[at] = 0x2E;
         },
         QRDErrIndexRecordMismatch},
        {"a B-tree root swapped with a leaf of its index",
         [](auto& b) { SwapPages(b, WideNameNode(b, true), WideNameNode(b, false)); }, 20079},
        {"two neighbouring leaves of an index swapped",
         [](auto& b) {
             const FilePages pages(b);
             const int32_t leaf = WideNameNode(b, false);
             int32_t left = 0;
             std::memcpy(&left, b.data() + pages.Offset(leaf) + 2, 4);
             SwapPages(b, leaf, left);
         },
         20079},
        {"an inner node's entry count lowered by one",
         [](auto& b) { b[FilePages(b).Offset(WideNameNode(b, true)) + 14] -= 1; }, 20079},
        {"a text's data-item page swapped with a BLOB's of the same table",
         [](auto& b) {
             const FilePages pages(b);
             const std::vector<int32_t> items = pages.OfType(QRDPageTypeDataItem, TableIdOf(b, u"title"));
             const std::string title = "Document 1";
             int32_t texts = -1, blobs = -1;
             for (int32_t p : items) {
                 const auto from = b.begin() + static_cast<std::ptrdiff_t>(pages.Offset(p));
                 const bool text = std::search(from, from + pages.PageSize, title.begin(), title.end()) !=
                                   from + pages.PageSize;
                 (text ? texts : blobs) = p;
             }
             if (texts == -1 || blobs == -1) throw std::runtime_error("no shared text and BLOB pages of the docs");
             SwapPages(b, texts, blobs);
         },
         10519},
        // A compressed BLOB.
        {"a byte of the large BLOB's compressed data", [](auto& b) { b[LargeBlobDataAt(b)] ^= 0x55; }, 0},
        {"the large BLOB's block count", [](auto& b) { PutInt32(b, LargeBlobItemAt(b), 0); }, QRDErrDamagedBLOB},
        // Counts stored twice.
        {"a table's stored record count",
         [](auto& b) {
             const FilePages pages(b);
             const size_t mud = pages.Offset(FirstPage(b, QRDPageTypeTableMostUpdated, TableIdOf(b, u"kind")));
             const size_t count = mud + PageData + QRDInternalFileHeaderSize + 16;
             PutInt32(b, count, GetInt32(b, count) - 1);
         },
         QRDErrStoredCountMismatch},
        {"a table's name in the table list",
         [](auto& b) {
             const FilePages pages(b);
             const size_t list = pages.Offset(FirstPage(b, QRDPageTypeTableList, -1));
             const std::u16string name = u"events";
             for (size_t at = list; at + 12 < list + pages.PageSize; ++at)
                 if (std::memcmp(b.data() + at, "e\0v\0e\0n\0t\0s\0", 12) == 0) {
                     b[at] = 'f';
                     return;
                 }
             throw std::runtime_error("no table name " + platform::WideToUtf8(name));
         },
         12705},
        // A table's lock file whose size says other session counts than the database's.
        {"a table lock file's size one session larger", [](auto& b) { AddToLockFileSize(b, 10); }, 11890},
        {"a table lock file's size 83 sessions larger", [](auto& b) { AddToLockFileSize(b, 830); }, 11890},
        {"a table lock file's size one session smaller", [](auto& b) { AddToLockFileSize(b, -10); }, 11890},
        {"a table lock file's size a byte larger", [](auto& b) { AddToLockFileSize(b, 1); }, 11890},
        // The table-list header's state-page count (bytes 318-321) beyond the file's pages:
        // never the size of an allocation.
        {"the table list's state-page count raised to 16 million", [](auto& b) { b[320] = 0xFF; }, 12705},
        {"the table list's state-page count raised to 2 billion", [](auto& b) { b[321] = 0x7F; }, 12705},
        // The free-space header's free count against the maps.
        {"the free page count", [](auto& b) { PutInt32(b, 302, GetInt32(b, 302) + 1); }, 11290},
    };
    for (const Mutation& m : mutations) {
        std::vector<uint8_t> changed = Bytes();
        m.Change(changed);
        const Outcome outcome = ReadChanged(changed);
        EXPECT_EQ(outcome.What, Outcome::EngineError) << m.Name << ": " << KindName(outcome.What);
        if (m.Code != 0) {
            EXPECT_EQ(outcome.Code, m.Code) << m.Name << ": " << outcome.Message;
        }
    }
    (void)DefObjectId;
    (void)DefBaseType;
}

// A read-write open refuses a lock file of another size before it writes any of the
// areas that size would place: the file's page keeps every byte.
TEST_F(CorruptTables, ALockFileOfAnotherSizeIsRefusedUnwritten) {
    std::vector<uint8_t> changed = Bytes();
    AddToLockFileSize(changed, 830);
    const FilePages pages(changed);
    const size_t page = pages.Offset(FirstPage(changed, QRDPageTypeTableLock, TableIdOf(changed, u"kind")));
    const Outcome outcome = ReadChanged(changed);
    EXPECT_EQ(outcome.Code, 11890) << outcome.Message;
    EXPECT_NE(outcome.Message.find("is damaged: it holds"), std::string::npos) << outcome.Message;
    const std::vector<uint8_t> after = ReadFileBytes(Folder / "damaged.qrd");
    ASSERT_GE(after.size(), page + pages.PageSize);
    EXPECT_TRUE(std::equal(changed.begin() + static_cast<std::ptrdiff_t>(page),
                           changed.begin() + static_cast<std::ptrdiff_t>(page + pages.PageSize),
                           after.begin() + static_cast<std::ptrdiff_t>(page)));
}

// A FindKey is the only read of a fresh process: the record its index names, read for
// it, must hold the key it was found by.
TEST_F(CorruptTables, AFindKeyAloneRefusesARecordThatDoesNotHoldItsKey) {
    std::vector<uint8_t> changed = Bytes();
    SwapEventRowPages(changed);
    const std::string path = Folder / "damaged.qrd";
    WriteFileBytes(path, changed);
    TQRDDatabase database(nullptr);
    database.SetDatabaseName("findkey");
    database.SetDatabaseFileNameAnsi(path);
    database.Open();
    TQRDTable events(nullptr);
    events.SetDatabaseName("findkey");
    events.SetTableName(u"events");
    events.Open();
    int32_t code = 0;
    std::string message;
    const std::vector<platform::Variant> key{platform::Variant::FromInt32(5)};
    std::string step = "index set";
    try {
        events.SetIndexName(u"PK_EVENTS");
        step = "FindKey";
        events.FindKey(key);
    } catch (const EQRDException& e) {
        code = e.NativeError;
        message = e.what();
    }
    EXPECT_EQ(step, "FindKey");
    EXPECT_EQ(code, QRDErrIndexRecordMismatch) << message;
    EXPECT_NE(message.find("Error - table 'events' is damaged: index 'PK_EVENTS' lists the record at page "),
              std::string::npos)
        << message;
    events.Close();
    database.Close();
}

// The index Index of table Table in the database at Path, with the records, checked
// whole: the engine error it raises (0 when none) and its message.
std::pair<int32_t, std::string> CheckIndexWithRecords(const std::string& Path, const std::u16string& Table,
                                                      const std::u16string& Index) {
    TQRDDatabase database(nullptr);
    database.SetDatabaseName("check");
    database.SetDatabaseFileNameAnsi(Path);
    database.Open();
    TQRDTable table(nullptr);
    table.SetDatabaseName("check");
    table.SetTableName(Table);
    table.Open();
    auto& cursor = dynamic_cast<TQRDLocalCursor&>(*table.Handle());
    TQRDTableData* data = cursor.TableData();
    const TQRDIndexDef* def = data->IndexManager()->IndexDefs()->GetIndexDefByName(Index);
    if (def == nullptr) throw std::runtime_error("no index " + platform::WideToUtf8(Index));
    auto* index = dynamic_cast<TQRDBTreeIndex*>(data->IndexManager()->OpenIndex(def->ObjectID()));
    if (index == nullptr) throw std::runtime_error("no B-tree index");
    std::pair<int32_t, std::string> result{0, {}};
    try {
        index->CheckIntegrity(cursor.Session()->SessionID(), true);
    } catch (const EQRDException& e) {
        result = {e.NativeError, e.what()};
    }
    table.Close();
    database.Close();
    return result;
}

// What a read answers from without an error, since nothing it reads contradicts it, an
// index's check with the records finds: the entries against the table's records.
TEST_F(CorruptTables, WhatAReadCannotTellAnIndexCheckWithTheRecordsFinds) {
    const std::string path = Folder / "checked.qrd";
    WriteFileBytes(path, Bytes());
    const std::vector<std::pair<std::u16string, std::u16string>> indexes{
        {u"clients", u"PK_CLIENTS"}, {u"clients", u"IX_CNAME"}, {u"clients", u"IX_CITY"}, {u"docs", u"PK_DOCS"},
        {u"docs", u"IX_CLIENT"},     {u"events", u"PK_EVENTS"}, {u"events", u"IX_KIND"}};
    for (const auto& [table, index] : indexes)
        EXPECT_EQ(CheckIndexWithRecords(path, table, index).first, 0) << platform::WideToUtf8(index);

    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Change;
        Outcome::Kind Read;  // what a whole read gives
        std::u16string Table, Index;
        int32_t Code;
    };
    const std::vector<Case> cases{
        // The leaf's last entry is gone: the index's reads answer without it.
        {"a leaf's entry count lowered by one",
         [](auto& b) { b[FilePages(b).Offset(NodeWithKeySize(b, 5, true, true)) + 14] -= 1; }, Outcome::Shorter,
         u"events", u"PK_EVENTS", QRDErrStoredCountMismatch},
        // Both entries of kind 0 name one record; that record holds their key.
        {"a reference changed to another record of an equal key",
         [](auto& b) {
             const int32_t leaf = NodeWithKeySize(b, 3, true, true);
             std::memcpy(b.data() + LeafEntryAt(b, leaf, 3, 0) + 3, b.data() + LeafEntryAt(b, leaf, 3, 1) + 3, 6);
         },
         Outcome::ValuesDiffer, u"events", u"IX_KIND", QRDErrIndexRecordMismatch},
        // A scan in the index's order reads the record; a FindKey of its name finds no entry.
        {"a key's last character changed without breaking the order",
         [](auto& b) {
             const size_t text = WideNameKeyTextAt(b, WideNameNode(b, false), 1);
             size_t at = text;
             while (!(b[at] == 0x2D && b[at + 1] == 0x4E)) at += 2;
             b[at] = 0x2E;
         },
         Outcome::EngineError, u"clients", u"IX_CNAME", QRDErrIndexRecordMismatch},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = Bytes();
        c.Change(changed);
        EXPECT_EQ(ReadChanged(changed).What, c.Read) << c.Name;
        WriteFileBytes(path, changed);
        const auto [code, message] = CheckIndexWithRecords(path, c.Table, c.Index);
        EXPECT_EQ(code, c.Code) << c.Name << ": " << message;
        EXPECT_NE(message.find("is damaged: index '" + platform::WideToUtf8(c.Index) + "'"), std::string::npos)
            << c.Name << ": " << message;
    }
}

TEST_F(CorruptTables, ADamagedDefinitionNamesItsTable) {
    std::vector<uint8_t> changed = Bytes();
    changed[FieldDefAt(changed, u"cname") + DefAdvancedType] = aftSingle;
    const Outcome outcome = ReadChanged(changed);
    EXPECT_EQ(outcome.Message,
              "Error - table 'clients' is damaged: field 'cname' of type 20 has the storage type 4 instead of 12"
              " - Native error: 12700");
}

#ifdef QRD_COMPONENTS_PEER
// Another process dies while a change of the free-space maps grows the file: its map
// pages are written, its header is not. A shared open refuses the file and says what
// repairs it; an exclusive open repairs the header from the maps and reports it, and
// every record committed before is there.
TEST_F(CorruptTables, AGrowthCutBetweenMapPageAndHeaderIsRepairedByAnExclusiveOpen) {
    const std::string path = Folder / "crash.qrd";
    CreateComponentsDatabase(path);
    {
        peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
        ASSERT_EQ(peer.Ask("db-open " + path + " shared"), "ok");
        ASSERT_EQ(peer.Ask("tbl-open orders shared"), "ok");
        ASSERT_EQ(peer.Ask("tbl-insert 100 50 1"), "ok");
        ASSERT_EQ(peer.Ask("die-after-map-write"), "ok");
        EXPECT_EQ(peer.Ask("tbl-insert 1000 5000 2"), "broken");
    }
    std::vector<std::string> repairs;
    TQRDDiskPageManager::SetRepairLog(
        [&](const std::string& File, const std::string& Repair) { repairs.push_back(File + ": " + Repair); });
    const auto orderIds = [&](bool Exclusive) {
        TQRDDatabase database(nullptr);
        database.SetDatabaseName("crashed");
        database.SetDatabaseFileNameAnsi(path);
        database.SetExclusive(Exclusive);
        database.Open();
        TQRDTable orders(nullptr);
        orders.SetDatabaseName("crashed");
        orders.SetTableName(u"orders");
        orders.SetIndexName(u"PK_ORDERS");
        orders.Open();
        std::vector<int32_t> ids;
        for (orders.First(); !orders.Eof(); orders.Next()) ids.push_back(orders.FieldByName(u"id")->AsInteger());
        orders.Close();
        database.Close();
        return ids;
    };
    std::string refusal;
    try {
        orderIds(false);
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    EXPECT_NE(refusal.find("an exclusive read-write open repairs it"), std::string::npos) << refusal;
    EXPECT_TRUE(repairs.empty());

    std::vector<int32_t> expected{1, 2, 3};
    for (int32_t id = 100; id < 150; ++id) expected.push_back(id);
    const std::vector<int32_t> repaired = orderIds(true);
    ASSERT_GE(repaired.size(), expected.size());
    EXPECT_EQ(std::vector<int32_t>(repaired.begin(), repaired.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_NE(repairs[0].find("free-space header repaired from the maps"), std::string::npos) << repairs[0];
    EXPECT_EQ(orderIds(false), repaired);
    EXPECT_EQ(repairs.size(), 1u);
    TQRDDiskPageManager::SetRepairLog(nullptr);
}
#endif

// A database made through the components: texts of varying lengths written over one
// another in the same record buffers, so that a byte left after a value's end would show.
void MakeTextsDatabase(const std::string& Path) {
    WithCoreSession(Path, true, [](TQRDLocalSession& Session) {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        defs.Field(u"code", aftChar, 24);
        defs.Field(u"label", aftWideString, 30);
        fk_test::AddPrimaryKey(defs, u"PK_TEXTS", u"id");
        defs.Index(u"IX_CODE", {u"code"});
        defs.Index(u"IX_LABEL", {u"label"});
        local_test::CreateTable(Session, u"texts", defs);
    });
    TQRDDatabase database(nullptr);
    database.SetDatabaseName("texts");
    database.SetDatabaseFileNameAnsi(Path);
    database.Open();
    TQRDTable texts(nullptr);
    texts.SetDatabaseName("texts");
    texts.SetTableName(u"texts");
    texts.Open();
    for (int32_t id = 1; id <= 200; ++id) {
        texts.Append();
        texts.FieldByName(u"id")->SetAsInteger(id);
        const std::string code = id % 2 == 0 ? "c" + std::to_string(id) : std::string(20, 'x') + std::to_string(id);
        texts.FieldByName(u"code")->SetAsString(platform::Utf8ToWide(code));
        texts.FieldByName(u"code")->SetAsString(platform::Utf8ToWide(code.substr(0, 3)));
        texts.FieldByName(u"label")->SetAsString(u"a much longer label than the one kept");
        texts.FieldByName(u"label")->SetAsString(u"l" + platform::Utf8ToWide(std::to_string(id)));
        texts.Post();
    }
    for (texts.First(); !texts.Eof(); texts.Next()) {
        texts.Edit();
        texts.FieldByName(u"code")->SetAsString(u"e" + texts.FieldByName(u"code")->AsString().substr(0, 1));
        texts.Post();
    }
    texts.Close();
    database.Close();
}

// Every byte past a text's end in a stored row is zero, however the record buffer was
// written before: nothing of an earlier value (nor of memory) reaches the file. The
// table's rows: a null bitmap byte, id (4), code (fixed text of 24, 25 bytes), label
// (the 6-byte reference of its data item).
TEST_F(CorruptTables, StoredRowsHoldZerosPastTheirTexts) {
    const std::string path = Folder / "texts.qrd";
    MakeTextsDatabase(path);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const FilePages pages(bytes);
    constexpr size_t RecordSize = 36, CodeAt = 5, CodeSize = 25;
    int32_t perPage = static_cast<int32_t>((pages.PageSize - PageData) / RecordSize);
    while ((perPage + 7) / 8 + perPage * static_cast<int32_t>(RecordSize) > pages.PageSize - static_cast<int32_t>(PageData))
        --perPage;
    const size_t bitmap = static_cast<size_t>((perPage + 7) / 8);
    int rows = 0;
    for (int32_t p : pages.OfType(QRDPageTypeRow)) {
        const uint8_t* data = bytes.data() + pages.Offset(p) + PageData;
        for (int32_t slot = 0; slot < perPage; ++slot) {
            if ((data[slot / 8] >> (slot % 8) & 1) != 0) continue;  // free slot
            const uint8_t* code = data + bitmap + static_cast<size_t>(slot) * RecordSize + CodeAt;
            const size_t end = static_cast<size_t>(std::find(code, code + CodeSize, 0) - code);
            ASSERT_LT(end, CodeSize) << "page " << p << " slot " << slot;
            EXPECT_EQ(std::count(code + end, code + CodeSize, 0), static_cast<std::ptrdiff_t>(CodeSize - end))
                << "page " << p << " slot " << slot << ": " << std::string(code, code + CodeSize);
            ++rows;
        }
    }
    EXPECT_EQ(rows, 200);
}

// The same records written twice into a new database, from record buffers whose bytes
// past each text's terminator differ between the two builds (and with the engine's
// non-secret draws started from one seed each time), give the same file byte for byte:
// rows, index keys and data items hold zeros past a text's end.
std::vector<uint8_t> BuildTextsTwiceDatabase(const std::string& Path, uint8_t Junk) {
    // The process's cache thread reads the installed clock: the scope stops it before
    // the test clock goes, so that it never reads a clock that is gone.
    platform::TestClock clock(1000);
    storage_test::StorageClockScope clockScope(clock);
    SetFixedRandomSeed(76);
    WithCoreSession(Path, true, [Junk](TQRDLocalSession& Session) {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        defs.Field(u"code", aftChar, 24);
        defs.Field(u"label", aftWideString, 12);
        defs.Field(u"note", aftString, 60);
        fk_test::AddPrimaryKey(defs, u"PK_TWICE", u"id");
        defs.Index(u"IX_CODE", {u"code"});
        defs.Index(u"IX_LABEL", {u"label"});
        defs.Index(u"IX_NOTE", {u"note"});
        local_test::CreateTable(Session, u"twice", defs);
        local_test::Cursor c(Session, u"twice");
        c.Open();
        const TQRDFieldDefs& fields = *c->FieldDefs();
        for (int32_t i = 0; i < 400; ++i) {
            uint8_t* record = c.NewRecord();
            for (int32_t f = 1; f <= 3; ++f) {
                const TQRDFieldDef* def = fields.FieldDef(f);
                std::memset(record + def->MemoryOffset, Junk + i, static_cast<size_t>(def->MemoryDataSize));
                core_test::TRecord::SetNullAt(record, f, false);
            }
            c.SetInt(0, i);
            const std::string code(static_cast<size_t>(1 + i % 20), static_cast<char>('a' + i % 26));
            std::memcpy(record + fields.FieldDef(1)->MemoryOffset, code.c_str(), code.size() + 1);
            const std::u16string label(static_cast<size_t>(1 + i % 9), static_cast<char16_t>(u'A' + i % 26));
            std::memcpy(record + fields.FieldDef(2)->MemoryOffset, label.c_str(), 2 * (label.size() + 1));
            const std::string note(static_cast<size_t>(1 + i % 50), static_cast<char>('k' + i % 10));
            std::memcpy(record + fields.FieldDef(3)->MemoryOffset, note.c_str(), note.size() + 1);
            c->InternalPost(true);
            if (c->ErrorCode() != 0) throw std::runtime_error(platform::WideToUtf8(c->ErrorMessage()));
        }
        c->CloseTable();
    });
    SetFixedRandomSeed(std::nullopt);
    return ReadFileBytes(Path);
}

TEST_F(CorruptTables, TheSameDatabaseBuiltTwiceGivesTheSameFileWhateverTheBuffersHeldPastTheTexts) {
    const std::vector<uint8_t> first = BuildTextsTwiceDatabase(Folder / "a.qrd", 0x11);
    const std::vector<uint8_t> second = BuildTextsTwiceDatabase(Folder / "b.qrd", 0xC3);
    ASSERT_EQ(first.size(), second.size());
    const FilePages pages(first);
    std::vector<size_t> differing;
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i] != second[i]) differing.push_back(i);
    std::string where;
    for (size_t k = 0; k < differing.size() && k < 12; ++k) {
        const size_t at = differing[k];
        where += " " + std::to_string(at);
        if (at >= pages.First)
            where += " (page " + std::to_string((at - pages.First) / pages.PageSize) + " type " +
                     std::to_string(pages.Types[(at - pages.First) / pages.PageSize]) + " +" +
                     std::to_string((at - pages.First) % pages.PageSize) + ")";
    }
    EXPECT_TRUE(differing.empty()) << differing.size() << " bytes differ:" << where;
}

// Whether a page is an index node: no page signature, and flags of a node.
bool IsIndexNode(const uint8_t* Page) {
    return std::memcmp(Page, QRDPageSignature, 4) != 0 && Page[0] <= 1 && Page[1] <= 1;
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
    constexpr int Changes = 150, Swaps = 30, Cuts = 20;
    std::map<Outcome::Kind, int> seen;
    for (int n = 0; n < Changes + Swaps + Cuts; ++n) {
        std::vector<uint8_t> changed = original;
        std::string what;
        if (n < Changes) {
            size_t at = pages.First + random() % (changed.size() - pages.First);
            // An index leaf's entry count lowered by one inside its page drops its last
            // entry and breaks none of the node's invariants: the format cannot tell it
            // from a leaf that held one entry less. Not swept.
            const size_t inPage = (at - pages.First) % pages.PageSize;
            if ((inPage == 14 || inPage == 15) && IsIndexNode(changed.data() + at - inPage)) at -= 4;
            const uint8_t values[] = {0x00, 0xFF, 0x7F, static_cast<uint8_t>(changed[at] + 1),
                                      static_cast<uint8_t>(changed[at] - 1), static_cast<uint8_t>(random())};
            const uint8_t value = values[random() % std::size(values)];
            what = "byte " + std::to_string(at) + " (page " + std::to_string((at - pages.First) / pages.PageSize) +
                   ") " + std::to_string(changed[at]) + " -> " + std::to_string(value);
            changed[at] = value;
        } else if (n >= Changes + Swaps) {
            // Cut at a page's start or inside it, past the map pages.
            const auto page = static_cast<int32_t>(3 + random() % (pages.Count - 3));
            const size_t size = pages.Offset(page) + (n % 2 == 0 ? 0 : 1 + random() % (pages.PageSize - 1));
            what = "cut to " + std::to_string(size) + " bytes (page " + std::to_string(page) + ")";
            changed.resize(size);
        } else {
            const auto a = static_cast<int32_t>(random() % pages.Count);
            const std::vector<int32_t> same = pages.OfType(pages.Types[a]);
            const int32_t b = same[random() % same.size()];
            what = "pages " + std::to_string(a) + " and " + std::to_string(b) + " swapped";
            std::swap_ranges(changed.begin() + static_cast<std::ptrdiff_t>(pages.Offset(a)),
                             changed.begin() + static_cast<std::ptrdiff_t>(pages.Offset(a) + pages.PageSize),
                             changed.begin() + static_cast<std::ptrdiff_t>(pages.Offset(b)));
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
}  // namespace qrd::components_test
