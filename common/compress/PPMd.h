#pragma once
// PPM coder: prediction by partial matching with the variant G context
// model (12-byte units, information inheritance, secondary escape
// estimation, model restart when the memory is full) and a carry-less range
// coder.
//
// Coded form of one buffer:
//   offset 0, 4 bytes: parameter word, little-endian: bits 0-3 = model
//     order - 1, bits 4-11 = model memory in MB - 1, bits 12-31 = variant
//     letter - 'A' (always 6, 'G');
//   offset 4: the range coder's bytes: every input byte, then the escape
//     out of the order-0 context as the end mark, then the coder's final 4
//     bytes, most significant first.
// No length is stored. The decoder reads any byte past the end of its input
// as all ones.
//
// Each thread keeps one model with its memory between calls and restarts it
// at the start of every call (a call of another memory size replaces the
// memory), so calls may run on several threads at once, and a small buffer
// costs no more than the restart and its own coding. The memory a thread
// keeps is freed when the thread ends.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

constexpr int kPPMMinOrder = 2;
constexpr int kPPMMaxOrder = 16;
constexpr int kPPMMinMemoryMB = 1;
constexpr int kPPMMaxMemoryMB = 256;
constexpr uint32_t kPPMVariantG = 6;  // 'G' - 'A'
constexpr size_t kPPMParameterWordSize = 4;

// The parameter word for an order and a memory size in MB.
uint32_t PPMParameterWord(int maxOrder, int memoryMB);

// Encodes inSize bytes into out[0..capacity): the parameter word, the
// code and the final 4 bytes. Returns the bytes written, word included, or
// 0 when the order (2..16) or memory (1..256 MB) is out of range, the model
// memory cannot be had, or the coded form would pass capacity. Never writes
// past out + capacity.
size_t PPMEncode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, int maxOrder,
                 int memoryMB);

// Decodes a coded buffer into out[0..capacity) up to the end mark. Returns
// the bytes decoded, or 0 for a word of another variant, an order below 2,
// no model memory, output that would pass capacity, or a code that cannot
// come from the encoder. Reads nothing outside in[0..inSize) and writes
// nothing past out + capacity.
size_t PPMDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity);

// Decodes a coded buffer into out (replaced), never beyond maxSize bytes,
// for a bound read from stored data: the room grows with the bytes the code
// really holds (see DecodeBounded), so a huge bound costs nothing by itself.
// False for the cases PPMDecode refuses and for more than maxSize bytes; an
// empty result (the code of an empty input) is a success.
bool PPMDecodeBounded(const uint8_t* in, size_t inSize, size_t maxSize, std::vector<uint8_t>& out);

}  // namespace common
