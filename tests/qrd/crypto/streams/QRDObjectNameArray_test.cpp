// The name array and its stream form.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDMemoryStream;
using qrd::TQRDObjectNameArray;
using qrd::stream_test::Catch;
using qrd::stream_test::Content;
using qrd::stream_test::Fill;
using qrd::stream_test::Raised;
using Bytes = std::vector<uint8_t>;

// The form is a used size and a count of 4 bytes each, then every name as a byte length of 4 bytes
// and its UTF-16 characters, all little-endian. Here that is 8 + (4 + 2) + (4 + 4) = 22, or 0x16.
// The used size counts its own word, and an empty array therefore has 8.
TEST(ObjectNameArrayTest, BufferIsTheStreamForm) {
    TQRDObjectNameArray names;
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(names.UsedSize(), 8);
    names.Add(u"A");
    names.Add(u"BC");
    TQRDMemoryStream stream;
    EXPECT_EQ(names.SaveToStream(stream, true), 22);
    EXPECT_EQ(stream.StreamSize(), 0);  // counting only writes nothing
    EXPECT_EQ(names.SaveToStream(stream, false), 22);
    const Bytes expected = {0x16, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x41, 0,
                            0x04, 0, 0, 0, 0x42, 0, 0x43, 0};
    EXPECT_EQ(Content(stream), expected);

    TQRDObjectNameArray loaded;
    // Loading starts at the current position, so the stream has to go back to the first byte
    // written.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetNames(0), u"A");
    EXPECT_EQ(loaded.GetNames(1), u"BC");
    EXPECT_EQ(loaded.AllocatedSize(), 22);  // sized exactly to the used size
}

// Names lie one behind the other, so a change of length in one has to move all that follow. The
// neighbours are read again after each change to show that they moved intact.
TEST(ObjectNameArrayTest, ReplaceDeleteAndClearKeepTheOtherNames) {
    TQRDObjectNameArray names;
    names.Add(u"A");
    names.Add(u"BC");
    names.Add(u"D");
    names.SetNames(0, u"XYZ");
    // Before the change 8 + 6 + 8 + 6 = 28 bytes are used. "XYZ" takes 4 bytes more than "A",
    // which gives 32.
    EXPECT_EQ(names.UsedSize(), 26 + 6);
    EXPECT_EQ(names.GetNames(0), u"XYZ");
    EXPECT_EQ(names.GetNames(1), u"BC");
    EXPECT_EQ(names.GetNames(2), u"D");
    // An empty name keeps its place and its length word, so the indexes of the later names do not
    // change.
    names.SetNames(1, u"");
    EXPECT_EQ(names.GetNames(1), u"");
    EXPECT_EQ(names.GetNames(2), u"D");
    // With three names the valid indexes are 0 to 2. Replacing or deleting outside that range does
    // nothing and raises nothing.
    names.SetNames(7, u"ignored");
    names.Delete(-1);
    names.Delete(3);
    EXPECT_EQ(names.Count(), 3);
    names.Delete(0);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names.GetNames(0), u"");
    EXPECT_EQ(names.GetNames(1), u"D");
    // Reading past the last name gives an empty string, so an empty result alone does not tell a
    // missing name from an empty one.
    EXPECT_EQ(names.GetNames(2), u"");
    // The two words in front take 8 bytes, the empty name only its length word of 4, and "D" takes
    // 4 + 2.
    EXPECT_EQ(names.UsedSize(), 8 + 4 + 4 + 2);

    TQRDObjectNameArray copy;
    copy.Assign(&names);
    // Assigning null leaves the copy as it was; it does not clear it. Assigning an empty array,
    // further down, does.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetNames(1), u"D");
    names.Clear();
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(names.UsedSize(), 8);
    copy.Assign(&names);
    EXPECT_EQ(copy.Count(), 0);
}

TEST(ObjectNameArrayTest, ReplacingAInAOneAndTwoNameArray) {
    TQRDObjectNameArray names;
    names.Add(u"A");
    names.Add(u"BC");
    names.SetNames(0, u"XYZ");
    EXPECT_EQ(names.UsedSize(), 26);
    EXPECT_EQ(names.GetNames(1), u"BC");
}

// The allocation grows by a step that gets larger with the array, or by the missing bytes if these
// are more. In the first row 14 bytes are needed and 8 are there, so 8 + 128 = 136. In the third,
// 8 + 4 + 600 = 612 bytes are needed, and the missing 604 are taken exactly.
TEST(ObjectNameArrayTest, GrowthSteps) {
    struct Row {
        int32_t First;   // characters of the first name
        int32_t Second;  // characters of the second name
        int32_t AllocatedAfterFirst;
        int32_t AllocatedAfterSecond;
    };
    const Row rows[] = {
        {1, 0, 136, 136},                // 14 bytes: a step of 128; 18 still fits
        {1, 60, 136, 392},               // 138 bytes: a step of 256
        {300, 1, 612, 1124},             // the missing 604 beat 512; then a step of 512
        {1000, 1, 2012, 3036},           // then a step of 1024
        {3000, 1, 6012, 11132},          // then a step of 5120
        {30000, 1, 60012, 70252},        // then a step of 10240
        {60000, 1, 120012, 222412},      // then a step of 102400
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.First);
        TQRDObjectNameArray names;
        EXPECT_EQ(names.AllocatedSize(), 8);
        names.Add(std::u16string(static_cast<size_t>(row.First), u'n'));
        EXPECT_EQ(names.AllocatedSize(), row.AllocatedAfterFirst);
        names.Add(std::u16string(static_cast<size_t>(row.Second), u'm'));
        EXPECT_EQ(names.AllocatedSize(), row.AllocatedAfterSecond);
        EXPECT_EQ(names.GetNames(1), std::u16string(static_cast<size_t>(row.Second), u'm'));
    }
}

TEST(ObjectNameArrayTest, ShrinksOnlyWhenMoreThanATenthIsSpare) {
    TQRDObjectNameArray names;
    names.Add(u"A");
    names.Add(std::u16string(60, u'x'));
    ASSERT_EQ(names.AllocatedSize(), 392);
    // Spare room is measured after the delete: 378 of 392 bytes are unused, far more than a tenth.
    names.Delete(1);  // 14 used of 392: cut to exactly 14
    EXPECT_EQ(names.AllocatedSize(), 14);
    EXPECT_EQ(names.GetNames(0), u"A");

    TQRDObjectNameArray tight;
    tight.Add(std::u16string(300, u'y'));  // 612 allocated, all used
    tight.Add(u"");                        // 616 used of 1124
    tight.Delete(1);                       // 612 used of 1124: cut to 612
    EXPECT_EQ(tight.AllocatedSize(), 612);
    // Two spare bytes of 612 stay below the tenth, about 61, so the block is not reallocated for
    // them.
    tight.SetNames(0, std::u16string(299, u'y'));  // 610 used of 612: kept
    EXPECT_EQ(tight.AllocatedSize(), 612);
    EXPECT_EQ(tight.UsedSize(), 610);
}

TEST(ObjectNameArrayTest, LoadingChecksTheStoredSizes) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;       // 0: loads
        int32_t Count;      // names after a successful load
    };
    // A used size of 0 or below loads as an empty array, and nothing needs to follow it. Any other
    // value must cover the 8 bytes in front and be matched exactly by the names: with 14 used
    // bytes, one name of 2 bytes fits, while a length of 4 would need 16.
    const Row rows[] = {
        {"used size 0", {0, 0, 0, 0}, 0, 0},
        {"used size -1", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
        {"empty array", {8, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"short used size", {0x16, 0}, 11955, 0},
        {"used size 5", {5, 0, 0, 0, 0, 0, 0, 0}, 11956, 0},
        {"used size 1,000,000 over 30 bytes", [] {
             Bytes b(30, 0);
             b[0] = 0x40; b[1] = 0x42; b[2] = 0x0F;
             return b;
         }(), 11956, 0},
        {"name overruns the used size", {14, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x41, 0}, 11956, 0},
        {"count beyond the names", {14, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x41, 0}, 11956, 0},
        {"bytes behind the names", {16, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0}, 11956, 0},
        {"negative name length", {14, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0}, 11956, 0},
        {"negative count", {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 11956, 0},
        {"one name", {14, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x41, 0}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDObjectNameArray names;
        // A name from before the load shows both outcomes: a good load replaces it, a refused one
        // has to leave it in place.
        names.Add(u"old");
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        const Raised raised = Catch([&] { names.LoadFromStream(stream); });
        EXPECT_EQ(raised.Code, row.Code) << raised.Message;
        if (row.Code == 0) {
            EXPECT_EQ(names.Count(), row.Count);
        } else {
            EXPECT_EQ(names.GetNames(0), u"old");  // a failed load changes nothing
        }
    }
}

TEST(ObjectNameArrayTest, ShortReadMessageNamesTheBytesAskedAndLeft) {
    TQRDObjectNameArray names;
    TQRDMemoryStream stream;
    Bytes b(30, 0);
    b[0] = 0x40; b[1] = 0x42; b[2] = 0x0F;  // 1,000,000
    Fill(stream, b);
    // The size word has been read, so the position is 4 and 1,000,000 - 4 = 999,996 bytes are
    // asked for, while only 30 - 4 = 26 are left.
    const Raised raised = Catch([&] { names.LoadFromStream(stream); });
    EXPECT_EQ(raised.Message,
              "Cannot read from stream. Position = 4, Stream size = 30, Block size = 999996, Bytes Read = 26"
              " - Native error: 11956");
}

}  // namespace
