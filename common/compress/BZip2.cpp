#include "common/compress/BZip2.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>

#include "common/compress/GrowingDecompress.h"

namespace common {
namespace {

// The library asks for its work arrays (up to 3.6 MB each at block size 9)
// afresh for every stream, and fresh memory costs more than compressing a
// small BLOB block. Each thread keeps the blocks its last streams gave back
// and hands a block of the same size out again.
class WorkMemory {
 public:
  static constexpr size_t kKeepLimit = size_t{12} << 20;
  static constexpr size_t kMaxBlocks = 8;

  ~WorkMemory() {
    for (size_t i = 0; i < count_; ++i) std::free(Head(kept_[i]));
  }

  void* Take(size_t size) {
    for (size_t i = 0; i < count_; ++i) {
      if (SizeOf(kept_[i]) != size) continue;
      void* block = kept_[i];
      kept_[i] = kept_[--count_];
      keptBytes_ -= size;
      return block;
    }
    auto* head = static_cast<size_t*>(std::malloc(size + kHead));
    if (head == nullptr) return nullptr;
    *head = size;
    return reinterpret_cast<uint8_t*>(head) + kHead;
  }

  void Give(void* block) {
    if (block == nullptr) return;
    const size_t size = SizeOf(block);
    if (count_ == kMaxBlocks || keptBytes_ + size > kKeepLimit) {
      std::free(Head(block));
      return;
    }
    kept_[count_++] = block;
    keptBytes_ += size;
  }

  size_t KeptBytes() const { return keptBytes_; }

 private:
  // The size sits in front of the block; 16 bytes keep malloc's alignment.
  static constexpr size_t kHead = 16;
  static size_t* Head(void* block) {
    return reinterpret_cast<size_t*>(static_cast<uint8_t*>(block) - kHead);
  }
  static size_t SizeOf(void* block) { return *Head(block); }

  void* kept_[kMaxBlocks] = {};
  size_t count_ = 0;
  size_t keptBytes_ = 0;
};

thread_local WorkMemory tWorkMemory;

void* TakeWorkMemory(void*, int items, int itemSize) {
  if (items < 0 || itemSize < 0) return nullptr;
  return tWorkMemory.Take(static_cast<size_t>(items) * static_cast<size_t>(itemSize));
}

void GiveWorkMemory(void*, void* block) { tWorkMemory.Give(block); }

// A stream whose work memory comes from this thread's kept blocks.
bz_stream NewStream() {
  bz_stream stream{};
  stream.bzalloc = TakeWorkMemory;
  stream.bzfree = GiveWorkMemory;
  return stream;
}

// bzip2 counts in unsigned int; larger buffers are fed in slices of this size.
constexpr size_t kSlice = size_t{1} << 30;
// Extra room when the compressor passes its documented bound (it should not).
constexpr size_t kSpareRoom = 65536;

size_t CompressBound(size_t inSize) { return inSize + inSize / 100 + 600; }

// One decompression stream over a whole input buffer, run into the rooms
// it is given one after the other.
class Decoder {
 public:
  Decoder(const uint8_t* in, size_t inSize) : stream_(NewStream()), next_(in), left_(inSize) {
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Decoder() {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool Ready() const { return ready_; }

  DecodeStep Run(uint8_t* out, size_t room, size_t& produced) {
    produced = 0;
    for (;;) {
      Refill();
      const size_t give = std::min(room - produced, kSlice);
      stream_.next_out = reinterpret_cast<char*>(out + produced);
      stream_.avail_out = static_cast<unsigned>(give);
      const unsigned inBefore = stream_.avail_in;
      const int result = BZ2_bzDecompress(&stream_);
      const size_t made = give - stream_.avail_out;
      produced += made;
      if (result == BZ_STREAM_END) return DecodeStep::Ended;
      if (result != BZ_OK) return DecodeStep::Failed;
      if (produced == room) return DecodeStep::OutputFull;
      // Neither input taken nor output given: the stream is cut short.
      if (made == 0 && stream_.avail_in == inBefore && (inBefore != 0 || left_ == 0)) {
        return DecodeStep::Failed;
      }
    }
  }

 private:
  void Refill() {
    if (stream_.avail_in != 0 || left_ == 0) return;
    const size_t take = std::min(left_, kSlice);
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next_));
    stream_.avail_in = static_cast<unsigned>(take);
    next_ += take;
    left_ -= take;
  }

  bz_stream stream_;
  const uint8_t* next_;
  size_t left_;
  bool ready_ = false;
};

// The stream as the shared output handling runs it; decoder outlives the call.
DecodeRun RunOf(Decoder& decoder) {
  return [&decoder](uint8_t* out, size_t room, size_t& produced) {
    return decoder.Run(out, room, produced);
  };
}

}  // namespace

size_t BZip2WorkMemoryKept() { return tWorkMemory.KeptBytes(); }

bool BZip2Compress(const uint8_t* in, size_t inSize, int blockSize100k, std::vector<uint8_t>& out) {
  out.clear();
  if (blockSize100k < 1 || blockSize100k > 9 || (in == nullptr && inSize != 0)) return false;
  bz_stream stream = NewStream();
  if (BZ2_bzCompressInit(&stream, blockSize100k, 0, 0) != BZ_OK) return false;

  out.resize(CompressBound(inSize));
  const uint8_t* next = in;
  size_t left = inSize;
  size_t total = 0;
  int result = BZ_RUN_OK;
  while (result != BZ_STREAM_END) {
    if (stream.avail_in == 0 && left != 0) {
      const size_t take = std::min(left, kSlice);
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(next));
      stream.avail_in = static_cast<unsigned>(take);
      next += take;
      left -= take;
    }
    if (total == out.size()) out.resize(out.size() + kSpareRoom);
    const size_t give = std::min(out.size() - total, kSlice);
    stream.next_out = reinterpret_cast<char*>(out.data() + total);
    stream.avail_out = static_cast<unsigned>(give);
    result = BZ2_bzCompress(&stream, left == 0 ? BZ_FINISH : BZ_RUN);
    total += give - stream.avail_out;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK && result != BZ_STREAM_END) break;
  }
  BZ2_bzCompressEnd(&stream);
  if (result != BZ_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(total);
  out.shrink_to_fit();
  return true;
}

bool BZip2Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                     size_t& outSize) {
  outSize = 0;
  if (in == nullptr || inSize == 0 || (out == nullptr && capacity != 0)) return false;
  Decoder decoder(in, inSize);
  if (!decoder.Ready()) return false;
  return DecodeIntoRoom(RunOf(decoder), out, capacity, outSize);
}

bool BZip2DecompressGrowing(const uint8_t* in, size_t inSize, size_t firstSize, size_t growStep,
                            size_t maxSize, std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize == 0) return false;
  Decoder decoder(in, inSize);
  if (!decoder.Ready()) return false;
  return DecodeGrowing(RunOf(decoder), firstSize, growStep, maxSize, out);
}

bool BZip2DecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                            std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize == 0) return false;
  Decoder decoder(in, inSize);
  if (!decoder.Ready()) return false;
  return DecodeBounded(RunOf(decoder), maxSize, out);
}

}  // namespace common
