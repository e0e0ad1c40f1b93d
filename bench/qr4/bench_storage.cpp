// The older engine's page layer over database files of 16,384 pages of 4,096 bytes,
// made through the disk page manager and warm in the system's file cache (one file per
// cipher variant: plain, choice 2 in mode 1, choice 3 in mode 0; password keys). Each
// case runs beside the raw system calls it stands on, in the same program run:
//   PageRead / PageWrite  InternalReadPage / InternalWritePage in one fixed random
//                         order, against pread / pwrite of 4,096 bytes at the same offsets;
//   CacheHit              GetPage + PutPage of 1,000 cached pages (each held once, so
//                         that none is trimmed) on an exclusive manager and on a shared
//                         one (a header read per access), against one raw pread;
//   Commit                one session changing 1,000 pages and ApplyChanges, against
//                         1,000 raw pwrite calls;
//   Growth                a new file grown by 10,000 pages through the free-space
//                         manager's GetPage, against ftruncate + pwrite of the same pages.
// Rows report pages/s and bytes/s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common/PageBench.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace {

constexpr int32_t kPageCount = 16384;
constexpr uint16_t kPageSize = 4096;
constexpr uint16_t kExtentPageCount = 8;
constexpr uint32_t kOrderSeed = 20261213;
constexpr int32_t kBatchPages = 1000;
constexpr int32_t kGrowthPages = 10000;
constexpr int32_t kCacheSession = 2;
constexpr int32_t kCommitSession = 1;
const char* const kPassword = "bench password";

enum TVariant { vrPlain = 0, vrChoice2Mode1 = 1, vrChoice3Mode0 = 2, vrCount = 3 };

struct TVariantInfo {
    const char* FileName;
    uint8_t Algorithm;
    uint8_t Mode;
};

const TVariantInfo kVariants[vrCount] = {
    {"plain.qr4", 0, 0},
    {"choice2_mode1.qr4", 2, 1},
    {"choice3_mode0.qr4", 3, 0},
};

// A fresh folder under the system's temporary folder, removed with its files.
class TScratchFolder {
public:
    TScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qr4-bench-storage-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    bool Valid() const { return !FPath.empty(); }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

using TManagerPtr = std::unique_ptr<qr4::TQR4DiskPageManager>;

void SetCrypto(qr4::TQR4DiskPageManager& Manager, int Variant) {
    qr4::TQR4CryptoInfo& crypto = Manager.CryptoInfo();
    crypto.CryptoAlgorithm = kVariants[Variant].Algorithm;
    crypto.CryptoMode = kVariants[Variant].Mode;
    if (kVariants[Variant].Algorithm != 0) crypto.SetPassword(kPassword);
}

void CloseQuietly(TManagerPtr& Manager) {
    try {
        if (Manager && Manager->IsOpened()) Manager->CloseDatabase();
    } catch (...) {
    }
    Manager.reset();
}

// The databases (same pages, same order), one manager on each kept open read-write and
// shared, and one raw descriptor on the plain file for the system-call rows.
class TPageFiles {
public:
    TPageFiles() {
        qr4::StartUp();
        if (!FFolder.Valid()) throw std::runtime_error("cannot make a temporary folder");
        for (int v = 0; v < vrCount; ++v) {
            MakeDatabase(v);
            FManagers[v] = Open(v, false);
        }
        for (int32_t pageNo = 3; pageNo < kPageCount; ++pageNo)
            if (!IsMapPage(pageNo)) FOrder.push_back(pageNo);
        std::shuffle(FOrder.begin(), FOrder.end(), std::mt19937(kOrderSeed));
        FRawHandle = ::open(PathOf(vrPlain).c_str(), O_RDWR);
        if (FRawHandle < 0) throw std::runtime_error("cannot open the plain database for raw calls");
        WarmFileCache();
    }
    ~TPageFiles() {
        for (auto& manager : FManagers) CloseQuietly(manager);
        if (FRawHandle >= 0) ::close(FRawHandle);
    }
    TPageFiles(const TPageFiles&) = delete;
    TPageFiles& operator=(const TPageFiles&) = delete;

    qr4::TQR4DiskPageManager& Manager(int Variant) { return *FManagers[Variant]; }
    // Closes the variant's manager and opens it again, exclusively or shared.
    void Reopen(int Variant, bool Exclusive) {
        CloseQuietly(FManagers[Variant]);
        FManagers[Variant] = Open(Variant, Exclusive);
    }
    const std::vector<int32_t>& Order() const { return FOrder; }
    int RawHandle() const { return FRawHandle; }
    int64_t OffsetOf(int32_t PageNo) { return FManagers[vrPlain]->GetPageOffset(PageNo); }
    std::string PathOf(const std::string& Name) const { return FFolder / Name; }

private:
    std::string PathOf(int Variant) const { return FFolder / kVariants[Variant].FileName; }

    // Map pages: a PFS page at each multiple of the bits one map page holds, then GAM, SGAM.
    static bool IsMapPage(int32_t PageNo) {
        const int32_t perMap = (kPageSize - qr4::QR4DiskPageHeaderSize) * 8;
        return PageNo % perMap <= 2;
    }

    void MakeDatabase(int Variant) {
        TManagerPtr manager = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{1000, 1});
        SetCrypto(*manager, Variant);
        manager->CreateAndOpenDatabase(PathOf(Variant), u"", kPageSize, kExtentPageCount);
        std::vector<int32_t> pages;
        while (manager->DBHeader().TotalPageCount < kPageCount)
            pages.push_back(manager->FreeSpaceManager()->GetPage(0));
        // Every page gets a sound header and some contents.
        qr4::TQR4Page page(manager.get());
        for (int32_t pageNo : pages) {
            page.SetPageNo(pageNo);
            manager->InternalInitPage(&page);
            for (int32_t b = 0; b < page.PageDataSize(); b += 64) page.PageData()[b] = static_cast<uint8_t>(pageNo + b);
            manager->InternalWritePage(&page);
        }
        manager->CloseDatabase();
    }

    TManagerPtr Open(int Variant, bool Exclusive) {
        TManagerPtr manager = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{1000, 1});
        SetCrypto(*manager, Variant);
        bool readOnly = false;
        manager->OpenDatabase(PathOf(Variant), u"", readOnly, Exclusive, false);
        if (readOnly) throw std::runtime_error("a database opened read-only");
        return manager;
    }

    void WarmFileCache() {
        std::vector<uint8_t> buffer(kPageSize);
        for (int v = 0; v < vrCount; ++v) {
            const int handle = ::open(PathOf(v).c_str(), O_RDONLY);
            if (handle < 0) throw std::runtime_error("cannot open a database to warm it");
            for (int32_t pageNo = 0; pageNo < kPageCount; ++pageNo)
                if (::pread(handle, buffer.data(), kPageSize, OffsetOf(pageNo)) != kPageSize) break;
            ::close(handle);
        }
    }

    TScratchFolder FFolder;
    TManagerPtr FManagers[vrCount];
    std::vector<int32_t> FOrder;
    int FRawHandle = -1;
};

// Made on first use; nil (with the reason in the state) when that failed.
TPageFiles* Files(benchmark::State& state) {
    static std::unique_ptr<TPageFiles> files;
    static std::string failure;
    if (!files && failure.empty()) {
        try {
            files = std::make_unique<TPageFiles>();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!files) state.SkipWithError(failure.c_str());
    return files.get();
}

// ---- raw system calls ----

void RawRead(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t>& order = files->Order();
    std::vector<uint8_t> buffer(kPageSize);
    size_t next = 0;
    bool failed = false;
    for (auto _ : state) {
        failed |= ::pread(files->RawHandle(), buffer.data(), kPageSize, files->OffsetOf(order[next])) != kPageSize;
        if (++next == order.size()) next = 0;
    }
    if (failed) state.SkipWithError("short raw read");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// Writes each page's own image back, so the plain file stays a database.
void RawWrite(benchmark::State& state, int32_t Batch) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t>& order = files->Order();
    const size_t count = Batch > 0 ? static_cast<size_t>(Batch) : order.size();
    std::vector<uint8_t> images(count * kPageSize);
    for (size_t i = 0; i < count; ++i)
        if (::pread(files->RawHandle(), &images[i * kPageSize], kPageSize, files->OffsetOf(order[i])) != kPageSize) {
            state.SkipWithError("short raw read");
            return;
        }
    size_t next = 0;
    bool failed = false;
    for (auto _ : state) {
        for (int32_t n = 0; n < std::max(Batch, 1); ++n) {
            failed |= ::pwrite(files->RawHandle(), &images[next * kPageSize], kPageSize, files->OffsetOf(order[next])) !=
                      kPageSize;
            if (++next == count) next = 0;
        }
    }
    if (failed) state.SkipWithError("short raw write");
    bench::SetPageCounters(state, kPageSize, state.iterations() * std::max(Batch, 1));
}

// ---- the disk page manager ----

void PageRead(benchmark::State& state, int Variant) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qr4::TQR4DiskPageManager& manager = files->Manager(Variant);
    const std::vector<int32_t>& order = files->Order();
    qr4::TQR4Page page(&manager);
    size_t next = 0;
    bench::Timed(state, [&] {
        page.SetPageNo(order[next]);
        manager.InternalReadPage(&page);
        if (++next == order.size()) next = 0;
    });
    if (page.PageBuffer() == nullptr || page.PageBuffer()[0] != 'Q') state.SkipWithError("page read without its header");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

void PageWrite(benchmark::State& state, int Variant) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qr4::TQR4DiskPageManager& manager = files->Manager(Variant);
    const std::vector<int32_t>& order = files->Order();
    qr4::TQR4Page page(&manager);
    size_t next = 0;
    bench::Timed(state, [&] {
        page.SetPageNo(order[next]);
        if (page.PageBuffer() == nullptr) manager.InternalReadPage(&page);
        manager.InternalWritePage(&page);
        if (++next == order.size()) next = 0;
    });
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// 1,000 pages made cached first, then got and put again and again.
void CacheHit(benchmark::State& state, bool Exclusive) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + kBatchPages);
    try {
        files->Reopen(vrPlain, Exclusive);
        qr4::TQR4DiskPageManager& manager = files->Manager(vrPlain);
        // Each page stays held once, so that trimming at the cache's capacity (200)
        // keeps all 1,000 of them.
        std::vector<qr4::TQR4Page*> held;
        for (int32_t pageNo : pages) held.push_back(manager.GetPage(kCacheSession, pageNo));
        size_t next = 0;
        for (auto _ : state) {
            manager.PutPage(manager.GetPage(kCacheSession, pages[next]));
            if (++next == pages.size()) next = 0;
        }
        state.counters["cached"] = static_cast<double>(manager.SharedPages().size());
        for (qr4::TQR4Page* page : held) manager.PutPage(page);
        manager.ClearCache();
        if (Exclusive) files->Reopen(vrPlain, false);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// One session changes 1,000 pages and applies them.
void Commit(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qr4::TQR4DiskPageManager& manager = files->Manager(vrPlain);
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + kBatchPages);
    uint8_t mark = 0;
    bench::Timed(state, [&] {
        ++mark;
        for (int32_t pageNo : pages) {
            qr4::TQR4Page* page = manager.GetPage(kCommitSession, pageNo);
            page->PageData()[1] = mark;
            page->SetIsDirty(true);
            manager.PutPage(page);
        }
        manager.ApplyChanges(kCommitSession);
    });
    manager.ClearCache();
    bench::SetPageCounters(state, kPageSize, state.iterations() * kBatchPages);
}

// A new file grown by 10,000 pages through the maps, then closed and deleted.
void Growth(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::string path = files->PathOf("growth.qr4");
    bench::Timed(state, [&] {
        qr4::TQR4DiskPageManager manager(qr4::TQR4LockParams{1000, 1});
        manager.CreateAndOpenDatabase(path, u"", kPageSize, kExtentPageCount);
        for (int32_t i = 0; i < kGrowthPages; ++i) benchmark::DoNotOptimize(manager.FreeSpaceManager()->GetPage(0));
        manager.CloseDatabase();
        ::unlink(path.c_str());
    });
    bench::SetPageCounters(state, kPageSize, state.iterations() * kGrowthPages);
}

void RawGrowth(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::string path = files->PathOf("growth.raw");
    std::vector<uint8_t> page(kPageSize, 0);
    bool failed = false;
    for (auto _ : state) {
        const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (handle < 0) {
            failed = true;
            break;
        }
        const int64_t size = 298 + static_cast<int64_t>(kGrowthPages + 3) * kPageSize;
        failed |= ::ftruncate(handle, size) != 0;
        for (int32_t pageNo = 3; pageNo < kGrowthPages + 3; ++pageNo)
            failed |= ::pwrite(handle, page.data(), kPageSize, 298 + static_cast<int64_t>(pageNo) * kPageSize) != kPageSize;
        ::close(handle);
        ::unlink(path.c_str());
    }
    if (failed) state.SkipWithError("raw growth failed");
    bench::SetPageCounters(state, kPageSize, state.iterations() * kGrowthPages);
}

void Register() {
    benchmark::RegisterBenchmark("PageRead/raw_pread", RawRead)->UseRealTime();
    benchmark::RegisterBenchmark("PageRead/plain", PageRead, vrPlain)->UseRealTime();
    benchmark::RegisterBenchmark("PageRead/choice2_mode1", PageRead, vrChoice2Mode1)->UseRealTime();
    benchmark::RegisterBenchmark("PageRead/choice3_mode0", PageRead, vrChoice3Mode0)->UseRealTime();
    benchmark::RegisterBenchmark("PageWrite/raw_pwrite", RawWrite, 0)->UseRealTime();
    benchmark::RegisterBenchmark("PageWrite/plain", PageWrite, vrPlain)->UseRealTime();
    benchmark::RegisterBenchmark("PageWrite/choice2_mode1", PageWrite, vrChoice2Mode1)->UseRealTime();
    benchmark::RegisterBenchmark("PageWrite/choice3_mode0", PageWrite, vrChoice3Mode0)->UseRealTime();
    benchmark::RegisterBenchmark("CacheHit/raw_pread", RawRead)->UseRealTime();
    benchmark::RegisterBenchmark("CacheHit/exclusive", CacheHit, true)->UseRealTime();
    benchmark::RegisterBenchmark("CacheHit/shared", CacheHit, false)->UseRealTime();
    benchmark::RegisterBenchmark("Commit/raw_1000_pwrite", RawWrite, kBatchPages)->UseRealTime();
    benchmark::RegisterBenchmark("Commit/apply_1000", Commit)->UseRealTime();
    benchmark::RegisterBenchmark("Growth/raw_ftruncate_pwrite", RawGrowth)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Growth/get_page", Growth)->UseRealTime()->Unit(benchmark::kMillisecond);
}

[[maybe_unused]] const int kRegistered = (Register(), 0);

}  // namespace
