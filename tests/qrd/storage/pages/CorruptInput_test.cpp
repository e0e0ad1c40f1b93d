// Damaged storage bytes: packed page buffers and saved page managers. Every
// reader answers a corrupted form of a valid input with success, a false
// result where it reports one, or an engine error; never a crash, an
// out-of-bounds access or a huge allocation. Mutations come from fixed seeds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/text/Exception.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDPage.h"
#include "qrd/storage/pages/QRDTemporaryPageManager.h"
#include "tests/platform/os/CorruptInputSupport.h"

namespace qrd {
namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::NastyLengths;

// Damages bytes [0, Window) of b (the whole of b when Window is 0), or
// truncates it anywhere.
Bytes Mutate(const Bytes& valid, std::mt19937& g, size_t window = 0) {
    Bytes b = valid;
    const size_t span = (window == 0 || window > b.size()) ? b.size() : window;
    const auto pick = [&g](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(g() % n); };
    switch (g() % 4) {
        case 0: {
            const int flips = 1 + static_cast<int>(g() % 4);
            for (int i = 0; i < flips && span > 0; ++i) b[pick(span)] ^= static_cast<uint8_t>(1u << (g() % 8));
            break;
        }
        case 1: b.resize(pick(b.size())); break;
        case 2: {
            if (span < 4) break;
            const size_t at = (g() % 2 == 0) ? pick(span / 4) * 4 : pick(span - 3);
            const uint32_t v = (g() % 3 == 0) ? static_cast<uint32_t>(g() % 200) : NastyLengths[pick(NastyLengths.size())];
            for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        default: {
            const size_t at = pick(span);
            const size_t n = std::min(span - at, size_t{1} + pick(8));
            for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(g());
            break;
        }
    }
    return b;
}

Bytes Content(TQRDMemoryStream& stream) { return Bytes(stream.Buffer(), stream.Buffer() + stream.Size()); }

void Fill(TQRDMemoryStream& stream, const Bytes& bytes) {
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

Bytes SampleText(size_t size) {
    Bytes bytes(size);
    const std::string words = "pages keep their packed form; records and keys ";
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(words[i % words.size()] + (i / 331) % 3);
    return bytes;
}

TQRDCryptoInfo Cipher(uint8_t algorithm, uint8_t mode) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    if (algorithm != craNone) info.SetPassword("corrupt-input password");
    return info;
}

// An engine block holding a copy of the bytes, released at the end.
class ManagedBuffer {
public:
    explicit ManagedBuffer(const Bytes& bytes) : FSize(static_cast<int32_t>(bytes.size())) {
        FData = static_cast<char*>(MemoryManager().GetMem(std::max<int64_t>(1, FSize)));
        if (!bytes.empty()) std::memcpy(FData, bytes.data(), bytes.size());
    }
    ~ManagedBuffer() {
        if (FData == nullptr) return;
        void* p = FData;
        MemoryManager().FreeAndNilMem(p);
    }
    ManagedBuffer(const ManagedBuffer&) = delete;
    ManagedBuffer& operator=(const ManagedBuffer&) = delete;
    char*& Data() { return FData; }
    int32_t& Size() { return FSize; }

private:
    char* FData = nullptr;
    int32_t FSize;
};

// ---- Packed buffers ------------------------------------------------------------

struct PackRow {
    const char* Name;
    uint8_t CipherChoice;
    uint8_t Algorithm;
    uint8_t Mode;
    int Iterations;
};

TEST(CorruptPackedBuffers, UnpackAnswersFalseOrSucceeds) {
    const PackRow rows[] = {
        {"zlib", craNone, qcaZLIB, 6, 400},
        {"bzip2", craNone, qcaBZIP, 1, 80},
        {"ppm", craNone, qcaPPM, 2, 80},
        {"cipher only", craRijndael_256, qcaNone, 0, 300},
        {"cipher and zlib", craRijndael_256, qcaZLIB, 1, 300},
    };
    TQRDMemoryManagerHolder memory;
    const Bytes input = SampleText(4000);
    for (const PackRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const TQRDCryptoInfo info = Cipher(row.CipherChoice, qcmCBC);
        Bytes plain = input;
        char* out = nullptr;
        int32_t outSize = 0;
        PackBuffer(info, row.Algorithm, row.Mode, reinterpret_cast<char*>(plain.data()),
                   static_cast<int32_t>(plain.size()), out, outSize);
        ASSERT_NE(out, nullptr);
        const Bytes packed(out, out + outSize);
        if (out != reinterpret_cast<char*>(plain.data())) {
            void* p = out;
            MemoryManager().FreeAndNilMem(p);
        }
        std::mt19937 g(2000 + row.Algorithm * 16 + row.CipherChoice);
        for (int i = 0; i < row.Iterations; ++i) {
            const Bytes damaged = Mutate(packed, g);
            ExpectCleanOutcome(
                [&] {
                    ManagedBuffer buffer(damaged);
                    if (UnpackBuffer(info, row.Algorithm, row.Mode, buffer.Data(), buffer.Size()) &&
                        buffer.Size() > 0) {
                        volatile char last = buffer.Data()[buffer.Size() - 1];
                        (void)last;
                    }
                },
                i);
        }
    }
}

// ---- Saved page managers -----------------------------------------------------------

template <class TManager>
void RemoveAllPages(TManager& m) {
    for (int32_t n = 0; n < m.AllocatedPageCount(); ++n)
        if (m.IsPageAllocated(n)) m.DirectRemovePage(n);
}

// Reads a few of the loaded pages back, removes them all and closes.
template <class TManager>
void UseLoaded(TManager& m) {
    for (int32_t n = 0; n < std::min(m.AllocatedPageCount(), 8); ++n) {
        if (!m.IsPageAllocated(n)) continue;
        TQRDPage page(&m, nullptr);
        page.SetPageNo(n);
        m.DirectReadPage(&page);
    }
    RemoveAllPages(m);
    m.Close();
}

// The managers' stream forms open with their counts and sizes: damage goes
// mostly there, and sometimes anywhere.
constexpr size_t HeadWindow = 64;

TEST(CorruptPageManagers, MemoryPageManagerLoad) {
    TQRDMemoryPageManager source;
    for (int32_t i = 0; i < 3; ++i) {
        TQRDPage page(&source, nullptr);
        source.InternalAddPage(&page);
        page.PageBuffer()[0] = static_cast<uint8_t>(i + 1);
    }
    TQRDMemoryStream stream;
    source.SaveToStream(stream);
    const Bytes valid = Content(stream);
    RemoveAllPages(source);
    source.Close();
    std::mt19937 g(2100);
    for (int i = 0; i < 80; ++i) {
        const Bytes damaged = Mutate(valid, g, g() % 8 == 0 ? 0 : HeadWindow);
        ExpectCleanOutcome(
            [&] {
                TQRDMemoryStream in;
                Fill(in, damaged);
                TQRDMemoryPageManager loaded;
                try {
                    loaded.LoadFromStream(in);
                } catch (const platform::Exception&) {
                    RemoveAllPages(loaded);
                    loaded.Close();
                    throw;
                }
                UseLoaded(loaded);
            },
            i);
    }
}

TEST(CorruptPageManagers, TemporaryPageManagerLoad) {
    TQRDTemporaryPageManager source(2);
    for (uint8_t fill : {0x21, 0x22, 0x23, 0x24}) {
        TQRDPage page(&source, nullptr);
        page.SetStateType(dbstIndex);
        source.InternalAddPage(&page);
        std::memset(page.PageBuffer(), fill, 4096);
        source.DirectWritePage(&page);
    }
    TQRDMemoryStream stream;
    source.SaveToStream(stream);
    const Bytes valid = Content(stream);
    RemoveAllPages(source);
    source.Close();
    // The temporary manager's own part follows the memory part.
    const size_t fixedStart = 20 + 8 + 7 + 50 * 4096;
    std::mt19937 g(2200);
    for (int i = 0; i < 250; ++i) {
        Bytes damaged;
        if (g() % 2 == 0) {
            damaged = Mutate(valid, g, HeadWindow);
        } else {
            const Bytes tail(valid.begin() + static_cast<std::ptrdiff_t>(fixedStart), valid.end());
            Bytes changed = Mutate(tail, g, HeadWindow);
            damaged.assign(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(fixedStart));
            damaged.insert(damaged.end(), changed.begin(), changed.end());
        }
        ExpectCleanOutcome(
            [&] {
                TQRDMemoryStream in;
                Fill(in, damaged);
                TQRDTemporaryPageManager loaded(2);
                try {
                    loaded.LoadFromStream(in);
                } catch (const platform::Exception&) {
                    RemoveAllPages(loaded);
                    loaded.Close();
                    throw;
                }
                UseLoaded(loaded);
            },
            i);
    }
}

}  // namespace
}  // namespace qrd
