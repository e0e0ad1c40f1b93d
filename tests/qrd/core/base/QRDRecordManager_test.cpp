/*
 * Checks what a record manager does when a subclass adds nothing: the buffer size and record count
 * are plain stored values, and update, delete, load and stream calls succeed or refuse without
 * touching their arguments. A test double makes the base class usable here.
 */
#include "qrd/core/base/QRDRecordManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/Stream.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace qrd {
namespace {

using core_test::TRecordManagerDouble;

TEST(QRDRecordManager, BaseBehaviours) {
    TRecordManagerDouble manager(31);
    EXPECT_EQ(manager.RecordBufferSize(), 31);
    EXPECT_EQ(manager.GetRecordCount(), 0);
    manager.SetRecordCount(5);
    EXPECT_EQ(manager.GetRecordCount(), 5);
    EXPECT_FALSE(manager.Repair());
    manager.SetRepair(true);
    EXPECT_TRUE(manager.Repair());

    std::vector<uint8_t> buffer(31, 0);
    TQRDRecordID id{3, 4};
    // Update and delete answer false, and neither the ID nor the count of 5 may change.
    EXPECT_FALSE(manager.UpdateRecord(buffer.data(), id, 1));
    EXPECT_FALSE(manager.DeleteRecord(id, 1));
    EXPECT_EQ(id, (TQRDRecordID{3, 4}));
    EXPECT_EQ(manager.GetRecordCount(), 5);

    int32_t recordPos = 7;
    manager.AddLoadedRecord(buffer.data(), recordPos);
    EXPECT_EQ(recordPos, 7);
}

TEST(QRDRecordManager, TheBaseStreamFormIsEmpty) {
    TRecordManagerDouble manager(8);
    platform::TMemoryStream stream;
    manager.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 0);
    // Bytes are put in and the position rewound, so a read of even one byte would move Position
    // away from 0.
    const uint8_t bytes[] = {1, 2, 3};
    stream.WriteBuffer(bytes, 3);
    stream.SetPosition(0);
    manager.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), 0) << "nothing is read";
}

}  // namespace
}  // namespace qrd
