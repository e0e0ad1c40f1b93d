// The block modes of TCipher over buffers, byte strings, streams and files.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qr4/crypto/ciphers/QR4Cipher.h"

namespace qr4 {

namespace {

// Applies a cipher's block methods to data of any length, in the mode held in FMode. Strings,
// streams and files all come down to EncodeBuffer or DecodeBuffer, which choose between byte-wise
// feedback, whole blocks with a final part, and the MAC loops. FFeedback carries the chain and
// FBuffer is the work block; both keep their contents between calls, so consecutive buffers
// continue one message. In cmCTS and cmCBC a final part also advances the register, so data has to
// be deciphered in the same pieces as it was enciphered unless the pieces are whole blocks.
// Overrides of the multi-block methods must give the same output and register as the loops here.
constexpr int32_t StreamBlockSize = 4096;
// Sizes the local block copies below. For wider blocks ByteFeedback stays on its byte-by-byte
// path.
constexpr int32_t MaxBlockSize = 32;
// The keystream blocks cmCFB decoding makes at once.
constexpr int32_t RunBytes = 8;

// dst may be the same as a or b, because each byte is read before it is written; several callers
// update the register this way.
void Xor(const uint8_t* a, const uint8_t* b, int32_t n, uint8_t* dst) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

}  // namespace

// F moves one byte towards its start and `last` becomes its final byte.
void TCipher::ShiftFeedback(uint8_t last) {
    // The ranges overlap, hence memmove. With an 8-byte register, bytes 1..7 move to 0..6 and
    // `last` lands at 7.
    std::memmove(FFeedback.data(), FFeedback.data() + 1, FBufSize - 1);
    FFeedback[FBufSize - 1] = last;
}

// A final part of r bytes in cmCTS and cmCBC (both directions): W := E(F), the
// output is the input xor W, F := F xor W.
void TCipher::FinalPart(const uint8_t* src, uint8_t* dst, int32_t r) {
    // Both directions encipher the register, because W acts as a keystream and the same xor
    // applies and removes it. With r = 3 only the first three bytes of W touch the data, yet the
    // register takes in all of W. That update does not depend on the data, so both sides stay in
    // step.
    uint8_t* w = FBuffer.data();
    std::memcpy(w, FFeedback.data(), FBufSize);
    EncipherBlock(w);
    Xor(src, w, r, dst);
    Xor(FFeedback.data(), w, FBufSize, FFeedback.data());
}

// cmCFB and cmOFB, byte by byte in both directions.
void TCipher::ByteFeedback(const uint8_t* src, uint8_t* dst, int32_t size, bool encode) {
    // Only this case can be batched: when decoding cmCFB all the cipher bytes are known
    // beforehand. Encoding has to produce each cipher byte first, and cmOFB feeds on its own
    // keystream.
    if (FMode == cmCFB && !encode && FBufSize <= MaxBlockSize) {
        DecodeCFB(src, dst, size);
        return;
    }
    uint8_t* w = FBuffer.data();
    for (int32_t i = 0; i < size; ++i) {
        std::memcpy(w, FFeedback.data(), FBufSize);
        EncipherBlock(w);
        // Read before dst is written, since both may be the same buffer and the register may still
        // need the input byte.
        uint8_t in = src[i];
        uint8_t out = static_cast<uint8_t>(in ^ w[0]);
        dst[i] = out;
        // cmOFB feeds back the keystream byte. cmCFB feeds back the cipher byte, which is the
        // output when encoding and the input when decoding.
        if (FMode == cmOFB)
            ShiftFeedback(w[0]);
        else
            ShiftFeedback(encode ? out : in);
    }
}

// cmCFB decoding: the feedback register before byte i is the last B bytes of the
// register followed by the cipher bytes before i, so the keystream blocks of a run
// of bytes are made together.
void TCipher::DecodeCFB(const uint8_t* src, uint8_t* dst, int32_t size) {
    const int32_t b = FBufSize;
    uint8_t window[MaxBlockSize + RunBytes];
    uint8_t run[RunBytes * MaxBlockSize];
    int32_t used = 0;
    for (int32_t i = 0; i < size;) {
        const int32_t n = std::min(RunBytes, size - i);
        // Keeps the largest extent of run that was filled, so that a short last run does not
        // reduce what is cleared at the end.
        used = std::max(used, n * b);
        std::memcpy(window, FFeedback.data(), b);
        std::memcpy(window + b, src + i, n);
        // Block k is the register as it stands before byte i + k. With b = 8 and k = 3 it holds
        // register bytes 3..7 followed by the first three cipher bytes of the run.
        for (int32_t k = 0; k < n; ++k) std::memcpy(run + k * b, window + k, b);
        EncipherBlocks(run, n);
        // The cipher byte comes from window, copied before any output was written, so decoding in
        // place works. Only the first byte of each keystream block is used.
        for (int32_t k = 0; k < n; ++k) dst[i + k] = static_cast<uint8_t>(window[b + k] ^ run[k * b]);
        // The last b bytes of the filled window are the register after n shifts, whether n is
        // smaller or larger than b.
        std::memcpy(FFeedback.data(), window + n, b);
        // Leaves the last keystream block in the work block, just as the byte-by-byte loop would;
        // the final part in cmECB reads what remains there.
        std::memcpy(FBuffer.data(), run + (n - 1) * b, b);
        i += n;
    }
    std::memset(window, 0, sizeof window);
    std::memset(run, 0, static_cast<size_t>(used));
}

void TCipher::EncipherBlocks(uint8_t* Data, int32_t Count) {
    // One block at a time, for classes without a version of their own. A Count of 0 or less does
    // nothing.
    for (int32_t i = 0; i < Count; ++i) EncipherBlock(Data + i * FBufSize);
}

void TCipher::DecipherBlocks(uint8_t* Data, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) DecipherBlock(Data + i * FBufSize);
}

void TCipher::EncipherChain(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool XorFeedback) {
    const int32_t b = FBufSize;
    uint8_t* f = FFeedback.data();
    for (int32_t at = 0; at < Count * b; at += b) {
        // The xor goes straight to Dest and is enciphered there, so Source may be the same buffer.
        Xor(Source + at, f, b, Dest + at);
        EncipherBlock(Dest + at);
        // With XorFeedback the register gathers all cipher blocks so far; otherwise it holds just
        // the latest one.
        if (XorFeedback)
            Xor(f, Dest + at, b, f);
        else
            std::memcpy(f, Dest + at, b);
    }
}

void TCipher::DecipherChain(uint8_t* Data, int32_t Count, bool XorFeedback) {
    const int32_t b = FBufSize;
    uint8_t* f = FFeedback.data();
    uint8_t y[MaxBlockSize];
    for (int32_t at = 0; at < Count * b; at += b) {
        uint8_t* block = Data + at;
        // DecipherBlock overwrites the cipher block, but the register still needs it afterwards.
        std::memcpy(y, block, b);
        DecipherBlock(block);
        Xor(block, f, b, block);
        if (XorFeedback)
            Xor(f, y, b, f);
        else
            std::memcpy(f, y, b);
    }
    std::memset(y, 0, sizeof y);
}

void TCipher::EncodeBlocks(const uint8_t* src, uint8_t* dst, int32_t size) {
    const int32_t b = FBufSize;
    const int32_t count = size / b;
    // For 20 bytes and 8-byte blocks, count is 2, whole is 16 and the final part has 4 bytes.
    const int32_t whole = count * b;
    if (FMode == cmECB) {
        // EncipherBlocks works in place, so the data has to be in dst first; memmove allows the
        // two buffers to overlap.
        if (dst != src) std::memmove(dst, src, whole);
        EncipherBlocks(dst, count);
    } else {
        EncipherChain(src, dst, count, FMode == cmCTS);
    }
    int32_t r = size - whole;
    if (r == 0) return;
    if (FMode == cmECB) {
        // The final part is enciphered together with what the work block still holds.
        uint8_t* w = FBuffer.data();
        std::memcpy(w, src + whole, r);
        EncipherBlock(w);
        std::memcpy(dst + whole, w, r);
    } else {
        // Writes exactly r bytes, so the output is as long as the input and no padding is added.
        FinalPart(src + whole, dst + whole, r);
    }
}

// Splits the data just as EncodeBlocks does. Both chains advance the register with the cipher
// blocks, so FinalPart starts from the same register in either direction.
void TCipher::DecodeBlocks(uint8_t* data, int32_t size) {
    const int32_t b = FBufSize;
    const int32_t count = size / b;
    const int32_t whole = count * b;
    if (FMode == cmECB)
        DecipherBlocks(data, count);
    else
        DecipherChain(data, count, FMode == cmCTS);
    int32_t r = size - whole;
    if (r == 0) return;
    if (FMode == cmECB) {
        uint8_t* w = FBuffer.data();
        std::memcpy(w, data + whole, r);
        EncipherBlock(w);
        std::memcpy(data + whole, w, r);
    } else {
        FinalPart(data + whole, data + whole, r);
    }
}

// The MAC modes: only the feedback register advances.
void TCipher::MACBlocks(const uint8_t* src, int32_t size) {
    const int32_t b = FBufSize;
    uint8_t* w = FBuffer.data();
    uint8_t* f = FFeedback.data();
    if (FMode == cmCFBMAC) {
        for (int32_t i = 0; i < size; ++i) {
            std::memcpy(w, f, b);
            EncipherBlock(w);
            // Shifts in the byte that cmCFB would have output, so the register ends as it would
            // after encoding the same data in that mode.
            ShiftFeedback(static_cast<uint8_t>(src[i] ^ w[0]));
        }
        return;
    }
    int32_t whole = size - size % b;
    for (int32_t at = 0; at < whole; at += b) {
        // The block is built in the work block and src stays unchanged. The register then follows
        // the rule of cmCTS or cmCBC.
        Xor(src + at, f, b, w);
        EncipherBlock(w);
        if (FMode == cmCTSMAC)
            Xor(f, w, b, f);
        else
            std::memcpy(f, w, b);
    }
    if (size > whole) {
        std::memcpy(w, f, b);
        EncipherBlock(w);
        Xor(f, w, b, f);
    }
}

void TCipher::EncodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    const auto* src = static_cast<const uint8_t*>(Source);
    auto* dst = static_cast<uint8_t*>(Dest);
    switch (FMode) {
        case cmCFB:
        case cmOFB:
            ByteFeedback(src, dst, DataSize, true);
            break;
        // Dest is not touched in the MAC modes; the result is the state of the register.
        case cmCTSMAC:
        case cmCBCMAC:
        case cmCFBMAC:
            MACBlocks(src, DataSize);
            break;
        default:
            EncodeBlocks(src, dst, DataSize);
            break;
    }
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    const auto* src = static_cast<const uint8_t*>(Source);
    auto* dst = static_cast<uint8_t*>(Dest);
    switch (FMode) {
        case cmCFB:
        case cmOFB:
            ByteFeedback(src, dst, DataSize, false);
            break;
        // A MAC has no inverse, so decoding runs the same calculation as encoding.
        case cmCTSMAC:
        case cmCBCMAC:
        case cmCFBMAC:
            MACBlocks(src, DataSize);
            break;
        default:
            // DecodeBlocks works in place, so the input is moved to dst first; overlapping buffers
            // are allowed.
            if (src != dst) std::memmove(dst, src, DataSize);
            DecodeBlocks(dst, DataSize);
            break;
    }
}

// ---- Byte strings ------------------------------------------------------------------

std::string TCipher::TransformString(const std::string& Source, bool Encode) {
    std::string result(Source.size(), '\0');
    int32_t size = static_cast<int32_t>(Source.size());
    if (Encode)
        EncodeBuffer(Source.data(), result.data(), size);
    else
        DecodeBuffer(Source.data(), result.data(), size);
    // In a MAC mode result was never written and holds only its initial zeros, so an empty string
    // is returned.
    if (IsMACMode()) return {};
    return result;
}

std::string TCipher::EncodeAnsiString(const std::string& Source) {
    return TransformString(Source, true);
}

std::string TCipher::DecodeAnsiString(const std::string& Source) {
    return TransformString(Source, false);
}

// ---- Streams -----------------------------------------------------------------------

void TCipher::TransformStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize,
                              bool Encode) {
    if (Source == nullptr) return;
    if (Dest == nullptr) Dest = Source;
    const bool coderEncodes = Encode || IsMACMode();
    // A negative size means the whole stream from its start. Otherwise the work begins at the
    // current position.
    if (DataSize < 0) {
        DataSize = static_cast<int32_t>(Source->Size());
        Source->SetPosition(0);
    }
    ReportProgress(this, 0, DataSize);
    auto block = std::make_unique<uint8_t[]>(StreamBlockSize);
    // Runs on every way out from here, exceptions included. It is declared after block and so is
    // destroyed first, while the buffer still exists. Exceptions from the progress report are
    // swallowed because one leaving a destructor would end the program.
    struct Finish {
        TCipher* Self;
        uint8_t* Block;
        ~Finish() {
            std::memset(Block, 0, StreamBlockSize);
            try {
                ReportProgress(Self, 0, 0);
            } catch (...) {
            }
        }
    } finish{this, block.get()};
    // Two positions are kept because Source and Dest may be one stream with a single position. In
    // place, the first 4096 bytes are read at 0 and written back at 0, and the next read returns
    // to 4096.
    int64_t sourcePos = Source->Position();
    int64_t destPos = Dest->Position();
    int32_t remaining = DataSize;
    while (remaining > 0) {
        Source->SetPosition(sourcePos);
        // Each read is one buffer for the mode. 4096 is not a multiple of 24, so with 24-byte
        // blocks a full piece is 170 blocks and a final part of 16 bytes. Changing the piece size
        // would change that output.
        int32_t n = static_cast<int32_t>(Source->Read(block.get(), std::min(remaining, StreamBlockSize)));
        sourcePos = Source->Position();
        // If the stream ends before DataSize bytes, the loop stops quietly with what has been
        // processed.
        if (n <= 0) break;
        if (coderEncodes)
            EncodeBuffer(block.get(), block.get(), n);
        else
            DecodeBuffer(block.get(), block.get(), n);
        if (!IsMACMode()) {
            Dest->SetPosition(destPos);
            Dest->WriteBuffer(block.get(), n);
            destPos = Dest->Position();
        }
        remaining -= n;
        ReportProgress(this, DataSize - remaining, DataSize);
    }
}

void TCipher::EncodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize) {
    TransformStream(Source, Dest, DataSize, true);
}

void TCipher::DecodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize) {
    TransformStream(Source, Dest, DataSize, false);
}

// ---- Files -------------------------------------------------------------------------

namespace {

bool IsBlank(const std::string& s) {
    // An empty name counts as blank too. The cast keeps bytes from 0x80 up from being negative,
    // where they would pass as blank.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Whether both names lead to one file on disk.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    // Catches different spellings and links to one file. An error, such as a destination that does
    // not exist yet, counts as different files.
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

void TCipher::TransformFile(const std::string& Source, const std::string& Dest, bool Encode) {
    using namespace platform;
    if (IsMACMode()) {
        TFileStream input(Source, fmOpenRead | fmShareDenyNone);
        TransformStream(&input, &input, -1, Encode);
        return;
    }
    // Creating the output empties an existing file, so a Dest that leads to the source must take
    // the in-place path below.
    if (!IsBlank(Dest) && !SameFile(Source, Dest)) {
        TFileStream input(Source, fmOpenRead | fmShareDenyNone);
        TFileStream output(Dest, fmCreate);
        TransformStream(&input, &output, -1, Encode);
        output.SetSize(output.Position());
        output.Close();
        return;
    }
    // Reached for a blank Dest or one that names the source. The length does not change, so no
    // resizing is needed.
    TFileStream inPlace(Source, fmOpenReadWrite);
    TransformStream(&inPlace, &inPlace, -1, Encode);
}

void TCipher::EncodeFile(const std::string& Source, const std::string& Dest) {
    TransformFile(Source, Dest, true);
}

void TCipher::DecodeFile(const std::string& Source, const std::string& Dest) {
    TransformFile(Source, Dest, false);
}

}  // namespace qr4
