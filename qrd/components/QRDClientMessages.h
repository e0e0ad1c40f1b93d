#pragma once
// The messages a client database sends to and receives from its server, in
// their byte layout (little-endian): a kind byte, then
//   0 ANSI text:    Int32 byte count N, N bytes;
//   1 binary:       Int32 size S, S bytes (none when S <= 0);
//   2 stream:       Int64 size S, S bytes;
//   3 Unicode text: Int32 character count N, 2N bytes of UTF-16LE.
// A received message is checked against its own length before anything is
// allocated or any handler is called.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class TStream;
}

namespace qrd {

enum TQRDClientMessageKind : uint8_t {
    cmkAnsiText = 0,
    cmkBinary = 1,
    cmkStream = 2,
    cmkUnicodeText = 3,
};

// Appends one message to Stream. Write failures raise the engine error of the
// step (11273-11275 ANSI, 11276-11278 binary, 11279-11280 stream, 11712-11714
// Unicode).
void BuildClientMessage(platform::TStream& Stream, const std::string& Text);
void BuildClientMessage(platform::TStream& Stream, const std::u16string& Text);
void BuildClientMessage(platform::TStream& Stream, const char* Buffer, int32_t Size);
// The bytes of Source from its position to its end.
void BuildClientMessage(platform::TStream& Stream, platform::TStream& Source);

// The receivers of the message kinds; an unassigned one makes its kind ignored.
struct TQRDClientMessageHandlers {
    std::function<void(const std::string& Text)> OnText;
    std::function<void(const std::u16string& Text)> OnUnicodeText;
    // Buffer nil and the sent size when that size is not positive.
    std::function<void(const char* Buffer, int32_t Size)> OnBinary;
    std::function<void(platform::TStream* Stream)> OnStream;
};

// Reads the message of Size bytes at Buffer and calls the handler of its kind.
// A missing byte or a count that is negative or reaches beyond the message
// raises the read code of its field (11369 kind; 11370/11371 ANSI; 11372/11373
// binary; 11374 and beyond for the stream; 11719/11720 Unicode); no handler is
// called then. Kinds above 3 are ignored.
void ParseClientMessage(const uint8_t* Buffer, int64_t Size, const TQRDClientMessageHandlers& Handlers);

}  // namespace qrd
