#pragma once
// Test support of the older engine's core base: engine errors with their full
// texts, byte strings and memory streams. Header-only, so the tests of the layers
// above can reuse it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::core_test {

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
    } catch (const EQR4Exception& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {-1, ""};
}

// True when action raises the range error ("Range check error").
inline bool RaisesRangeError(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EArithmeticError& e) {
        return platform::WideToUtf8(e.Message()) == "Range check error";
    }
    return false;
}

// The full text of an engine error: the text and the native-code suffix.
inline std::string WithCode(const std::string& text, int32_t code) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " - Native error: %.5d", code);
    return text + suffix;
}

inline RaisedError Error(int32_t code, const std::string& text) { return {code, WithCode(text, code)}; }

inline RaisedError InvalidDataSize(int32_t code, int64_t size) {
    return Error(code, "Invalid data size = " + std::to_string(size));
}

// The short-read error of the stream routines.
inline RaisedError ShortRead(int32_t code, int64_t position, int64_t size, int64_t block, int64_t read) {
    std::ostringstream text;
    text << "Cannot read from stream. Position = " << position << ", Stream size = " << size
         << ", Block size = " << block << ", Bytes Read = " << read;
    return Error(code, text.str());
}

// "04 00 FF" -> bytes; whitespace separates.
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

// The little-endian bytes of an Int64 or Int32.
inline Bytes Int64LE(int64_t value) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return b;
}
inline Bytes Int32LE(int32_t value) {
    Bytes b(4);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return b;
}

inline Bytes Content(platform::TMemoryStream& s) {
    if (s.Size() == 0) return {};
    return Bytes(s.Memory(), s.Memory() + s.Size());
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

// Reads bytes into an object; the error raised, code -1 when none.
template <class T>
RaisedError LoadError(T& object, const Bytes& bytes) {
    platform::TMemoryStream s;
    Fill(s, bytes);
    return ErrorOf([&] { object.LoadFromStream(s); });
}

// The engine memory manager's total.
inline int64_t EngineMemoryTotal() { return MemoryManager->TotalMemAllocated(); }

}  // namespace qr4::core_test
