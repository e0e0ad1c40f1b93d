// The disk database object: a new database's file, sessions and their ids, the table
// list under its lock, questions on the file, and databases appended to executables.

#include "qrd/storage/tables/QRDDiskDatabaseData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "qrd/foundation/QRDConst.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::Error;
using tables_test::ErrorOf;

// Gives each test a running storage layer, a temporary folder of its own and a database path in
// it. The tests create the file with Make and then open it through separate database objects, so
// what they see comes from the file.
class DiskDatabase : public ::testing::Test {
protected:
    void SetUp() override { StartUpStorageTables(); }
    void TearDown() override { ShutDownStorageTables(); }

    // Builds a session that is set up but not connected. The caller owns it and passes a raw
    // pointer to the database object, so it has to outlive its connection. An empty file name
    // means the fixture's database.
    std::unique_ptr<core_test::TSessionDouble> Session(bool exclusive = true, const std::string& file = "") {
        auto s = std::make_unique<core_test::TSessionDouble>();
        s->SetDatabaseFileName(file.empty() ? path : file);
        s->SetExclusive(exclusive);
        // The first value is the session limit and the last the random search retry count, as the
        // checks after a connect show.
        s->Options() = TQRDOptions{100, 4096, 8, 5};
        s->LockParams() = TQRDLockParams{1000, 1};
        return s;
    }
    // A new database made by a database object of its own.
    void Make(uint32_t maxSessions = 100, const std::string& password = "") {
        auto s = Session();
        s->Options().MaxSessionCount = maxSessions;
        // Without a password the crypto parameters stay at their defaults and the file is made
        // unencrypted.
        if (!password.empty()) {
            s->CryptoParams().CryptoAlgorithm = craRijndael_256;
            s->CryptoParams().CryptoMode = qcmCBC;
            s->CryptoParams().SetPassword(password);
        }
        // The maker ends with this method, so a test's own database object shares no state with
        // it.
        TQRDDiskDatabaseData maker;
        maker.CreateDatabase(s.get());
    }

    platform_test::TempFolder folder;
    // Built from the folder, so it must stay declared after it.
    std::string path = folder / "db.qrd";
};

TEST_F(DiskDatabase, ANewDatabaseHoldsItsDirectoryAndEmptyFiles) {
    Make();
    const Bytes file = disk_test::ReadFileBytes(path);
    EXPECT_EQ(file.size(), 29005u);
    // The table list's header ends at 322 and the stored functions' header takes the next eight
    // bytes. Both are zero while the database is empty.
    EXPECT_EQ(disk_test::Slice(file, 310, 12), Bytes(12, 0));
    EXPECT_EQ(disk_test::Slice(file, 322, 8), Bytes(8, 0));
    auto manager = disk_test::OpenDatabase(path);
    TQRDSystemDirectory directory(manager.get());
    directory.LoadDirectory();
    // The directory is three records of five bytes. The second and third begin with 5 and 6 in
    // little-endian order, the numbers under which the next two checks read the table list and the
    // stored functions, both still empty.
    EXPECT_EQ(tables_test::InternalFileData(manager.get(), QRDPageTypeSystemDirectory, 3),
              core_test::Hex("04 00 00 00 02 05 00 00 00 01 06 00 00 00 03"));
    EXPECT_EQ(tables_test::InternalFileData(manager.get(), QRDPageTypeTableList, 5), Bytes());
    EXPECT_EQ(tables_test::InternalFileData(manager.get(), QRDPageTypeStoredFunctions, 6), Bytes());
}

TEST_F(DiskDatabase, ExclusiveSessionIdsStartAtOneAndAreReused) {
    Make();
    TQRDDiskDatabaseData db;
    auto a = Session(), b = Session(), c = Session();
    db.ConnectSession(a.get());
    db.ConnectSession(b.get());
    EXPECT_EQ(a->SessionID(), 1);
    EXPECT_EQ(b->SessionID(), 2);
    EXPECT_EQ(a->Options().MaxSessionCount, 100u);
    EXPECT_EQ(a->Options().RandomSearchRetryCount, 5u);
    db.DisconnectSession(a.get());
    // Id 1 is free again while 2 is still held, so the new session gets 1 and not 3.
    db.ConnectSession(c.get());
    EXPECT_EQ(c->SessionID(), 1);
    db.DisconnectSession(b.get());
    db.DisconnectSession(c.get());
    // The file is closed with the last session, and the object then has no page manager.
    EXPECT_EQ(db.DiskPageManager(), nullptr);
}

// A session that sets no search count for room (0) gets the default one: with none every
// new or moved record would take a fresh page.
TEST_F(DiskDatabase, ASessionWithoutASearchCountGetsTheDefault) {
    Make();
    TQRDDiskDatabaseData db;
    auto a = Session();
    a->Options().RandomSearchRetryCount = 0;
    db.ConnectSession(a.get());
    // The default is written back to the session as well as to the database's own options.
    EXPECT_EQ(a->Options().RandomSearchRetryCount, QRDDefaultRandomSearchRetryCount);
    EXPECT_EQ(db.Options().RandomSearchRetryCount, QRDDefaultRandomSearchRetryCount);
    db.DisconnectSession(a.get());
}

TEST_F(DiskDatabase, SharedSessionIdsAreSlotsAndTheSlotCountIsTheLimit) {
    // The database is made with a single session slot, so the first shared session already uses up
    // the limit. Shared ids count from 0, unlike exclusive ones, which start at 1.
    Make(1);
    TQRDDiskDatabaseData db;
    auto a = Session(false), b = Session(false);
    db.ConnectSession(a.get());
    EXPECT_EQ(a->SessionID(), 0);
    const auto refused = ErrorOf([&] { db.ConnectSession(b.get()); });
    EXPECT_EQ(refused.Code, 10842);
    // The refused session must not be counted, or the database would not close when the first one
    // leaves.
    EXPECT_EQ(db.SessionsCount(), 1);
    // Another process's database object is refused as well.
    TQRDDiskDatabaseData other;
    // A second object knows nothing of the first one's session list, so this refusal shows that
    // the slot is taken in the file itself.
    EXPECT_EQ(ErrorOf([&] { other.ConnectSession(b.get()); }).Code, 10842);
    // A refused first connect must also close the file it opened.
    EXPECT_EQ(other.DiskPageManager(), nullptr);
    db.DisconnectSession(a.get());
    db.ConnectSession(b.get());
    // The slot is usable again after the disconnect, and the two earlier refusals left nothing
    // behind in the session or the file.
    EXPECT_EQ(b->SessionID(), 0);
    db.DisconnectSession(b.get());
}

TEST_F(DiskDatabase, SharedSessionsTakeSlotsInOrder) {
    Make();
    TQRDDiskDatabaseData db;
    auto a = Session(false), b = Session(false);
    db.ConnectSession(a.get());
    db.ConnectSession(b.get());
    EXPECT_EQ(a->SessionID(), 0);
    EXPECT_EQ(b->SessionID(), 1);
    db.DisconnectSession(a.get());
    db.DisconnectSession(b.get());
}

TEST_F(DiskDatabase, SessionsConnectingAtOnceNeverShareAnId) {
    Make();
    TQRDDiskDatabaseData db;
    // Stays connected for the whole test so that the session count does not fall to zero and the
    // file is not closed and reopened between the threads' connects.
    auto keeper = Session();
    db.ConnectSession(keeper.get());
    std::mutex lock;
    std::set<int32_t> connected{keeper->SessionID()};
    std::atomic<int> clashes{0};
    {
        // The threads join at the end of this block, so the clash count is final when it is
        // checked.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    auto s = Session();
                    db.ConnectSession(s.get());
                    {
                        std::lock_guard guard(lock);
                        // An id already in the set belongs to a session that is still connected,
                        // which counts as a clash.
                        if (!connected.insert(s->SessionID()).second) ++clashes;
                    }
                    {
                        std::lock_guard guard(lock);
                        // The id has to leave the set before the disconnect. Afterwards another
                        // thread could receive the freed id and insert it first, which would count
                        // as a clash that never happened.
                        connected.erase(s->SessionID());
                    }
                    db.DisconnectSession(s.get());
                }
            });
    }
    EXPECT_EQ(clashes, 0);
    db.DisconnectSession(keeper.get());
}

TEST_F(DiskDatabase, ReconnectingReadsTheListAgain) {
    Make();
    TQRDDiskDatabaseData db;
    auto s = Session(false);
    db.ConnectSession(s.get());
    // This makes the object read the still empty list, so a copy kept over the disconnect would
    // give the wrong answer after the reconnect.
    EXPECT_FALSE(db.TableExists(s.get(), u"T"));
    db.DisconnectSession(s.get());
    {
        // Another process adds a table meanwhile.
        auto manager = disk_test::OpenDatabase(path, false);
        TQRDTableListFile list(manager.get());
        // Opens the table list under its number 5, the one the directory of a new database gives
        // it.
        list.OpenFile(5);
        list.Load();
        TQRDTableListItem item;
        item.TableNameCRC = GetNameCRC(u"T", true);
        list.CreateTable(item, TQRDTableState{}, u"T", u"comment");
        list.SaveTableState(item, TQRDTableState{});
        list.Save();
    }
    db.ConnectSession(s.get());
    EXPECT_TRUE(db.TableExists(s.get(), u"T"));
    EXPECT_EQ(db.GetTableComment(u"T"), u"comment");
    db.DisconnectSession(s.get());
}

TEST_F(DiskDatabase, ViewsCommentsAndStatesUnderTheTableListLock) {
    Make();
    TQRDDiskDatabaseData db;
    auto s = Session();
    db.ConnectSession(s.get());
    // The list is loaded, changed and saved while the lock is held, so the change builds on the
    // current list and is stored before others can take the lock.
    ASSERT_TRUE(db.InternalLockTableList(true));
    db.TableListFile()->Load();
    TQRDTableListItem item;
    item.TableNameCRC = GetNameCRC(u"T", true);
    TQRDTableState state;
    state.TableState = 42;
    db.TableListFile()->CreateTable(item, state, u"T", u"");
    db.SaveTableState(item, state);
    db.TableListFile()->Save();
    ASSERT_TRUE(db.InternalUnlockTableList());

    // Remembers the list's state number, to show below that a refused creation writes nothing.
    const uint32_t before = db.TableListFile()->Header().State;
    TQRDObjectNameArray none;
    EXPECT_EQ(ErrorOf([&] {
                  // The lower-case name collides with table T: names are compared without regard
                  // to case, and views share them with tables.
                  db.CreateView(s.get(), u"t", new TQRDViewDef(u"t", u"select 1", none, nullptr, false, u""));
              }),
              Error(12568, "Table 't' already exists"));
    TQRDTLHeader header;
    // Reads the header through the page manager instead of the loaded list, so it shows what is
    // stored.
    db.DiskPageManager()->ReadTLHeader(header);
    EXPECT_EQ(header.State, before);

    db.CreateView(s.get(), u"V", new TQRDViewDef(u"V", u"select 1", none, nullptr, false, u"v comment"));
    EXPECT_TRUE(db.TableExists(s.get(), u"v"));
    // The caller owns the view definition that is returned, hence the smart pointer.
    std::unique_ptr<TQRDViewDef> found(db.FindView(s.get(), u"V"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Comment, u"v comment");
    db.SetTableComment(u"T", u"t comment");
    EXPECT_EQ(db.GetTableComment(u"T"), u"t comment");
    // Changing the comment leaves the table's state of 42 as it was.
    EXPECT_EQ(db.GetTableState(u"T").TableState, 42u);
    // An unknown name gives an empty state and raises no error, so a caller cannot tell it from a
    // table whose state is zero.
    const TQRDTableState unknown = db.GetTableState(u"nothing");
    EXPECT_EQ(unknown.TableState, 0u);
    EXPECT_EQ(unknown.LastModificationDate, 0.0);
    TQRDWideStringList names;
    db.GetTablesList(s.get(), &names);
    // Each name ends with a line break, the last one too, and a view is listed like a table.
    EXPECT_EQ(names.GetText(), u"T\r\nV\r\n");
    EXPECT_EQ(db.GetTablesInfo(true).size(), 2u);
    db.DropView(s.get(), u"V", false);
    EXPECT_FALSE(db.TableExists(s.get(), u"V"));
    db.DisconnectSession(s.get());
}

// The table list of a file no session has open is read from the file itself, with
// the asking session's crypto parameters; the object stays closed.
TEST_F(DiskDatabase, TableExistsOnAnEncipheredFileThatIsNotOpen) {
    Make(100, "secret");
    auto s = Session(false);
    // Only the password is set. The algorithm and mode chosen when the database was made are not
    // repeated here.
    s->CryptoParams().SetPassword("secret");
    {
        TQRDDiskDatabaseData writer;
        writer.ConnectSession(s.get());
        TQRDObjectNameArray none;
        writer.CreateView(s.get(), u"V", new TQRDViewDef(u"V", u"select 1", none, nullptr, false, u""));
        writer.DisconnectSession(s.get());
    }
    TQRDDiskDatabaseData db;
    EXPECT_TRUE(db.TableExists(s.get(), u"v"));
    EXPECT_FALSE(db.TableExists(s.get(), u"T"));
    EXPECT_EQ(db.DiskPageManager(), nullptr);
    // A wrong password raises an error. An answer of false would look like a missing table.
    s->CryptoParams().SetPassword("wrong");
    EXPECT_EQ(ErrorOf([&] { db.TableExists(s.get(), u"V"); }).Code, 10712);  // the wrong password
    EXPECT_EQ(db.DiskPageManager(), nullptr);
}

TEST_F(DiskDatabase, QuestionsOnAFileThatIsNotOpen) {
    Make(100, "secret");
    TQRDDiskDatabaseData db;
    auto s = Session();
    // These three answers need no password, although the database is encrypted, and the file is
    // closed again after them.
    EXPECT_EQ(db.GetFormatVersion(s.get()), 6.0);
    EXPECT_EQ(db.GetTotalPageCount(s.get()), 7);
    EXPECT_TRUE(db.IsDatabaseEncrypted(s.get()));
    EXPECT_EQ(db.DiskPageManager(), nullptr);
    s->CryptoParams().SetPassword("secret");
    EXPECT_TRUE(db.IsCryptoParamsValid(s.get()));
    // The check also fills in the algorithm that the session did not set, taking it from the file.
    EXPECT_EQ(s->CryptoParams().CryptoAlgorithm, craRijndael_256);
    s->CryptoParams().SetPassword("wrong");
    EXPECT_FALSE(db.IsCryptoParamsValid(s.get()));
    // The right password has to be set again, since the failed check left the session with the
    // wrong one and it is about to connect.
    s->CryptoParams().SetPassword("secret");
    db.ConnectSession(s.get());
    EXPECT_TRUE(db.IsDatabaseEncrypted(s.get()));
    db.DisconnectSession(s.get());

    auto missing = Session(true, folder / "missing.qrd");
    // For a missing file the crypto parameters count as valid, so this answer alone does not prove
    // that a database exists; the next question does.
    EXPECT_TRUE(db.IsCryptoParamsValid(missing.get()));
    EXPECT_FALSE(db.IsQuorandelDatabaseFile(missing.get()));
    EXPECT_TRUE(db.IsQuorandelDatabaseFile(s.get()));

    const std::string text = folder / "text.txt";
    // The file is 5000 bytes of text, so the refusals below come from its content and not from its
    // being empty.
    disk_test::WriteFileBytes(text, Bytes(5000, 'x'));
    auto notADatabase = Session(true, text);
    TQRDDiskDatabaseData other;
    EXPECT_FALSE(other.IsDatabaseEncrypted(notADatabase.get()));
    EXPECT_EQ(other.DiskPageManager(), nullptr);
    EXPECT_FALSE(other.IsQuorandelDatabaseFile(notADatabase.get()));
    EXPECT_EQ(ErrorOf([&] { other.ConnectSession(notADatabase.get()); }).Code, 11289);
}

TEST_F(DiskDatabase, AVersion5_0FileOpensWithoutAStoredFunctionCatalog) {
    // Such a file has no stored-function header: its locked bytes follow the
    // table list's header at 322 and its pages start 8 bytes earlier.
    Make();
    Bytes file = disk_test::ReadFileBytes(path);
    const double version = 5.0;
    // The format version is a double at offset 4, and overwriting its eight bytes turns the file
    // into a 5.0 one.
    std::memcpy(file.data() + 4, &version, sizeof version);
    // Removing these eight bytes moves all that follows forward, which gives the older layout.
    file.erase(file.begin() + 322, file.begin() + 330);
    disk_test::WriteFileBytes(path, file);

    TQRDDiskDatabaseData db;
    auto s = Session();
    EXPECT_EQ(db.GetFormatVersion(s.get()), 5.0);
    db.ConnectSession(s.get());
    // The table list still works on the old format; only the stored function operations are
    // refused.
    EXPECT_FALSE(db.TableExists(s.get(), u"T"));
    const std::string text =
        "Error - Stored Function Manager is not created. Probably you are using old database format (before "
        "v.5.10). Try to repair the database file. ClassName = TQRDDiskDatabaseData, DatabaseName = '" +
        path + "', DatabaseNameUnicode = '', InMemory = False";
    // The operations raise the same text but each with its own code, so a code identifies the call
    // that failed.
    struct Row {
        const char* Operation;
        int32_t Code;
        std::function<void()> Call;
    };
    std::vector<std::u16string> names;
    std::u16string sql;
    const std::vector<Row> rows = {
        {"CreateStoredFunction", 12006, [&] { db.CreateStoredFunction(s.get(), u"CREATE FUNCTION F() RETURN 1"); }},
        {"DropStoredFunction", 12007, [&] { db.DropStoredFunction(s.get(), u"F"); }},
        {"AlterStoredFunction", 12208, [&] { db.AlterStoredFunction(s.get(), u"F", u"CREATE FUNCTION F()"); }},
        {"AlterStoredFunctionRename", 12224, [&] { db.AlterStoredFunctionRename(s.get(), u"F", u"G"); }},
        {"FindStoredFunction", 12009, [&] { (void)db.FindStoredFunction(u"F"); }},
        {"GetStoredFunctionByName", 12476, [&] { (void)db.GetStoredFunctionByName(u"F", s.get()); }},
        {"GetStoredFunctions", 12010, [&] { db.GetStoredFunctions(&names, nullptr, true); }},
        {"ExportStoredFunctionsToSQL", 12138, [&] { db.ExportStoredFunctionsToSQL(sql); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Operation);
        EXPECT_EQ(ErrorOf(row.Call), Error(row.Code, text));
    }
    db.DisconnectSession(s.get());
    // The file keeps its version and gets no catalog header.
    const Bytes after = disk_test::ReadFileBytes(path);
    // Connecting and disconnecting must not upgrade the file: the version bytes stay at 5.0 and
    // the eight removed bytes are not put back.
    EXPECT_EQ(disk_test::Slice(after, 4, 8), disk_test::Slice(file, 4, 8));
    EXPECT_EQ(after.size(), file.size());
}

TEST_F(DiskDatabase, CryptoParamsWithARawKeyKeepTheSessionsVectorSize) {
    // A database enciphered with a raw key and a 16-byte vector, no password.
    const auto keyed = [&](uint8_t keyStart, uint16_t vectorSize) {
        // Fills the key with 32 consecutive values from the given start. Starts 1 and 2 therefore
        // give keys that differ in each byte, while the vector stays the same.
        auto s = Session();
        s->CryptoParams().CryptoAlgorithm = craRijndael_256;
        s->CryptoParams().CryptoMode = qcmCBC;
        for (int i = 0; i < 32; ++i) s->CryptoParams().KeyInfo.Key[i] = static_cast<uint8_t>(keyStart + i);
        s->CryptoParams().KeyInfo.KeySize = 32;
        for (int i = 0; i < vectorSize; ++i) s->CryptoParams().InitVector[i] = static_cast<uint8_t>(0xA0 + i);
        s->CryptoParams().InitVectorSize = vectorSize;
        // Set beside the vector and its size; the checks below expect the flag and the size to
        // survive the validity check.
        s->CryptoParams().UseInitVector = true;
        return s;
    };
    {
        auto maker = keyed(1, 16);
        TQRDDiskDatabaseData db;
        db.CreateDatabase(maker.get());
    }
    TQRDDiskDatabaseData db;
    auto right = keyed(1, 16);
    // The check writes parameters back into the session, as it does for the algorithm, so the
    // lines below confirm that the key size, the vector size and the vector flag are kept.
    EXPECT_TRUE(db.IsCryptoParamsValid(right.get()));
    EXPECT_EQ(right->CryptoParams().InitVectorSize, 16u);
    EXPECT_TRUE(right->CryptoParams().UseInitVector);
    EXPECT_EQ(right->CryptoParams().KeyInfo.KeySize, 32u);
    EXPECT_EQ(right->CryptoParams().CryptoAlgorithm, craRijndael_256);
    EXPECT_EQ(db.DiskPageManager(), nullptr);
    auto wrongKey = keyed(2, 16);
    // Only the key differs here, so the refusal is due to it and not to the vector. The vector
    // size survives a failed check too.
    EXPECT_FALSE(db.IsCryptoParamsValid(wrongKey.get()));
    EXPECT_EQ(wrongKey->CryptoParams().InitVectorSize, 16u);
    // The session keeps the answered parameters: it connects and reads its tables.
    db.ConnectSession(right.get());
    EXPECT_TRUE(db.IsDatabaseEncrypted(right.get()));
    EXPECT_EQ(right->CryptoParams().InitVectorSize, 16u);
    db.DisconnectSession(right.get());
}

TEST_F(DiskDatabase, FreeWithTheFileOpenRaises10499AndTheCryptoRecordIsWiped) {
    Make(100, "secret");
    std::vector<std::pair<std::string, bool>> seen;
    // Records what the crypto data looks like at its release: the password, and whether the
    // parameters equal a freshly made record.
    TQRDDiskDatabaseData::SetCryptoReleaseHook([&](const std::string& password, const TQRDCryptoInfo& params) {
        seen.emplace_back(password, params.SameAs(TQRDCryptoInfo{}));
    });
    auto s = Session();
    s->CryptoParams().SetPassword("secret");
    auto* db = new TQRDDiskDatabaseData();
    db->ConnectSession(s.get());
    // Free raises because a session is still connected, yet the release hook has run by then,
    // which gives the first of the two records.
    EXPECT_EQ(ErrorOf([&] { db->Free(); }), Error(10499, "Error - database file is not closed"));
    {
        // Opens the same file exclusively, which works only if the first object let go of it in
        // spite of the error.
        TQRDDiskDatabaseData second;
        second.ConnectSession(s.get());
    }  // destroyed with the file open: nothing raised
    // The hook is shared by all database objects and refers to the local vector, so it has to be
    // removed before the test ends.
    TQRDDiskDatabaseData::SetCryptoReleaseHook(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [password, zero] : seen) {
        EXPECT_EQ(password, "");
        EXPECT_TRUE(zero);
    }
}

TEST_F(DiskDatabase, ADatabaseAppendedToAnExecutableOpensWhereTheExecutableEnds) {
    Make();
    {
        TQRDDiskDatabaseData db;
        auto s = Session();
        db.ConnectSession(s.get());
        // The view marks the content, so that the combined file can later be shown to hold this
        // database.
        db.CreateView(s.get(), u"V", new TQRDViewDef(u"V", u"select 1", TQRDObjectNameArray(), nullptr, false, u""));
        db.DisconnectSession(s.get());
    }
    const std::string exe = folder / "program";
    // The length is not a multiple of 4096, so the database in the combined file starts at an
    // uneven offset.
    disk_test::WriteFileBytes(exe, Bytes(12345, 0x90));
    const std::string combined = folder / "combined";
    TQRDDiskDatabaseData db;
    auto s = Session();
    const Bytes database = disk_test::ReadFileBytes(path);
    // The target may be neither the database itself nor the executable. Both are refused with
    // 10104, and the checks after the loop show that neither file was changed.
    for (const std::string& target : {path, exe})
        EXPECT_EQ(ErrorOf([&] { db.MakeExeDatabase(s.get(), platform::Utf8ToWide(exe), platform::Utf8ToWide(target)); })
                      .Code,
                  10104)
            << target;
    EXPECT_EQ(disk_test::ReadFileBytes(path), database);
    EXPECT_EQ(disk_test::ReadFileBytes(exe).size(), 12345u);
    db.MakeExeDatabase(s.get(), platform::Utf8ToWide(exe), platform::Utf8ToWide(combined));
    // The result is the executable followed by the whole database, with nothing in between or
    // after it.
    EXPECT_EQ(disk_test::ReadFileBytes(combined).size(), 12345u + database.size());
    auto onCombined = Session(true, combined);
    TQRDDiskDatabaseData opened;
    opened.ConnectSession(onCombined.get());
    // The header offset equals the executable's length, 12345, and finding the view shows that
    // pages are read relative to it.
    EXPECT_EQ(opened.DiskPageManager()->OffsetToDBHeader(), 12345);
    EXPECT_TRUE(opened.TableExists(onCombined.get(), u"V"));
    opened.DisconnectSession(onCombined.get());
}

}  // namespace
}  // namespace qrd
