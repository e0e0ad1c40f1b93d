#include "qrd/crypto/ciphers/QRDCryCipher.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/text/Format.h"
#include "qrd/crypto/ciphers/QRDCryFmt.h"

namespace qrd {

namespace {

const char16_t* const PaddedMessage = u"Cipher has already been padded, cannot process message";
const char16_t* const StateMessage = u"Cipher is not in valid state for this action";
const char16_t* const LengthMessage = u"Message length for %s must be a multiple of %d bytes";

// One byte towards the start of the block; the last byte keeps its value.
void ShiftLeft(uint8_t* block, int32_t size) noexcept {
    if (size > 1) std::memmove(block, block + 1, static_cast<std::size_t>(size - 1));
}

// The keystream blocks a decoding mode makes at once where they depend only on
// cipher bytes known beforehand, and the largest block such a run takes.
constexpr int32_t RunBlocks = 8;
constexpr int32_t RunBlockSize = 32;

// Scratch of a run: cipher blocks in, keystream blocks out. What a run used is
// wiped when it leaves scope.
struct RunScratch {
    uint8_t Chain[RunBlocks * RunBlockSize];
    uint8_t Keys[RunBlocks * RunBlockSize];
    int32_t Used = 0;  // bytes of each array written so far
    RunScratch() = default;
    RunScratch(const RunScratch&) = delete;
    RunScratch& operator=(const RunScratch&) = delete;
    ~RunScratch() {
        WipeBuffer(Chain, Used);
        WipeBuffer(Keys, Used);
    }
    void Use(int32_t bytes) noexcept { Used = std::max(Used, bytes); }
};

}  // namespace

std::unique_ptr<TCryCipher> TCryCipherClass::CreateCipher() const {
    std::unique_ptr<TCryObject> made = Create();
    return std::unique_ptr<TCryCipher>(static_cast<TCryCipher*>(made.release()));
}

TCryCipher::TCryCipher(const TCipherContext& context) : FContext(context) {
    assert(context.BufferSize > 0 && context.UserSize >= 0);
    FBufferSize = context.BufferSize;
    FUserSize = context.UserSize;
    FDataSize = 3 * FBufferSize + FUserSize + (context.UserSave ? FUserSize : 0);
    FStorage = std::make_unique<uint8_t[]>(static_cast<std::size_t>(FDataSize));
    FData = FStorage.get();
    FVector = FData;
    FFeedback = FData + FBufferSize;
    FBuffer = FData + 2 * FBufferSize;
    FUser = FData + 3 * FBufferSize;
    FUserSave = context.UserSave ? FUser + FUserSize : nullptr;
    TCryCipher::Protect();
}

TCryCipher::~TCryCipher() {
    TCryCipher::Protect();
    FStorage.reset();
    FData = FBuffer = FVector = FFeedback = FUser = FUserSave = nullptr;
    FDataSize = FBufferSize = FUserSize = 0;
}

void TCryCipher::Protect() noexcept {
    FState = csNew;
    // A new key starts a new keystream: no partly used block survives.
    FBufferIndex = 0;
    WipeBuffer(FData, FDataSize);
}

void TCryCipher::SetMode(TCipherMode value) {
    if (value == FMode) return;
    if (FState == csEncode || FState == csDecode || FState == csPadded) Done();
    FMode = value;
}

void TCryCipher::Init(const void* key, int32_t size, const void* iVector, int32_t iVectorSize,
                      uint8_t iFiller) {
    Protect();
    SetupKey(key, size);
    if (FUserSave != nullptr) std::memcpy(FUserSave, FUser, static_cast<std::size_t>(FUserSize));
    std::memset(FVector, iFiller, static_cast<std::size_t>(FBufferSize));
    if (iVectorSize == 0) {
        EncodeBlock(FVector, FVector, FBufferSize);
        if (FUserSave != nullptr) std::memcpy(FUser, FUserSave, static_cast<std::size_t>(FUserSize));
    } else if (iVectorSize > 0 && iVector != nullptr) {
        // A long vector runs on into feedback, scratch and key schedule, but
        // never past the work area.
        const int32_t count = std::min(iVectorSize, FDataSize);
        std::memmove(FData, iVector, static_cast<std::size_t>(count));
    }
    std::memcpy(FFeedback, FVector, static_cast<std::size_t>(FBufferSize));
    FState = csInitialized;
}

void TCryCipher::Init(const std::string& key, const std::string& iVector, uint8_t iFiller) {
    Init(key.data(), static_cast<int32_t>(key.size()), iVector.data(), static_cast<int32_t>(iVector.size()),
         iFiller);
}

void TCryCipher::Done() {
    if (FState == csDone) return;
    FState = csDone;
    FBufferIndex = 0;
    EncodeBlock(FFeedback, FBuffer, FBufferSize);
    std::memcpy(FFeedback, FVector, static_cast<std::size_t>(FBufferSize));
    if (FUserSave != nullptr) std::memcpy(FUser, FUserSave, static_cast<std::size_t>(FUserSize));
}

void TCryCipher::CheckState(TCipherState running) const {
    if (FState == csInitialized || FState == running || FState == csDone) return;
    throw ECryException(FState == csPadded ? PaddedMessage : StateMessage);
}

void TCryCipher::Encode(const void* source, void* dest, int32_t dataSize) {
    CheckState(csEncode);
    if (dataSize > 0 && source != dest) std::memmove(dest, source, static_cast<std::size_t>(dataSize));
    Process(static_cast<uint8_t*>(dest), std::max(dataSize, 0), true);
}

void TCryCipher::Decode(const void* source, void* dest, int32_t dataSize) {
    CheckState(csDecode);
    if (dataSize > 0 && source != dest) std::memmove(dest, source, static_cast<std::size_t>(dataSize));
    Process(static_cast<uint8_t*>(dest), std::max(dataSize, 0), false);
}

void TCryCipher::Process(uint8_t* data, int32_t size, bool encode) {
    switch (FMode) {
        case cmCTSx: DoBlockChain(data, size, encode, true); break;
        case cmCBCx: DoBlockChain(data, size, encode, false); break;
        case cmECBx: DoECB(data, size, encode); break;
        case cmCFB8:
        case cmOFB8:
        case cmCFS8: DoByteMode(data, size, encode, FMode); break;
        case cmCFBx:
        case cmOFBx:
        case cmCFSx: DoBlockStream(data, size, encode, FMode); break;
    }
}

void TCryCipher::EncodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) {
    const int32_t b = FBufferSize;
    for (int32_t i = 0; i < count; ++i) EncodeBlock(source + i * b, dest + i * b, b);
}

void TCryCipher::DecodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) {
    const int32_t b = FBufferSize;
    for (int32_t i = 0; i < count; ++i) DecodeBlock(source + i * b, dest + i * b, b);
}

void TCryCipher::EncodeChain(uint8_t* data, int32_t count, bool xorFeedback) {
    const int32_t b = FBufferSize;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* block = data + i * b;
        XorBytes(block, FFeedback, b, block);
        EncodeBlock(block, block, b);
        if (xorFeedback) XorBytes(FFeedback, block, b, FFeedback);
        else std::memcpy(FFeedback, block, static_cast<std::size_t>(b));
    }
}

void TCryCipher::DecodeChain(uint8_t* data, int32_t count, bool xorFeedback) {
    const int32_t b = FBufferSize;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* block = data + i * b;
        std::memcpy(FBuffer, block, static_cast<std::size_t>(b));
        DecodeBlock(block, block, b);
        XorBytes(block, FFeedback, b, block);
        if (xorFeedback) XorBytes(FFeedback, FBuffer, b, FFeedback);
        else std::memcpy(FFeedback, FBuffer, static_cast<std::size_t>(b));
    }
}

// cmCBCx and cmCTSx: full blocks chained through the feedback; a tail goes
// through cmCFB8 (CBC) or cmCFS8 (CTS) continuing from the feedback and pads
// the message.
void TCryCipher::DoBlockChain(uint8_t* data, int32_t size, bool encode, bool ctsForm) {
    const int32_t b = FBufferSize;
    const int32_t whole = size / b;
    if (encode) EncodeChain(data, whole, ctsForm);
    else DecodeChain(data, whole, ctsForm);
    const int32_t offset = whole * b;
    const TCipherState running = encode ? csEncode : csDecode;
    if (offset < size) {
        DoByteMode(data + offset, size - offset, encode, ctsForm ? cmCFS8 : cmCFB8);
        FState = csPadded;
    } else {
        FState = running;
    }
}

// cmECBx: each block on its own; a tail only when it is a whole number of
// cipher blocks (never, when the block is the mode's unit).
void TCryCipher::DoECB(uint8_t* data, int32_t size, bool encode) {
    const int32_t blockSize = FContext.BlockSize;
    const TCipherState running = encode ? csEncode : csDecode;
    if (blockSize == 1) {
        if (encode) EncodeBlock(data, data, size);
        else DecodeBlock(data, data, size);
        FState = running;
        return;
    }
    const int32_t b = FBufferSize;
    const int32_t whole = size / b;
    if (encode) EncodeBlocks(data, data, whole);
    else DecodeBlocks(data, data, whole);
    int32_t offset = whole * b;
    const int32_t tail = size - offset;
    if (tail == 0) return;
    if (blockSize <= 0 || tail % blockSize != 0) {
        FState = csPadded;
        const std::u16string pattern = LengthMessage;
        const std::string modeText = std::to_string(static_cast<int>(cmECBx));
        const std::u16string modeNumber(modeText.begin(), modeText.end());
        throw ECryException(platform::Format(pattern, {modeNumber, blockSize}).value_or(pattern));
    }
    for (; offset < size; offset += blockSize) {
        if (encode) EncodeBlock(data + offset, data + offset, blockSize);
        else DecodeBlock(data + offset, data + offset, blockSize);
    }
    FState = running;
}

// cmCFB8 decoding: the feedback before byte i is the last B bytes of the
// feedback followed by the cipher bytes before i, so the keystream blocks of a
// run of bytes are made together, each apart in its own slot.
void TCryCipher::DecodeCFB8(uint8_t* data, int32_t size) {
    const int32_t b = FBufferSize;
    RunScratch scratch;
    uint8_t window[RunBlockSize + RunBlocks];
    for (int32_t i = 0; i < size;) {
        const int32_t n = std::min(RunBlocks, size - i);
        std::memcpy(window, FFeedback, static_cast<std::size_t>(b));
        std::memcpy(window + b, data + i, static_cast<std::size_t>(n));
        scratch.Use(n * b);
        for (int32_t k = 0; k < n; ++k) std::memcpy(scratch.Chain + k * b, window + k, static_cast<std::size_t>(b));
        EncodeBlocks(scratch.Chain, scratch.Keys, n);
        for (int32_t k = 0; k < n; ++k) data[i + k] ^= scratch.Keys[k * b];
        std::memcpy(FFeedback, window + n, static_cast<std::size_t>(b));
        std::memcpy(FBuffer, scratch.Keys + (n - 1) * b, static_cast<std::size_t>(b));
        i += n;
    }
    WipeBuffer(window, sizeof window);
}

// cmCFB8, cmOFB8 and cmCFS8: one block encipherment per byte, the keystream
// byte being the first byte of E(feedback) made in the scratch buffer.
void TCryCipher::DoByteMode(uint8_t* data, int32_t size, bool encode, TCipherMode mode) {
    const int32_t b = FBufferSize;
    if (mode == cmCFB8 && !encode && b <= RunBlockSize) {
        DecodeCFB8(data, size);
        FState = csDecode;
        return;
    }
    uint8_t* last = FFeedback + b - 1;
    for (int32_t i = 0; i < size; ++i) {
        EncodeBlock(FFeedback, FBuffer, b);
        ShiftLeft(FFeedback, b);
        const uint8_t key = FBuffer[0];
        switch (mode) {
            case cmCFB8:
                if (encode) {
                    data[i] ^= key;
                    *last = data[i];
                } else {
                    *last = data[i];
                    data[i] ^= key;
                }
                break;
            case cmOFB8:
                *last = key;
                data[i] ^= key;
                break;
            default:  // cmCFS8
                if (encode) {
                    data[i] ^= key;
                    *last ^= data[i];
                } else {
                    *last ^= data[i];
                    data[i] ^= key;
                }
                break;
        }
    }
    FState = encode ? csEncode : csDecode;
}

// count bytes of data against the keystream block from position at:
// cmCFBx replaces the feedback bytes there with the cipher bytes, cmCFSx
// xors them in, cmOFBx takes the keystream from the feedback itself.
void TCryCipher::StreamBytes(uint8_t* data, int32_t count, int32_t at, bool encode, TCipherMode mode) {
    if (mode == cmOFBx) {
        XorBytes(data, FFeedback + at, count, data);
        return;
    }
    const uint8_t* key = FBuffer + at;
    uint8_t* chain = FFeedback + at;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t cipherByte = encode ? static_cast<uint8_t>(data[i] ^ key[i]) : data[i];
        data[i] ^= key[i];
        if (mode == cmCFBx) chain[i] = cipherByte;
        else chain[i] ^= cipherByte;
    }
}

// cmCFBx, cmOFBx and cmCFSx: full-block keystream modes; a partly used
// keystream block carries over to the next call through FBufferIndex.
void TCryCipher::DoBlockStream(uint8_t* data, int32_t size, bool encode, TCipherMode mode) {
    const int32_t b = FBufferSize;
    FState = encode ? csEncode : csDecode;
    int32_t offset = 0;
    if (FBufferIndex > 0) {
        const int32_t count = std::min(b - FBufferIndex, size);
        StreamBytes(data, count, FBufferIndex, encode, mode);
        FBufferIndex += count;
        if (FBufferIndex < b) return;
        FBufferIndex = 0;
        offset = count;
    }
    auto nextKeystream = [this, b, mode] {
        if (mode == cmOFBx) EncodeBlock(FFeedback, FFeedback, b);
        else EncodeBlock(FFeedback, FBuffer, b);
    };
    if (mode == cmCFBx && !encode && b <= RunBlockSize) offset = DecodeCFBBlocks(data, offset, size);
    while (offset < size - b) {
        nextKeystream();
        StreamBytes(data + offset, b, 0, encode, mode);
        offset += b;
    }
    if (offset < size) {
        const int32_t rest = size - offset;
        nextKeystream();
        StreamBytes(data + offset, rest, 0, encode, mode);
        FBufferIndex = rest;
    }
}

// cmCFBx decoding of the full blocks before the last: each keystream block is
// the encipherment of the cipher block before it (of the feedback for the
// first), all known beforehand, so a run of them is made at once. Returns the
// offset after the blocks done.
int32_t TCryCipher::DecodeCFBBlocks(uint8_t* data, int32_t offset, int32_t size) {
    const int32_t b = FBufferSize;
    RunScratch scratch;
    while (offset < size - b) {
        const int32_t n = std::min(RunBlocks, (size - b - offset + b - 1) / b);
        scratch.Use(n * b);
        std::memcpy(scratch.Chain, FFeedback, static_cast<std::size_t>(b));
        std::memcpy(scratch.Chain + b, data + offset, static_cast<std::size_t>((n - 1) * b));
        EncodeBlocks(scratch.Chain, scratch.Keys, n);
        std::memcpy(FFeedback, data + offset + (n - 1) * b, static_cast<std::size_t>(b));
        XorBytes(data + offset, scratch.Keys, n * b, data + offset);
        std::memcpy(FBuffer, scratch.Keys + (n - 1) * b, static_cast<std::size_t>(b));
        offset += n * b;
    }
    return offset;
}

std::string TCryCipher::EncodeBinary(const std::string& source, const TCryFormatClass* format) {
    std::string data = source;
    try {
        Encode(data.data(), data.data(), static_cast<int32_t>(data.size()));
        std::string result = FormatOrCopy(format)->Encode(data);
        WipeByteString(data);
        return result;
    } catch (...) {
        WipeByteString(data);
        throw;
    }
}

std::string TCryCipher::DecodeBinary(const std::string& source, const TCryFormatClass* format) {
    std::string data = FormatOrCopy(format)->Decode(source);
    Decode(data.data(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

std::string TCryCipher::CalcMAC(const TCryFormatClass* format) {
    Done();
    if (FMode == cmECBx) throw ECryException(u"Invalid Cipher mode to compute MAC");
    return FormatOrCopy(format)->Encode(FBuffer, FBufferSize);
}

}  // namespace qrd
