/*
 * Turns client messages into bytes on a stream and back, with all integers least significant byte
 * first whatever the byte order of the host. The builders write the kind, then the length, then
 * the content, and a failing step raises the code passed for it. Parsing runs through a reader
 * that refuses to pass the end of the received block and ends in at most one handler call. No
 * state is kept between calls, so a message must arrive whole in one block.
 */
#include "qrd/components/QRDClientMessages.h"

#include <cstring>
#include <exception>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr char16_t WriteErrorText[] = u"Stream write error";
constexpr char16_t ReadErrorText[] = u"Stream read error";

// Writes Count bytes, raising Code when the stream takes fewer or fails.
void WriteStep(platform::TStream& Stream, const void* Data, int64_t Count, int32_t Code) {
    // An empty text therefore ends after its length field: its content step writes nothing and
    // cannot fail.
    if (Count <= 0) return;
    int64_t written = 0;
    try {
        written = Stream.Write(Data, Count);
    } catch (const std::exception&) {
        // The stream's own exception is replaced by the code of the step, so callers see one error
        // type.
        RaiseQRDErrorText(Code, WriteErrorText);
    }
    if (written != Count) RaiseQRDErrorText(Code, WriteErrorText);
}

void WriteKind(platform::TStream& Stream, TQRDClientMessageKind Kind, int32_t Code) {
    const uint8_t kind = Kind;
    WriteStep(Stream, &kind, 1, Code);
}

void WriteInt32(platform::TStream& Stream, int32_t Value, int32_t Code) {
    uint8_t bytes[4];
    // Shifting the unsigned value gives the same bytes on every host: 258 becomes 02 01 00 00 and
    // -1 becomes FF FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
    WriteStep(Stream, bytes, 4, Code);
}

void WriteInt64(platform::TStream& Stream, int64_t Value, int32_t Code) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
    WriteStep(Stream, bytes, 8, Code);
}

// Reads a message's fields in order, raising a field's code when its bytes
// are not all there.
class MessageReader {
public:
    // A negative size counts as an empty block, so the first read raises instead of touching the
    // buffer.
    MessageReader(const uint8_t* Buffer, int64_t Size) : FBuffer(Buffer), FSize(Size < 0 ? 0 : Size) {}

    int64_t Left() const { return FSize - FPosition; }
    const uint8_t* Take(int64_t Count, int32_t Code) {
        // Count is compared with what is left rather than added to the position, so a huge count
        // cannot overflow the sum.
        if (Count < 0 || Count > Left()) RaiseQRDErrorText(Code, ReadErrorText);
        const uint8_t* at = FBuffer + FPosition;
        FPosition += Count;
        return at;
    }
    uint8_t Byte(int32_t Code) { return *Take(1, Code); }
    int32_t Int32(int32_t Code) {
        const uint8_t* at = Take(4, Code);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
        return static_cast<int32_t>(value);
    }
    int64_t Int64(int32_t Code) {
        const uint8_t* at = Take(8, Code);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
        return static_cast<int64_t>(value);
    }
    // A count of Units-byte items that must fit into what is left; raises
    // CountCode otherwise.
    void CheckCount(int64_t Count, int64_t Units, int32_t CountCode) const {
        // Dividing what is left avoids multiplying an unchecked count: with 7 bytes left and
        // 2-byte items, 3 pass and 4 raise.
        if (Count < 0 || Count > Left() / Units) RaiseQRDErrorText(CountCode, ReadErrorText);
    }

private:
    const uint8_t* FBuffer;
    int64_t FSize;
    int64_t FPosition = 0;
};

}  // namespace

void BuildClientMessage(platform::TStream& Stream, const std::string& Text) {
    WriteKind(Stream, cmkAnsiText, 11273);
    WriteInt32(Stream, static_cast<int32_t>(Text.size()), 11274);
    WriteStep(Stream, Text.data(), static_cast<int64_t>(Text.size()), 11275);
}

void BuildClientMessage(platform::TStream& Stream, const std::u16string& Text) {
    WriteKind(Stream, cmkUnicodeText, 11712);
    // The length is in 16-bit units, so a character stored as a surrogate pair counts as two.
    WriteInt32(Stream, static_cast<int32_t>(Text.size()), 11713);
    std::vector<uint8_t> bytes(Text.size() * 2);
    for (size_t i = 0; i < Text.size(); ++i) {
        // Low byte first: the unit 0x20AC is sent as AC 20.
        bytes[2 * i] = static_cast<uint8_t>(Text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
    }
    WriteStep(Stream, bytes.data(), static_cast<int64_t>(bytes.size()), 11714);
}

void BuildClientMessage(platform::TStream& Stream, const char* Buffer, int32_t Size) {
    WriteKind(Stream, cmkBinary, 11276);
    // A negative size is sent as it is, without content; the parser passes it on to OnBinary with
    // a nil buffer.
    WriteInt32(Stream, Size, 11277);
    if (Size > 0) WriteStep(Stream, Buffer, Size, 11278);
}

void BuildClientMessage(platform::TStream& Stream, platform::TStream& Source) {
    WriteKind(Stream, cmkStream, 11279);
    // The length goes out before the content, so Source must be able to tell its size in advance.
    const int64_t size = Source.Size() - Source.Position();
    WriteInt64(Stream, size, 11279);
    if (size <= 0) return;
    try {
        if (Stream.CopyFrom(Source, size) != size) RaiseQRDErrorText(11280, WriteErrorText);
    } catch (const EQRDException&) {
        // Engine errors keep their code, including the one for a short copy just above; this
        // clause must stay before the general one, which turns the rest into 11280.
        throw;
    } catch (const std::exception&) {
        RaiseQRDErrorText(11280, WriteErrorText);
    }
}

void ParseClientMessage(const uint8_t* Buffer, int64_t Size, const TQRDClientMessageHandlers& Handlers) {
    MessageReader reader(Buffer, Size);
    const uint8_t kind = reader.Byte(11369);
    switch (kind) {
        case cmkAnsiText: {
            // Without a handler the case ends before the length is read, so a damaged message of
            // an ignored kind raises nothing.
            if (!Handlers.OnText) return;
            const int32_t count = reader.Int32(11370);
            reader.CheckCount(count, 1, 11370);
            const uint8_t* bytes = reader.Take(count, 11371);
            Handlers.OnText(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)));
            return;
        }
        case cmkBinary: {
            if (!Handlers.OnBinary) return;
            const int32_t size = reader.Int32(11372);
            // Unlike a text count, a size of zero or less is valid here and still reaches the
            // handler.
            if (size <= 0) {
                Handlers.OnBinary(nullptr, size);
                return;
            }
            reader.CheckCount(size, 1, 11372);
            // The copy lives only until the handler returns or throws; a handler that needs the
            // bytes later must copy them.
            std::unique_ptr<char[]> block(new char[static_cast<size_t>(size)]);
            std::memcpy(block.get(), reader.Take(size, 11373), static_cast<size_t>(size));
            Handlers.OnBinary(block.get(), size);
            return;
        }
        case cmkStream: {
            if (!Handlers.OnStream) return;
            const int64_t size = reader.Int64(11374);
            reader.CheckCount(size, 1, 11374);
            platform::TMemoryStream stream;
            stream.WriteBuffer(reader.Take(size, 11374), size);
            // Writing left the position at the end; the handler must find the content from the
            // start. The stream is local, so its pointer is valid only during the call.
            stream.SetPosition(0);
            Handlers.OnStream(&stream);
            return;
        }
        case cmkUnicodeText: {
            if (!Handlers.OnUnicodeText) return;
            const int32_t count = reader.Int32(11719);
            reader.CheckCount(count, 2, 11719);
            // The count is widened before doubling so that the product cannot overflow 32 bits; 5
            // units take 10 bytes.
            const uint8_t* bytes = reader.Take(int64_t{count} * 2, 11720);
            std::u16string text(static_cast<size_t>(count), u'\0');
            for (int32_t i = 0; i < count; ++i)
                text[static_cast<size_t>(i)] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            Handlers.OnUnicodeText(text);
            return;
        }
        default:
            return;
    }
}

}  // namespace qrd
