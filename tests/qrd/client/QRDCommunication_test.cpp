/*
 * Checks the byte layouts that a network session and a record cache produce and accept. The
 * session tests pass raw answers to ReceiveData or send through SendCommand, while a double keeps
 * the framed bytes and the reported errors in memory. The cache tests fill a cache by hand, save
 * it to a memory stream, check values at fixed offsets and load the stream into a second cache.
 * The fixture sets a record size of 100 before each test, and the expected sizes and offsets
 * depend on it.
 */
#include "qrd/client/QRDCommunication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"

namespace {

using namespace qrd;

struct TReportedError {
    int32_t Code;
    int32_t Native;
    std::string Message;
};

// A network session that records what it sends and the errors it reports; Fail makes the
// next send raise.
class TNetworkSessionDouble : public core_test::TSessionDoubleOf<TQRDNetworkSession> {
public:
    void SendBuffer(const uint8_t* Buffer, int32_t BufferSize) override {
        if (FailNative != 0) {
            // The flag is cleared before the throw, so exactly one send fails and a retry on the
            // same session succeeds.
            const int32_t native = FailNative;
            FailNative = 0;
            if (native > 0) RaiseQRDErrorText(native, u"link down");
            throw std::runtime_error("socket gone");
        }
        // Stores a copy, so the record stays as sent even when the session reuses its buffer.
        Sent.emplace_back(Buffer, Buffer + BufferSize);
    }
    void DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) override {
        Errors.push_back({ErrorCode, NativeError, ErrorMessage});
    }

    std::vector<std::vector<uint8_t>> Sent;
    std::vector<TReportedError> Errors;
    // 0: sends succeed; positive: an engine error with that code; negative: another exception.
    int32_t FailNative = 0;
};

// Copies the whole stream from its first byte, whatever its current position; the two pointers
// select the vector's range constructor.
std::vector<uint8_t> StreamBytes(TQRDMemoryStream& s) {
    return {s.Buffer(), s.Buffer() + s.StreamSize()};
}

TEST(CommandHeader, RequestsAndRepliesKeepTheirOrdinals) {
    // The request and the reply code take one byte each, and the numbers below go out as those
    // bytes, so renumbering an enumerator changes the wire format.
    EXPECT_EQ(sizeof(TQRDCommunicationCommandHeader), 2u);
    EXPECT_EQ(qrcrqConnectDatabase, 1);
    EXPECT_EQ(qrcrqGetRecordBuffer, 27);
    EXPECT_EQ(qrcrqExecSQL, 41);
    EXPECT_EQ(qrcrqGetStoredFunctions, 56);
    EXPECT_EQ(qrcrqDropView, 63);
    EXPECT_EQ(qrcrplOperationFailed, 4);
}

TEST(NetworkSession, SplitsAReceivedAnswerIntoHeaderAndData) {
    TNetworkSessionDouble session;
    const char answer[] = {7, 2, 'a', 'b', 'c'};
    // The first two bytes, 7 and 2, become the header; the other three become the data.
    session.ReceiveData(answer, 5);
    EXPECT_TRUE(session.CommandReceived());
    EXPECT_EQ(session.ReceivedCommandHeader(), (TQRDCommunicationCommandHeader{7, 2}));
    EXPECT_EQ(StreamBytes(session.ReceivedCommandDataStream()), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // The data stream is left rewound, so a reader starts at 'a' without seeking.
    EXPECT_EQ(session.ReceivedCommandDataStream().Position(), 0);

    // A header alone leaves an empty data stream, not the previous answer's bytes.
    session.ReceiveData(answer, 2);
    EXPECT_EQ(session.ReceivedCommandDataStream().StreamSize(), 0);

    // The earlier answers set the flag. It is cleared here so that the last check shows a refused
    // answer does not set it again.
    session.SetCommandReceived(false);
    try {
        session.ReceiveData(answer, 1);
        FAIL() << "a 1-byte answer was taken";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, ErrInvalidCommandBuffer);
        EXPECT_STREQ(e.what(),
                     "Error - invalid command buffer received, buffer size = 1, command header size = 2"
                     " - Native error: 11511");
    }
    EXPECT_FALSE(session.CommandReceived());
}

TEST(NetworkSession, FramesTheHeaderAndDataAndEmptiesTheDataStream) {
    TNetworkSessionDouble session;
    session.SetSentCommandHeader({12, 0});
    // Nothing was written to the data stream, so the frame is the two header bytes alone.
    EXPECT_TRUE(session.SendCommand());
    ASSERT_EQ(session.Sent.size(), 1u);
    EXPECT_EQ(session.Sent[0], (std::vector<uint8_t>{12, 0}));

    const uint8_t payload[] = {1, 2, 3, 4};
    session.SentCommandDataStream().Write(payload, 4);
    EXPECT_TRUE(session.SendCommand());
    // The header set before the first send is still in force; only the payload is new.
    EXPECT_EQ(session.Sent[1], (std::vector<uint8_t>{12, 0, 1, 2, 3, 4}));
    EXPECT_EQ(session.SentCommandDataStream().StreamSize(), 0);
    // The framed bytes stay for a repeated send.
    EXPECT_EQ(session.LastCommand(), session.Sent[1]);
    EXPECT_TRUE(session.Errors.empty());
}

TEST(NetworkSession, AFailedSendIsReportedOnceAndNeverRaised) {
    struct Case {
        int32_t Fail;
        int32_t Native;
        const char* Cause;
    };
    // The first case raises an engine error, whose code 40040 is passed on. The second raises a
    // standard exception, which has no native code and is reported with -1.
    for (const Case& c : {Case{40040, 40040, "link down - Native error: 40040"}, Case{-1, -1, "socket gone"}}) {
        SCOPED_TRACE(c.Cause);
        TNetworkSessionDouble session;
        session.SetSessionID(41);
        session.SetSentCommandHeader({9, 1});
        session.SentCommandDataStream().Write("xyz", 3);
        session.FailNative = c.Fail;
        // The failure comes back as false plus one DoOnError call; an exception leaving
        // SendCommand would fail the test.
        EXPECT_FALSE(session.SendCommand());
        ASSERT_EQ(session.Errors.size(), 1u);
        EXPECT_EQ(session.Errors[0].Code, ErrSendCommand);
        EXPECT_EQ(session.Errors[0].Native, c.Native);
        EXPECT_EQ(session.Errors[0].Message,
                  std::string("Error sending command (request = 9, reply = 1) in session 41: ") + c.Cause);
        // The data is gone: a retry sends the header alone.
        EXPECT_EQ(session.SentCommandDataStream().StreamSize(), 0);
        // The retry adds no second report, so the error count below stays at 1.
        EXPECT_TRUE(session.SendCommand());
        EXPECT_EQ(session.Sent.back(), (std::vector<uint8_t>{9, 1}));
        EXPECT_EQ(session.Errors.size(), 1u);
    }
}

class RecordCache : public ::testing::Test {
protected:
    // Has to run before any cache is filled, because Fill writes 100 bytes into each record
    // buffer.
    void SetUp() override { Cursor.SetRecordSize(100); }

    // A cache of n records: IDs (i+1, i), numbers 1000+i, record i filled with byte i.
    void Fill(TQRDBaseRecordCache& cache, int32_t n) {
        // The capacity sizes the record buffer, so it comes before the writes through
        // RecordBuffer. The ID and number arrays are sized separately and must reach n as well, or
        // a later save is refused.
        cache.SetCapacity(n);
        cache.Records().Realloc(n, n);
        cache.RecordNumbers().Realloc(n, n);
        cache.SetNumRecords(n);
        for (int32_t i = 0; i < n; ++i) {
            cache.Records().Items[i] = TQRDRecordID{i + 1, static_cast<uint16_t>(i)};
            cache.RecordNumbers().Items[i] = 1000 + i;
            std::memset(cache.RecordBuffer(i), i, 100);
        }
        // Deliberately unrelated to n, so a mix-up between the total record count and the number
        // of cached records shows.
        cache.SetRecordCount(77);
        cache.SetFirstRecordID({1, 0});
        cache.SetLastRecordID({70, 3});
        TQRDTableState state;
        // Each byte of the value differs, so a wrong byte order in the saved state is noticed.
        state.TableState = 0x01020304;
        state.TableMetaDataState = 5;
        state.TableFailureFlags = 0x0607;
        state.LastTableOperation = ltoUpdate;
        state.LastModificationDate = 45000.5;
        cache.SetState(state);
    }

    // Caches are given its address. As a fixture member it outlives the caches that are local to a
    // test body.
    core_test::TCursorDouble Cursor;
};

TEST_F(RecordCache, StartsEmptyWithUnsetEndsAndNeedsACursor) {
    TQRDBaseRecordCache cache(10, 50, &Cursor);
    EXPECT_EQ(cache.NumRecords(), 0);
    EXPECT_EQ(cache.MinRecords(), 10);
    EXPECT_EQ(cache.MaxRecords(), 50);
    EXPECT_FALSE(cache.Loaded());
    EXPECT_EQ(cache.FirstRecordID(), QRDUnsetRecordID);
    EXPECT_EQ(cache.LastRecordID(), QRDUnsetRecordID);
    EXPECT_EQ(cache.Records().ItemCount, 0);
    EXPECT_FALSE(cache.Records().Sorted);
    try {
        // The constructor itself raises, so no cache without a cursor ever exists.
        TQRDBaseRecordCache none(1, 2, nullptr);
        FAIL() << "a cache without a cursor was made";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 12314);
        EXPECT_STREQ(e.what(), "Nil pointer occured - Native error: 12314");
    }
}

TEST_F(RecordCache, SavesTheBlockLayoutAndLoadsItBack) {
    struct Case {
        int32_t N;
        int64_t Size;
    };
    // 24 fixed bytes lead and a 16-byte state ends the block, 40 in all with no records. A record
    // adds 6 bytes of ID, 8 of number and 100 of data, so three give 40 + 3 * 114 = 382.
    for (const Case& c : {Case{0, 40}, Case{3, 382}}) {
        SCOPED_TRACE(c.N);
        TQRDBaseRecordCache cache(1, 10, &Cursor);
        Fill(cache, c.N);
        TQRDMemoryStream stream;
        cache.SaveToStream(stream);
        // Stops the test on a wrong size, because the checks below read the buffer at raw offsets.
        ASSERT_EQ(stream.StreamSize(), c.Size);
        const uint8_t* b = stream.Buffer();
        EXPECT_EQ(ReadUInt64LE(b), 77u);
        // The 8-byte record count is followed by two 6-byte IDs, each a 4-byte page and a 2-byte
        // part, so the last ID starts at 8 + 6 = 14 and the number of records at 20.
        EXPECT_EQ(ReadUInt32LE(b + 14), 70u);
        EXPECT_EQ(ReadUInt16LE(b + 18), 3u);
        EXPECT_EQ(ReadUInt32LE(b + 20), static_cast<uint32_t>(c.N));
        // The arrays follow one another from byte 24. Three IDs take 18 bytes, three numbers 24,
        // so the records start at 24 + 42 = 66 and the second one at 166.
        if (c.N == 3) {
            EXPECT_EQ(ReadUInt32LE(b + 24 + 6), 2u);        // second ID's page
            EXPECT_EQ(ReadUInt64LE(b + 24 + 18 + 8), 1001u);  // second number
            EXPECT_EQ(b[24 + 42 + 100], 1);                  // second record
        }
        // The state closes the block, at byte 366 for three records. Its fields are packed without
        // padding as 4, 1, 2, 1 and 8 bytes, which puts the flags at the odd offset 5.
        const uint8_t* state = b + c.Size - 16;
        EXPECT_EQ(ReadUInt32LE(state), 0x01020304u);
        EXPECT_EQ(state[4], 5);
        EXPECT_EQ(ReadUInt16LE(state + 5), 0x0607);
        EXPECT_EQ(state[7], ltoUpdate);
        EXPECT_EQ(ReadDoubleLE(state + 8), 45000.5);

        TQRDBaseRecordCache loaded(1, 10, &Cursor);
        // Saving leaves the position behind the block, so the stream is rewound before it is read.
        stream.SetPosition(0);
        loaded.LoadFromStream(stream);
        EXPECT_TRUE(loaded.Loaded());
        // Loading consumes exactly the block, so whatever follows it in a stream can be read next.
        EXPECT_EQ(stream.Position(), c.Size);
        EXPECT_EQ(loaded.NumRecords(), c.N);
        EXPECT_EQ(loaded.RecordCount(), 77);
        EXPECT_EQ(loaded.LastRecordID(), (TQRDRecordID{70, 3}));
        EXPECT_EQ(loaded.State().LastModificationDate, 45000.5);
        EXPECT_EQ(loaded.State().TableFailureFlags, 0x0607);
        for (int32_t i = 0; i < c.N; ++i) {
            EXPECT_EQ(loaded.Records().Items[i], cache.Records().Items[i]);
            EXPECT_EQ(loaded.RecordNumbers().Items[i], 1000 + i);
            // The last byte of a record shows that all 100 bytes were restored.
            EXPECT_EQ(loaded.RecordBuffer(i)[99], i);
        }
        EXPECT_EQ(loaded.Buffer().size(), static_cast<size_t>(c.N) * 100);
    }
}

TEST_F(RecordCache, RefusesToSaveArraysThatDoNotMatchItsCount) {
    struct Case {
        int32_t IDs;
        int32_t Numbers;
        int32_t Capacity;
        int32_t Code;
        const char* Message;
    };
    // Each case leaves one thing short of the count of 3: the IDs, the numbers or the record
    // buffer. Each has its own code, which tells which of them was refused.
    for (const Case& c : {Case{2, 3, 3, 12309, "Invalid count = 3, max count = 2"},
                          Case{3, 2, 3, 12310, "Invalid count = 3, max count = 2"},
                          Case{3, 3, 0, 12318, "Nil pointer occured"}}) {
        SCOPED_TRACE(c.Code);
        TQRDBaseRecordCache cache(1, 10, &Cursor);
        cache.SetCapacity(c.Capacity);
        cache.Records().Realloc(c.IDs, c.IDs);
        cache.RecordNumbers().Realloc(c.Numbers, c.Numbers);
        // The count is accepted although the arrays disagree with it; the mismatch comes to light
        // only when saving.
        cache.SetNumRecords(3);
        TQRDMemoryStream stream;
        try {
            cache.SaveToStream(stream);
            FAIL() << "saved";
        } catch (const EQRDException& e) {
            EXPECT_EQ(e.NativeError, c.Code);
            EXPECT_EQ(e.what(), std::string(c.Message) + " - Native error: " + std::to_string(c.Code));
        }
    }
}

TEST_F(RecordCache, ACountTheStreamCannotHoldIsRefusedBeforeAnythingIsSized) {
    TQRDBaseRecordCache source(1, 10, &Cursor);
    Fill(source, 3);
    TQRDMemoryStream stream;
    source.SaveToStream(stream);

    struct Case {
        int32_t N;
        int64_t Truncate;  // bytes cut from the end
        int32_t Code;
    };
    // The first case claims 2147483647 records in a stream with room for 3. The second lacks the
    // final byte, 381 of 382. The third keeps 23 bytes, one short of the fixed part, and gets a
    // different code.
    for (const Case& c : {Case{2147483647, 0, 12324}, Case{3, 1, 12324}, Case{3, 382 - 23, 12323}}) {
        SCOPED_TRACE(c.N);
        TQRDMemoryStream copy;
        copy.Write(stream.Buffer(), stream.StreamSize() - c.Truncate);
        // The count occupies bytes 20 to 23, so the 23-byte copy has no complete field to
        // overwrite.
        if (copy.StreamSize() >= 24) WriteUInt32LE(copy.Buffer() + 20, static_cast<uint32_t>(c.N));
        copy.SetPosition(0);
        TQRDBaseRecordCache cache(1, 10, &Cursor);
        // The target already holds two records, so the checks after the failure can show that they
        // were left alone.
        Fill(cache, 2);
        try {
            cache.LoadFromStream(copy);
            FAIL() << "loaded";
        } catch (const EQRDException& e) {
            EXPECT_EQ(e.NativeError, c.Code);
            EXPECT_NE(std::string(e.what()).find("Cannot read from stream"), std::string::npos) << e.what();
        }
        // A refused load changes neither the count nor the buffer, still 2 * 100 bytes.
        EXPECT_EQ(cache.NumRecords(), 2);
        EXPECT_EQ(cache.Buffer().size(), 200u);
        EXPECT_FALSE(cache.Loaded());
    }
}

TEST_F(RecordCache, ANegativeCountLoadsNoRecordsAndFreesTheBuffer) {
    TQRDBaseRecordCache source(1, 10, &Cursor);
    Fill(source, 0);
    TQRDMemoryStream stream;
    source.SaveToStream(stream);
    // The stream is the 40-byte form for no records, so a negative count needs no more bytes than
    // it has.
    WriteUInt32LE(stream.Buffer() + 20, static_cast<uint32_t>(-5));
    stream.SetPosition(0);

    TQRDBaseRecordCache cache(1, 10, &Cursor);
    // Starts with two records, so the empty buffer below must come from the load.
    Fill(cache, 2);
    cache.LoadFromStream(stream);
    EXPECT_EQ(cache.NumRecords(), 0);
    EXPECT_TRUE(cache.Buffer().empty());
    EXPECT_EQ(cache.Records().ItemCount, 0);
    // A block without records still counts as loaded.
    EXPECT_TRUE(cache.Loaded());
}

TEST_F(RecordCache, SetCapacityKeepsTheRecordsThatFit) {
    TQRDBaseRecordCache cache(1, 10, &Cursor);
    Fill(cache, 3);
    // Shrinking below the count drops the records at the end: the first two stay, and the count,
    // the IDs and the buffer shrink together.
    cache.SetCapacity(2);
    EXPECT_EQ(cache.NumRecords(), 2);
    EXPECT_EQ(cache.Records().ItemCount, 2);
    EXPECT_EQ(cache.Buffer().size(), 200u);
    EXPECT_EQ(cache.RecordBuffer(1)[0], 1);
    cache.SetCapacity(0);
    EXPECT_EQ(cache.NumRecords(), 0);
    EXPECT_TRUE(cache.Buffer().empty());
}

}  // namespace
