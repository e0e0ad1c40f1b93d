// The engine's compression adapter (CompressBuffer / DecompressBuffer) for
// every algorithm and mode over 1 MiB of record-like text and of random
// bytes. Beside each zlib and bzip2 case the same data goes through the
// library's own one-call routines with the same level or block size, which
// shows what the adapter adds. PPM, which has no outside reference, is also
// run on 4 KiB buffers, where its per-call model set-up shows.
//
// Page: one 4 KiB page of record-like text through the adapter with PPM and,
// as its reference in the same run, with bzip2, for the modes 1..9 of each.
//
// Arguments: mode, corpus (0 text, 1 random), direct library call (0/1), size.
// Counters: uncompressed, the uncompressed bytes per second in units of 1000
// (shown as M/s, i.e. MB/s), and ratio (compressed size / uncompressed size).

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench/common/BenchCorpus.h"
#include "qrd/crypto/streams/QRDCompression.h"

namespace {

using bench::Bytes;
using bench::Corpus;

constexpr int64_t OneMiB = 1 << 20;
constexpr int64_t FourKiB = 4096;

void Report(benchmark::State& state, size_t inSize, size_t outSize) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inSize));
    state.counters["uncompressed"] = benchmark::Counter(static_cast<double>(state.iterations() * inSize),
                                                        benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    state.counters["ratio"] = static_cast<double>(outSize) / static_cast<double>(inSize);
}

// ---- Direct library calls -------------------------------------------------------

bool DirectCompress(uint8_t algorithm, int mode, const Bytes& in, Bytes& out) {
    if (algorithm == qrd::qcaZLIB) {
        uLongf size = compressBound(in.size());
        out.resize(size);
        if (compress2(out.data(), &size, in.data(), in.size(), mode) != Z_OK) return false;
        out.resize(size);
        return true;
    }
    unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
    out.resize(size);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 static_cast<unsigned>(in.size()), mode, 0, 0) != BZ_OK)
        return false;
    out.resize(size);
    return true;
}

// Out holds room for the expected size on entry.
bool DirectDecompress(uint8_t algorithm, const Bytes& packed, Bytes& out) {
    if (algorithm == qrd::qcaZLIB) {
        uLongf length = out.size();
        return uncompress(out.data(), &length, packed.data(), packed.size()) == Z_OK && length == out.size();
    }
    unsigned length = static_cast<unsigned>(out.size());
    return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                      const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                      static_cast<unsigned>(packed.size()), 0, 0) == BZ_OK &&
           length == out.size();
}

// ---- Adapter calls --------------------------------------------------------------

bool AdapterCompress(uint8_t algorithm, int mode, const Bytes& in, Bytes& out) {
    int32_t outSize = 0;
    return qrd::CompressBuffer(algorithm, static_cast<uint8_t>(mode), in.data(), static_cast<int32_t>(in.size()),
                               out, outSize) &&
           static_cast<size_t>(outSize) == out.size();
}

bool AdapterDecompress(uint8_t algorithm, const Bytes& packed, size_t expected, Bytes& out) {
    int32_t outSize = static_cast<int32_t>(expected);
    return qrd::DecompressBuffer(algorithm, packed.data(), static_cast<int32_t>(packed.size()), out, outSize) &&
           static_cast<size_t>(outSize) == expected;
}

// ---- Benchmarks -----------------------------------------------------------------

void BM_CompressBuffer(benchmark::State& state, uint8_t algorithm) {
    const int mode = static_cast<int>(state.range(0));
    const Bytes& in = Corpus(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(3)));
    const bool direct = state.range(2) != 0;
    Bytes out;
    for (auto _ : state) {
        const bool ok = direct ? DirectCompress(algorithm, mode, in, out) : AdapterCompress(algorithm, mode, in, out);
        if (!ok) {
            state.SkipWithError("compression failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, in.size(), out.size());
}

void BM_DecompressBuffer(benchmark::State& state, uint8_t algorithm) {
    const int mode = static_cast<int>(state.range(0));
    const Bytes& in = Corpus(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(3)));
    const bool direct = state.range(2) != 0;
    Bytes packed;
    const bool packedOk =
        direct ? DirectCompress(algorithm, mode, in, packed) : AdapterCompress(algorithm, mode, in, packed);
    if (!packedOk) {
        state.SkipWithError("compression failed");
        return;
    }
    Bytes out(in.size());
    for (auto _ : state) {
        const bool ok =
            direct ? DirectDecompress(algorithm, packed, out) : AdapterDecompress(algorithm, packed, in.size(), out);
        if (!ok) {
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in) state.SkipWithError("decompressed bytes differ");
    Report(state, in.size(), packed.size());
}

// zlib and bzip2: the adapter and the direct call for each mode and corpus.
void LibraryArgs(benchmark::internal::Benchmark* bench, int firstMode) {
    bench->ArgNames({"mode", "random", "direct", "size"});
    for (int mode = firstMode; mode <= 9; ++mode) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int direct = 0; direct < 2; ++direct) bench->Args({mode, kind, direct, OneMiB});
        }
    }
    bench->Unit(benchmark::kMillisecond);
}

void ZlibArgs(benchmark::internal::Benchmark* bench) { LibraryArgs(bench, 0); }
void BZip2Args(benchmark::internal::Benchmark* bench) { LibraryArgs(bench, 1); }

// PPM: the adapter only, on 1 MiB and on 4 KiB.
void PPMArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"mode", "random", "direct", "size"});
    for (int mode = 1; mode <= 9; ++mode) {
        for (int kind = 0; kind < 2; ++kind) {
            bench->Args({mode, kind, 0, OneMiB});
            bench->Args({mode, kind, 0, FourKiB});
        }
    }
    bench->Unit(benchmark::kMillisecond);
}

// One 4 KiB text page, modes 1..9.
void PageArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"mode", "random", "direct", "size"});
    for (int mode = 1; mode <= 9; ++mode) bench->Args({mode, 0, 0, FourKiB});
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_CompressBuffer, ZLIB, qrd::qcaZLIB)->Apply(ZlibArgs);
BENCHMARK_CAPTURE(BM_DecompressBuffer, ZLIB, qrd::qcaZLIB)->Apply(ZlibArgs);
BENCHMARK_CAPTURE(BM_CompressBuffer, BZIP, qrd::qcaBZIP)->Apply(BZip2Args);
BENCHMARK_CAPTURE(BM_DecompressBuffer, BZIP, qrd::qcaBZIP)->Apply(BZip2Args);
BENCHMARK_CAPTURE(BM_CompressBuffer, PPM, qrd::qcaPPM)->Apply(PPMArgs);
BENCHMARK_CAPTURE(BM_DecompressBuffer, PPM, qrd::qcaPPM)->Apply(PPMArgs);
BENCHMARK_CAPTURE(BM_CompressBuffer, PagePPM, qrd::qcaPPM)->Apply(PageArgs);
BENCHMARK_CAPTURE(BM_CompressBuffer, PageBZIP, qrd::qcaBZIP)->Apply(PageArgs);
BENCHMARK_CAPTURE(BM_DecompressBuffer, PagePPM, qrd::qcaPPM)->Apply(PageArgs);
BENCHMARK_CAPTURE(BM_DecompressBuffer, PageBZIP, qrd::qcaBZIP)->Apply(PageArgs);

}  // namespace
