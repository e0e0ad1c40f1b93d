// Views and stored functions through a client database component against a server in the
// test process: each call compared with the same call through a local database component
// on the same file; and the confinement of the server's sessions to their own database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/server/RemoteTablesFixture.h"

namespace qrd::remote_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// What the client raises for an error the server answered with Text.
std::string Remote(const std::string& Text) {
    // The marker for success passes through without the prefix, so one comparison serves both
    // outcomes: a local "nothing raised" expects the same remotely, while a local message X
    // expects the prefix, a line break and then X.
    return Text == "nothing raised" ? Text : "Error - remote command failed. ReplyNo = 4, error message:\r\n" + Text;
}

// Rewinds first, so the same dataset can be read twice in a row, and leaves the cursor at the end.
// A null field becomes the text NULL, which a string field holding those four letters would also
// give. The first customer reads as {"1", "Ann"}.
Rows ReadAll(platform::TDataSet& DataSet) {
    Rows rows;
    DataSet.First();
    while (!DataSet.Eof()) {
        std::vector<std::string> row;
        for (int i = 0; i < DataSet.Fields().Count(); ++i)
            row.push_back(DataSet.Fields()[i]->IsNull() ? "NULL" : platform::WideToUtf8(DataSet.Fields()[i]->AsString()));
        rows.push_back(std::move(row));
        DataSet.Next();
    }
    return rows;
}

// Names come in field order and the cursor does not move, so this can be mixed freely with reads
// of the rows.
std::vector<std::string> FieldNames(platform::TDataSet& DataSet) {
    std::vector<std::string> names;
    for (int i = 0; i < DataSet.Fields().Count(); ++i)
        names.push_back(platform::WideToUtf8(DataSet.Fields()[i]->FieldName()));
    return names;
}

// Copies the list into a vector, because the expectations compare and print vectors by value.
std::vector<std::u16string> Strings(const TQRDWideStringList& List) {
    std::vector<std::u16string> strings;
    for (int32_t i = 0; i < List.Count(); ++i) strings.push_back(List.GetStrings(i));
    return strings;
}

// A view definition as the catalog keeps it, without its name and date.
struct ViewShape {
    std::u16string Select, Comment;
    bool CheckOption = false;
    std::vector<std::u16string> Columns;
    // Memberwise comparison, with the order of the columns counting, so one expectation covers the
    // whole definition.
    bool operator==(const ViewShape&) const = default;
};

class RemoteViewsFunctions : public RemoteTablesFixture {
protected:
    // The server has to run before the client component can connect. Both components work on
    // shop.qdb: "rshop" goes through the server and "lshop" opens the file directly. Tests pick
    // the route by giving one of these two names to OpenTable.
    void SetUp() override {
        StartServer();
        remote = OpenDatabase("rshop", "shop");
        local = components_test::DiskDatabase("lshop", Folder / "shop.qdb");
        local->Open();
    }
    // The null checks matter when SetUp stops early, since gtest runs TearDown even then.
    void TearDown() override {
        if (remote) remote->Close();
        if (local) local->Close();
    }

    // Runs Call on the remote component and then on the local one: the message each
    // raised ("nothing raised" when none).
    std::pair<std::string, std::string> OnBoth(const std::function<void(TQRDDatabase&)>& Call) {
        // The braces evaluate from left to right, so the remote call has finished before the local
        // one starts. Both act on the same file: a remote call that succeeds has already changed
        // what the local call finds. The messages are therefore comparable mainly for calls that
        // fail on both sides and leave nothing behind.
        return {RaisedBy([&] { Call(*remote); }).first, RaisedBy([&] { Call(*local); }).first};
    }

    // Reads through the local handle even for a view made remotely, so the comparison is between
    // what the two routes stored and not between two ways of reading it back.
    ViewShape Shape(const std::u16string& Name) {
        std::unique_ptr<TQRDViewDef> view(local->Handle()->FindView(Name));
        // A missing view gets a recognisable SELECT text in place of a null, so tests can compare
        // it like any other shape.
        if (view == nullptr) return {u"<none>", {}, false, {}};
        ViewShape shape{view->SelectStatement, view->Comment, view->WithCheckOption, {}};
        for (int32_t i = 0; i < view->ColumnNames().Count(); ++i) shape.Columns.push_back(view->ColumnNames().GetNames(i));
        return shape;
    }

    // Declared before the two databases and so destroyed after them: members are destroyed in
    // reverse order.
    TQRDQueryStartupGuard Query;
    std::unique_ptr<TQRDDatabase> remote;
    std::unique_ptr<TQRDDatabase> local;
};

// ---- Views ------------------------------------------------------------------------------------

TEST_F(RemoteViewsFunctions, AViewMadeRemotelyIsTheViewMadeLocally) {
    TQRDWideStringList columns;
    columns.Add(u"a");
    columns.Add(u"b");
    // The WHERE clause is what the check option enforces further down: setting the id to 7 would
    // take the row out of the view.
    const std::u16string select = u"SELECT id, name FROM customers WHERE id < 3";
    remote->CreateView(u"rv", select, &columns, true, u"two customers");
    local->CreateView(u"lv", select, &columns, true, u"two customers");
    EXPECT_EQ(Shape(u"rv"), Shape(u"lv"));
    // Compared with literals as well, because two missing views would also have equal shapes.
    EXPECT_EQ(Shape(u"rv"), (ViewShape{select, u"two customers", true, {u"a", u"b"}}));
    // Without columns, check option or comment.
    remote->CreateView(u"rv0", select, nullptr, false, u"");
    local->CreateView(u"lv0", select, nullptr, false, u"");
    EXPECT_EQ(Shape(u"rv0"), Shape(u"lv0"));
    EXPECT_TRUE(Shape(u"rv0").Columns.empty());

    // Opened as a table, through the client and locally: the same fields and rows.
    auto remoteView = OpenTable("rshop", u"rv");
    // Opens the view that was made remotely, not its local twin, so both routes read one
    // definition.
    auto localView = OpenTable("lshop", u"rv");
    EXPECT_EQ(FieldNames(*remoteView), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FieldNames(*remoteView), FieldNames(*localView));
    // The third customer is left out by id < 3, and the columns answer to the names a and b given
    // at creation, not to id and name.
    EXPECT_EQ(ReadAll(*remoteView), (Rows{{"1", "Ann"}, {"2", "Bob"}}));
    EXPECT_EQ(ReadAll(*remoteView), ReadAll(*localView));
    // Edits go as they go locally: a column of the table it reads is changed; a change
    // the check option excludes is refused alike.
    const auto edit = [](TQRDTable& View, const char16_t* Field, const char16_t* Value) {
        // Starts from the first row, so each edit made through this helper on rv aims at customer
        // 1.
        View.First();
        View.Edit();
        View.FieldByName(Field)->SetAsString(Value);
        View.Post();
    };
    EXPECT_EQ(RaisedBy([&] { edit(*remoteView, u"b", u"Zed"); }).first, "nothing raised");
    // Opened only after the remote post and read without moving, so its first row shows what the
    // view's edit wrote to the table beneath.
    auto customers = OpenTable("lshop", u"customers");
    EXPECT_EQ(customers->FieldByName(u"name")->AsString(), u"Zed");
    const std::string remoteRefusal = RaisedBy([&] { edit(*remoteView, u"a", u"7"); }).first;
    // The refused post leaves the dataset in its edit state; the pending value has to be dropped
    // before the dataset is used further.
    remoteView->Cancel();
    // The local view was opened before the remote edit changed the row. Opening it again makes the
    // local attempt start from the current record, so that its refusal comes from the check option
    // and not from a stale row.
    localView->Close();
    localView = OpenTable("lshop", u"rv");
    const std::string localRefusal = RaisedBy([&] { edit(*localView, u"a", u"7"); }).first;
    localView->Cancel();
    // Makes sure there was a local refusal at all; without it, the comparison that follows could
    // be met by two edits that both went through.
    EXPECT_NE(localRefusal, "nothing raised");
    // The client's dataset names the step that failed before the server's answer.
    EXPECT_EQ(remoteRefusal, "Error updating record: " + Remote(localRefusal));
    remoteView->Close();
    localView->Close();
    // Reads the table again: the first row still has id 1, so neither refused change to 7 was
    // stored.
    customers->Refresh();
    customers->First();
    EXPECT_EQ(customers->FieldByName(u"id")->AsInteger(), 1);

    // A view whose rows are computed is read-only. The open answer carries no read-only
    // flag, so the client's dataset learns it from the server's refusal of the edit.
    remote->CreateView(u"rcount", u"SELECT COUNT(*) AS n FROM customers", nullptr, false, u"");
    auto remoteCount = OpenTable("rshop", u"rcount");
    auto localCount = OpenTable("lshop", u"rcount");
    EXPECT_EQ(ReadAll(*remoteCount), (Rows{{"3"}}));
    EXPECT_TRUE(localCount->ReadOnly());
    // The two routes differ on purpose here. The local dataset knows it is read-only and stops the
    // edit itself, while the remote one asks the server and wraps the answer it gets.
    EXPECT_EQ(RaisedBy([&] { edit(*localCount, u"n", u"9"); }).first, "Cannot modify a read-only dataset");
    EXPECT_EQ(RaisedBy([&] { edit(*remoteCount, u"n", u"9"); }).first,
              "Error editing record: " + Remote("Error - the operation failed - Native error: 60000"));
    // After the refused edit the client's dataset must still be usable, which the second read of
    // the same single row shows.
    remoteCount->Cancel();
    EXPECT_EQ(ReadAll(*remoteCount), (Rows{{"3"}}));
}

TEST_F(RemoteViewsFunctions, ViewErrorsAreTheLocalOnes) {
    // Three names against the two columns of the SELECT in the first case. The lambda captures
    // this list by reference, so the list has to outlive the loop below.
    TQRDWideStringList three;
    for (const char16_t* name : {u"a", u"b", u"c"}) three.Add(name);
    // Each lambda is wrapped in the same std::function type because a braced list deduced by auto
    // needs a single element type.
    const auto cases = {
        // More column names than the SELECT gives.
        std::function<void(TQRDDatabase&)>(
            [&](TQRDDatabase& D) { D.CreateView(u"v3", u"SELECT id, name FROM customers", &three, false, u""); }),
        // A name that is taken, a SELECT that does not parse, a view that does not exist.
        std::function<void(TQRDDatabase&)>(
            [](TQRDDatabase& D) { D.CreateView(u"customers", u"SELECT id FROM customers", nullptr, false, u""); }),
        std::function<void(TQRDDatabase&)>(
            [](TQRDDatabase& D) { D.CreateView(u"vx", u"SELEC id FROM customers", nullptr, false, u""); }),
    };
    int index = 0;
    for (const auto& call : cases) {
        SCOPED_TRACE(index++);
        const auto [remoteError, localError] = OnBoth(call);
        // Each case has to fail locally. Otherwise a call that succeeds on both sides would
        // satisfy the next comparison without testing any error.
        EXPECT_NE(localError, "nothing raised");
        EXPECT_EQ(remoteError, Remote(localError));
    }
}

TEST_F(RemoteViewsFunctions, DropViewWithCascadeDropsTheViewsOverIt) {
    // Made locally (a view made remotely is above), dropped through both connections.
    const std::u16string base = u"SELECT id, name FROM customers";
    // Two separate pairs, v2 over v1 and w2 over w1, because a cascade uses up its pair: the
    // remote connection drops one and the local connection the other.
    local->CreateView(u"v1", base, nullptr, false, u"");
    local->CreateView(u"v2", u"SELECT name FROM v1", nullptr, false, u"");
    local->CreateView(u"w1", base, nullptr, false, u"");
    local->CreateView(u"w2", u"SELECT name FROM w1", nullptr, false, u"");
    // Without cascade, a view that another reads is kept, with the local answer.
    const auto [remoteError, localError] = OnBoth([](TQRDDatabase& D) { D.DropView(u"v1", false); });
    EXPECT_EQ(remoteError, Remote(localError));
    const ViewShape none{u"<none>", {}, false, {}};
    // Ties the state to the answer: v1 may be gone only if the local drop raised nothing, and must
    // still be there if it raised.
    EXPECT_EQ(Shape(u"v1") == none, localError == "nothing raised");
    // With cascade the views over it go too.
    remote->DropView(u"w1", true);
    local->DropView(u"v1", true);
    // v2 and w2 were not named in any drop, so only the cascade can have removed them. Asking both
    // connections shows that each one also notices the drop made by the other.
    for (const char16_t* name : {u"v1", u"v2", u"w1", u"w2"}) {
        EXPECT_EQ(Shape(name), none) << platform::WideToUtf8(name);
        EXPECT_FALSE(local->TableExists(name));
        EXPECT_FALSE(remote->TableExists(name));
    }
}

// ---- Stored functions ---------------------------------------------------------------------------

constexpr const char16_t* AddScript = u"CREATE FUNCTION addup(a: INTEGER, b: INTEGER): INTEGER; BEGIN RESULT := a + b; END;";
constexpr const char16_t* TwiceScript = u"CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;";
// Covers a header without a parameter list and a local variable with an initial value, which the
// other two scripts lack.
constexpr const char16_t* CountScript =
    u"CREATE FUNCTION countcust: INTEGER; VAR n: INTEGER = 0; BEGIN n := 3; RESULT := n; END;";

TEST_F(RemoteViewsFunctions, StoredFunctionsMadeAndReadRemotelyAreTheLocalOnes) {
    // Created as twice, addup, countcust, which is not alphabetical, so the sorted list further
    // down has to differ from the order of creation.
    for (const char16_t* script : {TwiceScript, AddScript, CountScript}) remote->CreateStoredFunction(script);
    // The unknown name is included so that the answer for a missing function is compared too; it
    // is a value, not an error.
    for (const char16_t* name : {u"addup", u"twice", u"countcust", u"nosuch"})
        EXPECT_EQ(remote->FindStoredFunction(name), local->FindStoredFunction(name)) << platform::WideToUtf8(name);
    // The script comes back character for character, not rebuilt from a parsed form.
    EXPECT_EQ(remote->FindStoredFunction(u"addup"), AddScript);

    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "as stored");
        std::vector<std::u16string> remoteNames, remoteScripts, localNames, localScripts;
        remote->GetStoredFunctions(remoteNames, remoteScripts, sorted);
        local->GetStoredFunctions(localNames, localScripts, sorted);
        EXPECT_EQ(remoteNames, localNames);
        EXPECT_EQ(remoteScripts, localScripts);
        // Rules out the two routes agreeing on empty lists.
        EXPECT_EQ(remoteNames.size(), 3u);
        // The wide-list form, with and without the scripts.
        TQRDWideStringList rn, rs, ln, ls;
        remote->GetStoredFunctions(&rn, &rs, sorted);
        local->GetStoredFunctions(&ln, &ls, sorted);
        EXPECT_EQ(Strings(rn), Strings(ln));
        EXPECT_EQ(Strings(rs), Strings(ls));
        // Ties the two overloads together: the list form must give the same names in the same
        // order as the vector form.
        EXPECT_EQ(Strings(rn), remoteNames);
        TQRDWideStringList rnOnly, lnOnly;
        // A null second list asks for the names alone.
        remote->GetStoredFunctions(&rnOnly, nullptr, sorted);
        local->GetStoredFunctions(&lnOnly, nullptr, sorted);
        EXPECT_EQ(Strings(rnOnly), Strings(lnOnly));
    }
    std::vector<std::u16string> sortedNames, scripts;
    remote->GetStoredFunctions(sortedNames, scripts, true);
    EXPECT_EQ(sortedNames, (std::vector<std::u16string>{u"addup", u"countcust", u"twice"}));

    // Both strings start with the same leftover text, so a route that appended to it while the
    // other replaced it would show up as a difference.
    std::u16string remoteSQL = u"left over", localSQL = u"left over";
    remote->ExportStoredFunctionsToSQL(remoteSQL);
    local->ExportStoredFunctionsToSQL(localSQL);
    EXPECT_EQ(remoteSQL, localSQL);
    // Shows that real scripts were exported, since two calls that left the strings untouched would
    // also be equal.
    EXPECT_NE(remoteSQL.find(u"twice"), std::u16string::npos);
}

TEST_F(RemoteViewsFunctions, StoredFunctionsChangedRemotelyChangeForTheLocalConnection) {
    remote->CreateStoredFunction(AddScript);
    // Differs from the original in the operator alone, a - b for a + b, so the next check proves
    // that the body was replaced under the same name.
    const std::u16string altered = u"CREATE FUNCTION addup(a: INTEGER, b: INTEGER): INTEGER; BEGIN RESULT := a - b; END;";
    remote->AlterStoredFunction(u"addup", altered);
    EXPECT_EQ(local->FindStoredFunction(u"addup"), altered);
    remote->AlterStoredFunctionRename(nullptr, u"addup", u"subtract");
    // A function that is not found reads as an empty string, which is how the old name is shown to
    // be gone after the rename.
    EXPECT_EQ(local->FindStoredFunction(u"addup"), u"");
    EXPECT_NE(local->FindStoredFunction(u"subtract"), u"");
    EXPECT_EQ(remote->FindStoredFunction(u"subtract"), local->FindStoredFunction(u"subtract"));
    remote->DropStoredFunction(u"subtract");
    EXPECT_EQ(local->FindStoredFunction(u"subtract"), u"");
    std::vector<std::u16string> names, scripts;
    // Lists everything instead of asking by name, so a second entry left behind by the rename
    // would be noticed.
    local->GetStoredFunctions(names, scripts, false);
    EXPECT_TRUE(names.empty());
}

TEST_F(RemoteViewsFunctions, StoredFunctionErrorsAreTheLocalOnes) {
    // Makes addup exist beforehand, so the first case is a duplicate for both connections,
    // whichever runs first.
    local->CreateStoredFunction(AddScript);
    // After the duplicate come a body with no expression after the assignment, and then a drop, an
    // alteration and a rename of a name that does not exist. None of them should store anything,
    // so the remote attempt does not disturb the local one that follows it.
    const std::vector<std::function<void(TQRDDatabase&)>> cases = {
        [](TQRDDatabase& D) { D.CreateStoredFunction(AddScript); },
        [](TQRDDatabase& D) { D.CreateStoredFunction(u"CREATE FUNCTION bad: INTEGER; BEGIN RESULT := ; END;"); },
        [](TQRDDatabase& D) { D.DropStoredFunction(u"nosuch"); },
        [](TQRDDatabase& D) { D.AlterStoredFunction(u"nosuch", TwiceScript); },
        [](TQRDDatabase& D) { D.AlterStoredFunctionRename(nullptr, u"nosuch", u"other"); },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [remoteError, localError] = OnBoth(cases[i]);
        EXPECT_NE(localError, "nothing raised");
        EXPECT_EQ(remoteError, Remote(localError));
    }
}

// ---- The whole database as SQL ----------------------------------------------------------------------

TEST_F(RemoteViewsFunctions, ExportDatabaseToSQLWithViewsAndFunctionsIsTheLocalExport) {
    TQRDWideStringList columns;
    columns.Add(u"a");
    columns.Add(u"b");
    // The view is made locally and the functions remotely, so each export also has to include
    // objects made through the other connection.
    local->CreateView(u"rv", u"SELECT id, name FROM customers", &columns, true, u"all customers");
    remote->CreateStoredFunction(AddScript);
    remote->CreateStoredFunction(TwiceScript);
    // Only the seventh flag changes between the two rounds. The arguments are positional booleans,
    // so both calls must be kept identical when one is edited.
    for (const bool brackets : {false, true}) {
        const std::u16string remoteSQL =
            remote->ExportDatabaseToSQL(true, true, true, true, true, false, brackets, true, true, true);
        const std::u16string localSQL =
            local->ExportDatabaseToSQL(true, true, true, true, true, false, brackets, true, true, true);
        EXPECT_EQ(remoteSQL, localSQL);
        // Equality alone would accept two exports that both lacked the view or the functions.
        EXPECT_NE(remoteSQL.find(u"rv"), std::u16string::npos);
        EXPECT_NE(remoteSQL.find(u"addup"), std::u16string::npos);
    }
    // Without views and functions, neither shows.
    const std::u16string plain =
        remote->ExportDatabaseToSQL(true, false, true, false, false, false, false, true, false, false);
    EXPECT_EQ(plain, local->ExportDatabaseToSQL(true, false, true, false, false, false, false, true, false, false));
    // addup still exists at this point, so its absence comes from the flags and not from an empty
    // catalog.
    EXPECT_EQ(plain.find(u"addup"), std::u16string::npos);
}

// ---- Confinement ------------------------------------------------------------------------------

std::string Refused(const std::string& Database) {
    // The code appears in the text here and is also compared as a number by the callers, which
    // expect the pair of this text and 60060.
    return Remote("Error - database '" + Database +
                  "' cannot be reached through a remote connection - Native error: 60060");
}

TEST_F(RemoteViewsFunctions, ARemoteSessionReachesOnlyItsOwnDatabase) {
    {
        // A memory table of the server's process, made by a local connection.
        TQRDTable table(nullptr);
        // The memory table outlives this component: the view made locally further down still reads
        // it, and the last block has to delete it.
        table.SetInMemory(true);
        table.SetTableName(u"rc_t");
        table.AdvFieldDefs()->Add(u"a", aftInteger, 0, false);
        table.CreateTable();
    }
    EXPECT_EQ(RaisedBy([&] { remote->CreateView(u"mv", u"SELECT a FROM MEMORY rc_t", nullptr, false, u""); }),
              std::make_pair(Refused("MEMORY"), 60060));
    // lshop is the local component of this very process, where the server runs too, and it sits on
    // the same file. Even so, reaching it by its name counts as leaving the session's own
    // database.
    EXPECT_EQ(RaisedBy([&] { remote->CreateView(u"ov", u"SELECT id FROM lshop.customers", nullptr, false, u""); }),
              std::make_pair(Refused("lshop"), 60060));
    // The procedure is not run anywhere in this test: the refusal comes when it is created, from
    // the table named in its body.
    EXPECT_EQ(RaisedBy([&] {
                  remote->CreateStoredFunction(
                      u"CREATE PROCEDURE fill(); BEGIN INSERT INTO MEMORY rc_t (a) VALUES (1); END;");
              }),
              std::make_pair(Refused("MEMORY"), 60060));
    // A refused creation must leave nothing in the catalog.
    EXPECT_EQ(local->FindStoredFunction(u"fill"), u"");
    local->CreateStoredFunction(AddScript);
    EXPECT_EQ(RaisedBy([&] {
                  remote->AlterStoredFunction(u"addup", u"CREATE FUNCTION addup(a: INTEGER, b: INTEGER): INTEGER; "
                                                        u"BEGIN INSERT INTO MEMORY rc_t (a) VALUES (1); END;");
              }),
              std::make_pair(Refused("MEMORY"), 60060));
    // A refused alteration keeps the earlier script whole.
    EXPECT_EQ(local->FindStoredFunction(u"addup"), AddScript);
    EXPECT_FALSE(local->TableExists(u"mv"));
    // The same through the local connection runs.
    local->CreateView(u"mv", u"SELECT a FROM MEMORY rc_t", nullptr, false, u"");
    EXPECT_TRUE(local->TableExists(u"mv"));
    // A view over the own database stays open to the remote session; one made locally
    // over a memory table is refused when the remote session opens it.
    remote->CreateView(u"own", u"SELECT id FROM customers", nullptr, false, u"");
    auto own = OpenTable("rshop", u"own");
    EXPECT_EQ(ReadAll(*own), (Rows{{"1"}, {"2"}, {"3"}}));
    own->Close();
    // The definition was stored through the local connection, so the check at creation did not
    // stop it; the check has to hold again when the view is opened.
    EXPECT_EQ(RaisedBy([&] { OpenTable("rshop", u"mv"); }).second, 60060);
    {
        // The memory table belongs to the process and not to shop.qdb, so it would stay for later
        // tests in the same run if it were not deleted by name.
        TQRDTable table(nullptr);
        table.SetInMemory(true);
        table.SetTableName(u"rc_t");
        table.DeleteTable();
    }
}

}  // namespace
}  // namespace qrd::remote_test
