// A writing and a reading process on one database: the reader never keeps a page
// older than the writer's last finished commit, also when it reads while a commit
// is half done, and sees table-list changes at its next operation. Each side sees
// the page count that the other's growth or cut left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/StoragePeerProcess.h"

namespace {

constexpr int32_t TableListPage = 3;

class TwoProcessesTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        ASSERT_TRUE(FWriter.Valid());
        FPath = FFolder / "x.qr4";
        {
            qr4::TQR4DiskPageManager manager({5, 1});
            manager.CreateAndOpenDatabase(FPath, u"", 4096, 8);
            qr4::TQR4TableListFile tables(&manager);
            ASSERT_EQ(tables.CreateFile(), TableListPage);
            for (int i = 0; i < 5; ++i) manager.PutPage(manager.AddPage(-2));  // pages 4 to 8
            manager.ApplyChanges(-2);
            manager.CloseDatabase();
        }
        ASSERT_EQ(FWriter.Ask("open-db " + FPath + " shared rw"), "ok rw");
        FReader = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{1000, 1});
        bool readOnly = true;
        FReader->OpenDatabase(FPath, u"", readOnly, false, false);
    }
    int Byte(int32_t pageNo) {
        qr4::TQR4Page* page = FReader->GetPage(1, pageNo);
        const int value = page->PageData()[0];
        FReader->PutPage(page);
        return value;
    }

    platform_test::TempFolder FFolder;
    qr4_storage_test::PeerProcess FWriter;
    std::string FPath;
    std::unique_ptr<qr4::TQR4DiskPageManager> FReader;
};

TEST_F(TwoProcessesTest, AReaderSeesACommitOnceItFinished) {
    for (bool readDuringTheStop : {false, true}) {
        SCOPED_TRACE(readDuringTheStop);
        const int before = Byte(7);  // cached here
        const int after = before + 1;
        ASSERT_EQ(FWriter.Ask("set 7 " + std::to_string(after)), "ok");
        ASSERT_EQ(FWriter.Ask("apply-stop"), "stopped");
        if (readDuringTheStop) {
            FReader->ClearCache();
            Byte(7);  // whatever it is, it must not stay
        }
        ASSERT_EQ(FWriter.Ask("go"), "ok");
        EXPECT_EQ(Byte(7), after);
    }
}

// Pages that the reader's cache let go come back from memory only while the writer
// committed nothing: a commit of the page itself, or of another one, is seen.
TEST_F(TwoProcessesTest, AReaderSeesACommitToAPageItsCacheLetGo) {
    const std::string counted = FWriter.Ask("add-pages " + std::to_string(qr4::DefaultPageCacheCapacity + 40));
    ASSERT_EQ(counted.rfind("count ", 0), 0u) << counted;
    const int32_t pageCount = std::stoi(counted.substr(6));
    for (const int32_t changed : {7, 6}) {
        SCOPED_TRACE(changed);
        const int before = Byte(7);
        const int after = (Byte(changed) + 1) % 256;
        for (int32_t pageNo = 9; pageNo < pageCount; ++pageNo) Byte(pageNo);
        ASSERT_EQ(FReader->SharedPages().Find(7), nullptr);
        ASSERT_EQ(FReader->SharedPages().Find(changed), nullptr);
        ASSERT_GT(FReader->CleanPageCount(), 0);
        ASSERT_EQ(FWriter.Ask("set " + std::to_string(changed) + " " + std::to_string(after)), "ok");
        ASSERT_EQ(FWriter.Ask("apply"), "ok");
        EXPECT_EQ(Byte(7), changed == 7 ? after : before);
        EXPECT_EQ(Byte(changed), after);
    }
}

TEST_F(TwoProcessesTest, AReaderSeesTableListChanges) {
    qr4::TQR4TableListFile tables(FReader.get());
    tables.OpenFile(TableListPage);
    std::vector<std::string> names;
    tables.GetTablesList(names);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(FWriter.Ask("add-table " + std::to_string(TableListPage) + " Orders"), "ok");
    tables.GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"Orders"});
    EXPECT_EQ(FWriter.Ask("tables " + std::to_string(TableListPage)), "tables Orders");
}

std::string Count(int32_t count) { return "count " + std::to_string(count); }

TEST_F(TwoProcessesTest, AReaderSeesTheWriterGrowAndCutTheFile) {
    const int32_t before = FReader->PageCount();
    ASSERT_EQ(FWriter.Ask("add-pages 3"), Count(before + 3));
    EXPECT_EQ(FReader->PageCount(), before + 3);
    EXPECT_EQ(Byte(before + 2), 0);
    for (int32_t last = before + 2; last >= before; --last) {
        ASSERT_EQ(FWriter.Ask("remove-page " + std::to_string(last)), Count(last));
        EXPECT_EQ(FReader->PageCount(), last);
    }
}

TEST_F(TwoProcessesTest, AWriterHereKeepsItsCountAndTheOtherProcessSeesIt) {
    const int32_t before = FReader->PageCount();
    FReader->CloseDatabase();
    ASSERT_EQ(FWriter.Ask("close"), "ok");
    ASSERT_EQ(FWriter.Ask("open-db " + FPath + " shared ro"), "ok ro");
    bool readOnly = false;
    FReader->OpenDatabase(FPath, u"", readOnly, false, false);
    ASSERT_FALSE(readOnly);
    for (int i = 0; i < 3; ++i) FReader->PutPage(FReader->AddPage(1));
    FReader->ApplyChanges(1);
    EXPECT_EQ(FReader->PageCount(), before + 3);
    EXPECT_EQ(FWriter.Ask("count"), Count(before + 3));
    FReader->RemovePage(1, before + 2);
    FReader->ApplyChanges(1);
    EXPECT_EQ(FReader->PageCount(), before + 2);
    EXPECT_EQ(FWriter.Ask("count"), Count(before + 2));

    // Closed here, grown there: opened again, this manager counts the grown file.
    FReader->CloseDatabase();
    ASSERT_EQ(FWriter.Ask("close"), "ok");
    ASSERT_EQ(FWriter.Ask("open-db " + FPath + " shared rw"), "ok rw");
    ASSERT_EQ(FWriter.Ask("add-pages 2"), Count(before + 4));
    ASSERT_EQ(FWriter.Ask("close"), "ok");
    readOnly = false;
    FReader->OpenDatabase(FPath, u"", readOnly, false, false);
    EXPECT_EQ(FReader->PageCount(), before + 4);
}

}  // namespace
