/*
 * Checks the two byte generators, the linear congruential TRandom and the shift register
 * TRandom_LFSR, by comparing their output with independent calculations or with a twin object
 * built from the same password. A seeded generator is deterministic, so two equal states must give
 * equal draws; most tests use this to prove that seeding, state text, streams and files carry the
 * whole state. The order of drawing matters, since each draw moves the state on and the shift
 * register fills a buffer from its end. The last test uses a generator as a cipher and as the
 * protection of another one.
 */
#include "qr4/crypto/ciphers/QR4Rng.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

using Bytes = std::vector<uint8_t>;

class RngTest : public ::testing::Test {
protected:
    // Runs before each test body, so every generator is created after the cipher units have been
    // started.
    void SetUp() override { StartCipherUnits(); }
};

// Takes all n bytes in a single Buffer call; n must not be negative, as it becomes the vector's
// size. For the shift register one call of ten bytes lays them out differently from two calls of
// five, so comparisons must split their draws in the same way.
Bytes Draw(TRandom& r, int32_t n) {
    Bytes out(static_cast<size_t>(n));
    r.Buffer(out.data(), n);
    return out;
}

// The shift register as the generator's rules describe it, written out plainly.
struct LFSRModel {
    // Entry v holds the new byte for the current cell in its low half and the bits for the cell
    // before it in its high half.
    uint16_t Table[256] = {};
    uint8_t Register[256] = {};
    int32_t Ptr = 0;
    // Register length in bytes; positions wrap at this value, not at 256.
    int32_t Used = 0;

    // Bits must be a multiple of 8 from 32 up to 2048, because Used divides the indices and has to
    // stay within the 256-byte array.
    LFSRModel(int32_t bits, uint8_t feedback, const std::string& password, int32_t basicSeed) : Used(bits / 8) {
        uint8_t reversed = 0;
        // Mirrors the feedback byte: bit 0 goes to bit 7, bit 1 to bit 6 and so on, so 0xF5
        // (11110101) becomes 0xAF (10101111).
        for (int bit = 0; bit < 8; ++bit)
            if (feedback & (1 << bit)) reversed |= static_cast<uint8_t>(0x80 >> bit);
        for (int v = 0; v < 256; ++v) {
            uint16_t p = 0;
            // Shift-and-XOR multiplication from the top bit down, without carries. With reversed
            // 0xC5 and v = 3, bit 1 gives 0xC5, then bit 0 shifts it to 0x18A and XORs 0xC5,
            // leaving 0x14F. Two 8-bit factors need at most 15 bits, so the entry cannot overflow.
            for (int bit = 7; bit >= 0; --bit) {
                p = static_cast<uint16_t>(p << 1);
                if (v & (1 << bit)) p ^= reversed;
            }
            Table[v] = p;
        }
        // A password longer than the register folds back and is added modulo 256: with 16 bytes in
        // use, character 16 is added to cell 0 again. An empty password leaves the cells at zero
        // for the stirring.
        for (size_t i = 0; i < password.size(); ++i)
            Register[i % static_cast<size_t>(Used)] += static_cast<uint8_t>(password[i]);
        // Stirs all 256 bytes even when fewer are in use; stirring only Used bytes would be a
        // different call and need not give the same register.
        StirBuffer(static_cast<uint32_t>(basicSeed), Register, 256);
    }
    uint8_t Next() {
        const uint8_t b = Register[Ptr];
        const uint16_t t = Table[b];
        Register[Ptr] = static_cast<uint8_t>(t);
        // Adding Used before the remainder keeps the index from going negative: at Ptr 0 with 4
        // bytes in use, the neighbour is cell 3.
        Register[(Ptr + Used - 1) % Used] ^= static_cast<uint8_t>(t >> 8);
        Ptr = (Ptr + 1) % Used;
        return b;
    }
};

TEST_F(RngTest, LFSRSizeIsTakenFromTheTable) {
    struct Case {
        int32_t Requested;
        int32_t Size;
        int32_t Last;
    };
    // Last is the index of the final register byte, Size / 8 - 1, so 2032 gives 253. A request
    // between two table sizes takes the lower one (127 gives 120), one above the table takes 2032,
    // and one below 32, zero and negatives included, takes 128.
    const Case cases[] = {
        {2032, 2032, 253}, {2000, 1232, 153}, {10, 128, 15}, {0, 128, 15}, {-7, 128, 15},
        {32, 32, 3},       {33, 32, 3},       {127, 120, 14}, {5000, 2032, 253},
    };
    for (const Case& c : cases) {
        TRef<TRandom_LFSR> r = TRandom_LFSR::Create("", c.Requested, false, nullptr);
        EXPECT_EQ(r->Size(), c.Size) << c.Requested;
        EXPECT_EQ(r->Last(), c.Last) << c.Requested;
    }
    EXPECT_EQ(TRandom_LFSR::TableSize(0), 32);
    EXPECT_EQ(TRandom_LFSR::TableSize(33), 2032);
    EXPECT_EQ(TRandom_LFSR::TableFeedback(33), 0xA3);
    EXPECT_EQ(TRandom_LFSR::TableFeedback(9), 0xE1);  // 128 bits
    // Strictly ascending rows are what give "the largest size not above the request" a single
    // answer.
    for (int32_t row = 1; row < TRandom_LFSR::SizeTableCount; ++row)
        EXPECT_LT(TRandom_LFSR::TableSize(row - 1), TRandom_LFSR::TableSize(row));
}

TEST_F(RngTest, FeedbackTableIsTheCarryLessProductWithTheReversedByte) {
    // 0xA3 reversed is 0xC5.
    TRef<TRandom_LFSR> r = TRandom_LFSR::Create("", 2032, false, nullptr);
    // A single set bit shows a plain shift of 0xC5, as in 0x80 giving 0xC5 << 7 = 0x6280, while
    // 0x03 and 0xFF show the shifted copies combined by XOR.
    const struct {
        uint8_t Value;
        uint16_t Entry;
    } cases[] = {{0x00, 0x0000}, {0x01, 0x00C5}, {0x02, 0x018A}, {0x03, 0x014F}, {0x80, 0x6280}, {0xFF, 0x4343}};
    for (const auto& c : cases) EXPECT_EQ(r->TableEntry(c.Value), c.Entry) << int(c.Value);
}

TEST_F(RngTest, LFSROutputFollowsTheStepRule) {
    struct Case {
        int32_t Bits;
        uint8_t Feedback;
        std::string Password;
    };
    // The cases cover a password shorter than the register, one of 30 characters that folds over
    // 16 bytes, and an empty one.
    const Case cases[] = {{32, 0xF5, "pw"}, {128, 0xE1, "a longer password than sixteen"}, {2032, 0xA3, "x"},
                          {1232, 0xF3, ""}};
    for (const Case& c : cases) {
        LFSRModel model(c.Bits, c.Feedback, c.Password, DefaultBasicSeed);
        TRef<TRandom_LFSR> r = TRandom_LFSR::Create(c.Password, c.Bits, false, nullptr);
        // 600 bytes wrap every register size at least once; Buffer fills from the end.
        const Bytes got = Draw(*r, 600);
        for (int32_t i = 599; i >= 0; --i) ASSERT_EQ(got[static_cast<size_t>(i)], model.Next()) << c.Bits << " " << i;
        EXPECT_EQ(r->Count(), 600);
    }
}

TEST_F(RngTest, TRandomIsTheLinearCongruentialStep) {
    TRef<TRandom> r = TRandom::Create("", 77, false, nullptr);
    EXPECT_EQ(r->Size(), 32);
    // With an empty password the register starts as the basic seed itself.
    uint32_t reg = static_cast<uint32_t>(DefaultBasicSeed);
    const Bytes got = Draw(*r, 16);
    // Read forwards, unlike the shift register's output: TRandom puts its first byte at index 0.
    // The product wraps modulo 2^32, and only the top byte of each step is given out.
    for (uint8_t b : got) {
        reg = reg * 134775813u + 1u;
        EXPECT_EQ(b, reg >> 24);
    }
    // Password bytes are added into the register's little-endian bytes (i mod 4).
    TRef<TRandom> p = TRandom::Create(std::string("\x01\x02\x03\x04\x10", 5), 32, false, nullptr);
    // The fifth byte 0x10 wraps onto the lowest one, 0x01 + 0x10 = 0x11. The basic seed has no
    // part in this value.
    reg = 0x04030211u;
    const Bytes first = Draw(*p, 1);
    EXPECT_EQ(first[0], (reg * 134775813u + 1u) >> 24);
}

TEST_F(RngTest, SameSeedGivesSameBytesAndOtherSeedsDiffer) {
    for (bool lfsr : {false, true}) {
        // The return type is spelled out because the two branches return different TRef types.
        auto make = [lfsr](const std::string& pw, bool randomize) -> TRef<TRandom> {
            if (lfsr) return TRandom_LFSR::Create(pw, 2032, randomize, nullptr);
            return TRandom::Create(pw, 32, randomize, nullptr);
        };
        TRef<TRandom> a = make("secret", false);
        TRef<TRandom> b = make("secret", false);
        TRef<TRandom> c = make("secreT", false);
        const Bytes first = Draw(*a, 64);
        EXPECT_EQ(first, Draw(*b, 64));
        EXPECT_NE(first, Draw(*c, 64));
        // A length of -1 must not lead to the password's stream, which b is given again on the
        // next line.
        a->Seed(nullptr, -1);
        b->Seed("secret", 6);
        EXPECT_NE(Draw(*a, 64), Draw(*b, 64)) << lfsr;
        // Seeding with no bytes uses the basic seed alone.
        a->SetBasicSeed(12345);
        b->SetBasicSeed(12345);
        // Both generators hold different states here, so equal draws afterwards show that Seed
        // replaces the old state instead of adding to it. The text "ignored" has no effect because
        // its length is given as 0.
        a->Seed(nullptr, 0);
        b->Seed("ignored", 0);
        EXPECT_EQ(Draw(*a, 32), Draw(*b, 32));
    }
}

TEST_F(RngTest, BufferFillsFromItsLastByte) {
    TRef<TRandom_LFSR> whole = TRandom_LFSR::Create("order", 2032, false, nullptr);
    TRef<TRandom_LFSR> single = TRandom_LFSR::Create("order", 2032, false, nullptr);
    const Bytes ten = Draw(*whole, 10);
    // The first byte generated is ten[9], so the single draws are matched from the end down.
    for (int i = 9; i >= 0; --i) EXPECT_EQ(ten[static_cast<size_t>(i)], Draw(*single, 1)[0]) << i;
}

TEST_F(RngTest, IntRangesAndCount) {
    TRef<TRandom_LFSR> raw = TRandom_LFSR::Create("int", 2032, false, nullptr);
    TRef<TRandom_LFSR> twin = TRandom_LFSR::Create("int", 2032, false, nullptr);
    const Bytes b = Draw(*twin, 4);
    // Range 0 returns the four buffer bytes as a little-endian number over the full int32 range.
    // The casts to uint32_t keep the shift by 24 from reaching the sign bit of an int.
    const auto expected = static_cast<int32_t>(b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                               (uint32_t{b[3]} << 24));
    EXPECT_EQ(raw->Int(0), expected);

    struct Case {
        int32_t Range;
        int32_t Low;
        int32_t High;
    };
    // Both ends are inclusive: 9 gives 0 to 9, and -9 gives -9 to 9.
    for (const Case& c : {Case{9, 0, 9}, Case{-9, -9, 9}, Case{1, 0, 1}, Case{INT32_MAX, 0, INT32_MAX}}) {
        TRef<TRandom_LFSR> r = TRandom_LFSR::Create("range", 2032, false, nullptr);
        bool negative = false;
        for (int i = 0; i < 200; ++i) {
            const int32_t before = r->Count();
            const int32_t v = r->Int(c.Range);
            ASSERT_GE(v, c.Low);
            ASSERT_LE(v, c.High);
            // Each ranged call uses up eight bytes, so it moves the stream on by more than the
            // four bytes of its result.
            ASSERT_EQ(r->Count(), before + 8);
            negative = negative || v < 0;
        }
        // A negative range must give at least one negative value in 200 calls; the fixed password
        // makes this outcome repeatable.
        EXPECT_EQ(negative, c.Range < 0) << c.Range;
    }
}

TEST_F(RngTest, StateCopiesAGenerator) {
    for (bool lfsr : {false, true}) {
        TRef<TRandom> a = lfsr ? TRef<TRandom>(TRandom_LFSR::Create("one", 2032, false, nullptr))
                               : TRandom::Create("one", 32, false, nullptr);
        TRef<TRandom> b = lfsr ? TRef<TRandom>(TRandom_LFSR::Create("two", 128, false, nullptr))
                               : TRandom::Create("two", 32, false, nullptr);
        // Moves a away from its freshly seeded position, so the copy matches only if the position
        // and the count travel with the register.
        Draw(*a, 37);
        a->SetBasicSeed(777);
        // Takes over the size too: the shift register b starts with 128 bits and must end with
        // 2032.
        b->SetState(a->State());
        EXPECT_EQ(b->Size(), a->Size());
        EXPECT_EQ(b->Count(), a->Count());
        EXPECT_EQ(b->BasicSeed(), 777);
        EXPECT_EQ(Draw(*a, 300), Draw(*b, 300)) << lfsr;
    }
}

std::u16string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    // A text that no case expects, so a call that raises nothing fails the comparison and shows
    // why.
    return u"(nothing raised)";
}

TEST_F(RngTest, AlteredOrProtectedStatesAreRefused) {
    TRef<TRandom_LFSR> a = TRandom_LFSR::Create("state", 2032, false, nullptr);
    const std::string good = a->State();
    const std::string bytes = FormatTextToBytes(good, 4196);
    auto encoded = [](std::string b) { return BytesToFormatText(b, 4196); };

    std::string altered = bytes;
    altered[10] = static_cast<char>(altered[10] ^ 1);
    // The last two bytes hold the flags, low byte first, and lie outside the checked range. These
    // two variants therefore keep a valid check and must be refused for their flags.
    std::string lowFlags = bytes;
    lowFlags[lowFlags.size() - 1] = 0;  // flags 0
    std::string highFlags = bytes;
    highFlags[highFlags.size() - 1] = 2;  // flags 512 + 0
    std::string badLast = bytes;
    badLast[bytes.size() - 8] = 100;  // FLast beyond the register
    const size_t checkAt = badLast.size() - 4;
    // The check is computed again over everything but the last four bytes, complemented and stored
    // low byte first, so a stale check cannot be what refuses this state.
    const uint16_t check = static_cast<uint16_t>(~UpdateCRC16(0xFFFF, badLast.data(), static_cast<int32_t>(checkAt)));
    badLast[checkAt] = static_cast<char>(check & 0xFF);
    badLast[checkAt + 1] = static_cast<char>(check >> 8);

    TRef<TRandom_LFSR> protector = TRandom_LFSR::Create("guard", 128, false, nullptr);
    TRef<TRandom_LFSR> guarded = TRandom_LFSR::Create("state", 2032, false, protector.Get());
    const std::string protectedState = guarded->State();

    struct Case {
        std::string Text;
        std::u16string Expected;
    };
    const Case cases[] = {
        {encoded(altered), u"Invalid Random Data detected."},
        {encoded(lowFlags), u"Invalid Random Data detected."},
        {encoded(highFlags), u"Invalid Random Data detected."},
        {encoded(badLast), u"Invalid Random Data detected."},
        {encoded(bytes.substr(0, 3)), u"Invalid Random Data detected."},
        {protectedState, u"Random Data are protected."},
    };
    for (const Case& c : cases) {
        TRef<TRandom_LFSR> target = TRandom_LFSR::Create("target", 2032, false, nullptr);
        EXPECT_EQ(ErrorText([&] { target->SetState(c.Text); }), c.Expected);
    }

    // With the same protection attached the protected state is accepted.
    TRef<TRandom_LFSR> protector2 = TRandom_LFSR::Create("guard", 128, false, nullptr);
    // A separate protector object built from the same password is enough, and the reader's own
    // 64-bit size gives way to the stored 2032.
    TRef<TRandom_LFSR> reader = TRandom_LFSR::Create("other", 64, false, protector2.Get());
    reader->SetState(protectedState);
    EXPECT_EQ(reader->Size(), 2032);
    EXPECT_EQ(FormatTextToBytes(protectedState, 4196).back(), 1);  // flags 257, high byte 1
}

TEST_F(RngTest, StreamFormIsNameLengthAndWrappedState) {
    struct Case {
        bool Lfsr;
        std::string Name;
    };
    for (const Case& c : {Case{true, "LFSR"}, Case{false, "Random"}}) {
        TRef<TRandom> r = c.Lfsr ? TRef<TRandom>(TRandom_LFSR::Create("s", 2032, false, nullptr))
                                 : TRandom::Create("s", 32, false, nullptr);
        platform::TMemoryStream stream;
        r->SaveToStream(&stream);
        const std::string all(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
        ASSERT_EQ(all.substr(0, c.Name.size()), c.Name);
        const std::string hex = all.substr(c.Name.size(), 4);
        EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char ch) { return std::isxdigit(ch) && !std::islower(ch); }));
        EXPECT_EQ(all.substr(c.Name.size() + 4, 2), "\r\n");
        // Skips the four length digits and the line break; the length counts only what follows,
        // with the line breaks inside it.
        const std::string text = all.substr(c.Name.size() + 6);
        EXPECT_EQ(static_cast<size_t>(std::stoi(hex, nullptr, 16)), text.size());
        EXPECT_EQ(text, InsertLineBreaks(RemoveLineBreaks(text), 64));
        if (c.Lfsr) {
            // The five line breaks add 10 characters to the 376, and 386 is 0x182; the short last
            // line has no break after it.
            EXPECT_EQ(hex, "0182");  // 282 state bytes: 376 characters in 5 full lines and 56
            EXPECT_EQ(text.substr(64, 2), "\r\n");
        }

        TRef<TRandom> copy = c.Lfsr ? TRef<TRandom>(TRandom_LFSR::Create("t", 32, false, nullptr))
                                    : TRandom::Create("t", 32, false, nullptr);
        // Saving leaves the position at the end, so it must go back to the start before loading.
        stream.SetPosition(0);
        copy->LoadFromStream(&stream);
        EXPECT_EQ(Draw(*r, 50), Draw(*copy, 50));
    }
}

TEST_F(RngTest, LoadFromStreamRefusesOtherClassesAndBadLengths) {
    TRef<TRandom> plain = TRandom::Create("s", 32, false, nullptr);
    platform::TMemoryStream stream;
    plain->SaveToStream(&stream);
    stream.SetPosition(0);
    TRef<TRandom_LFSR> lfsr = TRandom_LFSR::Create("t", 2032, false, nullptr);
    // The stream starts with "Random" where this class looks for "LFSR".
    EXPECT_THROW(lfsr->LoadFromStream(&stream), platform::EAbort);

    platform::TMemoryStream bad;
    // The name matches, but G is not a hexadecimal digit, so reading the length fails.
    bad.WriteBuffer("LFSR00G1\r\nabc", 13);
    bad.SetPosition(0);
    EXPECT_THROW(lfsr->LoadFromStream(&bad), platform::EConversionError);

    platform::TMemoryStream shortStream;
    // Ends in the middle of the class name.
    shortStream.WriteBuffer("LF", 2);
    shortStream.SetPosition(0);
    EXPECT_THROW(lfsr->LoadFromStream(&shortStream), platform::Exception);
}

TEST_F(RngTest, FileFormRoundTrips) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qr4rng_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "state.rng").string();
    {
        TRef<TRandom_LFSR> a = TRandom_LFSR::Create("file", 1232, false, nullptr);
        Draw(*a, 3);
        a->SaveToFile(file);
        TRef<TRandom_LFSR> b = TRandom_LFSR::Create("other", 32, false, nullptr);
        b->LoadFromFile(file);
        EXPECT_EQ(b->Size(), 1232);
        EXPECT_EQ(Draw(*a, 40), Draw(*b, 40));
    }
    std::filesystem::remove_all(dir);
}

TEST_F(RngTest, GeneratorAsAProtection) {
    const Bytes plain = [] {
        Bytes b(5000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }();
    TRef<TRandom_LFSR> key = TRandom_LFSR::Create("stream key", 2032, false, nullptr);
    Bytes data = plain;
    key->CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paEncode);
    EXPECT_NE(data, plain);
    // The keystream is the generator's output from the password seed.
    TRef<TRandom_LFSR> twin = TRandom_LFSR::Create("stream key", 2032, false, nullptr);
    // Drawn as 4096 and then 904 bytes because CodeBuffer takes its keystream in such pieces and
    // each piece is filled from its end. One draw of 5000 would put the bytes in other places:
    // data[0] is combined with the 4096th byte generated, not the 5000th.
    Bytes stream = Draw(*twin, 4096);
    Bytes rest = Draw(*twin, 904);
    stream.insert(stream.end(), rest.begin(), rest.end());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(data[i], plain[i] ^ stream[i]) << i;
    // Decoding with the same object works without a new Seed call, so CodeBuffer must start from
    // the password seed each time.
    key->CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paDecode);
    EXPECT_EQ(data, plain);

    Bytes calc = plain;
    // In paCalc mode the buffer is left unchanged.
    key->CodeBuffer(calc.data(), static_cast<int32_t>(calc.size()), paCalc);
    EXPECT_EQ(calc, plain);

    // A chained protection scrambles the generator's own output.
    TRef<TRandom_LFSR> chained = TRandom_LFSR::Create("pw", 2032, false, key.Get());
    TRef<TRandom_LFSR> bare = TRandom_LFSR::Create("pw", 2032, false, nullptr);
    EXPECT_NE(Draw(*chained, 32), Draw(*bare, 32));
}

}  // namespace
}  // namespace qr4
