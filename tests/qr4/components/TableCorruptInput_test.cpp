// Damaged table definitions opened through the table component: the stored sizes and
// counts of the all-types table's metadata overwritten with nasty lengths or random
// bytes. Every open ends cleanly (an engine or platform error, or a table that reads);
// never a crash or a sanitizer report.

#include <gtest/gtest.h>

#include <cstdint>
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

class TableCorruptInput : public ComponentsTest {};

TEST_F(TableCorruptInput, DamagedStoredDefinitionsEndCleanly) {
    const std::string pristine = Path("pristine.qr4");
    MakeAllTypesTable(pristine, 5);
    // The file offset of the table's metadata page.
    int64_t offset = -1;
    {
        auto session = FileSession(pristine, false);
        {
            local_test::Cursor cursor(*session, alltypes::TableName);
            cursor.Open();
            auto* table = static_cast<TQR4DiskTableData*>(cursor->TableData());
            auto* database = static_cast<TQR4DiskDatabaseData*>(session->DatabaseData());
            offset = database->DiskPageManager()->GetPageOffset(table->TableItem().TableMetaDataFilePageNo);
            cursor->CloseTable();
        }
        session->SetConnected(false);
    }
    const Bytes original = ReadBytes(pristine);
    ASSERT_GT(offset, 0);
    ASSERT_LE(offset + 4096, static_cast<int64_t>(original.size()));

    const std::string damaged = Path("damaged.qr4");
    std::mt19937 random(20261213);
    for (int iteration = 0; iteration < 60; ++iteration) {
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
        corrupt_test::ExpectCleanOutcome(
            [&] {
                auto database = NewDatabase("DB", damaged);
                auto table = NewTable("DB", alltypes::TableName);
                table->Open();
                for (table->First(); !table->Eof(); table->Next())
                    for (int i = 0; i < table->Fields().Count(); ++i) (void)table->Fields()[i]->IsNull();
                table->Close();
                database->Close();
            },
            iteration);
    }
}

}  // namespace
}  // namespace qr4::components_test
