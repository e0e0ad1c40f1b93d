/*
 * Checks how a batch move carries records from a source table into a destination: which records it
 * moves in each mode, how it counts them, when it commits, and what is left after an abort or a
 * refused setting. A typical test fills src, and dst where the mode needs existing records, runs a
 * move built over the two tables, and then reads the tables again to compare contents and
 * counters. The database component works on a session owned by the fixture, so the commits of a
 * move can be observed. Tables handed out by the fixture live until TearDown, because a move is
 * given plain pointers to them.
 */
#include "qrd/components/QRDBatchMove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::ErrorOf;

// A local session that records the flush flag of every commit.
class TCommitCountingSession : public TQRDLocalSession {
public:
    // The flag is logged before the commit is passed on, so a commit that raises in the base class
    // is recorded as well.
    void Commit(bool FlushFileBuffers) override {
        Commits.push_back(FlushFileBuffers);
        TQRDLocalSession::Commit(FlushFileBuffers);
    }
    // One entry per commit, in call order. Tests that check commits clear it after filling their
    // tables, so that it holds only what the move itself did.
    std::vector<bool> Commits;
};

// (id, txt) of a row; an id of -1 stands for NULL.
using Row = std::pair<int32_t, std::string>;
using Rows = std::vector<Row>;

// Both ends are included: Numbered(5, 14) gives ten rows, from (5, "row 5") to (14, "row 14"), and
// a First above Last gives none. The ids ascend, so the result compares directly with what Content
// returns.
Rows Numbered(int32_t First, int32_t Last) {
    Rows rows;
    for (int32_t i = First; i <= Last; ++i) rows.emplace_back(i, "row " + std::to_string(i));
    return rows;
}

// A database component "db" on a private copy of the fixture whose engine session
// counts its commits, and tables of (id Int32, txt varchar) on it:
//   src: txt of 30 characters, no index; dst: txt of 20, index IX_ID on id.
class BatchMove : public ComponentsFixture {
protected:
    // The session is set up and connected by hand and given to the component before Open, so that
    // the transactions of the component go through the counting session. The tables are made last,
    // since they need the open database.
    void SetUp() override {
        database = components_test::DiskDatabase("db", CopyOfFixture());
        session = std::make_unique<TCommitCountingSession>();
        session->SetDatabaseName("db");
        session->SetSessionName(QRDMain::DefaultSession()->SessionName());
        session->SetDatabaseFileName(database->DatabaseFileNameAnsi());
        session->SetSessionComponentManager(QRDMain::DefaultSession()->Handle());
        session->SetConnected(true);
        database->SetHandle(session.get());
        database->Open();
        MakeTable(u"src", 30, false);
        MakeTable(u"dst", 20, true);
    }
    // Order matters: the tables go before the database component they name, and the component
    // before the session is disconnected, as it was given a raw pointer to the session. The
    // session object itself is freed with the fixture.
    void TearDown() override {
        tables.clear();
        database.reset();
        session->SetConnected(false);
    }

    // Makes a new component on each call, even for a name used before, so two calls with one name
    // give two independent datasets on the same table. The vector holds pointers, so a returned
    // reference stays valid when the vector grows; it ends at TearDown.
    TQRDTable& Table(const std::u16string& Name) {
        tables.push_back(std::make_unique<TQRDTable>(nullptr));
        TQRDTable& table = *tables.back();
        table.SetDatabaseName("db");
        table.SetTableName(Name);
        return table;
    }
    // The text size sets the two tables apart: a text of 21 to 30 characters fits src but not dst.
    // The index gets an empty set of options, so nothing here makes id unique.
    void MakeTable(const std::u16string& Name, int32_t TextSize, bool Indexed) {
        TQRDTable& table = Table(Name);
        table.AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
        table.AdvFieldDefs()->Add(u"txt", aftString, TextSize, false);
        if (Indexed) table.IndexDefs().Add(u"IX_ID", u"id", platform::TIndexOptions{});
        table.CreateTable();
    }
    // A negative id leaves the field unwritten, which gives the record a NULL there. All rows are
    // posted inside one transaction, so a fill asks for one commit however many rows it has.
    void Fill(const std::u16string& Name, const Rows& Content) {
        TQRDTable& table = Table(Name);
        table.Open();
        database->StartTransaction();
        for (const auto& [id, txt] : Content) {
            table.Append();
            if (id >= 0) table.FieldByName(u"id")->SetAsInteger(id);
            table.FieldByName(u"txt")->SetAsString(platform::Utf8ToWide(txt));
            table.Post();
        }
        database->Commit();
        table.Close();
    }
    // The rows of the table ordered by id (NULL first), then txt.
    Rows Content(const std::u16string& Name) {
        Rows rows;
        TQRDTable& table = Table(Name);
        table.Open();
        for (; !table.Eof(); table.Next()) {
            platform::TField* id = table.FieldByName(u"id");
            rows.emplace_back(id->IsNull() ? -1 : id->AsInteger(),
                              platform::WideToUtf8(table.FieldByName(u"txt")->AsString()));
        }
        table.Close();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // A batch move from src into dst, dst ordered by IX_ID.
    std::unique_ptr<TQRDBatchMove> Move(TQRDBatchMode Mode) {
        auto move = std::make_unique<TQRDBatchMove>(nullptr);
        move->SetSource(&Table(u"src"));
        TQRDTable& destination = Table(u"dst");
        destination.SetIndexName(u"IX_ID");
        move->SetDestination(&destination);
        move->SetMode(Mode);
        return move;
    }
    // Order of the result: moved, key violations, problems, changed. Thus {1, 0, 0, 1} means one
    // record moved that also changed a destination record. Comparing all four at once also shows a
    // record counted in the wrong place.
    std::vector<int64_t> Counters(const TQRDBatchMove& Move) {
        return {Move.MovedCount(), Move.KeyViolCount(), Move.ProblemCount(), Move.ChangedCount()};
    }

    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TCommitCountingSession> session;
    std::vector<std::unique_ptr<TQRDTable>> tables;
};

// With 2500 records and the default commit count, commits fall at records 1000 and 2000, and the
// remaining 500 records are committed when the move ends.
TEST_F(BatchMove, DefaultsCommitEveryThousandRecordsAndAtTheEnd) {
    Fill(u"src", Numbered(1, 2500));
    session->Commits.clear();
    auto move = Move(batAppend);
    // The number of commits seen by each progress report where it changed.
    std::vector<std::pair<int64_t, size_t>> commitsAt;
    // Progress is a fraction of the whole, so multiplying by 2500 gives the record number; adding
    // 0.5 before the cut rounds a product that lies just below a whole number. An entry is added
    // only when the number of commits differs from the last entry's.
    move->OnProgress = [&](platform::TComponent*, double Progress, TQRDTableOperation Operation, bool&) {
        EXPECT_EQ(Operation, tbopBatchAppend);
        const size_t commits = session->Commits.size();
        if (commitsAt.empty() || commitsAt.back().second != commits)
            commitsAt.emplace_back(static_cast<int64_t>(Progress * 2500 + 0.5), commits);
    };
    move->Execute();
    // Report 1000 already sees the first commit, so the commit comes before the report of the same
    // record. The third commit is absent because no report follows it.
    EXPECT_EQ(commitsAt, (std::vector<std::pair<int64_t, size_t>>{{1, 0}, {1000, 1}, {2000, 2}}));
    // The commit at the end flushes the file buffers; the ones within do not.
    EXPECT_EQ(session->Commits, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{2500, 0, 0, 0}));
    EXPECT_EQ(Content(u"dst").size(), 2500u);
}

// MoveBy(4) goes from id 1 to id 5, so ten records are the ids 5 to 14. A source that was open
// before the move stays open, and it is left on the record after the last one moved, here 15.
TEST_F(BatchMove, RecordCountMovesFromTheSourcesCurrentRecord) {
    Fill(u"src", Numbered(1, 20));
    auto move = Move(batAppend);
    TQRDDataSet& source = *move->Source();
    source.Open();
    source.MoveBy(4);
    move->SetRecordCount(10);
    move->Execute();
    EXPECT_EQ(Content(u"dst"), Numbered(5, 14));
    EXPECT_TRUE(source.Active());
    EXPECT_EQ(source.FieldByName(u"id")->AsInteger(), 15);
}

// Record 2 has 30 characters, which src holds but the 20 of dst do not. In the first block the
// move aborts, and dst stays empty although record 1 fits and comes earlier; no transaction is
// left open either.
TEST_F(BatchMove, TrimmedTextAbortsOrGoesToTheProblemTable) {
    const std::string longText(30, 'x');
    Fill(u"src", {{1, "one"}, {2, longText}, {3, "three"}});
    {
        auto move = Move(batAppend);
        EXPECT_EQ(ErrorOf([&] { move->Execute(); }),
                  (std::pair<int32_t, std::string>{
                      0, "Batch move aborted due to problem with fields trimming in destination table"}));
        EXPECT_TRUE(Content(u"dst").empty());
        EXPECT_FALSE(database->InTransaction());
    }
    auto move = Move(batAppend);
    // Without the abort, the record that does not fit is left out of dst instead of being cut,
    // goes into the problem table with its full text, and counts as a problem and not as moved.
    move->SetAbortOnProblem(false);
    move->SetProblemTableName(u"problems");
    move->Execute();
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{2, 0, 1, 0}));
    EXPECT_EQ(Content(u"dst"), (Rows{{1, "one"}, {3, "three"}}));
    EXPECT_EQ(Content(u"problems"), (Rows{{2, longText}}));
}

// The orders table starts with the ids 1 to 3, so the record with id 4 can be appended and the one
// with id 1 is refused.
TEST_F(BatchMove, RefusedRecordsAbortOrGoToTheKeyViolationTable) {
    Fill(u"src", {{4, "new"}, {1, "clash"}});
    const auto orderIds = [&] {
        std::vector<int32_t> ids;
        TQRDTable& orders = Table(u"orders");
        orders.Open();
        for (; !orders.Eof(); orders.Next()) ids.push_back(orders.FieldByName(u"id")->AsInteger());
        return ids;
    };
    const auto moveIntoOrders = [&] {
        auto move = std::make_unique<TQRDBatchMove>(nullptr);
        move->SetSource(&Table(u"src"));
        move->SetDestination(&Table(u"orders"));
        // A mapping without an equals sign joins the fields of the same name. Only id takes part,
        // so txt is not looked for in orders.
        move->SetMappings({u"id"});
        return move;
    };
    {
        auto move = moveIntoOrders();
        const std::string text = ErrorOf([&] { move->Execute(); }).second;
        const std::string prefix = "Batch move aborted due to key violation in destination table. Error message: ";
        // The rest of the text is the engine's own message, so the test asks only that something
        // follows the prefix.
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_GT(text.size(), prefix.size());
        // Id 4 stands before the clash in src and is missing all the same: the abort undoes the
        // records moved before it.
        EXPECT_EQ(orderIds(), (std::vector<int32_t>{1, 2, 3}));
    }
    auto move = moveIntoOrders();
    move->SetAbortOnKeyViol(false);
    move->SetKeyViolTableName(u"keyviol");
    move->Execute();
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{1, 1, 0, 0}));
    EXPECT_EQ(orderIds(), (std::vector<int32_t>{1, 2, 3, 4}));
    // The key violation table takes the source record with its txt, although that field is not
    // mapped.
    EXPECT_EQ(Content(u"keyviol"), (Rows{{1, "clash"}}));
}

// Of the three source records only id 2 has a partner in dst, which makes one moved and one
// changed. The changed table receives the destination record as it was before the update, hence
// "old 2".
TEST_F(BatchMove, UpdateReplacesMatchingKeysOnly) {
    Fill(u"dst", {{1, "old 1"}, {2, "old 2"}});
    Fill(u"src", {{2, "new 2"}, {3, "new 3"}, {-1, "no key"}});
    auto move = Move(batUpdate);
    move->SetChangedTableName(u"changes");
    move->Execute();
    // The absent key and the NULL key are skipped and counted nowhere.
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{1, 0, 0, 1}));
    EXPECT_EQ(Content(u"dst"), (Rows{{1, "old 1"}, {2, "new 2"}}));
    EXPECT_EQ(Content(u"changes"), (Rows{{2, "old 2"}}));
}

// Id 1 is updated, id 3 and the NULL key are appended: three moved, of which one changed an
// existing record. A NULL key matches nothing and so becomes a new record.
TEST_F(BatchMove, AppendUpdateAppendsAbsentAndNullKeys) {
    Fill(u"dst", {{1, "old 1"}});
    Fill(u"src", {{1, "new 1"}, {-1, "no key"}, {3, "new 3"}});
    auto move = Move(batAppendUpdate);
    move->Execute();
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{3, 0, 0, 1}));
    EXPECT_EQ(Content(u"dst"), (Rows{{-1, "no key"}, {1, "new 1"}, {3, "new 3"}}));
}

// Records are matched by id alone; the empty source texts play no part. Ids 3 and 1 are found and
// deleted, while the NULL id and 7 find nothing and are counted nowhere. The changed table keeps
// the deleted records with the texts they had in dst.
TEST_F(BatchMove, DeleteRemovesMatchingKeys) {
    Fill(u"dst", {{1, "one"}, {2, "two"}, {3, "three"}});
    Fill(u"src", {{3, ""}, {1, ""}, {-1, ""}, {7, ""}});
    auto move = Move(batDelete);
    move->SetChangedTableName(u"changes");
    move->Execute();
    EXPECT_EQ(Counters(*move), (std::vector<int64_t>{2, 0, 0, 2}));
    EXPECT_EQ(Content(u"dst"), (Rows{{2, "two"}}));
    EXPECT_EQ(Content(u"changes"), (Rows{{1, "one"}, {3, "three"}}));
}

// These three modes look up the destination record by the active index, so each index field needs
// a source value. Mapping txt alone leaves id without one.
TEST_F(BatchMove, IndexFieldWithoutMappingIsRefusedBeforeAnythingMoves) {
    Fill(u"dst", {{1, "old"}});
    Fill(u"src", {{1, "new"}});
    for (const TQRDBatchMode mode : {batUpdate, batAppendUpdate, batDelete}) {
        auto move = Move(mode);
        move->SetMappings({u"txt"});
        EXPECT_EQ(ErrorOf([&] { move->Execute(); }),
                  (std::pair<int32_t, std::string>{0, "Invalid batch move - index field 'id' has no source field"}))
            << mode;
        EXPECT_EQ(Content(u"dst"), (Rows{{1, "old"}})) << mode;
    }
}

// In copy mode the move makes the destination table itself. The first mapping names a source field
// that is not there and must leave no table behind; the second one then succeeds with the same
// move object.
TEST_F(BatchMove, CopyCreatesTheDestinationFromTheMappedSourceFields) {
    {
        TQRDTable& old = Table(u"old");
        old.AdvFieldDefs()->Add(u"n", aftInteger, 0, false);
        old.AdvFieldDefs()->Add(u"OldName", aftString, 15, true);
        old.CreateTable();
        old.Open();
        old.Append();
        old.FieldByName(u"n")->SetAsInteger(1);
        old.FieldByName(u"OldName")->SetAsString(u"kept");
        old.Post();
        old.Close();
    }
    TQRDTable& source = Table(u"old");
    TQRDTable& destination = Table(u"copied");
    TQRDBatchMove move(nullptr);
    move.SetSource(&source);
    move.SetDestination(&destination);
    move.SetMode(batCopy);
    // A mapping reads destination=source: NewName is the column to be made and nosuch the field
    // looked up in the source.
    move.SetMappings({u"NewName=nosuch"});
    EXPECT_EQ(ErrorOf([&] { move.Execute(); }), (std::pair<int32_t, std::string>{0, "Field 'nosuch' not found"}));
    EXPECT_FALSE(destination.Exists());

    std::vector<TQRDTableOperation> operations;
    move.OnProgress = [&](platform::TComponent*, double, TQRDTableOperation Operation, bool&) {
        operations.push_back(Operation);
    };
    move.SetMappings({u"NewName=OldName"});
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 1);
    EXPECT_EQ(operations, std::vector<TQRDTableOperation>{tbopBatchCopy});
    destination.Open();
    // Only the mapped column is made. It gets its new name but keeps the type, the size of 15 and
    // the required flag of OldName, and n is left out.
    ASSERT_EQ(destination.AdvFieldDefs()->Count(), 1);
    const TQRDAdvFieldDef& def = *destination.AdvFieldDefs()->GetFieldDef(0);
    EXPECT_EQ(def.Name, u"NewName");
    EXPECT_EQ(def.DataType, aftString);
    EXPECT_EQ(def.Size, 15);
    EXPECT_TRUE(def.Required);
    EXPECT_EQ(destination.FieldByName(u"NewName")->AsString(), u"kept");
}

// Five mappings name just two pairs of fields, since "txt" and "txt=txt" mean the same. A repeated
// pair writes the same value again, so the result equals the source.
TEST_F(BatchMove, MoreMappingsThanFieldsWorkByMappingCount) {
    Fill(u"src", {{1, "a"}, {2, "b"}});
    auto move = Move(batAppend);
    move->SetMappings({u"txt", u"id", u"txt=txt", u"id=id", u"txt"});
    move->Execute();
    EXPECT_EQ(Content(u"dst"), (Rows{{1, "a"}, {2, "b"}}));
}

// Abort is set in the first of five possible reports. The move then ends quietly, without an
// exception, and neither a commit nor an open transaction remains.
TEST_F(BatchMove, AbortAtTheFirstProgressCommitsNothing) {
    Fill(u"src", Numbered(1, 5));
    session->Commits.clear();
    auto move = Move(batAppend);
    int reports = 0;
    move->OnProgress = [&](platform::TComponent*, double, TQRDTableOperation, bool& Abort) {
        ++reports;
        Abort = true;
    };
    move->Execute();
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(session->Commits.empty());
    EXPECT_TRUE(Content(u"dst").empty());
    EXPECT_FALSE(database->InTransaction());
}

// Each case spoils an otherwise valid append move, and Execute must then refuse it with dst still
// empty and the source, if there is one, still closed. The first case sets the source to null,
// which is why the last check is guarded.
TEST_F(BatchMove, InvalidSettingsAreRefused) {
    Fill(u"src", {{1, "a"}});
    struct Case {
        const char* Name;
        std::function<void(TQRDBatchMove&)> Set;
        std::string Text;
    };
    const std::vector<Case> cases{
        {"no source", [](TQRDBatchMove& M) { M.SetSource(nullptr); }, "Invalid batch move parameters"},
        {"no destination", [](TQRDBatchMove& M) { M.SetDestination(nullptr); }, "Invalid batch move parameters"},
        {"commit count 0", [](TQRDBatchMove& M) { M.SetCommitCount(0); }, "Invalid batch move commit count"},
        {"update without index",
         [](TQRDBatchMove& M) {
             M.SetMode(batUpdate);
             M.Destination()->SetIndexName(u"");
         },
         "Invalid batch move - destination table should have active index for this mode"},
        {"unknown mapping", [](TQRDBatchMove& M) { M.SetMappings({u"id=zz"}); }, "Field 'zz' not found"},
    };
    for (const Case& c : cases) {
        auto move = Move(batAppend);
        c.Set(*move);
        EXPECT_EQ(ErrorOf([&] { move->Execute(); }).second, c.Text) << c.Name;
        EXPECT_TRUE(Content(u"dst").empty()) << c.Name;
        if (move->Source() != nullptr) {
            EXPECT_FALSE(move->Source()->Active()) << c.Name;
        }
    }
    // Without transactions a commit count of 0 is no error.
    auto move = Move(batAppend);
    move->SetUseTransactions(false);
    move->SetCommitCount(0);
    move->Execute();
    EXPECT_EQ(Content(u"dst"), (Rows{{1, "a"}}));
}

// BatchMove on a table takes the source and the mode and returns the number of records moved. Four
// records give the fractions 0.25 to 1.0, which a double holds exactly, so they can be compared
// with plain equality.
TEST_F(BatchMove, TableBatchMoveReportsToTheTablesProgressHandler) {
    Fill(u"src", Numbered(1, 4));
    TQRDTable& destination = Table(u"dst");
    std::vector<double> reports;
    destination.OnProgress = [&](platform::TComponent*, double Progress, TQRDTableOperation Operation, bool&) {
        EXPECT_EQ(Operation, tbopBatchAppend);
        reports.push_back(Progress);
    };
    EXPECT_EQ(destination.BatchMove(&Table(u"src"), batAppend), 4);
    EXPECT_EQ(reports, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(Content(u"dst"), Numbered(1, 4));
}

}  // namespace
}  // namespace qrd
