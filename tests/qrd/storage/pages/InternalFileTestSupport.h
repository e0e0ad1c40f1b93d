#pragma once
// A page manager for internal-file tests that keeps its pages in memory, with the
// 21-byte page header of database pages. Pages 0 to 2 are never handed out, as in a
// database file. It counts the pages released and lets a test look into the store.

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/Clock.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/platform/os/TempFolder.h"

namespace ifile_test {

class ChainPageManager : public qrd::TQRDPageManager {
public:
    explicit ChainPageManager(uint16_t pageSize = 4096) { SetPageSizes(pageSize, qrd::QRDDiskPageHeaderSize); }
    ~ChainPageManager() override { FreeCache(); }

    std::string ClassName() const override { return "ChainPageManager"; }

    int32_t DirectAddPage() override {
        if (FailAdds > 0 && --FailAdds == 0) qrd::RaiseQRDErrorText(99999, u"no page");
        int32_t n = 3;
        while (Store.count(n) != 0 || Taken.count(n) != 0) ++n;
        Taken.insert(n);
        // A number handed out again still holds what its page held, as in a file.
        auto freed = Freed.find(n);
        Store[n] = freed != Freed.end() ? freed->second : std::vector<uint8_t>(PageSize(), 0);
        ++FPageCount;
        return n;
    }
    void InitPage(qrd::TQRDPage* aPage) override {
        aPage->AllocPageBuffer();
        aPage->PageHeader().SetPageType(qrd::QRDPageTypeNewDiskPage);
    }
    void InternalAddPage(qrd::TQRDPage* aPage) override {
        aPage->SetPageNo(DirectAddPage());
        InitPage(aPage);
    }
    void InternalRemovePage(int32_t PageNo) override {
        Released.push_back(PageNo);
        Taken.erase(PageNo);
        --FPageCount;
        // The bytes stay, as on disk, until the number is handed out again.
        Freed[PageNo] = Store[PageNo];
        Store.erase(PageNo);
    }
    void InternalReadPage(qrd::TQRDPage* aPage) override {
        if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
        const std::vector<uint8_t>& bytes = Page(aPage->PageNo());
        std::memcpy(aPage->PageBuffer(), bytes.data(), bytes.size());
    }
    void InternalWritePage(qrd::TQRDPage* aPage) override {
        ++Writes;
        std::vector<uint8_t>& bytes = Store[aPage->PageNo()];
        bytes.assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
    }

    std::vector<uint8_t>& Page(int32_t PageNo) { return Store.at(PageNo); }
    qrd::PQRDDiskPageHeader Header(int32_t PageNo) { return qrd::PQRDDiskPageHeader(Page(PageNo).data()); }
    uint8_t* Data(int32_t PageNo) { return Page(PageNo).data() + qrd::QRDDiskPageHeaderSize; }

    std::map<int32_t, std::vector<uint8_t>> Store;
    std::map<int32_t, std::vector<uint8_t>> Freed;
    std::set<int32_t> Taken;
    std::vector<int32_t> Released;
    int32_t Writes = 0;
    // When set, the FailAdds-th DirectAddPage from now raises 99999.
    int32_t FailAdds = 0;
};

// A database file in a fresh folder, made with 4096-byte pages and extent 8.
class DiskDatabase {
public:
    explicit DiskDatabase(uint32_t maxSessionCount = 100, uint8_t cipher = 0)
        : FPath(FFolder.Path() + "/internal.qrd"), FCipher(cipher) {
        auto manager = NewManager();
        manager->CreateAndOpenDatabase(FPath, u"", maxSessionCount, 4096, 8, true);
        manager->CloseDatabase();
    }

    const std::string& Path() const { return FPath; }

    // The database opened by a new manager (shared unless exclusive).
    std::unique_ptr<qrd::TQRDDiskPageManager> Open(bool exclusive = false) {
        auto manager = NewManager();
        bool readOnly = false;
        manager->OpenDatabase(FPath, u"", readOnly, exclusive, false);
        return manager;
    }

private:
    std::unique_ptr<qrd::TQRDDiskPageManager> NewManager() const {
        auto manager = std::make_unique<qrd::TQRDDiskPageManager>(qrd::TQRDLockParams{1000, 1});
        if (FCipher != 0) {
            manager->CryptoInfo().CryptoAlgorithm = FCipher;
            manager->CryptoInfo().CryptoMode = 1;  // CBC
            manager->CryptoInfo().SetPassword("internal secret");
        }
        return manager;
    }

    platform_test::TempFolder FFolder;
    std::string FPath;
    uint8_t FCipher;
};

// A test clock whose sleeps move the time and are recorded; OnSleep runs after each.
class RecordingClock : public platform::Clock {
public:
    uint32_t Ticks() override { return FNow.load(); }
    void Sleep(uint32_t milliseconds) override {
        Sleeps.push_back(milliseconds);
        FNow.fetch_add(milliseconds);
        if (OnSleep) OnSleep(Sleeps.size());
    }

    std::vector<uint32_t> Sleeps;
    std::function<void(size_t)> OnSleep;

private:
    std::atomic<uint32_t> FNow{1000};
};

}  // namespace ifile_test
