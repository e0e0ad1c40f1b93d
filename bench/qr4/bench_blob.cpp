// The older engine's compressed BLOB stream (TQR4CompressedBLOBStream over a
// TQR4MemoryStream, zlib mode 6, blocks of 102400 bytes) on 10 MiB of record-like text:
//   BM_BlobWrite / BM_BlobRead       the whole value in one Write or Read call;
//   BM_ZlibBlocksCompress / ...Decompress  the floor: the same bytes compressed and
//                                    inflated block by block with the common/ calls;
//   BM_BlobAppend10KiB               1,000 appends of 10 KiB, each of which rewrites the
//                                    partial last block (read, inflate, deflate again).
// Bytes per second count uncompressed bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/common/BenchCorpus.h"
#include "common/compress/Zlib.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace {

using bench::Bytes;

constexpr size_t ValueSize = 10 * 1024 * 1024;
constexpr int32_t BlockSize = 102400;
constexpr int ZlibMode = 6;
constexpr size_t AppendSize = 10 * 1024;
// Ten pieces of 10,240 bytes fill one block of 102,400, so 1,000 appends make 100 blocks. The
// product, 10,240,000 bytes, has to stay within ValueSize because the pieces are cut from the same
// text.
constexpr int AppendCount = 1000;

const Bytes& Value() { return bench::Corpus(bench::CorpusText, ValueSize); }

// Settings for a stream about to be written. A reader takes the descriptor the writer holds after
// writing instead.
qr4::TQR4BLOBDescriptor NewDescriptor() {
    qr4::TQR4BLOBDescriptor descriptor;
    descriptor.BlockSize = BlockSize;
    descriptor.CompressionAlgorithm = qr4::qcaZLIB;
    descriptor.CompressionMode = ZlibMode;
    descriptor.StartPosition = 0;
    return descriptor;
}

// The ratio is compressed over uncompressed size, so lower is better: 2,621,440 bytes for
// 10,485,760 give 0.25.
void Report(benchmark::State& state, size_t bytesPerIteration, int64_t compressedSize) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
    state.counters["ratio"] = static_cast<double>(compressedSize) / static_cast<double>(bytesPerIteration);
}

void BM_BlobWrite(benchmark::State& state) {
    qr4::StartUp();
    const Bytes& value = Value();
    int64_t compressedSize = 0;
    for (auto _ : state) {
        // Declared before blob and so destroyed after it, which keeps the underlying stream alive
        // as long as the compressed one. Both are made anew per iteration, so their setup counts
        // in the time.
        qr4::TQR4MemoryStream memory;
        qr4::TQR4CompressedBLOBStream blob(memory, NewDescriptor(), true, false);
        const int64_t written = blob.Write(value.data(), static_cast<int64_t>(value.size()));
        if (written != static_cast<int64_t>(value.size())) {
            state.SkipWithError("short write");
            return;
        }
        compressedSize = memory.Size();
    }
    Report(state, ValueSize, compressedSize);
}
BENCHMARK(BM_BlobWrite)->Unit(benchmark::kMillisecond);

void BM_BlobRead(benchmark::State& state) {
    qr4::StartUp();
    const Bytes& value = Value();
    qr4::TQR4MemoryStream memory;
    qr4::TQR4BLOBDescriptor descriptor;
    {
        // The inner scope ends the writer before a reader opens the same memory.
        qr4::TQR4CompressedBLOBStream blob(memory, NewDescriptor(), true, false);
        blob.Write(value.data(), static_cast<int64_t>(value.size()));
        // Taken after Write, so that it describes the stored value; the readers below are opened
        // with this copy.
        descriptor = blob.BLOBDescriptor();
    }
    Bytes out(ValueSize);
    for (auto _ : state) {
        qr4::TQR4CompressedBLOBStream blob(memory, descriptor, false, false);
        const int64_t read = blob.Read(out.data(), static_cast<int64_t>(out.size()));
        if (read != static_cast<int64_t>(out.size())) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Compared once after the loop, which keeps it out of the timing; it checks what the last
    // iteration read.
    if (out != value) state.SkipWithError("read bytes differ");
    Report(state, ValueSize, memory.Size());
}
BENCHMARK(BM_BlobRead)->Unit(benchmark::kMillisecond);

// The value cut into blocks of BlockSize bytes, each zlib-compressed on its own.
std::vector<Bytes> CompressBlocks(const Bytes& value) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < value.size(); at += BlockSize) {
        // The last block is shorter: 102 full blocks cover 10,444,800 bytes and leave 40,960.
        const size_t n = std::min<size_t>(BlockSize, value.size() - at);
        Bytes packed;
        // A failure drops the blocks made so far and returns an empty vector. A value of at least
        // one byte otherwise yields at least one block, so a caller can take empty as failure.
        if (!common::ZlibCompress(value.data() + at, n, ZlibMode, packed)) return {};
        blocks.push_back(std::move(packed));
    }
    return blocks;
}

int64_t TotalSize(const std::vector<Bytes>& blocks) {
    int64_t total = 0;
    for (const Bytes& b : blocks) total += static_cast<int64_t>(b.size());
    return total;
}

void BM_ZlibBlocksCompress(benchmark::State& state) {
    const Bytes& value = Value();
    int64_t compressedSize = 0;
    for (auto _ : state) {
        const std::vector<Bytes> blocks = CompressBlocks(value);
        if (blocks.empty()) {
            state.SkipWithError("compression failed");
            return;
        }
        compressedSize = TotalSize(blocks);
        benchmark::DoNotOptimize(blocks.data());
    }
    Report(state, ValueSize, compressedSize);
}
BENCHMARK(BM_ZlibBlocksCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibBlocksDecompress(benchmark::State& state) {
    const Bytes& value = Value();
    // Compressed once ahead of the loop, so the timed part is the inflating alone.
    const std::vector<Bytes> blocks = CompressBlocks(value);
    Bytes out(ValueSize);
    for (auto _ : state) {
        size_t at = 0;
        for (const Bytes& packed : blocks) {
            size_t produced = 0;
            // Limits the output to what is left of out: 102,400 bytes for a full block and 40,960
            // for the last.
            const size_t room = std::min<size_t>(BlockSize, out.size() - at);
            if (!common::ZlibDecompress(packed.data(), packed.size(), out.data() + at, room, produced)) {
                state.SkipWithError("decompression failed");
                return;
            }
            // Advancing by the bytes really produced puts the next block right behind this one; a
            // short block would shift the rest and show up in the comparison after the loop.
            at += produced;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != value) state.SkipWithError("inflated bytes differ");
    Report(state, ValueSize, TotalSize(blocks));
}
BENCHMARK(BM_ZlibBlocksDecompress)->Unit(benchmark::kMillisecond);

void BM_BlobAppend10KiB(benchmark::State& state) {
    qr4::StartUp();
    const Bytes& value = Value();
    int64_t compressedSize = 0;
    for (auto _ : state) {
        qr4::TQR4MemoryStream memory;
        qr4::TQR4CompressedBLOBStream blob(memory, NewDescriptor(), true, false);
        for (int i = 0; i < AppendCount; ++i) {
            blob.Seek(0, platform::TSeekOrigin::soEnd);
            // The last piece starts at 999 * 10,240 = 10,229,760 and ends at 10,240,000, inside
            // the 10,485,760 bytes of value.
            const uint8_t* piece = value.data() + static_cast<size_t>(i) * AppendSize;
            if (blob.Write(piece, AppendSize) != static_cast<int64_t>(AppendSize)) {
                state.SkipWithError("short append");
                return;
            }
        }
        compressedSize = memory.Size();
    }
    // The appended pieces add up to less than ValueSize, so their own sum is the base for the rate
    // and the ratio.
    Report(state, AppendSize * AppendCount, compressedSize);
}
BENCHMARK(BM_BlobAppend10KiB)->Unit(benchmark::kMillisecond);

}  // namespace
