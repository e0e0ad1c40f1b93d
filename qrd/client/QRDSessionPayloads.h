#pragma once
// The field forms of the session's requests and answers: flags, ANSI texts, numbers and the
// table state, each raising its own native code when a read or write fails.

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

inline constexpr int32_t TableStateSize = 16;

// $FF or $00.
inline void WriteFlag(bool value, platform::TStream& stream, int32_t code) { WriteBooleanToStream(value, stream, code); }

// 1 or 0.
inline void WriteRawFlag(bool value, platform::TStream& stream, int32_t code) {
    const uint8_t b = value ? 1 : 0;
    WriteBufferToStream(&b, 1, stream, code);
}

inline void WriteInt32(int32_t value, platform::TStream& stream, int32_t code) {
    uint8_t bytes[4];
    WriteUInt32LE(bytes, static_cast<uint32_t>(value));
    WriteBufferToStream(bytes, 4, stream, code);
}

// Int32 byte length (lengthCode), then the bytes (bytesCode).
inline void WriteAText(const std::string& text, platform::TStream& stream, int32_t lengthCode, int32_t bytesCode) {
    WriteInt32(static_cast<int32_t>(text.size()), stream, lengthCode);
    if (!text.empty()) WriteBufferToStream(text.data(), static_cast<int32_t>(text.size()), stream, bytesCode);
}

inline int32_t ReadInt32(platform::TStream& stream, int32_t code) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, stream, code);
    return static_cast<int32_t>(ReadUInt32LE(bytes));
}

inline double ReadDouble(platform::TStream& stream, int32_t code) {
    uint8_t bytes[8];
    ReadBufferFromStream(bytes, 8, stream, code);
    return ReadDoubleLE(bytes);
}

// count entries of at least minBytes each must fit in what is left (code otherwise).
inline void RequireEntries(platform::TStream& stream, int32_t count, int64_t minBytes, int32_t code) {
    const int64_t left = stream.Size() - stream.Position();
    const int64_t needed = static_cast<int64_t>(count) * minBytes;
    if (count < 0 || needed > left) RaiseShortStreamRead(code, stream.Position(), stream.Size(), needed, left);
}

inline TQRDTableState ReadTableState(platform::TStream& stream, int32_t code) {
    std::array<uint8_t, TableStateSize> b{};
    ReadBufferFromStream(b.data(), TableStateSize, stream, code);
    TQRDTableState s;
    s.TableState = ReadUInt32LE(b.data());
    s.TableMetaDataState = b[4];
    s.TableFailureFlags = ReadUInt16LE(b.data() + 5);
    s.LastTableOperation = static_cast<TQRDLastTableOperation>(b[7]);
    s.LastModificationDate = ReadDoubleLE(b.data() + 8);
    return s;
}

// The view request: name, statement, a raw HasColumns flag and, when set, the column list's
// byte length and text form, then the raw check-option flag and the comment.
inline void WriteCreateViewRequest(TQRDMemoryStream& stream, const std::u16string& viewName,
                                   const std::u16string& selectStatement, TQRDWideStringList* columns,
                                   bool withCheckOption, const std::u16string& comment) {
    WriteWideStringToStream(viewName, stream, 12609);
    WriteWideStringToStream(selectStatement, stream, 12610);
    const bool hasColumns = columns != nullptr && columns->Count() > 0;
    WriteRawFlag(hasColumns, stream, 12611);
    if (hasColumns) {
        TQRDMemoryStream text;
        columns->SaveToStream(text);
        WriteInt32(static_cast<int32_t>(text.StreamSize()), stream, 12611);
        if (text.StreamSize() > 0) WriteBufferToStream(text.Buffer(), static_cast<int32_t>(text.StreamSize()), stream, 12611);
    }
    WriteRawFlag(withCheckOption, stream, 12612);
    WriteWideStringToStream(comment, stream, 12613);
}

}  // namespace qrd
