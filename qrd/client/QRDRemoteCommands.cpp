/*
 * Turns the requests and answers of remote database commands into bytes in a memory stream and
 * back. Small field helpers at the top do the byte work, and the command functions below call them
 * one field after another. The stream carries no field names or tags, so a writer and its reader
 * must handle the same fields in the same order and width; a change on one side alone makes the
 * later fields come out wrong. Sizes and counts taken from a stream are checked against the bytes
 * left before memory is set aside for them. The five-digit numbers are error codes for the raising
 * calls, so they say which field failed.
 */
#include "qrd/client/QRDRemoteCommands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// Takes two arguments in this order: the value that was met and the largest one that would have
// been accepted.
constexpr int32_t MsgInvalidCount = 64896;  // "Invalid count = %d, max count = %d"

// ---- Field primitives -------------------------------------------------------------

int64_t BytesLeft(TQRDMemoryStream& s) { return std::max<int64_t>(s.StreamSize() - s.Position(), 0); }

// Refuses a length that the bytes left cannot hold, before anything is sized from it.
void RequireLeft(TQRDMemoryStream& s, int64_t needed, int32_t code) {
    // BytesLeft is never below zero, so a position past the end counts as nothing left and a
    // positive need is refused.
    const int64_t left = BytesLeft(s);
    // A value may end exactly where the stream ends: with 10 bytes left, 10 passes and 11 raises.
    // A negative need would pass, so callers must rule that out themselves, as ReadAnsi and
    // ReadBytes do.
    if (needed > left) RaiseShortStreamRead(code, s.Position(), s.StreamSize(), needed, left);
}

// The cast to unsigned keeps the bit pattern, so -1 travels as four bytes of 255 and ReadInt32
// casts it back to -1.
void WriteInt32(TQRDMemoryStream& s, int32_t v, int32_t code) {
    std::array<uint8_t, 4> b{};
    WriteUInt32LE(b.data(), static_cast<uint32_t>(v));
    WriteBufferToStream(b.data(), 4, s, code);
}

int32_t ReadInt32(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, 4> b{};
    ReadBufferFromStream(b.data(), 4, s, code);
    return static_cast<int32_t>(ReadUInt32LE(b.data()));
}

// Eight bytes, for values that may outgrow 32 bits, such as cache sizes, record numbers and BLOB
// sizes. Using WriteInt32 for one of these would also move each field behind it by four bytes.
void WriteInt64(TQRDMemoryStream& s, int64_t v, int32_t code) {
    std::array<uint8_t, 8> b{};
    WriteUInt64LE(b.data(), static_cast<uint64_t>(v));
    WriteBufferToStream(b.data(), 8, s, code);
}

int64_t ReadInt64(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, 8> b{};
    ReadBufferFromStream(b.data(), 8, s, code);
    return static_cast<int64_t>(ReadUInt64LE(b.data()));
}

void WriteDouble(TQRDMemoryStream& s, double v, int32_t code) {
    std::array<uint8_t, 8> b{};
    WriteDoubleLE(b.data(), v);
    WriteBufferToStream(b.data(), 8, s, code);
}

double ReadDouble(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, 8> b{};
    ReadBufferFromStream(b.data(), 8, s, code);
    return ReadDoubleLE(b.data());
}

// The value is a copy, so its own address can serve as a one-byte buffer.
void WriteByte(TQRDMemoryStream& s, uint8_t v, int32_t code) { WriteBufferToStream(&v, 1, s, code); }

uint8_t ReadByte(TQRDMemoryStream& s, int32_t code) {
    uint8_t v = 0;
    ReadBufferFromStream(&v, 1, s, code);
    return v;
}

// An enumeration byte of at most maxValue.
uint8_t ReadEnum(TQRDMemoryStream& s, uint8_t maxValue, int32_t code) {
    const uint8_t v = ReadByte(s, code);
    // Callers cast the result straight to an enumeration, so a byte past the limit has to stop
    // here. With a maxValue of 2, a byte of 2 passes and 3 raises. Both numbers are widened to
    // int32_t for the message arguments.
    if (v > maxValue) RaiseQRDErrorText(code, TextInvalidRemoteValue, {int32_t{v}, int32_t{maxValue}});
    return v;
}

void WriteFlag(TQRDMemoryStream& s, bool v, int32_t code) { WriteBooleanToStream(v, s, code); }

// Callers get the return value of ReadBooleanFromStream; the local variable is there to fill its
// out parameter.
bool ReadFlag(TQRDMemoryStream& s, int32_t code) {
    bool v = false;
    return ReadBooleanFromStream(v, s, code);
}

// Writes the byte itself, 1 or 0, instead of going through WriteBooleanToStream. The view requests
// use this form, yet their readers call ReadFlag, so both forms must stay readable by
// ReadBooleanFromStream.
void WriteRawFlag(TQRDMemoryStream& s, bool v, int32_t code) { WriteByte(s, v ? 1 : 0, code); }

void WriteText(TQRDMemoryStream& s, std::u16string_view v, int32_t code) { WriteWideStringToStream(v, s, code); }

std::u16string ReadText(TQRDMemoryStream& s, int32_t code) {
    std::u16string v;
    ReadWideStringFromStream(v, s, code);
    return v;
}

// The length goes first as four bytes, then the characters with no terminator: "abc" takes 4 + 3 =
// 7 bytes, and an empty string just the 4 of its length. Length and characters have separate error
// codes, so a failure shows which part broke.
void WriteAnsi(TQRDMemoryStream& s, std::string_view v, int32_t lengthCode, int32_t bytesCode) {
    WriteInt32(s, static_cast<int32_t>(v.size()), lengthCode);
    if (!v.empty()) WriteBufferToStream(v.data(), static_cast<int32_t>(v.size()), s, bytesCode);
}

std::string ReadAnsi(TQRDMemoryStream& s, int32_t lengthCode, int32_t bytesCode) {
    const int32_t length = ReadInt32(s, lengthCode);
    // A negative length is read as an empty string, not raised as an error. It must not get past
    // this line, because the cast to size_t below would turn it into a huge size.
    if (length <= 0) return {};
    RequireLeft(s, length, bytesCode);
    std::string v(static_cast<size_t>(length), '\0');
    ReadBufferFromStream(v.data(), length, s, bytesCode);
    return v;
}

// The ID is packed into a buffer of its stored size first, so the layout of TQRDRecordID in memory
// does not affect the stream.
void WriteID(TQRDMemoryStream& s, const TQRDRecordID& id, int32_t code) {
    std::array<uint8_t, QRDRecordIDStoredSize> b{};
    WriteQRDRecordID(b.data(), id);
    WriteBufferToStream(b.data(), QRDRecordIDStoredSize, s, code);
}

TQRDRecordID ReadID(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, QRDRecordIDStoredSize> b{};
    ReadBufferFromStream(b.data(), QRDRecordIDStoredSize, s, code);
    return ReadQRDRecordID(b.data());
}

// Packs the state into 16 bytes without padding: TableState at 0 to 3, TableMetaDataState at 4,
// TableFailureFlags at 5 and 6, LastTableOperation at 7 and LastModificationDate at 8 to 15.
// ReadState uses the same offsets, and ReadGetTablesInfoAnswer counts on the total of 16 when it
// bounds its entry count.
void WriteState(TQRDMemoryStream& s, const TQRDTableState& v, int32_t code) {
    std::array<uint8_t, 16> b{};
    WriteUInt32LE(b.data(), v.TableState);
    b[4] = v.TableMetaDataState;
    WriteUInt16LE(b.data() + 5, v.TableFailureFlags);
    b[7] = static_cast<uint8_t>(v.LastTableOperation);
    WriteDoubleLE(b.data() + 8, v.LastModificationDate);
    WriteBufferToStream(b.data(), 16, s, code);
}

TQRDTableState ReadState(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, 16> b{};
    ReadBufferFromStream(b.data(), 16, s, code);
    TQRDTableState v;
    v.TableState = ReadUInt32LE(b.data());
    v.TableMetaDataState = b[4];
    v.TableFailureFlags = ReadUInt16LE(b.data() + 5);
    // The byte is checked before it is cast to the enumeration. ltoCreateView is the highest value
    // let through, so an operation numbered above it would be refused here until this limit is
    // raised.
    if (b[7] > ltoCreateView) RaiseQRDErrorText(code, TextInvalidRemoteValue, {int32_t{b[7]}, int32_t{ltoCreateView}});
    v.LastTableOperation = static_cast<TQRDLastTableOperation>(b[7]);
    v.LastModificationDate = ReadDoubleLE(b.data() + 8);
    return v;
}

// Packs four settings into 14 bytes: MaxSessionCount at 0, PageSize at 4, ExtentPageCount at 8 in
// two bytes only, and RandomSearchRetryCount at 10. Copying the struct as a whole could bring in
// padding after the two-byte field, so each value is placed by hand.
void WriteOptions(TQRDMemoryStream& s, const TQRDOptions& v, int32_t code) {
    std::array<uint8_t, 14> b{};
    WriteUInt32LE(b.data(), v.MaxSessionCount);
    WriteUInt32LE(b.data() + 4, v.PageSize);
    WriteUInt16LE(b.data() + 8, v.ExtentPageCount);
    WriteUInt32LE(b.data() + 10, v.RandomSearchRetryCount);
    WriteBufferToStream(b.data(), 14, s, code);
}

TQRDOptions ReadOptions(TQRDMemoryStream& s, int32_t code) {
    std::array<uint8_t, 14> b{};
    ReadBufferFromStream(b.data(), 14, s, code);
    TQRDOptions v;
    v.MaxSessionCount = ReadUInt32LE(b.data());
    v.PageSize = ReadUInt32LE(b.data() + 4);
    v.ExtentPageCount = ReadUInt16LE(b.data() + 8);
    v.RandomSearchRetryCount = ReadUInt32LE(b.data() + 10);
    return v;
}

// Bytes of a given size (a record buffer, a BLOB value): the size is checked first.
void WriteBytes(TQRDMemoryStream& s, const uint8_t* data, int64_t size, int32_t code) {
    // Nothing is written for a size of zero or less, so the data pointer is not used then and may
    // be null.
    if (size <= 0) return;
    // WriteBufferToStream is given a 32-bit size. Without this check a size of 2147483648 would
    // wrap to a negative number in the cast below.
    if (size > std::numeric_limits<int32_t>::max())
        RaiseQRDError(code, MsgInvalidCount, {size, int64_t{std::numeric_limits<int32_t>::max()}});
    WriteBufferToStream(data, static_cast<int32_t>(size), s, code);
}

std::vector<uint8_t> ReadBytes(TQRDMemoryStream& s, int64_t size, int32_t code) {
    // A negative size is raised here because RequireLeft would let it pass, and the cast to size_t
    // would then ask for an enormous vector. Zero is accepted and gives an empty vector.
    if (size < 0) RaiseQRDError(code, MsgInvalidCount, {size, BytesLeft(s)});
    RequireLeft(s, size, code);
    std::vector<uint8_t> v(static_cast<size_t>(size));
    if (size > 0) ReadBufferFromStream(v.data(), static_cast<int32_t>(size), s, code);
    return v;
}

// A record buffer of exactly recordSize bytes.
void WriteRecord(TQRDMemoryStream& s, const std::vector<uint8_t>& record, int32_t code) {
    // No size goes ahead of the record. The reader has to know it from the cursor, so a record of
    // another length would shift everything that follows it.
    WriteBytes(s, record.data(), static_cast<int64_t>(record.size()), code);
}

std::vector<uint8_t> ReadRecord(TQRDMemoryStream& s, int32_t recordSize, int32_t code) {
    // Zero is refused here although ReadBytes accepts it. CursorRecordSize gives 0 when it has no
    // callback to ask, and this check turns that into an error instead of an empty record.
    if (recordSize <= 0) RaiseQRDError(code, MsgInvalidCount, {recordSize, BytesLeft(s)});
    return ReadBytes(s, recordSize, code);
}

// A key buffer of RecordSize - 1 bytes and a zero byte.
void WriteKey(TQRDMemoryStream& s, std::span<const uint8_t> key, int32_t code) {
    WriteBytes(s, key.data(), static_cast<int64_t>(key.size()), code);
    // The extra byte brings the key up to the length of a record, which lets ReadKey fetch it as
    // one. For a record size of 20, 19 key bytes and this one are sent.
    WriteByte(s, 0, code);
}

std::vector<uint8_t> ReadKey(TQRDMemoryStream& s, int32_t recordSize, int32_t code) {
    std::vector<uint8_t> key = ReadRecord(s, recordSize, code);
    // Drops the filler byte without looking at its value. The vector cannot be empty at this
    // point, since ReadRecord raises for a record size of zero or less.
    key.pop_back();
    return key;
}

// A count whose items of at least minItemSize bytes each must fit in the bytes left.
int32_t ReadCount(TQRDMemoryStream& s, int64_t minItemSize, int32_t code) {
    const int32_t count = ReadInt32(s, code);
    const int64_t left = BytesLeft(s);
    // The product is formed in 64 bits, so a large count cannot wrap around and slip through. With
    // 100 bytes left and items of at least 12 bytes, 8 items pass as 96 bytes, while 9 would need
    // 108 and raise with a limit of 100 / 12 = 8.
    if (count < 0 || static_cast<int64_t>(count) * minItemSize > left)
        RaiseQRDError(code, MsgInvalidCount, {count, left / std::max<int64_t>(minItemSize, 1)});
    return count;
}

// The number of items comes first, then each text with its own length, so empty items keep their
// place in the list.
void WriteList(TQRDMemoryStream& s, const std::vector<std::u16string>& list, int32_t code) {
    WriteInt32(s, static_cast<int32_t>(list.size()), code);
    for (const auto& item : list) WriteText(s, item, code);
}

std::vector<std::u16string> ReadList(TQRDMemoryStream& s, int32_t code) {
    // Four bytes is the least a text is taken to need, the room for its length. With 40 bytes
    // left, at most 10 items are accepted before memory is reserved.
    const int32_t count = ReadCount(s, 4, code);
    std::vector<std::u16string> list;
    list.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) list.push_back(ReadText(s, code));
    return list;
}

// A definition list, or an empty list of its kind for nil.
template <class TDefs>
void WriteDefs(TQRDMemoryStream& s, TDefs* defs) {
    if (defs != nullptr) {
        defs->SaveToStream(s);
        return;
    }
    // The stream has no mark for nil. The reader calls LoadFromStream in either case, so writing
    // nothing here would make it take the next field for a definition list.
    TDefs empty;
    empty.SaveToStream(s);
}

// The last argument has to match the one that ReadConnectDatabaseRequest and
// ReadIsCryptoParamsValidRequest pass to ReadCryptoInfoFromStream, or the two sides could disagree
// on the form of the data.
void WriteCrypto(TQRDMemoryStream& s, const TQRDCryptoInfo& info, int32_t code) {
    WriteCryptoInfoToStream(info, s, code, false);
}

// Asks the caller's function for the record size of a cursor. With no function set the size is 0,
// which ReadRecord refuses, so a request with record data fails instead of being read with a
// guessed length.
int32_t CursorRecordSize(const TQRDRecordSizeOf& recordSizeOf, int32_t cursorID) {
    return recordSizeOf ? recordSizeOf(cursorID) : 0;
}

}  // namespace

// Walks the field definitions and, in each BLOB field's slot, sets the handle to 0 and the marker
// to not modified. Other fields are skipped, since their bytes hold ordinary values that must
// survive. The definitions must be those the buffer was laid out with, because they give the place
// of each slot. A null buffer is ignored.
void CleanRecordBLOBSlots(const TQRDFieldDefs& FieldDefs, uint8_t* RecordBuffer) {
    if (RecordBuffer == nullptr) return;
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TQRDFieldDef& def = *FieldDefs.FieldDef(i);
        if (!IsBLOBFieldType(def.BaseFieldType)) continue;
        WriteBLOBSlotHandle(RecordBuffer, def, 0);
        WriteBLOBSlotMarker(RecordBuffer, def, QRDBLOBMarkerNotModified);
    }
}

// ---- Error answers -----------------------------------------------------------------

void WriteRemoteError(TQRDMemoryStream& Stream, int32_t NativeError, std::u16string_view Message) {
    // The number goes before the text, and both use one code, so a failure while sending an error
    // does not tell the two apart.
    WriteInt32(Stream, NativeError, 10860);
    WriteText(Stream, Message, 10860);
}

// Unlike the other readers, this one gets its code from the caller. An error can come back for
// different commands, and a damaged one is then reported under the code of the command that was
// waiting.
void ReadRemoteError(TQRDMemoryStream& Stream, int32_t& NativeError, std::u16string& Message, int32_t ErrorCode) {
    NativeError = ReadInt32(Stream, ErrorCode);
    Message = ReadText(Stream, ErrorCode);
}

// ---- Session requests --------------------------------------------------------------

void WriteConnectDatabaseRequest(TQRDMemoryStream& Stream, const TQRDConnectDatabaseRequest& Request) {
    // Set before the first byte goes in, so the stream is already marked for wiping if a later
    // write raises. The request carries crypto parameters further down.
    Stream.SetWipeOnFree(true);
    WriteAnsi(Stream, Request.DatabaseName, 10856, 10856);
    WriteInt64(Stream, Request.MinCacheSize, 12305);
    WriteInt64(Stream, Request.MaxCacheSize, 12306);
    WriteCrypto(Stream, Request.CryptoInfo, 11315);
    WriteFlag(Stream, Request.CaseInsensitive, 12549);
}

// Reads back name, cache sizes, crypto parameters and flag. The crypto block sits between fixed
// fields, so CaseInsensitive is found only if ReadCryptoInfoFromStream consumes exactly what
// WriteCrypto put there.
void ReadConnectDatabaseRequest(TQRDMemoryStream& Stream, TQRDConnectDatabaseRequest& Request) {
    Request.DatabaseName = ReadAnsi(Stream, 10856, 10856);
    Request.MinCacheSize = ReadInt64(Stream, 12305);
    Request.MaxCacheSize = ReadInt64(Stream, 12306);
    ReadCryptoInfoFromStream(Request.CryptoInfo, Stream, 11315, false);
    Request.CaseInsensitive = ReadFlag(Stream, 12549);
}

// The options take their fixed 14 bytes and the Exclusive flag follows directly. A setting added
// to WriteOptions therefore moves this flag too, and ReadOptions has to grow with it.
void WriteConnectDatabaseAnswer(TQRDMemoryStream& Stream, const TQRDConnectDatabaseAnswer& Answer) {
    WriteOptions(Stream, Answer.Options, 10871);
    WriteFlag(Stream, Answer.Exclusive, 11066);
}

void ReadConnectDatabaseAnswer(TQRDMemoryStream& Stream, TQRDConnectDatabaseAnswer& Answer) {
    Answer.Options = ReadOptions(Stream, 10871);
    Answer.Exclusive = ReadFlag(Stream, 11066);
}

// The three requests that carry nothing but a database name share one layout. Their pairs of codes
// differ, so an error still tells which command was being handled.
void WriteIsDatabaseExistsRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName) {
    WriteAnsi(Stream, DatabaseName, 10873, 10874);
}
std::string ReadIsDatabaseExistsRequest(TQRDMemoryStream& Stream) { return ReadAnsi(Stream, 10873, 10874); }
void WriteIsDatabaseEncryptedRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName) {
    WriteAnsi(Stream, DatabaseName, 10894, 10895);
}
std::string ReadIsDatabaseEncryptedRequest(TQRDMemoryStream& Stream) { return ReadAnsi(Stream, 10894, 10895); }
void WriteIsDatabaseEncryptedByPasswordRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName) {
    WriteAnsi(Stream, DatabaseName, 10896, 10897);
}
std::string ReadIsDatabaseEncryptedByPasswordRequest(TQRDMemoryStream& Stream) {
    return ReadAnsi(Stream, 10896, 10897);
}

void WriteGetTablesListAnswer(TQRDMemoryStream& Stream, const std::vector<std::u16string>& TableNames) {
    WriteList(Stream, TableNames, 10878);
}
std::vector<std::u16string> ReadGetTablesListAnswer(TQRDMemoryStream& Stream) { return ReadList(Stream, 10878); }

void WriteIsTableExistsRequest(TQRDMemoryStream& Stream, std::u16string_view TableName) {
    WriteText(Stream, TableName, 10884);
}
std::u16string ReadIsTableExistsRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 10884); }

void WriteGetFormatVersionAnswer(TQRDMemoryStream& Stream, double Version) { WriteDouble(Stream, Version, 10891); }
double ReadGetFormatVersionAnswer(TQRDMemoryStream& Stream) { return ReadDouble(Stream, 10891); }
void WriteGetTotalPageCountAnswer(TQRDMemoryStream& Stream, int32_t Count) { WriteInt32(Stream, Count, 10892); }
int32_t ReadGetTotalPageCountAnswer(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 10892); }
void WriteGetFreePageCountAnswer(TQRDMemoryStream& Stream, int32_t Count) { WriteInt32(Stream, Count, 10893); }
int32_t ReadGetFreePageCountAnswer(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 10893); }

void WriteIsCryptoParamsValidRequest(TQRDMemoryStream& Stream, const TQRDIsCryptoParamsValidRequest& Request) {
    // Marked for wiping ahead of the writes, as in WriteConnectDatabaseRequest, because crypto
    // parameters follow here as well.
    Stream.SetWipeOnFree(true);
    WriteAnsi(Stream, Request.DatabaseName, 10906, 10907);
    WriteCrypto(Stream, Request.CryptoInfo, 11314);
}

void ReadIsCryptoParamsValidRequest(TQRDMemoryStream& Stream, TQRDIsCryptoParamsValidRequest& Request) {
    Request.DatabaseName = ReadAnsi(Stream, 10906, 10907);
    ReadCryptoInfoFromStream(Request.CryptoInfo, Stream, 11314, false);
}

void WriteCommitRequest(TQRDMemoryStream& Stream, bool FlushFileBuffers) { WriteFlag(Stream, FlushFileBuffers, 10913); }
bool ReadCommitRequest(TQRDMemoryStream& Stream) { return ReadFlag(Stream, 10913); }

void WriteGetTablesInfoRequest(TQRDMemoryStream& Stream, bool SortByTableName) {
    WriteFlag(Stream, SortByTableName, 11987);
}
bool ReadGetTablesInfoRequest(TQRDMemoryStream& Stream) { return ReadFlag(Stream, 11987); }

void WriteGetTablesInfoAnswer(TQRDMemoryStream& Stream, const TQRDTableInfoArray& Tables) {
    // The count is written even when there are no tables, so the reader gets a zero and returns an
    // empty array.
    WriteInt32(Stream, static_cast<int32_t>(Tables.size()), 11933);
    for (const TQRDTableInfo& t : Tables) {
        WriteText(Stream, t.TableName, 11935);
        WriteText(Stream, t.Comment, 12355);
        WriteState(Stream, t.TableState, 12356);
        WriteDouble(Stream, t.CreationDate, 12357);
    }
}

TQRDTableInfoArray ReadGetTablesInfoAnswer(TQRDMemoryStream& Stream) {
    // Each entry takes two lengths, a state and a date at least.
    const int32_t count = ReadCount(Stream, 4 + 4 + 16 + 8, 11933);
    // All entries are created at once and then filled in place. The check above allows one entry
    // for every 32 bytes left at most, so 320 bytes can lead to no more than 10 entries.
    TQRDTableInfoArray tables(static_cast<size_t>(count));
    for (TQRDTableInfo& t : tables) {
        t.TableName = ReadText(Stream, 11935);
        t.Comment = ReadText(Stream, 12355);
        // May raise for an unknown operation byte, which gives up the whole list, not just this
        // table.
        t.TableState = ReadState(Stream, 12356);
        t.CreationDate = ReadDouble(Stream, 12357);
    }
    return tables;
}

void WriteGetTableStateRequest(TQRDMemoryStream& Stream, std::u16string_view TableName) {
    WriteText(Stream, TableName, 11936);
}
std::u16string ReadGetTableStateRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 11936); }
void WriteGetTableStateAnswer(TQRDMemoryStream& Stream, const TQRDTableState& State) { WriteState(Stream, State, 11937); }
TQRDTableState ReadGetTableStateAnswer(TQRDMemoryStream& Stream) { return ReadState(Stream, 11937); }

void WriteGetTableCommentRequest(TQRDMemoryStream& Stream, std::u16string_view TableName) {
    WriteText(Stream, TableName, 11970);
}
std::u16string ReadGetTableCommentRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 11970); }
void WriteGetTableCommentAnswer(TQRDMemoryStream& Stream, std::u16string_view Comment) {
    WriteText(Stream, Comment, 11971);
}
std::u16string ReadGetTableCommentAnswer(TQRDMemoryStream& Stream) { return ReadText(Stream, 11971); }

void WriteSetTableCommentRequest(TQRDMemoryStream& Stream, const TQRDSetTableCommentRequest& Request) {
    WriteText(Stream, Request.TableName, 11972);
    WriteText(Stream, Request.Comment, 11973);
}

void ReadSetTableCommentRequest(TQRDMemoryStream& Stream, TQRDSetTableCommentRequest& Request) {
    Request.TableName = ReadText(Stream, 11972);
    Request.Comment = ReadText(Stream, 11973);
}

// Ten flags in a row with nothing to tell them apart but their position. Swapping two lines on one
// side alone would exchange two options without raising an error, so the writer and reader must be
// edited together.
void WriteExportDatabaseToSQLRequest(TQRDMemoryStream& Stream, const TQRDExportDatabaseToSQLRequest& Request) {
    WriteFlag(Stream, Request.ExportStructure, 12141);
    WriteFlag(Stream, Request.AddDropTableCommand, 12142);
    WriteFlag(Stream, Request.ExportIndexes, 12143);
    WriteFlag(Stream, Request.AddDropIndexCommand, 12144);
    WriteFlag(Stream, Request.ExportData, 12145);
    WriteFlag(Stream, Request.ExportBLOBFields, 12145);
    WriteFlag(Stream, Request.UseBracketsForNames, 12146);
    WriteFlag(Stream, Request.ExportForeignKeys, 12147);
    WriteFlag(Stream, Request.ExportStoredFunctions, 12148);
    WriteFlag(Stream, Request.ExportViews, 12606);
}

void ReadExportDatabaseToSQLRequest(TQRDMemoryStream& Stream, TQRDExportDatabaseToSQLRequest& Request) {
    Request.ExportStructure = ReadFlag(Stream, 12141);
    Request.AddDropTableCommand = ReadFlag(Stream, 12142);
    Request.ExportIndexes = ReadFlag(Stream, 12143);
    Request.AddDropIndexCommand = ReadFlag(Stream, 12144);
    Request.ExportData = ReadFlag(Stream, 12145);
    Request.ExportBLOBFields = ReadFlag(Stream, 12145);
    Request.UseBracketsForNames = ReadFlag(Stream, 12146);
    Request.ExportForeignKeys = ReadFlag(Stream, 12147);
    Request.ExportStoredFunctions = ReadFlag(Stream, 12148);
    Request.ExportViews = ReadFlag(Stream, 12606);
}

void WriteExportDatabaseToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script) {
    WriteText(Stream, Script, 12151);
}
std::u16string ReadExportDatabaseToSQLAnswer(TQRDMemoryStream& Stream) { return ReadText(Stream, 12151); }

void WriteCreateStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view SQLScript) {
    WriteText(Stream, SQLScript, 12258);
}
std::u16string ReadCreateStoredFunctionRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 12258); }
void WriteDropStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view FunctionName) {
    WriteText(Stream, FunctionName, 12260);
}
std::u16string ReadDropStoredFunctionRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 12260); }

// Second is the other text of the change. The struct does not say what it holds; that depends on
// which of the two commands, alter or rename, it is sent with.
void WriteAlterStoredFunctionRequest(TQRDMemoryStream& Stream, const TQRDStoredFunctionChangeRequest& Request) {
    WriteText(Stream, Request.FunctionName, 12262);
    WriteText(Stream, Request.Second, 12263);
}
void ReadAlterStoredFunctionRequest(TQRDMemoryStream& Stream, TQRDStoredFunctionChangeRequest& Request) {
    Request.FunctionName = ReadText(Stream, 12262);
    Request.Second = ReadText(Stream, 12263);
}
// Has the same layout as WriteAlterStoredFunctionRequest and differs in its error codes only. The
// stream itself does not show which of the two requests it holds, so the receiver must pick the
// reader by the command.
void WriteAlterStoredFunctionRenameRequest(TQRDMemoryStream& Stream, const TQRDStoredFunctionChangeRequest& Request) {
    WriteText(Stream, Request.FunctionName, 12266);
    WriteText(Stream, Request.Second, 12267);
}
void ReadAlterStoredFunctionRenameRequest(TQRDMemoryStream& Stream, TQRDStoredFunctionChangeRequest& Request) {
    Request.FunctionName = ReadText(Stream, 12266);
    Request.Second = ReadText(Stream, 12267);
}

void WriteFindStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view FunctionName) {
    WriteText(Stream, FunctionName, 12270);
}
std::u16string ReadFindStoredFunctionRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 12270); }
void WriteFindStoredFunctionAnswer(TQRDMemoryStream& Stream, std::u16string_view Script) {
    WriteText(Stream, Script, 12271);
}
std::u16string ReadFindStoredFunctionAnswer(TQRDMemoryStream& Stream) { return ReadText(Stream, 12271); }

// WideList selects error codes and has no effect on the bytes. That is why
// ReadGetStoredFunctionsRequest can do without it and read both forms.
void WriteGetStoredFunctionsRequest(TQRDMemoryStream& Stream, const TQRDGetStoredFunctionsRequest& Request,
                                    bool WideList) {
    WriteFlag(Stream, Request.WithScripts, WideList ? 12278 : 12274);
    WriteFlag(Stream, Request.SortNamesByAlphabet, WideList ? 12279 : 12275);
}

void ReadGetStoredFunctionsRequest(TQRDMemoryStream& Stream, TQRDGetStoredFunctionsRequest& Request) {
    Request.WithScripts = ReadFlag(Stream, 12274);
    Request.SortNamesByAlphabet = ReadFlag(Stream, 12275);
}

// Nothing in the answer says whether scripts were sent. The reader has to be given the same
// WithScripts value as the writer, taken from the request, or it would leave the second list
// unread or look for one that is not there.
void WriteGetStoredFunctionsAnswer(TQRDMemoryStream& Stream, const TQRDGetStoredFunctionsAnswer& Answer,
                                   bool WithScripts) {
    WriteList(Stream, Answer.Names, 12276);
    if (WithScripts) WriteList(Stream, Answer.Scripts, 12277);
}

void ReadGetStoredFunctionsAnswer(TQRDMemoryStream& Stream, TQRDGetStoredFunctionsAnswer& Answer, bool WithScripts,
                                  bool WideList) {
    Answer.Names = ReadList(Stream, WideList ? 12280 : 12276);
    // Emptied first so that an answer object used again does not keep the scripts of an earlier
    // call when none are read this time.
    Answer.Scripts.clear();
    if (WithScripts) Answer.Scripts = ReadList(Stream, WideList ? 12281 : 12277);
}

void WriteExportStoredFunctionsToSQLRequest(TQRDMemoryStream& Stream, std::u16string_view SQLText) {
    WriteText(Stream, SQLText, 12286);
}
std::u16string ReadExportStoredFunctionsToSQLRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 12286); }
void WriteExportStoredFunctionsToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script) {
    WriteText(Stream, Script, 12287);
}
std::u16string ReadExportStoredFunctionsToSQLAnswer(TQRDMemoryStream& Stream) { return ReadText(Stream, 12287); }

void WriteSetCaseInsensitiveRequest(TQRDMemoryStream& Stream, bool CaseInsensitive) {
    WriteFlag(Stream, CaseInsensitive, 12551);
}
bool ReadSetCaseInsensitiveRequest(TQRDMemoryStream& Stream) { return ReadFlag(Stream, 12551); }

void WriteCreateViewRequest(TQRDMemoryStream& Stream, const TQRDCreateViewRequest& Request) {
    WriteText(Stream, Request.ViewName, 12609);
    WriteText(Stream, Request.SelectStatement, 12610);
    // The flag keeps a view with no column list apart from one whose list is present but empty. In
    // the second case a block still follows.
    WriteRawFlag(Stream, Request.HasColumns, 12611);
    if (Request.HasColumns) {
        TQRDWideStringList list;
        list.Assign(&Request.Columns);
        // The columns are saved to a stream of their own first, because the size of the block has
        // to go ahead of it and is known only after saving.
        TQRDMemoryStream text;
        list.SaveToStream(text);
        WriteInt32(Stream, static_cast<int32_t>(text.StreamSize()), 12611);
        WriteBytes(Stream, text.Buffer(), text.StreamSize(), 12611);
    }
    WriteRawFlag(Stream, Request.WithCheckOption, 12612);
    WriteText(Stream, Request.Comment, 12613);
}

void ReadCreateViewRequest(TQRDMemoryStream& Stream, TQRDCreateViewRequest& Request) {
    Request.ViewName = ReadText(Stream, 12609);
    Request.SelectStatement = ReadText(Stream, 12610);
    Request.HasColumns = ReadFlag(Stream, 12611);
    Request.Columns.clear();
    if (Request.HasColumns) {
        // The size is an argument, so it is read before ReadBytes starts, and ReadBytes then holds
        // it against the bytes left. A negative size raises.
        const std::vector<uint8_t> bytes = ReadBytes(Stream, ReadInt32(Stream, 12611), 12611);
        // The list is loaded from a stream that holds just its own block. However much of it the
        // list reads, the outer stream already stands behind the block, at WithCheckOption.
        TQRDMemoryStream text;
        WriteBytes(text, bytes.data(), static_cast<int64_t>(bytes.size()), 12611);
        // Writing has left the position at the end, so without going back to the start the list
        // would find nothing to load.
        text.SetPosition(0);
        TQRDWideStringList list;
        list.LoadFromStream(text);
        list.ExportToTstrings(&Request.Columns);
    }
    Request.WithCheckOption = ReadFlag(Stream, 12612);
    Request.Comment = ReadText(Stream, 12613);
}

// Cascade goes out as a raw byte, as do the flags of WriteCreateViewRequest, and is read back by
// ReadFlag.
void WriteDropViewRequest(TQRDMemoryStream& Stream, const TQRDDropViewRequest& Request) {
    WriteText(Stream, Request.ViewName, 12614);
    WriteRawFlag(Stream, Request.Cascade, 12615);
}

void ReadDropViewRequest(TQRDMemoryStream& Stream, TQRDDropViewRequest& Request) {
    Request.ViewName = ReadText(Stream, 12614);
    Request.Cascade = ReadFlag(Stream, 12615);
}

// ---- Table requests ----------------------------------------------------------------

void WriteCreateTableRequest(TQRDMemoryStream& Stream, std::u16string_view TableName, TQRDFieldDefs* FieldDefs,
                             TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) {
    // The three lists have a fixed order and no marks between them. Any of them may be nil, which
    // WriteDefs turns into an empty list, so the reader can load all three without asking.
    WriteText(Stream, TableName, 10929);
    WriteDefs(Stream, FieldDefs);
    WriteDefs(Stream, IndexDefs);
    WriteDefs(Stream, ConstraintDefs);
}

void ReadCreateTableRequest(TQRDMemoryStream& Stream, TQRDCreateTableRequest& Request) {
    Request.TableName = ReadText(Stream, 10929);
    // The table name travels ahead of the lists, so it is handed to the field definitions here,
    // before they load.
    Request.FieldDefs.TableName = Request.TableName;
    Request.FieldDefs.LoadFromStream(Stream);
    Request.IndexDefs.LoadFromStream(Stream);
    Request.ConstraintDefs.LoadFromStream(Stream);
}

void WriteDeleteTableRequest(TQRDMemoryStream& Stream, const TQRDDeleteTableRequest& Request) {
    WriteText(Stream, Request.TableName, 10931);
    WriteFlag(Stream, Request.Cascade, 11479);
}

void ReadDeleteTableRequest(TQRDMemoryStream& Stream, TQRDDeleteTableRequest& Request) {
    Request.TableName = ReadText(Stream, 10931);
    Request.Cascade = ReadFlag(Stream, 11479);
}

void WriteEmptyTableRequest(TQRDMemoryStream& Stream, std::u16string_view TableName) {
    WriteText(Stream, TableName, 10933);
}
std::u16string ReadEmptyTableRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 10933); }
void WriteDeleteAllIndexesRequest(TQRDMemoryStream& Stream, std::u16string_view TableName) {
    WriteText(Stream, TableName, 10980);
}
std::u16string ReadDeleteAllIndexesRequest(TQRDMemoryStream& Stream) { return ReadText(Stream, 10980); }

void WriteRenameTableRequest(TQRDMemoryStream& Stream, const TQRDRenameTableRequest& Request) {
    WriteText(Stream, Request.TableName, 10935);
    WriteText(Stream, Request.NewTableName, 10937);
}

void ReadRenameTableRequest(TQRDMemoryStream& Stream, TQRDRenameTableRequest& Request) {
    Request.TableName = ReadText(Stream, 10935);
    Request.NewTableName = ReadText(Stream, 10937);
}

void WriteRenameFieldRequest(TQRDMemoryStream& Stream, const TQRDRenameFieldRequest& Request) {
    WriteText(Stream, Request.TableName, 10939);
    WriteText(Stream, Request.FieldName, 10941);
    WriteText(Stream, Request.NewFieldName, 10943);
}

void ReadRenameFieldRequest(TQRDMemoryStream& Stream, TQRDRenameFieldRequest& Request) {
    Request.TableName = ReadText(Stream, 10939);
    Request.FieldName = ReadText(Stream, 10941);
    Request.NewFieldName = ReadText(Stream, 10943);
}

void WriteOpenTableRequest(TQRDMemoryStream& Stream, const TQRDOpenTableRequest& Request) {
    WriteText(Stream, Request.TableName, 10960);
    WriteFlag(Stream, Request.Exclusive, 10962);
}

void ReadOpenTableRequest(TQRDMemoryStream& Stream, TQRDOpenTableRequest& Request) {
    Request.TableName = ReadText(Stream, 10960);
    Request.Exclusive = ReadFlag(Stream, 10962);
}

// Describes an opened cursor: its ID and comment, then four definition lists, all fields before
// the visible ones. WriteExecSQLLiveCursor sends the same description and adds to its end, so a
// field appended here also moves what comes after it there.
void WriteOpenTableAnswer(TQRDMemoryStream& Stream, int32_t CursorID, std::u16string_view Comment,
                          TQRDFieldDefs* FieldDefs, TQRDFieldDefs* VisibleFieldDefs, TQRDIndexDefs* IndexDefs,
                          TQRDConstraintDefs* ConstraintDefs) {
    WriteInt32(Stream, CursorID, 10963);
    WriteText(Stream, Comment, 10961);
    WriteDefs(Stream, FieldDefs);
    WriteDefs(Stream, VisibleFieldDefs);
    WriteDefs(Stream, IndexDefs);
    WriteDefs(Stream, ConstraintDefs);
    // This writer always sends 0, which tells ReadOpenTableAnswer that no extra number follows.
    WriteByte(Stream, 0, 11594);
}

void ReadOpenTableAnswer(TQRDMemoryStream& Stream, TQRDCursorDescription& Description) {
    Description.CursorID = ReadInt32(Stream, 10963);
    Description.Comment = ReadText(Stream, 10961);
    Description.FieldDefs.LoadFromStream(Stream);
    Description.VisibleFieldDefs.LoadFromStream(Stream);
    Description.IndexDefs.LoadFromStream(Stream);
    Description.ConstraintDefs.LoadFromStream(Stream);
    Description.ExtraFlag = ReadByte(Stream, 11594);
    // Only a flag of exactly 1 has a four-byte number behind it. For other values nothing is read
    // and ExtraValue is set to 0, so a reused description does not keep an old number.
    Description.ExtraValue = Description.ExtraFlag == 1 ? ReadInt32(Stream, 11595) : 0;
}

void WriteCloseTableRequest(TQRDMemoryStream& Stream, int32_t CursorID) { WriteInt32(Stream, CursorID, 10964); }
int32_t ReadCloseTableRequest(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 10964); }

void WriteAddIndexRequest(TQRDMemoryStream& Stream, std::u16string_view TableName, TQRDIndexDef& IndexDef) {
    WriteText(Stream, TableName, 10973);
    IndexDef.SaveToStream(Stream);
}

void ReadAddIndexRequest(TQRDMemoryStream& Stream, TQRDAddIndexRequest& Request) {
    Request.TableName = ReadText(Stream, 10973);
    Request.IndexDef.LoadFromStream(Stream);
}

void WriteDeleteIndexRequest(TQRDMemoryStream& Stream, const TQRDDeleteIndexRequest& Request) {
    WriteText(Stream, Request.TableName, 10978);
    WriteText(Stream, Request.IndexName, 10976);
}

void ReadDeleteIndexRequest(TQRDMemoryStream& Stream, TQRDDeleteIndexRequest& Request) {
    Request.TableName = ReadText(Stream, 10978);
    Request.IndexName = ReadText(Stream, 10976);
}

// ---- Cursor requests ---------------------------------------------------------------

void WriteRecordBlockAnswer(TQRDMemoryStream& Stream, TQRDBaseRecordCache& Block) { Block.SaveToStream(Stream); }
// The cache class defines the layout of a block by itself. WriteLoadRecordsAnswer places the same
// kind of block at the end of its answer, so a change to that layout affects both commands.
void ReadRecordBlockAnswer(TQRDMemoryStream& Stream, TQRDBaseRecordCache& Block) { Block.LoadFromStream(Stream); }

// The record number takes 8 bytes between two 4-byte IDs, 16 bytes in all, without padding.
void WriteSetRecNoRequest(TQRDMemoryStream& Stream, const TQRDSetRecNoRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11017);
    WriteInt64(Stream, Request.RecNo, 11012);
    WriteInt32(Stream, Request.IndexID, 11093);
}

void ReadSetRecNoRequest(TQRDMemoryStream& Stream, TQRDSetRecNoRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11017);
    Request.RecNo = ReadInt64(Stream, 11012);
    Request.IndexID = ReadInt32(Stream, 11093);
}

void WriteInternalEditRequest(TQRDMemoryStream& Stream, const TQRDRecordRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11024);
    WriteID(Stream, Request.CurrentRecordID, 11025);
}
void ReadInternalEditRequest(TQRDMemoryStream& Stream, TQRDRecordRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11024);
    Request.CurrentRecordID = ReadID(Stream, 11025);
}
// An empty record adds no bytes at all, and ReadInternalEditAnswer takes such an empty answer to
// mean that there is no record.
void WriteInternalEditAnswer(TQRDMemoryStream& Stream, const std::vector<uint8_t>& Record) {
    WriteRecord(Stream, Record, 11025);
}
// Uses the number of bytes left to tell the cases apart, so the record must be the last thing in
// the stream. With a RecordSize of 100, nothing left gives an empty vector, 100 bytes give the
// record, and both 99 and 101 raise.
std::vector<uint8_t> ReadInternalEditAnswer(TQRDMemoryStream& Stream, int32_t RecordSize) {
    const int64_t left = BytesLeft(Stream);
    if (left == 0) return {};
    // Exactly one record: bytes over it are as wrong as bytes missing.
    if (RecordSize > 0 && left > RecordSize) RaiseQRDError(11025, MsgInvalidCount, {left, int64_t{RecordSize}});
    // A RecordSize of zero or less also gets here when bytes are left, and ReadRecord then refuses
    // it.
    return ReadRecord(Stream, RecordSize, 11025);
}
void WriteIsRecordExistsRequest(TQRDMemoryStream& Stream, const TQRDRecordRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11281);
    WriteID(Stream, Request.CurrentRecordID, 11282);
}
void ReadIsRecordExistsRequest(TQRDMemoryStream& Stream, TQRDRecordRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11281);
    Request.CurrentRecordID = ReadID(Stream, 11282);
}

void WriteInternalCancelRequest(TQRDMemoryStream& Stream, const TQRDInternalCancelRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11026);
    WriteFlag(Stream, Request.ToInsert, 11049);
    WriteID(Stream, Request.CurrentRecordID, 11027);
}

void ReadInternalCancelRequest(TQRDMemoryStream& Stream, TQRDInternalCancelRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11026);
    Request.ToInsert = ReadFlag(Stream, 11049);
    Request.CurrentRecordID = ReadID(Stream, 11027);
}

// CursorID has to stay in front, because the reader looks up the record size with it before it
// reaches the records, which carry no size of their own. CurrentRecord and EditRecord must both be
// exactly that long.
void WriteInternalPostRequest(TQRDMemoryStream& Stream, const TQRDInternalPostRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11026);
    WriteFlag(Stream, Request.ToInsert, 11029);
    WriteID(Stream, Request.CurrentRecordID, 11030);
    WriteInt32(Stream, Request.IndexID, 11095);
    WriteRecord(Stream, Request.CurrentRecord, 11031);
    WriteFlag(Stream, Request.NoOldRecord, 11032);
    // The flag is a negative one: when NoOldRecord is true, no old record follows, and the BLOB
    // count comes next.
    if (!Request.NoOldRecord) WriteRecord(Stream, Request.EditRecord, 11033);
    WriteInt32(Stream, static_cast<int32_t>(Request.BLOBValues.size()), 11224);
    // Each value is sent as field number, 64-bit size and data. Field 3 with 5 bytes of data takes
    // 4 + 8 + 5 = 17 bytes, and a value with no data takes 12, the minimum the reader counts with.
    for (const TQRDBLOBValue& value : Request.BLOBValues) {
        WriteInt32(Stream, value.FieldNo, 11226);
        WriteInt64(Stream, static_cast<int64_t>(value.Data.size()), 11227);
        WriteBytes(Stream, value.Data.data(), static_cast<int64_t>(value.Data.size()), 11227);
    }
}

void ReadInternalPostRequest(TQRDMemoryStream& Stream, TQRDInternalPostRequest& Request,
                             const TQRDRecordSizeOf& RecordSizeOf) {
    Request.CursorID = ReadInt32(Stream, 11026);
    // Must come after CursorID is read and before the first record. A cursor for which the lookup
    // gives 0 makes the CurrentRecord read below raise.
    const int32_t recordSize = CursorRecordSize(RecordSizeOf, Request.CursorID);
    Request.ToInsert = ReadFlag(Stream, 11029);
    Request.CurrentRecordID = ReadID(Stream, 11030);
    Request.IndexID = ReadInt32(Stream, 11095);
    Request.CurrentRecord = ReadRecord(Stream, recordSize, 11031);
    Request.NoOldRecord = ReadFlag(Stream, 11032);
    // Cleared first, so without an old record EditRecord ends up empty even in a request object
    // that was used before.
    Request.EditRecord.clear();
    if (!Request.NoOldRecord) Request.EditRecord = ReadRecord(Stream, recordSize, 11033);
    // Each value takes its field number and size at least.
    const int32_t count = ReadCount(Stream, 12, 11224);
    Request.BLOBValues.clear();
    Request.BLOBValues.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TQRDBLOBValue value;
        value.FieldNo = ReadInt32(Stream, 11226);
        // The inner read takes the size off the stream first. ReadBytes then checks it against
        // what is left before it allocates, so a wrong size raises instead of asking for that much
        // memory.
        value.Data = ReadBytes(Stream, ReadInt64(Stream, 11227), 11227);
        Request.BLOBValues.push_back(std::move(value));
    }
}

namespace {

// Holds one error code for each field of a change answer, so post and delete can share WriteChange
// and ReadChange and still report under their own codes. The constants below are filled by
// position and all members are int32_t, so a code in the wrong place would compile without
// complaint.
struct ChangeCodes {
    int32_t FirstPosition, LastPosition, CurrentRecordID, SingleRecordInCache, State, RecNo, RecordCount, Record;
};
constexpr ChangeCodes PostCodes{11034, 11035, 11036, 12340, 12349, 12334, 12335, 11037};
constexpr ChangeCodes DeleteCodes{11040, 11041, 11042, 12343, 12351, 12344, 12344, 11043};

// The stream has no flag for the record at the end. RecNo and RecordCount have to go before it,
// because ReadChange works out from these two whether a record follows a delete.
void WriteChange(TQRDMemoryStream& s, const TQRDRecordChangeAnswer& a, const ChangeCodes& c, bool withRecord) {
    WriteFlag(s, a.FirstPosition, c.FirstPosition);
    WriteFlag(s, a.LastPosition, c.LastPosition);
    WriteID(s, a.CurrentRecordID, c.CurrentRecordID);
    WriteFlag(s, a.SingleRecordInCache, c.SingleRecordInCache);
    WriteState(s, a.State, c.State);
    WriteInt64(s, a.RecNo, c.RecNo);
    WriteInt64(s, a.RecordCount, c.RecordCount);
    if (withRecord) WriteRecord(s, a.Record, c.Record);
}

void ReadChange(TQRDMemoryStream& s, TQRDRecordChangeAnswer& a, const ChangeCodes& c, bool always, int32_t recordSize) {
    a.FirstPosition = ReadFlag(s, c.FirstPosition);
    a.LastPosition = ReadFlag(s, c.LastPosition);
    a.CurrentRecordID = ReadID(s, c.CurrentRecordID);
    a.SingleRecordInCache = ReadFlag(s, c.SingleRecordInCache);
    a.State = ReadState(s, c.State);
    a.RecNo = ReadInt64(s, c.RecNo);
    a.RecordCount = ReadInt64(s, c.RecordCount);
    a.Record.clear();
    // A post answer always has a record, so the caller passes true. For a delete,
    // DeleteAnswerHasRecord is asked with the numbers just read, the same test the writer made.
    // When it says no, the cleared Record stays empty.
    if (always || DeleteAnswerHasRecord(a.RecNo, a.RecordCount)) a.Record = ReadRecord(s, recordSize, c.Record);
}

}  // namespace

void WriteInternalPostAnswer(TQRDMemoryStream& Stream, const TQRDRecordChangeAnswer& Answer) {
    WriteChange(Stream, Answer, PostCodes, true);
}
void ReadInternalPostAnswer(TQRDMemoryStream& Stream, TQRDRecordChangeAnswer& Answer, int32_t RecordSize) {
    ReadChange(Stream, Answer, PostCodes, true, RecordSize);
}

void WriteInternalDeleteRequest(TQRDMemoryStream& Stream, const TQRDInternalDeleteRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11038);
    WriteID(Stream, Request.CurrentRecordID, 11039);
    WriteInt32(Stream, Request.IndexID, 11096);
}

void ReadInternalDeleteRequest(TQRDMemoryStream& Stream, TQRDInternalDeleteRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11038);
    Request.CurrentRecordID = ReadID(Stream, 11039);
    Request.IndexID = ReadInt32(Stream, 11096);
}

void WriteInternalDeleteAnswer(TQRDMemoryStream& Stream, const TQRDRecordChangeAnswer& Answer) {
    // The decision is made from the values being sent, not from whether Answer.Record has content.
    // If the test says yes, Record must therefore hold a full record, or the reader will come up
    // short.
    WriteChange(Stream, Answer, DeleteCodes, DeleteAnswerHasRecord(Answer.RecNo, Answer.RecordCount));
}
void ReadInternalDeleteAnswer(TQRDMemoryStream& Stream, TQRDRecordChangeAnswer& Answer, int32_t RecordSize) {
    ReadChange(Stream, Answer, DeleteCodes, false, RecordSize);
}

// The cursor ID and filter text are followed by two flags for how the text is compared. An empty
// filter text still sends its length, so the flags keep their place.
void WriteActivateFiltersRequest(TQRDMemoryStream& Stream, const TQRDActivateFiltersRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11075);
    WriteText(Stream, Request.FilterText, 11071);
    WriteFlag(Stream, Request.CaseInsensitive, 11073);
    WriteFlag(Stream, Request.PartialKey, 11074);
}

void ReadActivateFiltersRequest(TQRDMemoryStream& Stream, TQRDActivateFiltersRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11075);
    Request.FilterText = ReadText(Stream, 11071);
    Request.CaseInsensitive = ReadFlag(Stream, 11073);
    Request.PartialKey = ReadFlag(Stream, 11074);
}

void WriteDeactivateFiltersRequest(TQRDMemoryStream& Stream, int32_t CursorID) { WriteInt32(Stream, CursorID, 11076); }
int32_t ReadDeactivateFiltersRequest(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 11076); }
void WriteResetRangeRequest(TQRDMemoryStream& Stream, int32_t CursorID) { WriteInt32(Stream, CursorID, 11103); }
int32_t ReadResetRangeRequest(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 11103); }
// Asks for the table state by cursor ID where WriteGetTableStateRequest uses a table name. The
// answers of both have the same 16-byte form.
void WriteGetTableStateCursorRequest(TQRDMemoryStream& Stream, int32_t CursorID) {
    WriteInt32(Stream, CursorID, 11938);
}
int32_t ReadGetTableStateCursorRequest(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 11938); }
void WriteGetTableStateCursorAnswer(TQRDMemoryStream& Stream, const TQRDTableState& State) {
    WriteState(Stream, State, 11939);
}
TQRDTableState ReadGetTableStateCursorAnswer(TQRDMemoryStream& Stream) { return ReadState(Stream, 11939); }

void WriteLocateRequest(TQRDMemoryStream& Stream, const TQRDLocateRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11081);
    WriteInt32(Stream, Request.IndexID, 11099);
    WriteText(Stream, Request.KeyFields, 11082);
    WriteFlag(Stream, Request.CaseInsensitive, 11084);
    WriteFlag(Stream, Request.PartialKey, 11085);
    // Counts the null entries too, since each of them is written as a value below.
    WriteInt32(Stream, static_cast<int32_t>(Request.Values.size()), 11086);
    for (const auto& value : Request.Values) {
        if (value) {
            value->SaveToStream(Stream);
        } else {
            // A null entry is sent as a default TQRDVariant. Leaving it out would give the reader
            // fewer values than the count announces and shift the later values against their key
            // fields.
            TQRDVariant null;
            null.SaveToStream(Stream);
        }
    }
}

void ReadLocateRequest(TQRDMemoryStream& Stream, TQRDLocateRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11081);
    Request.IndexID = ReadInt32(Stream, 11099);
    Request.KeyFields = ReadText(Stream, 11082);
    Request.CaseInsensitive = ReadFlag(Stream, 11084);
    Request.PartialKey = ReadFlag(Stream, 11085);
    // Each value takes its type and NULL bytes at least.
    const int32_t count = ReadCount(Stream, 2, 11086);
    Request.Values.clear();
    Request.Values.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Every value gets an object of its own, so entries that were null pointers for the writer
        // arrive here as real variants, not as null.
        auto value = std::make_unique<TQRDVariant>();
        value->LoadFromStream(Stream);
        Request.Values.push_back(std::move(value));
    }
}

// The record follows the ID without a size, so it has to be complete. If Record were empty,
// nothing would be written for it and ReadLocateAnswer would raise.
void WriteLocateAnswer(TQRDMemoryStream& Stream, const TQRDLocateAnswer& Answer) {
    WriteID(Stream, Answer.CurrentRecordID, 11122);
    WriteRecord(Stream, Answer.Record, 11123);
}

void ReadLocateAnswer(TQRDMemoryStream& Stream, TQRDLocateAnswer& Answer, int32_t RecordSize) {
    Answer.CurrentRecordID = ReadID(Stream, 11122);
    Answer.Record = ReadRecord(Stream, RecordSize, 11123);
}

void WriteFindKeyRequest(TQRDMemoryStream& Stream, const TQRDFindKeyRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11087);
    WriteInt32(Stream, Request.IndexID, 11100);
    WriteByte(Stream, static_cast<uint8_t>(Request.SearchCondition), 11088);
    WriteInt32(Stream, Request.KeyFieldCount, 11101);
    WriteKey(Stream, Request.KeyBuffer, 11102);
}

void ReadFindKeyRequest(TQRDMemoryStream& Stream, TQRDFindKeyRequest& Request, const TQRDRecordSizeOf& RecordSizeOf) {
    Request.CursorID = ReadInt32(Stream, 11087);
    // The key is sent at the full length of a record, so its size must be looked up from the
    // cursor that was just read.
    const int32_t recordSize = CursorRecordSize(RecordSizeOf, Request.CursorID);
    Request.IndexID = ReadInt32(Stream, 11100);
    // scGreaterEqual is the highest condition accepted. One numbered above it would be refused
    // until this limit is raised.
    Request.SearchCondition = static_cast<TQRDSearchCondition>(ReadEnum(Stream, scGreaterEqual, 11088));
    Request.KeyFieldCount = ReadInt32(Stream, 11101);
    // The writer sends KeyBuffer, but the received bytes go into Key. KeyBuffer is emptied so that
    // it does not keep a key from earlier use, and code on the receiving side has to look at Key.
    Request.KeyBuffer = {};
    Request.Key = ReadKey(Stream, recordSize, 11102);
}

void WriteFindKeyAnswer(TQRDMemoryStream& Stream, const TQRDRecordID& CurrentRecordID) {
    WriteID(Stream, CurrentRecordID, 11129);
}
TQRDRecordID ReadFindKeyAnswer(TQRDMemoryStream& Stream) { return ReadID(Stream, 11129); }

// Each end of the range is sent on its own, so a range may be open at the start, at the end or at
// both. The NoStartBuffer and NoEndBuffer flags go directly before the key they announce, and true
// means that no key follows.
void WriteApplyRangeRequest(TQRDMemoryStream& Stream, const TQRDApplyRangeRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11104);
    WriteInt32(Stream, Request.IndexID, 11105);
    WriteFlag(Stream, Request.StartExclusive, 11106);
    WriteFlag(Stream, Request.EndExclusive, 11107);
    WriteInt32(Stream, Request.StartKeyFieldCount, 11108);
    WriteInt32(Stream, Request.EndKeyFieldCount, 11109);
    WriteFlag(Stream, Request.NoStartBuffer, 11112);
    if (!Request.NoStartBuffer) WriteKey(Stream, Request.StartKeyBuffer, 11110);
    WriteFlag(Stream, Request.NoEndBuffer, 11113);
    if (!Request.NoEndBuffer) WriteKey(Stream, Request.EndKeyBuffer, 11111);
}

void ReadApplyRangeRequest(TQRDMemoryStream& Stream, TQRDApplyRangeRequest& Request,
                           const TQRDRecordSizeOf& RecordSizeOf) {
    Request.CursorID = ReadInt32(Stream, 11104);
    const int32_t recordSize = CursorRecordSize(RecordSizeOf, Request.CursorID);
    Request.IndexID = ReadInt32(Stream, 11105);
    Request.StartExclusive = ReadFlag(Stream, 11106);
    Request.EndExclusive = ReadFlag(Stream, 11107);
    Request.StartKeyFieldCount = ReadInt32(Stream, 11108);
    Request.EndKeyFieldCount = ReadInt32(Stream, 11109);
    // All four key members are emptied before the flags are known, so an end that is absent cannot
    // keep a key from an earlier request.
    Request.StartKeyBuffer = {};
    Request.EndKeyBuffer = {};
    Request.StartKey.clear();
    Request.EndKey.clear();
    Request.NoStartBuffer = ReadFlag(Stream, 11112);
    // For a record size of 20 this takes 20 bytes from the stream and leaves 19 in StartKey.
    if (!Request.NoStartBuffer) Request.StartKey = ReadKey(Stream, recordSize, 11110);
    Request.NoEndBuffer = ReadFlag(Stream, 11113);
    if (!Request.NoEndBuffer) Request.EndKey = ReadKey(Stream, recordSize, 11111);
}

void WriteReadBLOBValueRequest(TQRDMemoryStream& Stream, const TQRDReadBLOBValueRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11214);
    WriteInt32(Stream, Request.FieldNo, 11215);
    WriteID(Stream, Request.CurrentRecordID, 12451);
}

void ReadReadBLOBValueRequest(TQRDMemoryStream& Stream, TQRDReadBLOBValueRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11214);
    Request.FieldNo = ReadInt32(Stream, 11215);
    Request.CurrentRecordID = ReadID(Stream, 12451);
}

// The size always goes out as 8 bytes. For an empty value nothing follows, and Data may then be
// null.
void WriteReadBLOBValueAnswer(TQRDMemoryStream& Stream, const void* Data, int64_t Size) {
    WriteInt64(Stream, Size, 11216);
    WriteBytes(Stream, static_cast<const uint8_t*>(Data), Size, 11216);
}

std::vector<uint8_t> ReadReadBLOBValueAnswer(TQRDMemoryStream& Stream) {
    // A size of zero gives an empty vector, and a negative size or one larger than the rest of the
    // stream raises before memory is taken.
    return ReadBytes(Stream, ReadInt64(Stream, 11216), 11216);
}

// Has two forms, chosen by QueryHandle. Zero stands for a first execution and sends the SQL text
// and CaseInsensitive. Any other value refers to a query already known and sends neither. Both
// forms end with the flag for the parameters and, if it is set, the parameters.
void WriteExecSQLRequest(TQRDMemoryStream& Stream, const TQRDExecSQLRequest& Request, const TQRDSQLParams* Params) {
    const bool first = Request.QueryHandle == 0;
    // A first execution always sends parameters, whatever Request.ParamsFollow says. Later ones
    // may leave them out.
    const bool paramsFollow = first || Request.ParamsFollow;
    if (first) {
        // The zero is what the reader tests to recognise the first form, so it is sent even though
        // no handle exists yet.
        WriteInt32(Stream, 0, 11676);
        WriteText(Stream, Request.SQLText, 11170);
        WriteFlag(Stream, Request.RequestLive, 11173);
        WriteFlag(Stream, Request.ReadOnly, 11174);
        WriteFlag(Stream, Request.CaseInsensitive, 12547);
    } else {
        WriteInt32(Stream, Request.QueryHandle, 11677);
        WriteFlag(Stream, Request.RequestLive, 11681);
        WriteFlag(Stream, Request.ReadOnly, 11682);
    }
    // Sends the value worked out above, not Request.ParamsFollow, so the flag agrees with what
    // really follows.
    WriteFlag(Stream, paramsFollow, 11675);
    if (!paramsFollow) return;
    if (Params != nullptr) {
        Params->SaveToStream(Stream);
    } else {
        // The flag has already announced a parameter list, so a null Params has to be written as
        // an empty list.
        TQRDSQLParams empty;
        empty.SaveToStream(Stream);
    }
}

void ReadExecSQLRequest(TQRDMemoryStream& Stream, TQRDExecSQLRequest& Request, TQRDSQLParams& Params) {
    Request.QueryHandle = ReadInt32(Stream, 11676);
    // The text and CaseInsensitive arrive only with a first execution. They are reset so that a
    // request object used again does not show the values of another query.
    Request.SQLText.clear();
    Request.CaseInsensitive = false;
    if (Request.QueryHandle == 0) {
        Request.SQLText = ReadText(Stream, 11170);
        Request.RequestLive = ReadFlag(Stream, 11173);
        Request.ReadOnly = ReadFlag(Stream, 11174);
        Request.CaseInsensitive = ReadFlag(Stream, 12547);
    } else {
        Request.RequestLive = ReadFlag(Stream, 11681);
        Request.ReadOnly = ReadFlag(Stream, 11682);
    }
    Request.ParamsFollow = ReadFlag(Stream, 11675);
    // When no parameters follow, Params is left as the caller passed it, so values from an earlier
    // execution can stay in use.
    if (Request.ParamsFollow) Params.LoadFromStream(Stream);
}

// FirstExecution is not part of the answer. Each side must derive it from the request, where a
// QueryHandle of zero means a first execution; if they disagree, the four bytes of the handle
// shift all that follows. The later fields have the same form in both cases and differ only in
// their codes.
void WriteExecSQLAnswer(TQRDMemoryStream& Stream, const TQRDExecSQLAnswer& Answer, bool FirstExecution) {
    if (FirstExecution) WriteInt32(Stream, Answer.QueryHandle, 11678);
    WriteInt64(Stream, Answer.RowsAffected, FirstExecution ? 11175 : 11684);
    WriteFlag(Stream, Answer.HasResult, FirstExecution ? 11176 : 11685);
    if (Answer.HasResult) WriteFlag(Stream, Answer.Live, FirstExecution ? 11177 : 11686);
}

void ReadExecSQLAnswer(TQRDMemoryStream& Stream, TQRDExecSQLAnswer& Answer, bool FirstExecution) {
    // A repeated execution brings no handle and leaves 0 here, so the caller has to keep the one
    // from the first answer.
    Answer.QueryHandle = FirstExecution ? ReadInt32(Stream, 11678) : 0;
    Answer.RowsAffected = ReadInt64(Stream, FirstExecution ? 11175 : 11684);
    Answer.HasResult = ReadFlag(Stream, FirstExecution ? 11176 : 11685);
    // Relies on the short circuit: without a result the right side is not evaluated, so no byte is
    // read, just as the writer sent none. Turning the two operands around would read past the
    // answer.
    Answer.Live = Answer.HasResult && ReadFlag(Stream, FirstExecution ? 11177 : 11686);
}

// Sends one number for each visible field, with no count in front. The reader takes the count from
// its own list, so the definitions must be sent and loaded before these numbers. A null list
// writes nothing.
void WriteFieldNoReferences(TQRDMemoryStream& Stream, const TQRDFieldDefs* VisibleFieldDefs) {
    if (VisibleFieldDefs == nullptr) return;
    for (int32_t i = 0; i < VisibleFieldDefs->Count(); ++i)
        WriteInt32(Stream, VisibleFieldDefs->FieldDef(i)->FieldNoReference, QRDErrCursorReceiveFieldNoReferences);
}

void ReadFieldNoReferences(TQRDMemoryStream& Stream, TQRDFieldDefs* VisibleFieldDefs) {
    const int32_t count = VisibleFieldDefs == nullptr ? 0 : VisibleFieldDefs->Count();
    // Checks the room for all numbers at once, so a stream that is too short raises before the
    // first field is changed. Five visible fields need 20 bytes, and the product is formed in 64
    // bits.
    RequireLeft(Stream, int64_t{4} * count, QRDErrCursorReceiveFieldNoReferences);
    for (int32_t i = 0; i < count; ++i)
        VisibleFieldDefs->FieldDef(i)->FieldNoReference = ReadInt32(Stream, QRDErrCursorReceiveFieldNoReferences);
}

void WriteExecSQLLiveCursor(TQRDMemoryStream& Stream, int32_t CursorID, std::u16string_view Comment,
                            TQRDFieldDefs* FieldDefs, TQRDFieldDefs* VisibleFieldDefs, TQRDIndexDefs* IndexDefs,
                            TQRDConstraintDefs* ConstraintDefs) {
    WriteOpenTableAnswer(Stream, CursorID, Comment, FieldDefs, VisibleFieldDefs, IndexDefs, ConstraintDefs);
    WriteFieldNoReferences(Stream, VisibleFieldDefs);
}

void ReadExecSQLLiveCursor(TQRDMemoryStream& Stream, TQRDCursorDescription& Description) {
    // Has to come first, because it fills VisibleFieldDefs, and the length of that list tells the
    // next call how many references to read.
    ReadOpenTableAnswer(Stream, Description);
    ReadFieldNoReferences(Stream, &Description.VisibleFieldDefs);
}

void WriteResultTableProjection(TQRDMemoryStream& Stream, TQRDFieldDefs* VisibleFieldDefs) {
    // The leading byte is the only sign that a projection exists. For a null list it is 0 and the
    // projection ends there, which differs from a list that is present but has no fields.
    WriteByte(Stream, VisibleFieldDefs != nullptr ? 1 : 0, 11621);
    if (VisibleFieldDefs == nullptr) return;
    VisibleFieldDefs->SaveToStream(Stream);
    WriteFieldNoReferences(Stream, VisibleFieldDefs);
}

bool ReadResultTableProjection(TQRDMemoryStream& Stream, TQRDFieldDefs& VisibleFieldDefs) {
    // Any byte other than 1 counts as no projection. VisibleFieldDefs is then left unchanged, so
    // the caller must go by the returned value and not by the list.
    if (ReadByte(Stream, 11621) != 1) return false;
    VisibleFieldDefs.LoadFromStream(Stream);
    ReadFieldNoReferences(Stream, &VisibleFieldDefs);
    return true;
}

// The table comes from a handler given by the caller and the projection starts right behind it.
// The handler passed to ReadExecSQLResultTable must therefore read exactly as many bytes as this
// one wrote, or the projection byte is taken from the wrong place.
void WriteExecSQLResultTable(TQRDMemoryStream& Stream, const TQRDTableStreamHandler& SaveTable,
                             TQRDFieldDefs* VisibleFieldDefs) {
    SaveTable(Stream);
    WriteResultTableProjection(Stream, VisibleFieldDefs);
}

bool ReadExecSQLResultTable(TQRDMemoryStream& Stream, const TQRDTableStreamHandler& LoadTable,
                            TQRDFieldDefs& VisibleFieldDefs) {
    LoadTable(Stream);
    return ReadResultTableProjection(Stream, VisibleFieldDefs);
}

void WriteSQLUnprepareParamsRequest(TQRDMemoryStream& Stream, int32_t QueryHandle) {
    WriteInt32(Stream, QueryHandle, 11683);
}
int32_t ReadSQLUnprepareParamsRequest(TQRDMemoryStream& Stream) { return ReadInt32(Stream, 11683); }

// Much like WriteExportDatabaseToSQLRequest, but for one cursor: its ID is followed by eight
// flags, without those for stored functions and views. The readers of the two requests cannot be
// exchanged.
void WriteExportTableToSQLRequest(TQRDMemoryStream& Stream, const TQRDExportTableToSQLRequest& Request) {
    WriteInt32(Stream, Request.CursorID, 11733);
    WriteFlag(Stream, Request.ExportStructure, 11725);
    WriteFlag(Stream, Request.AddDropTableCommand, 11726);
    WriteFlag(Stream, Request.ExportIndexes, 11727);
    WriteFlag(Stream, Request.AddDropIndexCommand, 11728);
    WriteFlag(Stream, Request.ExportData, 11729);
    WriteFlag(Stream, Request.ExportBLOBFields, 11730);
    WriteFlag(Stream, Request.UseBracketsForNames, 11731);
    WriteFlag(Stream, Request.ExportForeignKeys, 12132);
}

void ReadExportTableToSQLRequest(TQRDMemoryStream& Stream, TQRDExportTableToSQLRequest& Request) {
    Request.CursorID = ReadInt32(Stream, 11733);
    Request.ExportStructure = ReadFlag(Stream, 11725);
    Request.AddDropTableCommand = ReadFlag(Stream, 11726);
    Request.ExportIndexes = ReadFlag(Stream, 11727);
    Request.AddDropIndexCommand = ReadFlag(Stream, 11728);
    Request.ExportData = ReadFlag(Stream, 11729);
    Request.ExportBLOBFields = ReadFlag(Stream, 11730);
    Request.UseBracketsForNames = ReadFlag(Stream, 11731);
    Request.ExportForeignKeys = ReadFlag(Stream, 12132);
}

void WriteExportTableToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script) {
    WriteText(Stream, Script, 11732);
}
std::u16string ReadExportTableToSQLAnswer(TQRDMemoryStream& Stream) { return ReadText(Stream, 11732); }

// Sends the cursor position the load starts from, then the number of records wanted and the
// refresh flag. The position is flattened field by field, with GetRecordMode reduced to one byte.
void WriteLoadRecordsRequest(TQRDMemoryStream& Stream, const TQRDLoadRecordsRequest& Request) {
    const TQRDCursorPosition& p = Request.Position;
    WriteInt32(Stream, p.CursorID, 10985);
    WriteByte(Stream, static_cast<uint8_t>(p.GetRecordMode), 10986);
    WriteFlag(Stream, p.FirstPosition, 10987);
    WriteFlag(Stream, p.LastPosition, 10988);
    WriteID(Stream, p.CurrentRecordID, 10989);
    WriteInt32(Stream, p.IndexID, 11089);
    WriteInt32(Stream, Request.WantedCount, 12336);
    WriteFlag(Stream, Request.Refresh, 12358);
}

void ReadLoadRecordsRequest(TQRDMemoryStream& Stream, TQRDLoadRecordsRequest& Request) {
    TQRDCursorPosition& p = Request.Position;
    p.CursorID = ReadInt32(Stream, 10985);
    // grmPrior is the highest mode accepted; a larger byte raises before the cast.
    p.GetRecordMode = static_cast<TQRDGetRecordMode>(ReadEnum(Stream, grmPrior, 10986));
    p.FirstPosition = ReadFlag(Stream, 10987);
    p.LastPosition = ReadFlag(Stream, 10988);
    p.CurrentRecordID = ReadID(Stream, 10989);
    p.IndexID = ReadInt32(Stream, 11089);
    Request.WantedCount = ReadInt32(Stream, 12336);
    Request.Refresh = ReadFlag(Stream, 12358);
}

// The result byte comes first because it decides whether a block follows at the end. The position
// fields are sent in every case, also for an error.
void WriteLoadRecordsAnswer(TQRDMemoryStream& Stream, const TQRDLoadRecordsAnswer& Answer, TQRDBaseRecordCache& Block) {
    WriteByte(Stream, static_cast<uint8_t>(Answer.Result), 10990);
    WriteFlag(Stream, Answer.FirstPosition, 11131);
    WriteFlag(Stream, Answer.LastPosition, 11132);
    WriteID(Stream, Answer.CurrentRecordID, 11133);
    // Any result other than grrError is followed by a block, so the block must be ready to save
    // even if it holds no records.
    if (Answer.Result != grrError) Block.SaveToStream(Stream);
}

void ReadLoadRecordsAnswer(TQRDMemoryStream& Stream, TQRDLoadRecordsAnswer& Answer, TQRDBaseRecordCache& Block) {
    Answer.Result = static_cast<TQRDGetRecordResult>(ReadEnum(Stream, grrReloadCache, 10990));
    Answer.FirstPosition = ReadFlag(Stream, 11131);
    Answer.LastPosition = ReadFlag(Stream, 11132);
    Answer.CurrentRecordID = ReadID(Stream, 11133);
    // Tests the result just read, in the same way as the writer. After grrError the block is not
    // touched and still holds what the caller had in it.
    if (Answer.Result != grrError) Block.LoadFromStream(Stream);
}

}  // namespace qrd
