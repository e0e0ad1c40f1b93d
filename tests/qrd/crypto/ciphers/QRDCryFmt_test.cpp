/*
 * Exercises the hexadecimal, Base64 and plain copy formats through their class descriptors, using
 * tables of inputs and expected results for encoding, decoding and validity checks. The tables run
 * through both the string overload and the pointer-and-length overload, so the two have to agree.
 * A later group compares the library formats with the foundation's own codec: short texts are
 * generated exhaustively from small alphabets, decoded both ways, and the result or exception of
 * either side becomes an Outcome string that can be compared. The fixture there holds the memory
 * manager through which decoded blocks are measured and freed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/crypto/ciphers/QRDCryFmt.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/foundation/QRDBlobLiterals.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

using namespace std::string_literals;

// The accessors are functions so that a case table can store them as plain pointers and fetch the
// descriptor only when the case runs.
const TCryFormatClass* HEX() { return TFormat_HEX::ClassRef(); }
const TCryFormatClass* MIME64() { return TFormat_MIME64::ClassRef(); }
const TCryFormatClass* Copy() { return TFormat_Copy::ClassRef(); }

// The bytes are in ascending order, so a suffix of the string ends with 0xFF. The counter is an
// int because an 8-bit one could never reach 256 and the loop would not end.
std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// Input and Expected are std::string, not const char*, so that zero bytes count. The table entries
// need the s suffix for the same reason: without it "\x00\xFF\x10" would end at its first byte.
struct CodecCase {
    const char* Name;
    const TCryFormatClass* (*Format)();
    std::string Input;
    std::string Expected;
};

// ---- Encode --------------------------------------------------------------------------

TEST(CryFormat, Encode) {
    // The "top bits" case reaches the last two symbols of the Base64 alphabet: FB FF BF splits
    // into the 6-bit values 62, 63, 62, 63, which are written "+/+/".
    const CodecCase cases[] = {
        {"hex", HEX, "\x01\xAB"s, "01AB"},
        {"hex empty", HEX, "", ""},
        {"hex zero and top", HEX, "\x00\xFF\x10"s, "00FF10"},
        {"mime abc", MIME64, "abc", "YWJj"},
        {"mime ab", MIME64, "ab", "YWI="},
        {"mime a", MIME64, "a", "YQ=="},
        {"mime empty", MIME64, "", ""},
        {"mime top bits", MIME64, "\xFB\xFF\xBF"s, "+/+/"},
        {"copy", Copy, "\x00\x01z"s, "\x00\x01z"s},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Format()->Encode(c.Input), c.Expected);
        EXPECT_EQ(c.Format()->Encode(c.Input.data(), static_cast<int>(c.Input.size())), c.Expected);
    }
    // A negative length gives an empty text and no exception, even with a valid pointer.
    EXPECT_EQ(HEX()->Encode("ab", -1), "");
    EXPECT_EQ(MIME64()->Encode("ab", -1), "");
}

// ---- Decode --------------------------------------------------------------------------

TEST(CryFormat, Decode) {
    // The first "$" discards what was decoded so far, including a half-read byte, and later ones
    // are skipped, so "12$34$56" leaves 34 56. Upper-case X acts as a digit worth 16: "0X" gives 0
    // * 16 + 16 = 0x10. In Base64 a single symbol carries 6 bits, too few for a byte, so "Y"
    // decodes to nothing, while "YQ" holds 12 bits and yields one byte even without padding.
    const CodecCase cases[] = {
        {"hex lower case", HEX, "01ab", "\x01\xAB"s},
        {"hex lone nibble", HEX, "01A", "\x01"s},
        {"hex restart", HEX, "12$34", "\x34"s},
        {"hex later restart ignored", HEX, "12$34$56", "\x34\x56"s},
        {"hex restart drops a pending nibble", HEX, "1$23", "\x23"s},
        {"hex X as low digit", HEX, "0X", "\x10"s},
        {"hex empty", HEX, "", ""},
        {"mime with blank", MIME64, "YW Jj", "abc"},
        {"mime stops at =", MIME64, "YWI=xx", "ab"},
        {"mime short group", MIME64, "YQ", "a"},
        {"mime single value", MIME64, "Y", ""},
        {"mime skips unknown", MIME64, "Y!W@J#j\r\n", "abc"},
        {"mime empty", MIME64, "", ""},
        {"copy", Copy, "\x00\x01z"s, "\x00\x01z"s},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Format()->Decode(c.Input), c.Expected);
        EXPECT_EQ(c.Format()->Decode(c.Input.data(), static_cast<int>(c.Input.size())), c.Expected);
    }
}

// Decoding is stricter than IsValid, which accepts blanks, brackets and line ends. In "0x1F" it is
// the lower-case x that is refused, since only the upper-case X passes as a digit.
TEST(CryFormat, HexDecodeRefusesTolerated) {
    const char* texts[] = {"12 34", "(01)", "0x1F", "g0", "01\r\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
            HEX()->Decode(text);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining texts; FAIL
            // would leave the test at the first one.
            ADD_FAILURE() << "no exception";
        } catch (const ECryException& e) {
            EXPECT_EQ(e.Message(), u"Input is not an valid HEX format.");
        }
    }
}

// With X worth 16, a high digit X makes 16 * 16 = 256, which no byte can hold. The outcome is an
// arithmetic error, not the format error of the test above. "01X0" shows that a good byte before
// it makes no difference.
TEST(CryFormat, HexDecodeXAsHighDigitIsARangeError) {
    const char* texts[] = {"X0", "01X0"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
            HEX()->Decode(text);
            ADD_FAILURE() << "no exception";
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
            EXPECT_EQ(e.Message(), u"Range check error");
        }
    }
}

TEST(CryFormat, RoundTripsEveryByte) {
    const std::string bytes = AllBytes();
    for (const TCryFormatClass* format : {HEX(), MIME64(), Copy()}) {
        SCOPED_TRACE(std::string(format->Name));
        // The sizes cover the three ways a Base64 text can end: 256 and 1 leave one byte over
        // after groups of three, 254 leaves two, and 255 leaves none.
        for (std::size_t size : {std::size_t{256}, std::size_t{255}, std::size_t{254}, std::size_t{1}}) {
            const std::string tail = bytes.substr(256 - size);
            EXPECT_EQ(format->Decode(format->Encode(tail)), tail) << size;
        }
    }
}

// ---- IsValid -------------------------------------------------------------------------

TEST(CryFormat, IsValid) {
    // Texts are judged by their characters alone, so an empty text or one made only of punctuation
    // is valid for hex. The zero-byte case relies on the s suffix to have length 2.
    const struct {
        const char* Name;
        const TCryFormatClass* (*Format)();
        std::string Text;
        bool Valid;
    } cases[] = {
        {"hex tolerated set", HEX, "(01 AB)", true},
        {"hex empty", HEX, "", true},
        {"hex punctuation", HEX, "{0x1F,\"ab\";h-H_/\\*+:[]'}\t\r\n", true},
        {"hex foreign letter", HEX, "0G", false},
        {"hex zero byte", HEX, "0\x00"s, false},
        {"mime text", MIME64, "YWJj YWI=", true},
        {"mime tolerated set", MIME64, "$(){}[],;:-_\\*\"'\t\r\n", true},
        {"mime exclamation", MIME64, "YW!", false},
        {"copy anything", Copy, "\x00\xFF"s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Format()->IsValid(c.Text), c.Valid);
        EXPECT_EQ(c.Format()->IsValid(c.Text.data(), static_cast<int>(c.Text.size())), c.Valid);
    }
    // The copy format accepts all the contents tried above, but a negative size is still invalid.
    EXPECT_FALSE(Copy()->IsValid("a", -1));
    // Acceptable to IsValid, refused by Decode.
    EXPECT_THROW(HEX()->Decode("(01 AB)"), ECryException);
}

// ---- Classes -------------------------------------------------------------------------

TEST(CryFormat, ClassReferences) {
    // The comparisons are on descriptor addresses: a null format falls back to the copy format,
    // and other descriptors come back unchanged.
    EXPECT_EQ(FormatOrCopy(nullptr), Copy());
    EXPECT_EQ(FormatOrCopy(HEX()), HEX());
    EXPECT_EQ(FormatOrCopy(MIME64()), MIME64());

    const struct {
        const TCryFormatClass* Class;
        const char* Name;
    } cases[] = {
        {TCryFormat::ClassRef(), "TCryFormat"},
        {Copy(), "TFormat_Copy"},
        {HEX(), "TFormat_HEX"},
        {MIME64(), "TFormat_MIME64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Class->Name, c.Name);
        std::unique_ptr<TCryObject> object = c.Class->Create();
        ASSERT_NE(object, nullptr);
        // The created object must refer back to the very descriptor that made it, not to that of a
        // base class.
        EXPECT_EQ(&object->ClassType(), c.Class);
    }
    // The base format does nothing and accepts nothing.
    EXPECT_EQ(TCryFormat::ClassRef()->Encode("abc"), "");
    EXPECT_EQ(TCryFormat::ClassRef()->Decode("abc"), "");
    // The hex format accepts an empty text; the base format refuses even that.
    EXPECT_FALSE(TCryFormat::ClassRef()->IsValid(""));
}

// ---- Against the BLOB-literal codec of the foundation --------------------------
// The BLOB-literal decoders of the foundation keep their own copy of the
// hexadecimal and Base64 rules (the foundation cannot use the cipher library);
// here every short text is decoded both ways and the outcomes must agree.

// "bytes:<hex>", "format error: <text>" or "range error".
using Outcome = std::string;

// Writes the digits itself instead of calling the hex format, which is under test here. The prefix
// keeps an empty result ("bytes:") distinct from an error. The loop variable is unsigned so that b
// >> 4 stays within 0 to 15; a negative char would index outside the digits.
Outcome Bytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "bytes:";
    for (const unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// ECryException and EConversionError get the same prefix, so the two codecs may differ in
// exception type but must agree on the message. For range errors only the kind of failure is
// compared. Other exceptions pass through and fail the test.
Outcome Catch(const std::function<std::string()>& decode) {
    try {
        return Bytes(decode());
    } catch (const platform::EArithmeticError&) {
        return "range error";
    } catch (const ECryException& e) {
        return "format error: " + std::string(e.what());
    } catch (const platform::EConversionError& e) {
        return "format error: " + std::string(e.what());
    }
}

class CryFormatAgainstBlobLiterals : public ::testing::Test {
protected:
    // Has to outlive the decoded blocks, because Take asks this manager for their size and frees
    // them through it.
    TQRDMemoryManagerHolder FHolder;

    // Takes over the block: the bytes are copied out before it is freed, and the caller must not
    // use it afterwards. A null block becomes an empty string, so it compares equal to an empty
    // result from the library.
    std::string Take(void* block) {
        if (block == nullptr) return {};
        const auto size = static_cast<std::size_t>(FHolder.Manager().GetMemoryBufferSize(block));
        std::string bytes(static_cast<const char*>(block), size);
        FHolder.Manager().FreeAndNilMem(block);
        return bytes;
    }
};

// Returns the empty text and then all longer ones up to maxLength, shortest first, by appending
// each letter to the texts of the previous length. Ten letters and a maximum of 4 give 1 + 10 +
// 100 + 1000 + 10000 = 11111 texts, so the cost grows tenfold with each extra length.
std::vector<std::string> AllTexts(const std::string& alphabet, std::size_t maxLength) {
    std::vector<std::string> texts{""};
    for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
        // The end is fixed before the loop because push_back grows the vector meanwhile. Indexes
        // are used since iterators would not survive a reallocation.
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    return texts;
}

TEST_F(CryFormatAgainstBlobLiterals, HexDecodingAgreesWithTheLibraryFormat) {
    // Digits of both cases, X and x, "$", a tolerated blank, a letter outside the set
    // and a byte above 127.
    const std::vector<std::string> texts = AllTexts(std::string("0aF9Xx$ g\xE9", 10), 4);
    int mismatches = 0;
    for (const std::string& text : texts) {
        const Outcome local = Catch([&] { return Take(DecodeHEXToBuffer(text)); });
        const Outcome library = Catch([&] { return TFormat_HEX::ClassRef()->Decode(text); });
        // The counter moves only when the outcomes differ, and just the first five differences are
        // printed. The check after the loop reports the full count.
        if (local != library && ++mismatches <= 5) ADD_FAILURE() << "'" << text << "': " << local << " / " << library;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(CryFormatAgainstBlobLiterals, Base64DecodingAgreesWithTheLibraryFormat) {
    // Length 5 goes one symbol past a complete group of four, so the state left behind by a
    // finished group is covered too.
    const std::vector<std::string> texts = AllTexts(std::string("Aa9+/= $\n\xE9", 10), 5);
    int mismatches = 0;
    for (const std::string& text : texts) {
        const Outcome local = Catch([&] { return Take(DecodeMIME64ToBuffer(text)); });
        const Outcome library = Catch([&] { return TFormat_MIME64::ClassRef()->Decode(text); });
        if (local != library && ++mismatches <= 5) ADD_FAILURE() << "'" << text << "': " << local << " / " << library;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(CryFormatAgainstBlobLiterals, Base64EncodingAgreesWithTheLibraryFormat) {
    // The fixed seed makes a failing length reproducible. Lengths 0 to 40 include every remainder
    // modulo 3, and so every form of padding.
    std::mt19937 random(2105);
    for (int length = 0; length <= 40; ++length) {
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
        std::u16string local;
        EncodeMIME64(bytes.data(), static_cast<int32_t>(bytes.size()), local);
        const std::string library = TFormat_MIME64::ClassRef()->Encode(bytes);
        // The library returns bytes and the foundation UTF-16. Widening one char at a time is
        // enough because Base64 text is pure ASCII.
        EXPECT_EQ(local, std::u16string(library.begin(), library.end())) << length;
    }
}

}  // namespace
}  // namespace qrd
