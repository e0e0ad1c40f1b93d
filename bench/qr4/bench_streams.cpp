// The older engine's streams:
//   BM_MemoryStreamAppend37     TQR4MemoryStream taking 1,000,000 writes of 37 bytes,
//   BM_VectorAppend37           against appending the same to a std::vector<uint8_t>;
//   BM_TemporaryStream{Write,Read}/encrypted:<0|1>
//                               TQR4TemporaryStream writing and reading 64 MiB (on disk
//                               after the first MiB) in pieces of 64 KiB, plain and with
//                               the engine's encryption flag set,
//   BM_PlainFile{Pwrite,Pread}  against pwrite / pread of the same pieces on a plain
//                               temporary file.
// Temporary files go to $TMPDIR (else /tmp) and are removed before the program ends.
//
// EncryptionInUse is a process-wide flag that nothing clears once set, so the
// encrypted cases are registered last; the plain cases refuse to run after them (as
// with --benchmark_enable_random_interleaving). Run a case alone with
// --benchmark_filter to measure it in a process of its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/BenchCorpus.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace {

using bench::Bytes;

constexpr size_t SmallPiece = 37;
constexpr int SmallPieceCount = 1000000;
constexpr size_t BigPiece = 64 * 1024;
constexpr size_t TempTotal = 64 * 1024 * 1024;
constexpr size_t BigPieceCount = TempTotal / BigPiece;

const Bytes& Piece() { return bench::Corpus(bench::CorpusText, BigPiece); }

// ---- Small appends in memory ---------------------------------------------------

void BM_MemoryStreamAppend37(benchmark::State& state) {
    qr4::StartUp();
    const uint8_t* piece = Piece().data();
    for (auto _ : state) {
        qr4::TQR4MemoryStream stream;
        for (int i = 0; i < SmallPieceCount; ++i) stream.Write(piece, SmallPiece);
        benchmark::DoNotOptimize(stream.Buffer());
        state.counters["fastReallocs"] = stream.FastReallocCount();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SmallPiece * SmallPieceCount));
}
BENCHMARK(BM_MemoryStreamAppend37)->Unit(benchmark::kMillisecond);

void BM_VectorAppend37(benchmark::State& state) {
    const uint8_t* piece = Piece().data();
    for (auto _ : state) {
        std::vector<uint8_t> vector;
        for (int i = 0; i < SmallPieceCount; ++i) vector.insert(vector.end(), piece, piece + SmallPiece);
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SmallPiece * SmallPieceCount));
}
BENCHMARK(BM_VectorAppend37)->Unit(benchmark::kMillisecond);

// ---- Temporary streams -----------------------------------------------------------

// False (with the run marked failed) when the flag is not in the state the case needs.
bool PrepareEncryption(benchmark::State& state, bool encrypted) {
    qr4::StartUp();
    if (encrypted) {
        qr4::EncryptionInUse = true;
        return true;
    }
    if (qr4::EncryptionInUse) {
        state.SkipWithError("EncryptionInUse is already set by an earlier case");
        return false;
    }
    return true;
}

bool WriteAll(qr4::TQR4TemporaryStream& stream, const uint8_t* piece) {
    for (size_t i = 0; i < BigPieceCount; ++i)
        if (stream.Write(piece, BigPiece) != static_cast<int64_t>(BigPiece)) return false;
    return true;
}

void BM_TemporaryStreamWrite(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    if (!PrepareEncryption(state, encrypted)) return;
    const uint8_t* piece = Piece().data();
    for (auto _ : state) {
        qr4::TQR4TemporaryStream stream;
        if (!WriteAll(stream, piece) || stream.InMemory()) {
            state.SkipWithError("the stream did not take 64 MiB on disk");
            return;
        }
        if (stream.FileStream()->Encrypted() != encrypted) {
            state.SkipWithError("encryption not as expected");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TempTotal));
}

void BM_TemporaryStreamRead(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    if (!PrepareEncryption(state, encrypted)) return;
    const Bytes& piece = Piece();
    qr4::TQR4TemporaryStream stream;
    if (!WriteAll(stream, piece.data()) || stream.InMemory() || stream.FileStream()->Encrypted() != encrypted) {
        state.SkipWithError("the stream did not take 64 MiB on disk as expected");
        return;
    }
    Bytes out(BigPiece);
    // One untimed pass that checks every byte.
    stream.Seek(0, platform::soBeginning);
    for (size_t i = 0; i < BigPieceCount; ++i) {
        if (stream.Read(out.data(), BigPiece) != static_cast<int64_t>(BigPiece) || out != piece) {
            state.SkipWithError("read back differs");
            return;
        }
    }
    for (auto _ : state) {
        stream.Seek(0, platform::soBeginning);
        for (size_t i = 0; i < BigPieceCount; ++i) stream.Read(out.data(), BigPiece);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TempTotal));
}

// ---- Plain temporary file --------------------------------------------------------

// A new file from mkstemp in $TMPDIR (else /tmp), unlinked and closed with the object.
class PlainTempFile {
public:
    PlainTempFile() {
        const char* dir = std::getenv("TMPDIR");
        FName = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/QRDbenchXXXXXX";
        FHandle = mkstemp(FName.data());
    }
    ~PlainTempFile() {
        if (FHandle >= 0) {
            close(FHandle);
            unlink(FName.c_str());
        }
    }
    PlainTempFile(const PlainTempFile&) = delete;
    PlainTempFile& operator=(const PlainTempFile&) = delete;
    int Handle() const { return FHandle; }

private:
    std::string FName;
    int FHandle = -1;
};

bool PwriteAll(int handle, const uint8_t* piece) {
    for (size_t i = 0; i < BigPieceCount; ++i)
        if (pwrite(handle, piece, BigPiece, static_cast<off_t>(i * BigPiece)) != static_cast<ssize_t>(BigPiece))
            return false;
    return true;
}

void BM_PlainFilePwrite(benchmark::State& state) {
    const uint8_t* piece = Piece().data();
    for (auto _ : state) {
        PlainTempFile file;
        if (file.Handle() < 0 || !PwriteAll(file.Handle(), piece)) {
            state.SkipWithError("cannot write the temporary file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TempTotal));
}

void BM_PlainFilePread(benchmark::State& state) {
    const uint8_t* piece = Piece().data();
    PlainTempFile file;
    if (file.Handle() < 0 || !PwriteAll(file.Handle(), piece)) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    Bytes out(BigPiece);
    for (auto _ : state) {
        for (size_t i = 0; i < BigPieceCount; ++i) {
            if (pread(file.Handle(), out.data(), BigPiece, static_cast<off_t>(i * BigPiece)) !=
                static_cast<ssize_t>(BigPiece)) {
                state.SkipWithError("short read");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TempTotal));
}

// Registration order is run order: everything plain first, the encrypted cases last.
BENCHMARK(BM_TemporaryStreamWrite)->ArgName("encrypted")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryStreamRead)->ArgName("encrypted")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFilePwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFilePread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryStreamWrite)->ArgName("encrypted")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryStreamRead)->ArgName("encrypted")->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
