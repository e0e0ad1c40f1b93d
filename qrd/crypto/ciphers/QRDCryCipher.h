#pragma once
// Block-cipher base of the cipher library: the cipher's state machine, its
// single work area, key and vector initialisation, and the nine block modes.
// A concrete cipher supplies only its context, its key setup and the
// one-block transforms in both directions; one that can keep several blocks
// in flight also overrides the multi-block forms the modes hand runs to.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace qrd {

// What a cipher class declares about itself (all sizes in bytes).
struct TCipherContext {
    int32_t KeySize = 0;     // the largest key
    int32_t BlockSize = 0;   // the block of EncodeBlock / DecodeBlock
    int32_t BufferSize = 0;  // the unit in which the modes work
    int32_t UserSize = 0;    // bytes of key schedule
    bool UserSave = false;   // whether a pristine copy of the schedule is held
};

enum TCipherState : uint8_t { csNew, csInitialized, csEncode, csDecode, csPadded, csDone };

enum TCipherMode : uint8_t {
    cmCTSx = 0,
    cmCBCx = 1,
    cmCFB8 = 2,
    cmCFBx = 3,
    cmOFB8 = 4,
    cmOFBx = 5,
    cmCFS8 = 6,
    cmCFSx = 7,
    cmECBx = 8,
};

class TCryCipher;

// Descriptor of a cipher class: given name, factory and context.
struct TCryCipherClass : TCryClass {
    TCipherContext Context;

    // A new cipher of the class (nullptr when the class has no factory).
    std::unique_ptr<TCryCipher> CreateCipher() const;
};

// Descriptor of a text-format class (declared with the formats).
struct TCryFormatClass;

class TCryCipher : public TCryObject {
public:
    ~TCryCipher() override;

    // The context the cipher was created with.
    const TCipherContext& Context() const noexcept { return FContext; }

    TCipherState State() const noexcept { return FState; }
    TCipherMode Mode() const noexcept { return FMode; }
    // Changes the mode; a message in progress (csEncode, csDecode, csPadded)
    // is ended with Done first when the value differs.
    void SetMode(TCipherMode value);

    // B, the unit in which the modes work.
    int32_t InitVectorSize() const noexcept { return FBufferSize; }
    const uint8_t* InitVector() const noexcept { return FVector; }
    const uint8_t* Feedback() const noexcept { return FFeedback; }

    // Keys the cipher and sets the vector. With iVectorSize 0 the vector is
    // the block of iFiller bytes enciphered under the key; otherwise
    // iVectorSize bytes of iVector are copied to the start of the work area
    // (a vector shorter than B keeps the filler in its last bytes; a longer one
    // runs on into the rest of the work area, never past its end).
    void Init(const void* key, int32_t size, const void* iVector, int32_t iVectorSize,
              uint8_t iFiller);
    void Init(const std::string& key, const std::string& iVector, uint8_t iFiller);

    // Process dataSize bytes in the current mode. Source and dest may be the
    // same memory; with separate buffers the source is first copied to dest
    // and processed there.
    void Encode(const void* source, void* dest, int32_t dataSize);
    void Decode(const void* source, void* dest, int32_t dataSize);

    // Ends a message: the scratch buffer receives the enciphered final
    // chaining value and the chaining restarts from the vector.
    void Done();

    // State csNew; the whole work area wiped.
    virtual void Protect() noexcept;

    // Encodes a copy of the bytes and renders it in format (nullptr: copy).
    std::string EncodeBinary(const std::string& source, const TCryFormatClass* format);
    // Parses format (nullptr: copy) and decodes the bytes in place.
    std::string DecodeBinary(const std::string& source, const TCryFormatClass* format);
    // Done, then the enciphered final chaining value (B bytes) in format.
    std::string CalcMAC(const TCryFormatClass* format);

    // The one-block transforms of the concrete cipher. Size is the block
    // size (the whole buffer in cmECBx when the block size is 1). Source and
    // dest may be the same memory; the modes call EncodeBlock with source
    // and dest apart where the keystream is made in the scratch buffer.
    virtual void EncodeBlock(const void* source, void* dest, int32_t size) = 0;
    virtual void DecodeBlock(const void* source, void* dest, int32_t size) = 0;

    // Several blocks of B bytes at once, as the modes hand them over; the
    // results are those of the one-block transforms, which is all the base
    // runs. A cipher that keeps several blocks in flight overrides them.
    // EncodeBlocks / DecodeBlocks: count blocks, each on its own, from source
    // to dest (the same memory, or apart wherever a single call would have
    // them apart).
    virtual void EncodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count);
    virtual void DecodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count);
    // EncodeChain / DecodeChain: the full blocks of cmCBCx (xorFeedback false:
    // F := Y) or cmCTSx (xorFeedback true: F := F xor Y), in place, chained
    // through the feedback.
    virtual void EncodeChain(uint8_t* data, int32_t count, bool xorFeedback);
    virtual void DecodeChain(uint8_t* data, int32_t count, bool xorFeedback);

protected:
    // Allocates and wipes the work area for the given context.
    explicit TCryCipher(const TCipherContext& context);

    // Builds the key schedule in FUser from the key's size bytes (the size
    // is passed on unchecked; each cipher decides what it takes).
    virtual void SetupKey(const void* key, int32_t size) = 0;

    TCipherState FState = csNew;
    TCipherMode FMode = cmCTSx;
    uint8_t* FData = nullptr;      // the one work area
    int32_t FDataSize = 0;         // 3*B + UserSize (+ UserSize with UserSave)
    int32_t FBufferSize = 0;       // B
    int32_t FBufferIndex = 0;      // bytes used of the current keystream block
    int32_t FUserSize = 0;
    uint8_t* FBuffer = nullptr;    // scratch block, at B*2
    uint8_t* FVector = nullptr;    // at 0
    uint8_t* FFeedback = nullptr;  // at B
    uint8_t* FUser = nullptr;      // key schedule, at B*3
    uint8_t* FUserSave = nullptr;  // saved schedule after it, or nullptr

private:
    void CheckState(TCipherState running) const;
    void Process(uint8_t* data, int32_t size, bool encode);
    void DoBlockChain(uint8_t* data, int32_t size, bool encode, bool ctsForm);
    void DoECB(uint8_t* data, int32_t size, bool encode);
    void DoByteMode(uint8_t* data, int32_t size, bool encode, TCipherMode mode);
    void DoBlockStream(uint8_t* data, int32_t size, bool encode, TCipherMode mode);
    int32_t DecodeCFBBlocks(uint8_t* data, int32_t offset, int32_t size);
    void DecodeCFB8(uint8_t* data, int32_t size);
    void StreamBytes(uint8_t* data, int32_t count, int32_t at, bool encode, TCipherMode mode);

    TCipherContext FContext;
    std::unique_ptr<uint8_t[]> FStorage;
};

}  // namespace qrd
