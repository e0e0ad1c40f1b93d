// Damaged memory-table streams: each is refused with its code, leaves no table behind,
// gives back every byte it took and never takes much on the word of the stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/storage/tables/MemoryTableSupport.h"

namespace qr4_tables_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies bytes because the offsets in a stream need not be aligned for T. Callers name T, since it
// sets how many bytes are overwritten, and must keep at + sizeof(T) within the stream; neither
// helper checks.
template <class T>
void Put(Bytes& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}
template <class T>
T Get(const Bytes& bytes, size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

class CorruptTableStreams : public MemoryTableTest {
protected:
    // Damaged streams are loaded into a database of their own, so its table list shows whether a
    // refused load left something behind.
    void SetUp() override {
        MemoryTableTest::SetUp();
        Target = std::make_unique<qr4::TQR4MemoryDatabaseData>();
    }

    // Loads the damaged stream; it must be refused with Code, leave no table, give back
    // every byte and raise the peak by less than 1 MB. Answers the message.
    std::string ExpectRefused(const Bytes& Damaged, int32_t Code) {
        // The totals are taken before the load and the peak is reset, so the last check measures
        // this load alone. A size of 1 TB in the stream must be refused before memory is taken for
        // it.
        const int64_t total = qr4::MemoryManager->TotalMemAllocated();
        const int64_t blocks = qr4::TQR4BlobBlocks::Count();
        qr4::MemoryManager->ResetPeak();
        const auto error = ErrorOf([&] { Load(Damaged); });
        EXPECT_EQ(error.Code, Code) << error.Message;
        EXPECT_TRUE(Target->TableDataList().empty());
        EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), total);
        EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), blocks);
        EXPECT_LT(qr4::MemoryManager->MaxMemAllocated() - total, 1 << 20);
        return error.Message;
    }

    // Where the parts of the blob table's stream lie.
    struct Layout {
        size_t Records = 0;      // the store section
        size_t FirstRecord = 0;  // the first record image
        int32_t RecordSize = 0;
        size_t BlobOffset = 0;   // of field B in a record
        size_t PageStore = 0;    // the index section's page store
    };
    // Derives the offsets from sizes the code reports, so the tests need few fixed numbers. A
    // saved empty table with the same fields is as long as all that comes before the store
    // section, which gives Records.
    Layout BlobTableLayout(qr4::TQR4MemoryTableData* Table) {
        Layout layout;
        qr4::TQR4MemoryTableData* empty = Create("E", BlobFields());
        layout.Records = Save(empty).size();
        const int32_t allocated = Table->MemoryRecordManager()->AllocatedRecordCount();
        // The store section begins with 13 fixed bytes and one flag bit per allocated slot,
        // rounded up to bytes: 1000 slots take 125 bytes, and the first record follows 138 bytes
        // after Records.
        layout.FirstRecord = layout.Records + 13 + static_cast<size_t>((allocated + 7) / 8);
        layout.RecordSize = Table->MemoryRecordManager()->RecordBufferSize();
        layout.BlobOffset = static_cast<size_t>(Table->FieldManager()->FieldDefs().GetItem(1)->MemoryOffset);
        qr4::TQR4MemoryPageManager fresh;
        qr4::TQR4MemoryStream form;
        fresh.SaveToStream(form);
        // The page store lies directly in front of the store section, so its start is found by
        // going back the length of a freshly saved one.
        layout.PageStore = layout.Records - static_cast<size_t>(form.GetSize());
        return layout;
    }
    // The start of the k-th record of the blob table (BLOB values of N + 1 bytes).
    static size_t RecordAt(const Layout& L, int k) {
        // The BLOB lengths of the seven rows in stream order. A record is followed by its item, a
        // 20-byte header and the value, so record 2 starts at FirstRecord + 2 * (RecordSize + 20)
        // + 3.
        const int32_t sizes[] = {1, 2, 4, 5, 7, 8, 9};
        size_t at = L.FirstRecord;
        for (int i = 0; i < k; ++i) at += static_cast<size_t>(L.RecordSize) + 20 + static_cast<size_t>(sizes[i]);
        return at;
    }
};

TEST_F(CorruptTableStreams, HeaderAndCompressedBlock) {
    qr4::TQR4MemoryTableData* table = MakeBlobTable();
    const Bytes zipped = Save(table, qr4::qcaZLIB, 6);
    // Shows that the undamaged stream loads, so the refusals below come from the damage. Deleting
    // the table empties Target for them.
    delete Load(zipped);
    Bytes beyond = zipped;
    Put<int32_t>(beyond, 36, static_cast<int32_t>(zipped.size()));
    ExpectRefused(beyond, 12627);
    Bytes negative = zipped;
    Put<int32_t>(negative, 36, -1);
    ExpectRefused(negative, 12627);
    Bytes huge = zipped;
    Put<int64_t>(huge, 20, int64_t{1} << 40);
    EXPECT_EQ(ExpectRefused(huge, 12629), WithCode("Invalid data size = 1099511627776", 12629));
    Bytes garbled = zipped;
    for (size_t i = 60; i < garbled.size(); i += 3) garbled[i] ^= 0x5A;
    ExpectRefused(garbled, 12629);
    Bytes wrongSize = zipped;
    // A size one byte too small is refused as well: the unpacked data must match it exactly.
    Put<int64_t>(wrongSize, 20, Get<int64_t>(zipped, 20) - 1);
    ExpectRefused(wrongSize, 12629);

    const Bytes plain = Save(table);
    Bytes many = plain;
    Put<int64_t>(many, 12, 1000000000);
    ExpectRefused(many, 10201);
    Bytes wide = plain;
    // Cut to 32 bits this would be 1, an ordinary value. The message with 4294967297 shows that
    // the full width is checked.
    Put<int64_t>(wide, 12, (int64_t{1} << 32) + 1);
    EXPECT_EQ(ExpectRefused(wide, 10160), WithCode("Invalid data size = 4294967297", 10160));
}

TEST_F(CorruptTableStreams, StoreSectionAndRecords) {
    qr4::TQR4MemoryTableData* table = MakeBlobTable();
    const Layout L = BlobTableLayout(table);
    const Bytes plain = Save(table);
    // These two checks tie the computed layout to the stream: the slot count opens the store
    // section, and the first record's BLOB position points just behind that record. A change of
    // the format fails here rather than damaging the wrong bytes.
    ASSERT_EQ(Get<int32_t>(plain, L.Records), 1000);
    ASSERT_EQ(Get<int64_t>(plain, RecordAt(L, 0) + L.BlobOffset), static_cast<int64_t>(RecordAt(L, 0)) + L.RecordSize);
    delete Load(plain);

    Bytes lastBeyond = plain;
    // With 1000 slots the last valid index is 999, so 1000 is the first one out of range.
    Put<int32_t>(lastBeyond, L.Records + 9, 1000);
    ExpectRefused(lastBeyond, 10452);
    Bytes flags = plain;
    flags[L.Records + 13] |= 0x01;  // slot 0 deleted: six live records for seven
    ExpectRefused(flags, 10453);
    // The third record's BLOB position moved: the values of the two before go back.
    Bytes position = plain;
    const size_t third = RecordAt(L, 2) + L.BlobOffset;
    Put<int64_t>(position, third, Get<int64_t>(plain, third) + 1);
    ExpectRefused(position, 10202);
    Bytes dataSize = plain;
    // The BLOB position kept in the record is an offset in this same stream, so it leads straight
    // to the item's header, with the size at 12. A value as long as the whole stream cannot fit
    // behind it.
    const auto item = static_cast<size_t>(Get<int64_t>(plain, third));
    Put<int64_t>(dataSize, item + 12, static_cast<int64_t>(plain.size()));
    ExpectRefused(dataSize, 10204);
    Bytes pageSize = plain;
    Put<uint16_t>(pageSize, L.PageStore + 12, 10);
    ExpectRefused(pageSize, 10372);
}

TEST_F(CorruptTableStreams, TextWithoutTerminator) {
    const MemoryFields fields = {{"N", qr4::aftInteger}, {"S", qr4::aftChar, 5}};
    qr4::TQR4MemoryTableData* table = Create("T", fields);
    TTableCursor* c = Open(table, fields);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c->SetInt("N", 1);
    const qr4::TQR4FieldDef* s = table->FieldManager()->FieldDefs().GetItem(1);
    std::memcpy(c->FCurrentRecordBuffer + s->MemoryOffset, "ab", 3);
    // Marks the field as not NULL, so that its text counts when the table is loaded.
    qr4::SetBufferBit(false, 1, c->FCurrentRecordBuffer);
    ASSERT_TRUE(table->InsertRecord(c));
    Close(c);
    Bytes bytes = Save(table);
    // There is one row and no BLOB behind it, so the record image is the last part of the stream.
    // The fill then covers the whole field and leaves no terminator.
    const size_t record = bytes.size() - static_cast<size_t>(table->MemoryRecordManager()->RecordBufferSize());
    std::memset(bytes.data() + record + s->MemoryOffset, 'x', static_cast<size_t>(s->MemoryDataSize));
    char text[256];
    // The numbers come from the field definition, so the expected text follows the field's sizes
    // and types.
    std::snprintf(text, sizeof text,
                  "Error - invalid field data size. FieldName = S, BaseFieldType = %d, AdvancedFieldType = %d, "
                  "MemoryDataSize = %d, DiskDataSize = %d",
                  static_cast<int>(s->BaseFieldType), static_cast<int>(s->AdvancedFieldType), s->MemoryDataSize,
                  s->DiskDataSize);
    EXPECT_EQ(ExpectRefused(bytes, 12630), WithCode(text, 12630));
}

// Cut streams and seeded damage: an engine error or a whole table, every time.
TEST_F(CorruptTableStreams, CutAndDamagedStreams) {
    qr4::TQR4MemoryTableData* table = MakeBlobTable();
    for (const Bytes& valid : {Save(table), Save(table, qr4::qcaZLIB, 6)}) {
        const int64_t total = qr4::MemoryManager->TotalMemAllocated();
        const int64_t blocks = qr4::TQR4BlobBlocks::Count();
        // A changed byte may do no harm to the structure, for instance inside a value, so a load
        // that succeeds is accepted as long as it brings all seven rows.
        const auto loadOrRefuse = [&](const Bytes& damaged) {
            qr4::TQR4MemoryTableData* loaded = Load(damaged);
            EXPECT_EQ(loaded->InternalGetRecordCount(), 7);
            delete loaded;
        };
        for (int tenth = 0; tenth < 10; ++tenth) {
            // Cuts at 0 to 90 percent of the length, the empty stream included. Which code a cut
            // gives is left open.
            const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() * tenth / 10));
            EXPECT_EQ(ErrorOf([&] { Load(cut); }).Code == -1, false) << tenth;
        }
        std::mt19937 g(20261213);
        for (int i = 0; i < 2000; ++i) {
            // Starts from the valid stream in each round, so a load meets one changed byte and not
            // the sum of earlier ones.
            Bytes damaged = valid;
            damaged[g() % damaged.size()] = static_cast<uint8_t>(g());
            corrupt_test::ExpectCleanOutcome([&] { loadOrRefuse(damaged); }, i);
        }
        // Checked after all the rounds, so a small leak in a single refused load still shows.
        EXPECT_TRUE(Target->TableDataList().empty());
        EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), total);
        EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), blocks);
    }
}

}  // namespace
}  // namespace qr4_tables_test
