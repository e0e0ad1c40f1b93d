// Damaged memory-table streams loaded through the local cursor over an existing table
// of the stored name: each load ends cleanly or in an engine error, takes nothing on the
// word of a stored count, and after an error the existing table is exactly as it was,
// no half-loaded table is left and every byte taken is given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/core/local/TableOperationSupport.h"

namespace qr4::local_test {
namespace {

using corrupt_test::Bytes;

// The header fields of a table stream that hold a count or a length.
inline constexpr size_t OffsetRecordCount = 12;
inline constexpr size_t OffsetBlockSize = 36;
inline constexpr size_t OffsetNameLength = 42;

class CorruptTableStreamsTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        Memory = FreshMemorySession("CORRUPT_");
        TableDefs defs;
        defs.Field("N", aftInteger);
        defs.Field("NAME", aftString, 10);
        defs.Field("B", aftBlob);
        defs.Index("IX", {"N"});
        Cursor c(*Memory, "T");
        c->CreateTable(&defs.Fields, &defs.Indexes, &defs.Constraints);
        c.Open();
        for (int32_t n = 1; n <= 3; ++n) {
            c.NewRecord();
            c.SetInt(0, n);
            c.SetText(1, "n" + std::to_string(n));
            WriteBLOB(c, 2, std::string(static_cast<size_t>(n * 7), static_cast<char>('a' + n)));
            Post(c);
        }
        c->CloseTable();
        platform::TMemoryStream stream;
        c->SaveTableToStream(stream, qcaNone, 0, 0, false, false);
        Valid = Bytes(stream.Memory(), stream.Memory() + stream.Size());
        Before = Contents();
    }
    void TearDown() override {
        Memory.reset();
        LocalTest::TearDown();
    }

    std::vector<std::string> Tables() {
        std::vector<std::string> names;
        Memory->GetTablesList(names);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Each record of T as "N:NAME:B", and its field and index names.
    std::vector<std::string> Contents() {
        Cursor c(*Memory, "T");
        c.Open();
        std::vector<std::string> rows;
        for (int32_t i = 0; i < c->FieldDefs()->Count(); ++i) rows.push_back(c->FieldDefs()->GetItem(i)->Name());
        for (int32_t i = 0; i < c->GetIndexDefs()->Count(); ++i)
            rows.push_back(c->GetIndexDefs()->GetIndexDef(i)->Name());
        c->InternalFirst();
        while (c->GetRecordBuffer(grmNext) == grrOK)
            rows.push_back(std::to_string(c.Int(0)) + ":" + c.Text(1) + ":" + ReadBLOB(c, 2));
        return rows;
    }
    // Loads Damaged over T through a cursor of another name.
    void Load(const Bytes& Damaged, int Iteration) {
        platform::TMemoryStream stream;
        if (!Damaged.empty()) stream.WriteBuffer(Damaged.data(), static_cast<int64_t>(Damaged.size()));
        stream.SetPosition(0);
        const int64_t total = MemoryTotal();
        MemoryManager->ResetPeak();
        bool raised = false;
        {
            Cursor x(*Memory, "X");
            raised = corrupt_test::RaisesEngineError([&] { x->LoadTableFromStream(stream); }, Iteration);
            EXPECT_EQ(x->TableData(), nullptr);
        }
        // Nothing is taken on the word of a stored count.
        EXPECT_LT(MemoryManager->MaxMemAllocated() - total, 1 << 20) << "iteration " << Iteration;
        if (raised) {
            EXPECT_EQ(MemoryTotal(), total) << "iteration " << Iteration;
            EXPECT_EQ(Tables(), (std::vector<std::string>{"T"})) << "iteration " << Iteration;
            EXPECT_EQ(Contents(), Before) << "iteration " << Iteration;
            return;
        }
        // A damage the stream cannot show was loaded: T goes back to the valid stream.
        for (const std::string& name : Tables()) {
            Cursor drop(*Memory, name);
            drop->DeleteTable(true);
        }
        platform::TMemoryStream valid;
        valid.WriteBuffer(Valid.data(), static_cast<int64_t>(Valid.size()));
        valid.SetPosition(0);
        Cursor restore(*Memory, "T");
        restore->LoadTableFromStream(valid);
        ASSERT_EQ(Contents(), Before) << "iteration " << Iteration;
    }

    std::unique_ptr<TQR4LocalSession> Memory;
    Bytes Valid;
    std::vector<std::string> Before;
};

TEST_F(CorruptTableStreamsTest, NastyCountsAndLengths) {
    int iteration = 0;
    for (uint32_t value : corrupt_test::NastyLengths) {
        Bytes records = Valid;
        std::memcpy(records.data() + OffsetRecordCount, &value, sizeof value);
        Load(records, iteration++);
        Bytes block = Valid;
        block[40] = static_cast<uint8_t>(qcaZLIB);
        std::memcpy(block.data() + OffsetBlockSize, &value, sizeof value);
        Load(block, iteration++);
        Bytes name = Valid;
        name[OffsetNameLength] = static_cast<uint8_t>(value);
        Load(name, iteration++);
    }
}

TEST_F(CorruptTableStreamsTest, SeededSingleByteChanges) {
    std::mt19937 g(20261213);
    for (int i = 0; i < 500; ++i) {
        Bytes damaged = Valid;
        damaged[g() % damaged.size()] = static_cast<uint8_t>(g());
        Load(damaged, i);
    }
}

}  // namespace
}  // namespace qr4::local_test
