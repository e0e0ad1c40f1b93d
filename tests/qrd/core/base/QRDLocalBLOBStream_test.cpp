#include "qrd/core/base/QRDLocalBLOBStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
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
    auto blob = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, true, false);
    if (!Text.empty()) blob->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    blob->SetPosition(0);
    return std::make_unique<TQRDLocalBLOBStream>(std::move(blob), nullptr, Mode, 2, std::move(data));
}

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

TEST(QRDLocalBLOBStream, ReadOnlyRefusesWriteAndSetSizeAndKeepsTheValue) {
    auto stream = MakeStream(bomRead, "hello");
    EXPECT_EQ(ErrorOf([&] { stream->Write("x", 1); }), Error(10115, "Cannot write to read only stream"));
    EXPECT_EQ(ErrorOf([&] { stream->SetSize(0); }), Error(10116, "Cannot write to read only stream"));
    EXPECT_EQ(ReadAll(*stream), "hello");
}

TEST(QRDLocalBLOBStream, ReadSeekWriteAndSetSizeForwardToTheTemporaryStream) {
    auto stream = MakeStream(bomReadWrite, "abc");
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

}  // namespace
}  // namespace qrd
