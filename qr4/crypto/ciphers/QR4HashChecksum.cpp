// The block hash over the Square cipher and the checksum classes.

#include <bit>
#include <cstring>

#include "common/CRCTable.h"
#include "common/crypto/Square.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Hash.h"

namespace qr4 {
namespace {

// The start words of MD4. Init stores them lowest byte first, so the digest begins 01 23 45 67.
constexpr uint32_t SquareStartWords[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
constexpr size_t SquareBlock = 16;

// CRC-16 table of polynomial 0x1021, most significant bit first.
constexpr common::CRCTable MakeCCITTTable() {
    common::CRCTable table{};
    common::BuildCRCTable(table, 0x1021, 16, false);
    return table;
}
constexpr common::CRCTable CCITTTable = MakeCCITTTable();

uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// ---- THash_Square --------------------------------------------------------------------

THash_Square::~THash_Square() {
    std::memset(FDigest, 0, sizeof(FDigest));
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

void THash_Square::Init() {
    std::memset(FBuffer, 0, sizeof(FBuffer));
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) FDigest[4 * i + k] = static_cast<uint8_t>(SquareStartWords[i] >> (8 * k));
    FCount = 0;
    // Comes last so that a TMAC finds the start values in place when it XORs its password digest
    // into them.
    THash::Init();
}

// The new digest is the block enciphered under the previous digest as key, XORed with
// the block.
void THash_Square::CompressBlock(const uint8_t* Block) {
    uint8_t schedule[common::Square::ScheduleSize];
    uint8_t enciphered[SquareBlock];
    // The digest is the key and changes with each block, so the key schedule is built anew every
    // time. FDigest is overwritten only after the cipher has used it.
    common::Square::SetupKey(FDigest, SquareBlock, schedule);
    common::Square::EncodeBlock(schedule, Block, enciphered);
    XorBuffers(enciphered, Block, SquareBlock, FDigest);
    std::memset(schedule, 0, sizeof(schedule));
    std::memset(enciphered, 0, sizeof(enciphered));
}

void THash_Square::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    if (DataSize <= 0 || Data == nullptr) return;
    const auto* data = static_cast<const uint8_t*>(Data);
    size_t size = static_cast<size_t>(DataSize);
    // The byte count also tells how full FBuffer is. It is added up unsigned, so it wraps without
    // undefined behaviour, and as 2^32 is a multiple of 16 the fill level stays right.
    size_t used = static_cast<uint32_t>(FCount) % SquareBlock;
    FCount = static_cast<int32_t>(static_cast<uint32_t>(FCount) + static_cast<uint32_t>(DataSize));
    // With 10 bytes waiting and 30 coming in, 6 complete the buffered block, one block of 16 is
    // taken straight from the data and 8 bytes wait in FBuffer.
    if (used > 0) {
        const size_t take = std::min(size, SquareBlock - used);
        std::memcpy(FBuffer + used, data, take);
        data += take;
        size -= take;
        if (used + take < SquareBlock) return;
        CompressBlock(FBuffer);
    }
    for (; size >= SquareBlock; data += SquareBlock, size -= SquareBlock) CompressBlock(data);
    if (size > 0) std::memcpy(FBuffer, data, size);
}

void THash_Square::Done() {
    size_t used = static_cast<uint32_t>(FCount) % SquareBlock;
    // There is room for the marker because Calc compresses a block as soon as it is full, so at
    // most 15 bytes are waiting.
    FBuffer[used++] = 0x80;
    // The last 8 bytes are kept for the length. After 7 waiting bytes the marker makes 8 and all
    // fits into one block; after 8 it makes 9, so this block is filled with zeros and a second one
    // carries the length.
    if (used > 8) {
        std::memset(FBuffer + used, 0, SquareBlock - used);
        CompressBlock(FBuffer);
        used = 0;
    }
    std::memset(FBuffer + used, 0, 8 - used);
    const auto bits = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(FCount) * 8u));
    // The length counts bits, lowest byte first: 3 bytes of data store 24, that is 18 followed by
    // seven zeros.
    for (int i = 0; i < 8; ++i) FBuffer[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(bits) >> (8 * i));
    CompressBlock(FBuffer);
    std::memset(FBuffer, 0, sizeof(FBuffer));
    THash::Done();
}

// ---- XOR-16 and the CRC-16 classes -----------------------------------------------------

THash_XOR16::~THash_XOR16() { std::memset(FCRCBytes, 0, sizeof(FCRCBytes)); }

void THash_XOR16::SetCRC(uint16_t Value) {
    FCRCBytes[0] = static_cast<uint8_t>(Value);
    FCRCBytes[1] = static_cast<uint8_t>(Value >> 8);
}

// The value lives only in FCRCBytes, so whatever a protection changed there through DigestKey is
// what the next Calc goes on from.
uint16_t THash_XOR16::CRC() const { return ReadLE16(FCRCBytes); }

void THash_XOR16::Init() {
    SetCRC(0);
    THash::Init();
}

void THash_XOR16::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    if (Data == nullptr || DataSize <= 0) return;
    const auto* data = static_cast<const uint8_t*>(Data);
    uint16_t crc = CRC();
    // From 0, the bytes 01 02 give 0x0001 and then 0x0020 ^ 0x02 = 0x0022.
    for (int32_t i = 0; i < DataSize; ++i) crc = static_cast<uint16_t>(std::rotl(crc, 5) ^ data[i]);
    SetCRC(crc);
}

void THash_CRC16_CCITT::Init() {
    SetCRC(0xFFFF);
    THash::Init();
}

void THash_CRC16_CCITT::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    if (Data == nullptr || DataSize <= 0) return;
    const auto* data = static_cast<const uint8_t*>(Data);
    uint16_t crc = CRC();
    // The data byte enters at the low end and the byte pushed out at the top picks the table
    // entry. The form that XORs the data into the index gives other values and can't replace it.
    // The cast drops the bits above 16.
    for (int32_t i = 0; i < DataSize; ++i)
        crc = static_cast<uint16_t>(((crc << 8) | data[i]) ^ CCITTTable[crc >> 8]);
    SetCRC(crc);
}

void Thash_CRC16_Standard::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    SetCRC(UpdateCRC16(CRC(), Data, DataSize));
}

// ---- XOR-32 and CRC-32 ---------------------------------------------------------------

THash_XOR32::~THash_XOR32() { std::memset(FCRCBytes, 0, sizeof(FCRCBytes)); }

void THash_XOR32::SetCRC(uint32_t Value) {
    for (int i = 0; i < 4; ++i) FCRCBytes[i] = static_cast<uint8_t>(Value >> (8 * i));
}

uint32_t THash_XOR32::CRC() const {
    return uint32_t{FCRCBytes[0]} | (uint32_t{FCRCBytes[1]} << 8) | (uint32_t{FCRCBytes[2]} << 16) |
           (uint32_t{FCRCBytes[3]} << 24);
}

void THash_XOR32::Init() {
    SetCRC(0);
    THash::Init();
}

void THash_XOR32::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    if (Data == nullptr || DataSize <= 0) return;
    const auto* data = static_cast<const uint8_t*>(Data);
    uint32_t crc = CRC();
    // An odd length takes the first two bytes without rotating but moves on by one, so the second
    // byte is used again. From 0, the bytes 01 02 03 give 0x0201, then 0x4020 ^ 0x0302 = 0x4322.
    if (DataSize % 2 != 0) {
        // The first step reads two bytes; past the end of a single byte counts as 0.
        const uint16_t first = DataSize > 1 ? ReadLE16(data) : data[0];
        crc ^= first;
        data += 1;
    }
    for (int32_t i = 0; i < DataSize / 2; ++i, data += 2) crc = std::rotl(crc, 5) ^ ReadLE16(data);
    SetCRC(crc);
}

void THash_CRC32::Init() {
    SetCRC(0xFFFFFFFFu);
    THash::Init();
}

void THash_CRC32::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    SetCRC(UpdateCRC32(CRC(), Data, DataSize));
}

void THash_CRC32::Done() {
    // The register stays uninverted between Calc calls, so data can come in pieces. The final
    // inversion must precede THash::Done, which hands the finished value to the protection; with
    // no data and no protection, 0xFFFFFFFF becomes 0.
    SetCRC(~CRC());
    THash::Done();
}

}  // namespace qr4
