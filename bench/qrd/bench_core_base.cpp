// The core's base layer beside the work it stands on:
// - field access: one record of ten typical fields written field by field with a
//   cursor's SetFieldValue and read with GetFieldValue without copying (linked to
//   the record buffer, as expressions read fields), beside a memcpy of the same
//   bytes;
// - table open: the stream forms of a 100-field list, 5 indexes and 10
//   constraints written and read, beside copying the same number of bytes;
// - backup: the backup body of a 64 MiB database stream written and read with
//   zlib mode 1 beside compress2/uncompress over the same blocks, and with
//   Rijndael-256 CBC beside EncryptBuffer/DecryptBuffer alone.
// The rows of one group run in the same program, so their ratio is the cost the
// routines add.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/core/base/QRDBase.h"
#include "qrd/core/base/QRDBaseEngine.h"
#include "tests/qrd/core/base/CursorDoubles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Field access -------------------------------------------------------------------

// A cursor over the ten fields of a typical record, its record buffer, and each
// field's value, back to back at its memory offset in values.
struct TypicalRecord {
    qrd::TQRDMemoryManagerHolder memory;
    qrd::core_test::TCursorDouble cursor;
    Bytes record;
    Bytes values;
    TypicalRecord() {
        cursor.SetTableName(u"TYPICAL");
        cursor.SetFields({
            {qrd::aftInteger, 0}, {qrd::aftLargeint, 0},  {qrd::aftDouble, 0}, {qrd::aftString, 40},
            {qrd::aftDate, 0},    {qrd::aftDateTime, 0},  {qrd::aftBoolean, 0}, {qrd::aftCurrency, 0},
            {qrd::aftChar, 10},   {qrd::aftSmallint, 0},
        });
        const qrd::TQRDFieldDefs& fields = *cursor.FieldDefs();
        record.assign(static_cast<size_t>(cursor.RecordBufferSize()), 0);
        values.assign(record.size(), 0x11);
        std::memset(values.data(), 0, static_cast<size_t>(cursor.FieldValuesOffset()));  // no field NULL
        std::memcpy(&values[static_cast<size_t>(fields.FieldDef(3)->MemoryOffset)], "a typical text value", 21);
        std::memcpy(&values[static_cast<size_t>(fields.FieldDef(8)->MemoryOffset)], "char ten!", 10);
        std::memset(&values[static_cast<size_t>(fields.FieldDef(6)->MemoryOffset)], 1, 1);
    }
    int32_t FieldCount() const { return cursor.FieldDefs()->Count(); }
    size_t FieldBytes() const { return static_cast<size_t>(cursor.BookmarkOffset()); }
};

void BM_FieldAccess_SetAndGetFieldValue(benchmark::State& state) {
    TypicalRecord r;
    const int32_t count = r.FieldCount();
    // The values to write, copied out of the prepared record with their field types.
    std::vector<std::unique_ptr<qrd::TQRDVariant>> in, out;
    r.cursor.SetCurrentRecordBuffer(r.values.data());
    for (int32_t i = 0; i < count; ++i) {
        in.push_back(std::make_unique<qrd::TQRDVariant>());
        out.push_back(std::make_unique<qrd::TQRDVariant>());
        r.cursor.GetFieldValue(*in.back(), i, false, true);
    }
    r.cursor.SetCurrentRecordBuffer(r.record.data());
    for (auto _ : state) {
        for (int32_t i = 0; i < count; ++i) r.cursor.SetFieldValue(*in[static_cast<size_t>(i)], i, false);
        for (int32_t i = 0; i < count; ++i) {
            r.cursor.GetFieldValue(*out[static_cast<size_t>(i)], i, false, false);
            benchmark::DoNotOptimize(out[static_cast<size_t>(i)]->PData());
        }
        benchmark::ClobberMemory();
    }
    if (std::memcmp(r.record.data(), r.values.data(), r.FieldBytes()) != 0) state.SkipWithError("record differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.FieldBytes() * 2));
}
BENCHMARK(BM_FieldAccess_SetAndGetFieldValue);

void BM_FieldAccess_Memcpy(benchmark::State& state) {
    TypicalRecord r;
    Bytes out(r.FieldBytes());
    for (auto _ : state) {
        std::memcpy(r.record.data(), r.values.data(), r.FieldBytes());
        std::memcpy(out.data(), r.record.data(), r.FieldBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.FieldBytes() * 2));
}
BENCHMARK(BM_FieldAccess_Memcpy);

// ---- Table open ---------------------------------------------------------------------

struct TableDefinitions {
    qrd::TQRDFieldDefs fields;
    qrd::TQRDIndexDefs indexes;
    qrd::TQRDConstraintDefs constraints;
    TableDefinitions() {
        fields.EngineVersion = 6.0;
        for (int i = 0; i < 100; ++i) {
            qrd::TQRDFieldDef* def = fields.AddCreated();
            def->SetName(u"FIELD_" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26));
            def->SetObjectID(i + 1);
            def->SetFieldDefDataType(i % 3 == 0 ? qrd::aftString : qrd::aftInteger, 30);
        }
        for (int i = 0; i < 5; ++i) {
            qrd::TQRDIndexDef* def = indexes.AddCreated();
            def->SetName(u"INDEX_" + std::u16string(1, char16_t(u'0' + i)));
            def->AssignByNames({fields.Items(i)->Name(), fields.Items(i + 1)->Name()}, {u"", u"DESC"}, {u"", u""});
        }
        for (int i = 0; i < 10; ++i) {
            qrd::TQRDConstraintDefNotNull* def = constraints.AddNotNull();
            def->SetName(u"NN_" + std::u16string(1, char16_t(u'0' + i)));
            def->SetNames(fields.Items(i)->Name());
        }
    }
    void Save(platform::TStream& s) {
        fields.SaveToStream(s);
        indexes.SaveToStream(s);
        constraints.SaveToStream(s);
    }
};

void BM_TableOpen_SaveAndLoad(benchmark::State& state) {
    TableDefinitions table;
    platform::TMemoryStream s;
    int64_t size = 0;
    for (auto _ : state) {
        s.SetSize(0);
        table.Save(s);
        size = s.GetSize();
        s.SetPosition(0);
        qrd::TQRDFieldDefs fields;
        fields.EngineVersion = 6.0;
        qrd::TQRDIndexDefs indexes;
        qrd::TQRDConstraintDefs constraints;
        fields.LoadFromStream(s);
        indexes.LoadFromStream(s);
        constraints.LoadFromStream(s);
        benchmark::DoNotOptimize(constraints.Count());
    }
    state.SetBytesProcessed(state.iterations() * size * 2);
}
BENCHMARK(BM_TableOpen_SaveAndLoad);

void BM_TableOpen_CopyBytes(benchmark::State& state) {
    TableDefinitions table;
    platform::TMemoryStream stored;
    table.Save(stored);
    const Bytes bytes(stored.Memory(), stored.Memory() + stored.GetSize());
    platform::TMemoryStream s;
    Bytes back(bytes.size());
    for (auto _ : state) {
        s.SetSize(0);
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        s.SetPosition(0);
        s.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size() * 2));
}
BENCHMARK(BM_TableOpen_CopyBytes);

// ---- Backup -------------------------------------------------------------------------

constexpr int32_t BackupSize = 64 << 20;
constexpr int32_t BackupBlockSize = 102400;

Bytes DatabaseBytes() {
    Bytes bytes(BackupSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i % 4096 < 2048) ? i % 61 : i * 2654435761u >> 24);
    return bytes;
}

qrd::TQRDCryptoInfo Rijndael() {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = qrd::craRijndael_256;
    info.CryptoMode = qrd::qcmCBC;
    info.SetPassword("bench");
    return info;
}

void BackupRoundTrip(benchmark::State& state, const qrd::TQRDCryptoInfo& info, uint8_t algorithm) {
    const Bytes bytes = DatabaseBytes();
    qrd::TQRDMemoryStream database;
    database.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The streams of a backup and a restore are files; here their memory is had once,
    // outside the timed loop, so that neither growth nor first touches count.
    platform::TMemoryStream backup;
    backup.SetSize(BackupSize + BackupSize / 8);  // touched once, as the floor's vectors are
    backup.SetSize(0);
    qrd::TQRDMemoryStream restored;
    restored.SetSize(BackupSize);
    for (auto _ : state) {
        backup.SetSize(0);
        database.SetPosition(0);
        qrd::WriteBackupStream(info, algorithm, 1, BackupBlockSize, database, backup, nullptr);
        backup.SetPosition(0);
        restored.SetPosition(0);
        qrd::ReadBackupStream(info, algorithm, 1, BackupBlockSize, backup, restored, nullptr);
        benchmark::DoNotOptimize(restored.StreamSize());
    }
    if (restored.StreamSize() != BackupSize || std::memcmp(restored.Buffer(), bytes.data(), bytes.size()) != 0)
        state.SkipWithError("restored bytes differ");
    state.SetBytesProcessed(state.iterations() * int64_t{BackupSize} * 2);
}

// The floor: the same blocks through compress2/uncompress and the buffer cipher,
// moved as any routine over streams must move them: the whole database, block by
// block, read into one block buffer and written into the backup's bytes, then the
// whole backup read back and written into the restored database's bytes (a memcpy
// wherever the routines read or write a stream; memory had once, as above).
void DirectRoundTrip(benchmark::State& state, const qrd::TQRDCryptoInfo& info, bool compress) {
    const Bytes bytes = DatabaseBytes();
    const bool cipher = info.CryptoAlgorithm != 0;
    Bytes backup(BackupSize + BackupSize / 8), restored(BackupSize), block(BackupBlockSize);
    Bytes packed(compressBound(BackupBlockSize));
    std::vector<size_t> packedSizes;
    for (auto _ : state) {
        packedSizes.clear();
        size_t stored = 0;
        for (size_t at = 0; at < bytes.size(); at += BackupBlockSize) {
            const size_t count = std::min<size_t>(BackupBlockSize, bytes.size() - at);
            std::memcpy(block.data(), &bytes[at], count);
            if (compress) {
                uLongf size = packed.size();
                compress2(packed.data(), &size, block.data(), count, 1);
                if (cipher) qrd::QRDCrypto::EncryptBuffer(info, packed.data(), static_cast<int32_t>(size));
                std::memcpy(&backup[stored], packed.data(), size);
                stored += size;
                packedSizes.push_back(size);
            } else {
                qrd::QRDCrypto::EncryptBuffer(info, block.data(), static_cast<int32_t>(count));
                std::memcpy(&backup[at], block.data(), count);
            }
        }
        stored = 0;
        for (size_t at = 0, index = 0; at < bytes.size(); at += BackupBlockSize, ++index) {
            const size_t count = std::min<size_t>(BackupBlockSize, bytes.size() - at);
            if (compress) {
                const size_t size = packedSizes[index];
                std::memcpy(packed.data(), &backup[stored], size);
                stored += size;
                if (cipher) qrd::QRDCrypto::DecryptBuffer(info, packed.data(), static_cast<int32_t>(size));
                uLongf length = count;
                uncompress(block.data(), &length, packed.data(), size);
            } else {
                std::memcpy(block.data(), &backup[at], count);
                qrd::QRDCrypto::DecryptBuffer(info, block.data(), static_cast<int32_t>(count));
            }
            std::memcpy(&restored[at], block.data(), count);
        }
        benchmark::DoNotOptimize(restored.data());
        benchmark::ClobberMemory();
    }
    if (restored != bytes) state.SkipWithError("restored bytes differ");
    state.SetBytesProcessed(state.iterations() * int64_t{BackupSize} * 2);
}

void BM_Backup_Zlib(benchmark::State& state) { BackupRoundTrip(state, qrd::TQRDCryptoInfo(), qrd::qcaZLIB); }
BENCHMARK(BM_Backup_Zlib)->Unit(benchmark::kMillisecond);

void BM_Backup_ZlibDirect(benchmark::State& state) { DirectRoundTrip(state, qrd::TQRDCryptoInfo(), true); }
BENCHMARK(BM_Backup_ZlibDirect)->Unit(benchmark::kMillisecond);

void BM_Backup_Rijndael256CBC(benchmark::State& state) { BackupRoundTrip(state, Rijndael(), qrd::qcaNone); }
BENCHMARK(BM_Backup_Rijndael256CBC)->Unit(benchmark::kMillisecond);

void BM_Backup_Rijndael256CBCDirect(benchmark::State& state) { DirectRoundTrip(state, Rijndael(), false); }
BENCHMARK(BM_Backup_Rijndael256CBCDirect)->Unit(benchmark::kMillisecond);

}  // namespace
