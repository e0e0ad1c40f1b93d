// The second process of the storage tests: its answers, its database opens and
// the sessions it connects, as this process sees them.

#include <gtest/gtest.h>

#include <string>

#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/InternalFileTestSupport.h"

namespace {

using dbfile_test::OtherProcess;
using ifile_test::DiskDatabase;
using qrd::TQRDActiveSessionFile;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(StoragePeerTest, AnswersEveryCommandWithOneLine) {
    DiskDatabase db;
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    struct Case {
        const char* Command;
        const char* Reply;  // the start of the answer
    };
    const std::string missing = db.Path() + ".missing";
    const Case cases[] = {
        {"jump", "error 0 unknown command 'jump'"},
        {"lock 10 1", "error 0 nothing is open"},
        {"connect", "error 0 missing start page"},
        {"connect 3", "error 0 no database is open"},
        {"open-file", "error 0 missing path"},
        {"disconnect 0", "error 0 no session is connected"},
        {"close", "ok"},
    };
    for (const Case& c : cases) EXPECT_TRUE(StartsWith(other.Ask(c.Command), c.Reply)) << c.Command;

    // An engine error carries its code and its text on the same line.
    const std::string reply = other.Open(missing, true);
    EXPECT_TRUE(StartsWith(reply, "error 11351 ")) << reply;
    EXPECT_NE(reply.find(missing), std::string::npos) << reply;

    // The peer still answers afterwards, and ends on quit.
    EXPECT_EQ(other.Open(db.Path(), true), "ok rw");
    EXPECT_TRUE(other.Lock(100));
    EXPECT_TRUE(other.Probe(100));
    EXPECT_EQ(other.Ask("quit"), "ok");
    EXPECT_EQ(other.Ask("probe 100 1"), "broken");
}

TEST(StoragePeerTest, OpensAnEncipheredDatabaseWithItsPassword) {
    DiskDatabase db(3, 1);
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    EXPECT_TRUE(StartsWith(other.OpenDatabase(db.Path(), true, "wrong"), "error ")) << db.Path();
    EXPECT_EQ(other.OpenDatabase(db.Path(), true, "internal"), other.OpenDatabase(db.Path(), true, "wrong"));
    EXPECT_EQ(other.OpenDatabase(db.Path(), true, "internal secret"), "ok rw");
    // Exclusive over there: no open here.
    other.Close();
    EXPECT_EQ(other.OpenDatabase(db.Path(), false, "internal secret"), "ok rw");
    EXPECT_THROW(db.Open(false), qrd::EQRDException);
    other.Close();
    EXPECT_NO_THROW(db.Open(false));
}

TEST(StoragePeerTest, SessionsOfThePeerAreSeenHere) {
    DiskDatabase db(3);
    int32_t start = -1;
    {
        auto manager = db.Open(true);
        TQRDActiveSessionFile sessions(manager.get(), {});
        start = sessions.CreateFile(3);
        manager->CloseDatabase();
    }
    OtherProcess other;
    ASSERT_TRUE(other.Valid());
    ASSERT_EQ(other.OpenDatabase(db.Path(), true), "ok rw");
    auto manager = db.Open(false);
    TQRDActiveSessionFile sessions(manager.get(), qrd::TQRDLockParams{5, 2});
    sessions.OpenFile(start);

    EXPECT_FALSE(sessions.IsAnySessionConnected());
    EXPECT_EQ(other.Connect(start), 0);
    EXPECT_TRUE(sessions.IsAnySessionConnected());
    EXPECT_EQ(sessions.Connect(), 1);
    EXPECT_EQ(other.Connect(start), 2);
    EXPECT_EQ(other.Connect(start), -1);  // every slot is held
    EXPECT_TRUE(other.Disconnect(0));
    EXPECT_FALSE(other.Disconnect(0));
    EXPECT_EQ(sessions.Connect(), 0);
    sessions.Disconnect(0);
    sessions.Disconnect(1);
    // Closing drops the peer's last session.
    other.Close();
    EXPECT_FALSE(sessions.IsAnySessionConnected());
}

}  // namespace
