#include "qrd/components/QRDClientMessages.h"

#include <gtest/gtest.h>

#include "platform/os/Stream.h"

namespace qrd {
namespace {

TEST(QRDClientMessages, AnsiTextLayout) {
    platform::TMemoryStream stream;
    BuildClientMessage(stream, std::string("ab"));
    ASSERT_EQ(stream.Size(), 7);
}

}  // namespace
}  // namespace qrd
