/*
 * Frames outgoing commands, splits incoming answers and turns blocks of fetched records into a
 * fixed little-endian byte layout and back. A session copies its sent header and data stream into
 * one buffer, hands that to SendBuffer and reports a failure as a result instead of raising; an
 * answer goes the other way, into the received header and a rewound data stream. A record cache
 * keeps IDs, record numbers and record buffers in parallel, so entry i of each belongs to the same
 * record. SaveToStream and LoadFromStream must change together, since the block carries neither
 * field tags nor the record size.
 */
#include "qrd/client/QRDCommunication.h"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <string>

#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgSendCommand = 64808;      // "Error sending command (request = %d, reply = %d) in session %d: %s"
constexpr int32_t MsgInvalidCount = 64896;     // "Invalid count = %d, max count = %d"
constexpr int32_t MsgNilPointer = 64980;       // "Nil pointer occured"
constexpr int32_t MsgInvalidCommand = 65138;   // "Error - invalid command buffer received, ..."

// Stream error codes of the record block, per field.
constexpr int32_t ErrCountIDs = 12309;
constexpr int32_t ErrCountNumbers = 12310;
constexpr int32_t ErrWriteCount = 12311;
constexpr int32_t ErrWriteIDs = 12312;
constexpr int32_t ErrWriteNumbers = 12313;
constexpr int32_t ErrNoCursor = 12314;
constexpr int32_t ErrWriteRecordCount = 12315;
constexpr int32_t ErrWriteFirstID = 12316;
constexpr int32_t ErrWriteLastID = 12317;
constexpr int32_t ErrNoBuffer = 12318;
constexpr int32_t ErrWriteRecords = 12319;
constexpr int32_t ErrReadRecordCount = 12320;
constexpr int32_t ErrReadFirstID = 12321;
constexpr int32_t ErrReadLastID = 12322;
constexpr int32_t ErrReadCount = 12323;
constexpr int32_t ErrReadIDs = 12324;
constexpr int32_t ErrReadNumbers = 12325;
constexpr int32_t ErrReadRecords = 12326;
constexpr int32_t ErrWriteState = 12360;
constexpr int32_t ErrReadState = 12367;

// The largest single read or write; longer runs go in pieces.
constexpr int64_t MaxRun = int64_t{1} << 30;

// The stream routine takes a 32-bit count, so a long run is cut into pieces of at most MaxRun. A
// size of 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB; a size of 0 writes nothing.
void WriteBytes(const uint8_t* data, int64_t size, platform::TStream& stream, int32_t code) {
    for (int64_t done = 0; done < size;) {
        const int64_t run = std::min(size - done, MaxRun);
        WriteBufferToStream(data + done, static_cast<int32_t>(run), stream, code);
        done += run;
    }
}

void ReadBytes(uint8_t* data, int64_t size, platform::TStream& stream, int32_t code) {
    for (int64_t done = 0; done < size;) {
        const int64_t run = std::min(size - done, MaxRun);
        ReadBufferFromStream(data + done, static_cast<int32_t>(run), stream, code);
        done += run;
    }
}

void WriteRecordID(const TQRDRecordID& id, platform::TStream& stream, int32_t code) {
    std::array<uint8_t, QRDRecordIDStoredSize> b{};
    WriteQRDRecordID(b.data(), id);
    WriteBufferToStream(b.data(), QRDRecordIDStoredSize, stream, code);
}

TQRDRecordID ReadRecordID(platform::TStream& stream, int32_t code) {
    std::array<uint8_t, QRDRecordIDStoredSize> b{};
    ReadBufferFromStream(b.data(), QRDRecordIDStoredSize, stream, code);
    return ReadQRDRecordID(b.data());
}

// Packs the state field by field, so the stored form does not depend on the struct's padding:
// table state in bytes 0 to 3, metadata state in 4, failure flags in 5 and 6, last operation in 7,
// modification date in 8 to 15. StateFromBytes reads the same offsets, and a change to one needs
// the same change in the other.
std::array<uint8_t, 16> StateBytes(const TQRDTableState& s) {
    std::array<uint8_t, 16> b{};
    WriteUInt32LE(b.data(), s.TableState);
    b[4] = s.TableMetaDataState;
    WriteUInt16LE(b.data() + 5, s.TableFailureFlags);
    b[7] = static_cast<uint8_t>(s.LastTableOperation);
    // The date is a double; its bit pattern is stored, not a converted number, so it comes back
    // exactly.
    WriteUInt64LE(b.data() + 8, std::bit_cast<uint64_t>(s.LastModificationDate));
    return b;
}

TQRDTableState StateFromBytes(const std::array<uint8_t, 16>& b) {
    TQRDTableState s;
    s.TableState = ReadUInt32LE(b.data());
    s.TableMetaDataState = b[4];
    s.TableFailureFlags = ReadUInt16LE(b.data() + 5);
    s.LastTableOperation = static_cast<TQRDLastTableOperation>(b[7]);
    s.LastModificationDate = ReadDoubleLE(b.data() + 8);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- TQRDNetworkSession

TQRDNetworkSession::TQRDNetworkSession()
    : FSentCommandDataStream(std::make_unique<TQRDMemoryStream>()),
      FReceivedCommandDataStream(std::make_unique<TQRDMemoryStream>()) {}

TQRDNetworkSession::~TQRDNetworkSession() { ClearLastCommand(); }

void TQRDNetworkSession::ClearLastCommand() noexcept {
    // Going through a volatile pointer keeps the optimizer from dropping these writes as dead
    // stores. The clear below only resets the size, so without the loop the old bytes would stay
    // in the allocation.
    volatile uint8_t* bytes = FLastCommand.data();
    for (std::size_t i = 0; i < FLastCommand.size(); ++i) bytes[i] = 0;
    FLastCommand.clear();
}

void TQRDNetworkSession::ReceiveData(const char* Buffer, int32_t BufferSize) {
    // Checked before anything changes, so a short buffer raises with the previous answer and the
    // received flag still as they were.
    if (BufferSize < QRDCommandHeaderSize)
        RaiseQRDError(ErrInvalidCommandBuffer, MsgInvalidCommand, {BufferSize, QRDCommandHeaderSize});
    FCommandReceived = true;
    FReceivedCommandHeader.Request = static_cast<uint8_t>(Buffer[0]);
    FReceivedCommandHeader.Reply = static_cast<uint8_t>(Buffer[1]);
    TQRDMemoryStream& data = *FReceivedCommandDataStream;
    // The stream is reused from answer to answer; emptying it keeps the tail of a longer earlier
    // answer from showing behind a shorter one. An answer of exactly 2 bytes leaves it empty.
    data.SetSize(0);
    data.SetPosition(0);
    if (BufferSize > QRDCommandHeaderSize)
        WriteBufferToStream(Buffer + QRDCommandHeaderSize, BufferSize - QRDCommandHeaderSize, data, ErrInvalidCommandBuffer);
    // Writing left the position at the end; readers expect to start at the first data byte.
    data.SetPosition(0);
}

bool TQRDNetworkSession::SendCommand() {
    TQRDMemoryStream& data = *FSentCommandDataStream;
    bool sent = false;
    // Stays -1 unless the failure is an EQRDException, which brings its own native code.
    int32_t native = -1;
    std::string cause;
    try {
        const int64_t dataSize = data.StreamSize();
        // The frame is built in the member, not in a local, so it outlives the call for a repeated
        // send. With 10 data bytes it is 12 bytes long: request, reply, then the data from offset
        // 2.
        FLastCommand.assign(static_cast<std::size_t>(QRDCommandHeaderSize + dataSize), 0);
        FLastCommand[0] = FSentCommandHeader.Request;
        FLastCommand[1] = FSentCommandHeader.Reply;
        std::copy_n(data.Buffer(), dataSize, FLastCommand.data() + QRDCommandHeaderSize);
        data.SetPosition(0);
        SendBuffer(FLastCommand.data(), static_cast<int32_t>(FLastCommand.size()));
        sent = true;
    } catch (const EQRDException& e) {
        native = e.NativeError;
        cause = e.what();
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
    }
    // Done after success and failure alike, so the next command starts on an empty stream and
    // cannot carry data of this one.
    data.SetSize(0);
    data.SetPosition(0);
    if (sent) return true;
    try {
        const auto text = platform::Format(QRDMessageText(MsgSendCommand),
                                           {static_cast<int>(FSentCommandHeader.Request),
                                            static_cast<int>(FSentCommandHeader.Reply), SessionID(),
                                            std::string_view(cause)});
        // When formatting gives no text, the bare cause is reported instead.
        DoOnError(ErrSendCommand, native, text ? platform::WideToUtf8(*text) : cause);
    } catch (...) {
        // A failing error handler leaves the failure as the result.
    }
    return false;
}

// ---------------------------------------------------------------- TQRDBaseRecordCache

TQRDBaseRecordCache::TQRDBaseRecordCache(int32_t aMinRecords, int32_t aMaxRecords, TQRDCursor* aCursor)
    : LCursor(aCursor),
      FRecords(0, std::max(aMinRecords, 1), std::max(aMinRecords, 1)),
      FRecordNumbers(0, std::max(aMinRecords, 1), std::max(aMinRecords, 1)),
      FMinRecords(aMinRecords),
      FMaxRecords(aMaxRecords),
      FFirstRecordID(QRDUnsetRecordID),
      FLastRecordID(QRDUnsetRecordID) {
    // RecordSize reads through the cursor without a check of its own, so a cache must not exist
    // without one.
    if (aCursor == nullptr) RaiseQRDError(ErrNoCursor, MsgNilPointer);
    FRecords.Sorted = false;
    if (aMinRecords > 0) {
        // Reserves room only: both arrays still hold 0 entries, and FBuffer stays empty until
        // SetCapacity or LoadFromStream sizes it.
        FRecords.Realloc(0, aMinRecords);
        FRecordNumbers.Realloc(0, aMinRecords);
    }
}

uint8_t* TQRDBaseRecordCache::RecordBuffer(int32_t Index) {
    // The index is widened before multiplying, since index 50000 with records of 50000 bytes gives
    // 2,500,000,000, more than 32 bits signed can hold. Index is not checked here and must lie
    // within the sized buffer. The pointer goes stale once SetCapacity or LoadFromStream resizes
    // FBuffer.
    return FBuffer.data() + static_cast<int64_t>(Index) * RecordSize();
}

// Resizes the three parallel stores together. With 10 records, a capacity of 4 keeps the first 4,
// while a capacity of 20 keeps all 10 and only adds room.
void TQRDBaseRecordCache::SetCapacity(int32_t NewAllocItemCount) {
    const int32_t capacity = std::max(NewAllocItemCount, 0);
    const int32_t kept = std::min(FNumRecords, capacity);
    FRecords.Realloc(std::min(FRecords.ItemCount, capacity), capacity);
    FRecordNumbers.Realloc(std::min<int64_t>(FRecordNumbers.ItemCount, capacity), capacity);
    if (capacity == 0) {
        // Swapping with a temporary gives the memory back; clear would keep the allocation.
        std::vector<uint8_t>().swap(FBuffer);
    } else {
        FBuffer.resize(static_cast<std::size_t>(static_cast<int64_t>(capacity) * RecordSize()));
        FBuffer.shrink_to_fit();
    }
    FNumRecords = kept;
}

// Writes count, first ID, last ID and number of entries, then all IDs, all record numbers, all
// record buffers and finally the state. The checks come first, so a cache whose parts disagree
// raises before the stream is touched.
void TQRDBaseRecordCache::SaveToStream(TQRDMemoryStream& Stream) {
    const int32_t n = FNumRecords;
    const int64_t recordSize = RecordSize();
    // Whoever fills the cache must keep both item counts equal to NumRecords, not merely at least
    // as large.
    if (FRecords.ItemCount != n) RaiseQRDError(ErrCountIDs, MsgInvalidCount, {n, FRecords.ItemCount});
    if (FRecordNumbers.ItemCount != n)
        RaiseQRDError(ErrCountNumbers, MsgInvalidCount, {n, static_cast<int64_t>(FRecordNumbers.ItemCount)});
    // The buffer may be larger than needed, as after SetCapacity with spare room, so only a
    // shortage is refused.
    if (n > 0 && (FBuffer.empty() || static_cast<int64_t>(FBuffer.size()) < n * recordSize))
        RaiseQRDError(ErrNoBuffer, MsgNilPointer);

    const int64_t position = Stream.Position();
    // Grows the stream once for the whole block instead of during the writes. For 3 records of 100
    // bytes that is 24 + 3 * (14 + 100) + 16 = 382 bytes, where 14 is a 6-byte ID plus an 8-byte
    // number.
    Stream.SetSize(Stream.StreamSize() + RecordBlockSize(std::max(n, 0), recordSize));
    Stream.SetPosition(position);

    std::array<uint8_t, 8> count{};
    WriteUInt64LE(count.data(), static_cast<uint64_t>(FRecordCount));
    WriteBufferToStream(count.data(), 8, Stream, ErrWriteRecordCount);
    WriteRecordID(FFirstRecordID, Stream, ErrWriteFirstID);
    WriteRecordID(FLastRecordID, Stream, ErrWriteLastID);
    // Reuses the 8-byte scratch array; only its first 4 bytes are written out.
    WriteUInt32LE(count.data(), static_cast<uint32_t>(n));
    WriteBufferToStream(count.data(), 4, Stream, ErrWriteCount);
    if (n > 0) {
        std::vector<uint8_t> ids(static_cast<std::size_t>(n) * QRDRecordIDStoredSize);
        for (int32_t i = 0; i < n; ++i) WriteQRDRecordID(ids.data() + static_cast<std::size_t>(i) * 6, FRecords.Items[i]);
        WriteBytes(ids.data(), static_cast<int64_t>(ids.size()), Stream, ErrWriteIDs);
        std::vector<uint8_t> numbers(static_cast<std::size_t>(n) * 8);
        for (int32_t i = 0; i < n; ++i)
            WriteUInt64LE(numbers.data() + static_cast<std::size_t>(i) * 8, static_cast<uint64_t>(FRecordNumbers.Items[i]));
        WriteBytes(numbers.data(), static_cast<int64_t>(numbers.size()), Stream, ErrWriteNumbers);
        WriteBytes(FBuffer.data(), n * recordSize, Stream, ErrWriteRecords);
    }
    const auto state = StateBytes(FState);
    WriteBufferToStream(state.data(), 16, Stream, ErrWriteState);
}

// Reads the fixed fields into locals first, so a block found too short leaves the cache as it was.
// The record size comes from this cache's cursor, so it must match that of the cursor the block
// was saved from.
void TQRDBaseRecordCache::LoadFromStream(TQRDMemoryStream& Stream) {
    std::array<uint8_t, 8> count{};
    ReadBufferFromStream(count.data(), 8, Stream, ErrReadRecordCount);
    const int64_t recordCount = static_cast<int64_t>(ReadUInt64LE(count.data()));
    const TQRDRecordID first = ReadRecordID(Stream, ErrReadFirstID);
    const TQRDRecordID last = ReadRecordID(Stream, ErrReadLastID);
    ReadBufferFromStream(count.data(), 4, Stream, ErrReadCount);
    // The count is taken as signed, and a negative one counts as an empty block: the bytes FF FF
    // FF FF read as -1 and become 0.
    const int32_t n = std::max(static_cast<int32_t>(ReadUInt32LE(count.data())), 0);
    const int64_t recordSize = RecordSize();

    // The entries and the state must all be there before anything is sized from n.
    const int64_t position = Stream.Position();
    const int64_t left = Stream.StreamSize() - position;
    // Computed in 64 bits, where even the largest count times the largest record size does not
    // overflow. For 3 records of 100 bytes it asks for 3 * 114 + 16 = 358 bytes after the 24-byte
    // header.
    const int64_t needed = static_cast<int64_t>(n) * (14 + recordSize) + QRDRecordBlockStateSize;
    if (left < needed) RaiseShortStreamRead(ErrReadIDs, position, Stream.StreamSize(), needed, left);

    FRecordCount = recordCount;
    FFirstRecordID = first;
    FLastRecordID = last;
    FRecords.Realloc(n, n);
    FRecordNumbers.Realloc(n, n);
    if (n == 0)
        std::vector<uint8_t>().swap(FBuffer);
    else
        FBuffer.assign(static_cast<std::size_t>(n * recordSize), 0);
    FNumRecords = n;
    if (n > 0) {
        // One scratch buffer serves both passes: sized for the 8-byte numbers, it also holds the
        // 6-byte IDs read first.
        std::vector<uint8_t> bytes(static_cast<std::size_t>(n) * 8);
        ReadBytes(bytes.data(), static_cast<int64_t>(n) * QRDRecordIDStoredSize, Stream, ErrReadIDs);
        for (int32_t i = 0; i < n; ++i) FRecords.Items[i] = ReadQRDRecordID(bytes.data() + static_cast<std::size_t>(i) * 6);
        ReadBytes(bytes.data(), static_cast<int64_t>(n) * 8, Stream, ErrReadNumbers);
        for (int32_t i = 0; i < n; ++i)
            FRecordNumbers.Items[i] = static_cast<int64_t>(ReadUInt64LE(bytes.data() + static_cast<std::size_t>(i) * 8));
        ReadBytes(FBuffer.data(), n * recordSize, Stream, ErrReadRecords);
    }
    std::array<uint8_t, 16> state{};
    ReadBufferFromStream(state.data(), 16, Stream, ErrReadState);
    FState = StateFromBytes(state);
    // Reached only after the state has been read, so a first load that raises leaves Loaded false.
    FLoaded = true;
    FLastLoadedTime = GetTicks();
}

}  // namespace qrd
