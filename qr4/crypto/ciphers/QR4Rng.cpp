/*
 * Produces seeded pseudo-random bytes and XORs them over data, so the same pass both encodes and
 * decodes. Create calls Setup, which selects the size and seeds the register from the password or
 * from TimeSeed; Buffer then draws from the register, and Int and ProcessData get their bytes from
 * Buffer. StartAction and FinishAction reseed, so coding with one password starts from the same
 * register. A chained protection scrambles seeds and output and encodes the saved state.
 * TRandom_LFSR replaces the 32-bit register with a table-driven shift register of selectable
 * length.
 */
#include "qr4/crypto/ciphers/QR4Rng.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"

namespace qr4 {
namespace {

// SizeRowFor relies on the rows being in ascending order. Bits must be a multiple of 8, because
// the register is stepped in bytes, and at most 2048 to fit RegisterBytes; the largest row uses
// 254 bytes.
struct TLFSRSize {
    int32_t Bits;
    uint8_t Feedback;
};

// Register sizes in bits and the feedback byte of each.
constexpr TLFSRSize LFSRSizeTable[] = {
    {32, 0xF5},   {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},   {72, 0xFA},   {80, 0xF5},
    {96, 0xBB},   {120, 0xE7},  {128, 0xE1},  {144, 0xA9},  {152, 0xB2},  {160, 0xB4},  {176, 0xBD},
    {200, 0xB4},  {216, 0xD1},  {304, 0xFC},  {320, 0xD8},  {336, 0xC9},  {352, 0xBD},  {400, 0xB4},
    {408, 0xFA},  {440, 0xD8},  {480, 0xBB},  {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},
    {712, 0x9C},  {728, 0xB8},  {824, 0xFC},  {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
};
static_assert(std::size(LFSRSizeTable) == TRandom_LFSR::SizeTableCount);

constexpr int32_t DefaultLFSRSize = 128;
constexpr int32_t RegisterBytes = 256;
// Part of the key stream, not just a tuning value: TRandom_LFSR fills a request from its last byte
// backwards, so other chunk limits would reorder the key bytes and data coded earlier would no
// longer decode.
constexpr int32_t ChunkSize = 4096;
constexpr int32_t StateFormat = 4196;
// The high byte of the flag word is 1 and the low byte is left for flags, so a state ends in 256,
// or in 257 when it went through a protection.
constexpr uint16_t StateFlagBase = 256;
constexpr uint16_t StateFlagProtected = 1;
constexpr int32_t StateLineLength = 64;
constexpr uint32_t Multiplier = 134775813u;

// Filler, four Int32 fields; filler, size, register, four Int32 fields.
constexpr size_t RandomStateBytes = 2 + 4 * 4;
// Comes to 278 bytes. SetState compares the length with this before reading fields, as the Get
// functions check no bounds.
constexpr size_t LFSRStateBytes = 2 + 4 + RegisterBytes + 4 * 4;

// Picks the largest size not above the value: 100 gives 96 and 5000 gives 2032. Values below the
// smallest row, 32, give the 128-bit default.
const TLFSRSize& SizeRowFor(int32_t value) {
    if (value >= LFSRSizeTable[0].Bits)
        for (size_t i = std::size(LFSRSizeTable); i > 0; --i)
            if (LFSRSizeTable[i - 1].Bits <= value) return LFSRSizeTable[i - 1];
    for (const TLFSRSize& row : LFSRSizeTable)
        if (row.Bits == DefaultLFSRSize) return row;
    return LFSRSizeTable[0];
}

void PutUInt16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

void PutInt32(std::string& s, int32_t value) {
    // Shifting the unsigned form gives the same bytes for negative values on any host: -2 is
    // stored as FE FF FF FF.
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint16_t GetUInt16(const std::string& s, size_t at) {
    // The casts stop a char of 0x80 or more from being sign-extended over the other byte.
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

int32_t GetInt32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i > 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i - 1]);
    return static_cast<int32_t>(v);
}

// Covers only the first size bytes, so OpenState can check a body while the stored check value
// still follows it.
uint16_t StateCheck(const std::string& data, size_t size) {
    return static_cast<uint16_t>(~UpdateCRC16(0xFFFF, data.data(), static_cast<int32_t>(size)));
}

void Wipe(std::string& s) noexcept {
    // Clearing alone would only reset the length and leave the old characters in the string's
    // memory.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// The class name without its leading "T" and without everything up to and
// including the first "_".
std::string StreamName(std::string_view className) {
    // "TRandom_LFSR" gives "LFSR" and "TRandom" gives "Random". The result is written to saved
    // streams and compared on loading, so a changed class name makes older streams unreadable.
    const size_t underscore = className.find('_');
    if (underscore != std::string_view::npos) return std::string(className.substr(underscore + 1));
    if (!className.empty() && className.front() == 'T') className.remove_prefix(1);
    return std::string(className);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Codes the bytes in place through a protection's stream form.
void CodeInPlace(TProtection& protection, std::string& data, TPAction action) {
    platform::TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream.SetPosition(0);
    protection.CodeStream(&stream, &stream, static_cast<int32_t>(data.size()), action);
    // Exactly the original number of bytes is copied back, so the protection has to keep the
    // length.
    std::memcpy(data.data(), stream.Memory(), data.size());
    std::memset(stream.Memory(), 0, static_cast<size_t>(stream.Size()));
}

}  // namespace

ERandom::ERandom(std::string_view ansiText) : Exception(platform::AnsiToWide(ansiText)) {}

// ---- TRandom ------------------------------------------------------------------------

TRef<TRandom> TRandom::Create(const std::string& APassword, int32_t ASize, bool ARandomize,
                              TProtection* AProtection) {
    // The TRef owns the object before Setup runs, so an exception there releases it. Setup is kept
    // out of the constructor because calls made while the base part is being built cannot reach
    // overrides in a derived class.
    TRef<TRandom> result(new TRandom(APassword, AProtection));
    result->Setup(ASize, ARandomize);
    return result;
}

TRandom::TRandom(const std::string& APassword, TProtection* AProtection)
    : TProtection(AProtection), FPassword(APassword) {}

TRandom::~TRandom() {
    // The register is overwritten without the chained protection: nothing a
    // destructor runs may raise.
    FRegister = FBasicSeed;
    Wipe(FPassword);
}

void TRandom::Setup(int32_t ASize, bool ARandomize) {
    SetSize(ASize);
    // A size of zero or less selects the default size and stops there: neither the password nor
    // TimeSeed is used, and ARandomize has no effect.
    if (ASize <= 0) return;
    if (ARandomize)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int32_t>(FPassword.size()));
}

void TRandom::Scramble(void* Data, int32_t Size) {
    if (Protection() != nullptr) Protection()->CodeBuffer(Data, Size, paScramble);
}

// The register of this class is always 32 bits, so the requested size is ignored.
void TRandom::SetSize(int32_t) { FSize = 32; }

// Has three cases: bytes are folded into the register, a negative size seeds from TimeSeed, and
// otherwise FBasicSeed is taken. An empty password arrives with size 0 and so ends in the last
// case.
void TRandom::Seed(const void* ABuffer, int32_t ASize) {
    uint8_t reg[4] = {};
    if (ABuffer != nullptr && ASize > 0) {
        const auto* bytes = static_cast<const uint8_t*>(ABuffer);
        // Bytes beyond the fourth are added onto the first ones modulo 256. "ABCDE" gives 65 + 69
        // = 134 in byte 0, so the register becomes 0x44434286.
        for (int32_t i = 0; i < ASize; ++i) reg[i % 4] = static_cast<uint8_t>(reg[i % 4] + bytes[i]);
        FRegister = static_cast<int32_t>(reg[0] | (uint32_t{reg[1]} << 8) | (uint32_t{reg[2]} << 16) |
                                         (uint32_t{reg[3]} << 24));
    } else if (ASize < 0) {
        // Adding FCount makes two seeds differ even if TimeSeed returns the same value, provided
        // bytes were drawn in between.
        FRegister = static_cast<int32_t>(TimeSeed() + static_cast<uint32_t>(FCount) + 1u);
    } else {
        FRegister = FBasicSeed;
    }
    if (Protection() == nullptr) return;
    const auto v = static_cast<uint32_t>(FRegister);
    // The protection works on bytes, so the register is passed as four bytes, lowest first, and
    // the result does not depend on the host's byte order.
    for (int i = 0; i < 4; ++i) reg[i] = static_cast<uint8_t>(v >> (8 * i));
    Scramble(reg, 4);
    FRegister = static_cast<int32_t>(reg[0] | (uint32_t{reg[1]} << 8) | (uint32_t{reg[2]} << 16) |
                                     (uint32_t{reg[3]} << 24));
    std::memset(reg, 0, sizeof reg);
}

void TRandom::Buffer(void* ABuffer, int32_t ASize) {
    if (ABuffer == nullptr || ASize <= 0) return;
    // Whatever the caller left in the buffer must not influence the output, or equal seeds would
    // not give equal bytes.
    std::memset(ABuffer, 0, static_cast<size_t>(ASize));
    // The returned value becomes the next register, so a following call continues the sequence.
    // Only the output is scrambled below, not the register.
    FRegister = static_cast<int32_t>(StirBuffer(static_cast<uint32_t>(FRegister), ABuffer, ASize));
    FCount += ASize;
    Scramble(ABuffer, ASize);
}

int32_t TRandom::Int(int32_t ARange) {
    uint8_t bytes[4];
    Buffer(bytes, 4);
    const auto r = static_cast<int32_t>(bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                                        (uint32_t{bytes[3]} << 24));
    // A range of zero asks for the raw 32-bit value.
    if (ARange == 0 || r == 0) return r;
    // Computed in 64 bits, since negating the lowest Int32 or adding 1 to the highest would
    // overflow. A positive range gives 0 to ARange inclusive: r = -7 with 9 gives 7 % 10 = 7. A
    // negative one keeps the sign of r: -7 with -4 gives -7 % 5 = -2.
    int64_t value = r;
    int64_t range = ARange;
    if (range >= 0 && value < 0)
        value = -value;
    else if (range < 0)
        range = -range;
    FCount += 4;
    return static_cast<int32_t>(value % (range + 1));
}

// Wiping takes a seed from TimeSeed, so its bytes do not follow from the password. The other
// actions return to the password, which is what lets decoding repeat the stream used for encoding.
void TRandom::SeedForAction(TPAction Action) {
    if (Action == paWipe)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int32_t>(FPassword.size()));
}

void TRandom::StartAction(TPAction Action) {
    // Seeding can send the register through the chained protection, so it happens before that
    // protection is started for this action. FinishAction mirrors the order and reseeds only after
    // the chain has finished.
    SeedForAction(Action);
    TProtection::StartAction(Action);
}

void TRandom::FinishAction(TPAction Action) {
    TProtection::FinishAction(Action);
    SeedForAction(Action);
}

void TRandom::ProcessData(void* Data, int32_t Size, TPAction Action) {
    // Encoding runs the chain first and the XOR second. Decoding has to undo them in reverse, so
    // there the chain is called at the end.
    if (Action != paDecode) TProtection::ProcessData(Data, Size, Action);
    // An action missing from FActions skips the XOR and draws no bytes, while the chained
    // protection still gets the data.
    if (FActions.Contains(Action) && Data != nullptr && Size > 0) {
        auto* bytes = static_cast<uint8_t*>(Data);
        uint8_t chunk[ChunkSize];
        for (int32_t done = 0; done < Size;) {
            const int32_t n = std::min(ChunkSize, Size - done);
            Buffer(chunk, n);
            // paCalc must leave the caller's data unchanged, so the result goes into the scratch
            // chunk. The generator still advances as it would for encoding.
            if (Action == paCalc)
                XorBuffers(chunk, bytes + done, n, chunk);
            else
                XorBuffers(bytes + done, chunk, n, bytes + done);
            done += n;
        }
        std::memset(chunk, 0, sizeof chunk);
    }
    if (Action == paDecode) TProtection::ProcessData(Data, Size, Action);
}

// ---- State text ---------------------------------------------------------------------

void TRandom::RaiseInvalidData() { throw ERandom(CryMessageText(64156)); }

// Puts two stirred bytes in front of a state. SetState skips them, which is why its first field is
// at offset 2, but the check value covers them, so they must stay in place.
std::string TRandom::StateFiller() {
    std::string filler(2, '\0');
    StirBuffer(TimeSeed(), filler.data(), 2);
    return filler;
}

std::string TRandom::FinishState(std::string& Data) {
    // The check value is added before encoding and the flags after it: OpenState must read the
    // flags in the clear to know whether to decode, and can test the check only once decoded. A
    // plain TRandom state grows from 18 to 20 and then 22 bytes.
    PutUInt16(Data, StateCheck(Data, Data.size()));
    uint16_t flags = StateFlagBase;
    if (Protection() != nullptr) {
        CodeInPlace(*Protection(), Data, paEncode);
        flags |= StateFlagProtected;
    }
    PutUInt16(Data, flags);
    std::string text = BytesToFormatText(Data, StateFormat);
    Wipe(Data);
    return text;
}

std::string TRandom::OpenState(const std::string& Value) {
    std::string data = FormatTextToBytes(Value, StateFormat);
    // Four bytes are the least that can hold the check value and the flags. This also keeps the
    // size subtractions below from wrapping.
    if (data.size() < 4) RaiseInvalidData();
    const uint16_t flags = GetUInt16(data, data.size() - 2);
    if (flags < 256 || flags > 511) RaiseInvalidData();
    data.resize(data.size() - 2);
    if ((flags & StateFlagProtected) != 0) {
        if (Protection() == nullptr) throw ERandom(CryMessageText(64157));
        CodeInPlace(*Protection(), data, paDecode);
    }
    const size_t body = data.size() - 2;
    // With a different chained protection or key the decoded bytes are wrong, and this comparison
    // is where that shows. It runs before the caller changes any field.
    if (GetUInt16(data, body) != StateCheck(data, body)) RaiseInvalidData();
    data.resize(body);
    return data;
}

std::string TRandom::GetState() {
    std::string data = StateFiller();
    PutInt32(data, FSize);
    PutInt32(data, FBasicSeed);
    PutInt32(data, FCount);
    PutInt32(data, FRegister);
    return FinishState(data);
}

void TRandom::SetState(const std::string& Value) {
    std::string data = OpenState(Value);
    // The length test and OpenState come before the first assignment, so a rejected text leaves
    // the generator as it was.
    if (data.size() != RandomStateBytes) RaiseInvalidData();
    SetSize(GetInt32(data, 2));
    FBasicSeed = GetInt32(data, 6);
    FCount = GetInt32(data, 10);
    FRegister = GetInt32(data, 14);
    Wipe(data);
}

// ---- Stream and file forms ----------------------------------------------------------

void TRandom::SaveToStream(platform::TStream* Stream) {
    std::string text = InsertLineBreaks(GetState(), StateLineLength);
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string head = StreamName(ClassName());
    // The length is written as four hex digits and includes the line breaks: 44 characters give
    // 002C. Four digits limit the text to 65535 characters.
    for (int shift = 12; shift >= 0; shift -= 4) head.push_back(Digits[(text.size() >> shift) & 0x0F]);
    head += "\r\n";
    Stream->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    Stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TRandom::LoadFromStream(platform::TStream* Stream) {
    const std::string name = StreamName(ClassName());
    std::string stored(name.size(), '\0');
    Stream->ReadBuffer(stored.data(), static_cast<int64_t>(stored.size()));
    // A state of another class is refused here, before its length is read or a field is changed.
    if (stored != name) throw platform::EAbort();
    // Four hex digits and the two line-break characters, which are read past so that the text
    // starts at the next byte.
    char head[6];
    Stream->ReadBuffer(head, sizeof head);
    int32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexValue(head[i]);
        if (digit < 0)
            throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger,
                                              "$" + std::string(head, 4));
        length = length * 16 + digit;
    }
    std::string text(static_cast<size_t>(length), '\0');
    // Reads exactly the announced length, so the stream is left just behind this state and other
    // data may follow it.
    Stream->ReadBuffer(text.data(), length);
    SetState(RemoveLineBreaks(text));
}

void TRandom::SaveToFile(const std::string& FileName) {
    platform::TFileStream stream(FileName, platform::fmCreate);
    SaveToStream(&stream);
    stream.Close();
}

void TRandom::LoadFromFile(const std::string& FileName) {
    platform::TFileStream stream(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
    LoadFromStream(&stream);
}

// ---- TRandom_LFSR -------------------------------------------------------------------

TRef<TRandom_LFSR> TRandom_LFSR::Create(const std::string& APassword, int32_t ASize, bool ARandomize,
                                        TProtection* AProtection) {
    TRef<TRandom_LFSR> result(new TRandom_LFSR(APassword, AProtection));
    result->Setup(ASize, ARandomize);
    return result;
}

TRandom_LFSR::TRandom_LFSR(const std::string& APassword, TProtection* AProtection)
    : TRandom(APassword, AProtection) {}

TRandom_LFSR::~TRandom_LFSR() {
    std::memset(FRegister, 0, sizeof FRegister);
    FPtr = 0;
}

int32_t TRandom_LFSR::TableSize(int32_t Row) {
    // A row outside the table gives 0 instead of reading past its end.
    return Row >= 0 && Row < SizeTableCount ? LFSRSizeTable[Row].Bits : 0;
}

uint8_t TRandom_LFSR::TableFeedback(int32_t Row) {
    return Row >= 0 && Row < SizeTableCount ? LFSRSizeTable[Row].Feedback : 0;
}

// Tabulates the carry-less product of a byte with the bit-reversed feedback, which lets the
// register move a byte at a time. Feedback 0xE1 reversed is 0x87, so entry 3 is 0x10E ^ 0x87 =
// 0x189. The low byte replaces the current register byte and the high byte goes into its
// neighbour.
void TRandom_LFSR::BuildTable(uint8_t Feedback) {
    uint16_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if ((Feedback >> bit) & 1u) reversed = static_cast<uint16_t>(reversed | (0x80u >> bit));
    for (uint32_t v = 0; v < 256; ++v) {
        uint16_t product = 0;
        for (int bit = 7; bit >= 0; --bit) {
            product = static_cast<uint16_t>(product << 1);
            if ((v >> bit) & 1u) product ^= reversed;
        }
        FTable[v] = product;
    }
}

void TRandom_LFSR::SetSize(int32_t Value) {
    if (Value < 1) Value = DefaultLFSRSize;
    // An unchanged size keeps the running register. The value is compared before it is matched to
    // a row, so asking again for 100, which selects 96, does reseed.
    if (Value == FSize) return;
    const TLFSRSize& row = SizeRowFor(Value);
    FSize = row.Bits;
    FLast = FSize / 8 - 1;
    // With 16 bytes the ring index can wrap by masking, so this size has its own step function.
    // Buffer calls through FFunc, so SetSize must have run before bytes are drawn.
    FFunc = FSize == 128 ? &TRandom_LFSR::Step128 : &TRandom_LFSR::Step;
    BuildTable(row.Feedback);
    // The old contents do not fit the new length, so the register restarts from FBasicSeed. A
    // caller that wants its own register contents must set them after SetSize.
    Seed(nullptr, 0);
}

void TRandom_LFSR::Step(uint8_t* Dest, int32_t Size) {
    // Dest is filled from its end, so the first byte drawn lands last. One request for 8 bytes
    // therefore gives a different order than two requests for 4.
    for (int32_t k = Size - 1; k >= 0; --k) {
        const uint8_t b = FRegister[FPtr];
        const uint16_t t = FTable[b];
        FRegister[FPtr] = static_cast<uint8_t>(t & 0xFF);
        // The register is a ring of FLast + 1 bytes, so the neighbour of byte 0 is byte FLast.
        const int32_t before = FPtr == 0 ? FLast : FPtr - 1;
        FRegister[before] ^= static_cast<uint8_t>(t >> 8);
        FPtr = FPtr == FLast ? 0 : FPtr + 1;
        Dest[k] = b;
    }
}

void TRandom_LFSR::Step128(uint8_t* Dest, int32_t Size) {
    int32_t ptr = FPtr & 15;
    for (int32_t k = Size - 1; k >= 0; --k) {
        const uint8_t b = FRegister[ptr];
        const uint16_t t = FTable[b];
        FRegister[ptr] = static_cast<uint8_t>(t & 0xFF);
        // Adding 15 and masking steps back by one without a branch: from 0 it gives 15.
        FRegister[(ptr + 15) & 15] ^= static_cast<uint8_t>(t >> 8);
        ptr = (ptr + 1) & 15;
        Dest[k] = b;
    }
    // The position is kept in a local during the loop and must be stored here, or the next call
    // would not continue the sequence.
    FPtr = ptr;
}

void TRandom_LFSR::Buffer(void* ABuffer, int32_t ASize) {
    // The step functions write each requested byte, so unlike in TRandom the buffer needs no
    // clearing first.
    if (ABuffer == nullptr || ASize <= 0) return;
    (this->*FFunc)(static_cast<uint8_t*>(ABuffer), ASize);
    Scramble(ABuffer, ASize);
    FCount += ASize;
}

void TRandom_LFSR::Seed(const void* ABuffer, int32_t ASize) {
    // The same seed gives the same stream only if reading also restarts at the first byte.
    FPtr = 0;
    if (ABuffer != nullptr && ASize > 0) {
        std::memset(FRegister, 0, sizeof FRegister);
        const auto* bytes = static_cast<const uint8_t*>(ABuffer);
        const int32_t used = FSize / 8;
        // Bytes beyond the register length wrap round and are added modulo 256. At 128 bits a
        // 20-byte password adds its bytes 16 to 19 onto bytes 0 to 3.
        for (int32_t i = 0; i < ASize; ++i) FRegister[i % used] = static_cast<uint8_t>(FRegister[i % used] + bytes[i]);
    } else if (ASize < 0) {
        StirBuffer(TimeSeed() + static_cast<uint32_t>(FCount) + 1u, FRegister, RegisterBytes);
    } else {
        std::memset(FRegister, 0, sizeof FRegister);
    }
    // Applied in all three cases, so FBasicSeed changes the stream even for the same password. The
    // full 256 bytes are stirred, although stepping uses only the first FSize / 8.
    StirBuffer(static_cast<uint32_t>(FBasicSeed), FRegister, RegisterBytes);
    Scramble(FRegister, RegisterBytes);
}

std::string TRandom_LFSR::GetState() {
    std::string data = StateFiller();
    PutInt32(data, FSize);
    // The whole array is stored whatever the size, which keeps the layout fixed: size at 2,
    // register at 6, then the basic seed at 262, count at 266, position at 270 and last index at
    // 274.
    data.append(reinterpret_cast<const char*>(FRegister), RegisterBytes);
    PutInt32(data, FBasicSeed);
    PutInt32(data, FCount);
    PutInt32(data, FPtr);
    PutInt32(data, FLast);
    return FinishState(data);
}

void TRandom_LFSR::SetState(const std::string& Value) {
    std::string data = OpenState(Value);
    if (data.size() != LFSRStateBytes) RaiseInvalidData();
    const int32_t size = GetInt32(data, 2);
    constexpr size_t registerAt = 6;
    constexpr size_t fieldsAt = registerAt + RegisterBytes;
    const int32_t ptr = GetInt32(data, fieldsAt + 8);
    const int32_t last = GetInt32(data, fieldsAt + 12);
    // The position and the last index must lie inside the register the size selects.
    const int32_t bits = SizeRowFor(size < 1 ? DefaultLFSRSize : size).Bits;
    // The step functions index the register with these two values unchecked. For 128 bits last
    // must be 15 and ptr must lie from 0 to 15. The test precedes the first change to the object.
    if (last != bits / 8 - 1 || ptr < 0 || ptr > last) RaiseInvalidData();
    // Has to come before the copy: a change of size reseeds the register and resets the position,
    // which would wipe out the loaded values.
    SetSize(size);
    std::memcpy(FRegister, data.data() + registerAt, RegisterBytes);
    FBasicSeed = GetInt32(data, fieldsAt);
    FCount = GetInt32(data, fieldsAt + 4);
    FPtr = ptr;
    FLast = last;
    Wipe(data);
}

void QR4RngStartUp() {}

void QR4RngShutDown() {}

}  // namespace qr4
