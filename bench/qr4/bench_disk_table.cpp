// The disk table of the older engine beside its record manager and SQLite 3, on the
// same million records as the records benchmark (an integer key, a 20-character name, a
// double, a date-time and a varchar note of 10 to 100 characters). The record-manager
// and SQLite rows are that benchmark's own, compiled into this program, so one run shows
// all three.
//
// Ours: a plain database of 4096-byte pages connected read-write (shared), one table
// made by CreateTable without indexes, opened by one session through the test cursor.
// Each phase runs in one transaction of that session ended by Commit(True): the table's
// Commit, the session's pages applied and the file flushed. The phases: every record
// inserted with InsertRecord; a scan with GetRecordBuffer(grmNext); every record changed
// with EditRecord and UpdateRecord (the double and the note set over the record as read).
//
// Counters as in the records benchmark. Run the Release build: the phases run once each.

#include "bench/qr4/bench_storage_records.cpp"  // the record-manager and SQLite rows

#include <cstring>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/TransactionSession.h"

namespace {

const std::vector<qr4::core_test::FieldSpec> kDiskFields = {{"ID", qr4::aftInteger},
                                                            {"NAME", qr4::aftChar, 20},
                                                            {"VALUE", qr4::aftDouble},
                                                            {"STAMP", qr4::aftDateTime},
                                                            {"NOTE", qr4::aftString, 100}};

struct DiskTableSide {
    DiskTableSide() {
        qr4::StartUp();
        qr4::DatabaseDataRegistry::Create();
        Path = Folder / "disk_table.qr4";
        Session.SetDatabaseFileName(Path);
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
        qr4::core_test::TCursorDouble probe({}, "T");
        Table = static_cast<qr4::TQR4DiskTableData*>(Data->FindOrCreateTableData(&probe));
        {
            qr4::core_test::TTableCursor creator(*Table, kDiskFields, &Session);
            auto fields = qr4::core_test::MakeFieldDefs(kDiskFields);
            qr4::TQR4IndexDefs indexes;
            qr4::TQR4ConstraintDefs constraints;
            Table->CreateTable(&creator, fields.get(), &indexes, &constraints);
        }
        Cursor = std::make_unique<qr4::core_test::TTableCursor>(*Table, kDiskFields, &Session);
        Table->OpenTable(Cursor.get());
    }

    void Begin() { Session.Transaction = std::make_unique<qr4::TQR4Transaction>(&Session, Data); }
    void Commit() {
        std::unique_ptr<qr4::TQR4Transaction> transaction = std::move(Session.Transaction);
        transaction->Commit(true);
    }
    void Fill(const Row& row, bool Changed) {
        uint8_t* buffer = Cursor->FCurrentRecordBuffer;
        const qr4::TQR4FieldDefs& defs = *Cursor->FieldDefs();
        qr4::SetRecordBufferFieldData(0, defs, &row.Key, buffer);
        SetText(1, row.Name);
        const double value = Changed ? row.Value + 1 : row.Value;
        qr4::SetRecordBufferFieldData(2, defs, &value, buffer);
        qr4::SetRecordBufferFieldData(3, defs, &row.Stamp, buffer);
        // The note as it lies for the insert (a copy only where the update changes it), as
        // the record-manager rows fill theirs.
        if (Changed)
            SetText(4, row.Note + "!");
        else
            SetText(4, row.Note);
    }
    // What the update changes in the record the cursor's read left in its buffer: the
    // double and the note (the key, the name and the date-time stay as read).
    void FillChanged(const Row& row) {
        const double value = row.Value + 1;
        qr4::SetRecordBufferFieldData(2, *Cursor->FieldDefs(), &value, Cursor->FCurrentRecordBuffer);
        SetText(4, row.Note + "!");
    }
    // The key of the current record, by field number as the record-manager rows fill theirs.
    int32_t Key() const {
        // Room for any fixed value, so the read's copy never reaches past the buffer it is given.
        alignas(8) uint8_t raw[8] = {};
        qr4::GetRecordBufferFieldData(0, *Cursor->FieldDefs(), raw, Cursor->FCurrentRecordBuffer);
        int32_t key = 0;
        std::memcpy(&key, raw, sizeof key);
        return key;
    }
    // A text field from a scratch of the field's whole memory size (no allocation per
    // record once the scratch has grown).
    void SetText(int32_t FieldNo, const std::string& Text) {
        const qr4::TQR4FieldDefs& defs = *Cursor->FieldDefs();
        const auto size = static_cast<size_t>(defs.GetItem(FieldNo)->MemoryDataSize);
        Scratch.assign(size, '\0');
        Text.copy(Scratch.data(), std::min(Text.size(), size - 1));
        qr4::SetRecordBufferFieldData(FieldNo, defs, Scratch.data(), Cursor->FCurrentRecordBuffer);
    }
    std::string Scratch;

    platform_test::TempFolder Folder;
    std::string Path;
    qr4_tables_test::TTransactionSession Session;
    qr4::TQR4DiskDatabaseData* Data = nullptr;
    qr4::TQR4DiskTableData* Table = nullptr;
    std::unique_ptr<qr4::core_test::TTableCursor> Cursor;
};

DiskTableSide& DiskSide() {
    static DiskTableSide side;
    return side;
}

void BM_DiskTable_Insert(benchmark::State& state) {
    DiskTableSide& side = DiskSide();
    const auto& rows = Rows();
    for (auto _ : state) {
        const double seconds = Timed([&] {
            side.Begin();
            for (const Row& row : rows) {
                side.Cursor->InternalInitRecord(side.Cursor->FCurrentRecordBuffer, true);
                side.Fill(row, false);
                side.Table->InsertRecord(side.Cursor.get());
            }
            side.Commit();
        });
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, side.Path);
    }
}

void BM_DiskTable_Scan(benchmark::State& state) {
    DiskTableSide& side = DiskSide();
    for (auto _ : state) {
        int64_t count = 0;
        const double seconds = Timed([&] {
            side.Begin();
            side.Cursor->FirstPosition = true;
            side.Cursor->LastPosition = false;
            while (side.Table->GetRecordBuffer(side.Cursor.get(), qr4::grmNext) == qr4::grrOK) ++count;
            side.Commit();
        });
        const int64_t seen = count;
        benchmark::DoNotOptimize(seen);
        if (seen != kRecords) state.SkipWithError("scan missed records");
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, side.Path);
    }
}

void BM_DiskTable_Update(benchmark::State& state) {
    DiskTableSide& side = DiskSide();
    const auto& rows = Rows();
    for (auto _ : state) {
        const double seconds = Timed([&] {
            side.Begin();
            side.Cursor->FirstPosition = true;
            side.Cursor->LastPosition = false;
            size_t i = 0;
            while (i < rows.size() && side.Table->GetRecordBuffer(side.Cursor.get(), qr4::grmNext) == qr4::grrOK) {
                side.Table->EditRecord(side.Cursor.get());
                side.FillChanged(rows[static_cast<size_t>(side.Key())]);
                side.Table->UpdateRecord(side.Cursor.get());
                ++i;
            }
            side.Commit();
        });
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, side.Path);
    }
}

// The record manager's own update in the disk table's order: every record read with
// GetRecordBuffer(grmNext) and changed where the walk stands, as the cursor's loop above
// does. BM_Ours_Update changes the records blind, by the ids the insert returned, in
// insert order; past the first half of the rows the row pages hold rows in another order
// than their items, so the two orders touch the item pages differently. A function of
// its own, so that a profile can collect this loop alone.
[[gnu::noinline]] int64_t UpdateInWalkOrder(Ours& ours, qr4_tables_test::TRecord& record) {
    const auto& rows = Rows();
    qr4::TQR4NavigationInfo info;
    info.SessionID = ours.Fixture.S;
    info.GetRecordMode = qr4::grmNext;
    info.RecordBuffer = record.Data();
    info.FirstPosition = true;
    int64_t count = 0;
    for (;;) {
        ours.Fixture.Manager->GetRecordBuffer(info);
        if (info.GetRecordResult != qr4::grrOK) break;
        // As the cursor's loop: only the double and the note, over the record as read.
        const Row& row = rows[static_cast<size_t>(record.Int32(0))];
        record.SetDouble(2, row.Value + 1);
        record.SetText(4, row.Note + "!");
        ours.Fixture.Manager->UpdateRecord(record.Data(), info.RecordID, ours.Fixture.S);
        ++count;
    }
    ours.Commit();
    return count;
}

// The floor for the disk table's update in the same order: a record manager of its own,
// filled and scanned as the disk table's table is before its update (not timed).
void BM_Ours_WalkUpdate(benchmark::State& state) {
    static Ours ours;
    for (auto _ : state) {
        qr4_tables_test::TRecord record = ours.Fixture.NewRecord();
        qr4::TQR4RecordID id;
        for (const Row& row : Rows()) {
            ours.Fill(record, row, false);
            ours.Fixture.Manager->AddRecord(record.Data(), id, ours.Fixture.S);
        }
        ours.Commit();
        qr4::TQR4NavigationInfo info;
        info.SessionID = ours.Fixture.S;
        info.GetRecordMode = qr4::grmNext;
        info.RecordBuffer = record.Data();
        info.FirstPosition = true;
        for (;;) {
            ours.Fixture.Manager->GetRecordBuffer(info);
            if (info.GetRecordResult != qr4::grrOK) break;
        }
        ours.Commit();
        int64_t count = 0;
        const double seconds = Timed([&] { count = UpdateInWalkOrder(ours, record); });
        if (count != kRecords) state.SkipWithError("walk missed records");
        state.SetIterationTime(seconds);
        SetCounters(state, seconds, ours.Fixture.Path());
    }
}

BENCHMARK(BM_DiskTable_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskTable_Scan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskTable_Update)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WalkUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
