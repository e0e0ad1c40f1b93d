// The local session: finding and creating database objects in the registry, connecting
// and disconnecting, the questions about a database, and transactions.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// Checks how sessions attach to database objects kept in a registry of the process. A session
// finds or creates its object when it connects, sessions on one file share it, and the last
// disconnect frees a disk database's object. The tests follow this through FindDatabaseData and
// RegistryCount, while ErrorOf captures the code and text of a refusal. Transactions are checked
// through what remains: records are inserted, the session is disconnected or destroyed, and a new
// cursor counts what was kept.
class LocalSessionTest : public LocalTest {
protected:
    // The registered object of the file, nil when none.
    TQR4DatabaseData* DiskObject(const std::string& File) { return FindDatabaseData(false, false, File, u""); }

    void MakeFileWithTable(const std::string& File) {
        // The session ends with this function, so the file is closed again and each test decides
        // for itself who opens it.
        auto s = NewSession(File, true);
        CreateTable(*s, "T", {{"N", aftInteger}, {"NAME", aftString, 10}});
    }
};

TEST_F(LocalSessionTest, TwoSessionsOnOneFileShareOneObjectThatTheLastDisconnectFrees) {
    MakeFileWithTable(Path("db.qr4"));
    // One session uses the relative path and the other the full one. They get the same object only
    // if both spellings are recognised as the same file.
    const std::string relative = std::filesystem::relative(Path("db.qr4")).string();
    auto first = NewSession(relative);
    auto second = NewSession(Path("db.qr4"));
    EXPECT_EQ(first->DatabaseData(), second->DatabaseData());
    first->SetConnected(false);
    // An ASSERT, because the next line dereferences the object.
    ASSERT_NE(DiskObject(Path("db.qr4")), nullptr);
    EXPECT_TRUE(DiskObject(Path("db.qr4"))->PageManager() != nullptr) << "the file stays open for the second";
    second->SetConnected(false);
    EXPECT_EQ(DiskObject(Path("db.qr4")), nullptr);
}

TEST_F(LocalSessionTest, InMemorySessionsFindTheirDatabaseByNameAndRefuseTransactions) {
    const RaisedError onlyDisk{10831, WithCode("Cannot start transaction. Only disk databases are allowed for this", 10831)};
    auto memory = MemorySession("memory");
    ASSERT_NE(memory->DatabaseData(), nullptr);
    // The session was asked for as "memory", yet its database carries the name in capitals.
    EXPECT_EQ(memory->DatabaseData()->DatabaseName(), "MEMORY");
    EXPECT_EQ(ErrorOf([&] { memory->StartTransaction(); }), onlyDisk);

    auto m2 = NewSession("M2", false, false, true);
    // For an in-memory database, CreateDatabase registers the object but leaves the session
    // unconnected. Connecting afterwards must pick up that same object, not make another.
    m2->CreateDatabase();
    EXPECT_FALSE(m2->Connected());
    TQR4DatabaseData* registered = FindDatabaseData(true, false, "M2", u"");
    ASSERT_NE(registered, nullptr);
    m2->SetConnected(true);
    EXPECT_EQ(m2->DatabaseData(), registered);
    EXPECT_EQ(ErrorOf([&] { m2->StartTransaction(); }), onlyDisk);

    auto m3 = NewSession("M3", false, false, true);
    // The file name is set to something else to show that an in-memory database goes by its
    // database name, M3.
    m3->SetDatabaseFileName("F3");
    const size_t before = RegistryCount();
    m3->SetConnected(true);
    m3->SetConnected(false);
    m3->SetConnected(true);
    // Connecting, disconnecting and connecting again adds one object in total, not one per
    // connect.
    EXPECT_EQ(RegistryCount(), before + 1);
    EXPECT_EQ(m3->DatabaseData()->DatabaseName(), "M3");

    auto temp = std::make_unique<TQR4LocalSession>();
    temp->SetDatabaseName("TEMP");
    temp->SetTemporary(true);
    // A temporary database counts as existing even before the session connects.
    EXPECT_TRUE(temp->GetDatabaseExists());
    temp->SetConnected(true);
    EXPECT_EQ(ErrorOf([&] { temp->StartTransaction(); }), onlyDisk);
}

TEST_F(LocalSessionTest, TransactionCallsCheckTheirState) {
    MakeFileWithTable(Path("db.qr4"));
    auto s = NewSession(Path("db.qr4"));
    // Read from the database object, because the refusals quote its name.
    const std::string name = s->DatabaseData()->DatabaseName();
    s->StartTransaction();
    EXPECT_EQ(ErrorOf([&] { s->StartTransaction(); }),
              (RaisedError{10814, WithCode("Transaction already started in database '" + name + "'", 10814)}));
    s->Commit(false);
    EXPECT_FALSE(s->InTransaction());
    EXPECT_EQ(ErrorOf([&] { s->Commit(false); }),
              (RaisedError{10816, WithCode("Transaction is not started in database '" + name + "'", 10816)}));
    EXPECT_EQ(ErrorOf([&] { s->Rollback(); }),
              (RaisedError{10818, WithCode("Transaction is not started in database '" + name + "'", 10818)}));

    // Without a connection there is no database object to work on. The calls below share one text,
    // so the code tells which of them refused.
    auto unconnected = NewSession(Path("db.qr4"), false, false);
    struct Case {
        const char* Name;
        std::function<void()> Call;
        int32_t Code;
    };
    const std::vector<Case> cases = {
        {"StartTransaction", [&] { unconnected->StartTransaction(); }, 10813},
        {"Commit", [&] { unconnected->Commit(false); }, 10815},
        {"Rollback", [&] { unconnected->Rollback(); }, 10817},
        {"FlushFileBuffers", [&] { unconnected->FlushFileBuffers(); }, 11235},
        {"LoadDatabaseFromStream", [&] { platform::TMemoryStream m; unconnected->LoadDatabaseFromStream(m); }, 11230},
        {"SaveDatabaseToStream",
         [&] { platform::TMemoryStream m; unconnected->SaveDatabaseToStream(m, qcaNone, 0, 0); }, 11231},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Call), (RaisedError{c.Code, WithCode("Nil pointer occured", c.Code)})) << c.Name;
    // None of the refused calls may have connected the session along the way.
    EXPECT_FALSE(unconnected->Connected());
}

TEST_F(LocalSessionTest, CreateDatabaseRefusesAnOpenFileAndLeavesANewOneClosed) {
    MakeFileWithTable(Path("db.qr4"));
    auto open = NewSession(Path("db.qr4"));
    auto other = NewSession(Path("db.qr4"), false, false);
    // The file is already held by another session. The refusal must leave that session connected
    // and this one unconnected.
    EXPECT_EQ(ErrorOf([&] { other->CreateDatabase(); }),
              (RaisedError{20092, WithCode("Cannot create database. Database is already open", 20092)}));
    EXPECT_TRUE(open->Connected());
    EXPECT_FALSE(other->Connected());

    auto fresh = NewSession(Path("new.qr4"), false, false);
    fresh->CreateDatabase();
    EXPECT_TRUE(std::filesystem::exists(Path("new.qr4")));
    EXPECT_FALSE(fresh->Connected());
    // Creating a disk database leaves no object behind, unlike the in-memory M2 above, which stays
    // registered after CreateDatabase.
    EXPECT_EQ(DiskObject(Path("new.qr4")), nullptr);
}

TEST_F(LocalSessionTest, UnconnectedQuestionsBorrowTheObjectAndLeaveNothingBehind) {
    MakeFileWithTable(Path("db.qr4"));
    const size_t before = RegistryCount();
    auto s = NewSession(Path("db.qr4"), false, false);
    // These questions are answered for a session that never connects. The database object is
    // borrowed for each answer, so the registry count ends where it began.
    EXPECT_FALSE(s->IsDatabaseEncrypted());
    EXPECT_DOUBLE_EQ(s->GetFormatVersion(), 4.97);
    // The file consists of whole pages of 4096 bytes: 40960 bytes would be 10 pages.
    EXPECT_EQ(s->GetTotalPageCount(), std::filesystem::file_size(Path("db.qr4")) / 4096);
    EXPECT_FALSE(s->Connected());
    EXPECT_EQ(RegistryCount(), before);

    // The entry put in beforehand shows that the list is not even cleared when the database isn't
    // open.
    std::vector<std::string> list = {"untouched"};
    s->GetTablesList(list);
    EXPECT_EQ(list, std::vector<std::string>{"untouched"});
    // T does exist in the file, but no session has the database open. Once another session opens
    // it, the same question is answered with true.
    EXPECT_FALSE(s->TableExists("T"));
    EXPECT_EQ(RegistryCount(), before);

    auto open = NewSession(Path("db.qr4"));
    // The session count has to be unchanged after the question, so the borrowing session does not
    // stay attached to the shared object.
    const int32_t sessions = open->DatabaseData()->SessionsCount();
    EXPECT_TRUE(s->TableExists("T"));
    EXPECT_EQ(open->DatabaseData()->SessionsCount(), sessions);
    EXPECT_FALSE(s->Connected());
}

TEST_F(LocalSessionTest, AWrongPasswordLeavesTheSessionUnattached) {
    auto maker = NewSession(Path("enc.qr4"), false, false);
    maker->CryptoParams().CryptoAlgorithm = craRijndael_256;
    maker->CryptoParams().Password = "right";
    maker->CreateDatabase();
    const size_t before = RegistryCount();
    auto s = NewSession(Path("enc.qr4"), false, false);
    // All settings are copied and only the password is changed, so nothing else can be the cause
    // of the error.
    s->CryptoParams() = maker->CryptoParams();
    s->CryptoParams().Password = "wrong";
    EXPECT_EQ(ErrorOf([&] { s->SetConnected(true); }).Code, 10712);
    EXPECT_FALSE(s->Connected());
    // The failed connect must also remove the object it registered for the attempt.
    EXPECT_EQ(RegistryCount(), before);
}

TEST_F(LocalSessionTest, DisconnectingRollsBackAndClosesTheSessionsCursors) {
    MakeFileWithTable(Path("db.qr4"));
    auto s = NewSession(Path("db.qr4"));
    {
        Cursor c(*s, "T");
        c.Open();
        // Inserted before the transaction starts, so it survives. The second record is inserted
        // inside the transaction and is lost when the session disconnects, which leaves the count
        // of 1 below.
        ASSERT_EQ(c.InsertInt(1), 0);
        s->StartTransaction();
        ASSERT_EQ(c.InsertInt(2), 0);
        s->SetConnected(false);
        EXPECT_FALSE(c->FIsOpen);
        EXPECT_EQ(c->TableData(), nullptr);
    }
    s->SetConnected(true);
    Cursor again(*s, "T");
    again.Open();
    EXPECT_EQ(again.Count(), 1);
}

TEST_F(LocalSessionTest, TheLastDisconnectClosesAnOpenCursorFirst) {
    MakeFileWithTable(Path("db.qr4"));
    auto s = NewSession(Path("db.qr4"));
    // The cursor outlives the connection: disconnecting must close it before the database object
    // is freed, or it would keep a pointer to a freed table.
    Cursor c(*s, "T");
    c.Open();
    s->SetConnected(false);
    EXPECT_EQ(DiskObject(Path("db.qr4")), nullptr);
    EXPECT_FALSE(c->FIsOpen);
    // Closing again raises nothing, while asking for the record count reports a missing table.
    EXPECT_EQ(ErrorOf([&] { c->CloseTable(); }).Code, -1);
    EXPECT_EQ(ErrorOf([&] { c->GetRecordCount(); }),
              (RaisedError{10028, WithCode("Table not found, table name = T", 10028)}));
}

TEST_F(LocalSessionTest, DestroyingASessionInATransactionRollsBackWithoutRaising) {
    MakeFileWithTable(Path("db.qr4"));
    {
        auto s = NewSession(Path("db.qr4"));
        Cursor c(*s, "T");
        c.Open();
        s->StartTransaction();
        ASSERT_EQ(c.InsertInt(7), 0);
        // The cursor is destroyed at the end of the block, after the session, so its table is
        // closed first.
        c->CloseTable();
        EXPECT_NO_THROW(s.reset());
    }
    EXPECT_EQ(DiskObject(Path("db.qr4")), nullptr);
    auto s = NewSession(Path("db.qr4"));
    Cursor c(*s, "T");
    c.Open();
    // The record 7 was inserted in the unfinished transaction, so a new session finds the table
    // empty.
    EXPECT_EQ(c.Count(), 0);
}

}  // namespace
}  // namespace qr4::local_test
