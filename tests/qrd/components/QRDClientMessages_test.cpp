/*
 * Checks the byte format of client messages in both directions: one byte for the kind, a
 * little-endian count, then the payload. The BuildClientMessage overloads write a message to a
 * stream, and ParseClientMessage reads one from memory and calls the handler that belongs to its
 * kind. Received supplies handlers that note which of them ran and what it was given. A count that
 * the message cannot satisfy raises an error before a handler is called, while unknown kinds and
 * unassigned handlers pass silently.
 */
#include "qrd/components/QRDClientMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {
namespace {

// Copies the whole content from the start, whatever the position of the stream.
std::vector<uint8_t> Bytes(platform::TMemoryStream& Stream) {
    return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// What the handlers received.
struct Received {
    std::vector<std::string> Calls;
    std::string Text;
    std::u16string UnicodeText;
    std::vector<uint8_t> Binary;
    bool BinaryNil = false;
    int32_t BinarySize = 0;
    std::vector<uint8_t> Stream;

    // The handlers capture this object, so it must stay alive and in place while they are in use.
    TQRDClientMessageHandlers Handlers() {
        TQRDClientMessageHandlers handlers;
        handlers.OnText = [this](const std::string& T) {
            Calls.push_back("text");
            Text = T;
        };
        handlers.OnUnicodeText = [this](const std::u16string& T) {
            Calls.push_back("unicode");
            UnicodeText = T;
        };
        handlers.OnBinary = [this](const char* Buffer, int32_t Size) {
            Calls.push_back("binary");
            // The null pointer is noted apart from the size, as a size of 0 or below comes without
            // a buffer and nothing may be copied then.
            BinaryNil = Buffer == nullptr;
            BinarySize = Size;
            if (Buffer != nullptr) Binary.assign(Buffer, Buffer + Size);
        };
        handlers.OnStream = [this](platform::TStream* S) {
            Calls.push_back("stream");
            // Takes what lies between the position and the end, so it does not matter whether the
            // payload begins at position 0.
            Stream.resize(static_cast<size_t>(S->Size() - S->Position()));
            S->ReadBuffer(Stream.data(), static_cast<int64_t>(Stream.size()));
        };
        return handlers;
    }
};

// Kinds by first byte: 0 ANSI text, 1 binary, 2 stream, 3 Unicode text. The Unicode count is in
// characters of two bytes: "Ab" with the euro sign has count 3 and six payload bytes, the last two
// being AC 20 for U+20AC. The stream size takes eight bytes, the other counts four.
TEST(QRDClientMessages, LayoutsAndRoundTrips) {
    struct Case {
        const char* Name;
        std::function<void(platform::TStream&)> Build;
        std::vector<uint8_t> Layout;
        std::string Call;
        std::function<void(const Received&)> Check;
    };
    const std::u16string unicode = u"Ab\u20AC";
    const std::vector<Case> cases = {
        {"ANSI", [](platform::TStream& s) { BuildClientMessage(s, std::string("ab")); },
         {0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62}, "text",
         [](const Received& r) { EXPECT_EQ(r.Text, "ab"); }},
        {"Unicode", [&](platform::TStream& s) { BuildClientMessage(s, unicode); },
         {0x03, 0x03, 0x00, 0x00, 0x00, 0x41, 0x00, 0x62, 0x00, 0xAC, 0x20}, "unicode",
         [&](const Received& r) { EXPECT_EQ(r.UnicodeText, unicode); }},
        {"binary of size 0", [](platform::TStream& s) { BuildClientMessage(s, nullptr, 0); },
         {0x01, 0x00, 0x00, 0x00, 0x00}, "binary",
         [](const Received& r) {
             EXPECT_TRUE(r.BinaryNil);
             EXPECT_EQ(r.BinarySize, 0);
         }},
        {"binary of 2 bytes", [](platform::TStream& s) { BuildClientMessage(s, "\x01\x02", 2); },
         {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}, "binary",
         [](const Received& r) { EXPECT_EQ(r.Binary, (std::vector<uint8_t>{1, 2})); }},
        {"stream of 3 bytes",
         [](platform::TStream& s) {
             platform::TMemoryStream source;
             const uint8_t data[] = {0xAA, 0xBB, 0xCC};
             source.WriteBuffer(data, 3);
             // After the write the position is at the end; without this step the message would
             // carry no bytes.
             source.SetPosition(0);
             BuildClientMessage(s, source);
         },
         {0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}, "stream",
         [](const Received& r) { EXPECT_EQ(r.Stream, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC})); }},
    };
    // Each case runs both ways: the bytes built must equal the layout, and the same bytes parsed
    // must reach exactly one handler with the original value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::TMemoryStream message;
        c.Build(message);
        const std::vector<uint8_t> bytes = Bytes(message);
        EXPECT_EQ(bytes, c.Layout);
        Received received;
        ParseClientMessage(bytes.data(), static_cast<int64_t>(bytes.size()), received.Handlers());
        EXPECT_EQ(received.Calls, std::vector<std::string>{c.Call});
        c.Check(received);
    }
}

// Position 1 leaves out the first byte, so the size written is 3 and not the full 4 of the source.
TEST(QRDClientMessages, StreamMessageTakesTheSourceFromItsPosition) {
    platform::TMemoryStream source;
    const uint8_t data[] = {1, 2, 3, 4};
    source.WriteBuffer(data, 4);
    source.SetPosition(1);
    platform::TMemoryStream message;
    BuildClientMessage(message, source);
    EXPECT_EQ(Bytes(message), (std::vector<uint8_t>{0x02, 3, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4}));
}

// The code tells which field failed, and a count cut short gives the same code as one that is too
// large. The third case claims three characters, which need six bytes, while only four follow.
TEST(QRDClientMessages, CountsBeyondTheMessageRaiseTheirFieldsCode) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Message;
        int32_t Code;
    };
    const std::vector<Case> cases = {
        {"Unicode count 0x7FFFFFFF", {0x03, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, 11719},
        {"Unicode count -1", {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 11719},
        {"Unicode count of one character more than sent", {0x03, 0x03, 0, 0, 0, 0x41, 0, 0x42, 0}, 11719},
        {"binary size 1000", {0x01, 0xE8, 0x03, 0, 0, 1, 2, 3, 4}, 11372},
        {"stream size 2^40", {0x02, 0, 0, 0, 0, 0, 0x01, 0, 0}, 11374},
        {"stream size negative", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 11374},
        {"ANSI count 5 of 4 sent", {0x00, 0x05, 0, 0, 0, 'a', 'b', 'c', 'd'}, 11370},
        {"ANSI count cut short", {0x00, 0x05, 0}, 11370},
        {"empty message", {}, 11369},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Received received;
        try {
            ParseClientMessage(c.Message.data(), static_cast<int64_t>(c.Message.size()), received.Handlers());
            ADD_FAILURE() << "nothing raised";
        } catch (const EQRDException& e) {
            EXPECT_EQ(e.NativeError, c.Code);
        }
        // The count is checked before the handler is called, so no handler sees a part of a
        // payload.
        EXPECT_TRUE(received.Calls.empty());
    }
}

// Kind 7 belongs to no handler and is passed over without an error.
TEST(QRDClientMessages, UnknownKindsAndUnassignedHandlersAreIgnored) {
    const std::vector<uint8_t> kind7 = {0x07, 1, 2, 3};
    Received received;
    ParseClientMessage(kind7.data(), 4, received.Handlers());
    EXPECT_TRUE(received.Calls.empty());

    // Without a text handler the text's count is not even read.
    const std::vector<uint8_t> broken = {0x00, 0xFF};
    // With a text handler assigned, a count cut short like this one raises 11370, as the cases
    // above show.
    ParseClientMessage(broken.data(), 2, TQRDClientMessageHandlers{});
}

// A negative size is not an error for binary messages, unlike for Unicode text and streams: the
// handler gets the size as sent, here -1, with a null buffer.
TEST(QRDClientMessages, NonPositiveBinarySizeReachesTheHandlerWithNil) {
    const std::vector<uint8_t> message = {0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    Received received;
    ParseClientMessage(message.data(), 5, received.Handlers());
    EXPECT_EQ(received.Calls, std::vector<std::string>{"binary"});
    EXPECT_TRUE(received.BinaryNil);
    EXPECT_EQ(received.BinarySize, -1);
}

}  // namespace
}  // namespace qrd
