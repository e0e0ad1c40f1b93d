// The older engine's whole-buffer compression adapter (CompressBuffer,
// DecompressBuffer) on 100 KiB of record-like text for zlib 1, 6 and 9, bzip2 9 and
// PPM 1, 5 and 9; beside each case the common/ call it wraps on the same bytes, which
// shows what the adapter adds.
//
// Arguments: algorithm (1 zlib, 2 bzip2, 3 PPM), mode, direct common/ call (0/1).
// Counters: bytes per second of uncompressed data and ratio (compressed / uncompressed).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/common/BenchCorpus.h"
#include "common/compress/BZip2.h"
#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

using bench::Bytes;

// Times packing and unpacking of one fixed text, running each algorithm and mode pair once through
// the adapter and once through the direct call. Cases supplies the argument triples, and both
// benchmarks read them back through state.range in the same order. For decompression the input is
// packed by DirectCompress whichever path is timed, so both paths unpack identical bytes. Runs
// that succeed end in Report, which sets the packed size against InputSize.
constexpr size_t InputSize = 100 * 1024;

const Bytes& Input() { return bench::Corpus(bench::CorpusText, InputSize); }

// The order of names here must match the order in Args and the indexes 0, 1 and 2 given to
// state.range. Seven pairs with two paths each make 14 runs per benchmark.
void Cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"alg", "mode", "direct"});
    const int cases[][2] = {{qr4::qcaZLIB, 1}, {qr4::qcaZLIB, 6}, {qr4::qcaZLIB, 9}, {qr4::qcaBZIP, 9},
                            {qr4::qcaPPM, 1},  {qr4::qcaPPM, 5},  {qr4::qcaPPM, 9}};
    for (const auto& c : cases) {
        bench->Args({c[0], c[1], 0});
        bench->Args({c[0], c[1], 1});
    }
}

// The common/ call the adapter makes for the algorithm and mode; out is replaced.
bool DirectCompress(int algorithm, int mode, const Bytes& in, Bytes& out) {
    switch (algorithm) {
        case qr4::qcaZLIB: return common::ZlibCompress(in.data(), in.size(), mode, out);
        case qr4::qcaBZIP: return common::BZip2Compress(in.data(), in.size(), mode, out);
        case qr4::qcaPPM: {
            // Modes count from 1 and the table from 0, so mode 9 reads entry 8. A mode below 1
            // must not get here, as the cast would turn -1 into a huge index.
            const qr4::TQR4PPMParameters& p = qr4::PPMModeParameters[static_cast<size_t>(mode - 1)];
            // The encoder writes into storage the caller provides, so out first grows to the
            // capacity for this input and is then cut to the bytes written. A result of 0 leaves
            // out empty and counts as failure.
            out.resize(static_cast<size_t>(qr4::PPMEncodeCapacity(static_cast<int64_t>(in.size()))));
            const size_t written = common::PPMEncode(in.data(), in.size(), out.data(), out.size(), p.MaxOrder, p.MemoryMB);
            out.resize(written);
            return written != 0;
        }
        default: return false;
    }
}

// Into out[0..expected); returns the bytes produced, 0 on failure.
size_t DirectDecompress(int algorithm, const Bytes& in, Bytes& out, size_t expected) {
    // The decoders write through a raw pointer, so the room must exist before the call.
    out.resize(expected);
    size_t produced = 0;
    switch (algorithm) {
        case qr4::qcaZLIB:
            return common::ZlibDecompress(in.data(), in.size(), out.data(), expected, produced) ? produced : 0;
        case qr4::qcaBZIP:
            return common::BZip2Decompress(in.data(), in.size(), out.data(), expected, produced) ? produced : 0;
        // The decoder returns its byte count directly, while the other two return a success flag
        // and set produced.
        case qr4::qcaPPM: return common::PPMDecode(in.data(), in.size(), out.data(), expected);
        default: return 0;
    }
}

// The rate uses the unpacked size in both directions, so packing and unpacking figures compare
// directly. A packed size of 25,600 bytes gives 25,600 / 102,400 = 0.25.
void Report(benchmark::State& state, size_t compressedSize) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * InputSize));
    state.counters["ratio"] = static_cast<double>(compressedSize) / static_cast<double>(InputSize);
}

void BM_Compress(benchmark::State& state) {
    qr4::StartUp();
    const int algorithm = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool direct = state.range(2) != 0;
    // Fetched before the loop to keep the building of the text out of the timing.
    const Bytes& in = Input();
    Bytes out;
    int32_t outSize = 0;
    for (auto _ : state) {
        bool ok;
        if (direct) {
            ok = DirectCompress(algorithm, mode, in, out);
            // The adapter fills outSize itself; here it is taken from out, so that Report gets a
            // size on either path.
            outSize = static_cast<int32_t>(out.size());
        } else {
            ok = qr4::CompressBuffer(static_cast<uint8_t>(algorithm), static_cast<uint8_t>(mode), in.data(),
                                     static_cast<int32_t>(in.size()), out, outSize);
        }
        if (!ok) {
            // SkipWithError does not leave the loop by itself, and the return also keeps a failed
            // run from reporting a ratio.
            state.SkipWithError("compression failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, static_cast<size_t>(outSize));
}
BENCHMARK(BM_Compress)->Apply(Cases);

void BM_Decompress(benchmark::State& state) {
    qr4::StartUp();
    const int algorithm = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool direct = state.range(2) != 0;
    const Bytes& original = Input();
    Bytes packed;
    if (!DirectCompress(algorithm, mode, original, packed)) {
        state.SkipWithError("compression failed");
        return;
    }
    Bytes out;
    for (auto _ : state) {
        size_t produced;
        if (direct) {
            produced = DirectDecompress(algorithm, packed, out, original.size());
        } else {
            // Holds the expected size on entry and is read back as the size produced, so it is set
            // anew for each iteration.
            int32_t outSize = static_cast<int32_t>(original.size());
            produced = qr4::DecompressBuffer(static_cast<uint8_t>(algorithm), packed.data(),
                                             static_cast<int32_t>(packed.size()), out, outSize)
                           ? static_cast<size_t>(outSize)
                           : 0;
        }
        if (produced != original.size()) {
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The contents are compared once, after the loop, to keep the comparison out of the timing; it
    // covers the output of the last iteration.
    if (out != original) state.SkipWithError("decompressed bytes differ");
    Report(state, packed.size());
}
BENCHMARK(BM_Decompress)->Apply(Cases);

}  // namespace
