/*
 * Checks how sessions come and go with the component library, how they are named, locked and
 * activated, and how database components join them. The sessions sit in one process-wide list that
 * holds the default session from startup on, so the counts expected here include it. Databases
 * reach a session through an owner, through a session name or through the session's own open call,
 * and closing or deleting the session works back on them. Tests on the shared fixture find the
 * library started, while the plain ones start and stop it themselves.
 */
#include "qr4/components/QR4Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <functional>
#include <memory>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "qr4/components/QR4Database.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "tests/qr4/components/ComponentsTestSupport.h"

namespace qr4::components_test {
namespace {

using SessionStartup = StartedComponentsTest;
using SessionList = StartedComponentsTest;
using SessionNames = StartedComponentsTest;
using SessionDatabases = StartedComponentsTest;

// The default session is found by the empty name but reports the name "Default". It exists from
// startup and stays inactive until something is opened.
TEST_F(SessionStartup, FreshStartupHasTheInactiveDefaultSessionAndTheTwoDatabaseObjects) {
    ASSERT_NE(Sessions(), nullptr);
    EXPECT_EQ(Sessions()->Count(), 1);
    TQR4Session* session = Sessions()->FindSession("");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session, DefaultSession());
    EXPECT_TRUE(session->IsDefault());
    EXPECT_EQ(session->SessionName(), "Default");
    EXPECT_FALSE(session->Active());
    // The registry is searched under its lock. The two checks inside are EXPECT, not ASSERT,
    // because a fatal failure would return from the test and leave the registry locked.
    DatabaseDataRegistry::Lock();
    EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
    EXPECT_NE(FindDatabaseData(false, true, "TEMP", u""), nullptr);
    DatabaseDataRegistry::Unlock();
}

TEST_F(SessionStartup, EngineHandleBeforeAnyOpenIsRefused) {
    const Raised raised = RaisedBy([] { GetEngineHandle(); });
    EXPECT_EQ(raised.Kind, "engine");
    EXPECT_EQ(raised.Code, 20007);
    // The engine's error text carries its native number at the end, so a change of code changes
    // the message as well.
    EXPECT_EQ(raised.Message, "Database Engine is not initialized - Native error: 20007");
}

// Needs no fixture, because its first check requires that nothing is started yet. Two startups
// make a count of two: the first shutdown leaves one, with the same default session object, and
// the second takes down the session list and the database registry.
TEST(ComponentsStartup, NestedStartupsOnlyCountAndTheLastShutdownEnds) {
    EXPECT_FALSE(QR4ComponentsStarted());
    QR4ComponentsStartup();
    QR4ComponentsStartup();
    TQR4Session* first = DefaultSession();
    QR4ComponentsShutdown();
    EXPECT_TRUE(QR4ComponentsStarted());
    EXPECT_EQ(DefaultSession(), first);
    QR4ComponentsShutdown();
    EXPECT_FALSE(QR4ComponentsStarted());
    EXPECT_EQ(Sessions(), nullptr);
    EXPECT_FALSE(DatabaseDataRegistry::Exists());
}

TEST(ComponentsStartup, ShutdownFreesSessionsAndDatabasesLeftBehind) {
    QR4ComponentsStartup();
    TQR4Session* session = Sessions()->OpenSession("Left");
    // No delete follows. The session was made by the list and the database belongs to the session,
    // so the shutdown has to close and free both while the database is still open.
    auto* database = new TQR4Database(session);  // owned by the session
    database->SetInMemory(true);
    database->SetDatabaseName("MEMORY");
    database->Open();
    EXPECT_TRUE(session->Active());
    QR4ComponentsShutdown();  // under ASan: nothing leaks, nothing is freed twice
    EXPECT_FALSE(EngineStarted());
}

TEST_F(SessionStartup, VersionTextIgnoresTheLocaleAndChangesNothingProcessWide) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the query
    // returned.
    const std::string saved = before != nullptr ? before : "C";
    // A locale with "," as decimal separator, when the machine has one.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                       std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    // Read after the switch and kept as a copy, so that it can be compared with the state after
    // the version text was made.
    const std::string separator = std::localeconv()->decimal_point;
    EXPECT_EQ(CurrentVersionText(), "4.97 ");
    // The trailing blank belongs to the text: "4.97" and the blank make five characters.
    EXPECT_EQ(CurrentVersionText().size(), 5u);
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), separator);
    // On a machine with neither locale the test still runs, but with whatever separator was in
    // force before.
    if (comma) {
        EXPECT_EQ(separator, ",");
    }
    // The locale belongs to the whole process, so later tests would run with the comma if it were
    // not put back.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---- Session list ----------------------------------------------------------------------

TEST_F(SessionList, OpenSessionTwiceAndFindSessionIgnoringCaseGiveTheSameSession) {
    // The first call makes and activates the session, the second finds it by name. That is why the
    // count below is 2, the default session and A, and not 3.
    TQR4Session* first = Sessions()->OpenSession("A");
    TQR4Session* second = Sessions()->OpenSession("A");
    TQR4Session* found = Sessions()->FindSession("a");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, found);
    EXPECT_TRUE(first->Active());
    EXPECT_EQ(Sessions()->Count(), 2);
    // FindSession only looks: an unknown name gives null and adds nothing, where OpenSession would
    // make a session.
    EXPECT_EQ(Sessions()->FindSession("B"), nullptr);
    std::vector<std::string> names;
    Sessions()->GetSessionNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "A"}));
    // Opening a session activated the default one first.
    EXPECT_TRUE(DefaultSession()->Active());
    EXPECT_TRUE(EngineStarted());
}

TEST_F(SessionList, CurrentSessionFollowsTheLockedSession) {
    TQR4Session* a = Sessions()->OpenSession("A");
    TQR4Session* b = Sessions()->OpenSession("B");
    // Locking is enough to make a session the current one, and it stays current after the unlock.
    // Before this call B was the session opened last.
    a->LockSession(false);
    a->UnlockSession();
    EXPECT_EQ(Sessions()->CurrentSession(), a);
    Sessions()->SetCurrentSession(b);
    EXPECT_EQ(Sessions()->CurrentSession(), b);
    // Closing the current session must not leave the list pointing at an inactive one, so the
    // default session takes its place.
    b->Close();
    EXPECT_EQ(Sessions()->CurrentSession(), DefaultSession());
}

TEST_F(SessionList, NestedLockSessionEntersTheProcessLockOnce) {
    TQR4Session* session = Sessions()->OpenSession("A");
    // The counter runs for the whole process, so the test compares with its value at this point
    // and not with a fixed number.
    const int64_t before = SessionLockEntries();
    session->LockSession(true);
    session->LockSession(false);
    session->LockSession(true);
    EXPECT_EQ(session->LockCount(), 3);
    // Three nested locks raise the session's own count to 3, but only the step from 0 to 1 enters
    // the process lock. In the same way only the step from 1 to 0 may leave it.
    EXPECT_EQ(SessionLockEntries(), before + 1);
    session->UnlockSession();
    session->UnlockSession();
    EXPECT_EQ(session->LockCount(), 1);
    session->UnlockSession();
    EXPECT_EQ(session->LockCount(), 0);
    // Released: another thread enters at once.
    bool entered = false;
    // The attempt has to come from another thread, as a recursive lock would let the holding
    // thread in again and prove nothing. The thread that got the lock also gives it back, because
    // a lock must be released by its holder.
    std::thread other([&] {
        entered = SessionLock().try_lock();
        if (entered) SessionLock().unlock();
    });
    // Joining first makes the plain bool readable here without a race.
    other.join();
    EXPECT_TRUE(entered);
}

TEST_F(SessionList, TwoThreadsWithSessionsOfTheirOwnOpenOneFileAtOnce) {
    {
        // The file is made in a scope of its own, so the making component is gone before the
        // threads open the file.
        TQR4Database maker(nullptr);
        maker.SetDatabaseFileNameAnsi(PathOf("shared.qr4"));
        maker.CreateDatabase();
    }
    std::atomic<int> opened{0};
    // Each thread writes only the element of its own index, so the vector needs no lock. The
    // shared counter above is atomic because both threads raise it.
    std::vector<std::string> failures(2);
    auto work = [&](int Index) {
        // An exception that leaves a thread function ends the whole process, so it is turned into
        // text that the main thread can compare.
        try {
            auto* session = new TQR4Session(nullptr);
            std::unique_ptr<TQR4Session> owned(session);
            // The names must differ, Thread0 and Thread1, because the session list refuses
            // duplicates.
            session->SetSessionName("Thread" + std::to_string(Index));
            for (int i = 0; i < 50; ++i) {
                TQR4Database database(nullptr);
                // The database has no owner and finds its thread's session by this name. Without
                // it both threads would share the default session.
                database.SetSessionName(session->SessionName());
                database.SetDatabaseFileNameAnsi(PathOf("shared.qr4"));
                // Both threads hold the same file open at overlapping times, which an exclusive
                // open would not allow.
                database.SetExclusive(false);
                database.LockParams().SetLockParams({2000, 1});
                database.Open();
                std::vector<std::string> tables;
                database.GetTablesList(&tables);
                ++opened;
                database.Close();
            }
        } catch (const std::exception& e) {
            failures[static_cast<size_t>(Index)] = e.what();
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
    // Two threads of 50 rounds each give 100. The count of 1 below shows that both thread sessions
    // left the list when they were deleted.
    EXPECT_EQ(opened, 100);
    EXPECT_EQ(Sessions()->Count(), 1);
}

// ---- Names -----------------------------------------------------------------------------

TEST_F(SessionNames, NameRulesRaiseTheSessionsMessages) {
    platform::TComponent owner(nullptr);
    auto* first = new TQR4Session(&owner);
    first->SetName(u"Session1");
    first->SetSessionName("A");
    // This session has no owner to free it, so the smart pointer does. The first one is freed by
    // its owner.
    auto* loose = new TQR4Session(nullptr);
    std::unique_ptr<TQR4Session> looseOwner(loose);

    struct Case {
        const char* Name;
        std::function<void()> Action;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {"duplicate name", [&] { loose->SetSessionName("A"); }, "Duplicate session name 'A'"},
        {"duplicate in another case", [&] { loose->SetSessionName("a"); }, "Duplicate session name 'a'"},
        {"activation without a name", [&] { loose->Open(); }, "Session name missing"},
    };
    // The first two cases show that names are compared without regard to case, while the message
    // repeats the name as it was typed. The third opens a session that still has no name.
    for (const Case& c : cases) {
        const Raised raised = RaisedBy(c.Action);
        EXPECT_EQ(raised.Kind, "database") << c.Name;
        EXPECT_EQ(raised.Message, c.Message) << c.Name;
    }
    // A refused name is not stored, so the session is as nameless as before the attempts.
    EXPECT_EQ(loose->SessionName(), "");

    first->Open();
    const Raised active = RaisedBy([&] { first->SetSessionName("C"); });
    // The message starts with the component name Session1, not with the session name A.
    EXPECT_EQ(active.Message, "Session1: Cannot perform this operation on an active session");
    first->Close();
}

TEST_F(SessionNames, AutomaticNamesTakeTheLowestFreeNumberAndGuardTheOwner) {
    platform::TComponent owner(nullptr);
    auto* session = new TQR4Session(&owner);
    session->SetName(u"Session1");
    session->SetAutoSessionName(true);
    // The automatic name is the component name, an underscore and a number, so the component name
    // has to be set first.
    EXPECT_EQ(session->SessionName(), "Session1_1");

    const Raised modify = RaisedBy([&] { session->SetSessionName("X"); });
    EXPECT_EQ(modify.Kind, "database");
    EXPECT_EQ(modify.Message, "Session1: Cannot modify SessionName while AutoSessionName is enabled");

    // The constructor itself raises, so the new expression gives its memory back and no pointer is
    // left to delete. The two counts below show that neither the owner nor the session list kept a
    // trace of it.
    const Raised second = RaisedBy([&] { new TQR4Session(&owner); });
    EXPECT_EQ(second.Kind, "database");
    EXPECT_EQ(second.Message,
              "Cannot add a session to the form or data-module while session 'Session1' has AutoSessionName enabled");
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(Sessions()->Count(), 2);

    // A database component made on the owner joins the session.
    auto* database = new TQR4Database(&owner);
    EXPECT_EQ(database->Session(), session);
    EXPECT_EQ(database->SessionName(), "Session1_1");
    database->SetSessionName("Default");
    // Renaming the component rebuilds the automatic name with the same number, Renamed_1, and the
    // database on the same owner must show it too, whatever name was assigned to it just before.
    session->SetName(u"Renamed");
    EXPECT_EQ(session->SessionName(), "Renamed_1");
    EXPECT_EQ(database->SessionName(), "Renamed_1");

    // Another owner's automatic name takes the next free number; a number given back
    // is taken again.
    platform::TComponent other(nullptr);
    auto* next = new TQR4Session(&other);
    next->SetName(u"S");
    next->SetAutoSessionName(true);
    // The number is unique over all automatic names, whatever stands before it: Renamed_1 holds 1,
    // so the first name beginning with S gets 2.
    EXPECT_EQ(next->SessionName(), "S_2");
    // Switched off before the third session is made, because the owner would refuse a second
    // session otherwise, as shown above.
    session->SetAutoSessionName(false);
    auto* third = new TQR4Session(&owner);
    third->SetName(u"T");
    const Raised two = RaisedBy([&] { third->SetAutoSessionName(true); });
    EXPECT_EQ(two.Message,
              "T: Cannot enable AutoSessionName property with more than one session on a form or data-module");
    // Leaves the third session alone on its owner, which is what the automatic name requires. S_2
    // still exists, but number 1 is free again, so the result is T_1.
    delete session;
    third->SetAutoSessionName(true);
    EXPECT_EQ(third->SessionName(), "T_1");
}

// ---- Databases of a session ------------------------------------------------------------

TEST_F(SessionDatabases, OpenDatabaseOfAMissingFileGivesNilAndLeavesNothing) {
    TQR4Session* session = DefaultSession();
    const int32_t before = session->DatabaseCount();
    // A failed open is answered with null instead of an exception, and the reason is kept in the
    // session. The count taken before shows that no half-made database component stays behind.
    EXPECT_EQ(session->OpenDatabase(PathOf("nofile")), nullptr);
    EXPECT_EQ(session->DatabaseCount(), before);
    EXPECT_FALSE(session->LastOpenDatabaseError().empty());
}

TEST_F(SessionDatabases, OpeningAndClosingADatabaseLeavesTheSessionActive) {
    TQR4Session* session = DefaultSession();
    std::vector<std::pair<TQR4DatabaseEvent, TQR4Database*>> events;
    session->SetOnDBNotify([&](TQR4DatabaseEvent Event, TQR4Database* Database) { events.emplace_back(Event, Database); });
    {
        TQR4Database database(nullptr);
        database.SetDatabaseName("D1");
        database.SetInMemory(true);
        database.Open();
        EXPECT_TRUE(session->Active());
        database.Close();
        EXPECT_TRUE(session->Active());
        // Closing does not detach a database: it is still found in its session, and in another
        // case of letters.
        EXPECT_EQ(session->FindDatabase("d1"), &database);
    }
    // The last event comes from the end of the scope above, where the database is destroyed.
    // ASSERT is used because the lines below index into the list.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].first, dbAdd);
    EXPECT_EQ(events[1].first, dbOpen);
    EXPECT_EQ(events[2].first, dbClose);
    EXPECT_EQ(events[3].first, dbRemove);
    // The handler refers to the local list of events, while the default session outlives this test
    // body, so it is taken off here.
    session->SetOnDBNotify({});
}

TEST_F(SessionDatabases, TemporaryDatabasesAreMadeForUnknownNamesAndFreedWhenReleased) {
    TQR4Session* session = Sessions()->OpenSession("S");
    TQR4Database* database = session->OpenDatabase("MEMORY");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Temporary());
    EXPECT_TRUE(database->InMemory());
    EXPECT_FALSE(database->KeepConnection());
    // Each successful OpenDatabase adds a reference that one CloseDatabase gives back. The count
    // goes 1, 2, 1 and then 0, and at 0 the component is freed and the pointer must not be used
    // again.
    EXPECT_EQ(database->RefCount(), 1);
    EXPECT_EQ(session->OpenDatabase("memory"), database);  // found again: counted
    EXPECT_EQ(database->RefCount(), 2);
    std::vector<std::string> names;
    session->GetDatabaseNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"MEMORY"});
    session->CloseDatabase(database);
    EXPECT_EQ(session->DatabaseCount(), 1);
    session->CloseDatabase(database);  // the last release frees it
    EXPECT_EQ(session->DatabaseCount(), 0);

    TQR4Database* temporary = session->OpenDatabase("TEMP");
    ASSERT_NE(temporary, nullptr) << platform::WideToUtf8(session->LastOpenDatabaseError());
    EXPECT_FALSE(temporary->InMemory());
    // Gives the reference back without CloseDatabase. DropConnections must then leave the session
    // without databases.
    temporary->DecRefCount();
    session->DropConnections();
    EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(SessionDatabases, DatabaseNamingAnUnknownSessionIsRefusedOnOpen) {
    TQR4Database database(nullptr);
    database.SetInMemory(true);
    database.SetDatabaseName("MEMORY");
    database.SetSessionName("X");
    // Setting an unknown session name is accepted, as the session may be made later. The name is
    // looked up on opening, and the failure is an engine error with a code, unlike the naming
    // errors above.
    const Raised raised = RaisedBy([&] { database.Open(); });
    EXPECT_EQ(raised.Kind, "engine");
    EXPECT_EQ(raised.Code, 20002);
    EXPECT_EQ(raised.Message, "Invalid session name 'X' - Native error: 20002");
    EXPECT_FALSE(database.Connected());
}

TEST_F(SessionDatabases, DeactivationClosesDatabasesAndFreesTemporaryOnes) {
    TQR4Session* session = Sessions()->OpenSession("S");
    auto* kept = new TQR4Database(session);
    kept->SetDatabaseName("K");
    kept->SetInMemory(true);
    kept->Open();
    // This reference is never given back, so the session has to free the temporary database on
    // closing in spite of its count.
    ASSERT_NE(session->OpenDatabase("MEMORY"), nullptr);
    EXPECT_EQ(session->DatabaseCount(), 2);
    session->Close();
    // Of the two databases the temporary one is gone, while the one made by the test stays listed
    // and is merely disconnected.
    EXPECT_EQ(session->DatabaseCount(), 1);
    EXPECT_FALSE(kept->Connected());
    EXPECT_TRUE(DefaultSession()->Active());

    // A session going away closes the databases it leaves behind.
    auto* owned = new TQR4Session(nullptr);
    owned->SetSessionName("O");
    TQR4Database outside(nullptr);
    outside.SetSessionName("O");
    outside.SetInMemory(true);
    outside.SetDatabaseName("MEMORY");
    outside.Open();
    EXPECT_EQ(outside.Session(), owned);
    // The outside database is not owned by the session, only joined by name, so it survives. It
    // must be closed and lose both the session pointer and the name, or it would refer to a freed
    // object.
    delete owned;
    EXPECT_FALSE(outside.Connected());
    EXPECT_EQ(outside.Session(), nullptr);
    EXPECT_EQ(outside.SessionName(), "");
}

}  // namespace
}  // namespace qr4::components_test
