// The older engine's B-tree index of a disk table beside SQLite 3 and std::map on the
// same keys: one million Int32 keys inserted in ascending and in random order, point
// look-ups and range scans of 100 keys; then the inserts and look-ups once more with
// 20-character case-insensitive texts (ours through the root collator at secondary
// strength, SQLite with COLLATE NOCASE, std::map with the collator). Reported:
// operations per second, the ratio ours over SQLite (column) and ours over std::map
// (counter), the index size in pages on each side (ours: the change in pages in use),
// and our memory manager's peak. A node splits in half, so ascending inserts leave
// leaves about half full (the leaf_fill counter).
//
// Ours: a plain format-4 database of 4096-byte pages in a fresh temporary folder,
// connected with one session, and one disk table of one field with a unique index on
// it, opened through the index manager (no root until the first key). Keys go in
// through the index's InsertRecord with a test cursor; the session's pages are applied
// once at the end and the file flushed. Look-ups and scans run under a read lock of the
// session on the table, as the table's own reads do.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/platform/text/IndexBench.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4BTree.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace {

using namespace index_bench;

qr4::TQR4RecordID RecordIDOf(int32_t Key) { return {Key, static_cast<uint16_t>(Key & 0xFFFF)}; }

struct TOurs {
    explicit TOurs(bool Text) {
        qr4::StartUp();
        qr4::RegisterBTreeIndex();
        if (!qr4::DatabaseDataRegistry::Exists()) qr4::DatabaseDataRegistry::Create();
        Session.SetDatabaseFileName(Folder / "index.qr4");
        Session.Options() = {1, 4096, 8, 10};
        Session.LockParams() = {5, 1};
        {
            auto* made = new qr4::TQR4DiskDatabaseData;
            made->CreateDatabase(&Session);
            made->Free();
        }
        qr4::DatabaseDataRegistry::Lock();
        Data = new qr4::TQR4DiskDatabaseData;
        qr4::DatabaseDataRegistry::Add(Data);
        Data->ConnectSession(&Session);
        qr4::DatabaseDataRegistry::Unlock();
        const std::vector<qr4::core_test::FieldSpec> fields = {
            Text ? qr4::core_test::FieldSpec{"K", qr4::aftChar, 20} : qr4::core_test::FieldSpec{"K", qr4::aftInteger}};
        qr4::core_test::TCursorDouble probe({}, "T");
        Table = static_cast<qr4::TQR4DiskTableData*>(Data->FindOrCreateTableData(&probe));
        UsedBefore = PagesInUse();
        {
            qr4::core_test::TCursorDouble creator(fields, "T");
            creator.FSession = &Session;
            auto defs = qr4::core_test::MakeFieldDefs(fields);
            qr4::TQR4IndexDefs indexes;
            qr4::TQR4IndexDef* index = indexes.AddCreated();
            index->SetName("IX");
            index->Unique = true;
            index->SetColumnCount(1);
            index->GetColumn(0).FieldName = "K";
            index->GetColumn(0).CaseInsensitive = Text;
            qr4::TQR4ConstraintDefs constraints;
            Table->CreateTable(&creator, defs.get(), &indexes, &constraints);
        }
        Opener = std::make_unique<qr4::core_test::TTableCursor>(*Table, fields, &Session);
        Table->OpenTable(Opener.get());
        UsedBefore = PagesInUse();
        const int32_t indexID = Table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        Index = static_cast<qr4::TQR4BTreeIndex*>(Table->IndexManager()->OpenIndex(indexID));
        const qr4::TQR4FieldDefs& defs = Table->FieldManager()->FieldDefs();
        Record.assign(static_cast<size_t>(defs.GetMemoryRecordBufferSize()) + 16, 0);
        Key.assign(Record.size(), 0);
        Cursor = std::make_unique<qr4::core_test::TCursorDouble>(fields, "T");
        Cursor->FSession = &Session;
        Cursor->FCurrentRecordBuffer = Record.data();
    }
    ~TOurs() {
        Cursor->FCurrentRecordBuffer = nullptr;
        try {
            Table->CloseTable(Opener.get());
            Opener.reset();
            Data->DisconnectSession(&Session);
            Data->FreeIfNoSessionsConnected();
        } catch (...) {
        }
    }
    int32_t SessionID() { return Session.SessionID(); }
    int64_t PagesInUse() { return Data->GetTotalPageCount(&Session) - Data->GetFreePageCount(&Session); }

    void SetInt(std::vector<uint8_t>& Buffer, int32_t Value) {
        qr4::SetRecordBufferFieldData(0, Table->FieldManager()->FieldDefs(), &Value, Buffer.data());
    }
    void SetText(std::vector<uint8_t>& Buffer, const std::string& Value) {
        qr4::SetRecordBufferFieldData(0, Table->FieldManager()->FieldDefs(), Value.c_str(), Buffer.data());
    }
    void InsertInts(const std::vector<int32_t>& Keys) {
        for (int32_t k : Keys) {
            SetInt(Record, k);
            Cursor->CurrentRecordID = RecordIDOf(k);
            Index->InsertRecord(Cursor.get());
        }
        Finish();
    }
    void InsertTexts(const std::vector<std::string>& Keys) {
        int32_t n = 0;
        for (const std::string& k : Keys) {
            SetText(Record, k);
            Cursor->CurrentRecordID = RecordIDOf(++n);
            Index->InsertRecord(Cursor.get());
        }
        Finish();
    }
    void Finish() {
        Data->DiskPageManager()->ApplyChanges(SessionID());
        Data->DiskPageManager()->FlushFileBuffers();
    }
    // A point look-up: a new search with an equal start condition.
    bool Find(qr4::TQR4RecordID& Found) {
        qr4::TQR4ScanSearchCondition equal;
        equal.Condition = qr4::scEqual;
        equal.KeyFieldCount = 1;
        equal.KeyRecordBuffer = Key.data();
        qr4::TQR4IndexSearchInfo* info = Index->CreateSearchInfo();
        const bool found = Index->FindRecord(SessionID(), true, true, &equal, nullptr, Key.data(), Found, info);
        Index->FreeSearchInfo(info);
        return found;
    }
    int64_t IndexPages() { return PagesInUse() - UsedBefore; }

    platform_test::TempFolder Folder;
    qr4::core_test::TSessionDouble Session;
    qr4::TQR4DiskDatabaseData* Data = nullptr;
    qr4::TQR4DiskTableData* Table = nullptr;
    qr4::TQR4BTreeIndex* Index = nullptr;  // open in the table's index manager
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Key;
    std::unique_ptr<qr4::core_test::TTableCursor> Opener;  // keeps the table open
    std::unique_ptr<qr4::core_test::TCursorDouble> Cursor;
    int64_t UsedBefore = 0;
};

std::unique_ptr<TOurs>& Filled(bool Text) {
    static std::unique_ptr<TOurs> ints;
    static std::unique_ptr<TOurs> texts;
    std::unique_ptr<TOurs>& ours = Text ? texts : ints;
    if (!ours) {
        ours = std::make_unique<TOurs>(Text);
        if (Text)
            ours->InsertTexts(Texts());
        else
            ours->InsertInts(Shuffled());
    }
    return ours;
}

// A read lock on the table for the session, as the table's own reads take it: pages
// cached under it are not checked against the file again.
class TReadLock {
public:
    explicit TReadLock(TOurs& Ours) : FOurs(Ours) { FOurs.Table->LockTableForRead(FOurs.SessionID()); }
    ~TReadLock() { FOurs.Table->UnlockTableForRead(FOurs.SessionID()); }
    TReadLock(const TReadLock&) = delete;
    TReadLock& operator=(const TReadLock&) = delete;

private:
    TOurs& FOurs;
};

void OurCounters(benchmark::State& state, const std::string& Group, int64_t Operations, double Elapsed,
                 int64_t Pages) {
    state.SetItemsProcessed(state.iterations() * Operations);
    state.counters["index_pages"] = static_cast<double>(Pages);
    state.counters["engine_peak_bytes"] = static_cast<double>(qr4::MemoryManager->MaxMemAllocated());
    SetOursOverMap(state, Group, Operations, Elapsed);
}

void OursInsert(benchmark::State& state, bool Random, bool Text, const std::string& Group) {
    double elapsed = 0;
    int64_t pages = 0;
    double fill = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<TOurs>(Text);
        if (Text)
            Texts();
        else
            Shuffled();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (Text)
            ours->InsertTexts(Texts());
        else
            ours->InsertInts(Random ? Shuffled() : Ascending());
        elapsed += Seconds(start);
        state.PauseTiming();
        pages = ours->IndexPages();
        const double entriesPerLeaf = (4096.0 - 18.0) / (ours->Index->KeyRef().KeySize() + 6.0);
        fill = static_cast<double>(kKeys) / (static_cast<double>(pages) * entriesPerLeaf);
        ours.reset();
        state.ResumeTiming();
    }
    OurCounters(state, Group, kKeys, elapsed, pages);
    state.counters["leaf_fill"] = fill;
}

void OursLookups(benchmark::State& state, bool Text, const std::string& Group) {
    TOurs& ours = *Filled(Text);
    const std::vector<int32_t> probes = Probes(kLookups, kKeys);
    double elapsed = 0;
    int64_t found = 0;
    const TReadLock lock(ours);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = 0;
        for (int32_t p : probes) {
            if (Text)
                ours.SetText(ours.Key, Texts()[static_cast<size_t>(p - 1)]);
            else
                ours.SetInt(ours.Key, p);
            qr4::TQR4RecordID id;
            if (ours.Find(id)) ++found;
            const qr4::TQR4RecordID result = id;
            benchmark::DoNotOptimize(result);
        }
        elapsed += Seconds(start);
    }
    if (found != kLookups) state.SkipWithError("a present key was not found");
    OurCounters(state, Group, kLookups, elapsed, ours.IndexPages());
}

void OursScans(benchmark::State& state) {
    TOurs& ours = *Filled(false);
    const std::vector<int32_t> starts = Probes(kScans, kKeys - kScanLength);
    std::vector<uint8_t> endKey(ours.Key.size(), 0);
    double elapsed = 0;
    int64_t seen = 0;
    const TReadLock lock(ours);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        seen = 0;
        for (int32_t s : starts) {
            ours.SetInt(ours.Key, s);
            ours.SetInt(endKey, s + kScanLength - 1);
            qr4::TQR4ScanSearchCondition from;
            from.Condition = qr4::scGreaterEqual;
            from.KeyFieldCount = 1;
            from.KeyRecordBuffer = ours.Key.data();
            qr4::TQR4ScanSearchCondition to;
            to.Condition = qr4::scLowerEqual;
            to.KeyFieldCount = 1;
            to.KeyRecordBuffer = endKey.data();
            qr4::TQR4IndexSearchInfo* info = ours.Index->CreateSearchInfo();
            qr4::TQR4RecordID id;
            bool restart = true;
            while (ours.Index->FindRecord(ours.SessionID(), restart, true, &from, &to, ours.Key.data(), id, info)) {
                ++seen;
                restart = false;
            }
            ours.Index->FreeSearchInfo(info);
        }
        const int64_t result = seen;
        benchmark::DoNotOptimize(result);
        elapsed += Seconds(start);
    }
    if (seen != static_cast<int64_t>(kScans) * kScanLength) state.SkipWithError("a scan missed keys");
    OurCounters(state, "Scan", kScans, elapsed, ours.IndexPages());
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv, {OursInsert, OursLookups, OursScans}, [] {
        Filled(false).reset();
        Filled(true).reset();
        qr4::UnregisterBTreeIndex();
    });
}
