// The older engine's core base beside the work it stands on:
// - definition streams: a field list of 64 mixed fields with defaults and a
//   constraint list of 20 written and read, beside copying the same number of bytes
//   through a TQR4MemoryStream;
// - field access: GetRecordBufferFieldData and SetRecordBufferFieldData on Int32,
//   STRING(50) and WIDESTRING(50) fields, beside memcpy of the field's bytes;
// - backup: the backup body of a 64 MiB database written and read with zlib 6, with
//   cipher choice 2 alone and with both, beside the common/ zlib calls and
//   QR4Crypto::EncryptBuffer/DecryptBuffer on the same blocks.
// - cursor field values: SetFieldValue and GetFieldValue (not copied) on the same three
//   fields through a cursor, beside the memcpy rows above;
// - statement parameters: the hash of 16 Int32 values beside one CRC over their bytes,
//   and an unchanged re-run of a processor (hash, value comparison, copy of the values)
//   beside the hash alone;
// - the registry: a disk look-up among 8 open databases (one stat of the name asked)
//   beside one stat.
// The rows of one group run in the same program, so their ratio is the cost the
// routines add.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/compress/Zlib.h"
#include "platform/os/Stream.h"
#include "common/CRC32.h"
#include "platform/os/FileIdentity.h"
#include "qr4/core/base/QR4Base.h"
#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Definition streams ---------------------------------------------------------------

struct Definitions {
    // The constructor fills both lists once, and the benchmarks only save them, so every pass
    // streams the same definitions.
    qr4::TQR4FieldDefs fields;
    qr4::TQR4ConstraintDefs constraints;
    Definitions() {
        // The library may enter a benchmark function several times to settle the iteration count,
        // so StartUp has to bear being called repeatedly in one program.
        qr4::StartUp();
        // The list loaded in the timed loop is given the same version before it reads, so both
        // ends of the round trip are set up alike.
        fields.EngineVersion = qr4::QR4EngineVersion;
        // The 64 fields go through this table eight times: i = 9 takes entry 9 % 8 = 1, a string
        // of 40.
        const std::pair<qr4::TQR4AdvancedFieldType, int32_t> types[] = {
            {qr4::aftInteger, 0}, {qr4::aftString, 40}, {qr4::aftDouble, 0},   {qr4::aftAutoInc, 0},
            {qr4::aftDate, 0},    {qr4::aftMemo, 0},    {qr4::aftBoolean, 0},  {qr4::aftWideString, 20},
        };
        for (int i = 0; i < 64; ++i) {
            const auto& [type, size] = types[i % 8];
            qr4::TQR4FieldDef* def = fields.AddCreated();
            def->SetName("FIELD_" + std::to_string(i));
            // The identifier is one above the number in the name (FIELD_5 has 6). The unique and
            // foreign-key constraints below pair a name with i + 1 and depend on this.
            def->ObjectID = i + 1;
            def->SetFieldDefDataType(type, size);
            // Only the integer and string fields get a default, so 16 of the 64 definitions carry
            // one.
            if (type == qr4::aftInteger) def->DefaultValue().SetAsInteger(i);
            if (type == qr4::aftString) def->DefaultValue().SetAsString("default text");
        }
        // Five constraints of each of four kinds result. For example, i = 6 gives 6 % 4 = 2, a
        // unique constraint named IX_FIELD_6 on FIELD_6 with identifier 7.
        for (int i = 0; i < 20; ++i) {
            const std::string column = "FIELD_" + std::to_string(i);
            switch (i % 4) {
                case 0: constraints.AddNotNull()->SetNames(column, "TABLE", ""); break;
                case 1: {
                    qr4::TQR4ConstraintDefCheck* check = constraints.AddCheck();
                    check->SetNames(column, "TABLE", "");
                    check->MinValue().SetAsInteger(0);
                    check->MaxValue().SetAsInteger(1000);
                    break;
                }
                case 2: {
                    qr4::TQR4ConstraintDefUnique* unique = constraints.AddUnique();
                    unique->TableName = "TABLE";
                    unique->IndexName = "IX_" + column;
                    unique->Columns = {{column, i + 1}};
                    break;
                }
                default: {
                    qr4::TQR4ConstraintDefForeignKey* fk = constraints.AddFK();
                    fk->ReferencedTableName = "PARENT";
                    fk->Columns = {{column, i + 1}};
                    break;
                }
            }
        }
    }
};

// The two lists are written back to back into one stream, so they must be loaded in the order in
// which they were saved. The receiving lists are built anew in each pass, and their construction
// and destruction are part of the time.
void BM_DefinitionStreams_SaveAndLoad(benchmark::State& state) {
    Definitions d;
    qr4::TQR4MemoryStream stream;
    for (auto _ : state) {
        // Emptying the stream makes each pass write a single image. The byte count after the loop
        // relies on this, as it takes Size() for the length of one pass.
        stream.SetSize(0);
        d.fields.SaveToStream(stream);
        d.constraints.SaveToStream(stream);
        // Saving leaves the position behind the last byte written, so loading needs this rewind.
        stream.SetPosition(0);
        qr4::TQR4FieldDefs fields;
        fields.EngineVersion = qr4::QR4EngineVersion;
        fields.LoadFromStream(stream);
        qr4::TQR4ConstraintDefs constraints;
        constraints.LoadFromStream(stream);
        benchmark::DoNotOptimize(constraints.Count());
    }
    // The image counts once per pass although it is both written and read.
    // BM_DefinitionStreams_CopyBytes counts the same way, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(state.iterations() * stream.Size());
}
BENCHMARK(BM_DefinitionStreams_SaveAndLoad);

void BM_DefinitionStreams_CopyBytes(benchmark::State& state) {
    Definitions d;
    qr4::TQR4MemoryStream saved;
    d.fields.SaveToStream(saved);
    d.constraints.SaveToStream(saved);
    // The image is taken out of the stream once, before timing, so the loop moves exactly as many
    // bytes as the definitions fill and does none of their encoding.
    const Bytes bytes(saved.Buffer(), saved.Buffer() + saved.StreamSize());
    Bytes back(bytes.size());
    qr4::TQR4MemoryStream stream;
    for (auto _ : state) {
        // The steps are those of the definition benchmark: empty, write, rewind, read. What
        // differs is the work of turning definitions into bytes and back.
        stream.SetSize(0);
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        stream.SetPosition(0);
        stream.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DefinitionStreams_CopyBytes);

// ---- Field access ---------------------------------------------------------------------

struct FieldRecord {
    qr4::TQR4FieldDefs fields;
    Bytes record;
    Bytes value;
    explicit FieldRecord(qr4::TQR4AdvancedFieldType type) {
        qr4::StartUp();
        // The size 50 is passed for the integer as well. The buffers below are sized from what the
        // field list works out, not from this number.
        fields.AddCreated()->SetFieldDefDataType(type, 50);
        // The record size, the field's MemoryDataSize and its MemoryOffset are read after this
        // call. Keep it ahead of them if more fields are added.
        fields.RecalcFieldOffsets();
        record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
        // The value begins as zeros and is 8 bytes longer than the field, so the text copied in
        // below is followed by zeros that end it.
        value.assign(static_cast<size_t>(fields.GetItem(0)->MemoryDataSize) + 8, 0);
        if (type == qr4::aftWideString) {
            const std::u16string text = u"a wide text value of forty-two characters.";
            // The length is in bytes: 42 characters of two bytes each make 84.
            std::memcpy(value.data(), text.data(), text.size() * 2);
        } else {
            // A string gets 45 letters and stays under its 50. An integer gets four bytes of 0x78,
            // which is 2021161080.
            std::memset(value.data(), 'x', type == qr4::aftString ? 45 : 4);
        }
    }
};

void BM_FieldAccess_SetAndGet(benchmark::State& state) {
    // The benchmark argument carries the enumeration value of the field type, so the row's name
    // ends in that number.
    const auto type = static_cast<qr4::TQR4AdvancedFieldType>(state.range(0));
    FieldRecord r(type);
    Bytes out(r.value.size());
    for (auto _ : state) {
        // Setting comes first so that the read meets a field that holds a value. ClobberMemory
        // then makes the compiler treat the record and the output as read, which keeps both copies
        // in the loop.
        qr4::SetRecordBufferFieldData(0, r.fields, r.value.data(), r.record.data());
        benchmark::DoNotOptimize(qr4::GetRecordBufferFieldData(0, r.fields, out.data(), r.record.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FieldAccess_SetAndGet)->Arg(qr4::aftInteger)->Arg(qr4::aftString)->Arg(qr4::aftWideString);

void BM_FieldAccess_Memcpy(benchmark::State& state) {
    const auto type = static_cast<qr4::TQR4AdvancedFieldType>(state.range(0));
    FieldRecord r(type);
    Bytes out(r.value.size());
    const qr4::TQR4FieldDef& def = *r.fields.GetItem(0);
    // The full width of the field is copied, whatever the length of the text in it: a STRING(50)
    // holding 45 letters still moves all its bytes.
    const auto size = static_cast<size_t>(def.MemoryDataSize);
    for (auto _ : state) {
        std::memcpy(r.record.data() + def.MemoryOffset, r.value.data(), size);
        std::memcpy(out.data(), r.record.data() + def.MemoryOffset, size);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FieldAccess_Memcpy)->Arg(qr4::aftInteger)->Arg(qr4::aftString)->Arg(qr4::aftWideString);

// ---- Backup ---------------------------------------------------------------------------

constexpr int32_t BackupSize = 64 << 20;
// The database is no whole number of blocks: 67108864 bytes make 655 full blocks and a last one of
// 36864, so the short final block is exercised too.
constexpr int32_t BackupBlockSize = 102400;

Bytes DatabaseBytes() {
    Bytes bytes(BackupSize);
    // The first half of each 4096-byte page repeats with period 61 and compresses well, while the
    // second half is a multiplicative hash of the position and hardly compresses. Byte 100 is 100
    // % 61 = 39 and byte 2048 is 187. The bytes depend on the position alone, so each benchmark
    // gets the same database.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i % 4096 < 2048) ? i % 61 : (i * 2654435761u) >> 24);
    return bytes;
}

// A routine and its floor both take their settings from here, so the two rows of a pair use the
// same algorithm, mode and password.
qr4::TQR4CryptoInfo CipherChoice2() {
    qr4::TQR4CryptoInfo info;
    info.CryptoAlgorithm = qr4::craRijndael_256;
    info.CryptoMode = qr4::qcmCBC;
    info.SetPassword("bench");
    return info;
}

void BackupRoundTrip(benchmark::State& state, const qr4::TQR4CryptoInfo& info, qr4::TQR4CompressionAlgorithm algorithm) {
    qr4::StartUp();
    const Bytes bytes = DatabaseBytes();
    qr4::TQR4MemoryStream database;
    // Writing leaves the position at the end, which is why each pass rewinds the database before
    // backing it up.
    database.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The streams of a backup and a restore are files; here their memory is had once,
    // outside the timed loop, so that neither growth nor first touches count.
    platform::TMemoryStream backup;
    backup.SetSize(BackupSize + BackupSize / 8);  // touched once, as the floor's vectors are
    backup.SetSize(0);
    qr4::TQR4MemoryStream restored;
    // This stream keeps its full size and is only rewound between passes. A restore that stopped
    // short would not change the size, so the byte comparison after the loop is what would show
    // it.
    restored.SetSize(BackupSize);
    for (auto _ : state) {
        // The backup is emptied, not just rewound, so that no tail of an earlier pass can follow
        // the new one.
        backup.SetSize(0);
        database.SetPosition(0);
        qr4::WriteBackupStream(info, algorithm, 6, BackupBlockSize, database, backup, nullptr);
        // Both streams must return to the start here: the backup stands behind its last written
        // byte, and the restored database behind the previous pass.
        backup.SetPosition(0);
        restored.SetPosition(0);
        qr4::ReadBackupStream(info, algorithm, BackupBlockSize, restored, backup, nullptr);
        benchmark::DoNotOptimize(restored.StreamSize());
    }
    // The check stands outside the loop and costs no measured time. The size is compared first, so
    // memcmp never reads past the restored buffer.
    if (restored.StreamSize() != BackupSize || std::memcmp(restored.Buffer(), bytes.data(), bytes.size()) != 0)
        state.SkipWithError("restored bytes differ");
    // A pass counts as 128 MiB, the database once out and once back. Plain bytes are counted, not
    // compressed ones, so rows with and without zlib share one scale.
    state.SetBytesProcessed(state.iterations() * int64_t{BackupSize} * 2);
}

// The floor: the same blocks through the common/ zlib calls and the buffer cipher,
// moved as any routine over streams must move them: the whole database, block by
// block, read into one block buffer and written into the backup's bytes, then the
// whole backup read back and written into the restored database's bytes (a memcpy
// wherever the routines read or write a stream; memory had once, as above).
void DirectRoundTrip(benchmark::State& state, const qr4::TQR4CryptoInfo& info, bool compress) {
    qr4::StartUp();
    const Bytes bytes = DatabaseBytes();
    // Algorithm 0 means no cipher, which is what the plain zlib row passes. The flag is looked at
    // only when compressing; without compression the block is enciphered regardless, so such
    // callers must pass a cipher.
    const bool cipher = info.CryptoAlgorithm != 0;
    Bytes backup(BackupSize + BackupSize / 8), restored(BackupSize), block(BackupBlockSize);
    std::vector<uint8_t> packed;
    // Compressed blocks vary in length and lie back to back without headers, so the way back needs
    // their sizes. Uncompressed blocks lie at their database offset and need none.
    std::vector<size_t> packedSizes;
    for (auto _ : state) {
        packedSizes.clear();
        size_t stored = 0;
        for (size_t at = 0; at < bytes.size(); at += BackupBlockSize) {
            const size_t count = std::min<size_t>(BackupBlockSize, bytes.size() - at);
            // Working on a copy leaves the source intact, which the next pass and the final
            // comparison need, as EncryptBuffer changes its buffer in place.
            std::memcpy(block.data(), &bytes[at], count);
            if (compress) {
                common::ZlibCompress(block.data(), count, 6, packed);
                // Compression has to come before the cipher, since enciphered bytes no longer
                // compress. The length is the same afterwards, so packed.size() still holds for
                // the copy.
                if (cipher) qr4::QR4Crypto::EncryptBuffer(info, packed.data(), static_cast<int32_t>(packed.size()));
                std::memcpy(&backup[stored], packed.data(), packed.size());
                stored += packed.size();
                packedSizes.push_back(packed.size());
            } else {
                qr4::QR4Crypto::EncryptBuffer(info, block.data(), static_cast<int32_t>(count));
                std::memcpy(&backup[at], block.data(), count);
            }
        }
        stored = 0;
        // The loop runs over database offsets again, so count comes out as it did when writing,
        // and index finds the compressed size belonging to that block.
        for (size_t at = 0, index = 0; at < bytes.size(); at += BackupBlockSize, ++index) {
            const size_t count = std::min<size_t>(BackupBlockSize, bytes.size() - at);
            if (compress) {
                const size_t size = packedSizes[index];
                // At the first block packed still has the length of the last one written, which
                // held only 36864 database bytes, so it must be resized before the copy.
                packed.resize(size);
                std::memcpy(packed.data(), &backup[stored], size);
                stored += size;
                // The order of writing is reversed: decipher first, then decompress.
                if (cipher) qr4::QR4Crypto::DecryptBuffer(info, packed.data(), static_cast<int32_t>(size));
                size_t length = 0;
                common::ZlibDecompress(packed.data(), size, block.data(), count, length);
            } else {
                std::memcpy(block.data(), &backup[at], count);
                qr4::QR4Crypto::DecryptBuffer(info, block.data(), static_cast<int32_t>(count));
            }
            std::memcpy(&restored[at], block.data(), count);
        }
        benchmark::DoNotOptimize(restored.data());
        benchmark::ClobberMemory();
    }
    if (restored != bytes) state.SkipWithError("restored bytes differ");
    state.SetBytesProcessed(state.iterations() * int64_t{BackupSize} * 2);
}

// A default TQR4CryptoInfo leaves the backup without a cipher. Each of the following pairs passes
// the same settings to the routine and to its floor.
void BM_Backup_Zlib6(benchmark::State& state) { BackupRoundTrip(state, qr4::TQR4CryptoInfo(), qr4::qcaZLIB); }
BENCHMARK(BM_Backup_Zlib6)->Unit(benchmark::kMillisecond);

void BM_Backup_Zlib6Direct(benchmark::State& state) { DirectRoundTrip(state, qr4::TQR4CryptoInfo(), true); }
BENCHMARK(BM_Backup_Zlib6Direct)->Unit(benchmark::kMillisecond);

// With qcaNone the blocks are only enciphered, which matches compress = false in the floor below.
void BM_Backup_Cipher2(benchmark::State& state) { BackupRoundTrip(state, CipherChoice2(), qr4::qcaNone); }
BENCHMARK(BM_Backup_Cipher2)->Unit(benchmark::kMillisecond);

void BM_Backup_Cipher2Direct(benchmark::State& state) { DirectRoundTrip(state, CipherChoice2(), false); }
BENCHMARK(BM_Backup_Cipher2Direct)->Unit(benchmark::kMillisecond);

void BM_Backup_Zlib6Cipher2(benchmark::State& state) { BackupRoundTrip(state, CipherChoice2(), qr4::qcaZLIB); }
BENCHMARK(BM_Backup_Zlib6Cipher2)->Unit(benchmark::kMillisecond);

void BM_Backup_Zlib6Cipher2Direct(benchmark::State& state) { DirectRoundTrip(state, CipherChoice2(), true); }
BENCHMARK(BM_Backup_Zlib6Cipher2Direct)->Unit(benchmark::kMillisecond);

// ---- Cursor field values --------------------------------------------------------------

void BM_CursorFieldValue_SetAndGet(benchmark::State& state) {
    qr4::StartUp();
    const auto type = static_cast<qr4::TQR4AdvancedFieldType>(state.range(0));
    qr4::core_test::TCursorDouble cursor({{"F", type, 50}});
    Bytes record(static_cast<size_t>(cursor.FRecordBufferSize), 0);
    // The cursor works directly in the memory of record, so the vector must not be resized while
    // the cursor uses it.
    cursor.FCurrentRecordBuffer = record.data();
    // The texts have the lengths used in FieldRecord, 42 wide characters or 45 letters, so these
    // rows can be set against the memcpy rows.
    qr4::TQR4Variant value;
    if (type == qr4::aftWideString)
        value.SetAsWideString(u"a wide text value of forty-two characters.");
    else if (type == qr4::aftString)
        value.SetAsString(std::string(45, 'x'));
    else
        value.SetAsInteger(123456);
    qr4::TQR4Variant out;
    for (auto _ : state) {
        cursor.SetFieldValue(value, 0, false, nullptr);
        cursor.GetFieldValue(out, 0, false, false);
        benchmark::DoNotOptimize(out.pData());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CursorFieldValue_SetAndGet)->Arg(qr4::aftInteger)->Arg(qr4::aftString)->Arg(qr4::aftWideString);

// ---- Statement parameters -------------------------------------------------------------

constexpr int32_t ParamCount = 16;

// Appends P0 to P15 with the values 0, 1000 and so on up to 15000. It does not clear the list, so
// it is meant for an empty one.
void FillParams(qr4::TQR4SQLParams& params) {
    for (int32_t i = 0; i < ParamCount; ++i) {
        qr4::TQR4SQLParam* p = params.AddCreated();
        std::string name = "P";
        name += std::to_string(i);
        p->SetName(name);
        p->SetDataType(qr4::bftSignedInt32);
        p->SetAsInteger(i * 1000);
    }
}

void BM_SQLParams_Hash(benchmark::State& state) {
    qr4::StartUp();
    qr4::TQR4SQLParams params;
    FillParams(params);
    for (auto _ : state) benchmark::DoNotOptimize(params.GetHashValue());
}
BENCHMARK(BM_SQLParams_Hash);

void BM_SQLParams_CRCFloor(benchmark::State& state) {
    // The 16 values take 64 bytes. Their content is arbitrary, as the CRC does the same work for
    // any bytes of that length.
    Bytes values(ParamCount * 4, 0x5A);
    Bytes hashes(ParamCount * 4, 0);
    for (auto _ : state) {
        // Each value gets a CRC of its own, and a last CRC runs over the 16 results: 17 calls over
        // 128 bytes in all.
        for (int32_t i = 0; i < ParamCount; ++i) {
            const uint32_t h = common::UpdateCRC32(0x12345678u, values.data() + i * 4, 4);
            std::memcpy(hashes.data() + i * 4, &h, 4);
        }
        benchmark::DoNotOptimize(common::UpdateCRC32(0xF37ADE3Bu, hashes.data(), static_cast<int64_t>(hashes.size())));
    }
}
BENCHMARK(BM_SQLParams_CRCFloor);

void BM_SQLProcessor_OpenQueryUnchanged(benchmark::State& state) {
    qr4::StartUp();
    qr4::core_test::TSQLProcessorDouble processor;
    FillParams(processor.SQLParams());
    // The first run is made before timing, so each run in the loop meets the values of the run
    // before it.
    processor.ExecuteQuery();
    for (auto _ : state) processor.ExecuteQuery();
    // The counter is not reset after the first run, so it must be zero for that run as well.
    if (processor.UpdateCalls != 0) state.SkipWithError("unchanged values were rebound");
}
BENCHMARK(BM_SQLProcessor_OpenQueryUnchanged);

// ---- The registry ---------------------------------------------------------------------

void BM_Registry_FindDiskDatabase(benchmark::State& state) {
    qr4::StartUp();
    platform_test::TempFolder folder;
    // The registry is made and freed within each entry to this function, so repeated entries do
    // not add to each other's databases.
    qr4::DatabaseDataRegistry::Create();
    std::string last;
    for (int i = 0; i < 8; ++i) {
        std::string name = "db";
        name += std::to_string(i);
        name += ".qr4";
        last = folder / name;
        // An empty file is enough, but it must exist before its identity is read from disk below.
        FILE* f = std::fopen(last.c_str(), "wb");
        if (f != nullptr) std::fclose(f);
        auto* data = new qr4::core_test::TDatabaseDataDouble(last);
        // The identity is set before the entry is added, so the registry never holds one of these
        // databases without it.
        data->SetFileIdentity(platform::GetFileIdentity(last));
        qr4::DatabaseDataRegistry::Add(data);
    }
    // After the loop last names db7.qr4, the database added last, so a search in order of adding
    // would pass the seven others first.
    for (auto _ : state) benchmark::DoNotOptimize(qr4::FindDatabaseData(false, false, last, u""));
    // The registry goes before the folder, whose destructor runs at the end of the function.
    qr4::DatabaseDataRegistry::Free();
}
BENCHMARK(BM_Registry_FindDiskDatabase);

void BM_Registry_StatFloor(benchmark::State& state) {
    platform_test::TempFolder folder;
    const std::string path = folder / "db.qr4";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) std::fclose(f);
    // This is the call that gave the registry entries their identities, here on one existing file
    // with no registry around it.
    for (auto _ : state) benchmark::DoNotOptimize(platform::GetFileIdentity(path));
}
BENCHMARK(BM_Registry_StatFloor);

}  // namespace
