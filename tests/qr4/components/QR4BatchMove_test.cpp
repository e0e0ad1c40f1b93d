// The batch move: the five modes, commits every CommitCount records, problem, key
// violation and changed records counted and kept in tables of their own, the whole key
// required for update and delete, and the refused parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/VariantConvert.h"
#include "qr4/components/QR4BatchMove.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;

// One column for Make. Size keeps its 0 for types that need no length, so {"ID", aftInteger} is
// enough, while a string column gives its length as the third value.
struct Field {
    const char* Name;
    TQR4AdvancedFieldType Type;
    int32_t Size = 0;
};

// Fixture with a fresh database file per test, a database component named "DB" that the tables
// refer to by that name, and one batch move without source or destination. A test makes its tables
// with IdName or Make, runs the move, and compares Counts with the counters and Rows with the
// expected texts.
class BatchMoveTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("b.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
        Move = std::make_unique<TQR4BatchMove>(nullptr);
    }
    void TearDown() override {
        // The hook is static and so outlives the test; the one a test installs captures a local
        // vector by reference and must be gone before the next move runs.
        TQR4BatchMove::SetCommitHook({});
        // Users go before what they use: the move before its source and destination, the tables
        // before the database component they name.
        Move.reset();
        Tables.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // Makes a component only, nothing in the file. A test also calls it for a table the move
    // itself has written, such as "PROB" or "KV", to read it back.
    TQR4Table& Table(const std::string& Name) {
        Tables.push_back(NewTable("DB", Name));
        return *Tables.back();
    }
    // Creates table Name with Fields, an index "PK_<Name>" over IndexFields (none when
    // empty; primary unless told otherwise) and the rows; the component stays closed.
    TQR4Table& Make(const std::string& Name, const std::vector<Field>& Fields, const std::string& IndexFields,
                    const std::vector<std::vector<Variant>>& Rows, bool Primary = true) {
        TQR4Table& t = Table(Name);
        for (const Field& f : Fields) t.AdvFieldDefs().Add(f.Name, f.Type, f.Size);
        // The index is called "PK_" plus the table name even when Primary is false, so a test
        // selects either kind with SetIndexName("PK_" + name). "A;B" gives one index over two
        // fields.
        if (!IndexFields.empty())
            t.IndexDefs().Add(platform::Utf8ToWide("PK_" + Name), platform::Utf8ToWide(IndexFields),
                              Primary ? platform::TIndexOptions{platform::ixPrimary, platform::ixUnique}
                                      : platform::TIndexOptions{});
        // The definitions have to be complete here, as the table is created from them; the rows
        // can only follow once it exists.
        t.CreateTable();
        if (!Rows.empty()) {
            t.Open();
            for (const auto& row : Rows) t.AppendRecord(row);
            t.Close();
        }
        return t;
    }
    // Both ends are included: IdNames(3, 3, "old") is the single row 3, "old3", and a From above
    // To gives no rows.
    static std::vector<std::vector<Variant>> IdNames(int32_t From, int32_t To, const std::string& Prefix = "n") {
        std::vector<std::vector<Variant>> rows;
        for (int32_t i = From; i <= To; ++i)
            rows.push_back({Variant::FromInt32(i), Variant::FromAnsiString(Prefix + std::to_string(i))});
        return rows;
    }
    // The usual two-column table. Indexed puts a primary index on ID; a small NameSize is the way
    // to get a destination that cuts values.
    TQR4Table& IdName(const std::string& Name, const std::vector<std::vector<Variant>>& Rows, bool Indexed = true,
                      int32_t NameSize = 20) {
        return Make(Name, {{"ID", aftInteger}, {"NAME", aftString, NameSize}}, Indexed ? "ID" : "", Rows);
    }
    // "ID:NAME" of every record in the table's order (NULL as "-").
    static std::vector<std::string> Rows(TQR4Table& T) {
        // A closed table is opened for the reading and closed again. One that is already open
        // stays open, but the loop leaves it at its end, so a test that cares about the current
        // record must check or restore it itself.
        const bool wasOpen = T.Active();
        if (!wasOpen) T.Open();
        std::vector<std::string> rows;
        for (T.First(); !T.Eof(); T.Next()) {
            std::string row;
            for (int i = 0; i < T.Fields().Count(); ++i) {
                platform::TField* f = T.Fields()[i];
                row += (i > 0 ? ":" : "") + (f->IsNull() ? std::string("-") : platform::WideToUtf8(f->AsString()));
            }
            rows.push_back(row);
        }
        if (!wasOpen) T.Close();
        return rows;
    }
    // Renders row values in the same form as Rows without touching a table, so an expectation can
    // be built from IdNames: IdNames(5, 14) becomes "5:n5" up to "14:n14".
    static std::vector<std::string> Texts(const std::vector<std::vector<Variant>>& Source) {
        std::vector<std::string> rows;
        for (const auto& row : Source) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i)
                text += (i > 0 ? ":" : "") + (row[i].IsNull() ? std::string("-") : platform::WideToUtf8(
                                                                                        platform::VarToWideString(row[i])));
            rows.push_back(text);
        }
        return rows;
    }
    // The counters belong to the last Execute and start again with each one, so a test that runs
    // the move twice passes the figures of the second run alone.
    void Counts(int64_t Moved, int64_t KeyViol, int64_t Problem, int64_t Changed) {
        EXPECT_EQ(Move->MovedCount(), Moved);
        EXPECT_EQ(Move->KeyViolCount(), KeyViol);
        EXPECT_EQ(Move->ProblemCount(), Problem);
        EXPECT_EQ(Move->ChangedCount(), Changed);
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::unique_ptr<TQR4BatchMove> Move;
    // Held by pointer, so the references Table has handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

// Other tests build on these values: with both abort flags on, a test that wants records counted
// instead of an exception has to switch the flag off first.
TEST_F(BatchMoveTest, Defaults) {
    EXPECT_TRUE(Move->AbortOnKeyViol());
    EXPECT_TRUE(Move->AbortOnProblem());
    EXPECT_TRUE(Move->UseTransactions());
    EXPECT_EQ(Move->CommitCount(), 1000);
    EXPECT_EQ(Move->Mode(), batAppend);
    EXPECT_EQ(Move->RecordCount(), 0);
    EXPECT_TRUE(Move->Mappings().empty());
    EXPECT_EQ(Move->Source(), nullptr);
    // A freed source or destination is forgotten.
    {
        // Both tables die at the end of this block while the move still refers to them; without
        // being told, it would keep dangling pointers.
        auto source = NewTable("DB", "S");
        auto dest = NewTable("DB", "D");
        Move->SetSource(source.get());
        Move->SetDestination(dest.get());
    }
    EXPECT_EQ(Move->Source(), nullptr);
    EXPECT_EQ(Move->Destination(), nullptr);
}

// 2,500 records with the default CommitCount: commits after 1,000 and 2,000 records and
// at the end, the last one flushing; progress is the fraction handled.
TEST_F(BatchMoveTest, AppendCommitsEveryCommitCountRecords) {
    TQR4Table& source = IdName("S", IdNames(1, 2500));
    TQR4Table& dest = IdName("D", {});
    std::vector<std::pair<int64_t, bool>> commits;
    TQR4BatchMove::SetCommitHook([&](int64_t Handled, bool Flush) { commits.push_back({Handled, Flush}); });
    std::vector<double> progress;
    // This move is started from the destination table, so progress is expected at the table's own
    // event and not at that of the fixture's Move.
    dest.OnProgress = [&](platform::TComponent*, double Progress, TQR4TableOperation Operation, bool&) {
        EXPECT_EQ(Operation, tbopBatchAppend);
        progress.push_back(Progress);
    };
    EXPECT_EQ(dest.BatchMove(&source, batAppend), 2500);
    EXPECT_EQ(commits, (std::vector<std::pair<int64_t, bool>>{{1000, false}, {2000, false}, {2500, true}}));
    // One call per record. The first reports 1/2500, the last exactly 1; the size is asserted
    // because the next two lines index into the vector.
    ASSERT_EQ(progress.size(), 2500u);
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 2500);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(Rows(dest), Rows(source));
    // Tables that were closed before the move are closed again after it.
    EXPECT_FALSE(source.Active());
    EXPECT_FALSE(dest.Active());
}

// A value cut by the destination is a problem: it stops the move and rolls back to the
// last commit, or it is counted and kept in the problem table.
TEST_F(BatchMoveTest, ProblemRecords) {
    std::vector<std::vector<Variant>> rows = IdNames(1, 5);
    // Index 3 is the record with ID 4. "toolong" fits the source's 20 characters but not the
    // destination's 3, which still hold "n1" to "n5".
    rows[3][1] = Variant::FromAnsiString("toolong");
    TQR4Table& source = IdName("S", rows);
    {
        TQR4Table& dest = IdName("D1", {}, true, 3);
        Move->SetSource(&source);
        Move->SetDestination(&dest);
        // Records 1 and 2 are committed together, record 3 waits in the next transaction, and
        // record 4 fails: the rollback takes record 3 with it, so only 1 and 2 remain.
        Move->SetCommitCount(2);
        EXPECT_EQ(Failure([&] { Move->Execute(); }),
                  "Batch move aborted due to problem with fields trimming in destination table");
        EXPECT_EQ(Rows(dest), (std::vector<std::string>{"1:n1", "2:n2"}));
        EXPECT_FALSE(dest.Active());
        // The failed move must not leave its transaction open on the shared database component.
        EXPECT_FALSE(Db->InTransaction());
    }
    // A new destination, as D1 already holds keys 1 and 2 and would add key violations to the
    // count. The CommitCount of 2 stays in force.
    TQR4Table& dest = IdName("D2", {}, true, 3);
    Move->SetDestination(&dest);
    Move->SetAbortOnProblem(false);
    Move->SetProblemTableName("PROB");
    Move->Execute();
    // A problem record is not moved as well: four records arrive, the fifth appears under
    // ProblemCount alone.
    Counts(4, 0, 1, 0);
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"1:n1", "2:n2", "3:n3", "5:n5"}));
    // The problem table keeps the source's value in full, not the three characters that would have
    // fitted.
    EXPECT_EQ(Rows(Table("PROB")), std::vector<std::string>{"4:toolong"});
}

// Pairs of the same field class and size: a value the destination keeps moves, one it
// changes (a Double into a Single) or one that never equals itself (NaN) is a problem,
// NULL moves as NULL, in every such class.
TEST_F(BatchMoveTest, ProblemsBetweenFieldsOfTheSameClass) {
    const std::vector<Field> sourceFields = {{"ID", aftInteger}, {"S", aftString, 8}, {"W", aftWideString, 8},
                                             {"D", aftDate},     {"B", aftBoolean},  {"H", aftSmallint},
                                             {"F", aftDouble}};
    std::vector<Field> destFields = sourceFields;
    // Replaces the last column, so F has to stay at the end of sourceFields for the two lists to
    // differ in the Double alone.
    destFields.back() = {"F", aftSingle};
    const Variant none = Variant::Null();
    // Record 1 holds 0.5, which a Single represents exactly; record 2 is all NULL apart from its
    // key; record 3 holds 0.1, which a Single can only approximate; record 4 holds NaN.
    TQR4Table& source = Make("S", sourceFields, "ID",
                             {{Variant::FromInt32(1), Variant::FromAnsiString("a"), Variant::FromWideString(u"w\u00e9"),
                               Variant::FromDateTime(2.0), Variant::FromBoolean(true), Variant::FromInt32(-3),
                               Variant::FromDouble(0.5)},
                              {Variant::FromInt32(2), none, none, none, none, none, none},
                              {Variant::FromInt32(3), Variant::FromAnsiString("b"), none, none, none, none,
                               Variant::FromDouble(0.1)},
                              {Variant::FromInt32(4), none, none, none, none, none, Variant::FromDouble(std::nan(""))}});
    TQR4Table& single = Make("D1", destFields, "ID", {});
    Move->SetSource(&source);
    Move->SetDestination(&single);
    Move->SetAbortOnProblem(false);
    Move->Execute();
    // Records 1 and 2 move. Record 3 comes back from the Single as a different number than 0.1,
    // and record 4 fails its comparison, so both are problems.
    Counts(2, 0, 2, 0);
    EXPECT_EQ(Rows(single), (std::vector<std::string>{Rows(source)[0], Rows(source)[1]}));
    // Into the same fields only the NaN is a problem.
    TQR4Table& same = Make("D2", sourceFields, "ID", {});
    Move->SetDestination(&same);
    Move->Execute();
    // With a Double on both sides 0.1 survives and record 3 moves too. NaN differs even from an
    // identical copy of itself, so record 4 is still counted.
    Counts(3, 0, 1, 0);
    const std::vector<std::string> all = Rows(source);
    EXPECT_EQ(Rows(same), (std::vector<std::string>{all[0], all[1], all[2]}));
}

// RecordCount moves that many records from the source's current one; the source returns
// to it afterwards.
TEST_F(BatchMoveTest, RecordCountStartsAtTheCurrentRecord) {
    TQR4Table& source = IdName("S", IdNames(1, 20));
    TQR4Table& dest = IdName("D", {});
    source.Open();
    // From the first record, ID 1, four steps lead to ID 5. The assertion below secures this
    // premise before the move relies on it.
    source.MoveBy(4);
    ASSERT_EQ(source.FieldByName(u"ID")->AsInteger(), 5);
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    Move->SetRecordCount(10);
    Move->Execute();
    Counts(10, 0, 0, 0);
    // Ten records counted from ID 5, that one included, end at ID 14; 15 to 20 are left alone.
    EXPECT_EQ(Rows(dest), Texts(IdNames(5, 14)));
    EXPECT_TRUE(source.Active());
    EXPECT_EQ(source.FieldByName(u"ID")->AsInteger(), 5);
}

// Update replaces matched records and passes unmatched ones and NULL keys over;
// append-or-update inserts both. Replaced records go to the changed table.
TEST_F(BatchMoveTest, UpdateAndAppendUpdate) {
    // Three source records, one of each kind: ID 2 has a match in the destination, ID 9 has none,
    // and the last has a NULL key.
    std::vector<std::vector<Variant>> rows = IdNames(2, 2, "new");
    rows.push_back({Variant::FromInt32(9), Variant::FromAnsiString("new9")});
    rows.push_back({Variant::Null(), Variant::FromAnsiString("nokey")});
    TQR4Table& source = IdName("S", rows, false);
    struct Case {
        TQR4BatchMode Mode;
        std::vector<std::string> Expected;
        int64_t Moved;
        TQR4TableOperation Operation;
    };
    // Update moves just ID 2. Append-or-update moves all three, yet each mode changes one record,
    // since an inserted record replaces nothing. The NULL key sorts first in the index order.
    const std::vector<Case> cases{
        {batUpdate, {"1:n1", "2:new2", "3:n3"}, 1, tbopBatchUpdate},
        {batAppendUpdate, {"-:nokey", "1:n1", "2:new2", "3:n3", "9:new9"}, 3, tbopBatchAppendUpdate}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        const std::string name = "D" + std::to_string(++n);
        // A plain index, which takes a NULL key.
        TQR4Table& dest = Make(name, {{"ID", aftInteger}, {"NAME", aftString, 20}}, "ID", IdNames(1, 3), false);
        // The update modes find their match through the current index, which must therefore be
        // selected; it also sets the order in which Rows reads the result.
        dest.SetIndexName("PK_" + name);
        Move->SetSource(&source);
        Move->SetDestination(&dest);
        Move->SetMode(c.Mode);
        // A changed table per case, so the second case does not meet the records of the first.
        Move->SetChangedTableName("CH" + std::to_string(n));
        std::vector<TQR4TableOperation> operations;
        Move->OnProgress = [&](platform::TComponent* Sender, double, TQR4TableOperation Operation, bool&) {
            EXPECT_EQ(Sender, Move.get());
            operations.push_back(Operation);
        };
        Move->Execute();
        Counts(c.Moved, 0, 0, 1);
        EXPECT_EQ(Rows(dest), c.Expected);
        // The changed table receives the destination's record as it was before the update: "2:n2",
        // not "2:new2".
        EXPECT_EQ(Rows(Table("CH" + std::to_string(n))), std::vector<std::string>{"2:n2"});
        // Progress is reported for each of the three source records, also for those that update
        // passes over.
        EXPECT_EQ(operations, std::vector<TQR4TableOperation>(3, c.Operation));
    }
}

// The update modes need the destination's current index, and every field of it mapped.
TEST_F(BatchMoveTest, UpdateNeedsTheWholeKey) {
    TQR4Table& source = Make("S", {{"A", aftInteger}, {"B", aftInteger}, {"V", aftInteger}}, "",
                             {{Variant::FromInt32(1), Variant::FromInt32(2), Variant::FromInt32(7)}});
    // Both records share A = 1 and differ in B, so a match on A alone could not tell which one to
    // update.
    TQR4Table& dest = Make("D", {{"A", aftInteger}, {"B", aftInteger}, {"V", aftInteger}}, "A;B",
                           {{Variant::FromInt32(1), Variant::FromInt32(1), Variant::FromInt32(0)},
                            {Variant::FromInt32(1), Variant::FromInt32(2), Variant::FromInt32(0)}});
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    Move->SetMode(batUpdate);
    // The table has the index PK_D, but having it is not enough: no index is selected on the
    // component yet, so the move is refused.
    EXPECT_EQ(Failure([&] { Move->Execute(); }),
              "Invalid batch move - destination table should have active index for this mode");
    dest.SetIndexName("PK_D");
    Move->SetMappings({"A", "V"});
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Invalid batch move - index field 'B' has no source field");
    // The refusals come before any record is written, so V is still 0 in both records.
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"1:1:0", "1:2:0"}));
    Move->SetMappings({"A", "B", "V"});
    Move->Execute();
    Counts(1, 0, 0, 1);
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"1:1:0", "1:2:7"}));
}

// A duplicate key is a key violation: it stops the move, or it is counted and kept in the
// key-violation table, which the move frees at its end.
TEST_F(BatchMoveTest, KeyViolations) {
    TQR4Table& source = IdName("S", IdNames(1, 4));
    TQR4Table& dest = IdName("D", IdNames(3, 3, "old"));
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    // With the default CommitCount nothing is committed when ID 3 collides, so records 1 and 2 are
    // rolled back and only the old record is left.
    const std::string message = Failure([&] { Move->Execute(); });
    // rfind with position 0 tests for the beginning of the text only, as the rest is the message
    // of the underlying error.
    EXPECT_EQ(message.rfind("Batch move aborted due to key violation in destination table. Error message: ", 0), 0u)
        << message;
    // The fixed beginning is 77 characters long, so a length above 80 shows that an error text
    // really follows it.
    EXPECT_GT(message.size(), 80u);
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"3:old3"}));
    Move->SetAbortOnKeyViol(false);
    Move->SetKeyViolTableName("KV");
    Move->Execute();
    Counts(3, 1, 0, 0);
    // No index is selected on the destination, so the old record comes first and the moved ones
    // follow in the order they were added.
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"3:old3", "1:n1", "2:n2", "4:n4"}));
    TQR4Table& kv = Table("KV");
    // An exclusive open cannot succeed while another component holds the table, so this shows that
    // the move has let go of it.
    kv.SetExclusive(true);
    EXPECT_EQ(Rows(kv), std::vector<std::string>{"3:n3"});
}

// Delete removes the destination records the mapped source values locate.
TEST_F(BatchMoveTest, DeleteLocatesByTheMappedFields) {
    std::vector<std::vector<Variant>> rows = IdNames(2, 2);
    rows.push_back({Variant::FromInt32(4), Variant::FromAnsiString("x")});
    rows.push_back({Variant::FromInt32(8), Variant::FromAnsiString("y")});
    rows.push_back({Variant::Null(), Variant::FromAnsiString("z")});
    TQR4Table& source = IdName("S", rows, false);
    // The destination has no index: delete, unlike the update modes, finds its records without one
    // here.
    TQR4Table& dest = Make("D", {{"ID", aftInteger}, {"NAME", aftString, 20}}, "",
                           {{Variant::FromInt32(1), Variant::FromAnsiString("a")},
                            {Variant::FromInt32(2), Variant::FromAnsiString("b")},
                            {Variant::Null(), Variant::FromAnsiString("c")},
                            {Variant::FromInt32(4), Variant::FromAnsiString("d")}});
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    Move->SetMode(batDelete);
    // ID alone is mapped, so the differing names ("n2" against "b") do not keep a record from
    // being found.
    Move->SetMappings({"ID"});
    Move->SetChangedTableName("CH");
    Move->Execute();
    // A deleted record counts as moved and as changed. ID 8 finds nothing and the NULL key does
    // not match the destination's NULL record; neither is counted anywhere.
    Counts(2, 0, 0, 2);
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"1:a", "-:c"}));
    // The deleted records are kept with all their fields, the unmapped NAME included, and with the
    // destination's values.
    EXPECT_EQ(Rows(Table("CH")), (std::vector<std::string>{"2:b", "4:d"}));
}

// Copy creates the destination from the source's definitions (renamed through the
// mappings), then appends.
TEST_F(BatchMoveTest, CopyCreatesTheDestination) {
    // Length 12 differs from the helper's default of 20, so the check of Size below proves that
    // the length was taken from this source.
    TQR4Table& source = IdName("S", IdNames(1, 3), false, 12);
    TQR4Table& dest = Table("D");
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    Move->SetMode(batCopy);
    // A mapping reads destination=source. ID is not mapped and so is not created at all: the new
    // table has one field.
    Move->SetMappings({"NEWNAME=NAME"});
    std::vector<TQR4TableOperation> operations;
    Move->OnProgress = [&](platform::TComponent*, double, TQR4TableOperation Operation, bool&) {
        operations.push_back(Operation);
    };
    Move->Execute();
    Counts(3, 0, 0, 0);
    EXPECT_EQ(operations, std::vector<TQR4TableOperation>(3, tbopBatchCopy));
    dest.Open();
    ASSERT_EQ(dest.AdvFieldDefs().Count(), 1);
    EXPECT_EQ(dest.AdvFieldDefs()[0]->Name, "NEWNAME");
    EXPECT_EQ(dest.AdvFieldDefs()[0]->DataType, aftString);
    EXPECT_EQ(dest.AdvFieldDefs()[0]->Size, 12);
    dest.Close();
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"n1", "n2", "n3"}));
    // Without mappings the whole definitions are taken, indexes included.
    TQR4Table& whole = Table("W");
    TQR4Table& indexed = IdName("SI", IdNames(1, 2));
    Move->SetSource(&indexed);
    Move->SetDestination(&whole);
    Move->SetMappings({});
    Move->Execute();
    EXPECT_EQ(Rows(whole), Rows(indexed));
    std::vector<std::string> indexes;
    whole.GetIndexNames(indexes);
    // The index keeps the name it has in the source, PK_SI; it is not renamed after the new table
    // W.
    EXPECT_EQ(indexes, std::vector<std::string>{"PK_SI"});
}

// An abort from the progress handler rolls back what the open transaction holds.
TEST_F(BatchMoveTest, ProgressAbortRollsBackToTheLastCommit) {
    TQR4Table& source = IdName("S", IdNames(1, 10));
    TQR4Table& dest = IdName("D", {});
    Move->SetSource(&source);
    Move->SetDestination(&dest);
    Move->SetCommitCount(3);
    Move->OnProgress = [&](platform::TComponent*, double Progress, TQR4TableOperation, bool& Abort) {
        // Of 10 records the fifth is the first to reach 0.5. The commit after record 3 stands,
        // records 4 and 5 are rolled back.
        Abort = Progress >= 0.5;
    };
    // An abort asked for by the handler ends the move without an exception, unlike a problem or a
    // key violation.
    Move->Execute();
    EXPECT_EQ(Rows(dest), Texts(IdNames(1, 3)));
    EXPECT_FALSE(Db->InTransaction());
}

// The steps build on each other: each one repairs what the previous refusal was about, or sets the
// next wrong value, and keeps all other settings.
TEST_F(BatchMoveTest, RefusedParameters) {
    TQR4Table& source = IdName("S", IdNames(1, 2));
    TQR4Table& dest = IdName("D", {});
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Invalid batch move parameters");
    Move->SetSource(&source);
    // A table cannot be its own destination; this gives the same message as the missing tables
    // above.
    Move->SetDestination(&source);
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Invalid batch move parameters");
    Move->SetDestination(&dest);
    Move->SetCommitCount(0);
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Invalid batch move commit count");
    // The commit count matters only with transactions: the same 0 that was refused above passes
    // once they are off.
    Move->SetUseTransactions(false);
    Move->Execute();
    EXPECT_EQ(Rows(dest), Rows(source));
    // A mapping that names no source field: refused before anything is made.
    TQR4Table& copy = Table("C");
    Move->SetDestination(&copy);
    Move->SetMode(batCopy);
    Move->SetMappings({"X=NOPE"});
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Field 'NOPE' not found");
    EXPECT_FALSE(copy.Exists());
    Move->SetDestination(&dest);
    Move->SetMode(batAppend);
    // Here the unknown name is on the destination's side. The destination already holds keys 1 and
    // 2, but the mapping is refused before they could collide.
    Move->SetMappings({"NOPE=ID"});
    EXPECT_EQ(Failure([&] { Move->Execute(); }), "Field 'NOPE' not found");
}

}  // namespace
}  // namespace qr4::components_test
