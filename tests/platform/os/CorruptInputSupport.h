#pragma once
// Test support for feeding damaged inputs to readers: an engine (platform) error
// is an accepted answer; anything else escaping, a crash or a sanitizer report is
// a fault. Where the input carries checks, an answer that is not an error must be
// the right content, not merely any content. Engine-neutral: each engine's tests keep their own mutations, tuned to
// the layouts they damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <typeinfo>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"

namespace corrupt_test {

using Bytes = std::vector<uint8_t>;

// Values a damaged length field is set to.
inline constexpr std::array<uint32_t, 10> NastyLengths = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x40000000u,
                                                          0x10000000u, 0x00FFFFFFu, 0xFFFFFFF8u, 0u,
                                                          1u,          0x7FFFFFF9u};

// Runs f; an engine (platform) error is an accepted answer, anything else
// escaping is a fault.
inline void ExpectCleanOutcome(const std::function<void()>& f, int iteration) {
    try {
        f();
    } catch (const platform::Exception&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "iteration " << iteration << ": " << typeid(e).name() << ": " << e.what();
    } catch (...) {
        ADD_FAILURE() << "iteration " << iteration << ": unknown exception";
    }
}

// Runs f; true when it raised an engine (platform) error, false when it
// returned. Anything else escaping is a fault, reported and counted as raised.
inline bool RaisesEngineError(const std::function<void()>& f, int iteration) {
    try {
        f();
    } catch (const platform::Exception&) {
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "iteration " << iteration << ": " << typeid(e).name() << ": " << e.what();
        return true;
    } catch (...) {
        ADD_FAILURE() << "iteration " << iteration << ": unknown exception";
        return true;
    }
    return false;
}

// Runs read, which reads something back from a damaged input: an engine error
// is an accepted answer, bytes only when they are exactly the expected ones.
inline void ExpectErrorOrContent(const std::function<Bytes()>& read, const Bytes& expected, int iteration) {
    Bytes got;
    if (RaisesEngineError([&] { got = read(); }, iteration)) return;
    EXPECT_EQ(got, expected) << "iteration " << iteration;
}

// The bytes [From, From + Count) of Bytes, cut to what it holds.
inline Bytes Slice(const Bytes& bytes, int64_t from, int64_t count) {
    const auto size = static_cast<int64_t>(bytes.size());
    from = std::clamp<int64_t>(from, 0, size);
    count = std::clamp<int64_t>(count, 0, size - from);
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// What a BLOB chain opened over damaged bytes reads back. A compressed chain
// checks every header on opening and every block on reading, and a block holds
// the same bytes of the value wherever the chain is cut: each byte it reads
// back is the original's byte at that place. Where nothing may have shortened
// the chain, a read of the whole value gives the whole original. Where a
// damaged block count or repair mode may have kept fewer blocks, it holds the
// original's first Size bytes; bytes beyond the original lie in a block whose
// damaged header claims more than it holds, and reading them fails (they are
// zeros here). A plain window carries no check: it reads what the stream
// holds from its start position on.
inline Bytes ChainValueAfterDamage(const Bytes& original, bool compressed, bool mayBeShortened, int64_t size,
                                   const Bytes& stored, int64_t start) {
    if (!compressed) return Slice(stored, start, static_cast<int64_t>(stored.size()));
    if (!mayBeShortened) return original;
    Bytes value = Slice(original, 0, size);
    value.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
    return value;
}

// Everything a stream holds, read from its start in pieces (at most Limit
// bytes, so a damaged size cannot make the test read without end).
inline Bytes ReadAll(platform::TStream& stream, int64_t limit = 1 << 20) {
    Bytes all;
    Bytes piece(1500);
    stream.Seek(0, platform::soBeginning);
    for (int64_t got = 1; got > 0 && static_cast<int64_t>(all.size()) < limit;) {
        got = stream.Read(piece.data(), static_cast<int64_t>(piece.size()));
        all.insert(all.end(), piece.begin(), piece.begin() + got);
    }
    return all;
}

// A change made to a value opened over damaged bytes: its size set, bytes
// appended at its end or written beyond it (the gap reads as zeros), or a
// write inside it, which an append-only value refuses.
enum class ValueChange { SetSize, Append, WriteBeyondEnd, WriteInside };

struct ValueChangeCase {
    ValueChange Kind;
    int64_t Amount;  // the new size; the bytes appended; the gap before the bytes written
};

// Applies Change to Stream, writing from Data.
inline void ApplyChange(platform::TStream& stream, const ValueChangeCase& change, const Bytes& data) {
    const int64_t size = stream.Size();
    switch (change.Kind) {
        case ValueChange::SetSize: stream.SetSize(change.Amount); return;
        case ValueChange::Append:
            stream.Seek(0, platform::soEnd);
            EXPECT_EQ(stream.Write(data.data(), change.Amount), change.Amount);
            return;
        case ValueChange::WriteBeyondEnd:
            stream.Seek(size + change.Amount, platform::soBeginning);
            EXPECT_EQ(stream.Write(data.data(), 100), 100);
            return;
        case ValueChange::WriteInside:
            stream.Seek(size / 2, platform::soBeginning);
            EXPECT_EQ(stream.Write(data.data(), 10), size > 0 ? 0 : 10) << "a write inside the value is refused";
            return;
    }
}

// The value that a successful Change leaves behind Before.
inline Bytes ChangedValue(const Bytes& before, const ValueChangeCase& change, const Bytes& data) {
    Bytes after = before;
    switch (change.Kind) {
        case ValueChange::SetSize: after.resize(static_cast<size_t>(change.Amount), 0); break;
        case ValueChange::Append: after.insert(after.end(), data.begin(), data.begin() + change.Amount); break;
        case ValueChange::WriteBeyondEnd:
            after.resize(after.size() + static_cast<size_t>(change.Amount), 0);
            after.insert(after.end(), data.begin(), data.begin() + 100);
            break;
        case ValueChange::WriteInside:
            if (after.empty()) after.assign(data.begin(), data.begin() + 10);
            break;
    }
    return after;
}

// Runs one accessor; its own engine error is an answer too.
inline void Try(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception&) {
    }
}

// Replaces the stream's contents by bytes and rewinds it.
inline void Fill(platform::TStream& stream, const Bytes& bytes) {
    stream.SetSize(0);
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

// Text-like bytes from a fixed seed.
inline Bytes TextBytes(size_t size, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "record ", "42 ", "\r\n"};
    std::mt19937 g(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        for (const char* w = words[g() % 7]; *w != '\0' && bytes.size() < size; ++w)
            bytes.push_back(static_cast<uint8_t>(*w));
    }
    return bytes;
}

}  // namespace corrupt_test
