#pragma once
// The Adler-32 check value of the zlib stream format (two sums modulo 65521, the second
// over the running first), of a whole buffer. The same value as the zlib library's
// adler32 started from its initial value 1; on x86-64, sixteen bytes are summed at a
// time with SSE2, which every such processor has.

#include <cstddef>
#include <cstdint>

namespace common {

// The check value of Size bytes at Data (1 for none; Data may then be nil).
uint32_t Adler32(const uint8_t* Data, size_t Size);

}  // namespace common
