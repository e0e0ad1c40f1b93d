/*
 * Checks that the stream helpers turn a transfer or seek that falls short into an error with the
 * code the caller passed. The message gives the position before the attempt and the number of
 * bytes that did get through. Full transfers and seeks inside the stream raise nothing, whatever
 * code is passed.
 */
#include "qr4/foundation/QR4StreamRoutines.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/os/Stream.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/foundation/ShortStream.h"

namespace qr4 {
namespace {

using test_support::ShortStream;

TEST(QR4StreamRoutines, ShortTransfersRaiseTheCallersCode) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ShortStream writeTarget(5);
    // Three of the five bytes are used up, so the write of 8 below starts at position 3 and only 2
    // more fit.
    writeTarget.WriteBuffer(data, 3);
    auto error = test_support::Raised([&] { WriteBufferToStream(data, 8, writeTarget, 12345); });
    EXPECT_EQ(error.Code, 12345);
    EXPECT_EQ(error.Message,
              "Cannot write to stream. Position = 3, Stream size = 5, Block size = 8, Bytes Write = 2 - Native error: 12345");

    platform::TMemoryStream source;
    source.WriteBuffer(data, 8);
    source.SetPosition(6);
    uint8_t buffer[8];
    error = test_support::Raised([&] { ReadBufferFromStream(buffer, 4, source, 23456); });
    EXPECT_EQ(error.Code, 23456);
    EXPECT_EQ(error.Message,
              "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, Bytes Read = 2 - Native error: 23456");

    ShortStream seekTarget(8);
    seekTarget.WriteBuffer(data, 8);
    seekTarget.SetPosition(2);
    error = test_support::Raised([&] { SetStreamPosition(seekTarget, 20, 34567); });
    EXPECT_EQ(error.Code, 34567);
    EXPECT_EQ(error.Message, "Cannot set stream position to 20. Position = 2, Size = 8 - Native error: 34567");

    source.SetPosition(0);
    ReadBufferFromStream(buffer, 8, source, 1);
    EXPECT_EQ(buffer[7], 8);
    SetStreamPosition(source, 4, 1);
    EXPECT_EQ(source.Position(), 4);
}

}  // namespace
}  // namespace qr4
