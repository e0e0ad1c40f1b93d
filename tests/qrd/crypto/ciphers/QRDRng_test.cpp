/*
 * Checks the random generators and the protection layer they share, using fixed passwords so that
 * two separately created generators can be compared byte by byte. The generator tests draw bytes,
 * turn state into text, a stream or a file, load it into a generator created differently, and then
 * require both to continue with equal output. The protection tests encode and decode strings,
 * buffers, streams and files, partly through a small counting class that can be told to fail.
 * Drawing advances a generator, so each comparison depends on both sides having consumed the same
 * number of bytes beforehand.
 */
#include "qrd/crypto/ciphers/QRDRng.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/ciphers/QRDCryStringFormats.h"
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

namespace qrd {
namespace {

// Exception text is wide, so it is converted to UTF-8 to be compared with the plain literals in
// the tests.
std::string Message(const platform::Exception& e) { return platform::WideToUtf8(e.Message()); }

// Advances the generator by size bytes. The buffer starts as zeros, so equal results mean equal
// generator output and not leftover memory.
std::string Draw(TRandom& rng, int size) {
    std::string s(static_cast<std::size_t>(size), '\0');
    rng.Buffer(s.data(), size);
    return s;
}

// A fresh folder under the temporary directory, removed with the fixture.
class RngTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the path has to be a mutable
        // string, and it holds the real folder name only after the call succeeds.
        std::string pattern = (std::filesystem::temp_directory_path() / "QRDRngXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
    }
    // GoogleTest runs this even when SetUp fails fatally. FFolder is then still empty, and
    // remove_all treats a path that does not exist as nothing to remove.
    void TearDown() override { std::filesystem::remove_all(FFolder); }
    std::string PathOf(const std::string& name) const { return (FFolder / name).string(); }

    std::filesystem::path FFolder;
};

// ---- Register sizes and output --------------------------------------------------

TEST(RandomLFSR, AssignSizeChoosesRow) {
    // The expected last value is the index of the final register byte, size / 8 - 1: 2032 bits are
    // 254 bytes, giving 253, and 1232 bits are 154 bytes, giving 153.
    struct Row {
        int requested;
        int size;
        int last;
        bool routine128;
    };
    // A request is rounded down to the nearest supported length: 2031 gives 1232, 33 gives 32, and
    // 5000 is capped at 2032. Requests below the smallest length, 32, do not round up to it but
    // fall back to 128, as 20, 0 and -7 show.
    const Row rows[] = {
        {2032, 2032, 253, false}, {130, 128, 15, true}, {0, 128, 15, true},   {20, 128, 15, true},
        {5000, 2032, 253, false}, {32, 32, 3, false},   {33, 32, 3, false},   {-7, 128, 15, true},
        {2031, 1232, 153, false}, {128, 128, 15, true}, {129, 128, 15, true},
    };
    for (const Row& row : rows) {
        auto rng = TRandom_LFSR::Create("pw", 64, false, nullptr);
        rng->AssignSize(row.requested);
        EXPECT_EQ(rng->Size(), row.size) << row.requested;
        EXPECT_EQ(rng->Last(), row.last) << row.requested;
        EXPECT_EQ(rng->UsesRoutine128(), row.routine128) << row.requested;
    }
    // The length table runs from index 0 to LengthCount - 1, so these two calls pin its first and
    // last entries.
    EXPECT_EQ(TRandom_LFSR::RegisterLength(0), 32);
    EXPECT_EQ(TRandom_LFSR::RegisterLength(TRandom_LFSR::LengthCount - 1), 2032);

    auto base = TRandom::Create("pw", 500, false, nullptr);
    EXPECT_EQ(base->Size(), 32);  // the base generator is always 32 bits
}

TEST(RandomLFSR, SamePasswordSameBytesUntilClockSeed) {
    for (int size : {32, 128, 2032}) {
        auto a = TRandom_LFSR::Create("password", size, false, nullptr);
        auto b = TRandom_LFSR::Create("password", size, false, nullptr);
        EXPECT_EQ(Draw(*a, 300), Draw(*b, 300)) << size;
        auto c = TRandom_LFSR::Create("passwore", size, false, nullptr);
        // A new generator is created for the comparison because a has already moved on by 300
        // bytes. The two passwords differ only in their last letter.
        EXPECT_NE(Draw(*c, 300), Draw(*TRandom_LFSR::Create("password", size, false, nullptr), 300)) << size;

        // Both generators are in the same state here, having drawn the same 300 bytes, so the
        // difference below can only come from this seeding call.
        a->Seed(nullptr, -1);
        b->Seed(nullptr, -1);
        EXPECT_NE(Draw(*a, 64), Draw(*b, 64)) << size;
    }
    auto a = TRandom::Create("password", 32, false, nullptr);
    auto b = TRandom::Create("password", 32, false, nullptr);
    EXPECT_EQ(Draw(*a, 100), Draw(*b, 100));
}

TEST(RandomLFSR, OneCallHoldsGeneratedBytesReversed) {
    for (int size : {128, 2032}) {
        auto whole = TRandom_LFSR::Create("pw", size, false, nullptr);
        auto bytewise = TRandom_LFSR::Create("pw", size, false, nullptr);
        auto split = TRandom_LFSR::Create("pw", size, false, nullptr);

        std::string generated;
        // Single-byte calls have nothing to reverse, so this string holds the bytes in true
        // generation order and serves as the reference.
        for (int i = 0; i < 16; ++i) generated += Draw(*bytewise, 1);

        std::string one = Draw(*whole, 16);
        std::reverse(one.begin(), one.end());
        EXPECT_EQ(one, generated) << size;

        std::string first = Draw(*split, 10);
        std::string second = Draw(*split, 6);
        // Each part is reversed on its own before joining; reversing the joined string would put
        // the second call's bytes first.
        std::reverse(first.begin(), first.end());
        std::reverse(second.begin(), second.end());
        EXPECT_EQ(first + second, generated) << size;
        // The count runs on across calls: 10 + 6 bytes give 16.
        EXPECT_EQ(split->Count(), 16);
    }
}

TEST(RandomLFSR, RoutinesAgreeOverManyBytes) {
    // The 128-bit routine wraps the same way as the general one: a long run
    // of single bytes equals one long call reversed.
    auto a = TRandom_LFSR::Create("wrap", 128, false, nullptr);
    auto b = TRandom_LFSR::Create("wrap", 128, false, nullptr);
    std::string generated;
    // The 128-bit register holds 16 bytes, so 100 bytes pass its end six times, here between calls
    // and below inside a single call.
    for (int i = 0; i < 100; ++i) generated += Draw(*a, 1);
    std::string one = Draw(*b, 100);
    std::reverse(one.begin(), one.end());
    EXPECT_EQ(one, generated);
}

TEST(Random, IntStaysInRange) {
    struct Row {
        int32_t range;
        int32_t low;
        int32_t high;
    };
    // Both bounds are inclusive, so a range of 1 may return 0 or 1. A negative range is symmetric:
    // -10 allows -10 to 10. INT32_MIN has no positive counterpart in 32 bits, so its row accepts
    // the whole int32_t range.
    const Row rows[] = {{10, 0, 10}, {-10, -10, 10}, {1, 0, 1}, {INT32_MAX, 0, INT32_MAX},
                        {INT32_MIN, INT32_MIN, INT32_MAX}};
    for (const Row& row : rows) {
        auto rng = TRandom_LFSR::Create("ints", 128, false, nullptr);
        for (int i = 0; i < 200; ++i) {
            const int32_t v = rng->Int(row.range);
            EXPECT_GE(v, row.low) << row.range;
            EXPECT_LE(v, row.high) << row.range;
        }
    }
}

// ---- State text, streams and files -----------------------------------------------

TEST(RandomState, RoundTripRestoresGenerator) {
    std::vector<std::shared_ptr<TRandom>> sources = {TRandom_LFSR::Create("state", 2032, false, nullptr),
                                                     TRandom_LFSR::Create("state", 128, false, nullptr),
                                                     TRandom::Create("state", 32, false, nullptr)};
    for (auto& source : sources) {
        // The seed and the 37 drawn bytes move the source away from its freshly created state, so
        // a restore that ignored the seed or the position would show up below.
        source->SetBasicSeed(0x12345678);
        Draw(*source, 37);
        const std::string state = source->State();

        // The target has the source's class but another password, and for the LFSR class another
        // requested size, so the matches below have to come from the loaded state.
        std::shared_ptr<TRandom> target = source->ClassName() == "TRandom"
                                              ? TRandom::Create("other", 32, false, nullptr)
                                              : std::shared_ptr<TRandom>(TRandom_LFSR::Create("other", 40, false, nullptr));
        target->SetState(state);
        EXPECT_EQ(target->Size(), source->Size());
        EXPECT_EQ(target->Count(), source->Count());
        EXPECT_EQ(target->BasicSeed(), 0x12345678);
        // The state text was taken before this draw, and taking it did not advance the source, so
        // both sides continue from the same point.
        EXPECT_EQ(Draw(*target, 64), Draw(*source, 64)) << source->ClassName();
    }
}

TEST(RandomState, EveryChangedCharacterIsDetected) {
    auto rng = TRandom_LFSR::Create("state", 2032, false, nullptr);
    const std::string state = rng->State();
    ASSERT_EQ(state.size() % 4, 0u);
    ASSERT_EQ(state.find('='), std::string::npos);  // no padding: every bit counts
    // The last four characters carry the flags word, whose bits 1-7 are not
    // checked (any value in 256-511 is accepted); every character before them
    // is covered by the checksum or the layout.
    for (std::size_t i = 0; i + 4 < state.size(); ++i) {
        // The first replacement is 'A', or 'B' where an 'A' already stands, so the text really
        // changes at that position.
        for (const char replacement : {static_cast<char>(state[i] == 'A' ? 'B' : 'A'), '~'}) {
            std::string changed = state;
            changed[i] = replacement;
            auto target = TRandom_LFSR::Create("x", 128, false, nullptr);
            // Damage may surface at two levels: the text conversion can reject the character with
            // EStringFormat, or the decoded data can fail its own checks with ERandom. Either is
            // accepted, but a normal return is a failure.
            try {
                target->SetState(changed);
                ADD_FAILURE() << "position " << i;
            } catch (const ERandom& e) {
                EXPECT_EQ(Message(e), "Invalid Random Data detected.");
            } catch (const EStringFormat&) {
            }
        }
    }
}

TEST(RandomState, RefusesStatesThatDoNotFit) {
    auto lfsr = TRandom_LFSR::Create("state", 128, false, nullptr);
    auto base = TRandom::Create("state", 32, false, nullptr);
    struct Row {
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {base->State(), "Invalid Random Data detected."},  // another layout
        {"AAAA", "Invalid Random Data detected."},         // flags 0
        {"", "Invalid Random Data detected."},
    };
    // One generator takes all the rows, so a refused state must also leave it able to refuse the
    // next one in the same way.
    for (const Row& row : rows) {
        try {
            lfsr->SetState(row.text);
            ADD_FAILURE() << row.text;
        } catch (const ERandom& e) {
            EXPECT_EQ(Message(e), row.message);
        }
    }
}

TEST(RandomState, ProtectedStateNeedsItsProtection) {
    auto guard = TRandom::Create("guard", 32, false, nullptr);
    auto source = TRandom_LFSR::Create("state", 128, false, guard);
    const std::string state = source->State();
    const std::string plain = TRandom_LFSR::Create("state", 128, false, nullptr)->State();
    // Only the text from the ninth character on is compared, so a difference confined to the first
    // eight would not satisfy this check.
    EXPECT_NE(state.substr(8), plain.substr(8));

    // Without a protection the state is refused with its own message, which lets a caller tell
    // protected data from damaged data.
    auto unguarded = TRandom_LFSR::Create("x", 128, false, nullptr);
    try {
        unguarded->SetState(state);
        FAIL();
    } catch (const ERandom& e) {
        EXPECT_EQ(Message(e), "Random Data are protected.");
    }

    // The guard is a new object with the same password. Decoding therefore depends on an
    // equivalent protection, not on the instance that encoded the state.
    auto target = TRandom_LFSR::Create("x", 128, false, TRandom::Create("guard", 32, false, nullptr));
    target->SetState(state);
    EXPECT_EQ(Draw(*target, 32), Draw(*source, 32));
}

TEST_F(RngTempFolder, RandomSavesAndLoadsStreamsAndFiles) {
    auto source = TRandom_LFSR::Create("saved", 2032, false, nullptr);
    Draw(*source, 5);

    platform::TMemoryStream stream;
    source->SaveToStream(stream);
    const std::string saved(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    // Stops the test here when the header is incomplete, since substr throws for a start position
    // beyond the end of the string.
    ASSERT_GE(saved.size(), 10u);
    EXPECT_EQ(saved.substr(0, 4), "LFSR");
    EXPECT_EQ(saved.substr(8, 2), "\r\n");
    // The header is ten bytes: the tag, four hexadecimal digits and a line break. The digits give
    // the length of everything after it, line breaks included, so a total of 266 bytes would be
    // written as 0100.
    EXPECT_EQ(std::stoi(saved.substr(4, 4), nullptr, 16), static_cast<int>(saved.size() - 10));
    EXPECT_EQ(saved.substr(10 + 64, 2), "\r\n");  // lines of 64 characters
    EXPECT_EQ(saved.substr(saved.size() - 2), "\r\n");

    auto loaded = TRandom_LFSR::Create("other", 32, false, nullptr);
    // Saving leaves the position at the end of the stream, so it is rewound before loading.
    stream.SetPosition(0);
    loaded->LoadFromStream(stream);
    EXPECT_EQ(Draw(*loaded, 40), Draw(*source, 40));

    // Another generator class aborts silently.
    auto base = TRandom::Create("other", 32, false, nullptr);
    stream.SetPosition(0);
    EXPECT_THROW(base->LoadFromStream(stream), platform::EAbort);

    const std::string file = PathOf("state.rng");
    // The file stores the state after the 40 bytes drawn above, which is also where the source
    // continues in the comparison below.
    source->SaveToFile(file);
    auto fromFile = TRandom_LFSR::Create("other", 32, false, nullptr);
    fromFile->LoadFromFile(file);
    EXPECT_EQ(Draw(*fromFile, 40), Draw(*source, 40));
}

// ---- Protection framework ----------------------------------------------------

TEST(Protection, RandomCodesAnsiStringsBothWays) {
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    for (const int format : {4196, 16, 21845}) {
        auto rng = TRandom::Create("secret", 32, false, nullptr);
        const std::string encoded = rng->CodeAnsiString(plain, paEncode, format);
        // Undoing only the text format must not reveal the plain text, which shows that the bytes
        // were coded as well as reformatted.
        EXPECT_NE(ConvertFromStringFormat(encoded, format), plain);
        // The object that encoded also decodes, with no reset in between, so coding a string must
        // not depend on how much was coded before.
        EXPECT_EQ(rng->CodeAnsiString(encoded, paDecode, format), plain) << format;

        // The password is case-sensitive: a different first letter is enough to spoil the
        // decoding.
        auto other = TRandom::Create("Secret", 32, false, nullptr);
        EXPECT_NE(other->CodeAnsiString(encoded, paDecode, format), plain);
    }
    auto lfsr = TRandom_LFSR::Create("secret", 2032, false, nullptr);
    EXPECT_EQ(lfsr->CodeAnsiString(lfsr->CodeAnsiString(plain, paEncode, -1), paDecode, -1), plain);
    EXPECT_EQ(lfsr->CodeAnsiString("", paEncode, -1), "");
}

TEST(Protection, ChainedProtectionsDecodeInReverse) {
    auto inner = TRandom::Create("inner", 32, false, nullptr);
    // With inner attached to outer, decoding has to undo the effect of both, and to do so across a
    // chunk border in the text below.
    auto outer = TRandom_LFSR::Create("outer", 128, false, inner);
    const std::string plain(5000, 'x');  // more than one chunk
    const std::string encoded = outer->CodeAnsiString(plain, paEncode, 4196);
    EXPECT_EQ(outer->CodeAnsiString(encoded, paDecode, 4196), plain);
}

TEST(Protection, CircularChainsAreRefused) {
    auto a = TRandom::Create("a", 32, false, nullptr);
    auto b = TRandom::Create("b", 32, false, nullptr);
    auto c = TRandom::Create("c", 32, false, nullptr);
    // Builds the chain a to b to c. The loop then offers a as protection to c, which would close a
    // ring of three, to b, a ring of two, and to a itself.
    a->SetProtection(b);
    b->SetProtection(c);
    for (auto* target : {c.get(), b.get(), a.get()}) {
        try {
            target->SetProtection(a);
            FAIL();
        } catch (const EProtection& e) {
            EXPECT_EQ(Message(e), "Circular Protection detected, Protection Object is invalid.");
        }
    }
    // A refused assignment leaves the earlier links in place: b still points to c, and c still has
    // no protection.
    EXPECT_EQ(a->Protection(), b);
    EXPECT_EQ(b->Protection(), c);
    EXPECT_EQ(c->Protection(), nullptr);

    // Chaining A to B and then B to A.
    auto x = TRandom::Create("x", 32, false, nullptr);
    auto y = TRandom::Create("y", 32, false, nullptr);
    x->SetProtection(y);
    EXPECT_THROW(y->SetProtection(x), EProtection);
    x->SetProtection(y);  // unchanged value: nothing happens
    // Clearing this link opens the chain, so the opposite assignment that threw above is now
    // accepted.
    x->SetProtection(nullptr);
    y->SetProtection(x);  // no longer circular
}

// Counts the framework's calls and fails on request.
class CountingProtection : public TProtection {
public:
    void BeginAction(TPAction) override { ++Begins; }
    void EndAction(TPAction) override { ++Ends; }
    // A requested failure throws before any byte is changed or counted. XOR with a constant is its
    // own inverse, so encoding and decoding share one path, while paCalc counts the bytes and
    // leaves the buffer alone.
    void ProcessBuffer(void* Buffer, int Size, TPAction Action) override {
        if (Fail) throw EProtection(u"failed");
        if (Action != paCalc)
            for (int i = 0; i < Size; ++i) static_cast<uint8_t*>(Buffer)[i] ^= 0x5A;
        Processed += Size;
    }
    // These totals are not reset between calls, so the tests compare them with running sums.
    int Begins = 0, Ends = 0, Processed = 0;
    bool Fail = false;
};

TEST(Protection, CodeBufferAndStreamAlwaysEndTheAction) {
    CountingProtection p;
    uint8_t data[8] = {};
    EXPECT_EQ(p.CodeBuffer(data, 8, paEncode), 8);
    EXPECT_EQ(data[0], 0x5A);
    p.Fail = true;
    EXPECT_THROW(p.CodeBuffer(data, 8, paEncode), EProtection);
    // Both calls began and ended an action, although the second one threw in between. Cleanup in
    // EndAction can therefore rely on being reached after a failure in ProcessBuffer.
    EXPECT_EQ(p.Begins, 2);
    EXPECT_EQ(p.Ends, 2);

    platform::TMemoryStream stream;
    stream.WriteBuffer(data, 8);
    EXPECT_THROW(p.CodeStream(&stream, nullptr, -1, paEncode), EProtection);
    EXPECT_EQ(p.Ends, 3);
}

struct ProgressLog {
    std::vector<std::pair<int64_t, int64_t>> calls;
    // Static so that it fits a plain function pointer; the log it writes to comes back through the
    // object argument.
    static void Record(void* object, int64_t current, int64_t maximal) {
        static_cast<ProgressLog*>(object)->calls.emplace_back(current, maximal);
    }
};

TEST(Protection, CodeStreamInPlaceCalcAndProgress) {
    EXPECT_EQ(ProgressHook().Proc, nullptr);  // unset by default
    ProgressLog log;
    // The hook is state shared beyond this test and keeps a raw pointer to the local log, so it
    // has to be cleared before the log goes out of scope.
    ProgressHook() = {&ProgressLog::Record, &log};

    CountingProtection p;
    platform::TMemoryStream stream;
    const std::string data(5000, '\x01');
    stream.WriteBuffer(data.data(), 5000);
    // A null destination means the stream is coded in place. Writing left the position at the end,
    // yet all 5000 bytes are expected to be coded, so a size of -1 covers the stream from its
    // start.
    p.CodeStream(&stream, nullptr, -1, paEncode);
    ProgressHook() = {};

    EXPECT_EQ(stream.Size(), 5000);
    EXPECT_TRUE(std::all_of(stream.Memory(), stream.Memory() + 5000, [](uint8_t b) { return b == (0x01 ^ 0x5A); }));
    // One report comes at the start, one after each chunk and a closing {0, 0}. The 5000 bytes
    // split into a chunk of 4096 and a rest of 904, which gives the two middle entries.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}};
    EXPECT_EQ(log.calls, expected);

    // paCalc reads and processes but writes nothing.
    platform::TMemoryStream dest;
    stream.SetPosition(0);
    p.CodeStream(&stream, &dest, -1, paCalc);
    EXPECT_EQ(dest.Size(), 0);
    // The in-place run and the paCalc run each processed 5000 bytes.
    EXPECT_EQ(p.Processed, 10000);

    // A null source does nothing.
    p.CodeStream(nullptr, &dest, -1, paEncode);
    // Still two actions, from the two runs above: a null source returns without even beginning
    // one.
    EXPECT_EQ(p.Begins, 2);
}

TEST_F(RngTempFolder, CodeFileToAnotherFileAndInPlace) {
    const std::string source = PathOf("plain.bin");
    const std::string coded = PathOf("coded.bin");
    const std::string content(6000, 'q');
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // CodeFile opens the file.
    std::ofstream(source, std::ios::binary) << content;
    std::ofstream(coded, std::ios::binary) << std::string(9000, 'z');  // longer: cut to the written length

    auto rng = TRandom_LFSR::Create("file", 128, false, nullptr);
    rng->CodeFile(source, coded, paEncode);
    EXPECT_EQ(std::filesystem::file_size(coded), 6000u);

    rng->CodeFile(coded, "", paDecode);  // blank destination: in place
    std::ifstream in(coded, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, content);

    // The names are compared exactly: another case is another file.
    const std::string upper = PathOf("PLAIN.bin");
    rng->CodeFile(source, upper, paEncode);
    EXPECT_TRUE(std::filesystem::exists(upper));
    EXPECT_EQ(std::filesystem::file_size(source), 6000u);
}

TEST(Protection, IdentityIsInvertedCRC16OfTheClassName) {
    // The CRC starts from 0x1234 and covers the seven letters of the name. Inverting promotes the
    // value to int and sets the upper bits, so the cast cuts it back to 16 bits: a CRC of 0x00FF
    // would give 0xFF00.
    EXPECT_EQ(TProtection::Identity("TRandom"),
              static_cast<uint16_t>(~CalcCRC16(0x1234, "TRandom", 7)));
    // The instance method agrees with the static one given the class name, so renaming a class
    // would change its identity.
    EXPECT_EQ(TRandom::Create("", 32, false, nullptr)->Identity(), TProtection::Identity("TRandom"));
    EXPECT_NE(TProtection::Identity("TRandom"), TProtection::Identity("TRandom_LFSR"));
}

}  // namespace
}  // namespace qrd
