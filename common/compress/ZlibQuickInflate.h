#pragma once
// A small inflater for the zlib streams that short buffers mostly give: one or more
// stored or fixed-code blocks. It answers only when it is sure: a stream it takes is
// decoded whole, its check value matched, and the bytes are what the library gives.
// Anything else (a dynamic-code block, a damaged or cut stream, too little room, a
// preset dictionary) it leaves to the library, which then decides as before.

#include <cstddef>
#include <cstdint>

namespace common {

// Decodes the zlib stream in[0..inSize) into out[0..room). True: the stream ended and
// its check value matched; produced is the decoded length. False: not decided here
// (out[0..room) may hold partial bytes, nothing is written past the room).
bool QuickInflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t room, size_t& produced);

// False when QuickInflate would give up at once: its first block has dynamic codes.
inline bool QuickInflateMayTake(const uint8_t* in, size_t inSize) {
  return in != nullptr && inSize >= 3 && ((in[2] >> 1) & 3u) != 2;
}

}  // namespace common
