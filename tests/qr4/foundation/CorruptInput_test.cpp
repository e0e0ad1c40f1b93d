// Damaged stored and streamed values of the older engine's foundation: loading a
// corrupted stream form of a valid value answers with success or an engine error,
// and every accessor of what was loaded does the same; never a crash, an
// out-of-bounds access, a huge allocation or a hang. Mutations are drawn from fixed
// seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/foundation/QR4Variant.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/foundation/CorruptInputMutations.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::Fill;
using corrupt_test::Try;
using test_support::Content;
using test_support::FuzzLoader;

// ---- Values ------------------------------------------------------------------------

void ReadEveryWay(const TQR4Variant& v) {
    Try([&] { (void)v.AsInteger(); });
    Try([&] { (void)v.AsInt64(); });
    Try([&] { (void)v.AsDouble(); });
    Try([&] { (void)v.AsExtended(); });
    Try([&] { (void)v.AsString(); });
    Try([&] { (void)v.AsWideString(); });
    Try([&] { (void)v.AsBoolean(); });
    Try([&] { (void)v.AsVariant(); });
    Try([&] {
        platform::TMemoryStream out;
        v.SaveToStream(out);
    });
}

TEST(QR4CorruptValueStreams, VariantLoadAndRead) {
    StartFoundationUnits();  // each test may run alone in its own process
    const std::vector<std::function<void(TQR4Variant&)>> setters = {
        [](TQR4Variant& v) { v.SetAsInteger(-77); },
        [](TQR4Variant& v) { v.SetAsDouble(2.5); },
        [](TQR4Variant& v) { v.SetAsString("older text"); },
        [](TQR4Variant& v) { v.SetAsWideString(u"wide \u20AC"); },
        [](TQR4Variant&) {},
    };
    uint32_t seed = 3000;
    for (const auto& set : setters) {
        TQR4Variant source;
        set(source);
        platform::TMemoryStream saved;
        source.SaveToStream(saved);
        FuzzLoader(Content(saved), ++seed, 500, [](const Bytes& damaged) {
            platform::TMemoryStream in;
            Fill(in, damaged);
            TQR4Variant loaded;
            loaded.SetAsString("previous");
            loaded.LoadFromStream(in);
            ReadEveryWay(loaded);
        });
    }
}

TEST(QR4CorruptValueStreams, EveryTypeWithShortData) {
    StartFoundationUnits();  // each test may run alone in its own process
    for (int type = 0; type < 256; ++type) {
        for (int32_t size : {1, 2, 3, 5, 9, 11}) {
            Bytes stream = {static_cast<uint8_t>(type), 0, static_cast<uint8_t>(size), 0, 0, 0};
            for (int32_t i = 0; i < size; ++i) stream.push_back(static_cast<uint8_t>(0x31 + i));
            ExpectCleanOutcome(
                [&] {
                    platform::TMemoryStream in;
                    Fill(in, stream);
                    TQR4Variant loaded;
                    loaded.LoadFromStream(in);
                    ReadEveryWay(loaded);
                },
                type * 100 + size);
        }
    }
}

}  // namespace
}  // namespace qr4
