// Damaged value and parameter streams: loading answers with success or an
// engine error, and a loaded value, whatever its stored type and size, is
// read through every accessor without reading outside its buffer. The
// mutations are drawn from fixed seeds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/platform/os/CorruptInputSupport.h"

namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::NastyLengths;
using corrupt_test::Try;
using qrd::TQRDVariant;

// Works on a copy, so valid can be reused for the next round. All choices come from g, so a seed
// replays the same run of damage; adding, dropping or reordering a draw changes every later
// mutation of that seed. The result may equal the input, for instance when two flips hit the same
// bit.
Bytes Mutate(const Bytes& valid, std::mt19937& g) {
    Bytes b = valid;
    // Gives an index from 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero.
    // Callers must still keep from indexing an empty buffer.
    const auto pick = [&g](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(g() % n); };
    switch (g() % 6) {
        case 0: {
            const int flips = 1 + static_cast<int>(g() % 4);
            for (int i = 0; i < flips && !b.empty(); ++i) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (g() % 8));
            break;
        }
        // Cuts the tail. The new length is below the old one: 10 bytes become 0 to 9, and an empty
        // buffer stays empty.
        case 1: b.resize(pick(b.size())); break;
        // Overwrites four neighbouring bytes with a little-endian 32-bit number, either 0 to 63 or
        // a value from NastyLengths, to hit stored sizes and counts. Buffers under four bytes must
        // leave first, since b.size() - 3 is unsigned. With 6 bytes, at is 0 to 2 and the last
        // write lands on byte 5.
        case 2: {
            if (b.size() < 4) break;
            const size_t at = pick(b.size() - 3);
            const uint32_t v = (g() % 3 == 0) ? static_cast<uint32_t>(g() % 64) : NastyLengths[pick(NastyLengths.size())];
            for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        case 3: {
            const size_t at = pick(b.size());
            // A run of 1 to 8 random bytes, clipped at the end: at = 7 in 10 bytes allows 3 at
            // most. For an empty buffer n becomes 0 and nothing is written.
            const size_t n = std::min(b.size() - at, size_t{1} + pick(8));
            for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(g());
            break;
        }
        case 4:
            // Any type byte with the rest kept: a stored size that does not fit the type.
            if (!b.empty()) b[0] = static_cast<uint8_t>(g());
            break;
        default: {
            const size_t n = 1 + pick(16);
            for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(g()));
            break;
        }
    }
    return b;
}

// Reads a loaded value through every accessor.
void ReadEveryWay(const TQRDVariant& v) {
    // One Try for each accessor: in a shared one, a conversion that raises would skip those after
    // it.
    Try([&] { (void)v.AsShortint(); });
    Try([&] { (void)v.AsSmallint(); });
    Try([&] { (void)v.AsInteger(); });
    Try([&] { (void)v.AsInt64(); });
    Try([&] { (void)v.AsByte(); });
    Try([&] { (void)v.AsWord(); });
    Try([&] { (void)v.AsCardinal(); });
    Try([&] { (void)v.AsString(); });
    Try([&] { (void)v.AsWideString(); });
    Try([&] { (void)v.AsSingle(); });
    Try([&] { (void)v.AsDouble(); });
    Try([&] { (void)v.AsExtended(); });
    Try([&] { (void)v.AsQRDDate(); });
    Try([&] { (void)v.AsQRDTime(); });
    Try([&] { (void)v.AsQRDDateTime(); });
    Try([&] { (void)v.AsTDateTime(); });
    Try([&] { (void)v.AsBoolean(); });
    Try([&] { (void)v.AsCurrency(); });
    Try([&] { (void)v.AsVariant(); });
    Try([&] { (void)v.StrLen(); });
    Try([&] { (void)v.AdvDataType(); });
    Try([&] { (void)v.GetBinaryHash(); });
    // Copying and saving the copy take the damaged type and size through Assign and SaveToStream
    // as well.
    Try([&] {
        TQRDVariant copy;
        copy.Assign(&v);
        platform::TMemoryStream out;
        copy.SaveToStream(out);
    });
}

// The bytes are copied out because the stream's memory ends with this function.
template <class T>
Bytes Saved(const T& object) {
    platform::TMemoryStream stream;
    object.SaveToStream(stream);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Rewinds after writing, since reading would otherwise start behind the last byte. An empty buffer
// skips the write, as data() may be null then, but the load still runs on the empty stream.
template <class T>
void Load(T& object, const Bytes& bytes) {
    platform::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    object.LoadFromStream(stream);
}

struct ValueRow {
    const char* Name;
    std::function<void(TQRDVariant&)> Set;
};

// The order matters: each row's seed is one above the row before, from 1001 for int32 to 1008 for
// null, so a row put in the middle changes the damage for those after it.
const ValueRow ValueRows[] = {
    {"int32", [](TQRDVariant& v) { v.SetAsInteger(-123456); }},
    {"int64", [](TQRDVariant& v) { v.SetAsInt64(0x123456789ALL); }},
    {"double", [](TQRDVariant& v) { v.SetAsDouble(3.25); }},
    {"extended", [](TQRDVariant& v) { v.SetAsExtended(1.5L); }},
    {"ansi text", [](TQRDVariant& v) { v.SetAsString("some text"); }},
    {"wide text", [](TQRDVariant& v) { v.SetAsWideString(u"wide \u20AC text"); }},
    {"date", [](TQRDVariant& v) { v.SetAsQRDDate(730000); }},
    {"null", [](TQRDVariant&) {}},
};

TEST(CorruptValueStreams, VariantLoadAndRead) {
    uint32_t seed = 1000;
    for (const ValueRow& row : ValueRows) {
        SCOPED_TRACE(row.Name);
        TQRDVariant source;
        row.Set(source);
        const Bytes valid = Saved(source);
        std::mt19937 g(++seed);
        for (int i = 0; i < 400; ++i) {
            // Each round damages the intact bytes afresh; damage does not build up.
            const Bytes damaged = Mutate(valid, g);
            ExpectCleanOutcome(
                [&] {
                    TQRDVariant loaded;
                    // Loading goes over a value that already holds text, not just into a fresh
                    // one.
                    loaded.SetAsString("previous");
                    Load(loaded, damaged);
                    ReadEveryWay(loaded);
                },
                i);
        }
    }
}

// Every type byte with small stored sizes: accessors never read past the
// bytes that were stored.
TEST(CorruptValueStreams, EveryTypeWithShortData) {
    for (int type = 0; type < 256; ++type) {
        for (int32_t size : {1, 2, 3, 5, 9, 11}) {
            // Six header bytes: the type, a zero, then the size in the low byte of a little-endian
            // 32-bit field. One byte is enough because the sizes stop at 11.
            Bytes stream = {static_cast<uint8_t>(type), 0, static_cast<uint8_t>(size), 0, 0, 0};
            // The data counts up from the character 1, so size 3 stores the text 123.
            for (int32_t i = 0; i < size; ++i) stream.push_back(static_cast<uint8_t>(0x31 + i));
            ExpectCleanOutcome(
                [&] {
                    TQRDVariant loaded;
                    Load(loaded, stream);
                    ReadEveryWay(loaded);
                },
                type * 100 + size);
        }
    }
}

TEST(CorruptValueStreams, SQLParamsLoad) {
    qrd::TQRDSQLParams params;
    params.AddCreated()->SetName(u"First");
    params.Items(0)->SetAsInteger(7);
    params.AddCreated()->SetName(u"second_param");
    params.Items(1)->SetAsWideString(u"value");
    // The third parameter gets neither name nor value, so the stream also holds one in its initial
    // state.
    params.AddCreated();
    const Bytes valid = Saved(params);
    std::mt19937 g(1100);
    for (int i = 0; i < 2000; ++i) {
        const Bytes damaged = Mutate(valid, g);
        ExpectCleanOutcome(
            [&] {
                // What follows the load runs only when the load did not raise; it then hashes,
                // looks up, reads and saves whatever parameters came out of the damaged bytes.
                qrd::TQRDSQLParams loaded;
                loaded.AddCreated()->SetName(u"old");
                Load(loaded, damaged);
                (void)loaded.GetHashValue();
                (void)loaded.GetParamByName(u"first");
                for (int32_t p = 0; p < loaded.Count(); ++p) ReadEveryWay(*loaded.Items(p));
                (void)Saved(loaded);
            },
            i);
    }
}

}  // namespace
