#pragma once
// Test support of temporary tables: the memory manager's seams set for one test and put
// back, the encryption flag set for one test, the bytes of a file, and a fixture of the
// temporary database with tables made and opened through test cursors.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/text/Unicode.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::temp_test {

// GetFreeMemorySize answers Figure until the scope ends; a refused allocation set
// inside the scope is removed with it.
class FreeMemoryScope {
public:
    explicit FreeMemoryScope(int64_t Figure) { MemoryManager->SetFreeMemoryFigure(Figure); }
    ~FreeMemoryScope() {
        MemoryManager->SetFreeMemoryFigure(-1);
        MemoryManager->RefuseAllocation(0);
    }
    FreeMemoryScope(const FreeMemoryScope&) = delete;
    FreeMemoryScope& operator=(const FreeMemoryScope&) = delete;
};

class EncryptionScope {
public:
    EncryptionScope() : FWas(EncryptionInUse.load()) { EncryptionInUse = true; }
    ~EncryptionScope() { EncryptionInUse = FWas; }
    EncryptionScope(const EncryptionScope&) = delete;
    EncryptionScope& operator=(const EncryptionScope&) = delete;

private:
    bool FWas;
};

inline std::filesystem::path PathOf(const std::u16string& FileName) {
    return std::filesystem::path(platform::WideToUtf8(FileName));
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when Haystack holds the Length bytes at Needle anywhere.
inline bool HoldsRun(const std::vector<uint8_t>& Haystack, const uint8_t* Needle, size_t Length) {
    const std::boyer_moore_horspool_searcher searcher(Needle, Needle + Length);
    return std::search(Haystack.begin(), Haystack.end(), searcher) != Haystack.end();
}

inline const std::vector<core_test::FieldSpec> kPlain = {{"N", aftInteger}, {"S", aftString, 20}};
inline const std::vector<core_test::FieldSpec> kWithBlob = {{"N", aftInteger}, {"B", aftBlob}};
inline constexpr int32_t kBlob = 1;

// The temporary database with one connected session.
class TemporaryTableFixture : public ::testing::Test {
protected:
    TemporaryTableFixture() {
        Session.SetSessionID(1);
        Db->ConnectSession(&Session);
    }
    // The database frees the tables left, which let go of their cursors first.
    ~TemporaryTableFixture() override {
        Db->DisconnectSession(&Session);
        Db.reset();
        Cursors.clear();
    }

    // A new table made through a creating cursor; the definitions given are used.
    TQR4TemporaryTableData* Make(const std::vector<core_test::FieldSpec>& Fields,
                                 TQR4IndexDefs* Indexes = nullptr, TQR4ConstraintDefs* Constraints = nullptr) {
        core_test::TCursorDouble creator(Fields, "");
        creator.FSession = &Session;
        auto* table = static_cast<TQR4TemporaryTableData*>(Db->CreateTableData(&creator));
        EXPECT_EQ(creator.TableName(), table->TableName());
        auto defs = core_test::MakeFieldDefs(Fields);
        table->CreateTable(&creator, defs.get(), Indexes, Constraints);
        return table;
    }
    // A cursor of the session that has the table open.
    core_test::TTableCursor* Open(TQR4TemporaryTableData* Table,
                                  const std::vector<core_test::FieldSpec>& Fields) {
        Cursors.push_back(std::make_unique<core_test::TTableCursor>(*Table, Fields, &Session));
        Table->OpenTable(Cursors.back().get());
        return Cursors.back().get();
    }
    void InsertN(TQR4TemporaryTableData* Table, core_test::TTableCursor* Cursor, int32_t N) {
        Cursor->InternalInitRecord(Cursor->FCurrentRecordBuffer, true);
        Cursor->SetInt("N", N);
        ASSERT_TRUE(Table->InsertRecord(Cursor));
    }
    // The N of every record in record order.
    std::vector<int32_t> Ns(core_test::TTableCursor* Cursor) {
        std::vector<int32_t> ns;
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(grmNext) == grrOK) ns.push_back(Cursor->GetInt("N"));
        return ns;
    }
    void PutBlob(TQR4TemporaryTableData* Table, core_test::TTableCursor* Cursor, const core_test::Bytes& Value) {
        std::unique_ptr<TQR4Stream> stream = Table->InternalCreateBlobStream(Cursor, true, kBlob, bomWrite);
        if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
        else stream->SetModified(true);
        Table->WriteBLOBFieldToRecordBuffer(Cursor, kBlob, stream.get());
    }
    core_test::Bytes GetBlob(TQR4TemporaryTableData* Table, core_test::TTableCursor* Cursor) {
        std::unique_ptr<TQR4Stream> stream = Table->InternalCreateBlobStream(Cursor, false, kBlob, bomRead);
        core_test::Bytes value(static_cast<size_t>(stream->Size()));
        if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
        return value;
    }
    int64_t BlobPosition(const TQR4TemporaryTableData* Table, const core_test::TTableCursor* Cursor) const {
        const TQR4FieldDef* field = Table->FieldManager()->FieldDefs().GetItem(kBlob);
        int64_t position = 0;
        std::memcpy(&position, Cursor->FCurrentRecordBuffer + field->MemoryOffset, 8);
        return position;
    }
    // Closes the cursor, which deletes the table with its last cursor.
    void Close(TQR4TemporaryTableData* Table, core_test::TTableCursor* Cursor) {
        Table->CloseTable(Cursor);
        std::erase_if(Cursors, [&](const auto& Owned) { return Owned.get() == Cursor; });
    }

    std::unique_ptr<TQR4TemporaryDatabaseData> Db = std::make_unique<TQR4TemporaryDatabaseData>();
    core_test::TSessionDouble Session;
    std::vector<std::unique_ptr<core_test::TTableCursor>> Cursors;
};

}  // namespace qr4::temp_test
