#pragma once
// Test support of the core's base layer: engine errors, byte strings and memory
// streams. Header-only, so the tests of the layers above can reuse it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd::core_test {

using Bytes = std::vector<uint8_t>;

struct RaisedError {
    int32_t Code = 0;     // -1 when nothing was raised
    std::string Message;  // UTF-8, with the native-code suffix
    bool operator==(const RaisedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RaisedError& e) {
    return os << e.Code << " \"" << e.Message << "\"";
}

// The engine error that action raises; code -1 when it raises none.
inline RaisedError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {-1, ""};
}

// The full text of an engine error: the text and the native-code suffix.
inline std::string WithCode(const std::string& text, int32_t code) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " - Native error: %.5d", code);
    return text + suffix;
}

inline RaisedError Error(int32_t code, const std::string& text) { return {code, WithCode(text, code)}; }

// The short-read error of the stream routines.
inline RaisedError ShortRead(int32_t code, int64_t position, int64_t size, int64_t block, int64_t read) {
    std::ostringstream text;
    text << "Cannot read from stream. Position = " << position << ", Stream size = " << size
         << ", Block size = " << block << ", Bytes Read = " << read;
    return Error(code, text.str());
}

// "04 00 FF" -> bytes; anything but hexadecimal digits separates.
inline Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The UTF-16LE bytes of text.
inline Bytes Utf16(const std::u16string& text) {
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

inline Bytes Content(platform::TMemoryStream& s) {
    if (s.GetSize() == 0) return {};
    return Bytes(s.Memory(), s.Memory() + s.GetSize());
}

// A stream holding bytes, positioned at 0.
inline void Fill(platform::TMemoryStream& s, const Bytes& bytes) {
    s.Clear();
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
}

// The bytes an object's SaveToStream writes.
template <class T>
Bytes Saved(T& object) {
    platform::TMemoryStream s;
    object.SaveToStream(s);
    return Content(s);
}

// Holds the shared engine memory manager and tells its total.
class EngineMemory {
public:
    int64_t Total() const { return FHolder.Manager().TotalMemAllocated(); }

private:
    TQRDMemoryManagerHolder FHolder;
};

}  // namespace qrd::core_test
