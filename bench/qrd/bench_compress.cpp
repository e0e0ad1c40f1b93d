// Speed and ratio of the whole-buffer compressors: every zlib level,
// bzip2 block size and PPM mode over 1 MiB of record-like text and of
// random bytes, with direct library calls beside zlib and bzip2, and PPM and
// bzip2 on 4 KiB buffers where their per-call setup shows.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <vector>

#include "bench/common/BenchCorpus.h"
#include "common/compress/BZip2.h"
#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"

namespace {

using bench::Bytes;
using bench::Corpus;

// Each benchmark fetches its input from Corpus by kind and size, then runs one codec over the
// whole buffer in the timed loop, chosen by the algorithm number bound at registration: 1 for
// zlib, 2 for bzip2, anything else for PPM. The compress side times packing, while the decompress
// side packs once before the loop and times only unpacking. Both end in Report, which counts
// uncompressed bytes in either direction, so their speeds compare directly, and gives the ratio as
// packed size over original size, where smaller is better.
void Report(benchmark::State& state, size_t inSize, size_t outSize) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inSize));
  state.counters["ratio"] = static_cast<double>(outSize) / static_cast<double>(inSize);
}

// Both tables are indexed by mode - 1, so mode 1 gives order 2 with memory 2 and mode 9 gives
// order 16 with memory 100. Mode 0 would read before the arrays, which is why PPMArgs starts at 1.
constexpr int kPPMOrder[] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
constexpr int kPPMMemory[] = {2, 3, 7, 16, 30, 30, 45, 100, 100};

// Arguments: mode, corpus kind (0 text, 1 random), direct library call (0/1), size.
void BM_Compress(benchmark::State& state, int algorithm) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes& in = Corpus(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(3)));
  const bool direct = state.range(2) != 0;
  Bytes out;
  size_t outSize = 0;
  for (auto _ : state) {
    if (algorithm == 1 && direct) {
      // The size is both input and output: it enters as the worst-case room and leaves as the
      // packed length, so it must be set again on each pass.
      uLongf size = compressBound(in.size());
      out.resize(size);
      compress2(out.data(), &size, in.data(), in.size(), mode);
      outSize = size;
    } else if (algorithm == 1) {
      common::ZlibCompress(in.data(), in.size(), mode, out);
      outSize = out.size();
    } else if (algorithm == 2 && direct) {
      // bzip2 asks for room of the input plus 1% plus 600 bytes: 4096 bytes give 4096 + 40 + 600 =
      // 4736.
      unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
      out.resize(size);
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               static_cast<unsigned>(in.size()), mode, 0, 0);
      outSize = size;
    } else if (algorithm == 2) {
      common::BZip2Compress(in.data(), in.size(), mode, out);
      outSize = out.size();
    } else {
      // Room for input that grows: 4096 bytes give 4096 + 204 + 50 = 4350. The buffer keeps this
      // size, so the packed length comes from the return value.
      out.resize(in.size() + in.size() / 20 + 50);
      outSize = common::PPMEncode(in.data(), in.size(), out.data(), out.size(),
                                  kPPMOrder[mode - 1], kPPMMemory[mode - 1]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), outSize);
}

void BM_Decompress(benchmark::State& state, int algorithm) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes& in = Corpus(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(3)));
  const bool direct = state.range(2) != 0;
  Bytes packed;
  // Packing goes through the wrapper even for direct rows, so both variants unpack data made the
  // same way.
  if (algorithm == 1) {
    common::ZlibCompress(in.data(), in.size(), mode, packed);
  } else if (algorithm == 2) {
    common::BZip2Compress(in.data(), in.size(), mode, packed);
  } else {
    packed.resize(in.size() + in.size() / 20 + 50);
    // The encoder runs with the full room before the outer resize trims the buffer to the packed
    // length, which PPMDecode then receives as its input size.
    packed.resize(common::PPMEncode(in.data(), in.size(), packed.data(), packed.size(),
                                    kPPMOrder[mode - 1], kPPMMemory[mode - 1]));
  }
  Bytes out(in.size());
  for (auto _ : state) {
    size_t size = 0;
    if (algorithm == 1 && direct) {
      // Reset on each pass because uncompress overwrites it with the length produced.
      uLongf length = out.size();
      uncompress(out.data(), &length, packed.data(), packed.size());
    } else if (algorithm == 1) {
      common::ZlibDecompress(packed.data(), packed.size(), out.data(), out.size(), size);
    } else if (algorithm == 2 && direct) {
      unsigned length = static_cast<unsigned>(out.size());
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                 reinterpret_cast<char*>(packed.data()),
                                 static_cast<unsigned>(packed.size()), 0, 0);
    } else if (algorithm == 2) {
      common::BZip2Decompress(packed.data(), packed.size(), out.data(), out.size(), size);
    } else {
      size = common::PPMDecode(packed.data(), packed.size(), out.data(), out.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), packed.size());
}

void LibraryArgs(benchmark::internal::Benchmark* bench, int firstMode) {
  bench->ArgNames({"mode", "random", "direct", "size"});
  for (int mode = firstMode; mode <= 9; ++mode) {
    for (int kind = 0; kind < 2; ++kind) {
      for (int direct = 0; direct < 2; ++direct) bench->Args({mode, kind, direct, 1 << 20});
    }
  }
  bench->Unit(benchmark::kMillisecond);
}

void ZlibArgs(benchmark::internal::Benchmark* bench) { LibraryArgs(bench, 0); }
// A BLOB block: the library's work memory per stream weighs more than the data here.
void BZip2Args(benchmark::internal::Benchmark* bench) {
  LibraryArgs(bench, 1);
  // Text only, adding 2 modes x 2 variants = 4 cases to the 36 from LibraryArgs.
  for (int mode : {1, 9}) {
    for (int direct = 0; direct < 2; ++direct) bench->Args({mode, 0, direct, 4096});
  }
}
void PPMArgs(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"mode", "random", "direct", "size"});
  for (int mode = 1; mode <= 9; ++mode) {
    for (int kind = 0; kind < 2; ++kind) {
      // Direct stays 0 because the PPM branches never look at it.
      bench->Args({mode, kind, 0, 1 << 20});
      bench->Args({mode, kind, 0, 4096});
    }
  }
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Compress, Zlib, 1)->Apply(ZlibArgs);
BENCHMARK_CAPTURE(BM_Decompress, Zlib, 1)->Apply(ZlibArgs);
BENCHMARK_CAPTURE(BM_Compress, BZip2, 2)->Apply(BZip2Args);
BENCHMARK_CAPTURE(BM_Decompress, BZip2, 2)->Apply(BZip2Args);
BENCHMARK_CAPTURE(BM_Compress, PPM, 3)->Apply(PPMArgs);
BENCHMARK_CAPTURE(BM_Decompress, PPM, 3)->Apply(PPMArgs);

}  // namespace
