// The table component's restructure and repair: the rebuild through a new table, the
// foreign keys of other tables carried over to it, the copy into another database, every
// failure logged with the table left as it was, and the engine's own repair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/storage/pages/QR4Page.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;

const std::string CRLF = "\r\n";

class TableRebuildTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("r.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
    }
    void TearDown() override {
        TQR4Table::SetRebuildRenameHook({});
        Tables.clear();
        Dbs.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    TQR4Table& Table(const std::string& Name, const std::string& DatabaseName = "DB") {
        Tables.push_back(NewTable(DatabaseName, Name));
        return *Tables.back();
    }
    // Table Name: ID Integer (primary index PK_<Name>), NAME String(20), and REF Integer
    // with foreign keys (name, referenced table) when given; records (id, NAME value,
    // REF = id - 1, NULL for id 1, when there are foreign keys).
    TQR4Table& MakeTable(const std::string& Name, const std::vector<std::pair<int32_t, std::string>>& Rows,
                         const std::vector<std::pair<std::string, std::string>>& Keys = {}) {
        TQR4Table& t = Table(Name);
        t.AdvFieldDefs().Add("ID", aftInteger);
        t.AdvFieldDefs().Add("NAME", aftString, 20);
        if (!Keys.empty()) t.AdvFieldDefs().Add("REF", aftInteger);
        t.IndexDefs().Add(platform::Utf8ToWide("PK_" + Name), u"ID", {platform::ixPrimary, platform::ixUnique});
        for (const auto& [key, referenced] : Keys) t.ForeignKeyDefs().Add(key, "REF", referenced);
        t.CreateTable();
        t.Open();
        for (const auto& [id, name] : Rows) {
            std::vector<Variant> values{Variant::FromInt32(id), Variant::FromAnsiString(name)};
            if (!Keys.empty()) values.push_back(id == 1 ? Variant::Null() : Variant::FromInt32(id - 1));
            t.AppendRecord(values);
        }
        t.Close();
        return t;
    }
    static std::vector<std::pair<int32_t, std::string>> Numbered(int32_t Count) {
        std::vector<std::pair<int32_t, std::string>> rows;
        for (int32_t i = 1; i <= Count; ++i) rows.push_back({i, "n" + std::to_string(i)});
        return rows;
    }
    // Every record of the table as "field=value;" text, NULL as "<null>", in the order of
    // the index named (the table's own order when none is).
    static std::vector<std::string> Contents(TQR4Table& T, const std::string& IndexName = "") {
        T.SetIndexName(IndexName);
        T.Open();
        std::vector<std::string> rows;
        for (T.First(); !T.Eof(); T.Next()) {
            std::string row;
            for (int i = 0; i < T.Fields().Count(); ++i) {
                platform::TField* f = T.Fields()[i];
                row += platform::WideToUtf8(f->FieldName()) + "=" +
                       (f->IsNull() ? std::string("<null>") : platform::WideToUtf8(f->AsString())) + ";";
            }
            rows.push_back(row);
        }
        T.Close();
        return rows;
    }
    std::vector<std::string> TableNames(TQR4Database& Database) {
        std::vector<std::string> names;
        Database.GetTablesList(&names);
        std::sort(names.begin(), names.end());
        return names;
    }
    // "name>referenced" of each foreign key of the table, read afresh.
    std::vector<std::string> ForeignKeys(const std::string& Name) {
        TQR4Table& t = Table(Name);
        t.Open();
        std::vector<std::string> keys;
        for (int32_t i = 0; i < t.ForeignKeyDefs().Count(); ++i)
            keys.push_back(t.ForeignKeyDefs()[i]->Name + ">" + t.ForeignKeyDefs()[i]->ReferencedTableName);
        t.Close();
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    static std::string Bytes(const std::string& FileName) {
        std::ifstream in(FileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The table's definitions read into its restructure lists.
    static void ReadDefinitions(TQR4Table& T) {
        T.Open();
        T.Close();
    }

    // Table Name: ID AutoInc (primary index PK_<Name>), NAME String(20) with the index
    // IX_NAME, which orders the records otherwise, and NOTE String(120); records 1 ..
    // Count, of which the last is deleted, so that the sequence runs past the highest id.
    TQR4Table& MakeWideTable(const std::string& Name, int32_t Count) {
        TQR4Table& t = Table(Name);
        t.AdvFieldDefs().Add("ID", aftAutoInc);
        t.AdvFieldDefs().Add("NAME", aftString, 20);
        t.AdvFieldDefs().Add("NOTE", aftString, 120);
        t.IndexDefs().Add(platform::Utf8ToWide("PK_" + Name), u"ID", {platform::ixPrimary, platform::ixUnique});
        t.IndexDefs().Add(u"IX_NAME", u"NAME", {});
        t.CreateTable();
        t.Open();
        for (int32_t i = 1; i <= Count; ++i) {
            t.Append();
            t.FieldByName(u"NAME")->SetAsString(platform::Utf8ToWide("k" + std::to_string(i * 7919 % 1000)));
            t.FieldByName(u"NOTE")->SetAsString(std::u16string(100, static_cast<char16_t>(u'a' + i % 26)));
            t.Post();
        }
        t.Last();
        t.Delete();
        t.Close();
        return t;
    }
    // An empty database OTHER<n> of its own, open.
    TQR4Database& OtherDatabase() {
        const std::string name = "OTHER" + std::to_string(Dbs.size() + 1);
        const std::string file = Path(name + ".qr4");
        MakeDatabase(file);
        Dbs.push_back(NewDatabase(name, file));
        Dbs.back()->Open();
        return *Dbs.back();
    }
    static TQR4PageManager& PagesOf(TQR4Database& Database) {
        return *Database.Handle()->GetDatabaseData()->PageManager();
    }
    // The ID the next record appended to the table takes.
    static std::string NextId(TQR4Table& T) {
        T.SetIndexName("");
        T.Open();
        T.Append();
        T.FieldByName(u"NAME")->SetAsString(u"next");
        T.Post();
        const std::string id = platform::WideToUtf8(T.FieldByName(u"ID")->AsString());
        T.Delete();
        T.Close();
        return id;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Database>> Dbs;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

// A restructure adds a field and an index: every record arrives with the new field NULL,
// the index is there and no temporary table is left; progress runs on the table.
TEST_F(TableRebuildTest, RestructureAddsAFieldAndAnIndex) {
    TQR4Table& t = MakeTable("T", Numbered(1000));
    const std::vector<std::string> before = Contents(t);
    ReadDefinitions(t);
    t.RestructureFieldDefs().Add("EXTRA", aftDouble);
    t.RestructureIndexDefs().Add(u"IX_NAME", u"NAME", {});
    std::vector<double> progress;
    t.OnProgress = [&](platform::TComponent* Sender, double Progress, TQR4TableOperation Operation, bool&) {
        EXPECT_EQ(Sender, &t);
        EXPECT_EQ(Operation, tbopRestructure);
        progress.push_back(Progress);
    };
    std::string log;
    EXPECT_TRUE(t.RestructureTable(log)) << log;
    EXPECT_EQ(log, "");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 100.0);
    const std::vector<std::string> after = Contents(t);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i] + "EXTRA=<null>;");
    std::vector<std::string> indexes;
    t.GetIndexNames(indexes);
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "IX_NAME"), indexes.end());
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "PK_T"), indexes.end());
    EXPECT_EQ(TableNames(*Db), std::vector<std::string>{"T"});
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(t.Exclusive());
}

// A restructure that fails leaves the table as it was and no new table behind; the log
// names the step (with the new table's name where it has one) and the cause.
TEST_F(TableRebuildTest, AFailedRestructureLeavesTheTable) {
    struct Case {
        const char* Name;
        std::function<void(TQR4Table&)> Change;
        std::string Head;  // the log's start after "Error - restructure table 'T' failed. "
        bool NamesNewTable;
    };
    const std::vector<Case> cases{
        {"field error in the copy",
         [](TQR4Table& t) { t.RestructureFieldDefs().Find("NAME")->DataType = aftInteger; },
         "Cannot copy data due to error: \r\nError copying table. Record #3, field 'NAME' was copied with Null "
         "value due to error: ",
         false},
        {"copy aborted by the progress handler",
         [](TQR4Table& t) {
             t.OnProgress = [](platform::TComponent*, double, TQR4TableOperation, bool& Abort) { Abort = true; };
         },
         "Cannot copy data due to error: \r\nOperation aborted\r\n", false},
        {"new table cannot be created",
         [](TQR4Table& t) { t.RestructureIndexDefs().Add(u"IX", u"NOPE", {}); },
         "Cannot create temporary table '%s' due to error: \r\n", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = "T" + std::to_string(++n);
        TQR4Table& t = MakeTable(name, {{1, "10"}, {2, "20"}, {3, "x"}});
        const std::vector<std::string> before = Contents(t);
        ReadDefinitions(t);
        c.Change(t);
        std::string log = "earlier\r\n";
        EXPECT_FALSE(t.RestructureTable(log));
        std::string head = "earlier\r\nError - restructure table '" + name + "' failed. " + c.Head;
        if (c.NamesNewTable) {
            // The name the rebuild drew, as the message quotes it.
            const size_t at = log.find("'TEMP_TABLE_" + name + "_");
            ASSERT_NE(at, std::string::npos) << log;
            const std::string drawn = log.substr(at + 1, log.find('\'', at + 1) - at - 1);
            head.replace(head.find("%s"), 2, drawn);
        }
        ASSERT_EQ(log.substr(0, head.size()), head) << log;
        EXPECT_EQ(log.substr(log.size() - 2), CRLF) << log;
        t.OnProgress = nullptr;
        EXPECT_EQ(Contents(t), before);
        std::vector<std::string> left = TableNames(*Db);
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& Table) { return Table.rfind("TEMP_TABLE_", 0) == 0; }),
                  0);
    }
}

// Another table's foreign key on the rebuilt table is re-created against it (under
// "QR4FKTNP_" + its name, which the engine's rename of the rebuilt table gives back) and
// holds; a self-reference written in another case points at the rebuilt table.
TEST_F(TableRebuildTest, ForeignKeysFollowTheRebuiltTable) {
    TQR4Table& t = MakeTable("T", Numbered(3), {{"SELF", "T"}});
    TQR4Table& u = MakeTable("U", Numbered(3), {{"FK1", "T"}});
    ReadDefinitions(t);
    ASSERT_EQ(t.RestructureForeignKeyDefs().Count(), 1);
    t.RestructureForeignKeyDefs()[0]->ReferencedTableName = "t";
    t.RestructureFieldDefs().Add("EXTRA", aftInteger);
    std::string log;
    ASSERT_TRUE(t.RestructureTable(log)) << log;
    EXPECT_EQ(ForeignKeys("U"), std::vector<std::string>{"FK1>T"});
    EXPECT_EQ(ForeignKeys("T"), std::vector<std::string>{"SELF>T"});
    EXPECT_EQ(TableNames(*Db), (std::vector<std::string>{"T", "U"}));
    // The re-created key holds: U's reference to a missing record is refused.
    u.Open();
    u.Append();
    u.FieldByName(u"ID")->SetAsInteger(9);
    u.FieldByName(u"REF")->SetAsInteger(99);
    EXPECT_NE(Failure([&] { u.Post(); }), "");
    u.Cancel();
    u.Close();
}

// A repair into another database makes the table there under its own name, hands its
// foreign keys to the caller's list and leaves this database's file as it was.
TEST_F(TableRebuildTest, RepairIntoAnotherDatabase) {
    MakeTable("T", Numbered(20), {{"SELF", "T"}});
    TQR4Table& t = Table("T");
    const std::vector<std::string> records = Contents(t);
    Db->Close();
    const std::string bytes = Bytes(File);
    const std::string otherFile = Path("other.qr4");
    MakeDatabase(otherFile);
    Dbs.push_back(NewDatabase("OTHER", otherFile));
    TQR4Database& other = *Dbs.back();
    other.Open();
    TQR4ForeignKeyDefs keys;
    std::vector<TQR4TableOperation> operations;
    t.OnProgress = [&](platform::TComponent*, double, TQR4TableOperation Operation, bool&) {
        operations.push_back(Operation);
    };
    std::string log;
    ASSERT_TRUE(t.RebuildTable(true, log, &other, &keys)) << log;
    EXPECT_EQ(log, "");
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.front(), tbopRepair);
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys[0]->Name, "SELF");
    EXPECT_EQ(keys[0]->ReferencedTableName, "T");
    EXPECT_EQ(TableNames(other), std::vector<std::string>{"T"});
    TQR4Table& copied = Table("T", "OTHER");
    EXPECT_EQ(Contents(copied), records);
    EXPECT_EQ(ForeignKeys("T").size(), 1u);
    Db->Close();
    EXPECT_EQ(Bytes(File), bytes);
    // The public form without another database rebuilds in place.
    EXPECT_TRUE(t.RepairTable(false));
    EXPECT_EQ(Contents(t), records);
    EXPECT_EQ(TableNames(*Db), std::vector<std::string>{"T"});
}

// The copy into another database commits in batches once the session's changed pages
// reach three quarters of the new database's limit, so that none is parked in a
// temporary file: with a limit of 16 pages, a table of many times that arrives with the
// same records in both indexes' orders and the same next autoincrement value as a copy
// in one transaction.
TEST_F(TableRebuildTest, ACopyIntoAnotherDatabaseCommitsInBatchesAndParksNothing) {
    TQR4Table& t = MakeWideTable("W", 3000);
    const std::vector<std::string> byId = Contents(t);
    const std::vector<std::string> byName = Contents(t, "IX_NAME");
    ASSERT_EQ(byId.size(), 2999u);
    ASSERT_NE(byId, byName);
    t.SetIndexName("");
    TQR4Database& whole = OtherDatabase();
    TQR4Database& batched = OtherDatabase();
    TQR4PageManager& pages = PagesOf(batched);
    const int32_t limit = 16;
    pages.SetChangedPageLimit(limit);
    const int32_t session = batched.Handle()->SessionID();
    int32_t most = 0;
    int32_t parked = 0;
    int32_t commits = 0;
    int32_t last = 0;
    t.OnProgress = [&](platform::TComponent*, double, TQR4TableOperation, bool&) {
        const int32_t changed = pages.ChangedPageCount(session);
        most = std::max(most, changed);
        if (changed < last) ++commits;
        last = changed;
        parked = std::max(parked, pages.SpilledPageCount());
    };
    std::string log;
    ASSERT_TRUE(t.RebuildTable(true, log, &batched, nullptr)) << log;
    t.OnProgress = nullptr;
    ASSERT_TRUE(t.RebuildTable(true, log, &whole, nullptr)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(parked, 0);
    EXPECT_LE(most, limit);
    EXPECT_GT(commits, 5);
    EXPECT_GT(batched.UsedPageCount(), 5 * limit);
    EXPECT_EQ(batched.UsedPageCount(), whole.UsedPageCount());
    for (TQR4Database* database : {&whole, &batched}) {
        SCOPED_TRACE(database->DatabaseName());
        TQR4Table& copied = Table("W", database->DatabaseName());
        EXPECT_EQ(Contents(copied), byId);
        EXPECT_EQ(Contents(copied, "IX_NAME"), byName);
        EXPECT_EQ(NextId(copied), "3000");
    }
    EXPECT_EQ(NextId(t), "3001");
}

// A copy into another database that fails after batches were committed ends as one in a
// single transaction does: the same result and log, no table left there, and the pages
// of the batches given back by the drop; the database then takes the table whole.
TEST_F(TableRebuildTest, AFailedCopyAfterCommittedBatchesEndsAsInOneTransaction) {
    struct Case {
        const char* Name;
        std::string Log;  // after "Error - repair table 'W' failed. "
    };
    const std::vector<Case> cases{
        {"aborted by the progress handler", "Cannot copy data due to error: \r\n\r\nOperation aborted\r\n"},
        {"an error of the progress handler",
         "Cannot copy records to temporary table due to error: \r\nprogress refused\r\n"},
        {"a record that cannot be read",
         "Cannot copy data due to error: \r\n\r\nCannot retieve record #1801, operation aborted. 1800 records "
         "were successfully copied\r\n\r\n"},
    };
    TQR4Table& t = MakeWideTable("W", 3000);
    const std::vector<std::string> byId = Contents(t);
    t.Open();
    t.MoveBy(1800);
    const TQR4RecordID unreadable = t.GetCurrentRecordID();
    t.Close();
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].Name);
        std::vector<std::string> logs;
        std::vector<int32_t> used;
        for (const bool batches : {false, true}) {
            TQR4Database& other = OtherDatabase();
            const int32_t empty = other.UsedPageCount();
            TQR4PageManager& pages = PagesOf(other);
            if (batches) pages.SetChangedPageLimit(16);
            int32_t parked = 0;
            bool failed = false;
            t.OnProgress = [&](platform::TComponent*, double Progress, TQR4TableOperation, bool& Abort) {
                parked = std::max(parked, pages.SpilledPageCount());
                if (Progress < 50 || Progress >= 100 || failed) return;
                if (n == 0) {
                    failed = true;
                    Abort = true;
                } else if (n == 1) {
                    failed = true;
                    throw std::runtime_error("progress refused");
                }
            };
            std::string log;
            {
                RecordReadHook hook([&](TQR4NavigationInfo& Info) {
                    if (n == 2 && Info.RecordID == unreadable) RaiseQR4ErrorText(12345, "Test read failure");
                });
                EXPECT_FALSE(t.RebuildTable(true, log, &other, nullptr));
            }
            t.OnProgress = nullptr;
            EXPECT_EQ(parked, 0);
            EXPECT_EQ(TableNames(other), std::vector<std::string>{});
            logs.push_back(log);
            used.push_back(other.UsedPageCount() - empty);
            ASSERT_TRUE(t.RebuildTable(true, log, &other, nullptr)) << log;
            EXPECT_EQ(Contents(Table("W", other.DatabaseName())), byId);
        }
        EXPECT_EQ(logs[0], "Error - repair table 'W' failed. " + cases[n].Log);
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(used[1], used[0]);
    }
}

// An open table is refused before anything happens.
TEST_F(TableRebuildTest, AnOpenTableIsRefused) {
    TQR4Table& t = MakeTable("T", Numbered(2));
    const std::vector<std::string> before = Contents(t);
    t.Open();
    std::string log;
    EXPECT_EQ(Failure([&] { t.RestructureTable(log); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(Failure([&] { t.RepairTable(log, false, nullptr); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(log, "");
    EXPECT_TRUE(t.Active());
    t.Close();
    EXPECT_EQ(Contents(t), before);
    EXPECT_EQ(TableNames(*Db), std::vector<std::string>{"T"});
}

// A rename that fails after the drop leaves the records in the new table under its
// temporary name, which the log names.
TEST_F(TableRebuildTest, AFailedRenameKeepsTheDataUnderTheTemporaryName) {
    TQR4Table& t = MakeTable("T", Numbered(5));
    MakeTable("U", Numbered(3), {{"FK1", "T"}});
    const std::vector<std::string> before = Contents(t);
    ReadDefinitions(t);
    std::string temporary;
    TQR4Table::SetRebuildRenameHook([&](const std::string& OldName, const std::string& NewName) {
        EXPECT_EQ(NewName, "T");
        temporary = OldName;
        throw std::runtime_error("rename refused");
    });
    std::string log;
    EXPECT_FALSE(t.RestructureTable(log));
    ASSERT_EQ(temporary.rfind("TEMP_TABLE_T_", 0), 0u) << temporary;
    EXPECT_EQ(log, "Error - restructure table 'T' failed. Cannot rename temporary table '" + temporary +
                       "' due to error: \r\nrename refused\r\n");
    EXPECT_EQ(TableNames(*Db), (std::vector<std::string>{temporary, "U"}));
    EXPECT_EQ(Contents(Table(temporary)), before);
    // U's key was re-created against the new table before the drop.
    EXPECT_EQ(ForeignKeys("U"), std::vector<std::string>{"QR4FKTNP_FK1>" + temporary});
}

// The engine's own repair: a record the read hook refuses is left out and the log holds
// the engine's lines; the result is the engine's.
TEST_F(TableRebuildTest, LowLevelRepairIsTheEngines) {
    TQR4Table& t = MakeTable("T", Numbered(6));
    t.Open();
    t.MoveBy(3);
    ASSERT_EQ(t.FieldByName(u"ID")->AsInteger(), 4);
    const TQR4RecordID bad = t.GetCurrentRecordID();
    t.Close();
    std::string log;
    {
        RecordReadHook hook([bad](TQR4NavigationInfo& Info) {
            if (Info.RecordID == bad) RaiseQR4ErrorText(12345, "Test read failure");
        });
        EXPECT_FALSE(t.RepairTable(log, true, nullptr));
    }
    const std::string message = WithCode("Test read failure", 12345);
    EXPECT_EQ(log, "Error during table repairing. Cannot get records from first, table: T\r\n" + message + "\r\n" +
                       "Error during table repairing. Cannot get records from last, table: T\r\n" + message + "\r\n");
    std::vector<std::string> expected = Contents(t);
    EXPECT_EQ(expected.size(), 5u);
    EXPECT_EQ(TableNames(*Db), std::vector<std::string>{"T"});
    // A nameless table is refused by the table-level sequence.
    TQR4Table& nameless = Table("");
    EXPECT_EQ(Failure([&] { nameless.RepairTable(true); }), "Missing TableName property");
}

}  // namespace
}  // namespace qr4::components_test
