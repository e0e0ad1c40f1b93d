// Damaged table definitions opened through the table component: the stored sizes and
// counts of the all-types table's metadata overwritten with nasty lengths or random
// bytes. Every open ends cleanly (an engine or platform error, or a table that reads);
// never a crash or a sanitizer report.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const Bytes& Data) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// The environment's value of Name as a number, Default when it is not set.
uint32_t Knob(const char* Name, uint32_t Default) {
    const char* text = std::getenv(Name);
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : Default;
}

class TableCorruptInput : public ComponentsTest {
protected:
    // Makes the all-types table in Pristine and answers the file offset of its
    // metadata page.
    int64_t MakeTableAndFindMetadata(const std::string& Pristine) {
        MakeAllTypesTable(Pristine, 5);
        int64_t offset = -1;
        auto session = FileSession(Pristine, false);
        {
            local_test::Cursor cursor(*session, alltypes::TableName);
            cursor.Open();
            auto* table = static_cast<TQR4DiskTableData*>(cursor->TableData());
            auto* database = static_cast<TQR4DiskDatabaseData*>(session->DatabaseData());
            offset = database->DiskPageManager()->GetPageOffset(table->TableItem().TableMetaDataFilePageNo);
            cursor->CloseTable();
        }
        session->SetConnected(false);
        return offset;
    }

    // Opens the table of the file and reads every field of every record.
    void OpenAndRead(const std::string& File) {
        auto database = NewDatabase("DB", File);
        auto table = NewTable("DB", alltypes::TableName);
        table->Open();
        for (table->First(); !table->Eof(); table->Next())
            for (int i = 0; i < table->Fields().Count(); ++i) (void)table->Fields()[i]->IsNull();
        table->Close();
        database->Close();
    }
};

// SEED and ITER in the environment choose other damage than the default run's.
TEST_F(TableCorruptInput, DamagedStoredDefinitionsEndCleanly) {
    const std::string pristine = Path("pristine.qr4");
    const int64_t offset = MakeTableAndFindMetadata(pristine);
    const Bytes original = ReadBytes(pristine);
    ASSERT_GT(offset, 0);
    ASSERT_LE(offset + 4096, static_cast<int64_t>(original.size()));

    const std::string damaged = Path("damaged.qr4");
    std::mt19937 random(Knob("SEED", 20261213));
    const uint32_t iterations = Knob("ITER", 60);
    for (uint32_t iteration = 0; iteration < iterations; ++iteration) {
        Bytes bytes = original;
        // Past the page header, within the first definitions.
        const auto at = static_cast<size_t>(offset + QR4DiskPageHeaderSize + random() % 1024);
        if (iteration % 2 == 0) {
            const uint32_t value = corrupt_test::NastyLengths[random() % corrupt_test::NastyLengths.size()];
            for (size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
        } else {
            bytes[at] = static_cast<uint8_t>(random());
        }
        WriteBytes(damaged, bytes);
        corrupt_test::ExpectCleanOutcome([&] { OpenAndRead(damaged); }, static_cast<int>(iteration));
    }
}

// A stored text size that no created table can have (its record would pass the engine's
// record bound) is refused as damage while the definitions load: the error names the
// stored size, and no record buffer of that size is ever made.
TEST_F(TableCorruptInput, StoredFieldSizesNoTableCanHaveAreRefusedBeforeAnyBuffer) {
    const std::string pristine = Path("pristine.qr4");
    const int64_t offset = MakeTableAndFindMetadata(pristine);
    const Bytes original = ReadBytes(pristine);
    // Field S, String(50): its name image, the object id, the two type bytes, the size.
    const uint8_t name[] = {1, 'S'};
    int64_t sizeAt = -1;
    for (int64_t i = offset; i + 12 <= offset + 4096 && sizeAt < 0; ++i)
        if (std::memcmp(&original[static_cast<size_t>(i)], name, 2) == 0 && original[static_cast<size_t>(i + 8)] == 50 &&
            original[static_cast<size_t>(i + 9)] == 0 && original[static_cast<size_t>(i + 10)] == 0 &&
            original[static_cast<size_t>(i + 11)] == 0)
            sizeAt = i + 8;
    ASSERT_GT(sizeAt, 0) << "the size of field S is not in the metadata page";

    const std::string damaged = Path("damaged.qr4");
    for (const uint32_t size : {uint32_t{1048576}, uint32_t{0x01000000}, uint32_t{0x40000000}, uint32_t{0x7FFFFFFE}}) {
        Bytes bytes = original;
        for (size_t k = 0; k < 4; ++k) bytes[static_cast<size_t>(sizeAt) + k] = static_cast<uint8_t>(size >> (8 * k));
        WriteBytes(damaged, bytes);
        MemoryManager->ResetPeak();
        const int64_t before = MemoryManager->TotalMemAllocated();
        const std::string failure = Failure([&] { OpenAndRead(damaged); });
        EXPECT_NE(failure.find("Invalid data size = " + std::to_string(size) + " - Native error: 10189"),
                  std::string::npos)
            << size << ": " << failure;
        EXPECT_LT(MemoryManager->MaxMemAllocated() - before, int64_t{4} << 20) << size;
    }
}

}  // namespace
}  // namespace qr4::components_test
