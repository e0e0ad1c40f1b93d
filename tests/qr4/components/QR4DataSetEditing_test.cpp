// Record editing with the database's record events, on a table of five records ID 1..5
// (NAME "N<id>", primary index on ID), a temporary result table and a table with a BLOB.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "tests/qr4/components/DataSetSupport.h"

namespace qr4::components_test {
namespace {

// The values of an event's array as text ("NULL" for a NULL value).
std::vector<std::string> Texts(const TQR4ArrayOfTQR4Variant& Values) {
    // A NULL and a stored string "NULL" give the same text here. The tests stay clear of that by
    // using names such as N6. Positions are kept, so callers pick the ID with [0] and the NAME
    // with [1].
    std::vector<std::string> texts;
    for (const TQR4Variant& value : Values) texts.push_back(value.IsNull() ? "NULL" : value.AsString());
    return texts;
}

// An array without elements also counts as all NULL, so the checks made after a change hold
// whether the dataset emptied its value arrays or set their elements to NULL.
bool AllNull(const TQR4ArrayOfTQR4Variant& Values) {
    for (const TQR4Variant& value : Values)
        if (!value.IsNull()) return false;
    return true;
}

// Gives each test a table T with the same five records. The tests assign handlers to the record
// events of Db, and a handler stays assigned for later changes until it is replaced or set to
// nullptr.
class QR4DataSetEditingTest : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        MakeIdNameTable(Path("db.qr4"), "T", {1, 2, 3, 4, 5});
    }

    // Reads the table by its path and not through the dataset under test. The tests call it after
    // closing their dataset, so the answer shows what was stored and not what a record buffer
    // still holds.
    std::vector<int32_t> Ids() { return IdsOf(Path("db.qr4"), "T"); }

    // Records every event call as "<event> <table>: <values>".
    std::vector<std::string> Calls;
    // The insert events are logged with the NAME and the delete events with the ID. The flag that
    // could block a change is left untouched, so logging does not alter what happens. A handler
    // appends to Calls when it runs, which makes the order of the entries the order of the events.
    void RecordEvents() {
        Db->BeforeInsertRecord = [this](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant& V,
                                        bool&) { Calls.push_back("BeforeInsert " + Table + ": " + Texts(V)[1]); };
        Db->AfterInsertRecord = [this](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant& V) {
            Calls.push_back("AfterInsert " + Table + ": " + Texts(V)[1]);
        };
        Db->BeforeDeleteRecord = [this](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant& V,
                                        bool&) { Calls.push_back("BeforeDelete " + Table + ": " + Texts(V)[0]); };
        Db->AfterDeleteRecord = [this](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant& V) {
            Calls.push_back("AfterDelete " + Table + ": " + Texts(V)[0]);
        };
    }
};

TEST_F(QR4DataSetEditingTest, InsertAndDeleteFireTheRecordEvents) {
    RecordEvents();
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(6);
    set.FieldByName(u"NAME")->SetAsString(u"N6");
    set.Post();
    // The post leaves the dataset on the new record 6, so the move to the first record is what
    // makes the delete hit ID 1.
    set.First();
    set.Delete();
    EXPECT_EQ(Calls, (std::vector<std::string>{"BeforeInsert T: N6", "AfterInsert T: N6", "BeforeDelete T: 1",
                                               "AfterDelete T: 1"}));
    // The old and new values are there for the handlers during a change. Once the change is over
    // they must not linger, or a later event could show values of an earlier record.
    EXPECT_TRUE(AllNull(set.OldFieldValues()));
    EXPECT_TRUE(AllNull(set.NewFieldValues()));
    set.Close();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

// A post names its table to each event it calls, whichever of the two events of the change
// are assigned (the name is taken at the first event), for a short and a long table name.
TEST_F(QR4DataSetEditingTest, EachEventOfAPostIsToldTheTablesName) {
    // The name has 48 characters, more than the common std::string implementations keep inside the
    // object, so a name that is taken once and handed to both events is tested with heap storage
    // as well.
    const std::string longName = "A_TABLE_WHOSE_NAME_IS_LONGER_THAN_A_SHORT_STRING";
    MakeIdNameTable(Path("db.qr4"), longName, {1, 2});
    // Before and After say which of the two events get a handler, and Update chooses between the
    // update pair and the insert pair. A change with neither event assigned is not among the
    // cases.
    struct Case {
        const char* Name;
        bool Update, Before, After;
    };
    const Case cases[] = {
        {"insert, both", false, true, true},  {"insert, before", false, true, false},
        {"insert, after", false, false, true}, {"update, both", true, true, true},
        {"update, before", true, true, false}, {"update, after", true, false, true},
    };
    // New records count up from 10, clear of the IDs 1 to 5 already in the tables. Three inserts
    // for each table use 10 to 12 in T and 13 to 15 in the long-named one.
    int32_t next = 10;
    for (const std::string& table : {std::string("T"), longName}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(table + ", " + c.Name);
            std::vector<std::string> told;
            // The handlers refer to this pass's local variable, and Db outlives the pass. Without
            // the reset, a handler of the case before would still run where the new case leaves
            // its event unassigned.
            Db->BeforeInsertRecord = nullptr;
            Db->AfterInsertRecord = nullptr;
            Db->BeforeUpdateRecord = nullptr;
            Db->AfterUpdateRecord = nullptr;
            const auto before = [&](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant&, bool&) {
                told.push_back("before " + Table);
            };
            // An update event gets the old and the new values as two arrays, so it needs a handler
            // of its own signature; what it logs is the same as for an insert.
            const auto beforeUpdate = [&](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant&,
                                          const TQR4ArrayOfTQR4Variant&, bool&) { told.push_back("before " + Table); };
            const auto after = [&](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant&) {
                told.push_back("after " + Table);
            };
            const auto afterUpdate = [&](TQR4DataSet*, const std::string& Table, const TQR4ArrayOfTQR4Variant&,
                                         const TQR4ArrayOfTQR4Variant&) { told.push_back("after " + Table); };
            if (c.Before && !c.Update) Db->BeforeInsertRecord = before;
            if (c.After && !c.Update) Db->AfterInsertRecord = after;
            if (c.Before && c.Update) Db->BeforeUpdateRecord = beforeUpdate;
            if (c.After && c.Update) Db->AfterUpdateRecord = afterUpdate;
            TTestDataSet& set = NewSet(table);
            set.Open();
            if (c.Update) {
                set.First();
                set.Edit();
            } else {
                set.Append();
                set.FieldByName(u"ID")->SetAsInteger(next++);
            }
            set.FieldByName(u"NAME")->SetAsString(u"named");
            set.Post();
            // The before entry comes first because the order is compared too. For "update, after"
            // on T the expected list is the single entry "after T".
            std::vector<std::string> expected;
            if (c.Before) expected.push_back("before " + table);
            if (c.After) expected.push_back("after " + table);
            EXPECT_EQ(told, expected);
            set.Close();
        }
    }
}

TEST_F(QR4DataSetEditingTest, AnEventCanBlockEachChange) {
    // Start runs the whole change up to the call that is blocked, Message is the text that call
    // must raise, and StateAfter is the state the dataset must be left in.
    struct Case {
        const char* Name;
        std::function<void(TTestDataSet&)> Start;
        std::string Message;
        platform::TDataSetState StateAfter;
    };
    // With the flag set in all three events, each case meets a blocking handler whichever change
    // it starts. The plain opening and closing of the dataset call none of them.
    Db->BeforeInsertRecord = [](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool& Abort) {
        Abort = true;
    };
    Db->BeforeUpdateRecord = [](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&,
                                const TQR4ArrayOfTQR4Variant&, bool& Abort) { Abort = true; };
    Db->BeforeDeleteRecord = [](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant&, bool& Abort) {
        Abort = true;
    };
    // A blocked post leaves the dataset in the state it was posting from, insert or edit, so the
    // user's input can be corrected or cancelled. A delete starts from browse state and has no
    // input to keep, so it ends in dsBrowse.
    const Case cases[] = {
        {"insert",
         [](TTestDataSet& s) {
             s.Append();
             s.FieldByName(u"ID")->SetAsInteger(9);
             s.Post();
         },
         "Insert record is blocked by database event", platform::dsInsert},
        {"update",
         [](TTestDataSet& s) {
             s.Edit();
             s.FieldByName(u"NAME")->SetAsString(u"changed");
             s.Post();
         },
         "Update record is blocked by database event", platform::dsEdit},
        {"delete", [](TTestDataSet& s) { s.Delete(); }, "Delete record is blocked by database event",
         platform::dsBrowse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet& set = NewSet("T");
        set.Open();
        EXPECT_EQ(MessageOf([&] { c.Start(set); }), c.Message);
        EXPECT_EQ(set.State(), c.StateAfter);
        // The ID typed before the refused post must still be in the buffer, which the state alone
        // would not prove.
        if (c.StateAfter == platform::dsInsert) {
            EXPECT_EQ(set.FieldByName(u"ID")->AsInteger(), 9);
        }
        // The new values are cleared on the failing path too, not just after a change that went
        // through.
        EXPECT_TRUE(AllNull(set.NewFieldValues()));
        // Cancel drops the insert or edit that the refused post left open, so that closing does
        // not meet a pending record. The delete case is already browsing at this point.
        set.Cancel();
        set.Close();
        EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    }
}

TEST_F(QR4DataSetEditingTest, AfterInsertSeesWhatBeforeInsertWroteThroughTheDataset) {
    std::string seen;
    // The value array is passed as const, so a handler changes the record by writing to the
    // sender's field. The array handed to the after event must therefore be taken again, or it
    // would still hold N6.
    Db->BeforeInsertRecord = [](TQR4DataSet* Sender, const std::string&, const TQR4ArrayOfTQR4Variant&, bool&) {
        Sender->FieldByName(u"NAME")->SetAsString(u"X");
    };
    Db->AfterInsertRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant& V) {
        seen = Texts(V)[1];
    };
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(6);
    set.FieldByName(u"NAME")->SetAsString(u"N6");
    set.Post();
    EXPECT_EQ(seen, "X");
    set.Close();
    // Closing and reopening makes the last check read the stored record: X has to reach the table
    // and not just the array given to the event.
    set.Open();
    set.Last();
    EXPECT_EQ(set.FieldByName(u"NAME")->AsString(), u"X");
}

TEST_F(QR4DataSetEditingTest, UpdateEventsSeeTheOldAndTheNewValues) {
    std::vector<std::string> before;
    std::vector<std::string> after;
    Db->BeforeUpdateRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant& Old,
                                 const TQR4ArrayOfTQR4Variant& New, bool&) {
        // The old values go in whole and the new NAME is added behind them, so one list of three
        // texts covers both arrays. For record 2 that is "2", "N2" and "two".
        before = Texts(Old);
        before.push_back(Texts(New)[1]);
    };
    Db->AfterUpdateRecord = [&](TQR4DataSet*, const std::string&, const TQR4ArrayOfTQR4Variant& Old,
                                const TQR4ArrayOfTQR4Variant& New) {
        after = Texts(Old);
        after.push_back(Texts(New)[1]);
    };
    TTestDataSet& set = NewSet("T");
    set.Open();
    set.SetRecNo(2);
    set.Edit();
    set.FieldByName(u"NAME")->SetAsString(u"two");
    set.Post();
    EXPECT_EQ(before, (std::vector<std::string>{"2", "N2", "two"}));
    // The after event must still be given the values from before the change, although the record
    // has been written by then.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(AllNull(set.OldFieldValues()));
    EXPECT_TRUE(AllNull(set.NewFieldValues()));
    EXPECT_EQ(set.FieldByName(u"NAME")->AsString(), u"two");
}

TEST_F(QR4DataSetEditingTest, ATemporaryResultTableRefusesEditAndDelete) {
    // The dataset works on this session through a plain pointer, so the session has to live until
    // the dataset is closed at the end of the test.
    auto temp = local_test::TemporarySession();
    TQR4TableData* table = local_test::CreateTable(*temp, "W", {{"ID", aftInteger}, {"NAME", aftString, 20}});
    TTestDataSet& set = NewSet(table->TableName());
    set.CursorSession = temp.get();
    set.Temporary = true;
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    set.Post();
    // Adding a record worked just above, so the refusal is about changing existing ones. Edit has
    // to fail before the state changes, which is why the dataset is expected to be browsing still.
    EXPECT_EQ(MessageOf([&] { set.Edit(); }), "Cannot update record in temporary mode");
    EXPECT_EQ(set.State(), platform::dsBrowse);
    EXPECT_EQ(MessageOf([&] { set.Delete(); }), "Cannot delete record in temporary mode");
    EXPECT_EQ(set.GetRecordCount(), 1);
    set.Close();
}

TEST_F(QR4DataSetEditingTest, ADuplicateKeyLeavesTheRecordInInsertState) {
    {
        auto session = FileSession(Path("db.qr4"), false);
        auto indexes = local_test::IndexOn("ID", "PK_K", true);
        TQR4ConstraintDefs constraints;
        TQR4ConstraintDefPrimary* pk = constraints.AddPK();
        pk->SetName("PK_K");
        // The constraint and the index carry the same name, and this field is what ties the
        // primary key to the index built for it above.
        pk->IndexName = "PK_K";
        pk->Columns.push_back({"ID", 0});
        local_test::CreateTable(*session, "K", {{"ID", aftInteger}, {"NAME", aftString, 20}}, indexes.get(),
                                &constraints);
        // The table is made through a separate session, which is disconnected before the dataset
        // opens the same database file.
        session->SetConnected(false);
    }
    TTestDataSet& set = NewSet("K");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(3);
    set.Post();
    // The second record repeats key 3. Nothing is refused while it is being filled in; the
    // conflict shows when it is posted.
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(3);
    const std::string message = MessageOf([&] { set.Post(); });
    EXPECT_NE(message, "");
    // The wording is not fixed here. The test asks that the raised text is the one the cursor
    // keeps as its own error message, and the line before makes sure that it is not empty.
    EXPECT_EQ(message, set.Handle()->FErrorMessage);
    EXPECT_EQ(set.State(), platform::dsInsert);
    EXPECT_EQ(set.FieldByName(u"ID")->AsInteger(), 3);
    set.Cancel();
    set.Close();
    // Exactly one 3 remains: the first post stays in the table and the cancelled second one left
    // nothing behind.
    EXPECT_EQ(IdsOf(Path("db.qr4"), "K"), (std::vector<int32_t>{3}));
}

TEST_F(QR4DataSetEditingTest, PostingChecksStateAndReadOnly) {
    TTestDataSet& set = NewSet("T");
    set.Open();
    // The internal methods are called directly in browse state. Both report the same text, and the
    // code tells which one raised it: 10030 for InternalPost, 10076 for InternalAddRecord.
    EXPECT_EQ(ErrorOf([&] { set.InternalPost(); }),
              (RaisedError{10030, WithCode("Dataset is not in insert or edit mode", 10030)}));
    EXPECT_EQ(ErrorOf([&] { set.InternalAddRecord(set.ActiveBuffer(), true); }),
              (RaisedError{10076, WithCode("Dataset is not in insert or edit mode", 10076)}));
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(7);
    // The switch to read-only comes after Append, so the dataset is in insert state and the state
    // check passes. That lets the calls get as far as the read-only check, with codes 10032 and
    // 10077.
    set.SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { set.InternalPost(); }),
              (RaisedError{10032, WithCode("Dataset is in read only mode", 10032)}));
    EXPECT_EQ(ErrorOf([&] { set.InternalAddRecord(set.ActiveBuffer(), true); }),
              (RaisedError{10077, WithCode("Dataset is in read only mode", 10077)}));
    set.SetReadOnly(false);
    set.Cancel();
    set.Close();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(QR4DataSetEditingTest, InsertRecordAddsAWholeRecord) {
    RecordEvents();
    TTestDataSet& set = NewSet("T");
    set.Open();
    // The values are matched to the fields by position, ID first and then NAME. AppendRecord also
    // posts, so no Post follows, and the record events fire as they do for a record posted by
    // hand.
    const platform::Variant values[] = {platform::Variant::FromInt32(8), platform::Variant::FromWideString(u"N8")};
    set.AppendRecord(values);
    EXPECT_EQ(Calls, (std::vector<std::string>{"BeforeInsert T: N8", "AfterInsert T: N8"}));
    set.Close();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5, 8}));
}

TEST_F(QR4DataSetEditingTest, DeleteVisibleRecordsDeletesWhatTheFilterShowsWithoutEvents) {
    RecordEvents();
    TTestDataSet& set = NewSet("T");
    set.SetFilter(u"ID > 2");
    set.SetFiltered(true);
    set.Open();
    set.DeleteVisibleRecords();
    // The filter shows 3, 4 and 5, and these go without a call to either delete event, unlike a
    // Delete on a single record.
    EXPECT_TRUE(Calls.empty());
    set.Close();
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2}));
}

TEST_F(QR4DataSetEditingTest, UpdateVisibleRecordsSetsTheNamedFieldsOfWhatTheFilterShows) {
    TTestDataSet& set = NewSet("T");
    set.SetFilter(u"ID < 3");
    set.SetFiltered(true);
    set.Open();
    TQR4Variant name;
    name.SetAsString("Z");
    // Names and values are parallel lists, and the values are passed as pointers, so the variant
    // must outlive the call. With ID < 3 the records 1 and 2 are changed.
    set.UpdateVisibleRecords({"NAME"}, {&name});
    set.Close();
    // The filter is taken off before the table is read back, so that the untouched records N3 to
    // N5 are seen as well.
    set.SetFiltered(false);
    set.Open();
    std::vector<std::u16string> names;
    for (set.First(); !set.Eof(); set.Next()) names.push_back(set.FieldByName(u"NAME")->AsString());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Z", u"Z", u"N3", u"N4", u"N5"}));
    set.SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { set.UpdateVisibleRecords({"NAME"}, {&name}); }),
              (RaisedError{11464, WithCode("Dataset is in read only mode", 11464)}));
    EXPECT_EQ(ErrorOf([&] { set.DeleteVisibleRecords(); }),
              (RaisedError{11305, WithCode("Dataset is in read only mode", 11305)}));
    set.Close();
    // The dataset is closed and still read-only at this point. It reports 11304 and not 11305, so
    // the check for an open dataset comes first.
    EXPECT_EQ(ErrorOf([&] { set.DeleteVisibleRecords(); }),
              (RaisedError{11304, WithCode("Dataset is not opened", 11304)}));
}

TEST_F(QR4DataSetEditingTest, BlobValuesNullWithoutAStream) {
    auto session = FileSession(Path("db.qr4"), false);
    local_test::CreateTable(*session, "B", {{"ID", aftInteger}, {"DATA", aftBlob}});
    session->SetConnected(false);
    TTestDataSet& set = NewSet("B");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    TQR4Variant null;
    // The field is given by its index counted from 0, so 1 is DATA. Writing a NULL must not open a
    // BLOB stream, which the next check confirms before the post.
    set.SetFieldValue(null, 1, false);
    EXPECT_TRUE(set.Handle()->BLOBStreams().empty());
    set.Post();
    // The variant starts out as an integer, so the type check below proves that reading a NULL
    // BLOB still sets the type to bftBlob.
    TQR4Variant value(bftSignedInt32);
    set.GetFieldValue(value, 1, false, true);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.DataType(), bftBlob);
    EXPECT_TRUE(set.FieldByName(u"DATA")->IsNull());
}

TEST_F(QR4DataSetEditingTest, LockTableTakesTheReadLockOfAnOpenTable) {
    TTestDataSet& set = NewSet("T");
    EXPECT_EQ(MessageOf([&] { set.LockTable(); }), "Cannot perform this operation on a closed dataset");
    set.Open();
    set.LockTable();
    set.UnlockTable();
    // Reading through the table once more shows that it stays usable after the lock was taken and
    // given back.
    EXPECT_EQ(set.Forward(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// An Append right after the dataset's own appended Post reads no record when nothing
// but that Post changed the table, and otherwise reads the last record back: each case
// appends a record, does what it names between, then appends and cancels; the window
// must then show what Last reads afresh.
TEST_F(QR4DataSetEditingTest, AppendAfterAnAppendedPostShowsTheLastRecord) {
    // Reads says whether the second Append may fetch a record. LastId and LastName describe the
    // record that must be showing once that Append is cancelled.
    struct Case {
        const char* Name;
        bool Exclusive;
        int32_t PostedId;
        std::function<void(TTestDataSet& Set)> Between;
        bool Reads;
        int32_t LastId;
        const char* LastName;
    };
    const auto nothing = [](TTestDataSet&) {};
    const auto appendTo = [](TTestDataSet& Set, int32_t Id) {
        Set.Append();
        Set.FieldByName(u"ID")->SetAsInteger(Id);
        Set.FieldByName(u"NAME")->SetAsString(u"N" + platform::AnsiToWide(std::to_string(Id)));
        Set.Post();
    };
    // In an exclusive open no one else can add records, so a post that lands last is known to be
    // the last record. A shared open gives no such certainty and must read. Key 0 sorts before 1
    // in the primary index, so the last record stays 5 although 0 was posted most recently.
    const std::vector<Case> cases = {
        {"nothing else", true, 6, nothing, false, 6, "N6"},
        {"a second appended post", true, 6, [&](TTestDataSet& Set) { appendTo(Set, 7); }, false, 7,
         "N7"},
        {"a posted key before the last", true, 0, nothing, true, 5, "N5"},
        {"a shared open", false, 6, nothing, true, 6, "N6"},
        {"the dataset inserts a record after it", true, 6,
         [](TTestDataSet& Set) {
             Set.Insert();
             Set.FieldByName(u"ID")->SetAsInteger(7);
             Set.FieldByName(u"NAME")->SetAsString(u"N7");
             Set.Post();
         },
         true, 7, "N7"},
        {"the dataset edits the posted record", true, 6,
         [](TTestDataSet& Set) {
             Set.Edit();
             Set.FieldByName(u"NAME")->SetAsString(u"M6");
             Set.Post();
         },
         true, 6, "M6"},
        {"the dataset deletes the posted record", true, 6, [](TTestDataSet& Set) { Set.Delete(); },
         true, 5, "N5"},
        {"every record updated at once", true, 6,
         [](TTestDataSet& Set) {
             TQR4Variant name;
             name.SetAsString("Z");
             Set.UpdateVisibleRecords({"NAME"}, {&name});
         },
         true, 6, "Z"},
        {"the dataset moved away", true, 6, [](TTestDataSet& Set) { Set.First(); }, true, 6, "N6"},
        {"a rolled-back transaction", true, 6, [this](TTestDataSet&) { Db->Rollback(); }, true, 5,
         "N5"},
        {"a filter set", true, 6,
         [](TTestDataSet& Set) {
             // The posted record 6 falls outside ID < 6, so reusing what is known from the post
             // would show a hidden record; the last visible one is 5.
             Set.SetFilter(u"ID < 6");
             Set.SetFiltered(true);
         },
         true, 5, "N5"},
    };
    int tableNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A table for each case, A1 onwards, keeps the changes of one case out of the next one's
        // expectations.
        const std::string table = "A" + std::to_string(++tableNo);
        MakeIdNameTable(Path("db.qr4"), table, {1, 2, 3, 4, 5});
        // The primary index gives the dataset its order by ID, and the expectations about which
        // record is last rest on that order.
        TTestDataSet& set = NewSet(table, "PK_" + table);
        set.Exclusive = c.Exclusive;
        set.Open();
        // The case is recognised by its name, so renaming it in the list above without changing
        // this text would leave its rollback without a transaction.
        const bool transaction = std::string(c.Name) == "a rolled-back transaction";
        // The transaction starts before the post so that the rollback takes record 6 away again
        // and 5 becomes the last one.
        if (transaction) Db->StartTransaction();
        appendTo(set, c.PostedId);
        c.Between(set);
        // The counter is taken after the step in between, so reads made by that step are not
        // charged to the Append.
        const int gets = set.RecordGets;
        set.Append();
        EXPECT_EQ(set.RecordGets - gets > 0, c.Reads);
        set.Cancel();
        EXPECT_EQ(set.Id(), c.LastId);
        EXPECT_EQ(set.FieldByName(u"NAME")->AsString(), platform::AnsiToWide(c.LastName));
        // Last goes to the table again. The same values before and after it show that the window
        // left by Cancel was not stale.
        set.Last();
        EXPECT_EQ(set.Id(), c.LastId);
        EXPECT_EQ(set.FieldByName(u"NAME")->AsString(), platform::AnsiToWide(c.LastName));
        set.Close();
    }
}

}  // namespace
}  // namespace qr4::components_test
