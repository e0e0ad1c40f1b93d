// The dataset base: record buffer, bookmarks, navigation, the database binding and the
// definitions, on a table of five records ID 1..5 (NAME "N<id>", primary index on ID).

#include <gtest/gtest.h>

#include <cstring>

#include "platform/db/DataSource.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/foundation/QR4Memory.h"
#include "tests/qr4/components/DataSetSupport.h"

namespace qr4::components_test {
namespace {

using platform::TBookmark;

class QR4DataSetTest : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        MakeIdNameTable(Path("db.qr4"), "T", {1, 2, 3, 4, 5});
    }

    // Deletes the record Id of T through a dataset and cursor of its own, as another
    // user would.
    void DeleteElsewhere(int32_t Id) {
        // The set stays in the fixture's list after Close. The scan stops right after the delete,
        // and an Id that is not found leaves the table unchanged.
        TTestDataSet& other = NewSet("T");
        other.Open();
        for (other.First(); !other.Eof(); other.Next()) {
            if (other.Id() != Id) continue;
            other.Delete();
            break;
        }
        other.Close();
    }
};

// Forward ends at Eof and Backward at BOF. On a closed set GetRecordCount answers 0 and does not
// raise.
TEST_F(QR4DataSetTest, NavigatesEveryRecordBothWays) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    EXPECT_EQ(set.Forward(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(set.Eof());
    EXPECT_EQ(set.Backward(), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    EXPECT_TRUE(set.BOF());
    EXPECT_EQ(set.RecordCount(), 5);
    set.Close();
    EXPECT_EQ(set.GetRecordCount(), 0);
}

// A data link that keeps a window of several records, as a grid does.
class WindowLink : public platform::TDataLink {};

// With several buffers filled, the last record fetched need not be the active one. A move that
// started from the last fetch would skip or repeat records, which the full passes and the short
// moves below would show.
TEST_F(QR4DataSetTest, AWindowOfSeveralRecordsKeepsTheCursorOnTheActiveRecord) {
    TTestDataSet& set = NewSet("T");
    platform::TDataSource source(nullptr);
    source.SetDataSet(&set);
    WindowLink link;
    // The window size is set before the link is attached and the set opened, so the first fill
    // already covers three records.
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    set.Open();
    EXPECT_EQ(set.Forward(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(set.Backward(), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    // Back and forth inside the window: each move starts from the active record.
    set.First();
    set.Next();
    set.Next();
    set.Prior();
    // The moves go 1, 2, 3 and back to 2.
    EXPECT_EQ(set.Id(), 2);
    set.Next();
    EXPECT_EQ(set.Id(), 3);
    EXPECT_EQ(set.RecNo(), 3);
    set.Edit();
    set.FieldByName(u"NAME")->SetAsString(u"three");
    set.Post();
    EXPECT_EQ(set.Id(), 3);
    set.Next();
    EXPECT_EQ(set.Id(), 4);
    set.Prior();
    EXPECT_EQ(set.FieldByName(u"NAME")->AsString(), u"three");
    // The Prior above made record 3 active again, so this removes the very record the set stands
    // on, and Refresh has to settle on 4.
    DeleteElsewhere(3);
    set.Refresh();
    EXPECT_EQ(set.Id(), 4);
    set.Close();
    link.SetDataSource(nullptr);
}

// The same two fields and one index appear in the platform's definitions and in the dataset's own
// kinds. The advanced definitions are emptied again by Close.
TEST_F(QR4DataSetTest, DefinitionsComeFromTheCursorInEveryForm) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    ASSERT_EQ(set.FieldDefs().Count(), 2);
    EXPECT_EQ(set.FieldDefs().Items(1)->Name(), u"NAME");
    EXPECT_EQ(set.FieldDefs().Items(1)->DataType(), platform::ftString);
    EXPECT_EQ(set.FieldDefs().Items(1)->Size(), 20);
    ASSERT_EQ(set.AdvFieldDefs().Count(), 2);
    EXPECT_EQ(set.AdvFieldDefs()[0]->DataType, aftInteger);
    ASSERT_EQ(set.IndexDefs().Count(), 1);
    EXPECT_EQ(set.IndexDefs().Items(0)->Name(), u"PK_T");
    EXPECT_TRUE(set.IndexDefs().Items(0)->Options().Contains(platform::ixPrimary));
    EXPECT_EQ(set.AdvIndexDefs().Count(), 1);
    EXPECT_EQ(set.RestructureIndexDefs().Count(), 1);
    EXPECT_EQ(set.RestructureFieldDefs().Count(), 2);
    EXPECT_EQ(set.QR4FieldDefs().Count(), 2);
    set.Close();
    EXPECT_EQ(set.AdvFieldDefs().Count(), 0);
    EXPECT_EQ(set.AdvIndexDefs().Count(), 0);
}

TEST_F(QR4DataSetTest, IndexInformationFollowsTheSelectedIndex) {
    TTestDataSet& set = NewSet("T", "PK_T");
    set.Open();
    EXPECT_EQ(set.IndexFieldCount(), 1);
    // Field numbers count from 1, so ID, the first field, is 1. The key is 4 bytes long, the size
    // of the 32-bit ID.
    EXPECT_EQ(set.IndexFieldMap(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(set.KeySize(), 4);
    // Changing the name on the open set raises nothing here; the unknown index is reported by the
    // next Open. That failed open must leave no cursor and no held database behind.
    set.IndexName = "NOSUCH";
    set.Close();
    EXPECT_EQ(set.KeySize(), 0);
    EXPECT_EQ(ErrorOf([&] { set.Open(); }), (RaisedError{10325, WithCode("Cannot find index NOSUCH", 10325)}));
    EXPECT_FALSE(set.Active());
    EXPECT_EQ(set.Handle(), nullptr);
    EXPECT_EQ(set.Database(), nullptr);
}

// Open provides all the key buffers with the modified mark at 0. The mark sits in a header that
// begins at the cursor's FKeyOffset within the buffer.
TEST_F(QR4DataSetTest, KeyBuffersStartClearAndTakeOnlyIndexFields) {
    TTestDataSet& set = NewSet("T", "PK_T");
    set.Open();
    const int32_t keyOffset = set.Handle()->FKeyOffset;
    for (int position = 0; position < QR4KeyBufferCount; ++position) {
        ASSERT_NE(set.KeyBuffers(position), nullptr);
        EXPECT_EQ(set.KeyBuffers(position)[keyOffset + QR4KeyHeaderModified], 0);
    }
    // In dsSetKey the fields read and write the chosen key buffer in place of the record, so the
    // buffer is selected before the state changes. NAME is refused because PK_T covers ID alone.
    set.SetKeyBuffer(set.KeyBuffers(QR4KeySearch));
    set.SetState(platform::dsSetKey);
    set.FieldByName(u"ID")->SetAsInteger(4);
    EXPECT_EQ(set.FieldByName(u"ID")->AsInteger(), 4);
    EXPECT_EQ(ErrorOf([&] { set.FieldByName(u"NAME")->SetAsString(u"x"); }),
              (RaisedError{20019, WithCode("Field NAME is not in the current index", 20019)}));
    set.SetState(platform::dsBrowse);
    // The 4 went into the key buffer; the active record still shows its own ID.
    EXPECT_EQ(set.Id(), 1);
}

TEST_F(QR4DataSetTest, NewRecordCarriesNoAddressAndTheInsertedFlag) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.Append();
    const uint8_t* buffer = set.ActiveBuffer();
    const int32_t e = set.Handle()->FBookmarkOffset;
    // Six bytes of 0xFF where a stored record has its address, then the flag byte: seven bytes,
    // the same length as a bookmark.
    const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03};
    EXPECT_EQ(std::memcmp(buffer + e, expected, sizeof expected), 0);
    // A record not yet posted has no number. Cancel returns to record 5, the last one, since
    // Append had moved to the end.
    EXPECT_EQ(set.RecNo(), -1);
    set.Cancel();
    EXPECT_EQ(set.Id(), 5);
}

// The order comes from the record numbers the bookmarks resolve to, not from their bytes. An empty
// bookmark sorts after a filled one, two empty ones are equal, and an empty one is not valid.
TEST_F(QR4DataSetTest, BookmarksCompareByRecordNumber) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.First();
    set.Next();
    const TBookmark second = set.GetBookmark();
    set.Next();
    const TBookmark third = set.GetBookmark();
    ASSERT_EQ(second.size(), 7u);
    struct Case {
        const TBookmark* A;
        const TBookmark* B;
        int Expected;
    };
    const TBookmark empty;
    const Case cases[] = {
        {&empty, &empty, 0}, {&second, &empty, -1}, {&empty, &second, 1},
        {&second, &third, -1}, {&third, &second, 1}, {&third, &third, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(set.CompareBookmarks(*c.A, *c.B), c.Expected);
    EXPECT_TRUE(set.BookmarkValid(second));
    EXPECT_FALSE(set.BookmarkValid(empty));
    set.GotoBookmark(third);
    EXPECT_EQ(set.Id(), 3);

    // With both records gone neither bookmark resolves to a place any more, so they compare as
    // equal although they were taken from different records.
    DeleteElsewhere(2);
    DeleteElsewhere(3);
    EXPECT_FALSE(set.BookmarkValid(second));
    EXPECT_EQ(set.CompareBookmarks(second, third), 0);
}

// Record numbers count from 1. The value 0 raises an error and leaves the set on record 4.
TEST_F(QR4DataSetTest, RecordNumbers) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.SetRecNo(4);
    EXPECT_EQ(set.Id(), 4);
    EXPECT_EQ(set.RecNo(), 4);
    EXPECT_EQ(ErrorOf([&] { set.SetRecNo(0); }),
              (RaisedError{11622, WithCode("Invalid value = 0 for SetRecNo", 11622)}));
    EXPECT_EQ(set.Id(), 4);
}

// Setting InMemory changes the name, and setting the name changes InMemory: the name of an
// in-memory database turns it on, that of a file database turns it off.
TEST_F(QR4DataSetTest, InMemoryAndDatabaseNameFollowEachOther) {
    TTestDataSet& set = NewSet("T");
    set.SetInMemory(true);
    EXPECT_EQ(set.DatabaseName(), "MEMORY");

    // The in-memory database has to exist under its name before the dataset is given that name, as
    // the name is what tells the two kinds apart.
    auto memory = local_test::MemorySession("M1");
    TTestDataSet& other = NewSet("T");
    other.SetDatabaseName("M1");
    EXPECT_TRUE(other.InMemory());
    other.SetDatabaseName("DB");
    EXPECT_FALSE(other.InMemory());
    memory->SetConnected(false);
}

// One flag is enough to bind and connect the database with the set still closed. While it is
// bound, assigning the same name passes and a different one raises, leaving the old name in place.
TEST_F(QR4DataSetTest, DatabaseNameIsFixedWhileADatabaseIsBound) {
    TTestDataSet& set = NewSet("T");
    set.SetDBFlag(QR4DBFlagTableOp, true);
    EXPECT_EQ(set.Database(), Db);
    EXPECT_TRUE(Db->Connected());
    set.SetDatabaseName("DB");
    EXPECT_EQ(MessageOf([&] { set.SetDatabaseName("OTHER"); }), "Cannot perform this operation on an open database");
    EXPECT_EQ(set.DatabaseName(), "DB");
    set.SetDBFlag(QR4DBFlagTableOp, false);
    EXPECT_EQ(set.Database(), nullptr);
    set.SetDatabaseName("OTHER");
    EXPECT_EQ(set.DatabaseName(), "OTHER");
}

// The flags are separate reasons for holding the database. Close takes away the open reason alone,
// so the binding lasts until the index flag is cleared as well.
TEST_F(QR4DataSetTest, DatabaseIsHeldWhileAnyReasonIs) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.SetDBFlag(QR4DBFlagIndexOp, true);
    EXPECT_EQ(set.DBFlags(), (1u << QR4DBFlagOpen) | (1u << QR4DBFlagIndexOp));
    set.Close();
    EXPECT_EQ(set.Database(), Db);
    set.SetDBFlag(QR4DBFlagIndexOp, false);
    EXPECT_EQ(set.Database(), nullptr);
    EXPECT_EQ(set.DBFlags(), 0u);
}

TEST_F(QR4DataSetTest, DatabaseMovesToTheSessionBothName) {
    auto* session = new TQR4Session(nullptr);
    session->SetSessionName("S2");
    session->Open();
    // Changes the name but not the session the database belongs to, as the next check shows.
    // Opening a set that names S2 is what moves the database over.
    Db->SetSessionNameDirect("S2");
    ASSERT_EQ(Db->Session(), DefaultSession());
    TTestDataSet& set = NewSet("T");
    set.SetSessionName("S2");
    set.Open();
    EXPECT_EQ(set.Database(), Db);
    EXPECT_EQ(Db->Session(), session);
    EXPECT_EQ(set.DBSession(), session);
    EXPECT_EQ(set.Forward(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    set.Close();
    // Released by hand in order of use: sets, then the database, then the session. Db is cleared
    // so that the fixture is not left with a pointer to a deleted object.
    Sets.clear();
    delete Db;
    Db = nullptr;
    delete session;
}

// The session name is accepted when it is set and looked up when the set is opened.
TEST_F(QR4DataSetTest, UnknownSessionIsRefused) {
    TTestDataSet& set = NewSet("T");
    set.SetSessionName("X");
    EXPECT_EQ(ErrorOf([&] { set.Open(); }), (RaisedError{20002, WithCode("Invalid session name 'X'", 20002)}));
    EXPECT_FALSE(set.Active());
}

TEST_F(QR4DataSetTest, UnknownDatabaseIsRefused) {
    TTestDataSet& set = NewSet("T");
    // No component has this name, so it is taken as a file path, and the file does not exist.
    set.SetDatabaseName(Path("missing.qr4"));
    // The error that stopped the open follows the dataset's own text.
    const RaisedError error = ErrorOf([&] { set.Open(); });
    EXPECT_EQ(error.Code, 11245);
    const std::string prefix = "Cannot open database '" + Path("missing.qr4") + "': ";
    const std::string suffix = " - Native error: 11245";
    EXPECT_EQ(error.Message.substr(0, prefix.size()), prefix);
    // The message must be longer than its two fixed ends together, which proves that the
    // underlying error's text stands between them.
    EXPECT_GT(error.Message.size(), prefix.size() + suffix.size());
    EXPECT_EQ(error.Message.substr(error.Message.size() - suffix.size()), suffix);
    EXPECT_FALSE(set.Active());
    EXPECT_EQ(set.DBFlags(), 0u);
}

TEST_F(QR4DataSetTest, CalculatedAreaFollowsTheRecord) {
    // Fields added before Open take the place of automatically created ones. The set takes
    // ownership of both.
    TTestDataSet& set = NewSet("T");
    auto id = std::make_unique<platform::TIntegerField>();
    id->SetFieldName(u"ID");
    auto twice = std::make_unique<platform::TFloatField>();
    twice->SetFieldName(u"TWICE");
    twice->SetFieldKind(platform::fkCalculated);
    set.Fields().Add(std::move(id));
    set.Fields().Add(std::move(twice));
    set.OnCalcFields = [](platform::TDataSet& d) {
        d.FieldByName(u"TWICE")->SetAsFloat(d.FieldByName(u"ID")->AsInteger() * 2.0);
    };
    set.Open();
    // The calculated area takes 8 bytes for the float value and 1 more for the field, and it
    // follows the record in the same buffer. The cursor's buffer size must include it, or writing
    // TWICE would run past the end.
    EXPECT_EQ(set.CalcFieldsSize(), 9);
    const int32_t recordSize = set.Handle()->FRecordSize;
    EXPECT_EQ(set.Handle()->FRecordBufferSize, recordSize + 9);
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(set.ActiveBuffer()), recordSize + 9);
    std::vector<double> values;
    for (set.First(); !set.Eof(); set.Next()) values.push_back(set.FieldByName(u"TWICE")->AsFloat());
    EXPECT_EQ(values, (std::vector<double>{2, 4, 6, 8, 10}));
}

TEST_F(QR4DataSetTest, WithoutCalculatedFieldsBuffersAreTheRecordSize) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(set.ActiveBuffer()), set.Handle()->FRecordSize);
}

// Open carries the database's read-only state over to the dataset's own property, and Close does
// not take it back.
TEST_F(QR4DataSetTest, ReadOnlyDatabaseLeavesTheDatasetReadOnly) {
    Db->SetReadOnly(true);
    TTestDataSet& set = NewSet("T");
    EXPECT_FALSE(set.ReadOnly());
    set.Open();
    EXPECT_TRUE(set.ReadOnly());
    EXPECT_FALSE(set.CanModify());
    set.Close();
    EXPECT_TRUE(set.ReadOnly());
}

// Refresh prefers the record that follows the deleted one, so 3 gives 4. When nothing follows, it
// falls back to the one before, so 5 gives 4.
TEST_F(QR4DataSetTest, RefreshMovesOffARecordDeletedElsewhere) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.SetRecNo(3);
    DeleteElsewhere(3);
    set.Refresh();
    EXPECT_EQ(set.Id(), 4);
    EXPECT_EQ(set.Forward(), (std::vector<int32_t>{1, 2, 4, 5}));

    set.Last();
    DeleteElsewhere(5);
    set.Refresh();
    EXPECT_EQ(set.Id(), 4);
}

TEST_F(QR4DataSetTest, VersionAndCurrentRecordId) {
    TTestDataSet& set = NewSet("T");
    EXPECT_EQ(set.CurrentVersion(), "4.97 ");
    // The current record's ID needs an open set; a closed one raises 11352.
    EXPECT_EQ(ErrorOf([&] { set.GetCurrentRecordID(); }).Code, 11352);
    set.Open();
    set.Last();
    const TQR4RecordID id = set.GetCurrentRecordID();
    const TBookmark mark = set.GetBookmark();
    // A bookmark begins with the record ID, so the ID can be read straight from its first bytes.
    EXPECT_EQ(TQR4RecordID::ReadFrom(mark.data()), id);
}

// A record that cannot be read raises "Cannot retreive record" carrying the engine error
// beneath it: that error's code, and a message that ends with that error's message.
TEST_F(QR4DataSetTest, ARecordThatCannotBeReadRaisesTheEngineErrorBeneath) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    // The record's ID is taken while it can still be read. The set then goes back to the first
    // record before the hook is in place, so the failure comes during the loop.
    set.SetRecNo(3);
    const TQR4RecordID bad = set.GetCurrentRecordID();
    set.First();
    RecordReadHook hook([bad](TQR4NavigationInfo& Info) {
        if (Info.RecordID == bad) RaiseQR4ErrorText(12345, "Test read failure");
    });
    const RaisedError error = ErrorOf([&] {
        for (set.First(); !set.Eof(); set.Next()) (void)set.Id();
    });
    EXPECT_EQ(error.Code, 12345);
    // Both codes show in the text, 10026 for the dataset's own error and 12345 for the one
    // beneath, while the Code of the raised error is the inner one.
    EXPECT_EQ(error.Message, "Cannot retreive record - Native error: 10026: Test read failure - Native error: 12345");
}

}  // namespace
}  // namespace qr4::components_test
