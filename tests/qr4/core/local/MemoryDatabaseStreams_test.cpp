// The whole memory-database stream, written and read through a private local cursor.
// These checks need the local cursor's creator and are skipped until it is registered.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "tests/qr4/storage/tables/MemoryTableSupport.h"

namespace qr4_tables_test {
namespace {

using Bytes = std::vector<uint8_t>;

// True when the local cursor's creator is registered and its table streams are there
// (a closed cursor then answers its read lock with an engine error).
bool LocalCursorRegistered() {
    try {
        std::unique_ptr<qr4::TQR4Cursor> cursor = qr4::TQR4Creators::CreatePrivateLocalCursor(nullptr, "", true, nullptr);
        try {
            cursor->LockTableForRead();
        } catch (const platform::EAbstractError&) {
            return false;
        } catch (...) {
        }
        return true;
    } catch (const platform::EAbstractError&) {
        return false;
    }
}

// The streams go through the local cursor: without it the test fails.
#define REQUIRE_LOCAL_CURSOR() \
    ASSERT_TRUE(LocalCursorRegistered()) << "the local cursor's table streams (TQR4LocalCursor) are missing"

const MemoryFields kInts = {{"N", qr4::aftInteger}};

class MemoryDatabaseStreams : public MemoryTableTest {
protected:
    void SetUp() override {
        qr4::StartUp();
        qr4::RegisterBTreeIndex();
        MemoryTableTest::SetUp();
        Target = std::make_unique<qr4::TQR4MemoryDatabaseData>();
        Target->ConnectSession(&TargetSession);
        TargetSession.Database = Target.get();
    }
    void TearDown() override {
        MemoryTableTest::TearDown();
        qr4::UnregisterBTreeIndex();
    }

    // A table of Data with N = First .. First + Count - 1.
    void MakeTable(const std::string& Name, int32_t First, int32_t Count) {
        TTableCursor* c = Open(Create(Name, kInts), kInts);
        InsertInts(c, First, Count);
        Close(c);
    }
    // The N values of a table of a database, in slot order; empty when there is none.
    std::vector<int32_t> ValuesOf(qr4::TQR4DatabaseData& Database, const std::string& Name) {
        auto* table = static_cast<qr4::TQR4MemoryTableData*>(Database.FindTableDataByName(Name));
        if (table == nullptr) return {};
        TTableCursor* c = Open(table, kInts);
        std::vector<int32_t> values = ReadInts(c);
        Close(c);
        return values;
    }
    std::vector<std::string> NamesOf(qr4::TQR4DatabaseData& Database) {
        std::vector<std::string> names;
        Database.GetTablesList(names);
        return names;
    }
    Bytes SaveDatabase() {
        platform::TMemoryStream stream;
        Data->SaveDatabaseToStream(Session1.get(), stream, qr4::qcaNone, 0, 4096);
        return Bytes(stream.Memory(), stream.Memory() + stream.Size());
    }
    void LoadDatabase(const Bytes& Bytes) {
        platform::TMemoryStream stream;
        stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        stream.SetPosition(0);
        Target->LoadDatabaseFromStream(&TargetSession, stream);
    }

    TSessionDouble TargetSession;
};

TEST_F(MemoryDatabaseStreams, ThreeTablesComeBack) {
    REQUIRE_LOCAL_CURSOR();
    MakeTable("A", 0, 3);
    MakeTable("B", 10, 2);
    MakeTable("C", 20, 4);
    const Bytes bytes = SaveDatabase();
    int32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 3);
    platform::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(4);
    std::string first;
    qr4::ReadTableNameFromStream(stream, first);
    EXPECT_EQ(first, "A");
    LoadDatabase(bytes);
    EXPECT_EQ(NamesOf(*Target), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ValuesOf(*Target, "A"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ValuesOf(*Target, "B"), (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(ValuesOf(*Target, "C"), (std::vector<int32_t>{20, 21, 22, 23}));
}

TEST_F(MemoryDatabaseStreams, ATableOfTheSameNameIsReplacedAndTheOthersStay) {
    REQUIRE_LOCAL_CURSOR();
    MakeTable("A", 0, 3);
    const Bytes bytes = SaveDatabase();
    std::swap(Data, Target);
    MakeTable("A", 100, 5);
    MakeTable("Z", 200, 1);
    std::swap(Data, Target);
    LoadDatabase(bytes);
    EXPECT_EQ(ValuesOf(*Target, "A"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ValuesOf(*Target, "Z"), (std::vector<int32_t>{200}));
}

TEST_F(MemoryDatabaseStreams, ADamagedTableStreamLeavesTheTableOfThatName) {
    REQUIRE_LOCAL_CURSOR();
    MakeTable("A", 0, 3);
    Bytes bytes = SaveDatabase();
    bytes[4 + 3] = '5';  // the signature of A's table stream
    std::swap(Data, Target);
    MakeTable("A", 100, 2);
    std::swap(Data, Target);
    EXPECT_EQ(ErrorOf([&] { LoadDatabase(bytes); }).Code, 10161);
    EXPECT_EQ(ValuesOf(*Target, "A"), (std::vector<int32_t>{100, 101}));
}

TEST_F(MemoryDatabaseStreams, ACountBeyondTheTablesKeepsTheTablesBefore) {
    REQUIRE_LOCAL_CURSOR();
    MakeTable("A", 0, 3);
    MakeTable("B", 10, 2);
    Bytes bytes = SaveDatabase();
    const int32_t three = 3;
    std::memcpy(bytes.data(), &three, 4);  // the two table streams leave room for three headers
    ASSERT_GE(bytes.size() - 4, 3u * qr4::QR4SmallestTableStreamSize);
    EXPECT_EQ(ErrorOf([&] { LoadDatabase(bytes); }).Code, 10160);
    EXPECT_EQ(ValuesOf(*Target, "A"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ValuesOf(*Target, "B"), (std::vector<int32_t>{10, 11}));
}

}  // namespace
}  // namespace qr4_tables_test
