// Damaged definition streams, parameter lists and backup bodies: every read of a
// field, index, constraint or parameter list with a hostile count, length, size or type byte, or with one byte
// changed, ends in a clean read or an engine error, and the engine memory never grows
// by more than the stream's size while it reads (and is back once the lists are
// freed); a damaged zlib backup body likewise, its memory bounded by BufferSize for
// each block header read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "qr4/core/base/QR4BackupBody.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4SQLParams.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4 {
namespace {

using core_test::Bytes;

struct ListCase {
    const char* name;
    Bytes bytes;
    // Offsets of Int32 counts, lengths and sizes.
    std::vector<size_t> int32Fields;
    // Offsets of one-byte lengths, counts and type bytes.
    std::vector<size_t> byteFields;
    std::function<void(platform::TStream&)> read;
};

// The field list: NAME (string 20, default "none") and ID (autoincrement) at 4.97.
Bytes FieldListBytes() {
    TQR4FieldDefs list;
    list.EngineVersion = QR4EngineVersion;
    TQR4FieldDef* name = list.AddCreated();
    name->SetName("NAME");
    name->ObjectID = 3;
    name->SetFieldDefDataType(aftString, 20);
    name->DefaultValue().SetAsString("none");
    TQR4FieldDef* id = list.AddCreated();
    id->SetName("ID");
    id->ObjectID = 1;
    id->SetFieldDefDataType(aftAutoInc, 0);
    return core_test::Saved(list);
}

// The index list: IX (A descending, B case-insensitive).
Bytes IndexListBytes() {
    TQR4IndexDefs list;
    TQR4IndexDef* ix = list.AddCreated();
    ix->SetName("IX");
    ix->ObjectID = 7;
    ix->Unique = true;
    ix->AssignByNames({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"});
    return core_test::Saved(list);
}

// The constraint list: NOT NULL, CHECK, UNIQUE and FK of the known streams.
Bytes ConstraintListBytes() {
    TQR4ConstraintDefs list;
    TQR4ConstraintDefNotNull* notNull = list.AddNotNull();
    notNull->SetName("N");
    notNull->ObjectID = 2;
    notNull->SetNames("C", "T", "");
    TQR4ConstraintDefCheck* check = list.AddCheck();
    check->SetName("K");
    check->SetNames("C", "T", "");
    check->MinValue().SetAsInteger(1);
    check->MaxValue().SetAsString("zz");
    TQR4ConstraintDefUnique* unique = list.AddUnique();
    unique->SetName("U");
    unique->ObjectID = 4;
    unique->TableName = "T";
    unique->IndexName = "I";
    unique->IndexObjectID = 7;
    unique->Columns = {{"C", 3}};
    TQR4ConstraintDefForeignKey* fk = list.AddFK();
    fk->SetName("F");
    fk->ObjectID = 6;
    fk->ReferencedTableName = "P";
    fk->DeleteAction = cfkaCascade;
    fk->Columns = {{"C", 3}};
    return core_test::Saved(list);
}

// The parameter list: ID Int32 5, NAME 'abc', and a NULL one.
Bytes ParameterListBytes() {
    TQR4SQLParams list;
    TQR4SQLParam* id = list.AddCreated();
    id->SetName("ID");
    id->SetAsInteger(5);
    TQR4SQLParam* name = list.AddCreated();
    name->SetName("NAME");
    name->SetAsString("abc");
    list.AddCreated()->SetName("NOTHING");
    platform::TMemoryStream s;
    list.SaveToStream(s);
    return core_test::Content(s);
}

std::vector<size_t> Range(size_t from, size_t to) {
    std::vector<size_t> all;
    for (size_t i = from; i < to; ++i) all.push_back(i);
    return all;
}

std::vector<ListCase> ListCases() {
    const Bytes fields = FieldListBytes();
    const Bytes indexes = IndexListBytes();
    const Bytes constraints = ConstraintListBytes();
    const Bytes parameters = ParameterListBytes();
    // Every Int32 window and every byte is tried: the layouts are small, and a value
    // placed across two fields damages both at once.
    return {
        {"field list", fields, Range(0, fields.size() - 3), Range(0, fields.size()),
         [](platform::TStream& s) {
             TQR4FieldDefs list;
             list.EngineVersion = QR4EngineVersion;
             list.LoadFromStream(s);
             list.RecalcFieldOffsets();
             list.GetMemoryRecordBufferSize();
         }},
        {"index list", indexes, Range(0, indexes.size() - 3), Range(0, indexes.size()),
         [](platform::TStream& s) { TQR4IndexDefs().LoadFromStream(s); }},
        {"constraint list", constraints, Range(0, constraints.size() - 3), Range(0, constraints.size()),
         [](platform::TStream& s) { TQR4ConstraintDefs().LoadFromStream(s); }},
        {"parameter list", parameters, Range(0, parameters.size() - 3), Range(0, parameters.size()),
         [](platform::TStream& s) { TQR4SQLParams().LoadFromStream(s); }},
    };
}

// Reads the damaged bytes; the engine memory may grow by the stream's size at most
// while the read runs and is back afterwards.
void ReadDamaged(const ListCase& c, const Bytes& damaged, int iteration) {
    const int64_t before = core_test::EngineMemoryTotal();
    platform::TMemoryStream s;
    corrupt_test::Fill(s, damaged);
    corrupt_test::ExpectCleanOutcome(
        [&] {
            c.read(s);
            EXPECT_LE(core_test::EngineMemoryTotal(), before + static_cast<int64_t>(damaged.size()));
        },
        iteration);
    EXPECT_EQ(core_test::EngineMemoryTotal(), before) << c.name << " iteration " << iteration;
}

TEST(CorruptListStreams, HostileCountsLengthsAndTypeBytes) {
    int iteration = 0;
    for (const ListCase& c : ListCases()) {
        for (size_t at : c.int32Fields) {
            for (uint32_t value : corrupt_test::NastyLengths) {
                Bytes damaged = c.bytes;
                for (size_t b = 0; b < 4; ++b) damaged[at + b] = static_cast<uint8_t>(value >> (8 * b));
                ReadDamaged(c, damaged, iteration++);
            }
        }
        for (size_t at : c.byteFields) {
            for (uint32_t value : corrupt_test::NastyLengths) {
                Bytes damaged = c.bytes;
                damaged[at] = static_cast<uint8_t>(value);
                ReadDamaged(c, damaged, iteration++);
                damaged[at] = static_cast<uint8_t>(value >> 24);
                ReadDamaged(c, damaged, iteration++);
            }
        }
    }
}

TEST(CorruptListStreams, SeededSingleByteChanges) {
    std::mt19937 generator(20261213);
    int iteration = 0;
    for (const ListCase& c : ListCases()) {
        for (int i = 0; i < 2000; ++i) {
            Bytes damaged = c.bytes;
            damaged[generator() % damaged.size()] = static_cast<uint8_t>(generator());
            ReadDamaged(c, damaged, iteration++);
        }
    }
}

// ---- Backup bodies --------------------------------------------------------------

constexpr int32_t BackupBufferSize = 4096;

// A zlib body of three blocks (4096, 4096 and 1808 bytes).
Bytes BackupBodyBytes() {
    TQR4MemoryStream database;
    for (int i = 0; i < 10000; ++i) {
        const auto b = static_cast<uint8_t>(i % 11 == 0 ? i * 7 : 'a' + i % 5);
        database.WriteBuffer(&b, 1);
    }
    database.SetPosition(0);
    TQR4MemoryStream body;
    WriteBackupStream(TQR4CryptoInfo(), qcaZLIB, 6, BackupBufferSize, database, body, nullptr);
    return Bytes(body.Buffer(), body.Buffer() + body.StreamSize());
}

// Reads the damaged body; the memory stays within BufferSize for each block header
// read (counted by the progress reports, one per block) plus the restored bytes.
void ReadDamagedBody(const Bytes& damaged, int iteration) {
    const int64_t before = core_test::EngineMemoryTotal();
    platform::TMemoryStream source;
    corrupt_test::Fill(source, damaged);
    TQR4MemoryStream dest;
    int64_t peakGrowth = 0;
    int32_t blocks = 0;
    const TQR4ProgressEvent progress = [&](TQR4Stream*, double, bool&) {
        ++blocks;
        peakGrowth = std::max(peakGrowth, core_test::EngineMemoryTotal() - before - dest.BufferSize());
    };
    corrupt_test::ExpectCleanOutcome(
        [&] { ReadBackupStream(TQR4CryptoInfo(), qcaZLIB, BackupBufferSize, dest, source, progress); }, iteration);
    EXPECT_LE(peakGrowth, static_cast<int64_t>(blocks + 1) * BackupBufferSize) << "iteration " << iteration;
    EXPECT_LE(dest.StreamSize(), static_cast<int64_t>(blocks) * BackupBufferSize) << "iteration " << iteration;
}

std::vector<size_t> BlockHeaderOffsets(const Bytes& body) {
    std::vector<size_t> offsets;
    size_t at = 0;
    while (at + 8 <= body.size()) {
        offsets.push_back(at);
        offsets.push_back(at + 4);
        int32_t packed = 0;
        std::memcpy(&packed, body.data() + at, 4);
        at += 8 + static_cast<size_t>(packed);
    }
    return offsets;
}

TEST(CorruptBackupBody, HostileBlockSizes) {
    const Bytes body = BackupBodyBytes();
    const std::vector<size_t> offsets = BlockHeaderOffsets(body);
    ASSERT_EQ(offsets.size(), 6u);
    int iteration = 0;
    for (size_t at : offsets) {
        for (uint32_t value : corrupt_test::NastyLengths) {
            Bytes damaged = body;
            for (size_t b = 0; b < 4; ++b) damaged[at + b] = static_cast<uint8_t>(value >> (8 * b));
            ReadDamagedBody(damaged, iteration++);
        }
    }
}

TEST(CorruptBackupBody, SeededSingleByteChanges) {
    const Bytes body = BackupBodyBytes();
    std::mt19937 generator(20261214);
    for (int i = 0; i < 2000; ++i) {
        Bytes damaged = body;
        damaged[generator() % damaged.size()] = static_cast<uint8_t>(generator());
        ReadDamagedBody(damaged, i);
    }
}


// ---- Autoincrement sequences of a table ------------------------------------------

namespace sequences {

// The sequences stream of a table with two autoincrement fields.
Bytes TwoSequences() {
    core_test::TDatabaseDataDouble database;
    core_test::TTableDouble table(&database, "T");
    auto fields = core_test::MakeFieldDefs({{"A", aftAutoInc}, {"B", aftAutoInc}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    table.CreateTable(nullptr, fields.get(), &indexes, &constraints);
    platform::TMemoryStream s;
    table.SaveSequencesToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

void LoadDamaged(const Bytes& damaged, int iteration) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        core_test::TDatabaseDataDouble database;
        core_test::TTableDouble table(&database, "T");
        table.CreateSequenceManager();
        platform::TMemoryStream s;
        corrupt_test::Fill(s, damaged);
        corrupt_test::ExpectCleanOutcome([&] { table.LoadSequencesFromStream(s); }, iteration);
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before) << "iteration " << iteration;
}

TEST(CorruptSequencesStream, HostileCountsAndNameLengths) {
    const Bytes bytes = TwoSequences();
    // The count, then the name length byte of each sequence ("$S_Autoinc$T$A", 14 bytes).
    const size_t second = 4 + 1 + 14 + 4 + 1 + 32 + 1;
    int iteration = 0;
    for (uint32_t value : corrupt_test::NastyLengths) {
        Bytes damaged = bytes;
        for (size_t b = 0; b < 4; ++b) damaged[b] = static_cast<uint8_t>(value >> (8 * b));
        LoadDamaged(damaged, iteration++);
        for (size_t at : {size_t{4}, second}) {
            damaged = bytes;
            damaged[at] = static_cast<uint8_t>(value);
            LoadDamaged(damaged, iteration++);
            damaged[at] = static_cast<uint8_t>(value >> 24);
            LoadDamaged(damaged, iteration++);
        }
    }
}

TEST(CorruptSequencesStream, SeededSingleByteChanges) {
    const Bytes bytes = TwoSequences();
    ASSERT_EQ(bytes[4 + 1 + 14 + 4 + 1 + 32 + 1], 14);
    std::mt19937 generator(20261214);
    for (int i = 0; i < 2000; ++i) {
        Bytes damaged = bytes;
        damaged[generator() % damaged.size()] = static_cast<uint8_t>(generator());
        LoadDamaged(damaged, i);
    }
}

}  // namespace sequences

}  // namespace
}  // namespace qr4
