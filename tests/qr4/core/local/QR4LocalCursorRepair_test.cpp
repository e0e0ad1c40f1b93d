// The local cursor's table repair: the readable records copied into a new table that
// takes the old one's place, the log naming every record left behind, and every
// refusal or failure leaving the database as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "tests/qr4/core/local/TableOperationSupport.h"
#include "tests/qr4/storage/tables/DiskDatabaseSupport.h"

namespace qr4::local_test {
namespace {

inline constexpr int32_t FieldID = 0;
inline constexpr int32_t FieldC = 1;
inline constexpr int32_t FieldName = 2;

class RepairTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        Disk = NewSession(Path("db.qr4"), true);
    }
    void TearDown() override {
        TQR4DiskRecordManager::SetReadHook({});
        TQR4DatabaseFile::FailWrite(0, 0);
        Disk.reset();
        LocalTest::TearDown();
    }

    // Table Name (ID autoinc, C memo, NAME string 10) with ten records ID = 1 … 10,
    // C = "c<i>" and NAME = "n<i>"; an index on ID (primary when asked), NOT NULL "NN"
    // on NAME when asked.
    void MakeT(const std::string& Name = "T", bool NotNull = false, bool Primary = false) {
        TableDefs defs;
        defs.Field("ID", aftAutoInc);
        defs.Field("C", aftMemo);
        defs.Field("NAME", aftString, 10);
        if (Primary)
            defs.PrimaryIndex("PK", {"ID"});
        else
            defs.Index("IX", {"ID"});
        if (NotNull) {
            TQR4ConstraintDefNotNull* nn = defs.Constraints.AddNotNull();
            nn->SetName("NN");
            nn->SetNames("NAME", Name, "");
        }
        Cursor c(*Disk, Name, true);
        c->CreateTable(&defs.Fields, &defs.Indexes, &defs.Constraints);
        c.Open();
        for (int32_t i = 1; i <= 10; ++i) {
            c.NewRecord();
            WriteBLOB(c, FieldC, "c" + std::to_string(i));
            c.SetText(FieldName, "n" + std::to_string(i));
            Post(c);
        }
    }
    // The record ids of T by ID value.
    std::vector<TQR4RecordID> RecordIDs(const std::string& Name = "T") {
        Cursor c(*Disk, Name);
        c.Open();
        std::vector<TQR4RecordID> ids(11);
        c->InternalFirst();
        while (c->GetRecordBuffer(grmNext) == grrOK) ids[static_cast<size_t>(c.Int(FieldID))] = c->CurrentRecordID;
        return ids;
    }
    // "ID:C:NAME" of each record of the table, sorted by ID.
    std::vector<std::string> Rows(const std::string& Name = "T") {
        Cursor c(*Disk, Name);
        c.Open();
        std::vector<std::pair<int32_t, std::string>> rows;
        c->InternalFirst();
        while (c->GetRecordBuffer(grmNext) == grrOK)
            rows.push_back({c.Int(FieldID), std::to_string(c.Int(FieldID)) + ":" + ReadBLOB(c, FieldC) + ":" +
                                                c.Text(FieldName)});
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row.second);
        return texts;
    }
    static std::vector<std::string> Expected(const std::vector<int32_t>& IDs) {
        std::vector<std::string> rows;
        for (int32_t i : IDs) rows.push_back(std::to_string(i) + ":c" + std::to_string(i) + ":n" + std::to_string(i));
        return rows;
    }
    static std::vector<int32_t> Except(int32_t Left) {
        std::vector<int32_t> ids;
        for (int32_t i = 1; i <= 10; ++i)
            if (i != Left) ids.push_back(i);
        return ids;
    }
    std::vector<std::string> Tables() {
        std::vector<std::string> names;
        Disk->GetTablesList(names);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The ID the next insert into T gets.
    int32_t NextID() {
        Cursor c(*Disk, "T");
        c.Open();
        c.NewRecord();
        return c.Int(FieldID);
    }
    // Repairs T through an exclusive open cursor; the log goes to Log.
    bool Repair(std::string& Log, const std::string& Name = "T") {
        Cursor c(*Disk, Name, true);
        c.Open();
        return c->RepairTable(Log, nullptr);
    }
    // Raises a test error whenever the record with that id is read.
    static void FailReadOf(const TQR4RecordID& Id) {
        TQR4DiskRecordManager::SetReadHook([Id](TQR4NavigationInfo& Info) {
            if (Info.RecordID == Id) RaiseQR4ErrorText(12345, "Test read failure");
        });
    }
    static std::string ScanLog(const std::string& Table) {
        const std::string message = WithCode("Test read failure", 12345);
        return "Error during table repairing. Cannot get records from first, table: " + Table + "\r\n" + message +
               "\r\n" + "Error during table repairing. Cannot get records from last, table: " + Table + "\r\n" +
               message + "\r\n";
    }

    std::unique_ptr<TQR4LocalSession> Disk;
};

TEST_F(RepairTest, AHealthyTableIsCopiedWholeAndKeepsItsDefinitions) {
    MakeT();
    std::vector<std::string> indexesBefore;
    int32_t constraintsBefore = 0;
    {
        Cursor c(*Disk, "T");
        c.Open();
        for (int32_t i = 0; i < c->GetIndexDefs()->Count(); ++i)
            indexesBefore.push_back(c->GetIndexDefs()->GetIndexDef(i)->Name());
        constraintsBefore = c->ConstraintDefs()->Count();
    }
    std::string log;
    Cursor c(*Disk, "T", true);
    c.Open();
    EXPECT_TRUE(c->RepairTable(log, nullptr));
    EXPECT_FALSE(c->FIsOpen);
    EXPECT_EQ(log, "");
    EXPECT_EQ(Rows(), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Tables(), (std::vector<std::string>{"T"}));
    Cursor after(*Disk, "T");
    after.Open();
    std::vector<std::string> indexesAfter;
    for (int32_t i = 0; i < after->GetIndexDefs()->Count(); ++i)
        indexesAfter.push_back(after->GetIndexDefs()->GetIndexDef(i)->Name());
    EXPECT_EQ(indexesAfter, indexesBefore);
    EXPECT_EQ(after->ConstraintDefs()->Count(), constraintsBefore);
    after->CloseTable();
    EXPECT_EQ(NextID(), 11);
}

TEST_F(RepairTest, UnreadableRecordsAreLoggedAndLeftOut) {
    struct Case {
        int32_t Unreadable;
        int32_t NextID;
    };
    for (const Case& k : {Case{4, 11}, Case{10, 10}}) {
        const std::string name = "T" + std::to_string(k.Unreadable);
        MakeT(name);
        FailReadOf(RecordIDs(name)[static_cast<size_t>(k.Unreadable)]);
        std::string log;
        EXPECT_FALSE(Repair(log, name));
        TQR4DiskRecordManager::SetReadHook({});
        EXPECT_EQ(log, ScanLog(name)) << k.Unreadable;
        EXPECT_EQ(Rows(name), Expected(Except(k.Unreadable)));
        Cursor c(*Disk, name);
        c.Open();
        c.NewRecord();
        EXPECT_EQ(c.Int(FieldID), k.NextID);
    }
}

TEST_F(RepairTest, ARefusedInsertIsNamedInTheLog) {
    MakeT("T", true);
    const TQR4RecordID fifth = RecordIDs()[5];
    // Repair mode reads an unreadable varchar as NULL.
    TQR4DiskRecordManager::SetReadHook([fifth](TQR4NavigationInfo& Info) {
        if (Info.RecordID == fifth) SetBufferBit(true, FieldName, Info.RecordBuffer);
    });
    std::string log;
    EXPECT_FALSE(Repair(log));
    TQR4DiskRecordManager::SetReadHook({});
    EXPECT_EQ(log, "Error during table repairing. Cannot insert record (PageNo = " + std::to_string(fifth.PageNo) +
                       ", PageItemNo = " + std::to_string(fifth.PageItemNo) + "), table: T\r\n" +
                       WithCode("Constraint 'NN' violated. Value in field 'NAME' cannot be null", 30026) + "\r\n");
    EXPECT_EQ(Rows(), Expected(Except(5)));
}

TEST_F(RepairTest, OnlyAnExclusiveCursorRepairsAndAnInMemoryTableNeedsNone) {
    MakeT();
    Cursor shared(*Disk, "T");
    shared.Open();
    std::string log;
    EXPECT_EQ(ErrorOf([&] { shared->RepairTable(log, nullptr); }),
              (RaisedError{11165, WithCode("Error - table 'T' is not opened in exclusive mode", 11165)}));
    shared->CloseTable();

    auto memory = FreshMemorySession("REPAIR_");
    CreateTable(*memory, "M", {{"N", aftInteger}});
    Cursor m(*memory, "M");
    m.Open();
    EXPECT_EQ(m.InsertInt(1), 0);
    EXPECT_TRUE(m->RepairTable(log, nullptr));
    EXPECT_TRUE(m->FIsOpen);
    EXPECT_EQ(m.Count(), 1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(Rows(), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(RepairTest, ANewTableThatCannotBeMadeLeavesTheOldOne) {
    MakeT(std::string(250, 'L'));
    std::string log;
    Cursor c(*Disk, std::string(250, 'L'), true);
    c.Open();
    TQR4DatabaseFile::FailWrite(1, EIO);
    EXPECT_FALSE(c->RepairTable(log, nullptr));
    TQR4DatabaseFile::FailWrite(0, 0);
    const std::string head = "Error - repair table failed. Cannot create new table: ";
    ASSERT_EQ(log.substr(0, head.size()), head);
    ASSERT_EQ(log.substr(log.size() - 2), "\r\n");
    const std::string newName = log.substr(head.size(), log.size() - head.size() - 2);
    EXPECT_EQ(newName.size(), 255u) << "the table name is cut to make room for the suffix";
    const size_t suffix = newName.find("_REPAIRED_");
    ASSERT_NE(suffix, std::string::npos);
    EXPECT_EQ(newName.substr(0, suffix), std::string(suffix, 'L'));
    const std::string unique = newName.substr(suffix + 10);
    EXPECT_NE(unique.find('-'), std::string::npos) << unique;
    EXPECT_EQ(unique.find_first_not_of("0123456789-"), std::string::npos) << unique;
    c->CloseTable();
    EXPECT_EQ(Tables(), (std::vector<std::string>{std::string(250, 'L')}));
    EXPECT_EQ(Rows(std::string(250, 'L')), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    std::string second;
    EXPECT_TRUE(Repair(second, std::string(250, 'L')));
    EXPECT_EQ(second, "");
    EXPECT_EQ(Tables(), (std::vector<std::string>{std::string(250, 'L')}));
}

TEST_F(RepairTest, ATableInAForeignKeyIsRefusedBeforeAnythingIsMade) {
    MakeT("T", false, true);
    TableDefs referencing;
    referencing.Field("TID", aftInteger);
    referencing.ForeignKey("F", "TID", "T");
    Cursor r(*Disk, "R", true);
    r->CreateTable(&referencing.Fields, &referencing.Indexes, &referencing.Constraints);
    r->CloseTable();
    for (const std::string& name : {std::string("T"), std::string("R")}) {
        std::string log;
        EXPECT_EQ(ErrorOf([&] { Repair(log, name); }),
                  (RaisedError{11481,
                               WithCode("Cannot delete table '" + name + "' - foreign key constraint(s) violated", 11481)}));
        EXPECT_EQ(log, "");
        EXPECT_EQ(Tables(), (std::vector<std::string>{"R", "T"}));
    }
    EXPECT_EQ(Rows(), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The writes of a whole repair are counted in a dry run; failing each of the last ones
// in turn on a fresh copy of the file reaches the rename of the new table, then the
// deletion of the old one.
TEST_F(RepairTest, AFailedReplacementLeavesOneWholeTable) {
    MakeT();
    Disk.reset();
    const qr4_tables_test::Bytes original = qr4_tables_test::FileBytes(Path("db.qr4"));
    // Repairs a fresh copy with the n-th write failing (none for 0); answers the error
    // and the number of writes let pass.
    const auto run = [&](int32_t failing, size_t& writes) {
        Disk.reset();
        qr4_tables_test::WriteFile(Path("db.qr4"), original);
        Disk = NewSession(Path("db.qr4"));
        Cursor c(*Disk, "T", true);
        c.Open();
        TQR4DatabaseFile::FailWrite(failing, EIO);
        std::string log;
        const RaisedError error = ErrorOf([&] { c->RepairTable(log, nullptr); });
        writes = TQR4DatabaseFile::WritesLetPass().size();
        TQR4DatabaseFile::FailWrite(0, 0);
        return error;
    };
    size_t total = 0;
    ASSERT_EQ(run(0, total).Code, -1);
    ASSERT_GT(total, 0u);
    // Going back from the last write: whatever fails, one whole table is left, under
    // the old name or, once the old table is gone, under the new one. The first failure
    // that leaves the old table after one that left the new one is in its deletion.
    bool renameFailed = false;
    bool deleteFailed = false;
    for (auto n = static_cast<int32_t>(total); n > 0 && !deleteFailed; --n) {
        size_t writes = 0;
        const RaisedError error = run(n, writes);
        if (error.Code == -1) continue;
        const std::vector<std::string> tables = Tables();
        ASSERT_EQ(tables.size(), 1u) << "write " << n << ": " << error.Message;
        EXPECT_EQ(Rows(tables[0]), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "write " << n;
        if (tables[0] != "T") {
            EXPECT_EQ(tables[0].substr(0, 11), "T_REPAIRED_");
            renameFailed = true;
        } else if (renameFailed) {
            deleteFailed = true;
        }
    }
    EXPECT_TRUE(renameFailed);
    EXPECT_TRUE(deleteFailed);
}

}  // namespace
}  // namespace qr4::local_test
