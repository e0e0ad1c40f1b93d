// Active session slots: one locked byte per connected session, seen across processes.

#include "qrd/storage/pages/QRDActiveSessionFile.h"

#include <gtest/gtest.h>

#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/InternalFileTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using ifile_test::DiskDatabase;
using qrd::TQRDActiveSessionFile;
using qrd::TQRDDiskPageManager;

// Checks that sessions claim slots in a three-slot session file by locking one byte each, and that
// those locks are seen both within this process and from a peer process. SetUp creates the file
// through an exclusive manager, then reopens the database shared so that the peer can open it too.
// Tests get file objects from OpenSessions, while the peer locks, unlocks or probes the raw byte
// that SlotOffset computes. SlotOffset and OpenSessions both need the start page number and the
// shared manager that SetUp leaves behind.
class ActiveSessionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FOther.Valid());
        auto manager = FDatabase.Open(true);
        TQRDActiveSessionFile sessions(manager.get(), {});
        // Three slots keep the tests small: slots 0 to 2 exist, and a fourth connection must fail.
        FStartPageNo = sessions.CreateFile(3);
        EXPECT_EQ(sessions.Handle(), nullptr);  // closed again
        manager->CloseDatabase();
        FManager = FDatabase.Open(false);
        ASSERT_EQ(FOther.Open(FDatabase.Path(), true), "ok rw");
    }

    // The file position of the byte of a session slot.
    int64_t SlotOffset(int32_t slot) const { return FManager->GetPageOffset(FStartPageNo) + 21 + 10 + slot; }

    // Each call gives an independent object over the same manager and start page, so two of them
    // act as two users of one file within this process.
    std::unique_ptr<TQRDActiveSessionFile> OpenSessions() {
        auto sessions = std::make_unique<TQRDActiveSessionFile>(FManager.get(), qrd::TQRDLockParams{5, 2});
        sessions->OpenFile(FStartPageNo);
        return sessions;
    }

    dbfile_test::OtherProcess FOther;  // the second process: a separate peer program
    DiskDatabase FDatabase{3};
    int32_t FStartPageNo = -1;
    // Declared last and so destroyed first: the manager goes before the database object and its
    // folder.
    std::unique_ptr<TQRDDiskPageManager> FManager;
};

TEST_F(ActiveSessionFileTest, FileHoldsOneByteAndPageTypePerSlot) {
    auto sessions = OpenSessions();
    EXPECT_EQ(sessions->Handle()->Size(), 3u);
    EXPECT_EQ(sessions->Handle()->PageTypeID(), 6);
    EXPECT_TRUE(sessions->Handle()->DirectAccess());
    EXPECT_EQ(sessions->LockParams().RetryCount, 5);
    EXPECT_EQ(sessions->LockParams().Delay, 2);
}

TEST_F(ActiveSessionFileTest, ConnectTakesTheFirstFreeSlot) {
    auto sessions = OpenSessions();
    ASSERT_TRUE(FOther.Lock(SlotOffset(0)));
    ASSERT_TRUE(FOther.Lock(SlotOffset(1)));
    EXPECT_EQ(sessions->Connect(), 2);
    // Probe answers true while someone else holds the byte, so the peer sees the lock that Connect
    // took.
    EXPECT_TRUE(FOther.Probe(SlotOffset(2)));
    // The peer holds slots 0 and 1 and this object holds 2, so no slot is left.
    EXPECT_EQ(ErrorOf([&] { sessions->Connect(); }),
              (RaisedError{10842, WithCode("Cannot connect session, maximum number of connections exceeded. "
                                           "MaxSessionCount = 3",
                                           10842)}));
    sessions->Disconnect(2);
    EXPECT_FALSE(FOther.Probe(SlotOffset(2)));
    // Slot 0 is locked, but by the peer: an object cannot disconnect a slot it did not connect.
    EXPECT_EQ(ErrorOf([&] { sessions->Disconnect(0); }),
              (RaisedError{20095, WithCode("Cannot disconnect session", 20095)}));
}

TEST_F(ActiveSessionFileTest, TwoFileObjectsTakeDifferentSlots) {
    auto first = OpenSessions();
    auto second = OpenSessions();
    EXPECT_EQ(first->Connect(), 0);
    EXPECT_EQ(second->Connect(), 1);
    EXPECT_TRUE(FOther.Probe(SlotOffset(0)));
    EXPECT_TRUE(FOther.Probe(SlotOffset(1)));
    EXPECT_FALSE(FOther.Lock(SlotOffset(1)));
    first->Disconnect(0);
    // Slot 0 is free again and comes before slot 1, which this object still holds, so one object
    // can hold two slots.
    EXPECT_EQ(second->Connect(), 0);
}

TEST_F(ActiveSessionFileTest, AnySessionConnected) {
    struct Case {
        const char* Name;
        bool Ours;
        bool Theirs;
        bool Expected;
    };
    const Case cases[] = {
        {"none", false, false, false},
        {"only ours", true, false, true},
        {"only another process's", false, true, true},
        {"both", true, true, true},
    };
    for (const Case& c : cases) {
        auto sessions = OpenSessions();
        int32_t slot = -1;
        if (c.Theirs) {
            // The peer takes the last slot, so that our Connect, which takes the first free one,
            // gets slot 0 and does not collide with it.
            ASSERT_TRUE(FOther.Lock(SlotOffset(2)));
        }
        if (c.Ours) slot = sessions->Connect();
        EXPECT_EQ(sessions->IsAnySessionConnected(), c.Expected) << c.Name;
        // Both locks are given back before the next case, as a leftover one would make its answer
        // true.
        if (c.Ours) sessions->Disconnect(slot);
        if (c.Theirs) {
            ASSERT_TRUE(FOther.Unlock(SlotOffset(2)));
        }
    }
}

TEST_F(ActiveSessionFileTest, ASlotIsHeldByOursOrAnotherProcessWhileConnected) {
    auto sessions = OpenSessions();
    const int32_t ours = sessions->Connect();
    ASSERT_TRUE(FOther.Lock(SlotOffset(2)));
    EXPECT_TRUE(sessions->IsSessionSlotHeld(ours));
    // Ours is slot 0 and the peer's is slot 2, which leaves slot 1 as the free one.
    EXPECT_FALSE(sessions->IsSessionSlotHeld(1));
    EXPECT_TRUE(sessions->IsSessionSlotHeld(2));
    ASSERT_TRUE(FOther.Unlock(SlotOffset(2)));
    EXPECT_FALSE(sessions->IsSessionSlotHeld(2));
    sessions->Disconnect(ours);
    EXPECT_FALSE(sessions->IsSessionSlotHeld(ours));
}

TEST_F(ActiveSessionFileTest, WithoutAFileEveryOperationIsRefused) {
    // OpenFile is not called here, so the object has a working manager but no file handle.
    // Disconnect then raises 10483 and not the 20095 of a slot that is not connected.
    TQRDActiveSessionFile sessions(FManager.get(), {});
    const RaisedError expected{10483, WithCode("Nil pointer occured", 10483)};
    EXPECT_EQ(ErrorOf([&] { sessions.Connect(); }), expected);
    EXPECT_EQ(ErrorOf([&] { sessions.Disconnect(0); }), expected);
    EXPECT_EQ(ErrorOf([&] { sessions.IsAnySessionConnected(); }), expected);
}

}  // namespace
