#include "qr4/foundation/QR4SQLParams.h"

#include <vector>

#include "common/CRC32.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4 {

namespace {

constexpr int32_t ErrReadCount = 11188;
constexpr int32_t ErrWriteCount = 11189;
constexpr int32_t ErrReadNameLength = 11190;
constexpr int32_t ErrReadName = 11191;
constexpr int32_t ErrWriteNameLength = 11192;
constexpr int32_t ErrWriteName = 11193;

constexpr int32_t MsgCannotRead = 64386;       // "Cannot read from stream. Position = %d, ..."
constexpr int32_t MsgInvalidDataSize = 64346;  // "Invalid data size = %d"

constexpr uint32_t ParamsHashSeed = 0xF37ADE3B;
// The least stream form of a parameter: NameLength 0, a type byte and a NULL byte.
constexpr int64_t MinParamStreamSize = 6;

void WriteInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
                              static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
    WriteBufferToStream(bytes, 4, Stream, ErrorCode);
}

int32_t ReadInt32(platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, ErrorCode);
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

// Raises ErrorCode with the short-read message when Needed bytes are not left.
void RequireBytesLeft(platform::TStream& Stream, int64_t Needed, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    const int64_t left = size > position ? size - position : 0;
    if (Needed > left) RaiseQR4Error(ErrorCode, MsgCannotRead, {position, size, Needed, left});
}

}  // namespace

// ---- TQR4SQLParam ---------------------------------------------------------------------

void TQR4SQLParam::SetName(std::string_view Value) {
    if (Value == FName) return;  // the CRC is the name's
    std::string name(Value);  // Value may view FName
    FNameCRC = GetNameCRC(name, true);
    FName = std::move(name);
}

void TQR4SQLParam::SaveToStream(platform::TStream& Stream) const {
    const auto length = static_cast<int32_t>(FName.size());
    WriteInt32(Stream, length, ErrWriteNameLength);
    if (length > 0) WriteBufferToStream(FName.data(), length, Stream, ErrWriteName);
    TQR4Variant::SaveToStream(Stream);
}

void TQR4SQLParam::LoadFromStream(platform::TStream& Stream) {
    const int32_t length = ReadInt32(Stream, ErrReadNameLength);
    if (length < 0) RaiseQR4Error(ErrReadName, MsgInvalidDataSize, {length});
    RequireBytesLeft(Stream, length, ErrReadName);
    std::string name(static_cast<size_t>(length), '\0');
    if (length > 0) ReadBufferFromStream(name.data(), length, Stream, ErrReadName);
    SetName(name);
    TQR4Variant::LoadFromStream(Stream);
}

void TQR4SQLParam::Assign(const TQR4Variant& Source, bool CopyDataFlag) {
    if (&Source == this) return;
    TQR4Variant::Assign(Source, CopyDataFlag);
    if (const auto* param = dynamic_cast<const TQR4SQLParam*>(&Source)) SetName(param->FName);
}

// ---- TQR4SQLParams --------------------------------------------------------------------

TQR4SQLParam* TQR4SQLParams::Items(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw platform::EListError(Index);
    return FParamList[static_cast<size_t>(Index)].get();
}

TQR4SQLParam* TQR4SQLParams::AddCreated() {
    FParamList.push_back(std::make_unique<TQR4SQLParam>());
    return FParamList.back().get();
}

void TQR4SQLParams::Clear() { FParamList.clear(); }

void TQR4SQLParams::Assign(const TQR4SQLParams& Source) {
    if (&Source == this) return;
    // A list of the same length takes each parameter in place (the prepared statement's
    // case: one list of one shape per execution).
    if (Count() == Source.Count()) {
        for (size_t i = 0; i < FParamList.size(); ++i) FParamList[i]->Assign(*Source.FParamList[i], true);
        return;
    }
    Clear();
    for (const auto& param : Source.FParamList) AddCreated()->Assign(*param, true);
}

TQR4SQLParam* TQR4SQLParams::GetParamByName(std::string_view Name) const {
    const std::string upper = platform::UpperCaseAnsi(Name);
    for (const auto& param : FParamList)
        if (platform::UpperCaseAnsi(param->Name()) == upper) return param.get();
    return nullptr;
}

int32_t TQR4SQLParams::FindByNameCRC(uint32_t NameCRC) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FParamList[static_cast<size_t>(i)]->NameCRC() == NameCRC) return i;
    return -1;
}

void TQR4SQLParams::SaveToStream(platform::TStream& Stream) const {
    WriteInt32(Stream, Count(), ErrWriteCount);
    for (const auto& param : FParamList) param->SaveToStream(Stream);
}

void TQR4SQLParams::LoadFromStream(platform::TStream& Stream) {
    const int32_t count = ReadInt32(Stream, ErrReadCount);
    // The count comes from outside: refuse one the stream cannot hold before the
    // list is touched.
    if (count > 0) RequireBytesLeft(Stream, int64_t{count} * MinParamStreamSize, ErrReadCount);
    Clear();
    for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

uint32_t TQR4SQLParams::GetHashValue() const {
    if (FParamList.empty()) return 0;
    // The CRC of the values' hashes in a row, four little-endian bytes each, taken one
    // hash at a time.
    uint32_t crc = ParamsHashSeed;
    for (const auto& param : FParamList) {
        const uint32_t h = param->GetBinaryHash();
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(h >> (8 * i));
        crc = common::UpdateCRC32(crc, bytes, 4);
    }
    return crc;
}

}  // namespace qr4
