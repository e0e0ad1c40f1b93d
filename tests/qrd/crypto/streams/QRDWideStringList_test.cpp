// The wide string list and its stream and file forms.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDMemoryStream;
using qrd::TQRDWideStringList;
using qrd::stream_test::Catch;
using qrd::stream_test::Content;
using qrd::stream_test::Fill;
using qrd::stream_test::Raised;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::u16string>;

// Copies the entries out through Count and GetStrings, so one comparison against a vector checks
// number, order and text together.
Strings Items(const TQRDWideStringList& list) {
    Strings items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.GetStrings(i));
    return items;
}

// Each row is saved, compared byte for byte, then loaded into a second list that must equal the
// first. The two forms end differently: the 8-bit one puts CR LF after every line, the UTF-16 one
// only between lines.
TEST(WideStringListTest, StreamForms) {
    struct Row {
        const char* Name;
        Strings Lines;
        Bytes Stream;
    };
    // One character above U+00FF switches the whole list to UTF-16: "a" and U+0100 become the mark
    // FF FE, then 61 00, 0D 00 0A 00 and 00 01, low byte first. U+00E9 alone still fits one byte,
    // E9. An empty list writes nothing, not even a mark.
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
        // Rewound so the load sees the saved bytes from the first one, mark included.
        stream.SetPosition(0);
        loaded.LoadFromStream(stream);
        EXPECT_EQ(Items(loaded), row.Lines);
    }
}

TEST(WideStringListTest, LoadingAndSplitting) {
    struct Row {
        const char* Name;
        Bytes Stream;
        Strings Lines;
        bool Unicode;
    };
    // The mark selects how bytes are read, but Unicode() follows the characters: FF FE 61 00 gives
    // "a" and stays false. Three bytes cannot be whole 16-bit units, so FF FE 61 is read as three
    // 8-bit characters. CR LF counts as one break, a lone CR or LF as one each, and a zero drops
    // whatever follows it.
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
        // This entry must be gone after every load, the empty stream included, which shows that
        // loading replaces the content and does not append.
        list.Add(u"old");
        int changes = 0;
        // Set after the Add above so that only the load is counted; a load of several lines must
        // still notify once.
        list.SetOnChange([&](TQRDWideStringList* sender) {
            EXPECT_EQ(sender, &list);
            ++changes;
        });
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        list.LoadFromStream(stream);
        EXPECT_EQ(Items(list), row.Lines);
        EXPECT_EQ(list.Unicode(), row.Unicode);
        EXPECT_EQ(changes, 1);
    }
}

TEST(WideStringListTest, TextJoinsWithBreaksAndSetsUnicode) {
    TQRDWideStringList list;
    list.SetText(u"a\r\n\r\nb");
    EXPECT_EQ(Items(list), (Strings{u"a", u"", u"b"}));
    // The text gains a break after the last line even though the input had none, so GetText is not
    // an exact inverse of SetText.
    EXPECT_EQ(list.GetText(), u"a\r\n\r\nb\r\n");
    // A final break closes the last line and does not start another: two entries result, not
    // three.
    list.SetText(u"x\u0101\r\ny\r\n");
    EXPECT_EQ(Items(list), (Strings{u"x\u0101", u"y"}));
    EXPECT_TRUE(list.Unicode());
    // Setting empty text also resets the Unicode flag, which Clear does not do.
    list.SetText(u"");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Unicode());
}

TEST(WideStringListTest, UnicodeFollowsAddDeleteAndWrites) {
    TQRDWideStringList list;
    list.Add(u"a");
    EXPECT_FALSE(list.Unicode());
    list.Add(u"\u0100");
    EXPECT_TRUE(list.Unicode());
    // Removing "a" moves the wide string down to index 0, so the second Delete(0) is the one that
    // removes it.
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
    // With true as the second argument, a string already present is not added and -1 comes back;
    // with false a duplicate is accepted and its new index returned.
    EXPECT_EQ(list.Add(u"x", true), 0);
    EXPECT_EQ(list.Add(u"x", true), -1);
    EXPECT_EQ(list.Add(u"X", true), 1);  // exact comparison
    EXPECT_EQ(list.Add(u"x", false), 2);
    EXPECT_EQ(list.IndexOf(u"X"), 1);
    EXPECT_EQ(list.IndexOf(u"y"), -1);
    // Indexes outside the list raise nothing: reads give an empty string, and the write and delete
    // below leave the count at 3.
    EXPECT_EQ(list.GetStrings(5), u"");
    EXPECT_EQ(list.GetStrings(-1), u"");
    list.SetStrings(5, u"ignored");
    list.Delete(7);
    EXPECT_EQ(list.Count(), 3);
    // Only the first match goes: from x, X, x the entries X, x remain.
    list.Remove(u"x");
    EXPECT_EQ(Items(list), (Strings{u"X", u"x"}));
}

TEST(WideStringListTest, OnChangeFiresAfterChangesOnly) {
    struct Row {
        const char* Name;
        std::function<void(TQRDWideStringList&)> Action;
        int Changes;
    };
    const Strings source = {u"p", u"q"};
    // Remove and Sort are expected to stay silent although they alter the list, while a failed
    // Assign still notifies once. Code that relies on OnChange depends on these counts.
    const Row rows[] = {
        {"Add", [](TQRDWideStringList& l) { l.Add(u"z"); }, 1},
        {"Strings write", [](TQRDWideStringList& l) { l.SetStrings(0, u"z"); }, 1},
        {"Text write", [](TQRDWideStringList& l) { l.SetText(u"z"); }, 1},
        {"Delete", [](TQRDWideStringList& l) { l.Delete(0); }, 1},
        {"Clear", [](TQRDWideStringList& l) { l.Clear(); }, 1},
        {"Assign", [&](TQRDWideStringList& l) { l.Assign(&source); }, 1},
        {"failed Assign", [](TQRDWideStringList& l) {
             // Catch absorbs the exception inside the action, so the notification count can still
             // be checked afterwards.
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
        list.SetOnChange([&](TQRDWideStringList*) { ++changes; });
        row.Action(list);
        EXPECT_EQ(changes, row.Changes);
    }
}

TEST(WideStringListTest, SortIgnoresCase) {
    struct Row {
        Strings Input;
        Strings Sorted;
    };
    // In the last row a plain code unit order would put ALPHA2 and Beta before alpha; ignoring
    // case, alpha comes first as the shorter of two strings with the same start.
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
    // 7919 shares no factor with 1000, so the 300 values are distinct and scattered: i = 1 gives
    // 1919, i = 2 gives 1838. Adding 1000 keeps all at four digits, and digits have no case, so
    // the plain comparison below is a valid check.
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
    // The target holds more entries than the source, so a leftover "old3" would show up here.
    list.Assign(&source);
    EXPECT_EQ(Items(list), (Strings{u"a", u"\u0100"}));
    // The copy holds a character above U+00FF, so it saves in the UTF-16 form.
    EXPECT_TRUE(list.Unicode());

    const Strings platformList = {u"x", u"y", u"z"};
    list.Assign(&platformList);
    EXPECT_EQ(Items(list), platformList);

    Strings exported = {u"first"};
    // Export appends to the target's existing content, hence "first" stays in front.
    list.ExportToTstrings(&exported);
    EXPECT_EQ(exported, (Strings{u"first", u"x", u"y", u"z"}));

    struct Row {
        const char* Name;
        std::function<void()> Action;
        int32_t Code;
    };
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
    // The failed assignments must leave the previous content untouched.
    EXPECT_EQ(Items(list), platformList);
}

TEST(WideStringListTest, InternalOperationsUnderBeginUpdate) {
    TQRDWideStringList list(0, 2, 8);
    list.BeginUpdate();
    // Growing the list creates empty entries; index 1 is never written and appears in the text as
    // the bare break between a and c.
    list.SetSize(3);
    list.InternalSetStrings(0, u"a");
    list.InternalSetStrings(2, u"c");
    // Index 3 equals the count, so it is already out of range and the write is dropped.
    list.InternalSetStrings(3, u"ignored");
    EXPECT_EQ(list.InternalGetText(), u"a\r\n\r\nc\r\n");
    EXPECT_EQ(list.Add(u"d"), 3);  // the writer may take its own lock again
    EXPECT_EQ(list.GetText(), u"a\r\n\r\nc\r\nd\r\n");
    // Shrinking discards c and d for good; growing again must not bring an old string back.
    list.SetSize(1);
    list.SetSize(2);  // a string beyond the old end reads empty
    EXPECT_EQ(list.InternalGetStrings(1), u"");
    list.InternalSetText(u"p\rq");
    EXPECT_EQ(list.InternalGetStrings(1), u"q");
    list.EndUpdate();
    EXPECT_EQ(list.Count(), 2);
}

TEST(WideStringListTest, WritersAndReadersShareTheList) {
    TQRDWideStringList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run; the list is shared
        // by reference and outlives them through the joins below.
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has its own range, such as 1000 to 1199 for t = 1, so the unique Add
                // never rejects a value and the final count is 4 * 200 = 800.
                const std::u16string value = platform::Utf8ToWide(std::to_string(t * 1000 + i));
                list.Add(value, true);
                EXPECT_GE(list.IndexOf(value), 0);
                (void)list.GetText();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(list.Count(), 800);
}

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
    list.SetText(u"replaced");
    // The new content is shorter than the old, so remains of the earlier file would show in the
    // reload.
    list.SaveToFile(platform::Utf8ToWide(name));  // created anew
    loaded.LoadFromFile(name);
    EXPECT_EQ(Items(loaded), (Strings{u"replaced"}));
    EXPECT_EQ(Catch([&] { loaded.LoadFromFile(folder / "missing.txt"); }).Code, 10105);
}

TEST(WideStringListTest, SplitNameList) {
    struct Row {
        std::u16string Text;
        Strings Added;
    };
    // Both ; and , separate names, and empty parts are dropped. Parts are trimmed of blanks, tabs
    // and CR, but a text without any separator is kept as it is: " a " keeps its spaces.
    // Duplicates stay.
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

TEST(WideStringListTest, ReadWideStringListFromStream) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;
        Strings Lines;
    };
    // The form is a 4-byte count, then for each string a 4-byte length in bytes and its UTF-16
    // data, low byte first. The third row claims 0x10000000 strings with four bytes left, the last
    // a 16-byte string with two left; both must raise an error.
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
        // 777 is the caller's own error code, and it must come back as the native code whichever
        // part of the data is short.
        const Raised raised = Catch([&] { qrd::ReadWideStringListFromStream(list, stream, 777); });
        EXPECT_EQ(raised.Code, row.Code) << raised.Message;
        // The entries are compared only after success; what a failed read leaves in the list is
        // not pinned down here.
        if (row.Code == 0) {
            EXPECT_EQ(Items(list), row.Lines);
        }
    }
}

}  // namespace
