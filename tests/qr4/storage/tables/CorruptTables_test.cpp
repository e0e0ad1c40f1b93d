// Damaged table files: a table of 500 records with varchar and BLOB values has its
// metadata, most-updated and page-map files' sizes and counts set to nasty values, then
// seeded single-byte changes over its pages. Each time the table opens, is scanned,
// counted and closed with success or an engine error, twice alike, and the engine
// memory never grows by more than the file's size.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

const CoreFields kFields = {{"N", qr4::aftInteger}, {"NOTE", qr4::aftString, 60}, {"B", qr4::aftBlob}};

class CorruptTables : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        table = Create("T", kFields);
        TTableCursor* c = Open(table, kFields, Session1.get());
        Start(*Session1);
        for (int32_t i = 0; i < 500; ++i) {
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            c->SetInt("N", i);
            std::string note = "note " + std::to_string(i * 7919);
            note.resize(61, '\0');
            qr4::SetRecordBufferFieldData(1, *c->FieldDefs(), note.data(), c->FCurrentRecordBuffer);
            if (i % 5 == 0) {
                std::unique_ptr<qr4::TQR4Stream> stream = table->InternalCreateBlobStream(c, true, 2, qr4::bomWrite);
                Bytes value(static_cast<size_t>(100 + i * 13), static_cast<uint8_t>(i));
                stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
                table->WriteBLOBFieldToRecordBuffer(c, 2, stream.get());
            }
            ASSERT_TRUE(table->InsertRecord(c));
        }
        CommitTx(*Session1);
        table->CloseTable(c);
        fileSize = static_cast<int64_t>(std::filesystem::file_size(FilePath));
    }

    // Opens, scans, counts and closes; the code raised, -1 for none.
    int32_t Use(int iteration) {
        int32_t code = -1;
        corrupt_test::ExpectCleanOutcome(
            [&] {
                TTableCursor cursor(*table, kFields, Session1.get());
                const auto raised = ErrorOf([&] {
                    table->OpenTable(&cursor);
                    try {
                        cursor.FirstPosition = true;
                        while (cursor.GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
                        }
                        cursor.GetRecordCount();
                    } catch (...) {
                        table->CloseTable(&cursor);
                        throw;
                    }
                    table->CloseTable(&cursor);
                });
                code = raised.Code;
            },
            iteration);
        return code;
    }

    // Damages bytes of a page through the page cache, runs the check, and puts them back.
    void WithDamage(int32_t PageNo, int32_t Offset, const Bytes& Value, int iteration, bool Twice = true) {
        Bytes saved(Value.size());
        {
            qr4::TQR4HeldPage page(Pages(), Pages()->GetPage(-2, PageNo));
            page->SetIsDirty(true);
            std::memcpy(saved.data(), page->PageData() + Offset, saved.size());
            std::memcpy(page->PageData() + Offset, Value.data(), Value.size());
            page.Put();
        }
        Pages()->ApplyChanges(-2);
        const int64_t memoryBefore = qr4::core_test::EngineMemoryTotal();
        const int64_t peakBefore = qr4::MemoryManager->MaxMemAllocated();
        const int32_t first = Use(iteration);
        // A new peak of the engine memory lies at most the file's size above the start.
        const int64_t peak = qr4::MemoryManager->MaxMemAllocated();
        if (peak > peakBefore) {
            EXPECT_LE(peak - memoryBefore, fileSize) << "iteration " << iteration;
        }
        if (Twice) {
            const int32_t second = Use(iteration);
            EXPECT_EQ(first, second) << "iteration " << iteration << " page " << PageNo << " offset " << Offset;
        }
        {
            qr4::TQR4HeldPage page(Pages(), Pages()->GetPage(-2, PageNo));
            page->SetIsDirty(true);
            std::memcpy(page->PageData() + Offset, saved.data(), saved.size());
            page.Put();
        }
        Pages()->ApplyChanges(-2);
    }

    static Bytes Int32LE(uint32_t v) {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    }

    qr4::TQR4DiskTableData* table = nullptr;
    int64_t fileSize = 0;
};

TEST_F(CorruptTables, FileSizesAndCounts) {
    ASSERT_EQ(Use(0), -1);
    const qr4::TQR4TableListItem item = table->TableItem();
    int iteration = 0;
    // The size in each file's header, and the first count of the metadata and
    // most-updated streams and of the page-map file (the pages it lists).
    for (int32_t page : {item.TableMetaDataFilePageNo, item.MostUpdatedTableMetadataFilePageNo,
                         item.PFSPageMapFilePageNo}) {
        for (int32_t offset : {4, qr4::QR4InternalFileHeaderSize}) {
            for (uint32_t nasty : corrupt_test::NastyLengths) WithDamage(page, offset, Int32LE(nasty), ++iteration);
        }
    }
    // The page-map file's items: each Int32 of its first 64 bytes after the count.
    for (int32_t offset = qr4::QR4InternalFileHeaderSize + 4; offset < qr4::QR4InternalFileHeaderSize + 68; offset += 4)
        for (uint32_t nasty : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, 3u})
            WithDamage(item.PFSPageMapFilePageNo, offset, Int32LE(nasty), ++iteration);
    EXPECT_EQ(Use(iteration + 1), -1);
}

TEST_F(CorruptTables, SeededByteChangesOverTheTablesPages) {
    std::mt19937 random(20261213);
    const int32_t pageCount = Pages()->PageCount();
    const int32_t dataSize = Pages()->PageDataSize();
    // Each use scans the whole table, so the run is kept to 500 changes; every fifth is
    // used twice.
    for (int iteration = 1; iteration <= 500; ++iteration) {
        const auto pageNo = static_cast<int32_t>(6 + random() % static_cast<uint32_t>(pageCount - 6));
        const auto offset = static_cast<int32_t>(random() % static_cast<uint32_t>(dataSize));
        WithDamage(pageNo, offset, {static_cast<uint8_t>(random())}, iteration, iteration % 5 == 0);
    }
    EXPECT_EQ(Use(0), -1);
}

}  // namespace
}  // namespace qr4_tables_test
