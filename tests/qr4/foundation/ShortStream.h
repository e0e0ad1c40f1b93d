#pragma once
// A memory stream that takes at most Capacity bytes in all and cannot be positioned
// beyond its end: short writes and refused seeks for the stream routines' callers.

#include <algorithm>
#include <cstdint>

#include "platform/os/Stream.h"

namespace qr4::test_support {

class ShortStream : public platform::TMemoryStream {
public:
    explicit ShortStream(int64_t capacity) : FLimit(capacity) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        const int64_t room = std::max<int64_t>(FLimit - Position(), 0);
        return TMemoryStream::Write(Buffer, std::min(Count, room));
    }
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override {
        const int64_t target = TMemoryStream::Seek(Offset, Origin);
        return target > GetSize() ? TMemoryStream::Seek(0, platform::soEnd) : target;
    }

private:
    int64_t FLimit;
};

}  // namespace qr4::test_support
