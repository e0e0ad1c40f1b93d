// The stream forms of strings, booleans and string lists, and the checked
// position and buffer routines over engine streams.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qrd::stream_test::Utf8;

class QRDStreamFormTest : public qrd::stream_test::StreamFormFixture {};

// The last argument, 1, is the error code to raise on failure and plays no part here. A string
// starts with a four-byte little-endian length that counts bytes, not characters: u"abc" stores 6
// and then three two-byte units, the ansi "\xE9t" stores 2 and its bytes unconverted.
TEST_F(QRDStreamFormTest, WrittenBytes) {
    const struct {
        const char* Name;
        std::function<void(qrd::TQRDMemoryStream&)> Write;
        Bytes Expected;
    } cases[] = {
        {"wide abc", [](auto& s) { qrd::WriteWideStringToStream(u"abc", s, 1); },
         {0x06, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
        {"wide empty", [](auto& s) { qrd::WriteWideStringToStream(u"", s, 1); }, {0, 0, 0, 0}},
        {"ansi", [](auto& s) { qrd::WriteAnsiStringToStream("\xE9t", s, 1); }, {2, 0, 0, 0, 0xE9, 0x74}},
        {"ansi empty", [](auto& s) { qrd::WriteAnsiStringToStream("", s, 1); }, {0, 0, 0, 0}},
        {"true", [](auto& s) { qrd::WriteBooleanToStream(true, s, 1); }, {0xFF}},
        {"false", [](auto& s) { qrd::WriteBooleanToStream(false, s, 1); }, {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FStream.Reset();
        c.Write(FStream);
        EXPECT_EQ(Written(), c.Expected);
    }
}

TEST_F(QRDStreamFormTest, ReadForms) {
    std::u16string s;
    // The odd length 7 gives three whole characters, yet the seventh byte is consumed too, so the
    // position ends at 4 + 7 = 11.
    Load({0x07, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0x21});
    qrd::ReadWideStringFromStream(s, FStream, 1);
    EXPECT_EQ(s, u"abc");
    EXPECT_EQ(FStream.Position(), 11);
    // A length of 0xFFFFFFFF, -1 as a signed number, reads as an empty string: the old text is
    // cleared and just the four length bytes are consumed.
    Load({0xFF, 0xFF, 0xFF, 0xFF, 0x61});
    s = u"x";
    qrd::ReadWideStringFromStream(s, FStream, 1);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(FStream.Position(), 4);
    bool value = false;
    // 0x01 reads as true although the writer stores 0xFF. The value is both returned and put in
    // the variable.
    Load({0x01, 0x00});
    EXPECT_TRUE(qrd::ReadBooleanFromStream(value, FStream, 1));
    EXPECT_TRUE(value);
    EXPECT_FALSE(qrd::ReadBooleanFromStream(value, FStream, 1));
    EXPECT_FALSE(value);
    std::vector<std::u16string> list = {u"old"};
    // A count of 2, then a string of two bytes, then one of zero bytes. The earlier entry is
    // replaced, not appended to.
    Load({2, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0, 0, 0, 0});
    qrd::ReadStringsFromStream(list, FStream, 1);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u""}));
}

TEST_F(QRDStreamFormTest, LengthsBeyondTheStreamRaiseTheCallersCode) {
    const struct {
        const char* Name;
        Bytes Data;
        std::function<void(qrd::TQRDMemoryStream&)> Read;
        std::string Message;
    } cases[] = {
        {"wide string length",
         {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6},
         [](auto& s) {
             std::u16string out;
             qrd::ReadWideStringFromStream(out, s, 12345);
         },
         "Cannot read from stream. Position = 4, Stream size = 10, Block size = 2147483647, Bytes Read = 6"
         " - Native error: 12345"},
        {"string count",
         {0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0},
         [](auto& s) {
             // 0x10000000 strings need at least a four-byte length each, and 268435456 * 4 =
             // 1073741824 is the block size reported, so the count is checked before the strings
             // are read.
             std::vector<std::u16string> out;
             qrd::ReadStringsFromStream(out, s, 12345);
         },
         "Cannot read from stream. Position = 4, Stream size = 8, Block size = 1073741824, Bytes Read = 4"
         " - Native error: 12345"},
        {"short length",
         {0x01, 0x00},
         [](auto& s) {
             std::u16string out;
             qrd::ReadWideStringFromStream(out, s, 12345);
         },
         "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2"
         " - Native error: 12345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Load(c.Data);
        try {
            c.Read(FStream);
            FAIL();
        } catch (const qrd::EQRDException& e) {
            EXPECT_EQ(Utf8(e), c.Message);
        }
    }
}

// A position past the end is accepted, 25 in a stream of 10 bytes, while a negative one raises.
// Codes are padded to five digits, 777 to 00777.
TEST_F(QRDStreamFormTest, SetStreamPositionChecksWhereTheStreamIs) {
    Load(Bytes(10, 0));
    FStream.SetPosition(3);
    qrd::SetStreamPosition(FStream, 25, 777);
    EXPECT_EQ(FStream.Position(), 25);
    FStream.SetPosition(3);
    try {
        qrd::SetStreamPosition(FStream, -5, 777);
        FAIL();
    } catch (const qrd::EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Cannot set stream position to -5. Position = 3, Size = 10 - Native error: 00777");
    }
}

TEST_F(QRDStreamFormTest, WriteBufferShortCountRaises) {
    platform_test::TempFolder folder;
    const std::string path = folder / "ro.bin";
    // The unnamed stream is destroyed at the end of this statement, so the three bytes are in the
    // file before it is opened again.
    std::ofstream(path) << "abc";
    // 0x0040 opens for reading, so the write below moves 0 of 3 bytes, and WriteBufferToStream
    // turns that short count into the exception.
    qrd::TQRDFileStream f(path, 0x0040);
    try {
        qrd::WriteBufferToStream("xyz", 3, f, 4242);
        FAIL();
    } catch (const qrd::EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Cannot write to stream. Position = 0, Stream size = 3, Block size = 3, Bytes Write = 0"
                           " - Native error: 04242");
    }
}

}  // namespace
