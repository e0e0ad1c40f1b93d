/*
 * Checks the local BLOB stream, which lets a caller read and write one field value through a
 * compressed BLOB stream that lies over a data stream. MakeStream builds that chain and hands both
 * streams to the local stream, which frees them unless the data stream is taken out first. The
 * open mode decides whether writes are accepted, and accepted writes set the modified mark. A user
 * stream can be attached together with a hook, which runs when the user stream is released.
 */
#include "qrd/core/base/QRDLocalBLOBStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "tests/qrd/core/base/BLOBStreamDoubles.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

// A local BLOB stream over a new, uncompressed value holding Text, as the table
// data makes one: a compressed BLOB stream over a temporary stream.
std::unique_ptr<TQRDLocalBLOBStream> MakeStream(TQRDBLOBOpenMode Mode, const std::string& Text) {
    auto data = std::make_unique<TQRDTemporaryStream>();
    TQRDBLOBDescriptor descriptor;
    descriptor.BlockSize = 16;
    // The BLOB stream works on *data by reference, so the data stream must outlive it. Moving the
    // unique_ptr later changes the owner but not the address, which keeps this reference valid.
    auto blob = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, true, false);
    if (!Text.empty()) blob->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    // Writing left the position at the end; rewinding lets the first read or seek start from the
    // beginning of the value.
    blob->SetPosition(0);
    return std::make_unique<TQRDLocalBLOBStream>(std::move(blob), nullptr, Mode, 2, std::move(data));
}

// Reads the whole value whatever the current position is, and leaves the position at the end.
std::string ReadAll(platform::TStream& Stream) {
    std::string text(static_cast<size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    Stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

TEST(QRDLocalBLOBStream, CreateSetsItsFields) {
    auto stream = MakeStream(bomReadWrite, "");
    EXPECT_EQ(stream->OpenMode(), bomReadWrite);
    EXPECT_EQ(stream->FieldNo(), 2);
    EXPECT_EQ(stream->Cursor(), nullptr);
    EXPECT_EQ(stream->UserBLOBStream(), nullptr);
    EXPECT_FALSE(stream->DoNotFreeCompressedStream());
    EXPECT_NE(stream->TemporaryStream(), nullptr);
}

// The mode is checked separately in Write and in SetSize, hence the two codes. Both are refused
// before anything changes, so the value still reads as hello.
TEST(QRDLocalBLOBStream, ReadOnlyRefusesWriteAndSetSizeAndKeepsTheValue) {
    auto stream = MakeStream(bomRead, "hello");
    EXPECT_EQ(ErrorOf([&] { stream->Write("x", 1); }), Error(10115, "Cannot write to read only stream"));
    EXPECT_EQ(ErrorOf([&] { stream->SetSize(0); }), Error(10116, "Cannot write to read only stream"));
    EXPECT_EQ(ReadAll(*stream), "hello");
}

TEST(QRDLocalBLOBStream, ReadSeekWriteAndSetSizeForwardToTheTemporaryStream) {
    auto stream = MakeStream(bomReadWrite, "abc");
    // Seeking to the end returns the size, 3, and the write then appends: 3 + 3 = 6 bytes.
    // SetSize(2) later cuts the value to ab.
    EXPECT_EQ(stream->Seek(0, platform::soEnd), 3);
    stream->WriteBuffer("def", 3);
    EXPECT_EQ(stream->Size(), 6);
    EXPECT_EQ(stream->TemporaryStream()->Size(), 6);
    EXPECT_EQ(ReadAll(*stream), "abcdef");
    stream->SetSize(2);
    EXPECT_EQ(ReadAll(*stream), "ab");
}

TEST(QRDLocalBLOBStream, WriteModeWritesANewValue) {
    auto stream = MakeStream(bomWrite, "");
    stream->WriteBuffer("new", 3);
    EXPECT_EQ(ReadAll(*stream), "new");
}

// Compares the engine's memory total before and after. The inner scope ends the stream's life
// ahead of the second reading.
TEST(QRDLocalBLOBStream, FreeingFreesBothStreams) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    {
        auto stream = MakeStream(bomReadWrite, std::string(100, 'q'));
        EXPECT_EQ(ReadAll(*stream), std::string(100, 'q'));
    }
    EXPECT_EQ(memory.Total(), before);
}

TEST(QRDLocalBLOBStream, ATakenDataStreamOutlivesTheLocalStream) {
    auto stream = MakeStream(bomReadWrite, "kept bytes");
    // Must be set before the stream is destroyed: it tells the local stream to leave the data
    // stream alone. The caller then owns what TakeCompressedStream returns.
    stream->SetDoNotFreeCompressedStream(true);
    std::unique_ptr<TQRDStream> data = stream->TakeCompressedStream();
    ASSERT_NE(data, nullptr);
    const int64_t size = data->Size();
    stream.reset();
    ASSERT_EQ(data->Size(), size);
    // Uncompressed, the chain holds the value's bytes after its block headers.
    std::string all(static_cast<size_t>(size), '\0');
    data->SetPosition(0);
    data->ReadBuffer(all.data(), size);
    EXPECT_NE(all.find("kept bytes"), std::string::npos);
}

// The mark the table data reads before it stores a closed stream's value: set
// by the writes that change the value, never by reads, seeks or empty writes.
TEST(QRDLocalBLOBStream, WritesThatChangeTheValueSetModified) {
    struct Case {
        const char* name;
        TQRDBLOBOpenMode mode;
        std::function<void(TQRDLocalBLOBStream&)> action;
        bool modified;
    };
    const Case cases[] = {
        {"write of 0 bytes", bomWrite, [](TQRDLocalBLOBStream& s) { s.Write("x", 0); }, false},
        {"write of 1 byte", bomWrite, [](TQRDLocalBLOBStream& s) { s.Write("x", 1); }, true},
        {"SetSize(3) in write mode", bomWrite, [](TQRDLocalBLOBStream& s) { s.SetSize(3); }, true},
        {"SetSize(0) of an empty value", bomWrite, [](TQRDLocalBLOBStream& s) { s.SetSize(0); }, true},
        {"write in read-write mode", bomReadWrite, [](TQRDLocalBLOBStream& s) { s.Write("yz", 2); }, true},
        {"read and seek", bomReadWrite,
         [](TQRDLocalBLOBStream& s) {
             char c[2];
             s.Read(c, 2);
             s.Seek(0, platform::soBeginning);
         },
         false},
        {"refused write in read mode", bomRead,
         [](TQRDLocalBLOBStream& s) { ErrorOf([&] { s.Write("x", 1); }); }, false},
        {"refused SetSize in read mode", bomRead,
         [](TQRDLocalBLOBStream& s) { ErrorOf([&] { s.SetSize(1); }); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write mode starts from an empty value, the other modes from two bytes, which gives the
        // read case something to read.
        auto stream = MakeStream(c.mode, c.mode == bomWrite ? "" : "ab");
        EXPECT_FALSE(stream->Modified());
        c.action(*stream);
        EXPECT_EQ(stream->Modified(), c.modified);
    }
}

TEST(QRDLocalBLOBStream, ReleaseDetachesTheUserStreamAndCallsItsHookOnce) {
    auto stream = MakeStream(bomReadWrite, "abc");
    // Constructing the user stream attaches it to the local stream, as the next line confirms;
    // reads through it then reach the same value.
    core_test::TFakeUserBLOBStream user(stream.get(), nullptr, 0);
    EXPECT_EQ(stream->UserBLOBStream(), &user);
    std::string read(3, '\0');
    user.ReadBuffer(read.data(), 3);
    EXPECT_EQ(read, "abc");

    stream->ReleaseUserBLOBStream();
    EXPECT_EQ(user.ReleaseCount(), 1);
    EXPECT_EQ(stream->UserBLOBStream(), nullptr);
    // The link is cut on both sides, so the user stream no longer refers to an engine stream.
    EXPECT_EQ(user.EngineStream(), nullptr);
    // Nothing is attached any more: a second release does nothing.
    stream->ReleaseUserBLOBStream();
    EXPECT_EQ(user.ReleaseCount(), 1);
}

TEST(QRDLocalBLOBStream, DetachingDropsTheHook) {
    auto stream = MakeStream(bomReadWrite, "");
    int calls = 0;
    // The stream is attached to itself merely to have a non-null pointer. Setting null afterwards
    // discards the hook along with the pointer, so the later release has nothing to call.
    stream->SetUserBLOBStream(stream.get(), [&] { ++calls; });
    stream->SetUserBLOBStream(nullptr);
    stream->ReleaseUserBLOBStream();
    EXPECT_EQ(calls, 0);
    // Attached again without a hook: released, it is only detached.
    stream->SetUserBLOBStream(stream.get());
    stream->ReleaseUserBLOBStream();
    EXPECT_EQ(stream->UserBLOBStream(), nullptr);
}

TEST(QRDLocalBLOBStream, AHookMayFreeTheStreamItIsReleasedFrom) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    auto stream = MakeStream(bomWrite, "");
    int calls = 0;
    // The hook resets the unique_ptr, so the release is called through a plain pointer.
    // ReleaseUserBLOBStream may therefore touch none of its members once the hook has run, and raw
    // must not be used after it returns.
    TQRDLocalBLOBStream* raw = stream.get();
    raw->SetUserBLOBStream(raw, [&] {
        ++calls;
        stream.reset();
    });
    raw->ReleaseUserBLOBStream();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(memory.Total(), before);
}

}  // namespace
}  // namespace qrd
