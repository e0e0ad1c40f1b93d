// The database component's rebuild: compact, repair, settings change and copy, with the
// new file made beside the database and moved over it only when complete.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qr4/components/QR4DatabaseReplace.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/storage/pages/QR4Page.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The replacement hook for the guard's life.
class ReplaceHook {
public:
    explicit ReplaceHook(TQR4DatabaseReplaceHook Hook) { SetDatabaseReplaceHook(std::move(Hook)); }
    ~ReplaceHook() { SetDatabaseReplaceHook({}); }
    ReplaceHook(const ReplaceHook&) = delete;
    ReplaceHook& operator=(const ReplaceHook&) = delete;
};

class DatabaseMaintenanceTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("d.qr4");
    }
    void TearDown() override {
        Db.reset();
        ComponentsTest::TearDown();
    }
    // d.qr4 with T1, T2, T3 of 1 .. Count each, of which all but every tenth id is deleted.
    void MakeThreeTablesWithDeletions(int32_t Count = 120) {
        std::vector<int32_t> ids;
        for (int32_t i = 1; i <= Count; ++i) ids.push_back(i);
        for (const char* name : {"T1", "T2", "T3"}) MakeIdNameTable(File, name, ids);
        Db = NewDatabase("D", File);
        for (const char* name : {"T1", "T2", "T3"}) {
            auto t = NewTable("D", name);
            t->Open();
            t->First();
            while (!t->Eof()) {
                if (t->FieldByName(u"ID")->AsInteger() % 10 != 0)
                    t->Delete();
                else
                    t->Next();
            }
            t->Close();
        }
        Db->Close();
    }
    // The table Name of the component Db holding ID 1 .. Count, NAME "R<id>".
    void MakeNumbered(const std::string& Name, int32_t Count) {
        auto t = NewTable("D", Name);
        t->AdvFieldDefs().Add("ID", aftInteger);
        t->AdvFieldDefs().Add("NAME", aftString, 20);
        t->CreateTable();
        t->Open();
        for (int32_t i = 1; i <= Count; ++i)
            t->AppendRecord(std::vector<platform::Variant>{platform::Variant::FromInt32(i),
                                                           platform::Variant::FromAnsiString("R" + std::to_string(i))});
        t->Close();
        Db->Close();
    }
    static std::vector<std::string> MakeNumbers(int32_t Count) {
        std::vector<std::string> rows;
        for (int32_t i = 1; i <= Count; ++i) rows.push_back(std::to_string(i) + "/R" + std::to_string(i));
        return rows;
    }
    std::vector<std::string> Numbers(const std::string& Name) {
        auto t = NewTable("D", Name);
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next())
            rows.push_back(platform::WideToUtf8(t->FieldByName(u"ID")->AsString()) + "/" +
                           platform::WideToUtf8(t->FieldByName(u"NAME")->AsString()));
        t->Close();
        Db->Close();
        return rows;
    }
    std::vector<std::vector<int32_t>> AllIds() {
        std::vector<std::vector<int32_t>> all;
        for (const char* name : {"T1", "T2", "T3"}) all.push_back(IdsOf(File, name));
        return all;
    }
    // Runs Operation with the changed-page limit of the new file set to Limit pages (0:
    // the default) when it opens; the most pages parked there seen at a table's progress.
    int32_t WithNewFileLimit(int32_t Limit, const std::function<void()>& Operation) {
        TQR4PageManager* pages = nullptr;
        int32_t parked = 0;
        DefaultSession()->SetOnDBNotify([&](TQR4DatabaseEvent Event, TQR4Database* Database) {
            if (Database == Db.get()) return;
            pages = nullptr;
            if (Event != dbOpen || Database->Handle() == nullptr) return;
            TQR4DatabaseData* data = Database->Handle()->GetDatabaseData();
            if (data == nullptr) return;
            pages = data->PageManager();
            pages->SetChangedPageLimit(Limit);
        });
        Db->OnTableProgress = [&](platform::TComponent*, double, TQR4TableOperation, bool&) {
            if (pages != nullptr) parked = std::max(parked, pages->SpilledPageCount());
        };
        try {
            Operation();
        } catch (...) {
            DefaultSession()->SetOnDBNotify({});
            Db->OnTableProgress = nullptr;
            throw;
        }
        DefaultSession()->SetOnDBNotify({});
        Db->OnTableProgress = nullptr;
        return parked;
    }
    // Files of the folder whose names start with "QRD" (new files left behind).
    std::vector<std::string> StrayFiles() {
        std::vector<std::string> stray;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(Folder / "")))
            if (entry.path().filename().string().rfind("QRD", 0) == 0) stray.push_back(entry.path());
        return stray;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
};

// Compacting copies every table into a new file made in the database's folder, which
// takes the old file's place: the same records in a smaller file.
TEST_F(DatabaseMaintenanceTest, CompactKeepsRecordsInASmallerFile) {
    MakeThreeTablesWithDeletions(600);
    const auto before = AllIds();
    ASSERT_EQ(before[0].size(), 60u);
    const auto oldSize = std::filesystem::file_size(File);
    std::vector<std::string> replaced;
    std::vector<double> progress;
    Db->OnProgress = [&](platform::TComponent*, double p, TQR4DatabaseOperation op, bool&) {
        EXPECT_EQ(op, dbopCompact);
        progress.push_back(p);
    };
    {
        ReplaceHook hook([&](const std::string& NewPath, const std::string& Target, bool Renamed) {
            if (!Renamed) replaced.push_back(NewPath + ">" + Target);
        });
        Db->CompactDatabase();
    }
    ASSERT_EQ(replaced.size(), 1u);
    const std::string folder = std::filesystem::path(File).parent_path().string() + "/QRD";
    EXPECT_EQ(replaced[0].rfind(folder, 0), 0u) << replaced[0];
    EXPECT_EQ(replaced[0].substr(replaced[0].find('>') + 1), File);
    EXPECT_EQ(AllIds(), before);
    EXPECT_LT(std::filesystem::file_size(File), oldSize);
    EXPECT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 100.0);
    EXPECT_FALSE(Db->Connected());
    EXPECT_TRUE(StrayFiles().empty());
}

// Foreign keys are added once every table is in the new file: a key to a table that
// comes later in the list and a self-reference both survive a rebuild.
TEST_F(DatabaseMaintenanceTest, ForeignKeysSurviveRebuild) {
    MakeDatabase(File);
    Db = NewDatabase("D", File);
    auto make = [&](const std::string& Name, const std::vector<std::pair<std::string, std::string>>& Keys) {
        auto t = NewTable("D", Name);
        t->AdvFieldDefs().Add("ID", aftInteger);
        t->AdvFieldDefs().Add("REF", aftInteger);
        t->IndexDefs().Add(platform::Utf8ToWide("PK_" + Name), u"ID", {platform::ixPrimary, platform::ixUnique});
        for (const auto& [key, referenced] : Keys) t->ForeignKeyDefs().Add(key, "REF", referenced);
        t->CreateTable();
    };
    make("P", {});
    make("C", {{"FK_C_P", "P"}, {"FK_C_SELF", "C"}});
    // P now refers to C, which follows it in the list.
    {
        auto p = NewTable("D", "P");
        TQR4ForeignKeyDef key;
        key.Name = "FK_P_C";
        key.Columns = "REF";
        key.ReferencedTableName = "C";
        p->AddForeignKey(key);
    }
    Db->Close();
    std::string log;
    ASSERT_TRUE(Db->RepairDatabase(log)) << log;
    EXPECT_EQ(log, "");
    auto keysOf = [&](const std::string& Name) {
        auto t = NewTable("D", Name);
        t->Open();
        std::set<std::string> keys;
        for (int32_t i = 0; i < t->ForeignKeyDefs().Count(); ++i)
            keys.insert(t->ForeignKeyDefs()[i]->Name + ">" + t->ForeignKeyDefs()[i]->ReferencedTableName);
        t->Close();
        return keys;
    };
    EXPECT_EQ(keysOf("C"), (std::set<std::string>{"FK_C_P>P", "FK_C_SELF>C"}));
    EXPECT_EQ(keysOf("P"), (std::set<std::string>{"FK_P_C>C"}));
}

// The engine's own table repair copies each table into the new file as well.
TEST_F(DatabaseMaintenanceTest, LowLevelRepairKeepsRecords) {
    MakeThreeTablesWithDeletions();
    const auto before = AllIds();
    std::string log;
    EXPECT_TRUE(Db->RepairDatabase(log, true)) << log;
    EXPECT_EQ(AllIds(), before);
    EXPECT_TRUE(StrayFiles().empty());
}

// The checks before anything is made.
TEST_F(DatabaseMaintenanceTest, RefusedRebuilds) {
    MakeIdNameTable(File, "T", {1});
    Db = NewDatabase("D", File);
    Db->SetExclusive(false);
    EXPECT_EQ(ErrorOf([&] { Db->CompactDatabase(); }).Message,
              "Database 'D' is not opened in exclusive mode - Native error: 10743");
    Db->SetExclusive(true);
    Db->Open();
    EXPECT_EQ(Failure([&] { Db->CompactDatabase(); }), "Cannot perform this operation on an open database");
    Db->Close();
    TQR4CryptoParamsEditor noSecret;
    noSecret.SetCryptoAlgorithm(craBlowfish);
    EXPECT_EQ(Failure([&] { Db->ChangeDatabaseSettings(nullptr, &noSecret); }),
              "Error - a password or key is required for encryption");
    auto memory = std::make_unique<TQR4Database>(nullptr);
    memory->SetDatabaseName("MEMORY");
    EXPECT_EQ(ErrorOf([&] { memory->CompactDatabase(); }).Message,
              "Operation can be performed only on disk database - Native error: 10740");
    EXPECT_EQ(ErrorOf([&] { memory->RepairDatabase(); }).Code, 10741);
    EXPECT_EQ(ErrorOf([&] { memory->ChangeDatabaseSettings(nullptr, nullptr); }).Code, 50029);
    EXPECT_TRUE(StrayFiles().empty());
}

// A rebuild that is stopped, whose replacing rename fails, or whose new file cannot be
// written leaves the database file byte for byte as it was and no new file behind.
TEST_F(DatabaseMaintenanceTest, FailedRebuildLeavesTheOriginal) {
    MakeThreeTablesWithDeletions();
    const std::string original = FileBytes(File);
    std::string log;

    // Stopped by the progress handler at 0.
    Db->OnProgress = [](platform::TComponent*, double p, TQR4DatabaseOperation, bool& Abort) { Abort = p == 0; };
    EXPECT_FALSE(Db->RepairDatabase(log));
    EXPECT_GE(log.size(), 19u);
    EXPECT_EQ(log.substr(log.size() - 19), "\r\nOperation aborted");
    const std::string compact = Failure([&] { Db->CompactDatabase(); });
    EXPECT_EQ(compact.rfind("Cannot compact database file '" + File + "', repair database is recommended.", 0), 0u)
        << compact;
    EXPECT_NE(compact.find("\r\nOperation aborted - Native error: 10739"), std::string::npos) << compact;
    EXPECT_TRUE(FileBytes(File) == original);
    Db->OnProgress = nullptr;

    // The replacing rename fails.
    {
        ReplaceHook hook([](const std::string&, const std::string&, bool Renamed) {
            if (!Renamed) throw platform::EOSError(EXDEV, "rename refused");
        });
        EXPECT_FALSE(Db->RepairDatabase(log));
    }
    EXPECT_EQ(log.rfind("Cannot replace database file '" + File + "' due to error: ", 0), 0u) << log;
    EXPECT_TRUE(FileBytes(File) == original);
    EXPECT_TRUE(StrayFiles().empty());

    // The n-th write of any database file fails: a rebuild that fails leaves the file
    // as it was, one that gets past its writes has replaced it with the same records.
    const auto ids = AllIds();
    std::string current = original;
    int failed = 0;
    for (const int32_t n : {1, 2, 5, 20, 60, 200}) {
        bool result = true;
        {
            WriteFault fault(n);
            try {
                Db->CompactDatabase();
            } catch (const platform::Exception&) {
                result = false;
            }
        }
        if (!result) {
            ++failed;
            EXPECT_TRUE(FileBytes(File) == current) << n;
        } else {
            current = FileBytes(File);
        }
        EXPECT_EQ(AllIds(), ids) << n;
        EXPECT_TRUE(StrayFiles().empty()) << n;
        EXPECT_FALSE(Db->Connected()) << n;
    }
    EXPECT_GE(failed, 3);
    EXPECT_TRUE(Db->RepairDatabase(log)) << log;
    EXPECT_EQ(log, "");
}

// A settings change without options keeps the page size, without crypto parameters
// the cipher; a new cipher needs its password afterwards.
TEST_F(DatabaseMaintenanceTest, SettingsChangeKeepsWhatIsNotGiven) {
    MakeDatabase(File, Cipher{craBlowfish, qcmCBC, "pw"});
    Db = NewDatabase("D", File);
    Db->CryptoParams().SetCryptoAlgorithm(craBlowfish);
    Db->CryptoParams().SetCryptoMode(qcmCBC);
    Db->CryptoParams().SetPassword("pw");
    MakeNumbered("T", 20);
    TQR4OptionsEditor options;
    options.SetPageSize(8192);
    ASSERT_TRUE(Db->ChangeDatabaseSettings(&options, nullptr));
    EXPECT_TRUE(Db->IsDatabaseEncrypted());
    EXPECT_TRUE(Db->IsCryptoParamsValid());
    Db->Open();
    EXPECT_EQ(Db->Options().PageSize(), 8192);
    EXPECT_EQ(Db->CryptoParams().CryptoAlgorithm(), craBlowfish);
    EXPECT_EQ(Db->CryptoParams().CryptoMode(), qcmCBC);
    Db->Close();

    TQR4CryptoParamsEditor none;
    ASSERT_TRUE(Db->ChangeDatabaseSettings(nullptr, &none));
    EXPECT_FALSE(Db->IsDatabaseEncrypted());
    Db->CryptoParams().SetCryptoAlgorithm(craNone);
    Db->Open();
    EXPECT_EQ(Db->Options().PageSize(), 8192);
    Db->Close();
    EXPECT_EQ(Numbers("T"), MakeNumbers(20));
}

// An empty database is rebuilt into an empty database that replaces the old file.
TEST_F(DatabaseMaintenanceTest, EmptyDatabaseIsReplaced) {
    MakeDatabase(File);
    Db = NewDatabase("D", File);
    int replaced = 0;
    {
        ReplaceHook hook([&](const std::string&, const std::string& Target, bool Renamed) {
            if (Renamed && Target == File) ++replaced;
        });
        Db->CompactDatabase();
    }
    EXPECT_EQ(replaced, 1);
    std::vector<std::string> names{"x"};
    Db->GetTablesList(&names);
    EXPECT_TRUE(names.empty());
}

// A copy to a new wide name leaves the database's own file as it was; a copy does not
// need exclusive access.
TEST_F(DatabaseMaintenanceTest, CopyLeavesOwnFile) {
    MakeThreeTablesWithDeletions();
    const std::string original = FileBytes(File);
    const std::string copy = Path("cöpy.qr4");
    Db->SetExclusive(false);
    std::string log;
    ASSERT_TRUE(Db->CopyDatabase(log, "", platform::Utf8ToWide(copy))) << log;
    EXPECT_TRUE(FileBytes(File) == original);
    for (const char* name : {"T1", "T2", "T3"}) EXPECT_EQ(IdsOf(copy, name), IdsOf(File, name)) << name;
}

// A repair in which one table of three fails still replaces the database, keeps the
// original beside it and says so; it answers false, since a table is missing.
TEST_F(DatabaseMaintenanceTest, RepairKeepsOriginalWhenATableFails) {
    MakeThreeTablesWithDeletions();
    auto t2 = NewTable("D", "T2");
    t2->Open();
    t2->Next();
    const TQR4RecordID bad = t2->GetCurrentRecordID();
    t2->Close();
    Db->Close();
    const std::string original = FileBytes(File);
    std::string log;
    {
        RecordReadHook hook([bad](TQR4NavigationInfo& Info) {
            if (Info.RecordID == bad) RaiseQR4ErrorText(12345, "Test read failure");
        });
        EXPECT_FALSE(Db->RepairDatabase(log));
    }
    EXPECT_NE(log.find("'T2'"), std::string::npos) << log;
    EXPECT_EQ(log.find("'T1'"), std::string::npos) << log;
    const std::string kept = "Original database kept as '" + File + ".bak'\r\n";
    ASSERT_GE(log.size(), kept.size());
    EXPECT_EQ(log.substr(log.size() - kept.size()), kept);
    EXPECT_TRUE(FileBytes(File + ".bak") == original);
    EXPECT_EQ(IdsOf(File, "T1"), IdsOf(File + ".bak", "T1"));
    // T2 failed after its first record was copied: none of it is in the result, and the
    // table after it came over whole.
    EXPECT_EQ(IdsOf(File, "T3"), IdsOf(File + ".bak", "T3"));
    std::vector<std::string> names;
    Db->GetTablesList(&names);
    EXPECT_EQ(names, (std::vector<std::string>{"T1", "T3"}));
    // A second failing repair keeps the next original under the next free name.
    {
        RecordReadHook hook([](TQR4NavigationInfo&) { RaiseQR4ErrorText(12345, "Test read failure"); });
        EXPECT_FALSE(Db->RepairDatabase(log));
    }
    EXPECT_NE(log.find("Original database kept as '" + File + ".bak1'"), std::string::npos) << log;
}

// A file damaged on the disk: cut short within the pages of its last table, by a fifth
// or by a half. A repair that cannot bring every record of a table over answers false,
// through the rebuild and through the engine's own table repair, and its log names the
// table.
TEST_F(DatabaseMaintenanceTest, RepairOfADamagedFileAnswersFalse) {
    struct Case {
        const char* Name;
        bool LowLevel;
        int32_t CutPercent;
    };
    const Case cases[] = {{"a fifth cut, rebuild", false, 20},
                          {"a fifth cut, engine's repair", true, 20},
                          {"half cut, rebuild", false, 50},
                          {"half cut, engine's repair", true, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Db.reset();
        for (const auto& entry : std::filesystem::directory_iterator(std::string(Folder / "")))
            std::filesystem::remove(entry.path());
        std::vector<int32_t> first;
        std::vector<int32_t> second;
        for (int32_t i = 1; i <= 200; ++i) {
            first.push_back(i);
            second.push_back(1000 + i);
        }
        MakeIdNameTable(File, "T1", first, false);
        MakeIdNameTable(File, "T2", second, false);
        const auto size = std::filesystem::file_size(File);
        std::filesystem::resize_file(File, size - size * static_cast<uint32_t>(c.CutPercent) / 100);
        Db = NewDatabase("D", File);
        std::string log;
        EXPECT_FALSE(Db->RepairDatabase(log, c.LowLevel)) << log;
        EXPECT_FALSE(log.empty());
    }
}

// The new file of a compaction and of a repair is committed in batches below the
// changed-page limit, so that nothing is parked: with a limit of 8 pages, tables of many
// times that come out as with the default limit (one transaction a table), to the byte
// but for the header's state counter;
// a repair in which a table fails after batches of it were committed ends with the same
// log, tables and pages in use (the failed table's pages given back by its drop).
TEST_F(DatabaseMaintenanceTest, BatchesOfTheNewFileParkNothingAndChangeNoResult) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 4000; ++i) ids.push_back(i * 7919 % 4000 + 1);
    for (const char* name : {"T1", "T2", "T3"}) MakeIdNameTable(File, name, ids);
    Db = NewDatabase("D", File);
    Db->SetExclusive(true);
    const std::string original = FileBytes(File);
    auto t2 = NewTable("D", "T2");
    t2->Open();
    t2->MoveBy(3000);
    const TQR4RecordID bad = t2->GetCurrentRecordID();
    t2->Close();
    Db->Close();
    const auto restore = [&] {
        std::ofstream(File, std::ios::binary | std::ios::trunc) << original;
        std::filesystem::remove(File + ".bak");
    };
    std::vector<std::string> compacted;
    std::vector<int32_t> used;
    std::vector<std::string> logs;
    for (const int32_t limit : {0, 8}) {
        SCOPED_TRACE(limit);
        restore();
        const int32_t parked = WithNewFileLimit(limit, [&] { Db->CompactDatabase(); });
        EXPECT_EQ(parked, 0);
        // The header's state counter counts the commits of the new file; nothing else
        // may differ.
        std::string bytes = FileBytes(File);
        bytes.replace(TQR4DBHeader::OffsetState, sizeof(uint32_t), sizeof(uint32_t), '\0');
        compacted.push_back(bytes);
        for (const char* name : {"T1", "T2", "T3"}) EXPECT_EQ(IdsOf(File, name), ids) << name;
        restore();
        std::string log;
        EXPECT_EQ(WithNewFileLimit(limit,
                                   [&] {
                                       RecordReadHook hook([bad](TQR4NavigationInfo& Info) {
                                           if (Info.RecordID == bad) RaiseQR4ErrorText(12345, "Test read failure");
                                       });
                                       EXPECT_FALSE(Db->RepairDatabase(log));
                                   }),
                  0);
        EXPECT_NE(log.find("'T2'"), std::string::npos) << log;
        logs.push_back(log);
        Db->Open();
        used.push_back(Db->UsedPageCount());
        Db->Close();
        std::vector<std::string> names;
        Db->GetTablesList(&names);
        EXPECT_EQ(names, (std::vector<std::string>{"T1", "T3"}));
        EXPECT_EQ(IdsOf(File, "T3"), ids);
    }
    EXPECT_TRUE(compacted[1] == compacted[0]);
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(used[1], used[0]);
}

}  // namespace
}  // namespace qr4::components_test
