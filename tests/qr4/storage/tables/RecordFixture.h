#pragma once
// A disk record manager over a fresh database file: a database made through the disk
// database data and connected with a fake session, a PFS-map file made under session -2
// and applied, a table double with its field definitions and BLOB value blocks, and the
// manager over them. Header-only and free of the test framework, so that the benchmark
// uses it too. After the database is made pages 0-5 are in use, so the PFS-map file
// takes page 6.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4TablePageMaps.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace qr4_tables_test {

// One field of the compact list: name, storage type, size (text characters), and the
// compression of a varchar.
struct FieldSpec {
    std::string Name;
    qr4::TQR4BaseFieldType Type;
    int32_t Size = 0;
    qr4::TQR4CompressionAlgorithm Compression = qr4::qcaNone;
    uint8_t Mode = 0;
};

// The table as the record manager sees it.
class TRecordOwnerDouble : public qr4::TQR4DiskRecordOwner {
public:
    ~TRecordOwnerDouble() override {
        for (auto& [handle, block] : Blocks) {
            void* p = block;
            try {
                qr4::MemoryManager->FreeAndNilMem(p);
            } catch (...) {
            }
        }
    }

    int32_t TableID() const override { return ID; }
    std::string TableName() const override { return Name; }
    qr4::TQR4DatabaseData* DatabaseData() const override { return Data; }
    qr4::TQR4FieldDefs& FieldDefs() const override { return *Defs; }
    // No other process writes the fixture's file: a cached page never needs reading again.
    qr4::TQR4IsPageSynchronizationRequired IsSynchronizationRequired() const override { return Synchronization; }
    int32_t RandomSearchRetryCount() const override { return RetryCount; }
    uint8_t* BLOBValueBlock(uint32_t Handle) const override {
        const auto found = Blocks.find(Handle);
        return found == Blocks.end() ? nullptr : found->second;
    }
    void ReleaseBLOBValueBlock(uint32_t Handle) override {
        const auto found = Blocks.find(Handle);
        if (found == Blocks.end()) return;
        void* p = found->second;
        Blocks.erase(found);
        qr4::MemoryManager->FreeAndNilMem(p);
    }

    // A value block: NumBlocks, UncompressedSize, then the stream bytes. Answers its handle.
    uint32_t AddBLOBValueBlock(int32_t NumBlocks, int64_t UncompressedSize, const std::vector<uint8_t>& Stream) {
        auto* block = static_cast<uint8_t*>(qr4::MemoryManager->GetMem(12 + static_cast<int64_t>(Stream.size())));
        qr4::pagebytes::PutInt32(block, NumBlocks);
        qr4::pagebytes::PutInt64(block + 4, UncompressedSize);
        if (!Stream.empty()) std::memcpy(block + 12, Stream.data(), Stream.size());
        Blocks[NextHandle] = block;
        return NextHandle++;
    }

    int32_t ID = 20;
    std::string Name = "T";
    qr4::TQR4DatabaseData* Data = nullptr;
    std::unique_ptr<qr4::TQR4FieldDefs> Defs = std::make_unique<qr4::TQR4FieldDefs>();
    int32_t RetryCount = 10;
    qr4::TQR4IsPageSynchronizationRequired Synchronization = [](uint32_t) { return false; };
    std::map<uint32_t, uint8_t*> Blocks;
    uint32_t NextHandle = 1;
};

inline void FillFieldDefs(qr4::TQR4FieldDefs& Defs, const std::vector<FieldSpec>& Fields) {
    for (const FieldSpec& wanted : Fields) {
        qr4::TQR4FieldDef* def = Defs.AddCreated();
        def->SetName(wanted.Name);
        def->SetFieldDefDataType(wanted.Type, wanted.Size);
        def->BLOBCompressionAlgorithm = wanted.Compression;
        def->BLOBCompressionMode = wanted.Mode;
    }
    Defs.RecalcFieldOffsets();
}

// A memory record buffer of a field list, every field NULL at first.
class TRecord {
public:
    explicit TRecord(const qr4::TQR4FieldDefs& Defs) : LDefs(&Defs), Bytes(static_cast<size_t>(Defs.GetMemoryRecordBufferSize()), 0) {
        for (int32_t f = 0; f < Defs.Count(); ++f) SetNull(f);
    }

    uint8_t* Data() { return Bytes.data(); }
    bool IsNull(int32_t f) const { return (Bytes[static_cast<size_t>(f / 8)] >> (f % 8) & 1) != 0; }
    void SetNull(int32_t f) { Bytes[static_cast<size_t>(f / 8)] |= static_cast<uint8_t>(1 << (f % 8)); }
    uint8_t* Field(int32_t f) { return Bytes.data() + LDefs->GetItem(f)->MemoryOffset; }
    const uint8_t* Field(int32_t f) const { return Bytes.data() + LDefs->GetItem(f)->MemoryOffset; }
    void Clear(int32_t f) { Bytes[static_cast<size_t>(f / 8)] &= static_cast<uint8_t>(~(1 << (f % 8))); }

    // Raw bytes of a fixed field (cut to the field).
    // The value's bytes, then zeros to the field's end.
    void SetBytes(int32_t f, const void* Value, size_t Size) {
        Clear(f);
        const auto room = static_cast<size_t>(LDefs->GetItem(f)->MemoryDataSize);
        uint8_t* field = Field(f);
        if (Size == room) {
            std::memcpy(field, Value, Size);
            return;
        }
        const size_t length = std::min(Size, room);
        std::memcpy(field, Value, length);
        std::memset(field + length, 0, room - length);
    }
    void SetInt32(int32_t f, int32_t v) { SetBytes(f, &v, 4); }
    void SetDouble(int32_t f, double v) { SetBytes(f, &v, 8); }
    // ANSI text with its terminator (text cut so that it fits), copied where it lies.
    void SetText(int32_t f, std::string_view Text) {
        Clear(f);
        const auto room = static_cast<size_t>(LDefs->GetItem(f)->MemoryDataSize);
        const size_t length = room > 0 ? std::min(Text.size(), room - 1) : 0;
        uint8_t* field = Field(f);
        if (length > 0) std::memcpy(field, Text.data(), length);
        std::memset(field + length, 0, room - length);
    }
    std::string Text(int32_t f) const { return std::string(reinterpret_cast<const char*>(Field(f))); }
    int32_t Int32(int32_t f) const {
        int32_t v;
        std::memcpy(&v, Field(f), 4);
        return v;
    }
    // A modified BLOB field: the handle, then the marker 0x0F0F.
    void SetBLOBHandle(int32_t f, uint32_t Handle) {
        Clear(f);
        qr4::pagebytes::PutInt32(Field(f), static_cast<int32_t>(Handle));
        qr4::pagebytes::PutUInt16(Field(f) + 6, qr4::QR4BLOBModified);
    }
    uint16_t BLOBMarker(int32_t f) const { return qr4::pagebytes::GetUInt16(Field(f) + 6); }
    qr4::TQR4RecordID BLOBAddress(int32_t f) const { return qr4::TQR4RecordID::ReadFrom(Field(f)); }

    const qr4::TQR4FieldDefs* LDefs;
    std::vector<uint8_t> Bytes;
};

struct RecordFixtureOptions {
    int32_t PageSize = 4096;
    int32_t ExtentPageCount = 8;
    qr4::TQR4CryptoInfo Crypto{};
    // The database opened exclusively (no other open of the file) rather than shared.
    bool Exclusive = false;
};

class RecordFixture {
public:
    RecordFixture() {
        qr4::DatabaseDataRegistry::Create();
        ++AliveCount();
    }
    ~RecordFixture() {
        Close();
        --AliveCount();
    }
    RecordFixture(const RecordFixture&) = delete;
    RecordFixture& operator=(const RecordFixture&) = delete;

    // Makes the database, the PFS-map file, the owner and (unless NoManager) the manager.
    void Open(const std::vector<FieldSpec>& Fields, const RecordFixtureOptions& Options = {}, bool NoManager = false) {
        FPath = FFolder / "records.qr4";
        Session = std::make_unique<qr4::core_test::TSessionDouble>();
        Session->SetDatabaseFileName(FPath);
        Session->Options() = {1, Options.PageSize, Options.ExtentPageCount, 10};
        Session->LockParams() = {5, 1};
        Session->CryptoParams() = Options.Crypto;
        {
            auto* made = new qr4::TQR4DiskDatabaseData;
            try {
                made->CreateDatabase(Session.get());
            } catch (...) {
                made->Free();
                throw;
            }
            made->Free();
        }
        Session->CryptoParams() = Options.Crypto;  // a connect wipes them again
        Session->SetExclusive(Options.Exclusive);
        qr4::DatabaseDataRegistry::Lock();
        Data = new qr4::TQR4DiskDatabaseData;
        qr4::DatabaseDataRegistry::Add(Data);
        try {
            Data->ConnectSession(Session.get());
        } catch (...) {
            Data->FreeIfNoSessionsConnected();
            Data = nullptr;
            qr4::DatabaseDataRegistry::Unlock();
            throw;
        }
        qr4::DatabaseDataRegistry::Unlock();
        S = Session->SessionID();
        qr4::TQR4TablePFSMapFile file(Pages(), {});
        PFSMapPageNo = file.CreateFile(Owner.ID);
        Pages()->ApplyChanges(-2);
        Owner.Data = Data;
        FillFieldDefs(*Owner.Defs, Fields);
        if (!NoManager) MakeManager();
    }

    void MakeManager() {
        Manager.reset();
        Manager = std::make_unique<qr4::TQR4DiskRecordManager>(PFSMapPageNo, Owner.Defs->GetMemoryRecordBufferSize(),
                                                               DiskSize(), Pages(), &Owner);
    }

    int32_t DiskSize() const {
        const qr4::TQR4FieldDefs& defs = *Owner.Defs;
        if (defs.Count() == 0) return defs.NullBitmapSize();
        const qr4::TQR4FieldDef& last = *defs.GetItem(defs.Count() - 1);
        return last.DiskOffset + last.DiskDataSize;
    }

    qr4::TQR4DiskPageManager* Pages() const { return Data->DiskPageManager(); }
    qr4::TQR4TablePageMapsManager& Maps() { return Manager->TablePageMapsManager(); }
    int32_t TotalPageCount() const { return Pages()->PageCount(); }
    int32_t FreePageCount() { return Data->GetFreePageCount(Session.get()); }
    int32_t PagesInUse() { return TotalPageCount() - FreePageCount(); }
    TRecord NewRecord() const { return TRecord(*Owner.Defs); }
    const std::string& Path() const { return FPath; }

    // Reads the record at Id (grmCurrent from that position) into Into.
    qr4::TQR4NavigationInfo ReadAt(const qr4::TQR4RecordID& Id, TRecord& Into) {
        qr4::TQR4NavigationInfo info;
        info.SessionID = S;
        info.GetRecordMode = qr4::grmCurrent;
        info.RecordID = Id;
        info.RecordBuffer = Into.Data();
        Manager->GetRecordBuffer(info);
        return info;
    }

    // Applies the session's changes and saves the map file, as a commit does.
    void Commit() {
        Manager->WriteTablePFSMapFile(S);
        Pages()->ApplyChanges(S);
    }
    void Cancel() {
        Pages()->CancelChanges(S);
        Manager->ReadTablePFSMapFile(S);
    }

    // A copy of a page's stored data (after the header), read through the cache.
    std::vector<uint8_t> PageData(int32_t PageNo) {
        qr4::TQR4HeldPage page(Pages(), Pages()->GetPage(S, PageNo));
        return std::vector<uint8_t>(page.Data(), page.Data() + Pages()->PageDataSize());
    }
    qr4::TQR4DiskPageHeader PageHeader(int32_t PageNo) {
        qr4::TQR4HeldPage page(Pages(), Pages()->GetPage(S, PageNo));
        return page->PageHeader();
    }
    // Changes a page's bytes through the cache and applies the change.
    template <class Change>
    void ChangePage(int32_t PageNo, Change change) {
        {
            qr4::TQR4HeldPage page(Pages(), Pages()->GetPage(S, PageNo));
            page->SetIsDirty(true);
            change(*page.Get());
            page.Put();
        }
        Pages()->ApplyChanges(S);
    }

    void Close() {
        Manager.reset();
        if (Data != nullptr) {
            try {
                Pages()->CancelChanges(S);
                Pages()->CancelChanges(-2);
            } catch (...) {
            }
            try {
                Data->DisconnectSession(Session.get());
                Data->FreeIfNoSessionsConnected();
            } catch (...) {
            }
            Data = nullptr;
        }
        Session.reset();
        // The registry's end frees every database in it: it waits for the last fixture
        // alive, so that one fixture's close leaves another's database open.
        if (AliveCount() > 1) return;
        try {
            qr4::DatabaseDataRegistry::Free();
        } catch (...) {
        }
    }

    // The fixtures alive in the process.
    static int& AliveCount() {
        static int count = 0;
        return count;
    }

    platform_test::TempFolder FFolder;
    std::string FPath;
    std::unique_ptr<qr4::core_test::TSessionDouble> Session;
    qr4::TQR4DiskDatabaseData* Data = nullptr;
    TRecordOwnerDouble Owner;
    std::unique_ptr<qr4::TQR4DiskRecordManager> Manager;
    int32_t S = 0;
    int32_t PFSMapPageNo = -1;
};

}  // namespace qr4_tables_test
