// The disk database: creating a file, opening it for the first session and closing it
// after the last, its end, the file questions, and the table list and locks.

#include "qr4/storage/tables/QR4DiskDatabaseData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/RecordingClock.h"
#include "tests/qr4/storage/tables/DiskDatabaseSupport.h"
#include "tests/qr4/storage/tables/TablesPeerProcess.h"

namespace qr4_tables_test {
namespace {

using qr4::DatabaseDataRegistry;
using qr4::TQR4DiskDatabaseData;
using qr4::test_support::Raised;

// ---- Creating a database ----------------------------------------------------------

TEST_F(DiskDatabaseTest, BytesOfANewDatabase) {
    // A plain new file is a 298-byte start followed by six pages of 4096 bytes, so page n begins
    // at 298 + n * 4096 and the size is 298 + 6 * 4096 = 24874.
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    const Bytes file = FileBytes(path);
    // The size is asserted, not just expected, because the loop below slices the file by fixed
    // offsets and would run past the end of a shorter one.
    ASSERT_EQ(file.size(), 24874u);
    const Bytes zeros8(8, 0);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The offsets follow from the page layout: 12586, 16682 and 20778 are the starts of pages 3, 4
    // and 5, and 338, 4434, 8530, 12626 and 16722 lie 40 bytes into pages 0 to 4, just after the
    // page header. The case at 16722 has nine given bytes and then zeros from 16731 up to 20778,
    // so it covers the rest of page 4.
    struct Case {
        size_t Offset;
        Bytes Expected;
    } cases[] = {
        {0, {0x51, 0x52, 0x53, 0x32, 0x26, 0x01, 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0x13,
             0x40, 0x00, 0x10, 0x08, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00}},
        {338, {0x3F}},
        {4434, {0x01}},
        {8530, {0x00}},
        {12586, join({{0x51, 0x52, 0x53, 0x50, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                      zeros8,
                      {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
                      zeros8})},
        {12626, {0x51, 0x52, 0x53, 0x46, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00}},
        {16682, join({{0x51, 0x52, 0x53, 0x50, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                      zeros8,
                      {0xFD, 0xFF, 0xFF, 0xFF},
                      Bytes(14, 0)})},
        {16722, join({{0x51, 0x52, 0x53, 0x46, 0x01, 0x00, 0x00, 0x00, 0x00}, Bytes(20778 - 16731, 0)})},
        {20778, join({{0x51, 0x52, 0x53, 0x50, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                      zeros8,
                      {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
                      zeros8,
                      {0x51, 0x52, 0x53, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00}})},
    };
    for (const auto& c : cases) {
        // Each case compares as many bytes as it lists, so bytes between the cases are left
        // unchecked.
        const Bytes actual(file.begin() + static_cast<std::ptrdiff_t>(c.Offset),
                           file.begin() + static_cast<std::ptrdiff_t>(c.Offset + c.Expected.size()));
        EXPECT_EQ(actual, c.Expected) << "offset " << c.Offset;
    }
}

// Creating a file and opening it are separate steps: CreateDatabase uses the session's settings
// but does not connect the session, so there is no page manager and the session count stays 0
// until a ConnectSession.
TEST_F(DiskDatabaseTest, CreateLeavesTheObjectClosed) {
    auto session = Session(Path("x.qr4"));
    TQR4DiskDatabaseData data;
    data.CreateDatabase(session.get());
    EXPECT_FALSE(data.IsOpen());
    EXPECT_EQ(data.PageManager(), nullptr);
    EXPECT_EQ(data.SessionsCount(), 0);
}

// A creation can be refused for its session count or for its cipher mode. Either way the path must
// be left free, so both cases can use the same file name in turn, and the object must end closed.
TEST_F(DiskDatabaseTest, RefusedCreationsLeaveNoFile) {
    struct Case {
        const char* Label;
        int32_t MaxSessions;
        uint8_t CryptoMode;
        int32_t Code;
    } cases[] = {
        {"no sessions", 0, qr4::qcmCBC, 11292},
        {"cipher mode 4", 1, 4, 10703},
    };
    for (const auto& c : cases) {
        const std::string path = Path("refused.qr4");
        auto session = Session(path, c.MaxSessions);
        session->CryptoParams().CryptoAlgorithm = qr4::craRijndael_128;
        session->CryptoParams().CryptoMode = c.CryptoMode;
        session->CryptoParams().SetPassword("pw");
        // The object is made with new because it ends itself through Free. Free raises on an open
        // object, so the code 0 expected from it below is a second proof that the refused creation
        // left nothing open.
        auto* data = new TQR4DiskDatabaseData;
        const auto e = Raised([&] { data->CreateDatabase(session.get()); });
        EXPECT_EQ(e.Code, c.Code) << c.Label << ": " << e.Message;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.Label;
        EXPECT_FALSE(data->IsOpen());
        EXPECT_EQ(Raised([&] { data->Free(); }).Code, 0);
    }
    // The message names the file and the bad value, and the same code appears once more at its end
    // as the native error.
    EXPECT_EQ(Raised([&] { Create(*Session(Path("none.qr4"), 0)); }).Message,
              "Cannot create database file '" + Path("none.qr4") +
                  "' due to error: invalid MaxSessionCount = 0 - Native error: 11292");
}

// The failing write is found by position, not assumed: one creation runs to completion and records
// the offsets it wrote, then an identical creation is made to fail at the write that hit page 5.
TEST_F(DiskDatabaseTest, ACreationWhoseWriteOfPage5FailsLeavesNothing) {
    const std::string path = Path("x.qr4");
    // A dry run finds which write puts page 5.
    qr4::TQR4DatabaseFile::FailWrite(0, 0);
    // This creation must match the second one in path and options, otherwise the position found in
    // its list of writes would point at a different write.
    CreatePlain(path);
    const std::vector<int64_t> writes = qr4::TQR4DatabaseFile::WritesLetPass();
    // The file goes before the second attempt, so that the later check for a missing file speaks
    // about that attempt alone.
    std::filesystem::remove(path);
    const int64_t page5 = 298 + 5 * 4096;
    int32_t n = 0;
    // FailWrite counts writes from 1, with 0 meaning that none fails, hence the + 1. If page 5 is
    // written more than once, the last of those writes is kept.
    for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i] == page5) n = static_cast<int32_t>(i) + 1;
    ASSERT_GT(n, 0);

    qr4::TQR4DatabaseFile::FailWrite(n, EIO);
    auto session = Session(path);
    auto* data = new TQR4DiskDatabaseData;
    EXPECT_NE(Raised([&] { data->CreateDatabase(session.get()); }).Code, 0);
    // The write to fail is static state shared by all database files, so it is switched off before
    // the checks; left set, it could strike a later test.
    qr4::TQR4DatabaseFile::FailWrite(0, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(data->IsOpen());
    EXPECT_EQ(Raised([&] { data->Free(); }).Code, 0);
}

// ---- Sessions and opening ---------------------------------------------------------

TEST_F(DiskDatabaseTest, AConnectedSessionReportsTheFilesOptions) {
    const std::string path = Path("x.qr4");
    CreatePlain(path, 100);
    const std::string sessions = Path("x.qr4");
    auto session = Session(path);
    // The session asks for values that differ from the file's. After the connect the session count
    // (100), the page size (4096) and the extent size (8) are the file's, while the retry count of
    // 33 is the session's own and survives.
    session->Options() = {1, 0, 0, 33};
    // A cipher mode set on a session that opens a plain file is replaced too: the connect resets
    // it to 0.
    session->CryptoParams().CryptoMode = qr4::qcmCBC;
    TQR4DiskDatabaseData* data = Connect(*session);
    EXPECT_EQ(session->Options().MaxSessionCount, 100);
    EXPECT_EQ(session->Options().PageSize, 4096);
    EXPECT_EQ(session->Options().ExtentPageCount, 8);
    EXPECT_EQ(session->Options().RandomSearchRetryCount, 33);
    EXPECT_EQ(session->CryptoParams().CryptoAlgorithm, qr4::craNone);
    EXPECT_EQ(session->CryptoParams().CryptoMode, 0);
    EXPECT_EQ(data->Options().MaxSessionCount, 100);
    EXPECT_EQ(session->SessionID(), 1);
    Disconnect(*session, data);
}

TEST_F(DiskDatabaseTest, ACipheredFileGivesItsChoiceAndModeToTheSession) {
    const std::string path = Path("x.qr4");
    auto maker = Session(path);
    maker->CryptoParams().CryptoAlgorithm = qr4::craBlowfish;
    maker->CryptoParams().CryptoMode = qr4::qcmCFB;
    maker->CryptoParams().SetPassword("secret");
    Create(*maker);
    auto session = Session(path);
    session->CryptoParams().CryptoAlgorithm = qr4::craBlowfish;
    session->CryptoParams().SetPassword("secret");
    session->CryptoParams().CryptoMode = qr4::qcmCFB;
    TQR4DiskDatabaseData* data = Connect(*session);
    EXPECT_EQ(session->CryptoParams().CryptoAlgorithm, qr4::craBlowfish);
    EXPECT_EQ(session->CryptoParams().CryptoMode, qr4::qcmCFB);
    Disconnect(*session, data);
}

// One object serves all the sessions of a file within the process, and a session id is reused as
// soon as its holder leaves.
TEST_F(DiskDatabaseTest, SessionsShareTheObjectAndTakeTheLowestFreeId) {
    const std::string path = Path("x.qr4");
    CreatePlain(path, 10);
    auto first = Session(path);
    auto second = Session(path);
    auto third = Session(path);
    TQR4DiskDatabaseData* data = Connect(*first);
    EXPECT_EQ(Connect(*second), data);
    EXPECT_EQ(first->SessionID(), 1);
    EXPECT_EQ(second->SessionID(), 2);
    // Ids 1 and 2 are taken here. This disconnect frees 1 while the second session keeps the
    // object alive, so the third session gets 1 and not 3.
    Disconnect(*first, data);
    ASSERT_EQ(DatabaseDataRegistry::Count(), 1);
    EXPECT_EQ(Connect(*third), data);
    EXPECT_EQ(third->SessionID(), 1);
    Disconnect(*second, data);
    Disconnect(*third, data);
}

// The object's life is tied to its sessions: it is in the registry from the first connect and is
// gone with the last disconnect. The pointer must not be used after that, so a later connect has
// to take the one it is given.
TEST_F(DiskDatabaseTest, TheLastDisconnectEndsTheObjectAndALaterConnectMakesANewOne) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    auto session = Session(path);
    TQR4DiskDatabaseData* data = Connect(*session);
    EXPECT_TRUE(data->IsOpen());
    EXPECT_EQ(DatabaseDataRegistry::Count(), 1);
    Disconnect(*session, data);
    EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
    // The lookup by path must miss as well, otherwise a later connect could be handed an object
    // that has ended.
    EXPECT_EQ(qr4::FindDatabaseData(false, false, path, u""), nullptr);
    TQR4DiskDatabaseData* again = Connect(*session);
    EXPECT_EQ(DatabaseDataRegistry::Count(), 1);
    EXPECT_TRUE(again->IsOpen());
    Disconnect(*session, again);
}

// Objects are matched by the identity of the open file and not by the text of its path. A match by
// text would give the symbolic link its own object for the same file.
TEST_F(DiskDatabaseTest, TheOpenFilesIdentityFindsTheObjectByAnyOfItsNames) {
    const std::string path = Path("x.qr4");
    CreatePlain(path, 10);
    std::filesystem::create_symlink(path, Path("link.qr4"));
    auto session = Session(path);
    TQR4DiskDatabaseData* data = Connect(*session);
    ASSERT_TRUE(data->HasFileIdentity());
    EXPECT_TRUE(data->FileIdentity().SameAs(platform::GetFileIdentity(path)));
    for (const std::string& name : {Path("link.qr4"), Path("./x.qr4"), path})
        EXPECT_EQ(qr4::FindDatabaseData(false, false, name, u""), data) << name;
    // A session through the link shares the object.
    auto viaLink = Session(Path("link.qr4"));
    // Id 2 shows that the session through the link was counted beside the first one, in the same
    // object.
    EXPECT_EQ(Connect(*viaLink), data);
    EXPECT_EQ(viaLink->SessionID(), 2);
    Disconnect(*viaLink, data);
    Disconnect(*session, data);
    EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
}

// A connect that fails part way must undo its opening: the object ends closed, with no session
// counted, and Free then raises nothing.
TEST_F(DiskDatabaseTest, AWrongPasswordLeavesTheObjectClosed) {
    const std::string path = Path("x.qr4");
    auto maker = Session(path);
    maker->CryptoParams().CryptoAlgorithm = qr4::craRijndael_128;
    maker->CryptoParams().CryptoMode = qr4::qcmCBC;
    maker->CryptoParams().SetPassword("right");
    Create(*maker);
    auto session = Session(path);
    session->CryptoParams().SetPassword("wrong");
    auto* data = new TQR4DiskDatabaseData;
    EXPECT_EQ(Raised([&] { data->ConnectSession(session.get()); }).Code, 10712);
    EXPECT_FALSE(data->IsOpen());
    EXPECT_EQ(data->SessionsCount(), 0);
    EXPECT_EQ(Raised([&] { data->Free(); }).Code, 0);
}

TEST_F(DiskDatabaseTest, AFileOfMode0444ConnectsReadOnly) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Permission bits do not bind root, so the file would open for writing and the test would
    // prove nothing. As root the connect is therefore made by a peer process that has first
    // changed to the user nobody.
    if (::geteuid() == 0) {
        // Root ignores permission bits: the connect runs in the peer as nobody.
        ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0711), 0);
        TablesPeerProcess peer;
        ASSERT_TRUE(peer.Valid());
        ASSERT_EQ(peer.Ask("nobody"), "ok");
        // The same call answers "ok rw" in the next test, where the file is writable; here the
        // mode of the file turns it into "ok ro".
        EXPECT_EQ(peer.Connect(path, true), "ok ro");
        EXPECT_EQ(peer.Ask("disconnect"), "ok");
        return;
    }
    auto session = Session(path);
    TQR4DiskDatabaseData* data = Connect(*session);
    // The session did not ask to be read-only: the connect sets this on the session when the file
    // cannot be opened for writing.
    EXPECT_TRUE(session->ReadOnly());
    Disconnect(*session, data);
}

// The writer is a separate process because sessions of one process would share a single object and
// not compete for the file.
TEST_F(DiskDatabaseTest, WhileAnotherProcessWritesOnlyAReadOnlyConnectSucceeds) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    TablesPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Connect(path, true), "ok rw");
    auto writer = Session(path);
    auto* data = new TQR4DiskDatabaseData;
    // The refused connect leaves the object closed, so the Free below is allowed and raises
    // nothing.
    EXPECT_EQ(Raised([&] { data->ConnectSession(writer.get()); }).Code, 30364);
    EXPECT_FALSE(data->IsOpen());
    data->Free();

    auto reader = Session(path);
    // Read-only has to be set before the connect, since the share of the file is decided when it
    // is opened.
    reader->SetReadOnly(true);
    TQR4DiskDatabaseData* opened = Connect(*reader);
    EXPECT_TRUE(opened->IsOpen());
    Disconnect(*reader, opened);
    EXPECT_EQ(peer.Ask("disconnect"), "ok");
}

// ---- The end of the object ----------------------------------------------------------

class DestroyHookScope {
public:
    // The hook is handed the object's cipher settings as the object is destroyed and notes whether
    // they equal freshly made ones, that is, whether key and password were cleared.
    explicit DestroyHookScope(std::vector<bool>* wiped) {
        TQR4DiskDatabaseData::SetDestroyHook(
            [wiped](const qr4::TQR4CryptoInfo& info) { wiped->push_back(info.SameAs(qr4::TQR4CryptoInfo())); });
    }
    // The hook is static and holds a pointer to the caller's vector, so it is removed before that
    // vector goes. Declare the vector first and the scope after it, as locals are destroyed in
    // reverse order.
    ~DestroyHookScope() { TQR4DiskDatabaseData::SetDestroyHook({}); }
};

// Free on an open object reports the error only after the whole end has run: the cipher settings
// are cleared, the file is closed and the registry entry is gone. A plain delete does the same
// work without raising.
TEST_F(DiskDatabaseTest, FreeOfAnOpenObjectDestroysItThenRaises10499) {
    const std::string path = Path("x.qr4");
    auto maker = Session(path);
    maker->CryptoParams().CryptoAlgorithm = qr4::craRijndael_128;
    maker->CryptoParams().SetPassword("pw");
    Create(*maker);
    for (bool throughFree : {true, false}) {
        std::vector<bool> wiped;
        DestroyHookScope hook(&wiped);
        auto session = Session(path);
        session->CryptoParams().CryptoAlgorithm = qr4::craRijndael_128;
        session->CryptoParams().SetPassword("pw");
        TQR4DiskDatabaseData* data = Connect(*session);
        ASSERT_TRUE(data->IsOpen());
        if (throughFree) {
            const auto e = Raised([&] { data->Free(); });
            EXPECT_EQ(e.Code, 10499);
            EXPECT_EQ(e.Message, "Error - database file is not closed - Native error: 10499");
        } else {
            delete data;
        }
        // Comparing with exactly one true checks two things: the hook ran once, and the settings
        // were already cleared at that moment.
        EXPECT_EQ(wiped, std::vector<bool>{true});
        EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
        // The file was closed: an exclusive open of it succeeds.
        qr4::TQR4DatabaseFile file;
        qr4::TQR4AccessMode access = qr4::amReadWrite;
        qr4::TQR4ShareMode share = qr4::smExclusive;
        // An exclusive open fails while another handle holds the file, so success here shows that
        // the destroyed object kept none.
        EXPECT_EQ(Raised([&] { file.OpenFile(path, u"", access, share); }).Code, 0);
        file.CloseFile();
    }
}

TEST_F(DiskDatabaseTest, LoadingADiskDatabaseFromAStreamIsAbstract) {
    TQR4DiskDatabaseData data;
    platform::TMemoryStream stream;
    try {
        data.LoadDatabaseFromStream(nullptr, stream);
        FAIL() << "no error";
    } catch (const platform::EAbstractError& e) {
        EXPECT_STREQ(e.what(), "Abstract method called: TQR4DiskDatabaseData.LoadDatabaseFromStream");
    }
}

// ---- Questions about the file ------------------------------------------------------

class FileQuestionsTest : public DiskDatabaseTest {
protected:
    // An enciphered file made with the password "right", or from a raw key.
    std::string Enciphered(const std::string& name, bool rawKey = false) {
        const std::string path = Path(name);
        auto maker = Session(path);
        Cipher(*maker, rawKey ? "" : "right");
        if (rawKey) {
            // Here the key is put straight into KeyInfo, 16 bytes of it in use, in place of one
            // that comes from a password. This is what lets the test below tell the two kinds of
            // enciphered file apart.
            maker->CryptoParams().KeyInfo.Key.fill(0x42);
            maker->CryptoParams().KeyInfo.KeySize = 16;
        }
        Create(*maker);
        return path;
    }
    static void Cipher(TSessionDouble& session, const std::string& password) {
        session.CryptoParams().CryptoAlgorithm = qr4::craRijndael_128;
        session.CryptoParams().CryptoMode = qr4::qcmCBC;
        session.CryptoParams().SetPassword(password);
    }
};

// These questions need no password: the sessions carry none, yet the enciphered files are
// recognised. A missing file answers false to both questions instead of raising, and a file made
// from a raw key is encrypted but not by password.
TEST_F(FileQuestionsTest, EncryptionOfTheFile) {
    const std::string plain = Path("plain.qr4");
    CreatePlain(plain);
    const std::string enciphered = Enciphered("enc.qr4");
    const std::string raw = Enciphered("raw.qr4", true);
    struct Case {
        std::string Path;
        bool Encrypted;
        bool ByPassword;
    } cases[] = {
        {Path("missing.qr4"), false, false},
        {plain, false, false},
        {enciphered, true, true},
        {raw, true, false},
    };
    for (const auto& c : cases) {
        TQR4DiskDatabaseData data;
        auto session = Session(c.Path);
        EXPECT_EQ(data.IsDatabaseEncrypted(session.get()), c.Encrypted) << c.Path;
        EXPECT_EQ(data.IsDatabaseEncryptedByPassword(session.get()), c.ByPassword) << c.Path;
        EXPECT_FALSE(data.IsOpen());
    }
    // A question about a missing file leaves the object closed; a connect then works.
    TQR4DiskDatabaseData* data = new TQR4DiskDatabaseData;
    auto session = Session(plain);
    auto missing = Session(Path("missing.qr4"));
    EXPECT_FALSE(data->IsDatabaseEncrypted(missing.get()));
    data->ConnectSession(session.get());
    EXPECT_TRUE(data->IsOpen());
    data->DisconnectSession(session.get());
    // The object was made here with new, and DisconnectSession alone does not free it; this call
    // does, now that no session is left.
    data->FreeIfNoSessionsConnected();
}

// False means just one thing here, a wrong password for an enciphered file. A plain file and a
// file that is no database both answer true, so true is no promise that a connect will work.
TEST_F(FileQuestionsTest, CryptoParamsValidity) {
    const std::string enciphered = Enciphered("enc.qr4");
    const std::string plain = Path("plain.qr4");
    CreatePlain(plain);
    const std::string notADatabase = Path("text.qr4");
    WriteFile(notADatabase, Bytes(5000, 0x61));
    struct Case {
        std::string Path;
        const char* Password;
        bool Expected;
    } cases[] = {
        {enciphered, "wrong", false},
        {enciphered, "right", true},
        {plain, "", true},
        {notADatabase, "", true},
    };
    for (const auto& c : cases) {
        TQR4DiskDatabaseData data;
        auto session = Session(c.Path);
        session->CryptoParams().SetPassword(c.Password);
        EXPECT_EQ(data.IsCryptoParamsValid(session.get()), c.Expected) << c.Path << " " << c.Password;
        EXPECT_FALSE(data.IsOpen());
    }
    // The file's cipher choice and mode reach the session, with its own password.
    TQR4DiskDatabaseData data;
    auto session = Session(enciphered);
    session->CryptoParams().SetPassword("right");
    ASSERT_TRUE(data.IsCryptoParamsValid(session.get()));
    EXPECT_EQ(session->CryptoParams().CryptoAlgorithm, qr4::craRijndael_128);
    EXPECT_EQ(session->CryptoParams().CryptoMode, qr4::qcmCBC);
    EXPECT_EQ(session->CryptoParams().Password, "right");
    // The connect that follows a True for a file that is no database reports why.
    auto* other = new TQR4DiskDatabaseData;
    auto text = Session(notADatabase);
    // The 5000 bytes of 0x61 passed the check above, and it is the connect that refuses them, with
    // 11289.
    EXPECT_EQ(Raised([&] { other->ConnectSession(text.get()); }).Code, 11289);
    other->Free();
}

// Asked on a closed object, each of these questions opens the file, reads its answer and closes
// the file again, which is why IsOpen is checked between the calls.
TEST_F(FileQuestionsTest, VersionAndPageCountsOpenTheFileForTheCallOnly) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    TQR4DiskDatabaseData data;
    auto session = Session(path);
    EXPECT_DOUBLE_EQ(data.GetFormatVersion(session.get()), 4.97);
    EXPECT_FALSE(data.IsOpen());
    // The six pages are the whole of a new file, (24874 - 298) / 4096 = 6, and all of them are in
    // use, so the free count is 0.
    EXPECT_EQ(data.GetTotalPageCount(session.get()), 6);
    EXPECT_FALSE(data.IsOpen());
    EXPECT_EQ(data.GetFreePageCount(session.get()), 0);
    // The file is closed again: an exclusive open of it succeeds.
    qr4::TQR4DatabaseFile file;
    qr4::TQR4AccessMode access = qr4::amReadWrite;
    qr4::TQR4ShareMode share = qr4::smExclusive;
    EXPECT_EQ(Raised([&] { file.OpenFile(path, u"", access, share); }).Code, 0);
    file.CloseFile();
}

TEST_F(FileQuestionsTest, WhetherAFileHoldsADatabase) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    const std::string random = Path("random.bin");
    Bytes noise(20000);
    // The noise comes from a fixed seed, so each run tests the same bytes and a failure can be
    // repeated.
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    WriteFile(random, noise);
    const std::string exe = Path("tool.exe");
    WriteFile(exe, Bytes(7000, 0x90));
    const std::string joined = Path("joined.exe");
    {
        // The inner block ends this object before the joined file is examined.
        TQR4DiskDatabaseData data;
        auto session = Session(path);
        data.MakeExeDatabase(session.get(), exe, joined);
    }
    struct Case {
        std::string Path;
        bool Expected;
    } cases[] = {{Path("missing.qr4"), false}, {random, false}, {path, true}, {joined, true}};
    for (const auto& c : cases) {
        TQR4DiskDatabaseData data;
        auto session = Session(c.Path);
        EXPECT_EQ(data.IsQuorandelDatabaseFile(session.get()), c.Expected) << c.Path;
    }
}

// An executable database is the program's bytes followed by the database file, here 7000 + 24874 =
// 31874 bytes. The page manager finds the database behind the program, so its header offset is
// 7000 instead of 0.
TEST_F(FileQuestionsTest, MakeAndRemoveAnExecutableDatabase) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    const std::string exe = Path("tool.exe");
    const Bytes exeBytes(7000, 0x90);
    WriteFile(exe, exeBytes);
    const std::string joined = Path("joined.exe");
    {
        TQR4DiskDatabaseData data;
        auto session = Session(path);
        data.MakeExeDatabase(session.get(), exe, joined);
    }
    EXPECT_EQ(std::filesystem::file_size(joined), exeBytes.size() + std::filesystem::file_size(path));

    auto session = Session(joined);
    TQR4DiskDatabaseData* data = Connect(*session);
    EXPECT_EQ(data->DiskPageManager()->OffsetToDBHeader(), static_cast<int64_t>(exeBytes.size()));
    // Removal is refused while the database is open. The session has to disconnect first, and
    // since that ends the object, a new one does the removal.
    EXPECT_EQ(Raised([&] { data->RemoveDatabaseFromExe(session.get()); }).Code, 11832);
    Disconnect(*session, data);

    TQR4DiskDatabaseData remover;
    remover.RemoveDatabaseFromExe(session.get());
    // Removal cuts the file back to exactly the program it was made from.
    EXPECT_EQ(FileBytes(joined), exeBytes);
}

// The target may be neither the program nor the database. The third target spells the program's
// path differently, so a comparison of the path texts would miss it.
TEST_F(FileQuestionsTest, AnExecutableDatabaseNeverOverwritesOneOfItsSources) {
    const std::string path = Path("x.qr4");
    CreatePlain(path);
    const std::string exe = Path("tool.exe");
    WriteFile(exe, Bytes(7000, 0x90));
    const Bytes dbBefore = FileBytes(path);
    const Bytes exeBefore = FileBytes(exe);
    for (const std::string& target : {exe, path, Path("./tool.exe")}) {
        TQR4DiskDatabaseData data;
        auto session = Session(path);
        const auto e = Raised([&] { data.MakeExeDatabase(session.get(), exe, target); });
        EXPECT_EQ(e.Code, 10104) << target;
        EXPECT_EQ(e.Message, "Cannot create file. FileName = " + target + " - Native error: 10104");
    }
    // Both sources are compared after all three refusals, because a target opened for writing
    // before the check would already have been emptied.
    EXPECT_EQ(FileBytes(path), dbBefore);
    EXPECT_EQ(FileBytes(exe), exeBefore);
}

// ---- The table list and locks -------------------------------------------------------

class TableLocksTest : public DiskDatabaseTest {
protected:
    // Each test starts with one session connected to a fresh file that allows ten. The base class
    // goes first because it prepares the folder the paths lie in.
    void SetUp() override {
        DiskDatabaseTest::SetUp();
        FPath = Path("x.qr4");
        CreatePlain(FPath, 10);
        FSession = Session(FPath);
        FData = Connect(*FSession);
    }
    void TearDown() override {
        // A test that ends the session itself sets FData to null, which keeps this from
        // disconnecting through an object that is gone. Errors are swallowed so that the base
        // class's cleanup still runs.
        if (FData != nullptr) {
            try {
                Disconnect(*FSession, FData);
            } catch (...) {
            }
        }
        DiskDatabaseTest::TearDown();
    }
    // Adds a table to the open file's table list.
    void AddTable(const std::string& name) {
        qr4::TQR4DiskPageManager* manager = FData->DiskPageManager();
        qr4::TQR4SystemDirectory directory(manager);
        directory.LoadDirectory();
        qr4::TQR4TableListFile tables(manager);
        tables.OpenFile(directory.GetFileFirstPageNo(qr4::dbftTablesList));
        qr4::TQR4TableListItem item;
        item.TableName = name;
        item.TableID = tables.GetNextTableID();
        tables.CreateTable(item);
        manager->ApplyChanges(-2);
    }

    std::string FPath;
    std::unique_ptr<TSessionDouble> FSession;
    TQR4DiskDatabaseData* FData = nullptr;
};

// A missing table is answered at once, with no waiting and retrying, since a retry only helps when
// a lock is held. The recorded sleeps prove it.
TEST_F(TableLocksTest, ATableNotInTheListIsRefusedWithoutAPause) {
    qr4_storage_test::RecordingClock clock;
    qr4::TQR4TableLockInfo info;
    EXPECT_FALSE(FData->TryToLockTable("Missing", FSession->SessionID(), qr4::ltX, &info));
    EXPECT_TRUE(clock.Sleeps().empty());
    AddTable("Orders");
    // The table was added as "Orders" and is locked and unlocked as "orders": names are matched
    // without regard to case.
    EXPECT_TRUE(FData->TryToLockTable("orders", FSession->SessionID(), qr4::ltX, &info));
    std::vector<qr4::TQR4TableLockListItem> locks;
    FData->GetTableLocksListForSession(FSession->SessionID(), locks);
    ASSERT_EQ(locks.size(), 1u);
    // The lock is released before the test ends, because a last disconnect with a lock left raises
    // 10811.
    EXPECT_TRUE(FData->UnlockTableAll("orders", FSession->SessionID(), &info));
    FData->RemoveAllLocks(FSession->SessionID());
}

TEST_F(TableLocksTest, TheTableListUnderItsLockByte) {
    AddTable("Orders");
    AddTable("Items");
    std::vector<std::string> names;
    FData->GetTablesList(names);
    // The list keeps the order in which the tables were added, not an alphabetical one.
    EXPECT_EQ(names, (std::vector<std::string>{"Orders", "Items"}));
    EXPECT_TRUE(FData->TableExists("ORDERS"));
    EXPECT_FALSE(FData->TableExists("Missing"));
    qr4::TQR4TableListItem item;
    EXPECT_TRUE(FData->GetTableItemIfExists("items", item));
    // The item carries the name as stored, "Items", and not the spelling it was asked by.
    EXPECT_EQ(item.TableName, "Items");
}

TEST_F(TableLocksTest, ALockByteHeldByAnotherProcessRefusesTheTableList) {
    AddTable("Orders");
    TablesPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    // The peer reads the same file while this process keeps writing it.
    auto reader = Session(FPath);
    (void)reader;
    // The peer opens the file to read only, as the session from SetUp already has it open for
    // writing.
    ASSERT_EQ(peer.Connect(FPath, false), "ok ro");
    ASSERT_EQ(peer.Ask("lock-tables"), "true");
    {
        qr4_storage_test::RecordingClock clock;
        std::vector<std::string> names;
        const std::string name = FPath;
        auto e = Raised([&] { FData->GetTablesList(names); });
        // The same held lock byte gives a different code for each question, 10612 for the list and
        // 10614 for a single table, so the code tells which call was refused.
        EXPECT_EQ(e.Code, 10612);
        EXPECT_EQ(e.Message, "Error locking Tables in database '" + name + "' - Native error: 10612");
        e = Raised([&] { FData->TableExists("Orders"); });
        EXPECT_EQ(e.Code, 10614);
        EXPECT_EQ(e.Message, "Error locking Tables in database '" + name + "' - Native error: 10614");
        // Unlike a missing table, a held lock is waited for: pauses were taken before the calls
        // gave up.
        EXPECT_FALSE(clock.Sleeps().empty());
    }
    ASSERT_EQ(peer.Ask("unlock-tables"), "true");
    std::vector<std::string> names;
    // The refused calls must leave nothing behind, so once the peer lets go the same questions
    // succeed on the same object.
    FData->GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"Orders"});
    EXPECT_TRUE(FData->TableExists("Orders"));
    EXPECT_EQ(peer.Ask("disconnect"), "ok");
}

// A closed object has no lock manager to ask, so the call must return quietly instead of reaching
// for one.
TEST_F(TableLocksTest, RemoveAllLocksOnAClosedObjectDoesNothing) {
    TQR4DiskDatabaseData closed;
    closed.RemoveAllLocks(1);
    EXPECT_FALSE(closed.IsOpen());
}

TEST_F(TableLocksTest, TheLastDisconnectWithALockLeftClosesEverythingThenRaises10811) {
    AddTable("Orders");
    qr4::TQR4TableLockInfo info;
    ASSERT_TRUE(FData->TryToLockTable("Orders", FSession->SessionID(), qr4::ltX, &info));
    TQR4DiskDatabaseData* data = FData;
    // The test takes over the object's end here. With FData null, TearDown does not disconnect a
    // second time through a pointer that is freed below.
    FData = nullptr;
    // The error about the leftover lock is raised after the closing, not in place of it. By then
    // the file is closed and the lock manager is gone, so the object can still be freed normally
    // and leaves the registry.
    EXPECT_EQ(Raised([&] { data->DisconnectSession(FSession.get()); }).Code, 10811);
    EXPECT_FALSE(data->IsOpen());
    EXPECT_EQ(data->TableLocksManager(), nullptr);
    EXPECT_EQ(Raised([&] { data->FreeIfNoSessionsConnected(); }).Code, 0);
    EXPECT_EQ(DatabaseDataRegistry::Count(), 0);
}

}  // namespace
}  // namespace qr4_tables_test
