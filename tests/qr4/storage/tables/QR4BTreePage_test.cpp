// Node pages: the header and entry bytes, and the node operations that refuse a page
// of the wrong kind or without entries.

#include <gtest/gtest.h>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"

namespace qr4 {
namespace {

using btree_test::Rid;
using btree_test::TBTreeFixture;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;

TEST(QR4BTreePage, ANewRootIsAnEmptyRootLeaf) {
    TBTreeFixture f;
    int32_t pageNo = -1;
    {
        TQR4BTreePage root = f.Index->AllocatePage(f.Session, 1);
        root.InitAsRoot();
        root.MarkDirty();
        pageNo = root.PageNo();
        EXPECT_TRUE(root.IsRoot());
        EXPECT_TRUE(root.IsLeaf());
        // A leaf entry is the 5-byte key, a null byte and an integer, followed by the 6-byte
        // record id.
        EXPECT_EQ(root.EntrySize(), 11);
        EXPECT_EQ(root.EntriesOffset(), 18);
    }
    // The page object has gone out of scope by now; the bytes are examined after the changes have
    // been applied.
    f.Apply();
    EXPECT_EQ(f.NodeBytes(pageNo, 0, 18), Hex("01 01 FF FF FF FF FF FF FF FF 01 00 05 00 00 00 00 00"));
}

TEST(QR4BTreePage, LeafEntriesHoldTheKeyAndTheRecordId) {
    TBTreeFixture f;
    f.InsertInt(7, Rid(3, 2));
    f.Apply();
    EXPECT_EQ(f.NodeBytes(0, 18, 11), Hex("00 07 00 00 00 03 00 00 00 02 00"));
    // A NULL key part reads 01 00 00 00 00 whatever the key buffer held.
    f.Record->SetNull(0);
    f.Insert(Rid(4, 0));
    f.Apply();
    // NULL sorts before 7, so the new entry takes the first place at offset 18 and the older one
    // moves up by one entry size to 18 + 11 = 29.
    EXPECT_EQ(f.NodeBytes(0, 18, 11), Hex("01 00 00 00 00 04 00 00 00 00 00"));
    EXPECT_EQ(f.NodeBytes(0, 29, 11), Hex("00 07 00 00 00 03 00 00 00 02 00"));
}

TEST(QR4BTreePage, TheFirstRootSplitWritesTheseBytes) {
    TBTreeFixture f;
    // A root leaf holds 370 of these entries, so the 371st forces the split. The leaves keep 185
    // (B9) and 186 (BA) of them, and the root stays page 0 with two entries of 9 bytes: the 5-byte
    // key and a 4-byte page number.
    f.InsertAscending(371);
    f.Apply();
    EXPECT_EQ(f.NodeBytes(0, 0, 18 + 18),
              core_test::Concat({Hex("01 00 FF FF FF FF FF FF FF FF 01 00 05 00 02 00 00 00"),
                                 Hex("00 00 00 00 00 01 00 00 00"), Hex("00 BA 00 00 00 02 00 00 00")}));
    // The two leaves are linked both ways: page 1 names 2 as its next page, page 2 names 1 as its
    // previous one, and FF FF FF FF marks the outer ends.
    EXPECT_EQ(f.NodeBytes(1, 0, 16), Hex("00 01 FF FF FF FF 02 00 00 00 01 00 05 00 B9 00"));
    EXPECT_EQ(f.NodeBytes(2, 0, 16), Hex("00 01 01 00 00 00 FF FF FF FF 01 00 05 00 BA 00"));
}

TEST(QR4BTreePage, CopiesAppendsAndInsertsEntries) {
    TBTreeFixture f;
    f.InsertInt(10, Rid(10));
    f.InsertInt(20, Rid(20));
    TQR4BTreePage source = f.Index->GetPage(f.Session, 0, 1, {TQR4NodeRole::Root, -1});
    TQR4BTreePage target = f.Index->AllocatePage(f.Session, 1);
    // The arguments are a start index and a count, so this takes the second entry, 20. Appending
    // entry 0 gives 20, 10, and InsertFrom puts its entry in front, giving 20, 20, 10.
    target.CopyFrom(source, 1, 1);
    EXPECT_EQ(target.EntryCount(), 1);
    EXPECT_TRUE(target.IsRoot());  // the header comes along
    target.AppendFrom(source, 0, 1);
    target.InsertFrom(source, 1, 1);
    ASSERT_EQ(target.EntryCount(), 3);
    EXPECT_EQ(TQR4RecordID::ReadFrom(target.GetPReference(0)), Rid(20));
    EXPECT_EQ(TQR4RecordID::ReadFrom(target.GetPReference(1)), Rid(20));
    EXPECT_EQ(TQR4RecordID::ReadFrom(target.GetPReference(2)), Rid(10));
    const auto key = TBTreeFixture::IntKey(99);
    target.UpdateKey(2, key.data());
    EXPECT_EQ(btree_test::IntOf(std::vector<uint8_t>(target.GetPKey(2), target.GetPKey(2) + 5)), 99);
    target.SetIsDirty(false);
}

TEST(QR4BTreePage, NodeOperationsRefuseAWrongPage) {
    TBTreeFixture f;
    f.InsertInt(1, Rid(1));
    TQR4BTreePage leaf = f.Index->GetPage(f.Session, 0, 1, {TQR4NodeRole::Root, -1});
    TQR4KeyPath path;
    const auto key = TBTreeFixture::IntKey(5);
    uint8_t reference[4] = {};
    // The root of this small tree is a leaf, and operations meant for inner nodes refuse it, each
    // with its own code.
    EXPECT_EQ(ErrorOf([&] { leaf.InsertNodeEntry(f.Session, key.data(), reference, path); }),
              Error(20020, "Internal index error"));
    EXPECT_EQ(ErrorOf([&] { leaf.DeleteNodeEntry(f.Session, path, true); }), Error(20024, "Internal index error"));
    // Removes the page's single entry, so the next delete must fail rather than take the count
    // below zero.
    leaf.Controller().DeleteEntryAt(0);
    EXPECT_EQ(ErrorOf([&] { leaf.Controller().DeleteEntryAt(0); }), Error(20025, "Index error: page is empty"));
    // Searching an empty page is not an error: it finds nothing and adds no item to the path.
    EXPECT_FALSE(leaf.FindByCondition(f.Session, true, key.data(), scNone, path));
    EXPECT_EQ(path.Count, 0);
    leaf.MarkDirty();
}

TEST(QR4BTreePage, PageArithmeticCountsTheHeader) {
    TBTreeFixture f;
    f.InsertAscending(370);  // a full root leaf: 18 + 370 * 11 = 4088
    TQR4BTreePage root = f.Index->GetPage(f.Session, 0, 1, {TQR4NodeRole::Root, -1});
    // Another entry would need 4088 + 11 = 4099 bytes. Full is not overflow, though: the 370
    // entries still fit.
    EXPECT_FALSE(root.Controller().HasRoomForEntry());
    EXPECT_FALSE(root.Controller().IsOverflow());
    EXPECT_FALSE(root.Controller().IsUnderflow());  // never the root
}

}  // namespace
}  // namespace qr4
