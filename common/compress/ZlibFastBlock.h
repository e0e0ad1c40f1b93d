#pragma once
// The zlib stream of one small buffer at level 1, byte for byte the stream a fresh
// deflate stream of the linked library gives for it (the same fast match search over
// 32 Ki hash heads and a 32 KiB window, the same Huffman trees, the same choice of a
// stored, fixed or dynamic block), made without the library's working memory: a
// library stream clears its 64 KiB of hash heads at every start, this deflater clears
// only the heads its last buffer used. The library's output stays the reference: the
// deflater compares itself with it on a set of probe buffers when it is made and stays
// inactive when any of them differs (another build of the library, say).
// One object serves one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace common {

class FastBlockDeflater {
 public:
  // The largest buffer taken: one block of symbols, no window slide.
  static constexpr size_t kMaxInput = 16000;

  FastBlockDeflater();
  ~FastBlockDeflater();
  FastBlockDeflater(const FastBlockDeflater&) = delete;
  FastBlockDeflater& operator=(const FastBlockDeflater&) = delete;

  // Whether the probes gave the library's bytes.
  bool Active() const;
  // Compresses 1..kMaxInput bytes into out[0..capacity); outSize is the length
  // produced. False (outSize 0, nothing written) when inactive, for a size outside
  // 1..kMaxInput or a room smaller than the stream; the caller then compresses
  // through the library.
  bool Compress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& outSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool active_ = false;
};

}  // namespace common
