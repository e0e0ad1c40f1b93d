/*
 * Produces repeatable pseudo-random bytes from a password, caller bytes, the clock or a fixed
 * seed, and xors them over data when a generator acts as a protection. Creation constructs the
 * object, then sizes it, then seeds it; after that Buffer advances the register and counts the
 * bytes produced. An optional chained protection scrambles seeds and output and encodes saved
 * states. A state travels as noise, fields, CRC and flags turned into text, and loading undoes
 * those steps in reverse. The shift-register class replaces sizing, seeding, generation and state
 * layout but inherits the xor, framing and stream code.
 */
#include "qrd/crypto/ciphers/QRDRng.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Errors.h"
#include "qrd/crypto/ciphers/QRDCryStringFormats.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

namespace qrd {

namespace {

// Register lengths in bits and the 8-bit feedback tap polynomial of each.
struct TLFSRRow {
    int Length;
    uint8_t Taps;
};

// Rows must stay in ascending length, because RowFor searches from the end for the first one that
// fits. Lengths are multiples of 8 and at most 2032 bits, which is 254 of the 256 register bytes.
constexpr TLFSRRow LFSRPolynomials[] = {
    {32, 0x8E},   {40, 0x95},   {48, 0x96},   {56, 0xA6},   {64, 0xAF},   {72, 0xB1},   {80, 0xB2},
    {96, 0xB4},   {120, 0xB8},  {128, 0xC3},  {144, 0xC6},  {152, 0xD4},  {160, 0xE1},  {176, 0xE7},
    {200, 0xF3},  {216, 0xFA},  {304, 0x87},  {320, 0x8B},  {336, 0x9C},  {352, 0xA9},  {400, 0xBD},
    {408, 0xCF},  {440, 0xD8},  {480, 0xE4},  {488, 0xEB},  {504, 0xF5},  {536, 0x9F},  {672, 0xAC},
    {712, 0xBA},  {728, 0xC9},  {824, 0xDD},  {1128, 0xE8}, {1232, 0xF6}, {2032, 0x8D},
};
static_assert(std::size(LFSRPolynomials) == TRandom_LFSR::LengthCount);

constexpr int DefaultLength = 128;
constexpr int RegisterBytes = 256;
// Part of the data format for the shift register: it fills a request from the last byte backwards,
// so splitting a long buffer at another size would give different output.
constexpr int XorBlockSize = 4096;
constexpr int StateFormat = 4196;
constexpr uint16_t StateFlags = 256;
constexpr uint16_t StateFlagProtected = 1;

// Two noise bytes and four 32-bit fields, 18 in total; the shift-register state adds its 256
// register bytes and comes to 278.
constexpr std::size_t BaseStateSize = 2 + 4 * 4;
constexpr std::size_t LFSRStateSize = 2 + 4 + RegisterBytes + 4 * 4;

// The row chosen for a requested length.
const TLFSRRow& RowFor(int Value) {
    if (Value < 1) Value = DefaultLength;
    for (int row = TRandom_LFSR::LengthCount - 1; row >= 0; --row)
        if (LFSRPolynomials[row].Length <= Value) return LFSRPolynomials[row];
    for (const TLFSRRow& row : LFSRPolynomials)
        if (row.Length == DefaultLength) return row;
    return LFSRPolynomials[0];
}

void PutLE16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

void PutLE32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint16_t GetLE16(const std::string& s, std::size_t pos) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[pos]) | (static_cast<uint8_t>(s[pos + 1]) << 8));
}

uint32_t GetLE32(const std::string& s, std::size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[pos + static_cast<std::size_t>(i)]);
    return v;
}

// Checksum of the first size bytes, started at 0xFFFF and inverted. Writer and reader share it, so
// changing either step makes saved states unreadable.
uint16_t StateCRC(const std::string& data, std::size_t size) {
    return static_cast<uint16_t>(~CalcCRC16(0xFFFF, data.data(), static_cast<int>(size)));
}

// The stream name of a generator class: without its leading T and without
// everything up to its first underscore.
std::string StreamName(std::string_view className) {
    const std::size_t underscore = className.find('_');
    if (underscore != std::string_view::npos) return std::string(className.substr(underscore + 1));
    if (!className.empty() && className.front() == 'T') className.remove_prefix(1);
    return std::string(className);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Runs a chained protection's CodeStream over the bytes in place.
void CodeBytes(TProtection& protection, std::string& data, TPAction action) {
    platform::TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    protection.CodeStream(&stream, nullptr, -1, action);
    std::memcpy(data.data(), stream.Memory(), data.size());
    WipeBuffer(stream.Memory(), stream.Size());
}

}  // namespace

// ---- TRandom ----------------------------------------------------------------------

std::shared_ptr<TRandom> TRandom::Create(const std::string& APassword, int ASize, bool ARandomize,
                                         std::shared_ptr<TProtection> AProtection) {
    auto result = std::make_shared<TRandom>(APassword, std::move(AProtection));
    // Setup runs after construction, when virtual calls to AssignSize and Seed reach the final
    // class; from the base constructor they would stop at TRandom.
    result->Setup(ASize, ARandomize);
    return result;
}

TRandom::TRandom(const std::string& APassword, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)), FPassword(APassword) {}

TRandom::~TRandom() {
    FRegister = 0;
    WipeByteString(FPassword);
}

std::string_view TRandom::ClassName() const { return "TRandom"; }

void TRandom::Setup(int ASize, bool ARandomize) {
    AssignSize(ASize);
    // A size of zero or less still goes through AssignSize but skips the seeding from clock or
    // password.
    if (ASize <= 0) return;
    if (ARandomize)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int>(FPassword.size()));
}

void TRandom::Scramble(void* Data, int Size) {
    if (Protection()) Protection()->CodeBuffer(Data, Size, paScramble);
}

void TRandom::AssignSize(int) { FSize = 32; }

// Caller bytes are added, modulo 256, into four cells in turn: "abcde" puts 0x61 + 0x65 = 0xC6 in
// the first cell and gives 0x646362C6. An empty password arrives with size 0 and so falls to the
// basic seed. Seeding does not reset FCount.
void TRandom::Seed(const void* ABuffer, int ASize) {
    if (ABuffer != nullptr && ASize > 0) {
        uint8_t reg[4] = {};
        const auto* bytes = static_cast<const uint8_t*>(ABuffer);
        for (int i = 0; i < ASize; ++i) reg[i % 4] = static_cast<uint8_t>(reg[i % 4] + bytes[i]);
        FRegister = reg[0] | (uint32_t{reg[1]} << 8) | (uint32_t{reg[2]} << 16) | (uint32_t{reg[3]} << 24);
    } else if (ASize < 0) {
        // Adding FCount makes two seedings at the same clock value differ when output was drawn
        // between them.
        FRegister = ClockSeed() + static_cast<uint32_t>(FCount) + 1u;
    } else {
        FRegister = static_cast<uint32_t>(FBasicSeed);
    }
    if (Protection()) {
        uint8_t reg[4] = {static_cast<uint8_t>(FRegister), static_cast<uint8_t>(FRegister >> 8),
                          static_cast<uint8_t>(FRegister >> 16), static_cast<uint8_t>(FRegister >> 24)};
        Scramble(reg, 4);
        FRegister = reg[0] | (uint32_t{reg[1]} << 8) | (uint32_t{reg[2]} << 16) | (uint32_t{reg[3]} << 24);
    }
}

void TRandom::Buffer(void* ABuffer, int ASize) {
    if (ASize < 1) return;
    // Clearing first keeps whatever the caller left in the buffer from influencing the output.
    std::memset(ABuffer, 0, static_cast<std::size_t>(ASize));
    FRegister = MixLCGBuffer(FRegister, ABuffer, ASize);
    FCount += ASize;
    Scramble(ABuffer, ASize);
}

int32_t TRandom::Int(int32_t ARange) {
    uint8_t bytes[4];
    Buffer(bytes, 4);
    const auto r = static_cast<int32_t>(bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                                        (uint32_t{bytes[3]} << 24));
    if (ARange == 0 || r == 0) return r;
    // The 64-bit copies let the most negative int32 be negated and let range + 1 exceed the int32
    // maximum. With r = -25, ARange 9 gives 25 % 10 = 5, while ARange -9 keeps the sign and gives
    // -5.
    int64_t value = r;
    int64_t range = ARange;
    if (range >= 0 && value < 0) value = -value;
    if (range < 0) range = -range;
    FCount += 4;
    return static_cast<int32_t>(value % (range + 1));
}

// Any action but paWipe restarts from the password, so encoding and decoding begin at the same
// point of the output. Wiping takes a clock seed instead, as its output need not be repeated.
void TRandom::Reseed(TPAction Action) {
    if (Action == paWipe)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int>(FPassword.size()));
}

void TRandom::BeginAction(TPAction Action) {
    Reseed(Action);
    TProtection::BeginAction(Action);
}

// Reseeding again at the end keeps the register from staying at the position the data reached.
void TRandom::EndAction(TPAction Action) {
    TProtection::EndAction(Action);
    Reseed(Action);
}

// The inherited processing comes before the xor when encoding and after it when decoding, so the
// layers are undone in reverse order. With the shift register, decoding must also pass the data in
// the same buffer sizes as encoding, since output order depends on the size of a request.
void TRandom::ProcessBuffer(void* Buffer, int Size, TPAction Action) {
    if (Action != paDecode) TProtection::ProcessBuffer(Buffer, Size, Action);
    if ((Actions() & PActionBit(Action)) != 0 && Buffer != nullptr && Size > 0) {
        auto* data = static_cast<uint8_t*>(Buffer);
        uint8_t block[XorBlockSize];
        for (int done = 0; done < Size;) {
            const int n = std::min(XorBlockSize, Size - done);
            // The parameter Buffer hides the method of that name, hence this->. The call is
            // virtual and uses the derived generator.
            this->Buffer(block, n);
            // paCalc puts the xor result in the scratch block, so the caller's data stays
            // unchanged while the generator still advances.
            if (Action == paCalc)
                XorBytes(block, data + done, n, block);
            else
                XorBytes(data + done, block, n, data + done);
            done += n;
        }
        WipeBuffer(block, sizeof block);
    }
    if (Action == paDecode) TProtection::ProcessBuffer(Buffer, Size, Action);
}

std::string TRandom::StateNoise() {
    std::string noise(2, '\0');
    MixLCGBuffer(ClockSeed(), noise.data(), 2);
    return noise;
}

void TRandom::RaiseInvalidData() { throw ERandom(u"Invalid Random Data detected."); }

// The CRC is appended before encoding, so it covers the plain state and is itself encoded. The
// flags follow unencoded because the reader needs them to decide whether to decode. They are 256
// plain or 257 protected. Data is wiped, so the caller cannot use it afterwards.
std::string TRandom::FinishStateText(std::string& Data) {
    PutLE16(Data, StateCRC(Data, Data.size()));
    uint16_t flags = StateFlags;
    if (Protection()) {
        CodeBytes(*Protection(), Data, paEncode);
        flags |= StateFlagProtected;
    }
    PutLE16(Data, flags);
    std::string text = ConvertToStringFormat(Data, StateFormat);
    WipeByteString(Data);
    return text;
}

std::string TRandom::OpenStateText(const std::string& Value) {
    std::string data = ConvertFromStringFormat(Value, StateFormat);
    if (data.size() < 4) RaiseInvalidData();
    const uint16_t flags = GetLE16(data, data.size() - 2);
    // The high byte of the flags must be 1, which leaves the low byte for flag bits.
    if (flags < 256 || flags > 511) RaiseInvalidData();
    data.resize(data.size() - 2);
    // The flag decides, not the presence of a protection: an unprotected text also loads into a
    // generator that has one.
    if ((flags & StateFlagProtected) != 0) {
        if (!Protection()) throw ERandom(u"Random Data are protected.");
        CodeBytes(*Protection(), data, paDecode);
    }
    const std::size_t body = data.size() - 2;
    if (GetLE16(data, body) != StateCRC(data, body)) RaiseInvalidData();
    data.resize(body);
    return data;
}

// Fields sit at offsets 2, 6, 10 and 14 after the noise, and ApplyStateText reads those same
// offsets. The password is not stored, so a restored generator reseeds from its own password at
// the next action.
std::string TRandom::BuildStateText() {
    std::string data = StateNoise();
    PutLE32(data, static_cast<uint32_t>(FSize));
    PutLE32(data, static_cast<uint32_t>(FBasicSeed));
    PutLE32(data, static_cast<uint32_t>(FCount));
    PutLE32(data, FRegister);
    return FinishStateText(data);
}

void TRandom::ApplyStateText(const std::string& Value) {
    std::string data = OpenStateText(Value);
    if (data.size() != BaseStateSize) RaiseInvalidData();
    AssignSize(static_cast<int32_t>(GetLE32(data, 2)));
    FBasicSeed = static_cast<int32_t>(GetLE32(data, 6));
    FCount = static_cast<int32_t>(GetLE32(data, 10));
    FRegister = GetLE32(data, 14);
    WipeByteString(data);
}

void TRandom::SaveToStream(platform::TStream& Stream) {
    // Line breaks go in before the length is taken, so the four hex digits count them too. Four
    // digits allow 65535 characters; the larger state, 282 bytes with CRC and flags, needs 376
    // Base64 characters plus breaks.
    const std::string text = InsertLineBreaks(BuildStateText(), 64);
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string header = StreamName(ClassName());
    for (int shift = 12; shift >= 0; shift -= 4) header.push_back(Digits[(text.size() >> shift) & 0x0F]);
    header.append("\r\n");
    Stream.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TRandom::LoadFromStream(platform::TStream& Stream) {
    const std::string name = StreamName(ClassName());
    std::string stored(name.size(), '\0');
    Stream.ReadBuffer(stored.data(), static_cast<int64_t>(stored.size()));
    if (stored != name) throw platform::EAbort();
    // Four hex digits followed by the CR LF, which is read past to reach the text.
    char header[6];
    Stream.ReadBuffer(header, sizeof header);
    int length = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigit(header[i]);
        if (digit < 0) RaiseInvalidData();
        length = length * 16 + digit;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    Stream.ReadBuffer(text.data(), length);
    ApplyStateText(RemoveLineBreaks(text));
}

void TRandom::SaveToFile(const std::string& FileName) {
    platform::TFileStream stream(FileName, platform::fmCreate);
    SaveToStream(stream);
    stream.Close();
}

void TRandom::LoadFromFile(const std::string& FileName) {
    platform::TFileStream stream(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
    LoadFromStream(stream);
}

// ---- TRandom_LFSR -------------------------------------------------------------

std::shared_ptr<TRandom_LFSR> TRandom_LFSR::Create(const std::string& APassword, int ASize, bool ARandomize,
                                                   std::shared_ptr<TProtection> AProtection) {
    auto result = std::make_shared<TRandom_LFSR>(APassword, std::move(AProtection));
    result->Setup(ASize, ARandomize);
    return result;
}

TRandom_LFSR::TRandom_LFSR(const std::string& APassword, std::shared_ptr<TProtection> AProtection)
    : TRandom(APassword, std::move(AProtection)) {}

TRandom_LFSR::~TRandom_LFSR() {
    // This FRegister is the class's own 256-byte array and hides the private 32-bit one in
    // TRandom, which the base destructor clears.
    WipeBuffer(FRegister, sizeof FRegister);
    FPtr = 0;
}

std::string_view TRandom_LFSR::ClassName() const { return "TRandom_LFSR"; }

int TRandom_LFSR::RegisterLength(int Row) {
    return Row >= 0 && Row < LengthCount ? LFSRPolynomials[Row].Length : 0;
}

// Fills FTable with the carry-less product of each byte value and the bit-reversed taps. Taps 0x8E
// reverse to 0x71, so entry 3 is 0x71 xor 0xE2 = 0x93. A product has at most 15 bits; its low and
// high bytes go to neighbouring register cells in the generators.
void TRandom_LFSR::BuildTable(uint8_t Taps) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if ((Taps & (1u << bit)) != 0) reversed = static_cast<uint8_t>(reversed | (0x80u >> bit));
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t product = 0;
        for (int bit = 7; bit >= 0; --bit) {
            product = static_cast<uint16_t>(product << 1);
            if ((i & (1u << bit)) != 0) product ^= reversed;
        }
        FTable[i] = product;
    }
}

void TRandom_LFSR::AssignSize(int Value) {
    if (Value < 1) Value = DefaultLength;
    // Asking for the current length keeps the register as it is. FSize starts at -1, so the first
    // call always gets past this test.
    if (Value == FSize) return;
    const TLFSRRow& row = RowFor(Value);
    FSize = row.Length;
    FLast = row.Length / 8 - 1;
    FFunc = row.Length == 128 ? &TRandom_LFSR::Generate128 : &TRandom_LFSR::Generate;
    BuildTable(row.Taps);
    // Also sets FPtr to 0, since the old position could lie beyond a shorter register.
    Seed(nullptr, 0);
}

// Treats the first FLast + 1 register bytes as a ring. A step outputs the byte at FPtr, replaces
// it with the low byte of its table entry and xors the high byte into the cell before it, where
// cell 0 is preceded by FLast. Dest is filled from its end, so one 4-byte call yields b3 b2 b1 b0
// while two 2-byte calls yield b1 b0 b3 b2.
void TRandom_LFSR::Generate(uint8_t* Dest, int Size) {
    for (int k = Size - 1; k >= 0; --k) {
        const uint8_t b = FRegister[FPtr];
        Dest[k] = b;
        const uint16_t t = FTable[b];
        FRegister[FPtr] = static_cast<uint8_t>(t);
        if (FPtr == 0) {
            FRegister[FLast] ^= static_cast<uint8_t>(t >> 8);
            FPtr = 1;
        } else {
            FRegister[FPtr - 1] ^= static_cast<uint8_t>(t >> 8);
            if (++FPtr > FLast) FPtr = 0;
        }
    }
}

// Same steps as Generate for a 16-byte ring, with masking in place of the wrap tests: (0 - 1) & 15
// is 15. The two must stay equivalent.
void TRandom_LFSR::Generate128(uint8_t* Dest, int Size) {
    int ptr = FPtr & 15;
    for (int k = Size - 1; k >= 0; --k) {
        const uint8_t b = FRegister[ptr];
        Dest[k] = b;
        const uint16_t t = FTable[b];
        FRegister[ptr] = static_cast<uint8_t>(t);
        FRegister[(ptr - 1) & 15] ^= static_cast<uint8_t>(t >> 8);
        ptr = (ptr + 1) & 15;
    }
    FPtr = ptr;
}

void TRandom_LFSR::Buffer(void* ABuffer, int ASize) {
    if (ASize <= 0) return;
    (this->*FFunc)(static_cast<uint8_t*>(ABuffer), ASize);
    Scramble(ABuffer, ASize);
    FCount += ASize;
}

// Seeding from bytes needs AssignSize to have run, because the bytes are folded over FSize / 8
// cells and an unsized generator would give a divisor of 0. The clock branch does not clear the
// register first. All branches then mix the basic seed through the full 256 bytes, beyond the
// active length too.
void TRandom_LFSR::Seed(const void* ABuffer, int ASize) {
    FPtr = 0;
    if (ABuffer != nullptr && ASize > 0) {
        std::memset(FRegister, 0, sizeof FRegister);
        const auto* bytes = static_cast<const uint8_t*>(ABuffer);
        const int length = FSize / 8;
        for (int i = 0; i < ASize; ++i) FRegister[i % length] = static_cast<uint8_t>(FRegister[i % length] + bytes[i]);
    } else if (ASize < 0) {
        MixLCGBuffer(ClockSeed() + static_cast<uint32_t>(FCount) + 1u, FRegister, RegisterBytes);
    } else {
        std::memset(FRegister, 0, sizeof FRegister);
    }
    MixLCGBuffer(static_cast<uint32_t>(FBasicSeed), FRegister, RegisterBytes);
    Scramble(FRegister, RegisterBytes);
}

std::string TRandom_LFSR::BuildStateText() {
    std::string data = StateNoise();
    PutLE32(data, static_cast<uint32_t>(FSize));
    // All 256 bytes are stored whatever the active length, which keeps the state size fixed at
    // 278.
    data.append(reinterpret_cast<const char*>(FRegister), RegisterBytes);
    PutLE32(data, static_cast<uint32_t>(FBasicSeed));
    PutLE32(data, static_cast<uint32_t>(FCount));
    PutLE32(data, static_cast<uint32_t>(FPtr));
    PutLE32(data, static_cast<uint32_t>(FLast));
    return FinishStateText(data);
}

void TRandom_LFSR::ApplyStateText(const std::string& Value) {
    std::string data = OpenStateText(Value);
    if (data.size() != LFSRStateSize) RaiseInvalidData();
    std::size_t pos = 2;
    const auto size = static_cast<int32_t>(GetLE32(data, pos));
    pos += 4;
    const std::size_t registerPos = pos;
    pos += RegisterBytes;
    const auto basicSeed = static_cast<int32_t>(GetLE32(data, pos));
    const auto count = static_cast<int32_t>(GetLE32(data, pos + 4));
    const auto ptr = static_cast<int32_t>(GetLE32(data, pos + 8));
    const auto last = static_cast<int32_t>(GetLE32(data, pos + 12));
    // The stored position and length must fit the register the size selects.
    const int length = RowFor(size).Length;
    // A 128-bit state must hold last = 15 and a position from 0 to 15; a larger one would index
    // outside the ring. Checking before AssignSize leaves the generator unchanged when a text is
    // refused.
    if (last != length / 8 - 1 || ptr < 0 || ptr > last) RaiseInvalidData();

    // Must precede the copy, because a change of length reseeds the register and resets FPtr.
    AssignSize(size);
    std::memcpy(FRegister, data.data() + registerPos, RegisterBytes);
    FBasicSeed = basicSeed;
    FCount = count;
    FPtr = ptr;
    FLast = last;
    WipeByteString(data);
}

}  // namespace qrd
