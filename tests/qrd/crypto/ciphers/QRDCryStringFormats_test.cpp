/*
 * Checks the text formats that turn bytes into hexadecimal, MIME64, UU or XX text and back,
 * together with byte-order, line-break and mixing routines. A format number selects a class object
 * from a registry, and the conversion functions take the same number, raising EStringFormat for an
 * unknown number or unreadable text. Most tests walk a table of rows with an input, a format
 * number and the expected result, so a new case is usually one more row. The helpers at the top
 * build byte strings that may hold zeros and values above 127.
 */
#include "qrd/crypto/ciphers/QRDCryStringFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

namespace qrd {
namespace {

// Takes ints because 0xAB does not fit a signed char and a braced list of char would refuse it as
// narrowing. Appending byte by byte also keeps zero bytes, at which a C string would end.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string Message(const platform::Exception& e) { return platform::WideToUtf8(e.Message()); }

// Bytes 0, 1, 2, ... wrapping at 256, so every value occurs.
std::string Sequence(int size) {
    std::string s;
    // 37 is odd, so 256 successive values of i give 256 different bytes: 11, 48, 85 and so on. A
    // size of 256 therefore covers every byte value once.
    for (int i = 0; i < size; ++i) s.push_back(static_cast<char>(i * 37 + 11));
    return s;
}

TEST(StringFormatRegistry, FindsEachClassByNumber) {
    struct Row {
        int format;
        std::string_view className;
        std::string name;
    };
    const Row rows[] = {
        {1, "TStringFormat", "copy Input to Output"},
        {16, "TStringFormat_HEX", "Hexadecimal"},
        {1016, "TStringFormat_HEXL", "Hexadecimal lowercase"},
        {4196, "TStringFormat_MIME64", "MIME Base 64"},
        {21845, "TStringFormat_UU", "UU Coding"},
        {22616, "TStringFormat_XX", "XX Coding"},
        {-1, "TStringFormat_MIME64", "MIME Base 64"},
    };
    for (const Row& row : rows) {
        const TStringFormatClass cls = FindStringFormat(row.format);
        // A null class ends the test here, since the next two lines dereference it.
        ASSERT_NE(cls, nullptr) << row.format;
        EXPECT_EQ(cls->ClassName(), row.className);
        EXPECT_EQ(cls->Name(), row.name);
    }
    EXPECT_EQ(FindStringFormat(99), nullptr);
    EXPECT_EQ(FindStringFormat(0), nullptr);
    // Seven rows but six classes: -1 leads to the same class as 4196.
    EXPECT_EQ(StringFormats().size(), 6u);
}

// A format with nothing of its own but a number. A class reference is a plain pointer, so the
// address of a local object can be registered.
class NumberedFormat : public TStringFormat {
public:
    explicit NumberedFormat(int format) : FFormat(format) {}
    int Format() const override { return FFormat; }

private:
    int FFormat;
};

TEST(StringFormatRegistry, RegisterReplacesAppendsAndSkips) {
    const NumberedFormat sixteen(16), unnumbered(-1), fresh(77);
    TStringFormatList registry;
    const TStringFormatClass first[] = {TStringFormat::ClassRef(), TStringFormat_HEX::ClassRef()};
    RegisterStringFormats(registry, first);
    // Traced: null and the number -1 are skipped, 16 takes over index 1 from the HEX class, and 77
    // is new and goes to the end, which leaves three entries.
    const TStringFormatClass second[] = {nullptr, &unnumbered, &sixteen, &fresh};
    RegisterStringFormats(registry, second);
    ASSERT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry[0], TStringFormat::ClassRef());
    EXPECT_EQ(registry[1], &sixteen);  // replaced in place
    EXPECT_EQ(registry[2], &fresh);
}

TEST(ConvertToStringFormat, KnownTexts) {
    struct Row {
        std::string bytes;
        int format;
        std::string text;
    };
    // "Aas=" by hand: 01 AB is 000000 011010 1011, filled with two zero bits to 0, 26 and 44,
    // which are A, a and s. "#0V%T": the count 3 is "#" (32 + 3), and the six-bit groups 16, 54, 5
    // and 52 plus 32 give 0, V, % and T.
    const Row rows[] = {
        {Bytes({0x01, 0xAB}), 16, "01AB"},
        {Bytes({0x01, 0xAB}), 1016, "01ab"},
        {Bytes({0x01, 0xAB}), 4196, "Aas="},
        {Bytes({0x01, 0xAB}), -1, "Aas="},
        {Bytes({0x01, 0xAB}), 1, Bytes({0x01, 0xAB})},
        {Bytes({0x01, 0xAB}), 0, ""},
        {"", 16, ""},
        {"abc", 4196, "YWJj"},
        {"Cat", 21845, "#0V%T"},
    };
    for (const Row& row : rows) EXPECT_EQ(ConvertToStringFormat(row.bytes, row.format), row.text) << row.format;

    // A negative length runs up to the zero byte; a null value gives nothing.
    EXPECT_EQ(ConvertToStringFormat("\x01\xAB", -1, 16), "01AB");
    EXPECT_EQ(ConvertToStringFormat(nullptr, 5, 16), "");
}

TEST(ConvertFromStringFormat, KnownBytes) {
    struct Row {
        std::string text;
        int format;
        std::string bytes;
    };
    // Both X rows fit a digit value of 16: shifted left by four it is 256, cut to 0, and or-ed
    // into 0x10 it changes nothing. "YQ==YQ==" shows that decoding goes on after padding.
    const Row rows[] = {
        {"01 ab", 16, Bytes({0x01, 0xAB})},  // the blank is skipped after upper-casing
        {"(01:AB)", 16, Bytes({0x01, 0xAB})},
        {"01A", 16, Bytes({0x01})},          // a lone final nibble is dropped
        {"12$34$56", 16, Bytes({0x34, 0x56})},  // only the first $ restarts
        {"X1", 16, Bytes({0x01})},           // X as a high nibble is cut to 8 bits
        {"1X", 16, Bytes({0x10})},           // X as a low nibble is or-ed in
        {"01ab", 1016, Bytes({0x01})},       // upper-cased letters are not lower-case digits
        {"Aas=", 4196, Bytes({0x01, 0xAB})},
        {"Aas", 4196, Bytes({0x01, 0xAB})},  // padded with "=" to four characters
        {"YW Jj", 4196, "abc"},
        {"YQ==YQ==", 4196, "aa"},
        {"#0V%T", 21845, "Cat"},
        {Bytes({0x01, 0xAB}), 1, Bytes({0x01, 0xAB})},
    };
    for (const Row& row : rows) EXPECT_EQ(ConvertFromStringFormat(row.text, row.format), row.bytes) << row.text;
}

TEST(StringFormats, RoundTripEveryFormatAndSize) {
    // 1016 is absent because its lower-case digits are not read back, as the "01ab" row above
    // shows.
    const int formats[] = {1, 16, 4196, 21845, 22616};
    // 1 to 3 cover every remainder of a three-byte group; 44 to 46 and 90 lie around whole 45-byte
    // UU lines.
    const int sizes[] = {1, 2, 3, 44, 45, 46, 90, 100, 256};
    for (int format : formats) {
        for (int size : sizes) {
            const std::string data = Sequence(size);
            const std::string text = ConvertToStringFormat(data, format);
            EXPECT_EQ(ConvertFromStringFormat(text, format), data) << format << " " << size;
        }
    }
}

TEST(StringFormats, UUTextOf46BytesIsTwoLines) {
    const std::string text = ConvertToStringFormat(Sequence(46), 21845);
    // A full line is a count character and 60 characters for 45 bytes. The one byte left over gets
    // its own count and a full group of four, 66 in all, so the second count stands at index 61.
    ASSERT_EQ(text.size(), 1u + 60u + 1u + 4u);
    EXPECT_EQ(text[0], 'M');   // count 45
    EXPECT_EQ(text[61], '!');  // count 1
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    // XX coding has its own alphabet: count 45 is "h", count 1 is "-".
    const std::string xx = ConvertToStringFormat(Sequence(46), 22616);
    ASSERT_EQ(xx.size(), text.size());
    EXPECT_EQ(xx[0], 'h');
    EXPECT_EQ(xx[61], '-');
}

TEST(StringFormats, Errors) {
    struct Row {
        std::string text;
        int format;
        bool fromText;
        std::string message;
    };
    // In the UU rows "N" is 78 - 32 = 46, one above the largest count, and "#" promises three
    // bytes, which need four characters where only two follow.
    const Row rows[] = {
        {"01", 99, false, "String Format \"99\" not exists."},
        {"01", 99, true, "String Format \"99\" not exists."},
        {"01G", 16, true, "Input is not an valid TStringFormat_HEX Format."},
        {"Aa~s", 4196, true, "Input is not an valid TStringFormat_MIME64 Format."},
        {"abc", 21845, true, "Input is not an valid TStringFormat_UU Format."},  // not in the table
        {"N0V%T", 21845, true, "Input is not an valid TStringFormat_UU Format."},  // count 46
        {"#0V", 21845, true, "Input is not an valid TStringFormat_UU Format."},  // line incomplete
    };
    for (const Row& row : rows) {
        try {
            if (row.fromText)
                ConvertFromStringFormat(row.text, row.format);
            else
                ConvertToStringFormat(row.text, row.format);
            // A non-fatal failure, so the remaining rows still run.
            ADD_FAILURE() << row.text << " " << row.format;
        } catch (const EStringFormat& e) {
            EXPECT_EQ(Message(e), row.message);
        }
    }
}

TEST(StringFormats, UUDecodeRaisesForCountOutOfRange) {
    try {
        // Calls the class itself instead of ConvertFromStringFormat, so the count limit is checked
        // on the decoder alone.
        TStringFormat_UU::ClassRef()->ToStr("N0V%T", 5);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_EQ(Message(e), "Input is not an valid TStringFormat_UU Format.");
    }
}

TEST(StringFormats, ValidityOfBytesToEncodeIsAlwaysTrue) {
    for (int format : {16, 1016, 4196, 21845, 22616})
        EXPECT_TRUE(FindStringFormat(format)->IsValid("~\x01\xFF", 3, false)) << format;
}

TEST(LineBreaks, InsertAndRemove) {
    struct Row {
        std::string text;
        int width;
        std::string broken;
    };
    // Once a text is broken, a break also follows its last piece, even when the length is an exact
    // multiple of the width; an unbroken text gets none.
    const Row rows[] = {
        {"abcdefg", 3, "abc\r\ndef\r\ng\r\n"},
        {"abcdef", 3, "abc\r\ndef\r\n"},
        {"abc", 3, "abc"},  // width not below the length
        {"abc", 0, "abc"},
        {"abc", -1, "abc"},
        {"", 4, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(InsertLineBreaks(row.text, row.width), row.broken) << row.text << " " << row.width;
        EXPECT_EQ(RemoveLineBreaks(row.broken), row.text);
    }
    EXPECT_EQ(RemoveLineBreaks("a\rb\nc\r\n"), "abc");
}

TEST(ByteOrder, ReverseIntegerAndBuffer) {
    EXPECT_EQ(ReverseInteger(0x11223344u), 0x44332211u);
    EXPECT_EQ(ReverseInteger(0u), 0u);

    const uint8_t source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t dest[9] = {};
    // The count is in 32-bit integers, so 2 covers eight bytes and the ninth must stay 0.
    ReverseIntegerBuffer(source, dest, 2);
    const uint8_t expected[9] = {4, 3, 2, 1, 8, 7, 6, 5, 0};
    EXPECT_EQ(std::memcmp(dest, expected, 9), 0);

    uint8_t inPlace[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ReverseIntegerBuffer(inPlace, inPlace, 2);
    EXPECT_EQ(std::memcmp(inPlace, expected, 8), 0);
}

TEST(Processor, DetectedOnceAtStartUp) {
    EXPECT_EQ(ProcessorClass(), DetectProcessor());
#if defined(__x86_64__)
    EXPECT_GE(DetectProcessor(), 6);  // every 64-bit processor reports at least family 6
#endif
}

TEST(MixLCGBuffer, KnownValues) {
    // Each step xors a byte into the state, multiplies by 134775813, adds 1 and stores the top
    // byte back. Zero bytes leave the xor unseen, hence the second buffer with 0x01.
    uint8_t bytes[2] = {0, 0};
    // 0 -> 1 (top byte 0x00) -> 0x08088406 (top byte 0x08)
    EXPECT_EQ(MixLCGBuffer(0, bytes, 2), 0x08088406u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x08);

    uint8_t one[1] = {0x01};
    // (0 xor 1) * 134775813 + 1 = 134775814
    EXPECT_EQ(MixLCGBuffer(0, one, 1), 134775814u);

    EXPECT_EQ(MixLCGBuffer(1234, nullptr, 5), 1234u);
    EXPECT_EQ(MixLCGBuffer(1234, bytes, 0), 1234u);
    EXPECT_EQ(MixLCGBuffer(1234, bytes, -3), 1234u);
}

}  // namespace
}  // namespace qrd
