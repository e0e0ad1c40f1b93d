/*
 * Compresses and inflates whole buffers in the zlib format, through one-off calls or through
 * objects that keep a library stream between buffers. For inflating, an Inflater feeds its input
 * to zlib in slices, and RunOf wraps it as a step that the shared Decode helpers run on rooms of
 * output. For compressing, ZlibCompress loops over slices, while ZlibBlockCompressor finishes a
 * buffer in a single deflate call. The kept objects may try a quick path first; their library
 * stream is reset before it takes a buffer, so nothing carries over.
 */
#include "common/compress/Zlib.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "common/compress/GrowingDecompress.h"
#include "common/compress/ZlibFastBlock.h"
#include "common/compress/ZlibQuickInflate.h"

namespace common {
namespace {

// zlib counts in uInt; larger buffers are fed in slices of this size.
constexpr size_t kSlice = size_t{1} << 30;
// Extra room when a compressor passes its bound (it should never do so).
constexpr size_t kSpareRoom = 65536;

// zlib's working memory comes zeroed from the general heap.
voidpf ZeroedAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void HeapFree(voidpf, voidpf address) { std::free(address); }

// One inflate stream over a whole input buffer, run into the rooms it is
// given one after the other.
class Inflater {
 public:
  Inflater(const uint8_t* in, size_t inSize) : next_(in), left_(inSize) {
    stream_.zalloc = ZeroedAlloc;
    stream_.zfree = HeapFree;
    stream_.opaque = nullptr;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    ready_ = inflateInit(&stream_) == Z_OK;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  // zlib's internal state points back at its z_stream, and a copy would end the same stream a
  // second time.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Ready() const { return ready_; }

  // Starts again on a new input: the stream inflateInit gives, its memory kept.
  bool Reset(const uint8_t* in, size_t inSize) {
    if (!ready_ || inflateReset(&stream_) != Z_OK) return false;
    // inflateReset leaves the input fields alone. Without this, bytes left from the last buffer
    // would keep Refill from handing over the new one.
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    next_ = in;
    left_ = inSize;
    return true;
  }

  // Inflates into out[0..room); produced is the count written there.
  DecodeStep Run(uint8_t* out, size_t room, size_t& produced) {
    produced = 0;
    for (;;) {
      Refill();
      const size_t give = std::min(room - produced, kSlice);
      stream_.next_out = out + produced;
      stream_.avail_out = static_cast<uInt>(give);
      const uInt inBefore = stream_.avail_in;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const size_t made = give - stream_.avail_out;
      produced += made;
      // Tested before the full room, so a stream that ends just as it fills the room counts as
      // Ended, not OutputFull.
      if (result == Z_STREAM_END) return DecodeStep::Ended;
      // Z_BUF_ERROR only means that this call could make no progress, so the checks below decide;
      // other results, such as Z_DATA_ERROR or Z_NEED_DICT, are final.
      if (result != Z_OK && result != Z_BUF_ERROR) return DecodeStep::Failed;
      // The stream and the input position stay as they are, so a later Run goes on from here, even
      // at another address: inflate keeps its own window of past output.
      if (produced == room) return DecodeStep::OutputFull;
      // Used-up input without an end mark counts as a cut stream. A call that neither read nor
      // wrote with input at hand would repeat forever, so it fails too.
      const bool inputGone = stream_.avail_in == 0 && left_ == 0;
      const bool stalled = made == 0 && stream_.avail_in == inBefore;
      if (inputGone || (stalled && stream_.avail_in != 0)) return DecodeStep::Failed;
    }
  }

 private:
  // Waits until zlib has used the whole slice, since replacing next_in earlier would lose bytes.
  // An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
  void Refill() {
    if (stream_.avail_in != 0 || left_ == 0) return;
    const size_t take = std::min(left_, kSlice);
    stream_.next_in = const_cast<Bytef*>(next_);
    stream_.avail_in = static_cast<uInt>(take);
    next_ += take;
    left_ -= take;
  }

  z_stream stream_{};
  const uint8_t* next_;
  size_t left_;
  bool ready_ = false;
};

// The stream as the shared output handling runs it; inflater outlives the call.
DecodeRun RunOf(Inflater& inflater) {
  return [&inflater](uint8_t* out, size_t room, size_t& produced) {
    return inflater.Run(out, room, produced);
  };
}

}  // namespace

bool ZlibCompress(const uint8_t* in, size_t inSize, int level, std::vector<uint8_t>& out) {
  out.clear();
  // The range check also turns down -1, which deflateInit would take as its default level.
  if (level < 0 || level > 9 || (in == nullptr && inSize != 0)) return false;
  z_stream stream{};
  stream.zalloc = ZeroedAlloc;
  stream.zfree = HeapFree;
  stream.opaque = nullptr;
  if (deflateInit(&stream, level) != Z_OK) return false;

  out.resize(compressBound(static_cast<uLong>(inSize)));
  const uint8_t* next = in;
  size_t left = inSize;
  size_t total = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0 && left != 0) {
      const size_t take = std::min(left, kSlice);
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = static_cast<uInt>(take);
      next += take;
      left -= take;
    }
    if (total == out.size()) out.resize(out.size() + kSpareRoom);
    const size_t give = std::min(out.size() - total, kSlice);
    stream.next_out = out.data() + total;
    stream.avail_out = static_cast<uInt>(give);
    // Once the last slice is handed over, Z_FINISH is passed on each call until Z_STREAM_END, as
    // deflate requires. For empty input that is the first call, which still yields a valid stream.
    const int flush = (left == 0) ? Z_FINISH : Z_NO_FLUSH;
    result = deflate(&stream, flush);
    total += give - stream.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(total);
  out.shrink_to_fit();
  return true;
}

size_t ZlibCompressBound(size_t inSize) { return compressBound(static_cast<uLong>(inSize)); }

struct ZlibBlockCompressor::Stream {
  z_stream z{};
  bool ready = false;
  // Level 1: small buffers without the library stream's start (FastBlockDeflater).
  std::unique_ptr<FastBlockDeflater> fast;
};

ZlibBlockCompressor::ZlibBlockCompressor(int level) : stream_(std::make_unique<Stream>()) {
  if (level < 0 || level > 9) return;
  stream_->z.zalloc = ZeroedAlloc;
  stream_->z.zfree = HeapFree;
  stream_->z.opaque = nullptr;
  stream_->ready = deflateInit(&stream_->z, level) == Z_OK;
  // The constructor of FastBlockDeflater compares its output with that of ZlibCompress, so
  // ZlibCompress must stay on the plain library path for the probes to mean anything.
  if (stream_->ready && level == 1) stream_->fast = std::make_unique<FastBlockDeflater>();
}

ZlibBlockCompressor::~ZlibBlockCompressor() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

bool ZlibBlockCompressor::Ready() const { return stream_->ready; }

bool ZlibBlockCompressor::Compress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                                   size_t& outSize) {
  outSize = 0;
  constexpr size_t most = std::numeric_limits<uInt>::max();
  if (!stream_->ready || (in == nullptr && inSize != 0) || out == nullptr || inSize > most) return false;
  // False is no error here: empty input, input above the fast coder's limit or a room too small
  // for its result all go on to the library stream.
  if (stream_->fast != nullptr && stream_->fast->Compress(in, inSize, out, capacity, outSize)) return true;
  z_stream& z = stream_->z;
  // A reset stream is the stream deflateInit gives, its memory kept.
  if (deflateReset(&z) != Z_OK) return false;
  const size_t room = std::min(capacity, most);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  // The single call must end the stream; Z_OK means the room ran out. Part of the output may then
  // be in out while outSize stays 0, and the next deflateReset drops the unfinished stream.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
  outSize = room - z.avail_out;
  return true;
}

bool ZlibDecompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                    size_t& outSize) {
  outSize = 0;
  if (in == nullptr || inSize == 0 || (out == nullptr && capacity != 0)) return false;
  Inflater inflater(in, inSize);
  if (!inflater.Ready()) return false;
  return DecodeIntoRoom(RunOf(inflater), out, capacity, outSize);
}

struct ZlibInflater::Stream {
  // Starts without input; DecompressBounded binds each buffer through Reset.
  Inflater inflater{nullptr, 0};
};

ZlibInflater::ZlibInflater() : stream_(std::make_unique<Stream>()) {}

ZlibInflater::~ZlibInflater() = default;

bool ZlibInflater::Ready() const { return stream_->inflater.Ready(); }

bool ZlibInflater::DecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                                     std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize == 0) return false;
  // Stored and fixed-code streams are decoded without the library stream, in the
  // room the library would start with; any other case goes on to the library.
  const size_t room = std::min(kBoundedFirstRoom, maxSize);
  if (room != 0 && QuickInflateMayTake(in, inSize)) {
    out.resize(room);
    size_t produced = 0;
    if (QuickInflate(in, inSize, out.data(), room, produced)) {
      out.resize(produced);
      return true;
    }
    // Decoded bytes may be plain data of enciphered files.
    ::explicit_bzero(out.data(), out.size());
    out.clear();
  }
  // Also clears what a damaged or cut buffer left in the stream, which is why a failure does not
  // spoil the next call.
  if (!stream_->inflater.Reset(in, inSize)) return false;
  return DecodeBounded(RunOf(stream_->inflater), maxSize, out);
}

bool ZlibDecompressGrowing(const uint8_t* in, size_t inSize, size_t firstSize, size_t growStep,
                           size_t maxSize, std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize == 0) return false;
  Inflater inflater(in, inSize);
  if (!inflater.Ready()) return false;
  return DecodeGrowing(RunOf(inflater), firstSize, growStep, maxSize, out);
}

bool ZlibDecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                           std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize == 0) return false;
  // Sets up and frees a library stream for this one call, and does not try QuickInflate.
  Inflater inflater(in, inSize);
  if (!inflater.Ready()) return false;
  return DecodeBounded(RunOf(inflater), maxSize, out);
}

}  // namespace common
