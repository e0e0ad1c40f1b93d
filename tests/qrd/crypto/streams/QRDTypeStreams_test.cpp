// Containers with stream forms: the name array, the wide string list, the
// block-header index of compressed chains and the bits array.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDBitsArray.h"
#include "qrd/crypto/streams/QRDBlobHeader.h"
#include "qrd/crypto/streams/QRDBlockHeadersArray.h"
#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDBitsArray;
using qrd::TQRDCompressedStreamBlockHeader;
using qrd::TQRDCompressedStreamBlockHeadersArray;
using qrd::TQRDMemoryStream;
using qrd::TQRDObjectNameArray;
using qrd::TQRDWideStringList;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::u16string>;

// Copies the whole stream whatever its position, and leaves that position alone.
Bytes Content(TQRDMemoryStream& s) { return Bytes(s.Buffer(), s.Buffer() + s.StreamSize()); }

// A stream holding Data, positioned at 0.
void Fill(TQRDMemoryStream& s, const Bytes& data) {
    // An empty row writes nothing, so the pointer of an empty vector, which may be null, is not
    // passed on.
    if (!data.empty()) s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
}

// Runs Action and returns the native code and message of the engine error it
// raised (0 and an empty message when it raised none).
struct Raised {
    // Since 0 means that nothing was raised, the tables below use it for the rows that must
    // succeed.
    int32_t Code = 0;
    std::string Message;
};

// Only the engine's exception is turned into a result. Another kind passes through and fails the
// test that called this.
Raised Catch(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {};
}

// Goes through Count and GetStrings one call at a time, so it suits a list that no other thread is
// changing.
Strings Items(const TQRDWideStringList& list) {
    Strings items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.GetStrings(i));
    return items;
}

// ---------------------------------------------------------------- name array

TEST(ObjectNameArrayTest, BufferIsTheStreamForm) {
    // An empty array already uses 8 bytes: the used size and the count, four bytes each. A name
    // adds a four-byte length, counted in bytes, and its UTF-16 characters, so "A" adds 6 and "BC"
    // adds 8, which makes 22.
    TQRDObjectNameArray names;
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(names.UsedSize(), 8);
    names.Add(u"A");
    names.Add(u"BC");
    TQRDMemoryStream stream;
    EXPECT_EQ(names.SaveToStream(stream, true), 22);
    EXPECT_EQ(stream.StreamSize(), 0);  // counting only writes nothing
    EXPECT_EQ(names.SaveToStream(stream, false), 22);
    // Little-endian: used size 0x16 (22), count 2, then length 2 with "A" and length 4 with "BC".
    // The used size includes its own four bytes.
    const Bytes expected = {0x16, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x41, 0,
                            0x04, 0, 0, 0, 0x42, 0, 0x43, 0};
    EXPECT_EQ(Content(stream), expected);

    TQRDObjectNameArray loaded;
    // Saving left the stream at its end, so it is rewound before loading.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetNames(0), u"A");
    EXPECT_EQ(loaded.GetNames(1), u"BC");
    EXPECT_EQ(loaded.AllocatedSize(), 22);  // sized exactly to the used size
}

// Three names use 8 + 6 + 8 + 6 = 28 bytes. Replacing "A" by "XYZ" adds 4 and gives 32, and the
// names behind the longer one must still read correctly.
TEST(ObjectNameArrayTest, ReplaceDeleteAndClearKeepTheOtherNames) {
    TQRDObjectNameArray names;
    names.Add(u"A");
    names.Add(u"BC");
    names.Add(u"D");
    names.SetNames(0, u"XYZ");
    EXPECT_EQ(names.UsedSize(), 26 + 6);
    EXPECT_EQ(names.GetNames(0), u"XYZ");
    EXPECT_EQ(names.GetNames(1), u"BC");
    EXPECT_EQ(names.GetNames(2), u"D");
    // An empty name is still an entry: it keeps its four-byte length and its index.
    names.SetNames(1, u"");
    EXPECT_EQ(names.GetNames(1), u"");
    EXPECT_EQ(names.GetNames(2), u"D");
    // Indexes outside the array are ignored by SetNames and Delete without an error, and the count
    // stays 3.
    names.SetNames(7, u"ignored");
    names.Delete(-1);
    names.Delete(3);
    EXPECT_EQ(names.Count(), 3);
    names.Delete(0);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names.GetNames(0), u"");
    EXPECT_EQ(names.GetNames(1), u"D");
    // Reading past the end gives an empty string, which cannot be told from a stored empty name
    // such as index 0 here.
    EXPECT_EQ(names.GetNames(2), u"");
    // The header, the empty name's length, then the length and the one character of "D": 18 bytes.
    EXPECT_EQ(names.UsedSize(), 8 + 4 + 4 + 2);

    TQRDObjectNameArray copy;
    copy.Assign(&names);
    // Assigning null leaves the copy as it was, whereas assigning an empty array, as done further
    // down, empties it.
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
    // 8 for the header, 4 + 6 for "XYZ" and 4 + 4 for "BC".
    EXPECT_EQ(names.UsedSize(), 26);
    EXPECT_EQ(names.GetNames(1), u"BC");
}

// Memory grows by a step, or by the missing bytes when these are more. One character needs 14
// bytes, 6 more than the initial 8, so the step of 128 gives 136. A name of 300 needs 604 more,
// which exceeds the step, so the size becomes exactly 612.
TEST(ObjectNameArrayTest, GrowthSteps) {
    struct Row {
        int32_t First;   // characters of the first name
        int32_t Second;  // characters of the second name
        int32_t AllocatedAfterFirst;
        int32_t AllocatedAfterSecond;
    };
    // The second name shows which step applies at the size reached by the first. After 1000
    // characters 2012 bytes are allocated and full, and one more character needs 6 bytes, so the
    // step of 1024 gives 3036.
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
        // Before the first name only the header is allocated.
        EXPECT_EQ(names.AllocatedSize(), 8);
        names.Add(std::u16string(static_cast<size_t>(row.First), u'n'));
        EXPECT_EQ(names.AllocatedSize(), row.AllocatedAfterFirst);
        names.Add(std::u16string(static_cast<size_t>(row.Second), u'm'));
        EXPECT_EQ(names.AllocatedSize(), row.AllocatedAfterSecond);
        EXPECT_EQ(names.GetNames(1), std::u16string(static_cast<size_t>(row.Second), u'm'));
    }
}

// Covers both sides of the rule. With 14 bytes used of 392 nearly everything is spare and the
// memory is cut to the used size; with 610 used of 612 only 2 bytes are spare and it is kept.
TEST(ObjectNameArrayTest, ShrinksOnlyWhenMoreThanATenthIsSpare) {
    TQRDObjectNameArray names;
    names.Add(u"A");
    names.Add(std::u16string(60, u'x'));
    ASSERT_EQ(names.AllocatedSize(), 392);
    names.Delete(1);  // 14 used of 392: cut to exactly 14
    EXPECT_EQ(names.AllocatedSize(), 14);
    EXPECT_EQ(names.GetNames(0), u"A");

    TQRDObjectNameArray tight;
    tight.Add(std::u16string(300, u'y'));  // 612 allocated, all used
    // The empty name needs four bytes that the full 612 do not have, so it forces a growth step
    // and creates the spare room for the next check.
    tight.Add(u"");                        // 616 used of 1124
    tight.Delete(1);                       // 612 used of 1124: cut to 612
    EXPECT_EQ(tight.AllocatedSize(), 612);
    tight.SetNames(0, std::u16string(299, u'y'));  // 610 used of 612: kept
    EXPECT_EQ(tight.AllocatedSize(), 612);
    EXPECT_EQ(tight.UsedSize(), 610);
}

// Error 11955 belongs to a used size that cannot be read in full, and 11956 to everything after
// it: too few bytes, or names and count that do not fill the used size exactly. A used size of 0
// or below loads as an empty array.
TEST(ObjectNameArrayTest, LoadingChecksTheStoredSizes) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;       // 0: loads
        int32_t Count;      // names after a successful load
    };
    const Row rows[] = {
        {"used size 0", {0, 0, 0, 0}, 0, 0},
        {"used size -1", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
        {"empty array", {8, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"short used size", {0x16, 0}, 11955, 0},
        {"used size 5", {5, 0, 0, 0, 0, 0, 0, 0}, 11956, 0},
        {"used size 1,000,000 over 30 bytes", [] {
             // The three bytes are 0x0F4240 in little-endian order, that is 1,000,000, far more
             // than the 30 bytes present.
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
        // A name from before the load, so that a failed load can be seen to keep it and a
        // successful one to replace it.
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

// The four bytes of the used size are read first, hence position 4. The remaining 1,000,000 - 4 =
// 999996 bytes are then asked for, and 26 of the 30 are left.
TEST(ObjectNameArrayTest, ShortReadMessageNamesTheBytesAskedAndLeft) {
    TQRDObjectNameArray names;
    TQRDMemoryStream stream;
    Bytes b(30, 0);
    b[0] = 0x40; b[1] = 0x42; b[2] = 0x0F;  // 1,000,000
    Fill(stream, b);
    const Raised raised = Catch([&] { names.LoadFromStream(stream); });
    EXPECT_EQ(raised.Message,
              "Cannot read from stream. Position = 4, Stream size = 30, Block size = 999996, Bytes Read = 26"
              " - Native error: 11956");
}

// ---------------------------------------------------------------- wide string list

TEST(WideStringListTest, StreamForms) {
    struct Row {
        const char* Name;
        Strings Lines;
        Bytes Stream;
    };
    // Characters up to U+00FF are saved as one byte each, and every line, the last included, ends
    // with a break. One higher character switches the whole list to UTF-16 behind the mark FF FE,
    // where breaks stand only between the lines. An empty list writes nothing, not even a mark.
    const Row rows[] = {
        {"ansi", {u"a", u"b"}, {0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x0A}},
        {"unicode", {u"a", u"\u0100"}, {0xFF, 0xFE, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x00, 0x01}},
        {"latin letters stay 8-bit", {u"\u00E9"}, {0xE9, 0x0D, 0x0A}},
        {"a sign above U+00FF is UTF-16", {u"\u20AC\u00E9"}, {0xFF, 0xFE, 0xAC, 0x20, 0xE9, 0x00}},
        {"empty", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDWideStringList list;
        for (const auto& line : row.Lines) list.Add(line);
        TQRDMemoryStream stream;
        list.SaveToStream(stream);
        EXPECT_EQ(Content(stream), row.Stream);
        TQRDWideStringList loaded;
        // Back to the start, so that the saved bytes are loaded and not the empty rest of the
        // stream.
        stream.SetPosition(0);
        loaded.LoadFromStream(stream);
        EXPECT_EQ(Items(loaded), row.Lines);
    }
}

// CR, LF and the pair each count as one break, and a zero character ends the text. The mark is
// honoured only when the length is even: FF FE 61 has three bytes and loads as three 8-bit
// characters. Unicode follows the characters and not the form, so a marked stream holding just "a"
// gives false.
TEST(WideStringListTest, LoadingAndSplitting) {
    struct Row {
        const char* Name;
        Bytes Stream;
        Strings Lines;
        bool Unicode;
    };
    const Row rows[] = {
        {"ansi without final break", {0x61, 0x0D, 0x0A, 0x62}, {u"a", u"b"}, false},
        {"mark and one line", {0xFF, 0xFE, 0x61, 0x00}, {u"a"}, false},
        {"mark and a wide line", {0xFF, 0xFE, 0x00, 0x01}, {u"\u0100"}, true},
        {"odd length with a mark is ansi", {0xFF, 0xFE, 0x61}, {u"\u00FF\u00FEa"}, false},
        {"empty line between", {0x61, 0x0D, 0x0A, 0x0D, 0x0A, 0x62}, {u"a", u"", u"b"}, false},
        {"lone CR and LF", {0x61, 0x0D, 0x62, 0x0A, 0x63}, {u"a", u"b", u"c"}, false},
        {"zero ends the text", {0x61, 0x0D, 0x0A, 0x62, 0x00, 0x63}, {u"a", u"b"}, false},
        {"empty stream", {}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDWideStringList list;
        // Loading replaces the content, so this string must be gone afterwards, for the empty
        // stream too.
        list.Add(u"old");
        int changes = 0;
        list.SetOnChange([&](TQRDWideStringList* sender) {
            EXPECT_EQ(sender, &list);
            ++changes;
        });
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        list.LoadFromStream(stream);
        EXPECT_EQ(Items(list), row.Lines);
        EXPECT_EQ(list.Unicode(), row.Unicode);
        // One load is one change, however many lines it brings in.
        EXPECT_EQ(changes, 1);
    }
}

TEST(WideStringListTest, TextJoinsWithBreaksAndSetsUnicode) {
    TQRDWideStringList list;
    list.SetText(u"a\r\n\r\nb");
    EXPECT_EQ(Items(list), (Strings{u"a", u"", u"b"}));
    // GetText puts a break behind every string, the last included, so it returns two more
    // characters than were set. SetText takes such a final break as the end of the last line and
    // adds no empty string for it.
    EXPECT_EQ(list.GetText(), u"a\r\n\r\nb\r\n");
    list.SetText(u"x\u0101\r\ny\r\n");
    EXPECT_EQ(Items(list), (Strings{u"x\u0101", u"y"}));
    EXPECT_TRUE(list.Unicode());
    list.SetText(u"");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Unicode());
}

// Unicode is a state that the changes keep up to date. Adding or writing a wide string sets it and
// deleting one works it out again, but Clear does not touch it, so an emptied list can still
// report true.
TEST(WideStringListTest, UnicodeFollowsAddDeleteAndWrites) {
    TQRDWideStringList list;
    list.Add(u"a");
    EXPECT_FALSE(list.Unicode());
    list.Add(u"\u0100");
    EXPECT_TRUE(list.Unicode());
    list.Delete(0);
    EXPECT_TRUE(list.Unicode());  // the wide string is still there
    list.Delete(0);
    EXPECT_FALSE(list.Unicode());  // recomputed after the wide string went
    list.Add(u"b");
    list.SetStrings(0, u"\u0400");
    EXPECT_TRUE(list.Unicode());
    list.Clear();
    EXPECT_TRUE(list.Unicode());  // Clear leaves it
}

TEST(WideStringListTest, AddIndexOfRemoveAndOutOfRange) {
    TQRDWideStringList list;
    // With true, a string already present is refused and -1 returned; otherwise the result is the
    // new index. With false the duplicate is appended.
    EXPECT_EQ(list.Add(u"x", true), 0);
    EXPECT_EQ(list.Add(u"x", true), -1);
    EXPECT_EQ(list.Add(u"X", true), 1);  // exact comparison
    EXPECT_EQ(list.Add(u"x", false), 2);
    EXPECT_EQ(list.IndexOf(u"X"), 1);
    EXPECT_EQ(list.IndexOf(u"y"), -1);
    // Outside the range reads give an empty string, while writes and deletes do nothing. None of
    // them raises an error, so the count is still 3.
    EXPECT_EQ(list.GetStrings(5), u"");
    EXPECT_EQ(list.GetStrings(-1), u"");
    list.SetStrings(5, u"ignored");
    list.Delete(7);
    EXPECT_EQ(list.Count(), 3);
    // Takes out the first match only: of "x", "X", "x" the last two remain, as the comparison
    // respects case.
    list.Remove(u"x");
    EXPECT_EQ(Items(list), (Strings{u"X", u"x"}));
}

// The number of calls is fixed for each operation. Remove and Sort change the list without a call,
// and an Assign that fails on null still makes one, so a handler cannot take the calls as an exact
// record of changes.
TEST(WideStringListTest, OnChangeFiresAfterChangesOnly) {
    struct Row {
        const char* Name;
        std::function<void(TQRDWideStringList&)> Action;
        int Changes;
    };
    const Strings source = {u"p", u"q"};
    const Row rows[] = {
        {"Add", [](TQRDWideStringList& l) { l.Add(u"z"); }, 1},
        {"Strings write", [](TQRDWideStringList& l) { l.SetStrings(0, u"z"); }, 1},
        {"Text write", [](TQRDWideStringList& l) { l.SetText(u"z"); }, 1},
        {"Delete", [](TQRDWideStringList& l) { l.Delete(0); }, 1},
        {"Clear", [](TQRDWideStringList& l) { l.Clear(); }, 1},
        {"Assign", [&](TQRDWideStringList& l) { l.Assign(&source); }, 1},
        {"failed Assign", [](TQRDWideStringList& l) {
             // The error is caught inside the action, so the loop can go on to count the call made
             // by the failed Assign.
             EXPECT_EQ(Catch([&] { l.Assign(static_cast<const TQRDWideStringList*>(nullptr)); }).Code, 11947);
         }, 1},
        {"Remove", [](TQRDWideStringList& l) { l.Remove(u"b"); }, 0},
        {"Sort", [](TQRDWideStringList& l) { l.Sort(); }, 0},
        {"reads", [](TQRDWideStringList& l) { (void)l.GetText(); (void)l.IndexOf(u"a"); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDWideStringList list;
        list.Add(u"b");
        list.Add(u"a");
        int changes = 0;
        // Set after the two strings were added, so only the action itself is counted.
        list.SetOnChange([&](TQRDWideStringList*) { ++changes; });
        row.Action(list);
        EXPECT_EQ(changes, row.Changes);
    }
}

// Capitals do not sort ahead of small letters: "alpha" comes before "ALPHA2" because it is the
// shorter of two equal beginnings, and both come before "Beta".
TEST(WideStringListTest, SortIgnoresCase) {
    struct Row {
        Strings Input;
        Strings Sorted;
    };
    const Row rows[] = {
        {{u"b", u"A", u"c"}, {u"A", u"b", u"c"}},
        {{}, {}},
        {{u"only"}, {u"only"}},
        {{u"d", u"c", u"b", u"a", u"e", u"a"}, {u"a", u"a", u"b", u"c", u"d", u"e"}},
        {{u"Beta", u"alpha", u"ALPHA2", u"gamma"}, {u"alpha", u"ALPHA2", u"Beta", u"gamma"}},
    };
    for (const Row& row : rows) {
        TQRDWideStringList list;
        for (const auto& s : row.Input) list.Add(s);
        list.Sort();
        EXPECT_EQ(Items(list), row.Sorted);
    }
    TQRDWideStringList many;
    // Spreads 300 different four-digit numbers between 1000 and 1999 in mixed order. As all have
    // the same length, their order as text is also their order as numbers.
    for (int i = 0; i < 300; ++i) many.Add(platform::Utf8ToWide(std::to_string((i * 7919) % 1000 + 1000)));
    many.Sort();
    for (int32_t i = 1; i < many.Count(); ++i) EXPECT_LE(many.GetStrings(i - 1), many.GetStrings(i));
}

TEST(WideStringListTest, AssignAndExport) {
    TQRDWideStringList source;
    source.Add(u"a");
    source.Add(u"\u0100");
    TQRDWideStringList list;
    list.Add(u"old1");
    list.Add(u"old2");
    list.Add(u"old3");
    // Replaces the content: none of the three old strings remains, although the source is shorter.
    list.Assign(&source);
    EXPECT_EQ(Items(list), (Strings{u"a", u"\u0100"}));
    // The copy holds a character above U+00FF, so it saves in the UTF-16 form.
    EXPECT_TRUE(list.Unicode());

    const Strings platformList = {u"x", u"y", u"z"};
    list.Assign(&platformList);
    EXPECT_EQ(Items(list), platformList);

    // The export appends to its target, so this string must stay in front.
    Strings exported = {u"first"};
    list.ExportToTstrings(&exported);
    EXPECT_EQ(exported, (Strings{u"first", u"x", u"y", u"z"}));

    struct Row {
        const char* Name;
        std::function<void()> Action;
        int32_t Code;
    };
    // The casts choose between the two overloads of Assign, as a bare nullptr would fit both.
    const Row rows[] = {
        {"Assign nil list", [&] { list.Assign(static_cast<const TQRDWideStringList*>(nullptr)); }, 11947},
        {"Assign nil strings", [&] { list.Assign(static_cast<const Strings*>(nullptr)); }, 11947},
        {"Export to nil", [&] { list.ExportToTstrings(nullptr); }, 12110},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Raised raised = Catch(row.Action);
        EXPECT_EQ(raised.Code, row.Code);
        EXPECT_EQ(raised.Message, "Nil pointer occured - Native error: " + std::to_string(row.Code));
    }
    // The null sources were refused before anything was removed, so the list still holds its
    // strings.
    EXPECT_EQ(Items(list), platformList);
}

// The Internal calls are used between BeginUpdate and EndUpdate, which hold the writer's lock for
// the whole group of changes.
TEST(WideStringListTest, InternalOperationsUnderBeginUpdate) {
    TQRDWideStringList list(0, 2, 8);
    list.BeginUpdate();
    // Creates three empty strings. Index 1 is not written later and appears as the empty line in
    // the text, while index 3 is out of range and its write is ignored.
    list.SetSize(3);
    list.InternalSetStrings(0, u"a");
    list.InternalSetStrings(2, u"c");
    list.InternalSetStrings(3, u"ignored");
    EXPECT_EQ(list.InternalGetText(), u"a\r\n\r\nc\r\n");
    EXPECT_EQ(list.Add(u"d"), 3);  // the writer may take its own lock again
    EXPECT_EQ(list.GetText(), u"a\r\n\r\nc\r\nd\r\n");
    // Cutting to one string and growing again must not bring back an old string.
    list.SetSize(1);
    list.SetSize(2);  // a string beyond the old end reads empty
    EXPECT_EQ(list.InternalGetStrings(1), u"");
    // A lone CR splits here too, so "q" becomes the second string.
    list.InternalSetText(u"p\rq");
    EXPECT_EQ(list.InternalGetStrings(1), u"q");
    list.EndUpdate();
    EXPECT_EQ(list.Count(), 2);
}

// Four threads add, search and read the same list at once, without a lock of their own around the
// calls.
TEST(WideStringListTest, WritersAndReadersShareTheList) {
    TQRDWideStringList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 200; ++i) {
                // The ranges 0 to 199, 1000 to 1199 and so on do not overlap. No Add is therefore
                // refused as a duplicate, and the total must be 4 * 200 = 800.
                const std::u16string value = platform::Utf8ToWide(std::to_string(t * 1000 + i));
                list.Add(value, true);
                EXPECT_GE(list.IndexOf(value), 0);
                (void)list.GetText();
            }
        });
    }
    // Joined before the count is read and before the list, which the threads hold by reference,
    // goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(list.Count(), 800);
}

// File names are taken as UTF-8 and as UTF-16, and each form is used once for saving and once for
// loading.
TEST(WideStringListTest, FilesRoundTrip) {
    platform_test::TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    TQRDWideStringList list;
    list.Add(u"one");
    list.Add(u"\u0100two");
    const std::string name = folder / "list.txt";
    list.SaveToFile(name);
    TQRDWideStringList loaded;
    loaded.LoadFromFile(platform::Utf8ToWide(name));
    EXPECT_EQ(Items(loaded), Items(list));
    // Shorter than the first content, so bytes left over from the old file would show up in the
    // second load.
    list.SetText(u"replaced");
    list.SaveToFile(platform::Utf8ToWide(name));  // created anew
    loaded.LoadFromFile(name);
    EXPECT_EQ(Items(loaded), (Strings{u"replaced"}));
    EXPECT_EQ(Catch([&] { loaded.LoadFromFile(folder / "missing.txt"); }).Code, 10105);
}

// Semicolons and commas separate names. Around a separator, blanks, tabs and CR are trimmed and
// empty parts dropped, but a text with no separator is added as it stands, so " a " keeps its
// blanks. Duplicates are kept as well.
TEST(WideStringListTest, SplitNameList) {
    struct Row {
        std::u16string Text;
        Strings Added;
    };
    const Row rows[] = {
        {u"a; b,,c ", {u"a", u"b", u"c"}},
        {u" a ", {u" a "}},
        {u"", {}},
        {u";a;", {u"a"}},
        {u",", {}},
        {u"x;\t y \r", {u"x", u"y"}},
        {u"a;a", {u"a", u"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::WideToUtf8(row.Text));
        TQRDWideStringList list;
        qrd::SplitNameList(row.Text, list);
        EXPECT_EQ(Items(list), row.Added);
    }
}

// The form is a four-byte count, then for each string a four-byte length in bytes and its UTF-16
// characters. The last argument is the error code to raise, so 777 has to come back for every kind
// of short input.
TEST(WideStringListTest, ReadWideStringListFromStream) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;
        Strings Lines;
    };
    // The third row claims 0x10000000 strings with four bytes left, and the last a string of 16
    // bytes with two left. Both must end in the given error.
    const Row rows[] = {
        {"two strings", {2, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0, 0, 0, 0}, 0, {u"a", u""}},
        {"no strings", {0, 0, 0, 0}, 0, {}},
        {"count beyond the bytes", {0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0}, 777, {}},
        {"short count", {1, 0}, 777, {}},
        {"string beyond the bytes", {1, 0, 0, 0, 0x10, 0, 0, 0, 0x61, 0}, 777, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDWideStringList list;
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        const Raised raised = Catch([&] { qrd::ReadWideStringListFromStream(list, stream, 777); });
        EXPECT_EQ(raised.Code, row.Code) << raised.Message;
        if (row.Code == 0) {
            EXPECT_EQ(Items(list), row.Lines);
        }
    }
}

// ---------------------------------------------------------------- block headers

TEST(BlockHeaderTest, TwentyByteLittleEndianLayout) {
    // Every byte within a field is different, so a reversed byte order or a misplaced field would
    // show. The fields lie at offsets 0, 4, 8 and 12, the last one taking eight bytes.
    const TQRDCompressedStreamBlockHeader header{0x01020304, 0x05060708, 0xA1B2C3D4u, 0x0102030405060708LL};
    uint8_t bytes[qrd::QRDBlockHeaderSize] = {};
    qrd::WriteBlockHeader(header, bytes);
    const Bytes expected = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0xD4, 0xC3,
                            0xB2, 0xA1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(bytes, bytes + 20), expected);
    const TQRDCompressedStreamBlockHeader back = qrd::ReadBlockHeader(bytes);
    EXPECT_EQ(back.CompressedSize, header.CompressedSize);
    EXPECT_EQ(back.UncompressedSize, header.UncompressedSize);
    EXPECT_EQ(back.Crc32, header.Crc32);
    EXPECT_EQ(back.OffsetToNextHeader, header.OffsetToNextHeader);

    // The sizes and the offset are signed and come back as stored, without a range check: the
    // bytes 0, 0, 0, 0x80 give INT32_MIN, and 0xFE followed by seven 0xFF give -2. A caller has to
    // judge such values itself.
    const uint8_t negative[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0,
                                  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const TQRDCompressedStreamBlockHeader signedValues = qrd::ReadBlockHeader(negative);
    EXPECT_EQ(signedValues.CompressedSize, -1);
    EXPECT_EQ(signedValues.UncompressedSize, INT32_MIN);
    EXPECT_EQ(signedValues.OffsetToNextHeader, -2);
}

// The search returns the last block that starts at or before the position. Positions before the
// first start give 0 and those beyond the last start give the last block. An empty array also
// gives 0, so the result alone does not prove that a block exists.
TEST(BlockHeadersArrayTest, FindPosition) {
    TQRDCompressedStreamBlockHeadersArray headers;
    EXPECT_EQ(headers.FindPosition(0), 0);
    EXPECT_EQ(headers.FindPosition(500), 0);
    const int64_t starts[] = {0, 100, 250};
    for (int64_t start : starts) {
        TQRDCompressedStreamBlockHeader header;
        // Only a label here, 1, 101 and 251, to show that header and start were stored at the same
        // index.
        header.UncompressedSize = static_cast<int32_t>(start + 1);
        headers.AppendItem(header, start);
    }
    ASSERT_EQ(headers.ItemCount, 3);
    EXPECT_EQ(headers.Items[1].UncompressedSize, 101);
    struct Row {
        int64_t Pos;
        int32_t Block;
    };
    // With starts at 0, 100 and 250, position 99 still belongs to block 0 and 100 opens block 1.
    const Row rows[] = {{0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 2}, {10000, 2}, {-5, 0}};
    for (const Row& row : rows) EXPECT_EQ(headers.FindPosition(row.Pos), row.Block) << row.Pos;
}

// Items and Positions are sized to the allocated count and not to the used one, so ItemCount is
// what tells how many entries are valid.
TEST(BlockHeadersArrayTest, GrowthPolicyKeepsBothArraysTogether) {
    TQRDCompressedStreamBlockHeadersArray headers;
    headers.AppendItem({}, 0);
    EXPECT_EQ(headers.AllocItemCount, 20);
    // The first append allocated 20 places; the 21st entry no longer fits and takes the allocation
    // to 60.
    for (int i = 1; i < 21; ++i) headers.AppendItem({}, i * 10);
    EXPECT_EQ(headers.AllocItemCount, 60);
    EXPECT_EQ(headers.Items.size(), 60u);
    EXPECT_EQ(headers.Positions.size(), 60u);
    // The 21 starts run from 0 to 200, so 205 falls in entry 20. The 39 spare places behind it
    // must not take part in the search.
    EXPECT_EQ(headers.FindPosition(205), 20);
    headers.SetSize(5);  // 55 spare > 10: cut to 5
    EXPECT_EQ(headers.AllocItemCount, 5);
    EXPECT_EQ(headers.DeAllocBy, 20);
    // Starts 0 to 40 remain, so a position far beyond them gives the last entry, 4.
    EXPECT_EQ(headers.FindPosition(1000), 4);
    headers.SetSize(0);
    EXPECT_EQ(headers.ItemCount, 0);
    EXPECT_TRUE(headers.Positions.empty());
}

// ---------------------------------------------------------------- bits array

TEST(BitsArrayTest, StreamFormAndPositions) {
    TQRDBitsArray bits;
    bits.SetSize(10);
    bits.SetBit(3, true);
    bits.SetBit(9, true);
    // Setting a bit that is already set must not raise the count, which is kept beside the bits
    // and saved with them.
    bits.SetBit(9, true);  // unchanged: counted once
    EXPECT_EQ(bits.NonZeroBitCount(), 2);
    TQRDMemoryStream stream;
    bits.SaveToStream(stream);
    // Size 10 and count 2 as four-byte values, then two bytes of bits, lowest bit first: bit 3 is
    // 0x08 in the first byte, and bit 9 is 0x02 in the second.
    EXPECT_EQ(Content(stream), (Bytes{0x0A, 0, 0, 0, 0x02, 0, 0, 0, 0x08, 0x02}));
    // A bit position is the rank among the set bits, counted from 0. With bits 3 and 9 set, rank 0
    // is bit 3 and rank 1 is bit 9.
    EXPECT_EQ(bits.GetBitNoByBitPosition(0), 3);
    EXPECT_EQ(bits.GetBitNoByBitPosition(1), 9);
    EXPECT_EQ(bits.GetBitPositionByBitNo(9), 1);
    EXPECT_EQ(bits.GetBitPositionByBitNo(3), 0);
    // Bits 5 and 0 are clear and also give 0, so the result does not tell whether the bit asked
    // for is set.
    EXPECT_EQ(bits.GetBitPositionByBitNo(5), 0);
    EXPECT_EQ(bits.GetBitPositionByBitNo(0), 0);
    // A value that is no valid index, so the checks show that Find wrote the result.
    int32_t bitNo = -7;
    EXPECT_TRUE(bits.Find(true, bitNo));
    EXPECT_EQ(bitNo, 3);
    EXPECT_TRUE(bits.Find(false, bitNo));
    EXPECT_EQ(bitNo, 0);

    TQRDBitsArray loaded;
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Size(), 10);
    EXPECT_EQ(loaded.NonZeroBitCount(), 2);
    EXPECT_TRUE(loaded.GetBit(9));
    EXPECT_FALSE(loaded.GetBit(8));

    bits.SetBit(3, false);
    EXPECT_EQ(bits.NonZeroBitCount(), 1);
    // Clearing bit 3 moves the later ranks down by one, so bit 9 now has rank 0.
    EXPECT_EQ(bits.GetBitNoByBitPosition(0), 9);
}

TEST(BitsArrayTest, ResizingClearsGrownBitsAndRecounts) {
    TQRDBitsArray bits;
    bits.SetSize(8);
    bits.SetAllBits();
    EXPECT_EQ(bits.NonZeroBitCount(), 8);
    // Bits 4 to 7 share a byte with the four that stay. Unless they are cleared, growing back to 8
    // would bring them up again, and the count would no longer fit.
    bits.SetSize(4);
    EXPECT_EQ(bits.NonZeroBitCount(), 4);
    bits.SetSize(8);
    for (int32_t i = 4; i < 8; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
    EXPECT_EQ(bits.NonZeroBitCount(), 4);
    bits.SetSize(20);
    for (int32_t i = 8; i < 20; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
    bits.SetSize(0);
    EXPECT_EQ(bits.Size(), 0);
    EXPECT_EQ(bits.NonZeroBitCount(), 0);
    // With size 0 there is no buffer at all, so Bits gives null, and saving still writes the two
    // four-byte zeros.
    EXPECT_EQ(bits.Bits(), nullptr);
    TQRDMemoryStream stream;
    bits.SaveToStream(stream);
    EXPECT_EQ(Content(stream), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BitsArrayTest, AllOnesAndSearches) {
    TQRDBitsArray bits;
    bits.SetSize(12);
    bits.SetAllBits();
    EXPECT_EQ(bits.GetBitNoByBitPosition(11), 11);
    EXPECT_EQ(bits.GetBitPositionByBitNo(7), 7);
    int32_t bitNo = 0;
    // Twelve bits take two bytes, and the top four bits of the second are outside the array. Find
    // must not report one of them as a clear bit.
    EXPECT_FALSE(bits.Find(false, bitNo));
    bits.SetBit(0, false);
    bits.SetBit(10, false);
    EXPECT_TRUE(bits.Find(false, bitNo));
    EXPECT_EQ(bitNo, 0);
    struct Row {
        int32_t BitPosition;
        int32_t BitNo;
    };
    // Ones at 1..9 and 11.
    const Row rows[] = {{0, 1}, {6, 7}, {7, 8}, {8, 9}, {9, 11}};
    for (const Row& row : rows) {
        EXPECT_EQ(bits.GetBitNoByBitPosition(row.BitPosition), row.BitNo);
        EXPECT_EQ(bits.GetBitPositionByBitNo(row.BitNo), row.BitPosition);
    }
}

TEST(BitsArrayTest, RangeErrors) {
    TQRDBitsArray bits;
    bits.SetSize(10);
    bits.SetBit(3, true);
    // Stored counts that disagree with the bits: one claimed 1 bit too many.
    TQRDBitsArray inconsistent;
    TQRDMemoryStream stream;
    // The size is 10 and the count says 2, but 0x08 holds a single set bit. Loading accepts this,
    // as it does not compare the count with the bits.
    Fill(stream, {0x0A, 0, 0, 0, 0x02, 0, 0, 0, 0x08, 0x00});
    inconsistent.LoadFromStream(stream);
    struct Row {
        const char* Name;
        std::function<void()> Action;
        std::string Message;
    };
    // For GetBitNoByBitPosition the limit is the number of set bits, here 1, and not the size of
    // 10. In the last row rank 1 passes that check against the stored count of 2, and the search
    // then runs out of bytes, which has an error code of its own.
    const Row rows[] = {
        {"GetBit", [&] { (void)bits.GetBit(10); }, "Invalid bit no = 10, number of bits = 10 - Native error: 10394"},
        {"GetBit below 0", [&] { (void)bits.GetBit(-1); }, "Invalid bit no = -1, number of bits = 10 - Native error: 10394"},
        {"SetBit", [&] { bits.SetBit(12, true); }, "Invalid bit no = 12, number of bits = 10 - Native error: 10395"},
        {"GetBitNoByBitPosition", [&] { (void)bits.GetBitNoByBitPosition(1); },
         "Invalid bit no = 1, number of bits = 1 - Native error: 10428"},
        {"GetBitPositionByBitNo", [&] { (void)bits.GetBitPositionByBitNo(10); },
         "Invalid bit no = 10, number of bits = 10 - Native error: 10429"},
        {"past the last byte", [&] { (void)inconsistent.GetBitNoByBitPosition(1); },
         "Invalid bit no = 1, number of bits = 2 - Native error: 10456"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Catch(row.Action).Message, row.Message);
    }
}

TEST(BitsArrayTest, LoadingChecksTheStoredSize) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;
    };
    // Each part has its own code: 10401 for the size, 10426 for the count and 10402 for the bits.
    // A negative size also ends in 10402. Nine bits need a second byte, which the last row
    // supplies.
    const Row rows[] = {
        {"short size", {0x0A, 0}, 10401},
        {"short count", {0x0A, 0, 0, 0, 1}, 10426},
        {"bits missing", {0x0A, 0, 0, 0, 1, 0, 0, 0, 0x01}, 10402},
        {"huge size", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3}, 10402},
        {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10402},
        {"empty", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"nine bits", {9, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x01}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDBitsArray bits;
        // A size from before the load, which a failed load has to leave in place.
        bits.SetSize(3);
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        const Raised raised = Catch([&] { bits.LoadFromStream(stream); });
        EXPECT_EQ(raised.Code, row.Code) << raised.Message;
        if (row.Code != 0) {
            EXPECT_EQ(bits.Size(), 3);
        }
    }
    TQRDBitsArray bits;
    TQRDMemoryStream stream;
    // The size is 2147483647 bits, which rounds up to 268435456 bytes. The message shows that
    // amount being asked for at position 8, behind size and count, with only 3 bytes left.
    Fill(stream, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_EQ(Catch([&] { bits.LoadFromStream(stream); }).Message,
              "Cannot read from stream. Position = 8, Stream size = 11, Block size = 268435456, Bytes Read = 3"
              " - Native error: 10402");
}

}  // namespace
