// Disk record manager: row layouts, row pages and large rows, record-id checks,
// navigation and record numbers, data items on shared pages and chains, varchar
// compression, BLOB values, and what a failed operation leaves for its caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qr4/crypto/streams/QR4Compression.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/tables/DiskDatabaseSupport.h"
#include "tests/qr4/storage/tables/RecordFixture.h"

namespace qr4_tables_test {
namespace {

using qr4::test_support::Raised;
using qr4::TQR4RecordID;

// A table whose row has D bytes: the null bitmap and one byte field.
std::vector<FieldSpec> RowOf(int32_t D) { return {{"B", qr4::bftBytes, D - 1}}; }

// D = 100: bitmap 1, ID 4, PAD 95.
const std::vector<FieldSpec> Fixed100 = {{"ID", qr4::bftSignedInt32, 0}, {"PAD", qr4::bftBytes, 95}};

class RecordManagerTest : public ::testing::Test {
protected:
    TRecord Fixed(int32_t id) {
        TRecord r = F.NewRecord();
        r.SetInt32(0, id);
        std::vector<uint8_t> pad(95, static_cast<uint8_t>(id));
        r.SetBytes(1, pad.data(), pad.size());
        return r;
    }
    // A row of the Walked layout below: the key, the note and a pad of the key's byte.
    TRecord WalkedRow(int32_t Key, const std::string& Note) {
        TRecord r = F.NewRecord();
        r.SetInt32(0, Key);
        r.SetText(1, Note);
        const std::vector<uint8_t> pad(400, static_cast<uint8_t>(Key));
        r.SetBytes(2, pad.data(), pad.size());
        return r;
    }
    TQR4RecordID Add(TRecord& r) {
        TQR4RecordID id;
        EXPECT_TRUE(F.Manager->AddRecord(r.Data(), id, F.S));
        return id;
    }
    // The text held by the data item at Address.
    std::string ItemText(const TQR4RecordID& Address) {
        int64_t size = 0;
        std::vector<uint8_t> data;
        qr4::TQR4DataItemHeader header;
        F.Manager->ReadDataItem(F.S, Address, size, data, header);
        return std::string(reinterpret_cast<const char*>(data.data()));
    }
    // Adds a record of each text in field 0 (a varchar); the addresses of their items.
    std::vector<TQR4RecordID> AddNoteItems(const std::vector<const char*>& Texts) {
        std::vector<TQR4RecordID> items;
        for (const char* t : Texts) {
            TRecord r = F.NewRecord();
            r.SetText(0, t);
            Add(r);
            items.push_back(RowAddress(0));
        }
        return items;
    }
    // Adds Fixed(0) .. Fixed(Count - 1); their ids in that order.
    std::vector<TQR4RecordID> AddFixed(int32_t Count) {
        std::vector<TQR4RecordID> ids;
        for (int32_t i = 0; i < Count; ++i) {
            TRecord r = Fixed(i);
            ids.push_back(Add(r));
        }
        return ids;
    }
    // Reads the record at id (grmCurrent from that position).
    qr4::TQR4NavigationInfo Read(const TQR4RecordID& id, TRecord& into) {
        return F.ReadAt(id, into);
    }
    qr4::TQR4NavigationInfo Navigate(qr4::TQR4GetRecordMode Mode, bool First, bool Last, const TQR4RecordID& From,
                                     TRecord& into) {
        qr4::TQR4NavigationInfo info;
        info.SessionID = F.S;
        info.GetRecordMode = Mode;
        info.FirstPosition = First;
        info.LastPosition = Last;
        info.RecordID = From;
        info.RecordBuffer = into.Data();
        F.Manager->GetRecordBuffer(info);
        return info;
    }
    // The map value of a page.
    uint16_t MapValue(int32_t PageNo) {
        qr4::TQR4TablePageType type;
        uint16_t value;
        F.Maps().GetPageTypeAndRecordCount(F.S, PageNo, type, value);
        return value;
    }
    qr4::TQR4TablePageType MapType(int32_t PageNo) {
        qr4::TQR4TablePageType type;
        uint16_t value;
        F.Maps().GetPageTypeAndRecordCount(F.S, PageNo, type, value);
        return type;
    }
    // The item address the last written row holds for a field.
    TQR4RecordID RowAddress(int32_t f) {
        return TQR4RecordID::ReadFrom(F.Manager->DiskRecordBuffer() + F.Owner.Defs->GetItem(f)->DiskOffset);
    }

    RecordFixture F;
};

// ---- Row layouts -----------------------------------------------------------------------------------

TEST_F(RecordManagerTest, RecordsPerPageAndBitmapFollowTheRowSize) {
    const struct {
        int32_t D;
        int32_t RPP;
        int32_t B;
        bool Large;
    } cases[] = {{2, 1908, 239, false}, {8, 499, 63, false}, {48, 84, 11, false}, {100, 40, 5, false},
                 {2027, 2, 1, false},   {2028, 1, 1, true},  {10000, 1, 1, true}};
    for (const auto& c : cases) {
        RecordFixture f;
        f.Open(RowOf(c.D));
        ASSERT_EQ(f.DiskSize(), c.D);
        EXPECT_EQ(f.Manager->RecordsPerPage(), c.RPP) << c.D;
        EXPECT_EQ(f.Manager->BitmapSize(), c.B) << c.D;
        EXPECT_EQ(f.Manager->LargeRows(), c.Large) << c.D;
    }
}

TEST_F(RecordManagerTest, TheFirstRowGoesToANewRowPage) {
    F.Open(Fixed100);
    TRecord r = Fixed(7);
    const TQR4RecordID id = Add(r);
    EXPECT_EQ(id.PageItemNo, 0);
    const qr4::TQR4DiskPageHeader header = F.PageHeader(id.PageNo);
    EXPECT_EQ(header.PageType, qr4::PageTypeIDTableRows);
    EXPECT_EQ(header.NextPageNo, -1);
    EXPECT_EQ(header.ObjectID, F.Owner.ID);
    const std::vector<uint8_t> data = F.PageData(id.PageNo);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 5), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 5, data.begin() + 105), r.Bytes);
    EXPECT_EQ(MapValue(id.PageNo), 1);
    EXPECT_EQ(F.Manager->GetRecordCount(), 1);
}

TEST_F(RecordManagerTest, ANullFieldLeavesZerosInASlotThatHeldData) {
    F.Open(Fixed100);
    TRecord full = Fixed(0x55);
    const TQR4RecordID first = Add(full);
    TRecord keep = Fixed(1);
    Add(keep);
    TQR4RecordID del = first;
    F.Manager->DeleteRecord(del, F.S);
    TRecord empty = F.NewRecord();
    const TQR4RecordID again = Add(empty);
    EXPECT_EQ(again, first);
    const std::vector<uint8_t> data = F.PageData(again.PageNo);
    EXPECT_EQ(data[5], 0x03);  // both NULL bits
    EXPECT_TRUE(std::all_of(data.begin() + 6, data.begin() + 105, [](uint8_t b) { return b == 0; }));
}

// The slot search's bitmap scan: eight bytes a load, then the bytes left, the bytes past
// Size never looked at.
TEST(FirstSetBit, FindsTheLowestSetBitWithinTheGivenBytesOnly) {
    for (int32_t size = 0; size <= 20; ++size) {
        std::vector<uint8_t> bits(static_cast<size_t>(size) + 8, 0);
        std::fill(bits.begin() + size, bits.end(), uint8_t{0xFF});  // past Size: never looked at
        EXPECT_EQ(qr4::FirstSetBit(bits.data(), size), -1) << "size " << size;
        for (int32_t bit = 0; bit < 8 * size; ++bit) {
            std::fill(bits.begin(), bits.begin() + size, uint8_t{0});
            bits[static_cast<size_t>(bit / 8)] = static_cast<uint8_t>(1 << (bit % 8));
            EXPECT_EQ(qr4::FirstSetBit(bits.data(), size), bit) << "size " << size << " bit " << bit;
            // Higher bits set as well leave the answer as it is.
            std::fill(bits.begin() + bit / 8 + 1, bits.begin() + size, uint8_t{0xA5});
            bits[static_cast<size_t>(bit / 8)] = static_cast<uint8_t>(bits[static_cast<size_t>(bit / 8)] | 0x80);
            EXPECT_EQ(qr4::FirstSetBit(bits.data(), size), bit) << "size " << size << " bit " << bit;
        }
    }
}

// A row page of 84 slots (bitmap 11 bytes: one word and three bytes): freed slots in
// the word and in the bytes after it are taken again lowest first, then a new page.
TEST_F(RecordManagerTest, AnAddTakesTheLowestFreeSlotInEitherPartOfTheBitmap) {
    F.Open(RowOf(48));
    ASSERT_EQ(F.Manager->RecordsPerPage(), 84);
    ASSERT_EQ(F.Manager->BitmapSize(), 11);
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 84; ++i) {
        TRecord r = F.NewRecord();
        std::vector<uint8_t> bytes(47, static_cast<uint8_t>(i));
        r.SetBytes(0, bytes.data(), bytes.size());
        ids.push_back(Add(r));
        ASSERT_EQ(ids.back().PageNo, ids.front().PageNo);
        ASSERT_EQ(ids.back().PageItemNo, i);
    }
    for (const int32_t slot : {80, 70, 63, 9}) {
        TQR4RecordID del = ids[static_cast<size_t>(slot)];
        F.Manager->DeleteRecord(del, F.S);
    }
    for (const int32_t slot : {9, 63, 70, 80}) {
        TRecord r = F.NewRecord();
        const TQR4RecordID again = Add(r);
        EXPECT_EQ(again.PageNo, ids.front().PageNo);
        EXPECT_EQ(again.PageItemNo, slot);
    }
    TRecord r = F.NewRecord();
    const TQR4RecordID next = Add(r);
    EXPECT_NE(next.PageNo, ids.front().PageNo);
    EXPECT_EQ(next.PageItemNo, 0);
    EXPECT_EQ(MapValue(ids.front().PageNo), 84);
}

// ---- Reading a row into a record buffer -------------------------------------------------------------

TEST(RowFieldKind, EveryBaseTypeIsKindedAsTheFieldTypePredicatesKindIt) {
    for (int32_t t = 0; t <= 255; ++t) {
        const auto type = static_cast<qr4::TQR4BaseFieldType>(t);
        const qr4::TQR4RowFieldKind expected = qr4::IsVarcharFieldType(type) ? qr4::TQR4RowFieldKind::VarcharItem
                                               : qr4::IsBLOBFieldType(type) ? qr4::TQR4RowFieldKind::BLOBAddress
                                                                            : qr4::TQR4RowFieldKind::Fixed;
        EXPECT_EQ(qr4::RowFieldKind(type), expected) << "type " << t;
    }
}

// Records of fixed fields of every size the copy tells apart (1, 2, 4, 8 and others),
// text fields filled to their last byte, and varchar values of both widths, read back
// by a walk and by record id, each field and its null bit as written.
TEST_F(RecordManagerTest, EveryKindOfFieldReadsBackAsWritten) {
    F.Open({{"I8", qr4::bftSignedInt8, 0},
            {"I16", qr4::bftSignedInt16, 0},
            {"I32", qr4::bftSignedInt32, 0},
            {"I64", qr4::bftSignedInt64, 0},
            {"EXT", qr4::bftExtended, 0},
            {"C", qr4::bftChar, 7},
            {"WC", qr4::bftWideChar, 5},
            {"V", qr4::bftVarchar, 30},
            {"WV", qr4::bftWideVarchar, 12},
            {"LOG", qr4::bftLogical, 0}});
    const int32_t count = F.Owner.Defs->Count();
    std::vector<qr4_tables_test::TRecord> written;
    std::vector<TQR4RecordID> ids;
    for (int32_t r = 0; r < 60; ++r) {
        qr4_tables_test::TRecord record = F.NewRecord();
        for (int32_t f = 0; f < count; ++f) {
            // Every fifth field of a record left null, at a place that moves.
            if ((f + r) % 5 == 0) continue;
            const qr4::TQR4FieldDef& def = *F.Owner.Defs->GetItem(f);
            std::vector<uint8_t> value(static_cast<size_t>(def.MemoryDataSize));
            for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>('a' + (r + f + i) % 26);
            const bool wide = def.BaseFieldType == qr4::bftWideChar || def.BaseFieldType == qr4::bftWideVarchar;
            const bool text = wide || def.BaseFieldType == qr4::bftChar || def.BaseFieldType == qr4::bftVarchar;
            if (text) {
                // Varchar values of every length, text of the whole field.
                size_t length = value.size() - (wide ? 2 : 1);
                if (def.BaseFieldType == qr4::bftVarchar || def.BaseFieldType == qr4::bftWideVarchar)
                    length = static_cast<size_t>(r) % (length + 1);
                if (wide) length &= ~size_t{1};
                std::fill(value.begin() + static_cast<std::ptrdiff_t>(length), value.end(), uint8_t{0});
            }
            record.SetBytes(f, value.data(), value.size());
        }
        TQR4RecordID id;
        F.Manager->AddRecord(record.Data(), id, F.S);
        written.push_back(std::move(record));
        ids.push_back(id);
    }
    F.Commit();
    const auto expectSame = [&](const qr4_tables_test::TRecord& got, size_t r) {
        const qr4_tables_test::TRecord& want = written[r];
        for (int32_t f = 0; f < count; ++f) {
            ASSERT_EQ(got.IsNull(f), want.IsNull(f)) << "record " << r << " field " << f;
            if (want.IsNull(f)) continue;
            const qr4::TQR4FieldDef& def = *F.Owner.Defs->GetItem(f);
            const size_t size = qr4::RowFieldKind(def.BaseFieldType) == qr4::TQR4RowFieldKind::VarcharItem
                                    ? std::char_traits<char>::length(reinterpret_cast<const char*>(want.Field(f)))
                                    : static_cast<size_t>(def.MemoryDataSize);
            EXPECT_TRUE(std::equal(want.Field(f), want.Field(f) + size, got.Field(f)))
                << "record " << r << " field " << f;
        }
    };
    qr4_tables_test::TRecord into = F.NewRecord();
    auto step = Navigate(qr4::grmNext, true, false, {}, into);
    size_t r = 0;
    while (step.GetRecordResult == qr4::grrOK) {
        ASSERT_LT(r, written.size());
        expectSame(into, r++);
        step = Navigate(qr4::grmNext, false, false, step.RecordID, into);
    }
    EXPECT_EQ(r, written.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        qr4_tables_test::TRecord read = F.NewRecord();
        ASSERT_EQ(Navigate(qr4::grmCurrent, false, false, ids[i], read).GetRecordResult, qr4::grrOK);
        expectSame(read, i);
    }
}

// The conversion of a row takes the NULL bits of 64 fields at a time: a row of 130
// fields (three steps, the last of two fields) with a varchar on the second step reads
// back each field NULL or valued as written, whatever the pattern.
TEST_F(RecordManagerTest, EveryNullBitOfAWideRowReadsBackAsWritten) {
    constexpr int32_t Fields = 130;
    constexpr int32_t VarcharField = 65;
    std::vector<FieldSpec> specs;
    for (int32_t f = 0; f < Fields; ++f) {
        if (f == VarcharField)
            specs.push_back({"V" + std::to_string(f), qr4::bftVarchar, 12});
        else
            specs.push_back({"I" + std::to_string(f), qr4::bftSignedInt32, 0});
    }
    F.Open(specs);
    // Which fields of a record are NULL: none, all, the fields at the steps' edges, and
    // patterns that move with the record.
    const std::vector<std::function<bool(int32_t)>> patterns = {
        [](int32_t) { return false; },
        [](int32_t) { return true; },
        [](int32_t f) { return f == 0 || f == 63 || f == 64 || f == 127 || f == 128 || f == 129; },
        [](int32_t f) { return f != 0 && f != 63 && f != 64 && f != 127 && f != 128 && f != 129; },
        [](int32_t f) { return f % 3 == 0; },
        [](int32_t f) { return f % 7 == 2 || f == VarcharField; },
        [](int32_t f) { return f >= 60 && f < 70; },
    };
    std::vector<TRecord> written;
    std::vector<TQR4RecordID> ids;
    for (size_t p = 0; p < patterns.size(); ++p) {
        TRecord record = F.NewRecord();
        for (int32_t f = 0; f < Fields; ++f) {
            if (patterns[p](f)) continue;
            if (f == VarcharField)
                record.SetText(f, "text " + std::to_string(p));
            else
                record.SetInt32(f, static_cast<int32_t>(p) * 1000 + f);
        }
        ids.push_back(Add(record));
        written.push_back(std::move(record));
    }
    F.Commit();
    const auto expectSame = [&](const TRecord& got, size_t p) {
        for (int32_t f = 0; f < Fields; ++f) {
            ASSERT_EQ(got.IsNull(f), written[p].IsNull(f)) << "pattern " << p << " field " << f;
            if (written[p].IsNull(f)) continue;
            if (f == VarcharField)
                EXPECT_EQ(got.Text(f), written[p].Text(f)) << "pattern " << p;
            else
                EXPECT_EQ(got.Int32(f), written[p].Int32(f)) << "pattern " << p << " field " << f;
        }
    };
    TRecord into = F.NewRecord();
    auto step = Navigate(qr4::grmNext, true, false, {}, into);
    size_t p = 0;
    while (step.GetRecordResult == qr4::grrOK) {
        ASSERT_LT(p, written.size());
        expectSame(into, p++);
        step = Navigate(qr4::grmNext, false, false, step.RecordID, into);
    }
    EXPECT_EQ(p, written.size());
    // A read of a given record, into a buffer whose bits say the opposite at first.
    for (size_t i = 0; i < ids.size(); ++i) {
        TRecord read = F.NewRecord();
        for (int32_t f = 0; f < Fields; ++f)
            if (written[i].IsNull(f)) read.Clear(f);
        ASSERT_EQ(Read(ids[i], read).GetRecordResult, qr4::grrOK);
        expectSame(read, i);
    }
}

// A Char field's bytes hold their terminator or the read is refused (10518 for a row
// without items, 10519 with them): fields of 1 to 40 bytes, short ones looked through in
// place (16 to 32 bytes by two loads of sixteen, the second overlapping the first, 8 to 15
// by loads of eight), with the zero first, in the middle, last, alone among bytes of every
// other value, or missing. Whatever the record buffer held after the terminator, the
// row holds zero bytes there.
void CheckCharTerminators(RecordFixture& F, bool WithItems) {
    const std::vector<int32_t> sizes = {1, 2, 7, 8, 9, 12, 15, 16, 17, 18, 21, 24, 25, 30, 31, 32, 33, 40};
    std::vector<FieldSpec> specs;
    for (const int32_t size : sizes) specs.push_back({"C" + std::to_string(size), qr4::bftChar, size - 1});
    if (WithItems) specs.push_back({"V", qr4::bftVarchar, 10});
    F.Open(specs);
    struct Case {
        int32_t Field;
        int32_t ZeroAt;  // -1: no zero byte
        uint8_t Fill;
    };
    std::vector<Case> cases;
    for (int32_t f = 0; f < static_cast<int32_t>(sizes.size()); ++f) {
        const int32_t size = F.Owner.Defs->GetItem(f)->MemoryDataSize;
        ASSERT_EQ(size, sizes[static_cast<size_t>(f)]);
        for (const int32_t at : {-1, 0, size / 2, size - 1})
            for (const uint8_t fill : {uint8_t{'x'}, uint8_t{0x80}, uint8_t{0xFF}, uint8_t{0x01}})
                cases.push_back({f, at, fill});
        // One zero at each place of a field of bytes 0x01 (which a word test could miss).
        for (int32_t at = 1; at < size - 1; ++at) cases.push_back({f, at, 0x01});
    }
    for (const Case& c : cases) {
        TRecord record = F.NewRecord();
        for (int32_t f = 0; f < static_cast<int32_t>(sizes.size()); ++f) record.SetText(f, "t");
        if (WithItems) record.SetText(static_cast<int32_t>(sizes.size()), "item");
        const int32_t size = F.Owner.Defs->GetItem(c.Field)->MemoryDataSize;
        std::vector<uint8_t> bytes(static_cast<size_t>(size), c.Fill);
        if (c.ZeroAt >= 0) bytes[static_cast<size_t>(c.ZeroAt)] = 0;
        record.SetBytes(c.Field, bytes.data(), bytes.size());
        TQR4RecordID id;
        ASSERT_TRUE(F.Manager->AddRecord(record.Data(), id, F.S));
        TRecord read = F.NewRecord();
        qr4::TQR4NavigationInfo info;
        const auto raised = Raised([&] { info = F.ReadAt(id, read); });
        SCOPED_TRACE("field of " + std::to_string(size) + " bytes, zero at " + std::to_string(c.ZeroAt) +
                     ", fill " + std::to_string(c.Fill));
        if (c.ZeroAt < 0) {
            EXPECT_EQ(raised.Code, WithItems ? 10519 : 10518);
            continue;
        }
        ASSERT_EQ(raised.Code, 0);
        ASSERT_EQ(info.GetRecordResult, qr4::grrOK);
        // The text up to its terminator; the row holds zero bytes after it.
        std::vector<uint8_t> expected = bytes;
        std::fill(expected.begin() + c.ZeroAt, expected.end(), uint8_t{0});
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.Field(c.Field)));
    }
}

TEST_F(RecordManagerTest, ACharFieldWithoutItsTerminatorIsRefusedInARowWithoutItems) {
    CheckCharTerminators(F, false);
}

TEST_F(RecordManagerTest, ACharFieldWithoutItsTerminatorIsRefusedInARowWithItems) {
    CheckCharTerminators(F, true);
}

// ---- Row operations --------------------------------------------------------------------------------

TEST_F(RecordManagerTest, ARowPageHoldsFortyRowsAndLeavesTheTableWhenEmptied) {
    F.Open(Fixed100);
    std::vector<TQR4RecordID> ids = AddFixed(41);
    const int32_t p = ids[0].PageNo;
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], (TQR4RecordID{p, static_cast<uint16_t>(i)}));
    EXPECT_NE(ids[40].PageNo, p);
    F.Commit();
    const int32_t inUse = F.PagesInUse();
    for (int32_t i = 0; i < 40; ++i) F.Manager->DeleteRecord(ids[static_cast<size_t>(i)], F.S);
    F.Commit();
    EXPECT_EQ(MapValue(p), 0xFFFF);
    EXPECT_EQ(F.PagesInUse(), inUse - 1);
    EXPECT_EQ(F.Manager->GetRecordCount(), 1);
}

TEST_F(RecordManagerTest, ALargeRowTakesAChainOfPagesAndFreesThemAll) {
    F.Open(RowOf(10000));
    TRecord r = F.NewRecord();
    std::vector<uint8_t> value(9999);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
    r.SetBytes(0, value.data(), value.size());
    const TQR4RecordID id = Add(r);
    EXPECT_EQ(id.PageItemNo, 0);
    std::vector<int32_t> chain{id.PageNo};
    while (chain.size() < 4 && F.PageHeader(chain.back()).NextPageNo != -1)
        chain.push_back(F.PageHeader(chain.back()).NextPageNo);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(MapType(chain[0]), qr4::tptRowStart);
    EXPECT_EQ(MapValue(chain[0]), 1);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(MapType(chain[i]), qr4::tptRowContinue);
        EXPECT_EQ(MapValue(chain[i]), 0);
    }
    std::vector<uint8_t> joined;
    const int32_t pieces[] = {4056, 4056, 1888};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(F.PageHeader(chain[i]).PageType, qr4::PageTypeIDTableRows);
        const std::vector<uint8_t> data = F.PageData(chain[i]);
        joined.insert(joined.end(), data.begin(), data.begin() + pieces[i]);
    }
    EXPECT_EQ(joined, r.Bytes);
    TRecord back = F.NewRecord();
    EXPECT_EQ(Read(id, back).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(back.Bytes, r.Bytes);
    F.Commit();
    const int32_t inUse = F.PagesInUse();
    TQR4RecordID del = id;
    F.Manager->DeleteRecord(del, F.S);
    F.Commit();
    EXPECT_EQ(F.PagesInUse(), inUse - 3);
    for (const int32_t pageNo : chain) EXPECT_EQ(MapValue(pageNo), 0xFFFF);
}

TEST_F(RecordManagerTest, StaleRecordIdsAreRefusedBeforeAnythingChanges) {
    F.Open(Fixed100);
    std::vector<TQR4RecordID> ids = AddFixed(5);
    const int32_t p = ids[0].PageNo;
    TQR4RecordID third = ids[3];
    F.Manager->DeleteRecord(third, F.S);
    F.Commit();
    const std::vector<uint8_t> before = F.PageData(p);
    const std::string deleted = "Error loading record - record is deleted. TableName = 'T', PageNo = " +
                                std::to_string(p) + ", PageItemNo = 3";
    TRecord r = Fixed(99);
    TQR4RecordID slot3{p, 3};
    TQR4RecordID slot40{p, 40};
    EXPECT_EQ(Raised([&] { F.Manager->UpdateRecord(r.Data(), slot3, F.S); }).Message,
              deleted + " - Native error: 10506");
    EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(slot3, F.S); }).Message, deleted + " - Native error: 10507");
    EXPECT_EQ(Raised([&] { F.Manager->UpdateRecord(r.Data(), slot40, F.S); }).Message,
              "Error loading record from disk. TableName = 'T', Offset = 4005, Size = 100, PageNo = " +
                  std::to_string(p) + ", NextPageNo = -1 - Native error: 10547");
    EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(slot40, F.S); }).Code, 10507);
    EXPECT_EQ(F.PageData(p), before);
    EXPECT_EQ(MapValue(p), 4);
    TQR4RecordID beyond{5000, 0};
    EXPECT_FALSE(F.Manager->IsRecordExists(slot3, F.S));
    EXPECT_FALSE(F.Manager->IsRecordExists(slot40, F.S));
    EXPECT_FALSE(F.Manager->IsRecordExists(beyond, F.S));
    EXPECT_TRUE(F.Manager->IsRecordExists(ids[4], F.S));
}

TEST_F(RecordManagerTest, NavigationFromTheEndsAndInPlace) {
    F.Open(Fixed100);
    TRecord into = F.NewRecord();
    EXPECT_EQ(Navigate(qr4::grmNext, true, false, {}, into).GetRecordResult, qr4::grrEOF);
    EXPECT_EQ(Navigate(qr4::grmPrior, false, true, {}, into).GetRecordResult, qr4::grrBOF);
    std::vector<TQR4RecordID> ids = AddFixed(45);
    EXPECT_EQ(Navigate(qr4::grmPrior, true, false, {}, into).GetRecordResult, qr4::grrBOF);
    EXPECT_EQ(Navigate(qr4::grmNext, false, true, {}, into).GetRecordResult, qr4::grrEOF);
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    const auto info = Navigate(qr4::grmCurrent, false, false, ids[10], into);
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(info.GetRecordResult, qr4::grrOK);
    EXPECT_EQ(into.Int32(0), 10);
    for (const auto& record : hook.Log()) {
        if (record.Operation == qr4::TQR4PageOperation::GetPage && record.PageNo != ids[10].PageNo) {
            EXPECT_EQ(record.PageNo, F.Maps().TablePFSMapFile().TablePFSPageMapItems[0].PageNo);
        }
    }
    // Forward over every record, then backward.
    std::vector<int32_t> seen;
    auto step = Navigate(qr4::grmNext, true, false, {}, into);
    while (step.GetRecordResult == qr4::grrOK) {
        seen.push_back(into.Int32(0));
        step = Navigate(qr4::grmNext, false, false, step.RecordID, into);
    }
    EXPECT_EQ(step.GetRecordResult, qr4::grrEOF);
    ASSERT_EQ(seen.size(), 45u);
    for (int32_t i = 0; i < 45; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    seen.clear();
    step = Navigate(qr4::grmPrior, false, true, {}, into);
    while (step.GetRecordResult == qr4::grrOK) {
        seen.push_back(into.Int32(0));
        step = Navigate(qr4::grmPrior, false, false, step.RecordID, into);
    }
    EXPECT_EQ(step.GetRecordResult, qr4::grrBOF);
    EXPECT_EQ(seen.size(), 45u);
    EXPECT_EQ(seen.front(), 44);
}

// D = 1 + 4 + 6 + 400 = 411: nine rows to a page; notes of 150 bytes and more, about
// twenty to an item page.
const std::vector<FieldSpec> Walked = {
    {"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 300}, {"PAD", qr4::bftBytes, 400}};

TEST_F(RecordManagerTest, AWalkReadsWhatAFreshWalkReadsWhateverChangesBetweenItsSteps) {
    // A walk keeps copies of the pages it reads between its steps; a walk with a page
    // operation hook set keeps none, and reads every page through the cache.
    F.Open(Walked);
    const auto record = [&](int32_t Key, const std::string& Note) { return WalkedRow(Key, Note); };
    struct Seen {
        TQR4RecordID Id;
        int32_t Key;
        std::string Note;
        bool operator==(const Seen&) const = default;
    };
    // A NULL note leaves the record buffer's bytes of it as they were: only its bit tells.
    const auto note = [](const TRecord& Into) { return Into.IsNull(1) ? std::string("<NULL>") : Into.Text(1); };
    const auto before = [](const TQR4RecordID& a, const TQR4RecordID& b) {
        return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
    };
    const auto freshWalk = [&] {
        qr4::TQR4PageOperationHook hook;
        F.Pages()->SetPageOperationHook(&hook);
        std::vector<Seen> seen;
        TRecord into = F.NewRecord();
        auto step = Navigate(qr4::grmNext, true, false, {}, into);
        while (step.GetRecordResult == qr4::grrOK) {
            seen.push_back({step.RecordID, into.Int32(0), note(into)});
            step = Navigate(qr4::grmNext, false, false, step.RecordID, into);
        }
        F.Pages()->SetPageOperationHook(nullptr);
        EXPECT_EQ(step.GetRecordResult, qr4::grrEOF);
        return seen;
    };
    int32_t nextKey = 1000;
    TQR4RecordID current;
    std::vector<Seen> fresh;
    // The record after the current one in the walk's direction, if any.
    const auto following = [&](bool Forward) -> const Seen* {
        if (Forward) {
            for (const Seen& s : fresh)
                if (before(current, s.Id)) return &s;
            return nullptr;
        }
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
            if (before(it->Id, current)) return &*it;
        return nullptr;
    };
    const struct {
        const char* Name;
        std::function<void(bool Forward)> Change;
    } changes[] = {
        {"nothing", [](bool) {}},
        {"a later record updated",
         [&](bool Forward) {
             if (const Seen* s = following(Forward)) {
                 TRecord r = record(nextKey++, std::string(170, 'u'));
                 F.Manager->UpdateRecord(r.Data(), s->Id, F.S);
             }
         }},
        {"the current record updated",
         [&](bool) {
             TRecord r = record(nextKey++, std::string(160, 'c'));
             F.Manager->UpdateRecord(r.Data(), current, F.S);
         }},
        {"the next record deleted",
         [&](bool Forward) {
             if (const Seen* s = following(Forward)) {
                 TQR4RecordID id = s->Id;
                 F.Manager->DeleteRecord(id, F.S);
             }
         }},
        {"the next record's note set NULL",
         [&](bool Forward) {
             if (const Seen* s = following(Forward)) {
                 TRecord r = record(nextKey++, "");
                 r.SetNull(1);
                 F.Manager->UpdateRecord(r.Data(), s->Id, F.S);
             }
         }},
        {"the current record deleted, its item with it",
         [&](bool) {
             TQR4RecordID id = current;
             F.Manager->DeleteRecord(id, F.S);
         }},
        {"a record added",
         [&](bool) {
             TRecord r = record(nextKey++, std::string(155, 'n'));
             Add(r);
         }},
        {"an update rolled back",
         [&](bool Forward) {
             if (const Seen* s = following(Forward)) {
                 TRecord r = record(nextKey++, std::string(180, 'r'));
                 F.Manager->UpdateRecord(r.Data(), s->Id, F.S);
             }
             F.Cancel();
         }},
        {"the changes committed", [&](bool) { F.Commit(); }},
        {"the next row changed in its page and applied",
         [&](bool Forward) {
             const Seen* s = following(Forward);
             if (s == nullptr) return;
             const int32_t offset = F.Manager->BitmapSize() + s->Id.PageItemNo * F.DiskSize() + 1;
             const int32_t key = nextKey++;
             F.ChangePage(s->Id.PageNo, [&](qr4::TQR4Page& page) {
                 qr4::pagebytes::PutInt32(page.PageData() + offset, key);
             });
         }},
        {"the next record's note changed in its item page and applied",
         [&](bool Forward) {
             const Seen* s = following(Forward);
             if (s == nullptr) return;
             // NOTE's item address follows the null bitmap byte and ID in the row.
             const std::vector<uint8_t> rows = F.PageData(s->Id.PageNo);
             const TQR4RecordID address = TQR4RecordID::ReadFrom(
                 rows.data() + F.Manager->BitmapSize() + s->Id.PageItemNo * F.DiskSize() + 5);
             // The note's bytes with their terminator, right after the item header (whose
             // last byte is 0), are found whatever longer note of the same letter lies there.
             std::vector<uint8_t> wanted{0};
             wanted.insert(wanted.end(), s->Note.begin(), s->Note.end());
             wanted.push_back(0);
             F.ChangePage(address.PageNo, [&](qr4::TQR4Page& page) {
                 uint8_t* data = page.PageData();
                 uint8_t* end = data + page.PageDataSize();
                 uint8_t* at = std::search(data, end, wanted.begin(), wanted.end());
                 ASSERT_NE(at, end);
                 at[1] = static_cast<uint8_t>(at[1] == 'Z' ? 'Y' : 'Z');
             });
         }},
    };
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        for (int32_t i = 0; i < 40; ++i) {
            TRecord r = record(i, std::string(150 + i, static_cast<char>('a' + i % 26)));
            Add(r);
        }
        F.Commit();
        TRecord into = F.NewRecord();
        const qr4::TQR4GetRecordMode mode = forward ? qr4::grmNext : qr4::grmPrior;
        auto step = Navigate(mode, forward, !forward, {}, into);
        fresh = freshWalk();
        ASSERT_EQ(step.GetRecordResult, qr4::grrOK);
        ASSERT_EQ(forward ? fresh.front() : fresh.back(), (Seen{step.RecordID, into.Int32(0), note(into)}));
        for (size_t n = 0;; ++n) {
            const auto& change = changes[n % std::size(changes)];
            SCOPED_TRACE(std::to_string(n) + ": " + change.Name);
            current = step.RecordID;
            change.Change(forward);
            fresh = freshWalk();
            const Seen* expected = following(forward);
            step = Navigate(mode, false, false, current, into);
            if (expected == nullptr) {
                EXPECT_EQ(step.GetRecordResult, forward ? qr4::grrEOF : qr4::grrBOF);
                break;
            }
            ASSERT_EQ(step.GetRecordResult, qr4::grrOK);
            ASSERT_EQ((Seen{step.RecordID, into.Int32(0), note(into)}), *expected);
        }
        F.Manager->Empty(F.S);
        F.Commit();
    }
}

// A forward walk reads ahead the item pages that the rows of the next row pages name; it
// answers what a walk with a page-operation hook set (which reads nothing ahead) answers,
// plain or enciphered, also when a row on a later row page holds an item address that
// names no item page: the look ahead passes over it, and the row's own read raises what it
// raises without it.
TEST_F(RecordManagerTest, AWalkReadingItemPagesAheadAnswersAsAWalkWithoutIt) {
    struct Step {
        qr4::TQR4GetRecordResult Result = qr4::grrError;
        int32_t Key = -1;
        std::string Note;
        std::string Raised;
        bool operator==(const Step&) const = default;
    };
    struct Case {
        const char* Name;
        int32_t Garbled;  // the key of the row whose note address is changed (-1: none)
        int32_t PageNo;   // the address's page number; -2: the row page's own
        uint16_t ItemNo = 0;
    };
    const Case cases[] = {
        {"addresses as written", -1, 0},
        {"an address beyond the page count", 150, 0x7FFFFF00},
        {"a negative address", 150, -7},
        {"an address naming a row page", 150, -2},
        {"an address naming a missing item", 150, -3, 999},
    };
    qr4::TQR4CryptoInfo enciphered;
    enciphered.CryptoAlgorithm = qr4::craRijndael_128;
    enciphered.CryptoMode = qr4::qcmCBC;
    enciphered.SetPassword("secret");
    for (const qr4::TQR4CryptoInfo& crypto : {qr4::TQR4CryptoInfo(), enciphered}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (crypto.CryptoAlgorithm != 0 ? ", enciphered" : ""));
            RecordFixture fx;
            RecordFixtureOptions options;
            options.Crypto = crypto;
            fx.Open(Walked, options);
            std::vector<TQR4RecordID> ids;
            for (int32_t i = 0; i < 200; ++i) {
                TRecord r = fx.NewRecord();
                r.SetInt32(0, i);
                r.SetText(1, std::string(150 + i % 40, static_cast<char>('a' + i % 26)));
                if (i % 17 == 5) r.SetNull(1);
                const std::vector<uint8_t> pad(400, static_cast<uint8_t>(i));
                r.SetBytes(2, pad.data(), pad.size());
                TQR4RecordID id;
                ASSERT_TRUE(fx.Manager->AddRecord(r.Data(), id, fx.S));
                ids.push_back(id);
            }
            fx.Commit();
            if (c.Garbled >= 0) {
                const TQR4RecordID id = ids[static_cast<size_t>(c.Garbled)];
                ASSERT_NE(id.PageNo, ids[0].PageNo);
                fx.ChangePage(id.PageNo, [&](qr4::TQR4Page& page) {
                    uint8_t* field = page.PageData() + fx.Manager->BitmapSize() +
                                     id.PageItemNo * fx.Manager->DiskRecordBufferSize() +
                                     fx.Owner.Defs->GetItem(1)->DiskOffset;
                    TQR4RecordID address = TQR4RecordID::ReadFrom(field);
                    if (c.PageNo != -3) address.PageNo = c.PageNo == -2 ? id.PageNo : c.PageNo;
                    if (c.ItemNo != 0) address.PageItemNo = c.ItemNo;
                    address.WriteTo(field);
                });
            }
            const auto walk = [&](bool Hooked) {
                qr4::TQR4PageOperationHook hook;
                fx.Pages()->ClearCache();
                if (Hooked) fx.Pages()->SetPageOperationHook(&hook);
                std::vector<Step> steps;
                TRecord into = fx.NewRecord();
                TQR4RecordID at;
                for (bool first = true;; first = false) {
                    Step step;
                    try {
                        qr4::TQR4NavigationInfo info;
                        info.SessionID = fx.S;
                        info.GetRecordMode = qr4::grmNext;
                        info.FirstPosition = first;
                        info.RecordID = at;
                        info.RecordBuffer = into.Data();
                        fx.Manager->GetRecordBuffer(info);
                        step.Result = info.GetRecordResult;
                        if (step.Result == qr4::grrOK) {
                            at = info.RecordID;
                            step.Key = into.Int32(0);
                            step.Note = into.IsNull(1) ? "(null)" : into.Text(1);
                        }
                    } catch (const std::exception& e) {
                        step.Raised = e.what();
                    }
                    steps.push_back(step);
                    if (step.Result != qr4::grrOK) break;
                }
                fx.Pages()->SetPageOperationHook(nullptr);
                return steps;
            };
            const std::vector<Step> without = walk(true);
            const std::vector<Step> with = walk(false);
            EXPECT_EQ(with, without);
            EXPECT_EQ(with.size(), c.Garbled >= 0 ? 151u : 201u);
            EXPECT_EQ(with.back().Raised.empty(), c.Garbled < 0);
        }
    }
    qr4::EncryptionInUse.store(false);
}

// A read of a given record (the read an index step makes) takes its row page through the
// row copy: read twice in a row after each change below, a record answers as a read with
// the copies off (a page operation hook set) answers: the record, or the same error for a
// slot that is deleted, past the page's rows or on a page that holds no rows.
TEST_F(RecordManagerTest, AReadOfAGivenRecordAnswersAsAFreshReadWhateverChangesBeforeIt) {
    F.Open(Walked);
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 30; ++i) {
        TRecord r = WalkedRow(i, std::string(150 + i, static_cast<char>('a' + i % 26)));
        ids.push_back(Add(r));
    }
    F.Commit();
    ASSERT_EQ(ids[0].PageNo, ids[1].PageNo);
    struct Answer {
        qr4::TQR4GetRecordResult Result = qr4::grrError;
        int32_t Key = -1;
        std::string Note;
        int32_t Code = 0;
        std::string Message;
        bool operator==(const Answer&) const = default;
    };
    const auto answer = [&](const TQR4RecordID& Id, bool Fresh) {
        qr4::TQR4PageOperationHook hook;
        if (Fresh) F.Pages()->SetPageOperationHook(&hook);
        Answer a;
        TRecord into = F.NewRecord();
        const auto raised = Raised([&] { a.Result = Read(Id, into).GetRecordResult; });
        F.Pages()->SetPageOperationHook(nullptr);
        a.Code = raised.Code;
        a.Message = raised.Message;
        if (raised.Code == 0 && a.Result == qr4::grrOK) {
            a.Key = into.Int32(0);
            a.Note = into.Text(1);
        }
        return a;
    };
    int32_t nextKey = 1000;
    const struct {
        const char* Name;
        TQR4RecordID Id;
        int32_t Code;  // what the read raises, 0 for nothing
        std::function<void()> Change;
    } steps[] = {
        {"nothing", ids[0], 0, [] {}},
        {"another row of the page", ids[1], 0, [] {}},
        {"the row updated", ids[1], 0,
         [&] {
             TRecord r = WalkedRow(nextKey++, std::string(170, 'u'));
             F.Manager->UpdateRecord(r.Data(), ids[1], F.S);
         }},
        {"the update committed", ids[1], 0, [&] { F.Commit(); }},
        {"the row updated and rolled back", ids[1], 0,
         [&] {
             TRecord r = WalkedRow(nextKey++, std::string(180, 'r'));
             F.Manager->UpdateRecord(r.Data(), ids[1], F.S);
             F.Cancel();
         }},
        {"the row changed in its page and applied", ids[2], 0,
         [&] {
             const int32_t offset = F.Manager->BitmapSize() + ids[2].PageItemNo * F.DiskSize() + 1;
             const int32_t key = nextKey++;
             F.ChangePage(ids[2].PageNo, [&](qr4::TQR4Page& page) {
                 qr4::pagebytes::PutInt32(page.PageData() + offset, key);
             });
         }},
        {"the row deleted", ids[3], 10519,
         [&] {
             TQR4RecordID id = ids[3];
             F.Manager->DeleteRecord(id, F.S);
             F.Commit();
         }},
        {"a row of the page after the deleted one", ids[4], 0, [] {}},
        {"a slot past the page's rows", TQR4RecordID{ids[0].PageNo, 40}, 10519, [] {}},
        {"a row of another page", ids[29], 0, [] {}},
        {"a page that holds no rows", TQR4RecordID{RowAddress(1).PageNo, 0}, 10519, [] {}},
        {"a record added", ids[5], 0,
         [&] {
             TRecord r = WalkedRow(nextKey++, std::string(155, 'n'));
             Add(r);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Change();
        const Answer first = answer(step.Id, false);
        const Answer second = answer(step.Id, false);
        const Answer fresh = answer(step.Id, true);
        EXPECT_EQ(fresh.Code, step.Code);
        EXPECT_EQ(first, fresh);
        EXPECT_EQ(second, fresh);
    }
}

// An update just after a read of its record, in one session: the old row is taken from the
// row page the read found among the session's changes and that page is held again without
// the cache's look-ups. Whatever happens between the read and the update, the update
// leaves what it leaves with the copies off (a page operation hook set): the same error or
// none, and the same records read afterwards.
TEST_F(RecordManagerTest, AnUpdateAfterAReadOfItsRecordLeavesWhatItLeavesWithTheCopiesOff) {
    F.Open(Walked);
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 20; ++i) {
        TRecord r = WalkedRow(i, std::string(150 + i, static_cast<char>('a' + i % 26)));
        ids.push_back(Add(r));
    }
    F.Commit();
    ASSERT_EQ(ids[0].PageNo, ids[2].PageNo);
    ASSERT_NE(ids[0].PageNo, ids[19].PageNo);
    const auto update = [&](const TQR4RecordID& Id, int32_t Key) {
        TRecord r = WalkedRow(Key, std::string(160, static_cast<char>('k' + Key % 10)));
        return Raised([&] { F.Manager->UpdateRecord(r.Data(), Id, F.S); });
    };
    struct Outcome {
        int32_t Code = 0;
        std::string Message;
        std::vector<std::string> Rows;
        bool operator==(const Outcome&) const = default;
    };
    // Every record as a read with the copies off shows it (its key and note, or the error).
    const auto rows = [&] {
        qr4::TQR4PageOperationHook hook;
        F.Pages()->SetPageOperationHook(&hook);
        std::vector<std::string> seen;
        for (const TQR4RecordID& id : ids) {
            TRecord into = F.NewRecord();
            const auto raised = Raised([&] { Read(id, into); });
            seen.push_back(raised.Code != 0 ? std::to_string(raised.Code)
                                            : std::to_string(into.Int32(0)) + ":" + into.Text(1));
        }
        F.Pages()->SetPageOperationHook(nullptr);
        return seen;
    };
    const TQR4RecordID pastRows{ids[0].PageNo, 40};
    const struct {
        const char* Name;
        TQR4RecordID Id;
        bool Failing;
        std::function<void()> Before;   // before the read
        std::function<void()> Between;  // between the read and the update
    } cases[] = {
        {"the row page among the session's changes", ids[0], false, [&] { update(ids[1], 101); }, [] {}},
        {"a clean row page", ids[0], false, [] {}, [] {}},
        {"another row of the page updated between", ids[0], false, [&] { update(ids[1], 102); },
         [&] { update(ids[2], 103); }},
        {"a row of another page read between", ids[0], false, [&] { update(ids[1], 104); },
         [&] {
             TRecord into = F.NewRecord();
             Read(ids[19], into);
         }},
        {"the session's changes cancelled between", ids[0], false, [&] { update(ids[1], 105); },
         [&] { F.Cancel(); }},
        {"the record deleted between", ids[0], true, [&] { update(ids[1], 106); },
         [&] {
             TQR4RecordID id = ids[0];
             F.Manager->DeleteRecord(id, F.S);
         }},
        {"a slot past the page's rows", pastRows, true, [&] { update(ids[1], 107); }, [] {}},
        {"the last row of the page", ids[8], false, [&] { update(ids[7], 108); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Outcome outcomes[2];
        for (const bool copiesOff : {false, true}) {
            c.Before();
            TRecord into = F.NewRecord();
            Raised([&] { Read(c.Id, into); });
            c.Between();
            qr4::TQR4PageOperationHook hook;
            if (copiesOff) F.Pages()->SetPageOperationHook(&hook);
            const auto raised = update(c.Id, 200);
            F.Pages()->SetPageOperationHook(nullptr);
            outcomes[copiesOff ? 1 : 0] = {raised.Code, raised.Message, rows()};
            F.Cancel();
        }
        EXPECT_EQ(outcomes[0].Code != 0, c.Failing);
        EXPECT_EQ(outcomes[0], outcomes[1]);
    }
    EXPECT_EQ(rows()[0], "0:" + std::string(150, 'a'));
}

// Without items a row read through the row copy is the whole read: a deleted slot, a slot
// past the page's rows and a page of no rows are refused from the copy as from the page.
TEST_F(RecordManagerTest, AReadOfAGivenRowRefusesFromTheRowCopyWhatThePageRefuses) {
    F.Open(Fixed100);
    std::vector<TQR4RecordID> ids = AddFixed(5);
    F.Commit();
    const int32_t p = ids[0].PageNo;
    const auto code = [&](const TQR4RecordID& Id) {
        TRecord into = F.NewRecord();
        return Raised([&] { Read(Id, into); }).Code;
    };
    const auto key = [&](const TQR4RecordID& Id) {
        TRecord into = F.NewRecord();
        EXPECT_EQ(Read(Id, into).GetRecordResult, qr4::grrOK);
        return into.Int32(0);
    };
    TQR4RecordID third = ids[3];
    F.Manager->DeleteRecord(third, F.S);
    F.Commit();
    // Two reads of the page in a row: the second takes the copy, which answers after it.
    EXPECT_EQ(key(ids[0]), 0);
    EXPECT_EQ(key(ids[1]), 1);
    EXPECT_EQ(key(ids[2]), 2);
    EXPECT_EQ(code(ids[3]), 10518);
    EXPECT_EQ(code(TQR4RecordID{p, 40}), 10518);
    EXPECT_EQ(key(ids[4]), 4);
    EXPECT_EQ(code(TQR4RecordID{F.Maps().TablePFSMapFile().TablePFSPageMapItems[0].PageNo, 0}), 10518);
}

// The loop of a read, then an update of the record read, in one session: after the first
// update the row page, the item page and the table PFS page of the next read are among the
// session's changes, and are read where they lie. Each read shows the record as stored,
// the next walk every update; a damaged item map on such a page is refused as ever.
TEST_F(RecordManagerTest, AReadAfterAnUpdateOfTheSessionReadsItsChangedPagesAsTheyAre) {
    F.Open(Walked);
    const auto record = [&](int32_t Key, const std::string& Note) { return WalkedRow(Key, Note); };
    const auto note = [](int32_t Key, bool Updated) {
        return std::string(20 + Key % 7, static_cast<char>('a' + Key % 26)) + (Updated ? "!" : "");
    };
    constexpr int32_t Count = 30;
    for (int32_t i = 0; i < Count; ++i) {
        TRecord r = record(i, note(i, false));
        Add(r);
    }
    F.Commit();
    for (const bool updated : {false, true}) {
        SCOPED_TRACE(updated ? "after the updates" : "updating");
        TRecord into = F.NewRecord();
        auto step = Navigate(qr4::grmNext, true, false, {}, into);
        int32_t seen = 0;
        while (step.GetRecordResult == qr4::grrOK) {
            ASSERT_EQ(into.Int32(0), seen);
            ASSERT_EQ(into.Text(1), note(seen, updated));
            if (!updated) {
                TRecord r = record(seen, note(seen, true));
                ASSERT_TRUE(F.Manager->UpdateRecord(r.Data(), step.RecordID, F.S));
            }
            ++seen;
            step = Navigate(qr4::grmNext, false, false, step.RecordID, into);
        }
        EXPECT_EQ(step.GetRecordResult, qr4::grrEOF);
        EXPECT_EQ(seen, Count);
    }
    F.Commit();
    // A read after an update whose next item page, among the session's changes, has a map
    // whose item count runs past the page.
    TRecord into = F.NewRecord();
    auto first = Navigate(qr4::grmNext, true, false, {}, into);
    ASSERT_EQ(first.GetRecordResult, qr4::grrOK);
    TRecord r = record(0, note(0, false));
    ASSERT_TRUE(F.Manager->UpdateRecord(r.Data(), first.RecordID, F.S));
    const TQR4RecordID address = RowAddress(1);
    {
        qr4::TQR4HeldPage page(F.Pages(), F.Pages()->GetPage(F.S, address.PageNo));
        page->SetIsDirty(true);
        qr4::pagebytes::PutUInt16(page.Data() + page->PageDataSize() - 2, 0x7FFF);
    }
    EXPECT_EQ(Raised([&] { Read(first.RecordID, into); }).Code, 10519);
    F.Cancel();
    EXPECT_EQ(Read(first.RecordID, into).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(into.Text(1), note(0, true));
}

TEST_F(RecordManagerTest, RecordNumbersCountRecordSlotsInPageOrder) {
    F.Open(Fixed100);
    std::vector<TQR4RecordID> ids = AddFixed(42);
    const TQR4RecordID a = ids[0], b = ids[3], c = ids[41];
    ASSERT_EQ(c.PageItemNo, 1);
    for (TQR4RecordID id : ids)
        if (!(id == a || id == b || id == c)) F.Manager->DeleteRecord(id, F.S);
    EXPECT_EQ(F.Manager->GetRecordCount(), 3);
    const TQR4RecordID expected[] = {a, b, c};
    for (int64_t recNo = 1; recNo <= 3; ++recNo) {
        EXPECT_EQ(F.Manager->GetRecordIDByRecNo(recNo, F.S), expected[recNo - 1]);
        EXPECT_EQ(F.Manager->GetRecNoByRecordID(expected[recNo - 1], F.S), recNo);
    }
    EXPECT_EQ(F.Manager->GetRecordIDByRecNo(4, F.S).PageNo, -1);
    EXPECT_EQ(F.Manager->GetRecordIDByRecNo(0, F.S).PageNo, -1);
    EXPECT_EQ(F.Manager->GetApproximateRecNo(c, F.S), 3);
}

TEST_F(RecordManagerTest, RecordsOfAnEncipheredDatabaseReadBackAndAreNotPlainInTheFile) {
    RecordFixtureOptions options;
    options.Crypto.CryptoAlgorithm = qr4::craRijndael_128;
    options.Crypto.CryptoMode = qr4::qcmCBC;
    options.Crypto.SetPassword("secret");
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 100}}, options);
    const std::string marker = "PLAINTEXTMARKER";
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 50; ++i) {
        TRecord r = F.NewRecord();
        r.SetInt32(0, i);
        r.SetText(1, marker + std::to_string(i));
        ids.push_back(Add(r));
    }
    F.Commit();
    F.Pages()->ClearCache();
    for (int32_t i = 0; i < 50; ++i) {
        TRecord back = F.NewRecord();
        ASSERT_EQ(Read(ids[static_cast<size_t>(i)], back).GetRecordResult, qr4::grrOK);
        EXPECT_EQ(back.Int32(0), i);
        EXPECT_EQ(back.Text(1), marker + std::to_string(i));
    }
    const std::vector<uint8_t> file = FileBytes(F.Path());
    EXPECT_EQ(std::search(file.begin(), file.end(), marker.begin(), marker.end()), file.end());
}

// ---- Varchar and BLOB values -----------------------------------------------------------------------

const std::vector<FieldSpec> Items = {{"ID", qr4::bftSignedInt32, 0},
                                      {"NOTE", qr4::bftVarchar, 100},
                                      {"NAME", qr4::bftVarchar, 100},
                                      {"DATA", qr4::bftBlob, 0}};

TEST_F(RecordManagerTest, WithItemsTheStoredRowIsReadBeforeAnIdIsUsed) {
    F.Open(Items);
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 2; ++i) {
        TRecord r = F.NewRecord();
        r.SetInt32(0, i);
        r.SetText(1, "note");
        ids.push_back(Add(r));
    }
    const TQR4RecordID item = RowAddress(1);
    TQR4RecordID second = ids[1];
    F.Manager->DeleteRecord(second, F.S);
    F.Commit();
    const std::vector<uint8_t> rowPage = F.PageData(ids[0].PageNo);
    const std::vector<uint8_t> itemPage = F.PageData(item.PageNo);
    TRecord r = F.NewRecord();
    r.SetInt32(0, 9);
    r.SetText(1, "other");
    TQR4RecordID onItemPage{item.PageNo, 0};
    const std::string wrongType = "Error - invalid page type = 10, table name = 'T', pageNo = " +
                                  std::to_string(item.PageNo) + " - Native error: 10505";
    EXPECT_EQ(Raised([&] { F.Manager->UpdateRecord(r.Data(), onItemPage, F.S); }).Message, wrongType);
    EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(onItemPage, F.S); }).Message, wrongType);
    TQR4RecordID freeSlot = ids[1];
    EXPECT_EQ(Raised([&] { F.Manager->UpdateRecord(r.Data(), freeSlot, F.S); }).Code, 10525);
    EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(freeSlot, F.S); }).Code, 10525);
    F.Cancel();
    EXPECT_EQ(F.PageData(ids[0].PageNo), rowPage);
    EXPECT_EQ(F.PageData(item.PageNo), itemPage);
    EXPECT_EQ(F.Manager->GetRecordCount(), 1);
}

// The varchar items of a record are read back whatever their mix of NULLs, shared pages
// and chains; items that share a page take it from the cache once for the record.
TEST_F(RecordManagerTest, ARecordsItemsReadBackAndASharedItemPageIsFetchedOnce) {
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 6000}, {"NAME", qr4::bftVarchar, 100}});
    const std::string null = "\x01";  // no value
    struct Case {
        std::string Note;
        std::string Name;
    };
    const std::vector<Case> cases = {
        {"note", "name"},  {null, "name"},  {"note", null}, {null, null}, {"", ""},
        {std::string(5000, 'n'), "name"}, {"note", std::string(99, 'm')}, {std::string(5000, 'n'), null},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        TRecord r = F.NewRecord();
        r.SetInt32(0, static_cast<int32_t>(i));
        if (c.Note != null) r.SetText(1, c.Note);
        if (c.Name != null) r.SetText(2, c.Name);
        const TQR4RecordID id = Add(r);
        const bool shared = c.Note != null && c.Name != null && c.Note.size() < 4000;
        const TQR4RecordID note = RowAddress(1);
        F.Commit();
        if (shared) {
            ASSERT_EQ(note.PageNo, RowAddress(2).PageNo);
        }
        qr4::TQR4PageOperationHook hook;
        F.Pages()->SetPageOperationHook(&hook);
        TRecord back = F.NewRecord();
        const auto info = Read(id, back);
        F.Pages()->SetPageOperationHook(nullptr);
        ASSERT_EQ(info.GetRecordResult, qr4::grrOK);
        EXPECT_EQ(back.Int32(0), static_cast<int32_t>(i));
        EXPECT_EQ(back.IsNull(1), c.Note == null);
        EXPECT_EQ(back.IsNull(2), c.Name == null);
        if (c.Note != null) {
            EXPECT_EQ(back.Text(1), c.Note);
        }
        if (c.Name != null) {
            EXPECT_EQ(back.Text(2), c.Name);
        }
        if (shared) {
            EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, note.PageNo), 1);
        }
        EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, id.PageNo), 1);
    }
}

// A row's varchar items are written in field order once its fixed fields are in place,
// however many varchar fields it has (up to 16 are noted as the fixed ones are copied,
// more are found by a second walk over the fields).
TEST_F(RecordManagerTest, ARowsItemsAreWrittenInFieldOrderWhateverTheirNumber) {
    for (const int32_t varchars : {1, 15, 16, 17, 24}) {
        SCOPED_TRACE(varchars);
        RecordFixture fixture;
        std::vector<FieldSpec> fields;
        for (int32_t v = 0; v < varchars; ++v) {
            fields.push_back({"N" + std::to_string(v), qr4::bftSignedInt32, 0});
            fields.push_back({"V" + std::to_string(v), qr4::bftVarchar, 40});
        }
        fixture.Open(fields);
        TRecord r = fixture.NewRecord();
        for (int32_t v = 0; v < varchars; ++v) {
            r.SetInt32(2 * v, v);
            // Every third varchar stays NULL.
            if (v % 3 != 2) r.SetText(2 * v + 1, "value " + std::to_string(v));
        }
        TQR4RecordID id;
        fixture.Manager->AddRecord(r.Data(), id, fixture.S);
        const uint8_t* row = fixture.Manager->DiskRecordBuffer();
        int32_t lastItem = -1;
        for (int32_t v = 0; v < varchars; ++v) {
            if (v % 3 == 2) continue;
            const TQR4RecordID item =
                TQR4RecordID::ReadFrom(row + fixture.Owner.Defs->GetItem(2 * v + 1)->DiskOffset);
            EXPECT_GT(int32_t{item.PageItemNo}, lastItem) << v;
            lastItem = item.PageItemNo;
        }
        fixture.Commit();
        TRecord back = fixture.NewRecord();
        ASSERT_EQ(fixture.ReadAt(id, back).GetRecordResult, qr4::grrOK);
        for (int32_t v = 0; v < varchars; ++v) {
            EXPECT_EQ(back.Int32(2 * v), v);
            EXPECT_EQ(back.IsNull(2 * v + 1), v % 3 == 2) << v;
            if (v % 3 != 2) {
                EXPECT_EQ(back.Text(2 * v + 1), "value " + std::to_string(v));
            }
        }
    }
}

TEST_F(RecordManagerTest, AnUnreadableVarcharReadsNullInRepairModeAndFailsOtherwise) {
    F.Open(Items);
    TRecord r = F.NewRecord();
    r.SetInt32(0, 5);
    r.SetText(1, "note");
    r.SetText(2, "name");
    const TQR4RecordID id = Add(r);
    const TQR4RecordID note = RowAddress(1);
    F.Commit();
    F.ChangePage(note.PageNo, [](qr4::TQR4Page& page) {
        qr4::TQR4DiskPageHeader header = page.PageHeader();
        header.PageType = qr4::PageTypeIDTableRows;
        page.SetPageHeader(header);
    });
    TRecord back = F.NewRecord();
    EXPECT_EQ(Raised([&] { Read(id, back); }).Message,
              "Error loading record. TableName = T, SessionID = " + std::to_string(F.S) + ", PageNo = " +
                  std::to_string(id.PageNo) + ", ItemNo = 0 - Native error: 10519");
    F.Manager->SetRepair(true);
    EXPECT_EQ(Read(id, back).GetRecordResult, qr4::grrOK);
    EXPECT_TRUE(back.IsNull(1));
    EXPECT_FALSE(back.IsNull(0));
    EXPECT_EQ(back.Int32(0), 5);
}

TEST_F(RecordManagerTest, AnUpdateWritesNewVarcharItemsAndKeepsAnUnmodifiedBLOB) {
    F.Open(Items);
    TRecord r = F.NewRecord();
    r.SetInt32(0, 1);
    r.SetText(1, "first note");
    r.SetText(2, "first name");
    const uint32_t handle = F.Owner.AddBLOBValueBlock(1, 3, {1, 2, 3, 4, 5});
    r.SetBLOBHandle(3, handle);
    const TQR4RecordID id = Add(r);
    F.Manager->AcceptWrittenBLOBFields(r.Data());
    const TQR4RecordID blob = r.BLOBAddress(3);
    EXPECT_EQ(r.BLOBMarker(3), qr4::QR4BLOBNotModified);
    const TQR4RecordID oldNote = RowAddress(1), oldName = RowAddress(2);
    F.Commit();
    r.SetText(1, "second note");
    r.SetText(2, "second name");
    F.Manager->UpdateRecord(r.Data(), id, F.S);
    EXPECT_EQ(RowAddress(3), blob);
    F.Commit();
    TRecord back = F.NewRecord();
    ASSERT_EQ(Read(id, back).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(back.Text(1), "second note");
    EXPECT_EQ(back.Text(2), "second name");
    EXPECT_EQ(back.BLOBAddress(3), blob);
    EXPECT_EQ(back.BLOBMarker(3), qr4::QR4BLOBNotModified);
    // The old items are gone from their page: the new ones took their place or another.
    const std::vector<uint8_t> page = F.PageData(oldNote.PageNo);
    EXPECT_EQ(qr4::pagebytes::GetUInt16(page.data() + 4054), 2);  // the two new varchar items
    EXPECT_EQ(oldName.PageNo, oldNote.PageNo);
    int64_t size = 0;
    std::vector<uint8_t> data;
    qr4::TQR4DataItemHeader header;
    F.Manager->ReadDataItem(F.S, blob, size, data, header);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(header.NumBlocks, 1);
    EXPECT_EQ(header.UncompressedSize, 3);
}

const std::vector<FieldSpec> OneNote = {{"NOTE", qr4::bftVarchar, 10000}};

TEST_F(RecordManagerTest, SmallValuesShareAPageAndLargeOnesTakeAChain) {
    F.Open(OneNote);
    const struct {
        int32_t Bytes;
        std::vector<int32_t> Chain;  // data bytes per chain page; empty: a shared page
    } cases[] = {{4029, {}}, {4030, {4036}}, {10000, {4036, 4056, 1908}}};
    for (const auto& c : cases) {
        TRecord r = F.NewRecord();
        r.SetText(0, std::string(static_cast<size_t>(c.Bytes - 1), 'x'));
        Add(r);
        const TQR4RecordID address = RowAddress(0);
        EXPECT_EQ(address.PageItemNo, 0);
        if (c.Chain.empty()) {
            const std::vector<uint8_t> data = F.PageData(address.PageNo);
            EXPECT_EQ(F.PageHeader(address.PageNo).PageType, qr4::PageTypeIDTableDataSmall);
            EXPECT_EQ(qr4::TQR4DataItem::ReadFrom(data.data() + 4050), (qr4::TQR4DataItem{0, 4049}));
            EXPECT_EQ(qr4::pagebytes::GetUInt16(data.data() + 4054), 1);
            EXPECT_EQ(MapValue(address.PageNo), 1);
            continue;
        }
        int32_t pageNo = address.PageNo;
        for (size_t i = 0; i < c.Chain.size(); ++i) {
            ASSERT_NE(pageNo, -1);
            EXPECT_EQ(F.PageHeader(pageNo).PageType, qr4::PageTypeIDTableDataLarge);
            EXPECT_EQ(MapValue(pageNo), 0);
            EXPECT_EQ(MapType(pageNo), qr4::tptVarchar);
            pageNo = F.PageHeader(pageNo).NextPageNo;
        }
        EXPECT_EQ(pageNo, -1);
        int64_t size = 0;
        std::vector<uint8_t> data;
        qr4::TQR4DataItemHeader header;
        F.Manager->ReadDataItem(F.S, address, size, data, header);
        EXPECT_EQ(size, c.Bytes);
        EXPECT_EQ(header.NumBlocks, -1);
        EXPECT_EQ(header.UncompressedSize, c.Bytes);
    }
}

// The read in place answers what ReadDataItem copies: a shared page's item where it lies
// (Buffer left empty), a chain's item gathered in Buffer.
TEST_F(RecordManagerTest, AnItemReadInPlaceAnswersTheBytesTheCopyHolds) {
    F.Open(OneNote);
    for (const int32_t bytes : {1, 40, 4029, 4030, 10000}) {
        TRecord r = F.NewRecord();
        std::string text;
        for (int32_t i = 0; i + 1 < bytes; ++i) text.push_back(static_cast<char>('a' + i % 26));
        r.SetText(0, text);
        Add(r);
        const TQR4RecordID address = RowAddress(0);
        int64_t copiedSize = 0;
        std::vector<uint8_t> copied;
        qr4::TQR4DataItemHeader copiedHeader;
        F.Manager->ReadDataItem(F.S, address, copiedSize, copied, copiedHeader);
        int64_t size = -1;
        std::vector<uint8_t> buffer;
        qr4::TQR4DataItemHeader header;
        qr4::TQR4HeldPage page(F.Pages(), nullptr);
        const uint8_t* data = F.Manager->ReadDataItemInPlace(F.S, address, size, buffer, header, page);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(size, copiedSize);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), copied);
        EXPECT_EQ(header.NumBlocks, copiedHeader.NumBlocks);
        EXPECT_EQ(header.UncompressedSize, copiedHeader.UncompressedSize);
        EXPECT_EQ(header.DataSize, copiedHeader.DataSize);
        const bool chained = bytes > 4029;
        EXPECT_EQ(data == buffer.data(), chained) << bytes;
        EXPECT_EQ(buffer.empty(), !chained) << bytes;
        page.Put();
    }
}

TEST_F(RecordManagerTest, AnEmptyVarcharIsItsTerminator) {
    const struct {
        qr4::TQR4BaseFieldType Type;
        int32_t Bytes;
    } cases[] = {{qr4::bftVarchar, 1}, {qr4::bftWideVarchar, 2}};
    for (const auto& c : cases) {
        RecordFixture f;
        f.Open({{"NOTE", c.Type, 10}});
        TRecord r = f.NewRecord();
        r.Clear(0);
        TQR4RecordID id;
        f.Manager->AddRecord(r.Data(), id, f.S);
        const TQR4RecordID address =
            TQR4RecordID::ReadFrom(f.Manager->DiskRecordBuffer() + f.Owner.Defs->GetItem(0)->DiskOffset);
        const std::vector<uint8_t> data = f.PageData(address.PageNo);
        std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF};
        for (int i = 0; i < 2; ++i) {
            expected.push_back(static_cast<uint8_t>(c.Bytes));
            expected.insert(expected.end(), 7, 0);
        }
        expected.insert(expected.end(), static_cast<size_t>(c.Bytes), 0);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(qr4::TQR4DataItem::ReadFrom(data.data() + 4050).DataSize, 20 + c.Bytes);
    }
}

TEST_F(RecordManagerTest, ItemsOnASharedPageAreMappedAtItsEndAndMoveDownWhenOneGoes) {
    F.Open(OneNote);
    std::vector<TQR4RecordID> rows;
    int32_t page = -1;
    for (const char* text : {"a", "bb", "ccc"}) {
        TRecord r = F.NewRecord();
        r.SetText(0, text);
        rows.push_back(Add(r));
        page = RowAddress(0).PageNo;
    }
    std::vector<uint8_t> data = F.PageData(page);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4042, data.begin() + 4056),
              (std::vector<uint8_t>{0, 0, 0x16, 0, 1, 0, 0x17, 0, 2, 0, 0x18, 0, 3, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 22 + 20)), "bb");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 45 + 20)), "ccc");
    EXPECT_EQ(MapValue(page), 3973);
    F.Manager->DeleteRecord(rows[1], F.S);
    TRecord r = F.NewRecord();
    r.SetText(0, "dddd");
    Add(r);
    EXPECT_EQ(RowAddress(0), (TQR4RecordID{page, 1}));
    data = F.PageData(page);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 22 + 20)), "ccc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 46 + 20)), "dddd");
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4042, data.begin() + 4056),
              (std::vector<uint8_t>{0, 0, 0x16, 0, 2, 0, 0x18, 0, 1, 0, 0x19, 0, 3, 0}));
    EXPECT_EQ(MapValue(page), 3971);
    // The only item of a page: the page leaves the table.
    for (const TQR4RecordID& row : {rows[0], rows[2]}) {
        TQR4RecordID id = row;
        F.Manager->DeleteRecord(id, F.S);
    }
    EXPECT_NE(MapValue(page), 0xFFFF);
    TQR4RecordID last = F.Manager->GetRecordIDByRecNo(1, F.S);
    F.Manager->DeleteRecord(last, F.S);
    EXPECT_EQ(MapValue(page), 0xFFFF);
}

// Random adds and deletes of varchar values against a model of the shared item pages: on
// each page the items lie from offset 0 in map order, a new item takes the lowest free id
// and goes after all the others with its entry at the map's end, and a deleted one leaves
// the bytes after it moved down. Every page's items and map are the model's byte for
// byte, and its map value is its free bytes.
TEST_F(RecordManagerTest, SharedItemPagesStayAsTheModelLaysThemOutThroughAddsAndDeletes) {
    F.Open(OneNote);
    struct Item {
        uint16_t Id;
        std::string Text;
    };
    std::map<int32_t, std::vector<Item>> pages;  // by page number, in map order
    struct Row {
        TQR4RecordID Id;
        TQR4RecordID Address;
    };
    std::vector<Row> rows;
    std::mt19937 random(2606);
    const auto check = [&] {
        for (const auto& [pageNo, items] : pages) {
            SCOPED_TRACE(testing::Message() << "page " << pageNo);
            const std::vector<uint8_t> data = F.PageData(pageNo);
            std::vector<uint8_t> expected;
            std::vector<uint8_t> map;
            for (const Item& item : items) {
                const auto size = static_cast<int32_t>(item.Text.size() + 1);
                uint8_t header[20];
                qr4::TQR4DataItemHeader{-1, size, size}.WriteTo(header);
                expected.insert(expected.end(), header, header + 20);
                expected.insert(expected.end(), item.Text.begin(), item.Text.end());
                expected.push_back(0);
                uint8_t entry[4];
                qr4::TQR4DataItem{item.Id, static_cast<uint16_t>(size + 20)}.WriteTo(entry);
                map.insert(map.end(), entry, entry + 4);
            }
            map.push_back(static_cast<uint8_t>(items.size()));
            map.push_back(static_cast<uint8_t>(items.size() >> 8));
            ASSERT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                      expected);
            EXPECT_EQ(std::vector<uint8_t>(data.end() - static_cast<std::ptrdiff_t>(map.size()), data.end()), map);
            EXPECT_EQ(MapValue(pageNo), 4056 - map.size() - expected.size());
        }
    };
    for (int step = 0; step < 1500; ++step) {
        if (rows.empty() || random() % 3 != 0) {
            std::string text(1 + random() % 300, static_cast<char>('a' + random() % 26));
            TRecord r = F.NewRecord();
            r.SetText(0, text);
            const TQR4RecordID id = Add(r);
            const TQR4RecordID address = RowAddress(0);
            std::vector<Item>& items = pages[address.PageNo];
            uint16_t lowest = 0;
            while (std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.Id == lowest; })) ++lowest;
            ASSERT_EQ(address.PageItemNo, lowest);
            items.push_back({lowest, text});
            rows.push_back({id, address});
        } else {
            const size_t at = random() % rows.size();
            TQR4RecordID id = rows[at].Id;
            F.Manager->DeleteRecord(id, F.S);
            std::vector<Item>& items = pages[rows[at].Address.PageNo];
            items.erase(std::find_if(items.begin(), items.end(),
                                     [&](const Item& i) { return i.Id == rows[at].Address.PageItemNo; }));
            if (items.empty()) {
                EXPECT_EQ(MapValue(rows[at].Address.PageNo), 0xFFFF);
                pages.erase(rows[at].Address.PageNo);
            }
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (step % 250 == 249) check();
    }
    check();
    EXPECT_GT(pages.size(), 5u);
}

// A deleted item's page, byte for byte: its items after it moved down over it, and its map
// as a map written again whole without its entry (the entries before it one entry nearer
// the count, those after it where they lay, the bytes the map no longer covers as they
// were). The map is changed by hand first in some cases: an id held twice loses its first
// entry in map order; a map that fails its checks is refused (10545) and an item without
// an entry or with another size in its header cannot be deleted (10546), the page as it was.
TEST_F(RecordManagerTest, ADeletedItemLeavesItsPageAsAMapWrittenAgainWholeWould) {
    // The page of the deletion as the map rewritten whole leaves it (sizes at +2, ids at +0
    // of each entry; the count at 4054).
    const auto expected = [](std::vector<uint8_t> Data, uint16_t Id) {
        const int32_t count = qr4::pagebytes::GetUInt16(Data.data() + 4054);
        const int32_t mapOffset = 4054 - 4 * count;
        std::vector<std::pair<uint16_t, uint16_t>> entries;
        for (int32_t i = 0; i < count; ++i)
            entries.push_back({qr4::pagebytes::GetUInt16(Data.data() + mapOffset + 4 * i),
                               qr4::pagebytes::GetUInt16(Data.data() + mapOffset + 4 * i + 2)});
        size_t index = 0;
        int32_t offset = 0;
        while (entries[index].first != Id) offset += entries[index++].second;
        int32_t total = 0;
        for (const auto& entry : entries) total += entry.second;
        const int32_t size = entries[index].second;
        std::memmove(Data.data() + offset, Data.data() + offset + size, static_cast<size_t>(total - offset - size));
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
        const int32_t newOffset = 4054 - 4 * static_cast<int32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            qr4::pagebytes::PutUInt16(Data.data() + newOffset + 4 * static_cast<int32_t>(i), entries[i].first);
            qr4::pagebytes::PutUInt16(Data.data() + newOffset + 4 * static_cast<int32_t>(i) + 2, entries[i].second);
        }
        qr4::pagebytes::PutUInt16(Data.data() + 4054, static_cast<uint16_t>(entries.size()));
        return Data;
    };
    // Map entries at 4042 (id 0, "a"), 4046 (id 1, "bb"), 4050 (id 2, "ccc"); ChangeAt and
    // ChangeTo: an offset in the page's data and the 16 bits written there (none at 0).
    struct Case {
        const char* Name;
        int32_t Row;  // the record deleted: "a", "bb" or "ccc"
        int32_t ChangeAt;
        uint16_t ChangeTo;
        int32_t Code;  // 0: deleted
    };
    const Case cases[] = {
        {"the first entry", 0, 0, 0, 0},
        {"the middle entry", 1, 0, 0, 0},
        {"the last entry", 2, 0, 0, 0},
        {"an id twice, the first of them goes", 1, 4050, 1, 0},
        {"an id held twice in map order, deleted by its later row", 2, 4042, 2, 0},
        {"no entry has the id", 1, 4046, 7, 10546},
        {"the item header's size differs", 1, 22 + 12, 9, 10546},
        {"an entry below an item header", 0, 4048, 19, 10545},
        {"the sizes reach into the map", 0, 4048, 4000, 10545},
        {"a count of 0", 0, 4054, 0, 10545},
        {"a count past the page", 0, 4054, 1100, 10545},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        F.Close();
        F.Open(OneNote);
        std::vector<TQR4RecordID> rows;
        std::vector<TQR4RecordID> items;
        for (const char* text : {"a", "bb", "ccc"}) {
            TRecord r = F.NewRecord();
            r.SetText(0, text);
            rows.push_back(Add(r));
            items.push_back(RowAddress(0));
        }
        const int32_t page = items[0].PageNo;
        if (c.ChangeAt != 0)
            F.ChangePage(page, [&](qr4::TQR4Page& p) { qr4::pagebytes::PutUInt16(p.PageData() + c.ChangeAt, c.ChangeTo); });
        const std::vector<uint8_t> before = F.PageData(page);
        TQR4RecordID row = rows[static_cast<size_t>(c.Row)];
        if (c.Code != 0) {
            EXPECT_EQ(Raised([&] { F.Manager->DeleteRecord(row, F.S); }).Code, c.Code);
            EXPECT_EQ(F.PageData(page), before);
            continue;
        }
        F.Manager->DeleteRecord(row, F.S);
        EXPECT_EQ(F.PageData(page), expected(before, items[static_cast<size_t>(c.Row)].PageItemNo));
    }
}

// Items of one page read in turn, between changes of the page's map: each read answers
// the item's own bytes whatever was read from the page before. The map is then written
// by hand: an id too large to index and a repeated id read as an entry-by-entry search
// reads them (the first entry of an id in map order).
TEST_F(RecordManagerTest, ItemsReadInTurnFollowEveryChangeOfTheirPage) {
    F.Open(OneNote);
    const auto text = [&](const TQR4RecordID& Address) { return ItemText(Address); };
    std::vector<TQR4RecordID> rows;
    std::vector<TQR4RecordID> items;
    const auto add = [&](const char* Text) {
        TRecord r = F.NewRecord();
        r.SetText(0, Text);
        rows.push_back(Add(r));
        items.push_back(RowAddress(0));
    };
    for (const char* t : {"a", "bb", "ccc"}) add(t);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(text(items[0]), "a");
        EXPECT_EQ(text(items[2]), "ccc");
        EXPECT_EQ(text(items[1]), "bb");
    }
    F.Manager->DeleteRecord(rows[1], F.S);  // "ccc" moves down over "bb"
    EXPECT_EQ(text(items[2]), "ccc");
    EXPECT_EQ(Raised([&] { text(items[1]); }).Code, 10549);
    add("dddd");  // takes id 1 again, after "ccc"
    EXPECT_EQ(items[3], items[1]);
    EXPECT_EQ(text(items[3]), "dddd");
    EXPECT_EQ(text(items[0]), "a");
    TRecord back = F.NewRecord();
    EXPECT_EQ(Read(rows[3], back).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(back.Text(0), "dddd");

    // Map entries at 4042 (id 0), 4046 (id 2), 4050 (id 1), count at 4054.
    struct Case {
        const char* Name;
        uint16_t Ids[3];
        uint16_t Asked;
        const char* Text;  // nullptr: no entry has the id
    };
    const Case cases[] = {
        {"as written", {0, 2, 1}, 1, "dddd"},      {"a large id", {0, 5000, 1}, 5000, "ccc"},
        {"a large id, another", {0, 5000, 1}, 1, "dddd"}, {"an id twice", {0, 1, 1}, 1, "ccc"},
        {"an id nobody has", {0, 2, 1}, 7, nullptr},       {"beyond the largest", {0, 5000, 1}, 4999, nullptr},
    };
    const int32_t page = items[0].PageNo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(text(items[0]), "a");  // the page's map read before the change
        F.ChangePage(page, [&](qr4::TQR4Page& p) {
            for (int i = 0; i < 3; ++i) qr4::pagebytes::PutUInt16(p.PageData() + 4042 + 4 * i, c.Ids[i]);
        });
        const TQR4RecordID asked{page, c.Asked};
        // The first look at the changed map walks it, the second takes its index.
        for (int look = 0; look < 2; ++look) {
            SCOPED_TRACE(look);
            if (c.Text == nullptr)
                EXPECT_EQ(Raised([&] { text(asked); }).Code, 10549);
            else
                EXPECT_EQ(text(asked), c.Text);
        }
    }
}

// Items added in turn to one page, with its map changed by hand between them: each add
// takes the lowest id no entry has and goes after every item, as a walk of the changed
// map finds them, and a map that no longer passes its checks is refused (10535) with
// nothing written.
TEST_F(RecordManagerTest, ItemsAddedInTurnFollowEveryChangeOfTheirPagesMap) {
    F.Open(OneNote);
    std::vector<TQR4RecordID> items;
    const auto add = [&](const char* Text) {
        TRecord r = F.NewRecord();
        r.SetText(0, Text);
        Add(r);
        items.push_back(RowAddress(0));
        return items.back();
    };
    const auto count = [&](int32_t Page) { return qr4::pagebytes::GetUInt16(F.PageData(Page).data() + 4054); };
    for (const char* t : {"a", "bb", "ccc"}) add(t);
    const int32_t page = items[0].PageNo;
    EXPECT_EQ(items[2], (TQR4RecordID{page, 2}));
    // Map entries at 4042 (id 0), 4046 (id 1), 4050 (id 2), count at 4054. Ids 1 and 2
    // become 5 and 1: 2 is free, and 5, above the count, is taken once the map reaches it.
    F.ChangePage(page, [](qr4::TQR4Page& p) {
        qr4::pagebytes::PutUInt16(p.PageData() + 4046, 5);
        qr4::pagebytes::PutUInt16(p.PageData() + 4050, 1);
    });
    struct Step {
        const char* Text;
        uint16_t Id;
    };
    for (const Step step : {Step{"dddd", 2}, Step{"e", 3}, Step{"ff", 4}, Step{"g", 6}, Step{"hh", 7}}) {
        SCOPED_TRACE(step.Text);
        EXPECT_EQ(add(step.Text), (TQR4RecordID{page, step.Id}));
    }
    EXPECT_EQ(count(page), 8);
    // The items lie one after another in map order: "hh" after "g".
    const std::vector<uint8_t> data = F.PageData(page);
    const int32_t sizes = 22 + 23 + 24 + 25 + 22 + 23 + 22;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + sizes + 20)), "hh");
    EXPECT_EQ(MapValue(page), 4056 - 2 - 4 * 8 - sizes - 23);
    // A map entry smaller than an item header after the last add: the next add to the
    // page is refused and the map stays as it was.
    F.ChangePage(page, [](qr4::TQR4Page& p) { qr4::pagebytes::PutUInt16(p.PageData() + 4054 - 4 * 8 + 2, 19); });
    TRecord r = F.NewRecord();
    r.SetText(0, "i");
    TQR4RecordID id;
    EXPECT_EQ(Raised([&] { F.Manager->AddRecord(r.Data(), id, F.S); }).Code, 10535);
    EXPECT_EQ(count(page), 8);
}

// Items added in turn to two pages, taken by size (large ones to the newer page, small
// ones to the older page's room), with one map changed by hand between them: each add
// takes the lowest id no entry of its page has and goes after every item of the page.
TEST_F(RecordManagerTest, ItemsAddedInTurnToTwoPagesTakeEachPagesLowestFreeId) {
    F.Open(OneNote);
    const auto add = [&](size_t Length, char Fill) {
        TRecord r = F.NewRecord();
        r.SetText(0, std::string(Length, Fill));
        Add(r);
        return RowAddress(0);
    };
    // Two items of 1,900 bytes (1,921 with their headers) leave 204 bytes of the first page.
    const TQR4RecordID a = add(1900, 'a');
    const TQR4RecordID b = add(1900, 'b');
    const int32_t older = a.PageNo;
    ASSERT_EQ(b, (TQR4RecordID{older, 1}));
    struct Step {
        const char* Name;
        size_t Length;
        char Fill;
        bool Older;        // the page it goes to
        uint16_t Id;       // the id it takes
        bool ChangeFirst;  // the older page's id 1 becomes 9 by hand before the add
    };
    const Step steps[] = {
        {"a large item opens a page", 1900, 'c', false, 0, false},
        {"a small one takes the older page's room", 10, 'd', true, 2, false},
        {"a large one, the newer page", 1900, 'e', false, 1, false},
        {"a small one, the older page", 10, 'f', true, 3, false},
        {"the older page's map changed: its free id comes first", 10, 'g', true, 1, true},
        {"the id above the count is passed over", 5, 'h', true, 4, false},
        {"and the next", 10, 'i', true, 5, false},
    };
    int32_t newer = -1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        if (step.ChangeFirst)
            F.ChangePage(older, [](qr4::TQR4Page& p) { qr4::pagebytes::PutUInt16(p.PageData() + 4054 - 4 * 4 + 4, 9); });
        const TQR4RecordID at = add(step.Length, step.Fill);
        if (!step.Older && newer < 0) newer = at.PageNo;
        EXPECT_EQ(at, (TQR4RecordID{step.Older ? older : newer, step.Id}));
        EXPECT_EQ(ItemText(at), std::string(step.Length, step.Fill));
    }
    EXPECT_NE(newer, older);
    EXPECT_EQ(ItemText(a), std::string(1900, 'a'));
}

// A page with room among the session's changes is answered visited: the row or the item
// and the page's value go in within the search's hold of the cache's access. Records added
// in turn leave the same record ids and the same file as the same adds with a page
// operation hook set, which visits nothing and takes every page through a get and a
// put-back (commits, a cleared cache and full pages in between).
TEST(RecordManagerVisits, RecordsAddedOnVisitedPagesLeaveTheFileAsAddsThroughGetsDo) {
    struct Case {
        const char* Name;
        const std::vector<FieldSpec>* Fields;
        int32_t Count;
        int32_t NoteLength;   // the first record's; each next one a byte longer, 1 again after 280
        int32_t CommitEvery;  // 0: one commit at the end
        int32_t ClearAt;      // the cache cleared after this record's add (-1: never)
    };
    const Case cases[] = {
        {"rows alone", &Fixed100, 300, 0, 0, -1},
        {"rows and small items", &Walked, 200, 1, 0, -1},
        {"rows and large items", &Walked, 120, 150, 0, -1},
        {"commits in between", &Walked, 200, 40, 7, -1},
        {"the cache cleared half way", &Walked, 200, 60, 0, 100},
        {"items alone", &OneNote, 400, 20, 50, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto run = [&](bool Hooked, int64_t& Visited) {
            RecordFixture fx;
            fx.Open(*c.Fields);
            qr4::TQR4PageOperationHook hook;
            if (Hooked) fx.Pages()->SetPageOperationHook(&hook);
            std::vector<TQR4RecordID> ids;
            for (int32_t i = 0; i < c.Count; ++i) {
                TRecord r = fx.NewRecord();
                const std::string note(static_cast<size_t>(1 + (c.NoteLength + i - 1) % 280),
                                       static_cast<char>('a' + i % 26));
                const std::vector<uint8_t> pad(c.Fields == &Fixed100 ? 95 : 400, static_cast<uint8_t>(i));
                if (c.Fields == &Fixed100) {
                    r.SetInt32(0, i);
                    r.SetBytes(1, pad.data(), pad.size());
                } else if (c.Fields == &Walked) {
                    r.SetInt32(0, i);
                    r.SetText(1, note);
                    r.SetBytes(2, pad.data(), pad.size());
                } else {
                    r.SetText(0, note);
                }
                TQR4RecordID id;
                EXPECT_TRUE(fx.Manager->AddRecord(r.Data(), id, fx.S));
                ids.push_back(id);
                if (c.CommitEvery > 0 && (i + 1) % c.CommitEvery == 0) fx.Commit();
                if (i == c.ClearAt) {
                    fx.Commit();
                    fx.Pages()->ClearCache();
                }
            }
            fx.Commit();
            Visited = fx.Maps().VisitedAnswers();
            fx.Pages()->SetPageOperationHook(nullptr);
            const Bytes file = FileBytes(fx.Path());
            return std::make_pair(ids, file);
        };
        int64_t visitedHooked = 0;
        int64_t visited = 0;
        const auto through = run(true, visitedHooked);
        const auto inPlace = run(false, visited);
        EXPECT_EQ(inPlace.first, through.first);
        EXPECT_TRUE(inPlace.second == through.second);
        EXPECT_EQ(visitedHooked, 0);
        EXPECT_GT(visited, c.Count / 2);
    }
}

// An add refused on a visited page (the page changed by hand among the session's changes,
// no commit since) raises the code of an add through a get, and leaves the cache's access
// free: another thread gets and puts a page at once.
TEST(RecordManagerVisits, AnAddRefusedOnAVisitedPageLetsTheCachesAccessGo) {
    struct Case {
        const char* Name;
        const std::vector<FieldSpec>* Fields;
        int32_t ChangeAt;  // an offset in the page's data, 0: every slot taken, -1: the header's page type
        uint16_t ChangeTo;
        int32_t Code;
    };
    const Case cases[] = {
        {"a row page of another type", &Fixed100, -1, 10, 10505},
        {"a row page with every slot taken", &Fixed100, 0, 0, 10527},
        {"an item page of another type", &OneNote, -1, 12, 10535},
        {"an item entry below an item header", &OneNote, 4054 - 4 * 3 + 2, 19, 10535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordFixture fx;
        fx.Open(*c.Fields);
        const bool rows = c.Fields == &Fixed100;
        const auto record = [&](int32_t i) {
            TRecord r = fx.NewRecord();
            if (rows) {
                const std::vector<uint8_t> pad(95, static_cast<uint8_t>(i));
                r.SetInt32(0, i);
                r.SetBytes(1, pad.data(), pad.size());
            } else {
                r.SetText(0, std::string(static_cast<size_t>(i + 1), 'x'));
            }
            return r;
        };
        TQR4RecordID id;
        for (int32_t i = 0; i < 3; ++i) {
            TRecord r = record(i);
            ASSERT_TRUE(fx.Manager->AddRecord(r.Data(), id, fx.S));
        }
        if (!rows)
            id = TQR4RecordID::ReadFrom(fx.Manager->DiskRecordBuffer() + fx.Owner.Defs->GetItem(0)->DiskOffset);
        const int64_t visited = fx.Maps().VisitedAnswers();
        EXPECT_GT(visited, 0);
        {
            // Changed where it lies among the session's changes: no list changes.
            qr4::TQR4HeldPage page(fx.Pages(), fx.Pages()->GetPage(fx.S, id.PageNo));
            page->SetIsDirty(true);
            if (c.ChangeAt < 0)
                qr4::pagebytes::PutUInt16(page->PageBuffer() + qr4::TQR4DiskPageHeader::OffsetPageType, c.ChangeTo);
            else if (c.ChangeAt == 0)
                std::memset(page.Data(), 0, static_cast<size_t>(fx.Manager->BitmapSize()));
            else
                qr4::pagebytes::PutUInt16(page.Data() + c.ChangeAt, c.ChangeTo);
            page.Put();
        }
        TRecord r = record(3);
        TQR4RecordID added;
        EXPECT_EQ(Raised([&] { fx.Manager->AddRecord(r.Data(), added, fx.S); }).Code, c.Code);
        EXPECT_EQ(fx.Maps().VisitedAnswers(), visited + 1);
        bool got = false;
        std::thread other([&] {
            qr4::TQR4HeldPage page(fx.Pages(), fx.Pages()->GetPage(fx.S, id.PageNo));
            got = page.Get() != nullptr;
            page.Put();
        });
        other.join();
        EXPECT_TRUE(got);
    }
}

TEST_F(RecordManagerTest, AnItemPageIsIndexedAtItsSecondLookWhileItStaysTheSame) {
    F.Open(OneNote);
    const auto text = [&](const TQR4RecordID& Address) { return ItemText(Address); };
    const std::vector<TQR4RecordID> items = AddNoteItems({"a", "bb", "ccc"});
    const int32_t page = items[0].PageNo;
    const int64_t made = F.Manager->ItemIndexesMade();
    // Each read follows a change of the page: the map is walked, never indexed.
    for (int round = 0; round < 3; ++round) {
        F.ChangePage(page, [](qr4::TQR4Page&) {});
        EXPECT_EQ(text(items[static_cast<size_t>(round)]), std::string(static_cast<size_t>(round) + 1, 'a' + round));
    }
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made);
    // Items read in turn from the unchanged page: indexed once, at the second read.
    EXPECT_EQ(text(items[0]), "a");
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made + 1);
    EXPECT_EQ(text(items[2]), "ccc");
    EXPECT_EQ(text(items[1]), "bb");
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made + 1);
    // A change between the reads: walked again, then indexed again.
    F.ChangePage(page, [](qr4::TQR4Page&) {});
    EXPECT_EQ(text(items[1]), "bb");
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made + 1);
    EXPECT_EQ(text(items[0]), "a");
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made + 2);
}

// An item page read first where it lies and then through its copy (taken at the second get
// in a row) is one page to the maps' checks and indexes: the map checked on the page is
// indexed at the read from the copy, and the copy's later reads use that index. A change
// of the page makes both stale: checked again, then indexed again.
TEST_F(RecordManagerTest, AnItemPagesCopyUsesTheCheckAndIndexOfItsPage) {
    F.Open(OneNote);
    const std::vector<TQR4RecordID> items = AddNoteItems({"a", "bb", "ccc"});
    F.Commit();
    const int32_t page = items[0].PageNo;
    ASSERT_EQ(items[2].PageNo, page);
    struct Read {
        size_t Item;
        int64_t Checks;   // maps checked since the change of the page
        int64_t Indexes;  // indexes made since
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A change from elsewhere: the manager's own last write no longer describes the map.
        F.ChangePage(page, [](qr4::TQR4Page&) {});
        const int64_t checked = F.Manager->ItemMapsChecked();
        const int64_t made = F.Manager->ItemIndexesMade();
        // The page itself, then its copy just taken, then the copy answering.
        for (const Read& read : std::vector<Read>{{0, 1, 0}, {1, 1, 1}, {2, 1, 1}, {0, 1, 1}, {1, 1, 1}}) {
            EXPECT_EQ(ItemText(items[read.Item]), std::string(read.Item + 1, static_cast<char>('a' + read.Item)));
            EXPECT_EQ(F.Manager->ItemMapsChecked() - checked, read.Checks) << read.Item;
            EXPECT_EQ(F.Manager->ItemIndexesMade() - made, read.Indexes) << read.Item;
        }
    }
}

// Items read in turn from several pages (as a walk's rows read the items they were added
// with): each page's map is checked once and indexed once while it stays the same, up to
// the number of pages a read keeps indexes for; a change of one page has its map checked
// again.
TEST_F(RecordManagerTest, ItemPagesReadInTurnStayIndexed) {
    F.Open(OneNote);
    // Items of 1,500 bytes: two to a page, so that every other item takes a new page. One
    // item of each of eight pages.
    std::vector<TQR4RecordID> items;
    std::set<int32_t> pages;
    for (int32_t i = 0; pages.size() < 8; ++i) {
        TRecord r = F.NewRecord();
        r.SetText(0, std::string(1500, static_cast<char>('a' + i % 26)));
        Add(r);
        const TQR4RecordID item = RowAddress(0);
        if (pages.insert(item.PageNo).second) items.push_back(item);
    }
    F.Commit();
    struct Case {
        const char* Name;
        size_t Pages;
    };
    for (const Case& c : std::vector<Case>{{"two pages", 2}, {"five pages", 5}, {"eight pages", 8}}) {
        SCOPED_TRACE(c.Name);
        const auto readAll = [&] {
            for (size_t k = 0; k < c.Pages; ++k) EXPECT_EQ(ItemText(items[k]).size(), 1500u);
        };
        // The first round checks each map, the second indexes it; later rounds do neither.
        readAll();
        readAll();
        const int64_t made = F.Manager->ItemIndexesMade();
        const int64_t checked = F.Manager->ItemMapsChecked();
        readAll();
        readAll();
        EXPECT_EQ(F.Manager->ItemIndexesMade(), made);
        EXPECT_EQ(F.Manager->ItemMapsChecked(), checked);
        // One page changed: its map alone is checked again, then indexed again.
        F.ChangePage(items[0].PageNo, [](qr4::TQR4Page&) {});
        readAll();
        EXPECT_EQ(F.Manager->ItemMapsChecked(), checked + 1);
        readAll();
        readAll();
        EXPECT_EQ(F.Manager->ItemMapsChecked(), checked + 1);
        EXPECT_EQ(F.Manager->ItemIndexesMade(), made + 1);
    }
}

// A map the manager itself wrote last (an append after its checks, an item taken out of a
// checked map) is not checked again at its first look while the page stays as written; a
// change from elsewhere, damaged or not, is checked as ever.
TEST_F(RecordManagerTest, AnItemMapTheManagerWroteIsReadWithoutASecondCheck) {
    F.Open(OneNote);
    const auto text = [&](const TQR4RecordID& Address) { return ItemText(Address); };
    std::vector<TQR4RecordID> rows;
    std::vector<TQR4RecordID> items;
    for (const char* t : {"a", "bb", "ccc", "dddd"}) {
        TRecord r = F.NewRecord();
        r.SetText(0, t);
        rows.push_back(Add(r));
        items.push_back(RowAddress(0));
    }
    const int32_t page = items[0].PageNo;
    ASSERT_EQ(items[3].PageNo, page);
    const auto checks = [&] { return F.Manager->ItemMapsChecked(); };
    // After the last append: found without a check, the last entry as the first.
    const int64_t before = checks();
    EXPECT_EQ(text(items[3]), "dddd");
    EXPECT_EQ(text(items[0]), "a");
    EXPECT_EQ(checks(), before);
    // After an item taken out: the items behind it moved down and are found where they lie.
    TQR4RecordID gone = rows[1];
    ASSERT_TRUE(F.Manager->DeleteRecord(gone, F.S));
    EXPECT_EQ(text(items[2]), "ccc");
    EXPECT_EQ(text(items[3]), "dddd");
    EXPECT_EQ(checks(), before);
    // An id the written map lacks is refused as before.
    EXPECT_EQ(Raised([&] { text(items[1]); }).Code, 10549);
    // A change from elsewhere: checked again at the next look.
    F.ChangePage(page, [](qr4::TQR4Page&) {});
    EXPECT_EQ(text(items[3]), "dddd");
    EXPECT_EQ(checks(), before + 1);
    // Written again by the manager, then damaged from elsewhere (an entry smaller than an
    // item header): refused, and the page keeps its bytes.
    TRecord r = F.NewRecord();
    r.SetText(0, "e");
    Add(r);
    const TQR4RecordID last = RowAddress(0);
    ASSERT_EQ(last.PageNo, page);
    EXPECT_EQ(text(last), "e");
    EXPECT_EQ(checks(), before + 1);
    const int32_t count = qr4::pagebytes::GetUInt16(F.PageData(page).data() + 4054);
    F.ChangePage(page, [&](qr4::TQR4Page& p) {
        qr4::pagebytes::PutUInt16(p.PageData() + 4054 - 4 * count + qr4::TQR4DataItem::OffsetDataSize, 19);
    });
    const std::vector<uint8_t> damaged = F.PageData(page);
    EXPECT_EQ(Raised([&] { text(last); }).Code, 10537);
    EXPECT_EQ(Raised([&] { text(items[0]); }).Code, 10537);
    EXPECT_EQ(F.PageData(page), damaged);
}

// A walk reading its rows' items from one page, with single items read from another page
// between its steps (a cursor's BLOB values), checks and indexes each page's map once: the
// two kinds of read keep their own copies and indexes. Damage to either page is still
// found by the read of that page.
TEST_F(RecordManagerTest, ValuesReadBetweenAWalksStepsLeaveTheWalksItemPageIndexed) {
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NAME", qr4::bftVarchar, 200}, {"NOTE", qr4::bftVarchar, 4000}});
    TRecord big = F.NewRecord();
    big.SetInt32(0, -1);
    big.SetText(2, std::string(3900, 'v'));
    const TQR4RecordID bigId = Add(big);
    const TQR4RecordID value = RowAddress(2);
    std::vector<std::string> names;
    TQR4RecordID lastName;
    for (int32_t i = 0; i < 6; ++i) {
        names.push_back(std::to_string(i) + std::string(150, static_cast<char>('a' + i)));
        TRecord r = F.NewRecord();
        r.SetInt32(0, i);
        r.SetText(1, names.back());
        Add(r);
        lastName = RowAddress(1);
    }
    F.Commit();
    ASSERT_NE(lastName.PageNo, value.PageNo);
    const auto walk = [&](int32_t Rounds) {
        TRecord row = F.NewRecord();
        TQR4RecordID at = bigId;
        for (int32_t round = 0; round < Rounds; ++round) {
            SCOPED_TRACE(round);
            const auto info = Navigate(qr4::grmNext, false, false, at, row);
            ASSERT_EQ(info.GetRecordResult, qr4::grrOK);
            at = info.RecordID;
            EXPECT_EQ(row.Int32(0), round);
            EXPECT_EQ(row.Text(1), names[static_cast<size_t>(round)]);
            EXPECT_EQ(ItemText(value), std::string(3900, 'v'));
        }
    };
    walk(3);
    const int64_t made = F.Manager->ItemIndexesMade();
    const int64_t checked = F.Manager->ItemMapsChecked();
    walk(6);
    EXPECT_EQ(F.Manager->ItemIndexesMade(), made);
    EXPECT_EQ(F.Manager->ItemMapsChecked(), checked);
    // A damaged map of the value's page: the single read refuses it, the walk's rows
    // read on; then the walk's page damaged too.
    const auto damage = [&](int32_t PageNo) {
        const int32_t count = qr4::pagebytes::GetUInt16(F.PageData(PageNo).data() + 4054);
        F.ChangePage(PageNo, [&](qr4::TQR4Page& p) {
            qr4::pagebytes::PutUInt16(p.PageData() + 4054 - 4 * count + qr4::TQR4DataItem::OffsetDataSize, 19);
        });
    };
    damage(value.PageNo);
    EXPECT_EQ(Raised([&] { ItemText(value); }).Code, 10537);
    TRecord row = F.NewRecord();
    EXPECT_EQ(Navigate(qr4::grmNext, false, false, bigId, row).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(row.Text(1), names[0]);
    damage(lastName.PageNo);
    EXPECT_EQ(Raised([&] { Navigate(qr4::grmNext, false, false, bigId, row); }).Code, 10519);
}

TEST_F(RecordManagerTest, ACompressedVarcharKeepsItsUncompressedSize) {
    F.Open({{"NOTE", qr4::bftVarchar, 2000, qr4::qcaZLIB, 6}});
    const std::string text(1000, 'a');
    TRecord r = F.NewRecord();
    r.SetText(0, text);
    const TQR4RecordID id = Add(r);
    std::vector<uint8_t> compressed;
    int32_t compressedSize = 0;
    ASSERT_TRUE(qr4::CompressBuffer(1, 6, text.c_str(), 1001, compressed, compressedSize));
    int64_t size = 0;
    std::vector<uint8_t> data;
    qr4::TQR4DataItemHeader header;
    F.Manager->ReadDataItem(F.S, RowAddress(0), size, data, header);
    EXPECT_EQ(header.NumBlocks, -1);
    EXPECT_EQ(header.UncompressedSize, 1001);
    EXPECT_EQ(header.DataSize, compressedSize);
    TRecord back = F.NewRecord();
    ASSERT_EQ(Read(id, back).GetRecordResult, qr4::grrOK);
    EXPECT_EQ(back.Text(0), text);
}

TEST_F(RecordManagerTest, AFailedCompressionWritesNoItem) {
    F.Open({{"NOTE", qr4::bftVarchar, 2000, qr4::qcaZLIB, 6}});
    TRecord r = F.NewRecord();
    r.SetText(0, "some text");
    qr4::FailNextCompressBuffer();
    TQR4RecordID id;
    EXPECT_EQ(Raised([&] { F.Manager->AddRecord(r.Data(), id, F.S); }).Message,
              "Error - cannot compress value of field 'NOTE'. CompressionAlgorithm = 1, CompressionMode = 6 - "
              "Native error: 10521");
    EXPECT_EQ(F.Maps().TablePFSMapFile().TablePFSPageCount, 0);
}

TEST_F(RecordManagerTest, AVarcharWithoutTerminatorInItsFieldIsRefused) {
    F.Open({{"NOTE", qr4::bftVarchar, 20}});
    TRecord r = F.NewRecord();
    r.Clear(0);
    std::memset(r.Field(0), 'z', 21);
    TQR4RecordID id;
    EXPECT_EQ(Raised([&] { F.Manager->AddRecord(r.Data(), id, F.S); }).Code, 10548);
    EXPECT_EQ(F.Maps().TablePFSMapFile().TablePFSPageCount, 0);
}

TEST_F(RecordManagerTest, AModifiedBLOBIsMarkedStoredOnlyWhenAccepted) {
    F.Open({{"DATA", qr4::bftBlob, 0}});
    std::vector<uint8_t> stream(300);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i);
    const uint32_t handle = F.Owner.AddBLOBValueBlock(2, 5000, stream);
    TRecord r = F.NewRecord();
    r.SetBLOBHandle(0, handle);
    const std::vector<uint8_t> before = r.Bytes;
    Add(r);
    EXPECT_EQ(r.Bytes, before);
    const TQR4RecordID address = RowAddress(0);
    int64_t size = 0;
    std::vector<uint8_t> data;
    qr4::TQR4DataItemHeader header;
    F.Manager->ReadDataItem(F.S, address, size, data, header);
    EXPECT_EQ(header.NumBlocks, 2);
    EXPECT_EQ(header.UncompressedSize, 5000);
    EXPECT_EQ(data, stream);
    const int64_t total = qr4::MemoryManager->TotalMemAllocated();
    F.Manager->AcceptWrittenBLOBFields(r.Data());
    EXPECT_EQ(r.BLOBAddress(0), address);
    EXPECT_EQ(r.BLOBMarker(0), qr4::QR4BLOBNotModified);
    EXPECT_EQ(F.Owner.Blocks.count(handle), 0u);
    EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), total - 312);
    // Unmodified: the address goes to the row and no item is written.
    Add(r);
    EXPECT_EQ(RowAddress(0), address);
    EXPECT_EQ(qr4::pagebytes::GetUInt16(F.PageData(address.PageNo).data() + 4054), 1);
}

// ---- A failed operation leaves its changes for the caller ------------------------------------------

TEST_F(RecordManagerTest, EveryFailedPageOperationIsUndoneByCancelAndReload) {
    F.Open({{"ID", qr4::bftSignedInt32, 0}, {"NOTE", qr4::bftVarchar, 100}, {"DATA", qr4::bftBlob, 0}});
    std::vector<TQR4RecordID> ids;
    for (int32_t i = 0; i < 3; ++i) {
        TRecord r = F.NewRecord();
        r.SetInt32(0, i);
        r.SetText(1, "note " + std::to_string(i));
        r.SetBLOBHandle(2, F.Owner.AddBLOBValueBlock(1, 4, {9, 8, 7, 6}));
        ids.push_back(Add(r));
        F.Manager->AcceptWrittenBLOBFields(r.Data());
    }
    F.Commit();
    const int32_t inUse = F.PagesInUse();
    const auto expectUnchanged = [&](int32_t n, const char* what) {
        for (int32_t i = 0; i < 3; ++i) {
            TRecord back = F.NewRecord();
            ASSERT_EQ(Read(ids[static_cast<size_t>(i)], back).GetRecordResult, qr4::grrOK) << what << n;
            EXPECT_EQ(back.Int32(0), i) << what << n;
            EXPECT_EQ(back.Text(1), "note " + std::to_string(i)) << what << n;
        }
        EXPECT_EQ(F.Manager->GetRecordCount(), 3) << what << n;
        EXPECT_EQ(F.PagesInUse(), inUse) << what << n;
    };
    const auto newRecord = [&] {
        TRecord r = F.NewRecord();
        r.SetInt32(0, 77);
        r.SetText(1, "changed");
        r.SetBLOBHandle(2, F.Owner.AddBLOBValueBlock(1, 2, {1, 2}));
        return r;
    };
    const struct {
        const char* Name;
        std::function<void(TRecord&)> Run;
    } operations[] = {
        {"add ", [&](TRecord& r) { TQR4RecordID id; F.Manager->AddRecord(r.Data(), id, F.S); }},
        {"update ", [&](TRecord& r) { F.Manager->UpdateRecord(r.Data(), ids[1], F.S); }},
        {"delete ", [&](TRecord&) { TQR4RecordID id = ids[1]; F.Manager->DeleteRecord(id, F.S); }},
    };
    for (const auto& operation : operations) {
        qr4::TQR4PageOperationHook hook;
        int32_t count = 0;
        {
            TRecord r = newRecord();
            F.Pages()->SetPageOperationHook(&hook);
            operation.Run(r);
            F.Pages()->SetPageOperationHook(nullptr);
            count = hook.Total();
            F.Manager->ForgetWrittenBLOBFields();
            F.Cancel();
        }
        ASSERT_GT(count, 0) << operation.Name;
        for (int32_t n = 1; n <= count; ++n) {
            TRecord r = newRecord();
            hook.Clear();
            hook.FailNth(n, 12345, "injected");
            F.Pages()->SetPageOperationHook(&hook);
            EXPECT_EQ(Raised([&] { operation.Run(r); }).Code, 12345) << operation.Name << n;
            hook.FailNth(0, 0, {});
            F.Pages()->SetPageOperationHook(nullptr);
            F.Manager->ForgetWrittenBLOBFields();
            F.Cancel();
            EXPECT_EQ(r.BLOBMarker(2), qr4::QR4BLOBModified) << operation.Name << n;
            EXPECT_NE(F.Owner.BLOBValueBlock(static_cast<uint32_t>(qr4::pagebytes::GetInt32(r.Field(2)))), nullptr);
            expectUnchanged(n, operation.Name);
        }
    }
}

// ---- The row plan ----------------------------------------------------------------------------------

// The conversions of a row through the plan against the field-by-field loops they
// replace, written out here: every byte of the row a write stores and of the record
// buffer a read fills (over bytes of another value), and the read's refusal of a Char
// field without its terminator (the fields after it left as they were).
class RowPlanCheck {
public:
    explicit RowPlanCheck(RecordFixture& Fixture) : F(Fixture) {}

    // Writes records of every NULL pattern given (true: NULL) and checks each one's row
    // and its read.
    void CheckPatterns(const std::vector<std::vector<bool>>& Patterns) {
        for (size_t p = 0; p < Patterns.size(); ++p) {
            SCOPED_TRACE("pattern " + std::to_string(p));
            CheckRecord(Patterns[p]);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // The patterns of a layout: none NULL, all NULL, each field alone NULL, each field
    // alone valued, and random ones of either weight.
    static std::vector<std::vector<bool>> PatternsOf(int32_t Count, uint32_t Seed) {
        std::vector<std::vector<bool>> patterns = {std::vector<bool>(static_cast<size_t>(Count), false),
                                                   std::vector<bool>(static_cast<size_t>(Count), true)};
        for (int32_t f = 0; f < Count; ++f) {
            patterns.emplace_back(static_cast<size_t>(Count), false);
            patterns.back()[static_cast<size_t>(f)] = true;
            patterns.emplace_back(static_cast<size_t>(Count), true);
            patterns.back()[static_cast<size_t>(f)] = false;
        }
        std::mt19937 random(Seed);
        for (const uint32_t weight : {3u, 7u})
            for (int32_t r = 0; r < 12; ++r) {
                std::vector<bool> pattern(static_cast<size_t>(Count));
                for (int32_t f = 0; f < Count; ++f) pattern[static_cast<size_t>(f)] = random() % 10 < weight;
                patterns.push_back(std::move(pattern));
            }
        return patterns;
    }

    int32_t Refused = 0;  // reads refused for a Char field without its terminator
    int32_t Read = 0;

private:
    const qr4::TQR4FieldDefs& Defs() const { return *F.Owner.Defs; }
    static bool IsText(qr4::TQR4BaseFieldType Type) { return Type == qr4::bftChar || Type == qr4::bftWideChar; }

    void CheckRecord(const std::vector<bool>& Nulls) {
        TRecord record = F.NewRecord();
        // One record in four may hold a Char field without its terminator.
        FMayLackTerminator = ++FRecords % 4 == 0;
        for (int32_t f = 0; f < Defs().Count(); ++f)
            if (!Nulls[static_cast<size_t>(f)]) SetValue(record, f);
        TQR4RecordID id;
        ASSERT_TRUE(F.Manager->AddRecord(record.Data(), id, F.S));
        const int32_t d = F.Manager->DiskRecordBufferSize();
        const std::vector<uint8_t> page = F.PageData(id.PageNo);
        const uint8_t* row = page.data() + F.Manager->BitmapSize() + id.PageItemNo * d;
        EXPECT_EQ(std::vector<uint8_t>(row, row + d), StoreFieldByField(record, row)) << "the stored row";
        TRecord read = F.NewRecord();
        std::fill(read.Bytes.begin(), read.Bytes.end(), uint8_t{0xA5});
        std::vector<uint8_t> want = read.Bytes;
        const bool items = Defs().VarcharOrBLOBFieldsExists();
        bool readable = true;
        if (items)
            readable = FillFieldByField(row, record, want);
        else
            std::copy(row, row + d, want.begin());
        for (int32_t f = 0; !items && f < Defs().Count(); ++f)
            if (!Nulls[static_cast<size_t>(f)] && IsText(Defs().GetItem(f)->BaseFieldType))
                readable = readable && Terminated(*Defs().GetItem(f), row);
        qr4::TQR4NavigationInfo info;
        const auto raised = qr4::test_support::Raised([&] { info = F.ReadAt(id, read); });
        ++Read;
        if (readable) {
            ASSERT_EQ(raised.Code, 0) << raised.Message;
            EXPECT_EQ(info.GetRecordResult, qr4::grrOK);
        } else {
            ++Refused;
            EXPECT_EQ(raised.Code, items ? 10519 : 10518);
        }
        EXPECT_EQ(read.Bytes, want) << "the read record buffer";
    }

    // Values of every kind: text of any length with its terminator most often (a Char
    // field without it now and then), varchar text, a BLOB value, bytes otherwise.
    void SetValue(TRecord& Record, int32_t f) {
        const qr4::TQR4FieldDef& def = *Defs().GetItem(f);
        const qr4::TQR4BaseFieldType type = def.BaseFieldType;
        const auto size = static_cast<size_t>(def.MemoryDataSize);
        std::vector<uint8_t> value(size);
        for (uint8_t& b : value) b = static_cast<uint8_t>(FRandom() % 255 + 1);
        if (qr4::IsBLOBFieldType(type)) {
            Record.SetBLOBHandle(f, F.Owner.AddBLOBValueBlock(1, 3, {1, 2, static_cast<uint8_t>(f)}));
            return;
        }
        const bool wide = type == qr4::bftWideChar || type == qr4::bftWideVarchar;
        const bool varchar = qr4::IsVarcharFieldType(type);
        if ((IsText(type) && (!FMayLackTerminator || FRandom() % 2 != 0)) || varchar) {
            size_t at = size > 1 ? FRandom() % (size - (wide ? 1 : 0)) : 0;
            if (wide) at &= ~size_t{1};
            std::fill(value.begin() + static_cast<std::ptrdiff_t>(at), value.end(), uint8_t{0});
        }
        Record.SetBytes(f, value.data(), value.size());
    }

    static bool Terminated(const qr4::TQR4FieldDef& Def, const uint8_t* Row) {
        const uint8_t* bytes = Row + Def.DiskOffset;
        if (Def.BaseFieldType == qr4::bftChar) return std::find(bytes, bytes + Def.MemoryDataSize, 0) != bytes + Def.MemoryDataSize;
        for (int32_t i = 0; i + 1 < Def.MemoryDataSize; i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) return true;
        return false;
    }
    static bool IsNullIn(const uint8_t* Bits, int32_t f) { return (Bits[f / 8] >> (f % 8) & 1) != 0; }

    // The row a write stores: zeros, the bitmap, each valued fixed field's bytes and each
    // item's address (taken from Row, where the write put it).
    std::vector<uint8_t> StoreFieldByField(const TRecord& Record, const uint8_t* Row) const {
        std::vector<uint8_t> want(static_cast<size_t>(F.Manager->DiskRecordBufferSize()), 0);
        std::copy(Record.Bytes.begin(), Record.Bytes.begin() + Defs().NullBitmapSize(), want.begin());
        for (int32_t f = 0; f < Defs().Count(); ++f) {
            if (Record.IsNull(f)) continue;
            const qr4::TQR4FieldDef& def = *Defs().GetItem(f);
            const bool fixed = qr4::RowFieldKind(def.BaseFieldType) == qr4::TQR4RowFieldKind::Fixed;
            const uint8_t* from = fixed ? Record.Field(f) : Row + def.DiskOffset;
            std::copy(from, from + def.DiskDataSize, want.begin() + def.DiskOffset);
        }
        return want;
    }

    // The record buffer a read of a row with items fills over Buffer: the bitmap, the
    // valued fixed fields in order (a BLOB's address and its not-modified marker) up to a
    // Char field without its terminator, which ends it; then each varchar's text.
    bool FillFieldByField(const uint8_t* Row, const TRecord& Written, std::vector<uint8_t>& Buffer) const {
        std::copy(Row, Row + Defs().NullBitmapSize(), Buffer.begin());
        std::vector<int32_t> varchars;
        for (int32_t f = 0; f < Defs().Count(); ++f) {
            if (IsNullIn(Row, f)) continue;
            const qr4::TQR4FieldDef& def = *Defs().GetItem(f);
            const qr4::TQR4RowFieldKind kind = qr4::RowFieldKind(def.BaseFieldType);
            if (kind == qr4::TQR4RowFieldKind::VarcharItem) {
                varchars.push_back(f);
                continue;
            }
            uint8_t* dest = Buffer.data() + def.MemoryOffset;
            if (kind == qr4::TQR4RowFieldKind::BLOBAddress)
                qr4::pagebytes::PutUInt16(dest + def.DiskDataSize, qr4::QR4BLOBNotModified);
            std::copy(Row + def.DiskOffset, Row + def.DiskOffset + def.DiskDataSize, dest);
            if (IsText(def.BaseFieldType) && !Terminated(def, Row)) return false;
        }
        for (const int32_t f : varchars) {
            const qr4::TQR4FieldDef& def = *Defs().GetItem(f);
            const uint8_t* text = Written.Field(f);
            int32_t length = 0;
            if (def.BaseFieldType == qr4::bftVarchar) {
                while (text[length] != 0) ++length;
                ++length;
            } else {
                while (text[length] != 0 || text[length + 1] != 0) length += 2;
                length += 2;
            }
            std::copy(text, text + length, Buffer.data() + def.MemoryOffset);
        }
        return true;
    }

    RecordFixture& F;
    std::mt19937 FRandom{7};
    int32_t FRecords = 0;
    bool FMayLackTerminator = false;
};

// Bytes fields of 1 to 41 bytes with Char and WideChar fields among them, a varchar in the
// middle and a BLOB and a wide varchar at the end: runs of many sizes, split by the items.
std::vector<FieldSpec> EveryKindLayout() {
    std::vector<FieldSpec> specs = {{"I8", qr4::bftSignedInt8, 0},   {"I16", qr4::bftSignedInt16, 0},
                                    {"I32", qr4::bftSignedInt32, 0}, {"I64", qr4::bftSignedInt64, 0},
                                    {"DBL", qr4::bftDouble, 0},      {"EXT", qr4::bftExtended, 0},
                                    {"DT", qr4::bftDateTime, 0},     {"LOG", qr4::bftLogical, 0}};
    for (int32_t size = 1; size <= 41; ++size) {
        specs.push_back({"B" + std::to_string(size), qr4::bftBytes, size});
        if (size % 5 == 0) specs.push_back({"C" + std::to_string(size), qr4::bftChar, size / 5});
        if (size % 9 == 0) specs.push_back({"W" + std::to_string(size), qr4::bftWideChar, size / 9});
        if (size == 20) specs.push_back({"V", qr4::bftVarchar, 30});
    }
    specs.push_back({"BLOB", qr4::bftBlob, 0});
    specs.push_back({"WV", qr4::bftWideVarchar, 12});
    return specs;
}

// 140 fields: runs cut at the bitmap's 64-field words and by items on either side of them.
std::vector<FieldSpec> WideLayout() {
    std::vector<FieldSpec> specs;
    for (int32_t f = 0; f < 140; ++f) {
        const std::string name = "F" + std::to_string(f);
        if (f == 10 || f == 64 || f == 100)
            specs.push_back({name, qr4::bftVarchar, 8});
        else if (f == 63 || f == 129)
            specs.push_back({name, qr4::bftClob, 0});
        else if (f % 4 == 1)
            specs.push_back({name, qr4::bftChar, 2});
        else
            specs.push_back({name, f % 3 == 0 ? qr4::bftSignedInt16 : qr4::bftSignedInt32, 0});
    }
    return specs;
}

const std::vector<FieldSpec> ScanLayout = {{"ID", qr4::bftSignedInt32, 0},
                                           {"NAME", qr4::bftChar, 20},
                                           {"VALUE", qr4::bftDouble, 0},
                                           {"STAMP", qr4::bftDateTime, 0},
                                           {"NOTE", qr4::bftVarchar, 100}};

TEST_F(RecordManagerTest, ThePlansRowsAndReadsAreTheFieldByFieldLoopsOnEveryLayout) {
    const std::vector<std::vector<FieldSpec>> layouts = {
        EveryKindLayout(),
        WideLayout(),
        ScanLayout,
        {{"NOTE", qr4::bftVarchar, 20}, {"ID", qr4::bftSignedInt32, 0}, {"C", qr4::bftChar, 40}},
        {{"ID", qr4::bftSignedInt32, 0}, {"C", qr4::bftChar, 9}, {"D", qr4::bftDouble, 0}, {"W", qr4::bftWideChar, 3}},
    };
    for (size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE("layout " + std::to_string(l));
        RecordFixture fixture;
        fixture.Open(layouts[l]);
        RowPlanCheck check(fixture);
        check.CheckPatterns(RowPlanCheck::PatternsOf(fixture.Owner.Defs->Count(), static_cast<uint32_t>(l)));
        EXPECT_GT(check.Refused, 0);
        EXPECT_LT(check.Refused, check.Read);
    }
}

// A table laid out anew (a field added and one changed, as a restructure leaves it) gets
// a new manager, whose plan follows the new layout; a manager whose definitions were
// replaced by a copy converts by a plan made from them.
TEST_F(RecordManagerTest, ThePlanFollowsATableLaidOutAnewAndDefinitionsReplaced) {
    F.Open(ScanLayout);
    RowPlanCheck before(F);
    before.CheckPatterns(RowPlanCheck::PatternsOf(5, 11));
    F.Manager->Empty(F.S);
    F.Commit();
    std::vector<FieldSpec> changed = ScanLayout;
    changed.insert(changed.begin() + 2, {"CODE", qr4::bftChar, 3});
    changed[4] = {"STAMP", qr4::bftBlob, 0};
    F.Owner.Defs = std::make_unique<qr4::TQR4FieldDefs>();
    FillFieldDefs(*F.Owner.Defs, changed);
    F.MakeManager();
    RowPlanCheck after(F);
    after.CheckPatterns(RowPlanCheck::PatternsOf(6, 12));
    auto copy = std::make_unique<qr4::TQR4FieldDefs>();
    FillFieldDefs(*copy, changed);
    F.Owner.Defs = std::move(copy);
    RowPlanCheck replaced(F);
    replaced.CheckPatterns(RowPlanCheck::PatternsOf(6, 13));
}

}  // namespace
}  // namespace qr4_tables_test
