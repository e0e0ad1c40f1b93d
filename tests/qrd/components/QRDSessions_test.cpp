#include "qrd/components/QRDSessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <barrier>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ErrorOf;

// An owner of sessions, as a form or data module is.
std::unique_ptr<platform::TComponent> Owner() { return std::make_unique<platform::TComponent>(nullptr); }

// A session of Owner with the component name Name and AutoSessionName on.
TQRDSession* AutoSession(platform::TComponent& Owner, const std::u16string& Name) {
    auto* session = new TQRDSession(&Owner);
    session->SetName(Name);
    session->SetAutoSessionName(true);
    return session;
}

TEST(QRDSessions, AutoSessionNamesTakeTheLowestFreeNumber) {
    auto o1 = Owner(), o2 = Owner(), o3 = Owner(), o4 = Owner(), o5 = Owner();
    TQRDSession* s1 = AutoSession(*o1, u"S");
    TQRDSession* s2 = AutoSession(*o2, u"S");
    TQRDSession* s3 = AutoSession(*o3, u"S");
    EXPECT_EQ(s1->SessionName(), "S_1");
    EXPECT_EQ(s2->SessionName(), "S_2");
    EXPECT_EQ(s3->SessionName(), "S_3");

    // Turning it off gives the number back; the name stays until changed.
    s2->SetAutoSessionName(false);
    EXPECT_EQ(s2->SessionName(), "S_2");
    s2->SetSessionName("second");
    TQRDSession* s4 = AutoSession(*o4, u"S");
    EXPECT_EQ(s4->SessionName(), "S_2");

    // A destroyed session's number returns to the pool too.
    o1.reset();
    TQRDSession* s5 = AutoSession(*o5, u"S");
    EXPECT_EQ(s5->SessionName(), "S_1");

    // A renamed component renames its auto-named session.
    s5->SetName(u"T");
    EXPECT_EQ(s5->SessionName(), "T_1");
}

TEST(QRDSessions, OneOwnerWithAnAutoNamedSessionTakesNoOther) {
    auto owner = Owner();
    auto* first = new TQRDSession(owner.get());
    auto* second = new TQRDSession(owner.get());
    for (TQRDSession* session : {first, second}) {
        EXPECT_EQ(ErrorOf([&] { session->SetAutoSessionName(true); }),
                  std::make_pair(0, std::string("Cannot enable AutoSessionName property with more than one session "
                                                "on a form or data-module")));
        EXPECT_FALSE(session->AutoSessionName());
    }

    auto other = Owner();
    TQRDSession* a = AutoSession(*other, u"A");
    EXPECT_EQ(a->SessionName(), "A_1");
    const int32_t sessions = QRDMain::SessionList()->Count();
    EXPECT_EQ(ErrorOf([&] { new TQRDSession(other.get()); }),
              std::make_pair(0, std::string("Cannot add a session to the form or data-module while session 'A' has "
                                            "AutoSessionName enabled")));
    EXPECT_EQ(QRDMain::SessionList()->Count(), sessions);
    EXPECT_EQ(other->ComponentCount(), 1);
}

TEST(QRDSessions, NameRules) {
    auto x = std::make_unique<TQRDSession>(nullptr);
    x->SetSessionName("X");
    auto y = std::make_unique<TQRDSession>(nullptr);
    EXPECT_EQ(ErrorOf([&] { y->SetSessionName("x"); }),
              std::make_pair(0, std::string("Duplicate session name 'x'")));
    EXPECT_EQ(ErrorOf([&] { y->SetActive(true); }), std::make_pair(0, std::string("Session name missing")));
    EXPECT_FALSE(y->Active());

    auto owner = Owner();
    TQRDSession* automatic = AutoSession(*owner, u"Auto");
    EXPECT_EQ(ErrorOf([&] { automatic->SetSessionName("other"); }),
              std::make_pair(0, std::string("Auto: Cannot modify SessionName while AutoSessionName is enabled")));

    x->SetActive(true);
    EXPECT_TRUE(x->Active());
    EXPECT_TRUE(QRDMain::DefaultSession()->Active());  // activated first
    EXPECT_EQ(ErrorOf([&] { x->SetSessionName("Z"); }),
              std::make_pair(0, std::string("Cannot perform this operation on an active session")));
    EXPECT_EQ(ErrorOf([&] { x->SetAutoSessionName(true); }),
              std::make_pair(0, std::string("Cannot perform this operation on an active session")));
    EXPECT_EQ(x->SessionName(), "X");

    EXPECT_EQ(QRDMain::SessionList()->FindSession("x"), x.get());
    EXPECT_EQ(QRDMain::SessionList()->FindSession(""), QRDMain::DefaultSession());
    EXPECT_EQ(ErrorOf([] { QRDMain::SessionList()->GetSession("nosuch"); }),
              std::make_pair(20002, std::string("Invalid session name 'nosuch' - Native error: 20002")));

    // OpenSession finds or makes the session and activates it.
    TQRDSessionList* list = QRDMain::SessionList();
    std::unique_ptr<TQRDSession> opened(list->OpenSession("Opened"));
    EXPECT_TRUE(opened->Active());
    EXPECT_EQ(list->OpenSession("opened"), opened.get());
    std::vector<std::string> names;
    list->GetSessionNames(names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Default");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Opened"), 1);
}

TEST(QRDSessions, TokensAndTheCurrentSession) {
    auto session = std::make_unique<TQRDSession>(nullptr);
    session->SetSessionName("Tokens");
    TQRDSessionComponentManager* token = session->Handle();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(QRDMain::GetCurrentSessionManager(), token);
    EXPECT_EQ(QRDMain::SessionList()->CurrentSession(), session.get());
    QRDMain::SessionList()->SetCurrentSession(QRDMain::DefaultSession());
    EXPECT_EQ(QRDMain::SessionList()->CurrentSession(), QRDMain::DefaultSession());
    EXPECT_NE(QRDMain::GetCurrentSessionManager(), token);

    // A counted lock: the first makes the session current, the last lets go.
    session->LockSession(false);
    session->LockSession(true);
    EXPECT_EQ(QRDMain::GetCurrentSessionManager(), token);
    session->UnlockSession();
    session->UnlockSession();

    session->SetActive(false);
    EXPECT_EQ(QRDMain::GetCurrentSessionManager(), QRDMain::DefaultSession()->Handle());
}

TEST(QRDSessions, OpenDatabaseByName) {
    TQRDSession* session = QRDMain::DefaultSession();
    TQRDDatabase* memory = session->OpenDatabase("MEMORY", false, false);
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->InMemory());
    EXPECT_TRUE(memory->Connected());
    EXPECT_EQ(memory->RefCount(), 1);
    EXPECT_EQ(session->OpenDatabase("memory", true, false), memory);  // found again, case ignored
    EXPECT_EQ(memory->RefCount(), 2);
    session->CloseDatabase(memory);
    EXPECT_TRUE(memory->Connected());
    session->CloseDatabase(memory);  // KeepConnection is off for the components it makes
    EXPECT_FALSE(memory->Connected());
    delete memory;

    platform_test::TempFolder folder;
    const std::string text = folder / "text.qrd";
    std::ofstream(text) << "not a database at all, only some text";
    const int32_t count = session->DatabaseCount();
    EXPECT_EQ(session->OpenDatabase(folder / "missing.qrd", false, false), nullptr);
    EXPECT_EQ(session->DatabaseCount(), count);

    // A database component of that name whose file cannot be opened.
    auto named = components_test::DiskDatabase("broken", text);
    const int32_t withNamed = session->DatabaseCount();
    EXPECT_EQ(session->OpenDatabase("broken", false, false), nullptr);
    EXPECT_EQ(session->DatabaseCount(), withNamed);
    EXPECT_FALSE(named->Connected());
}

TEST(QRDSessions, DeactivationFreesTemporaryAndClosesOtherDatabases) {
    platform_test::TempFolder folder;
    const std::string path = folder / "disk.qrd";
    components_test::CreateComponentsDatabase(path);
    auto session = std::make_unique<TQRDSession>(nullptr);
    session->SetSessionName("Deactivated");
    auto* disk = new TQRDDatabase(session.get());
    disk->SetDatabaseName("disk");
    disk->SetDatabaseFileNameAnsi(path);
    disk->Open();
    TQRDDatabase* temporary = session->OpenDatabase("TEMP", false, true);
    ASSERT_NE(temporary, nullptr);
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_EQ(session->DatabaseCount(), 2);

    std::vector<std::string> names;
    session->GetDatabaseNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"disk", "TEMP"}));

    session->SetActive(false);
    EXPECT_EQ(session->DatabaseCount(), 1);
    EXPECT_EQ(session->Databases(0), disk);
    EXPECT_FALSE(disk->Connected());
}

TEST(QRDSessions, DropConnectionsFreesUnusedTemporaryDatabases) {
    auto session = std::make_unique<TQRDSession>(nullptr);
    session->SetSessionName("Dropping");
    TQRDDatabase* used = session->OpenDatabase("TEMP", false, true);
    ASSERT_NE(used, nullptr);
    used->SetKeepConnection(true);
    session->CloseDatabase(used);
    EXPECT_TRUE(used->Connected());  // kept
    EXPECT_EQ(session->DatabaseCount(), 1);
    session->DropConnections();
    EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST(QRDSessions, GetTableNamesOfADatabaseComponent) {
    platform_test::TempFolder folder;
    const std::string path = folder / "names.qrd";
    components_test::CreateComponentsDatabase(path);
    auto database = components_test::DiskDatabase("names", path);
    std::vector<std::u16string> names{u"stale"};
    QRDMain::DefaultSession()->GetTableNames("names", false, false, names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"customers", u"orders"}));
    EXPECT_TRUE(database->Connected());  // KeepConnection
    EXPECT_EQ(database->RefCount(), 0);
    database->SetKeepConnection(false);
    EXPECT_FALSE(database->Connected());
}

TEST(QRDSessions, DeactivatingTheDefaultSessionStopsTheEngine) {
    TQRDSession* session = QRDMain::DefaultSession();
    session->SetActive(true);
    EXPECT_TRUE(QRDMain::EngineStarted());
    session->SetActive(false);
    EXPECT_FALSE(QRDMain::EngineStarted());
    EXPECT_EQ(ErrorOf([] { QRDMain::GetCurrentSessionManager(); }),
              std::make_pair(20007, std::string("Database Engine is not initialized - Native error: 20007")));
    EXPECT_NE(session->Handle(), nullptr);  // activates again with a new token
    EXPECT_TRUE(QRDMain::EngineStarted());
}

// Threads that work in parallel, each through a session of its own, on one file.
TEST(QRDSessions, ThreadsWithSessionsOfTheirOwn) {
    platform_test::TempFolder folder;
    const std::string path = folder / "shared.qrd";
    components_test::CreateComponentsDatabase(path);
    constexpr int threads = 4;
    std::vector<std::string> failures(threads);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                try {
                    TQRDSession session(nullptr);
                    session.SetSessionName("Thread" + std::to_string(i));
                    auto* database = new TQRDDatabase(&session);
                    database->SetDatabaseName("shared");
                    database->SetDatabaseFileNameAnsi(path);
                    database->SetKeepConnection(false);
                    for (int round = 0; round < 20; ++round) {
                        database->Open();
                        if (!database->TableExists(u"orders")) failures[i] = "table missing";
                        session.CloseDatabase(database);
                        if (database->Connected()) failures[i] = "still connected";
                        session.LockSession(false);
                        if (QRDMain::GetCurrentSessionManager() != session.Token()) failures[i] = "not current";
                        session.UnlockSession();
                    }
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
    }
    for (int i = 0; i < threads; ++i) EXPECT_EQ(failures[i], "") << i;
}

// Two threads locking one session: the second waits until the first lets go, and an
// unlock by a thread that holds nothing changes nothing.
TEST(QRDSessions, OneSessionLockedFromTwoThreads) {
    TQRDSession* session = QRDMain::DefaultSession();
    std::atomic<bool> firstHolds{false}, secondHolds{false}, release{false};
    std::atomic<int> heldTogether{0};
    std::jthread first([&] {
        session->LockSession(false);
        firstHolds = true;
        while (!release) {
            if (secondHolds) ++heldTogether;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        session->UnlockSession();
    });
    while (!firstHolds) std::this_thread::yield();
    std::jthread second([&] {
        session->UnlockSession();  // holds nothing: ignored
        session->LockSession(false);
        secondHolds = true;
        session->UnlockSession();
    });
    for (int i = 0; i < 20 && !secondHolds; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(secondHolds.load());
    release = true;
    first.join();
    second.join();
    EXPECT_TRUE(secondHolds.load());
    EXPECT_EQ(heldTogether.load(), 0);
    // Nobody holds the lock afterwards.
    bool taken = false;
    std::jthread([&] {
        taken = QRDMain::SessionLock().try_lock();
        if (taken) QRDMain::SessionLock().unlock();
    }).join();
    EXPECT_TRUE(taken);
}

// A locale whose decimal separator is a comma.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(QRDSessions, VersionTextIgnoresTheLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    const char* previousC = std::setlocale(LC_NUMERIC, nullptr);
    const std::string savedC = previousC != nullptr ? previousC : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    const std::string text = QRDMain::CurrentVersionText();
    std::setlocale(LC_NUMERIC, savedC.c_str());
    std::locale::global(previous);
    EXPECT_EQ(text, "6.00 ");
}

#ifdef QRD_COMPONENTS_PEER
// The start-up in a fresh process: the token exists only once the default session
// was first used.
TEST(QRDSessionsStartup, TheFirstOpenStartsTheEngineThroughTheDefaultSession) {
    peer_test::PeerProcess peer{QRD_COMPONENTS_PEER};
    EXPECT_EQ(peer.Ask("token"), "error 20007 Database Engine is not initialized - Native error: 20007");
    EXPECT_EQ(peer.Ask("memory-open"), "ok 1");
    EXPECT_EQ(peer.Ask("token"), "ok 1 1");
    // The shut-down ends the sessions, the engine and the registry's objects, once.
    EXPECT_EQ(peer.Ask("shutdown"), "ok 0 0");
    EXPECT_EQ(peer.Ask("shutdown"), "ok 0 0");
    EXPECT_EQ(peer.Ask("token"), "error 20007 Database Engine is not initialized - Native error: 20007");
    EXPECT_EQ(peer.Ask("memory-open"), "error 0 no default session");
    EXPECT_EQ(peer.Ask("db-open /nonexistent/x.qrd shared"),
              "error 20007 Database Engine is not initialized - Native error: 20007");
    EXPECT_EQ(peer.Ask("quit"), "ok");
}
#endif

// A program may end with an in-memory database still holding tables: the shut-down at
// exit frees it while the engine's process-wide objects (the cache thread) still exist.
void LeaveAnInMemoryTableAndExit() {
    static TQRDDatabase* database = new TQRDDatabase(nullptr);
    database->SetDatabaseName("LeftAtExit");
    database->SetInMemory(true);
    database->Open();
    static TQRDTable* table = new TQRDTable(nullptr);
    table->SetInMemory(true);
    table->SetDatabaseName("LeftAtExit");
    table->SetTableName(u"t");
    table->FieldDefs().Add(u"id", platform::ftInteger);
    table->Open();
    table->Append();
    table->FieldByName(u"id")->SetAsInteger(1);
    table->Post();
    table->Close();
    database->Close();
    std::exit(0);
}

TEST(QRDSessionsAtExit, AnInMemoryDatabaseLeftAtExitIsFreedCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LeaveAnInMemoryTableAndExit(), ::testing::ExitedWithCode(0), "");
}

// Threads whose first calls into the components all come at once through the entries
// that take the session lock, in a fresh process that then exits: whichever runs the
// start-up, and the shut-down at exit after it, take the start-up lock before the session
// lock, so no thread holds the session lock while it waits for the start-up lock
// (ThreadSanitizer reports the opposite order as a potential deadlock; a thread caught
// in it at exit hangs the process).
void RaceTheFirstStartUpAndExit() {
    constexpr int Threads = 4;
    std::barrier start(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&start, i] {
            start.arrive_and_wait();
            try {
                if (i % 2 == 0)
                    (void)QRDMain::EngineStarted();
                else
                    (void)QRDMain::GetCurrentSessionManager();  // not started: raises
            } catch (...) {
            }
        });
    for (std::thread& thread : threads) thread.join();
    // An active default session: the shut-down at exit deactivates it under its locks.
    QRDMain::DefaultSession()->SetActive(true);
    std::exit(QRDMain::EngineStarted() ? 0 : 1);
}

TEST(QRDSessionsAtExit, FirstCallsOfSeveralThreadsAndTheShutDownAtExitTakeTheLocksInOneOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaceTheFirstStartUpAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qrd
