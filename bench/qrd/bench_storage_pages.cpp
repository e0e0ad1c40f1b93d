// The page layer over one database file of 16,384 pages of 4,096 bytes, warm in the
// system's file cache, each case next to the raw system calls it stands on:
//   PageRead / PageWrite  raw pread / pwrite at the pages' offsets against
//                         DirectReadPage / DirectWritePage, plain and enciphered with
//                         Rijndael-256 CBC and Blowfish CTS (password keys); beside
//                         them OpenSSL's AES-256-CBC over one page in memory (no I/O),
//                         the cipher work an enciphered page cannot avoid;
//   CacheHit              GetPage + PutPage of pages already shared in the database
//                         cache (1,000 and 4,000 of them) against one raw pread and
//                         against a lean in-memory cache of the same pages (a shared
//                         mutex, a binary search over sorted numbers, an atomic pin);
//   Commit                one session changing 1,000 pages and ApplyChanges against
//                         1,000 raw pwrite calls.
// Every case visits its pages in one random order (fixed seed). Each row reports pages/s
// and bytes/s; vs_raw is its time per page over that of the raw row of its group.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common/OpenSSLPeer.h"
#include "bench/common/PageBench.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskEngine.h"

namespace {

constexpr int32_t kPageCount = 16384;
constexpr uint16_t kPageSize = 4096;
constexpr uint32_t kOrderSeed = 20240605;
constexpr int32_t kCommitPages = 1000;
constexpr int32_t kCacheSession = 2;
constexpr int32_t kCommitSession = 1;
const char* const kPassword = "bench password";

enum TVariant { vrPlain = 0, vrRijndael = 1, vrBlowfish = 2, vrCount = 3 };

struct TVariantInfo {
    const char* FileName;
    uint8_t Algorithm;
    uint8_t Mode;
};

const TVariantInfo kVariants[vrCount] = {
    {"plain.qrd", qrd::craNone, qrd::qcmCTS},
    {"rijndael256_cbc.qrd", qrd::craRijndael_256, qrd::qcmCBC},
    {"blowfish_cts.qrd", qrd::craBlowfish, qrd::qcmCTS},
};

// A fresh folder under the system's temporary folder, removed with its files.
class TScratchFolder {
public:
    TScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrd-bench-pages-XXXXXX").string();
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

// The three databases (same pages, same order), their page managers kept open, and
// one raw descriptor on the plain file for the system-call rows.
class TPageFiles {
public:
    TPageFiles() {
        if (!FFolder.Valid()) throw std::runtime_error("cannot make a temporary folder");
        for (int v = 0; v < vrCount; ++v) FManagers[v] = MakeDatabase(v);
        FOrder = DataPages(*FManagers[vrPlain]);
        std::shuffle(FOrder.begin(), FOrder.end(), std::mt19937(kOrderSeed));
        FRawHandle = ::open(PathOf(vrPlain).c_str(), O_RDWR);
        if (FRawHandle < 0) throw std::runtime_error("cannot open the plain database for raw calls");
        WarmFileCache();
        // Only the benchmarks' own pages hold engine memory from here on.
        for (auto& manager : FManagers) manager->ClearCache();
    }
    ~TPageFiles() {
        for (auto& manager : FManagers) {
            try {
                if (manager) manager->CloseDatabase();
            } catch (...) {
            }
            manager.reset();
        }
        if (FRawHandle >= 0) ::close(FRawHandle);
    }
    TPageFiles(const TPageFiles&) = delete;
    TPageFiles& operator=(const TPageFiles&) = delete;

    qrd::TQRDDiskPageManager& Manager(int Variant) { return *FManagers[Variant]; }
    const std::vector<int32_t>& Order() const { return FOrder; }
    int RawHandle() const { return FRawHandle; }
    int64_t OffsetOf(int32_t PageNo) const { return FManagers[vrPlain]->GetPageOffset(PageNo); }

private:
    std::string PathOf(int Variant) const { return FFolder / kVariants[Variant].FileName; }

    std::unique_ptr<qrd::TQRDDiskPageManager> MakeDatabase(int Variant) {
        auto manager = std::make_unique<qrd::TQRDDiskPageManager>(qrd::TQRDLockParams{1000, 1});
        qrd::TQRDCryptoInfo& crypto = manager->CryptoInfo();
        crypto.CryptoAlgorithm = kVariants[Variant].Algorithm;
        crypto.CryptoMode = kVariants[Variant].Mode;
        if (kVariants[Variant].Algorithm != qrd::craNone) crypto.SetPassword(kPassword);
        manager->CreateAndOpenDatabase(PathOf(Variant), u"", 100000, kPageSize, 8, true);
        qrd::TQRDPageArray added(0, 1, 1024);
        manager->DirectAddPages(added, static_cast<uint32_t>(kPageCount - manager->GetTotalPageCount()), true);
        if (manager->GetTotalPageCount() != kPageCount) throw std::runtime_error("unexpected page count");
        // Every page gets a sound header and some contents.
        qrd::TQRDPage page(manager.get(), nullptr);
        manager->InitPage(&page);
        page.PageHeader().SetPageType(qrd::QRDPageTypeDataItem);
        for (int32_t i = 0; i < added.Count(); ++i) {
            const int32_t pageNo = added.PageNoAt(i);
            page.SetPageNo(pageNo);
            for (int32_t b = 0; b < page.PageDataSize(); b += 64) page.PageData()[b] = static_cast<uint8_t>(pageNo + b);
            manager->DirectWritePage(&page);
        }
        return manager;
    }

    static std::vector<int32_t> DataPages(qrd::TQRDDiskPageManager& Manager) {
        std::vector<int32_t> pages;
        for (int32_t pageNo = 0; pageNo < kPageCount; ++pageNo)
            if (!Manager.DatabaseFreeSpaceManager()->IsMapPage(pageNo)) pages.push_back(pageNo);
        return pages;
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
    std::unique_ptr<qrd::TQRDDiskPageManager> FManagers[vrCount];
    std::vector<int32_t> FOrder;
    int FRawHandle = -1;
};

std::unique_ptr<TPageFiles>& FilesHolder() {
    static std::unique_ptr<TPageFiles> files;
    return files;
}

// Made on first use; nil (with the reason in the state) when that failed.
TPageFiles* Files(benchmark::State& state) {
    auto& files = FilesHolder();
    if (!files) {
        try {
            files = std::make_unique<TPageFiles>();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return nullptr;
        }
    }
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
        const ssize_t got = ::pread(files->RawHandle(), buffer.data(), kPageSize, files->OffsetOf(order[next]));
        failed |= got != kPageSize;
        if (++next == order.size()) next = 0;
    }
    if (failed) state.SkipWithError("short raw read");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// Writes one sound page image everywhere, as the page manager's row does, so the plain
// file stays a database.
void RawWrite(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t>& order = files->Order();
    std::vector<uint8_t> page(kPageSize);
    if (::pread(files->RawHandle(), page.data(), kPageSize, files->OffsetOf(order[0])) != kPageSize) {
        state.SkipWithError("short raw read");
        return;
    }
    size_t next = 0;
    bool failed = false;
    for (auto _ : state) {
        const ssize_t put = ::pwrite(files->RawHandle(), page.data(), kPageSize, files->OffsetOf(order[next]));
        failed |= put != kPageSize;
        if (++next == order.size()) next = 0;
    }
    if (failed) state.SkipWithError("short raw write");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// 1,000 pwrite calls per iteration, the pages a commit writes.
void RawWriteBatch(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + kCommitPages);
    std::vector<std::vector<uint8_t>> images(pages.size(), std::vector<uint8_t>(kPageSize));
    for (size_t i = 0; i < pages.size(); ++i)
        if (::pread(files->RawHandle(), images[i].data(), kPageSize, files->OffsetOf(pages[i])) != kPageSize) {
            state.SkipWithError("short raw read");
            return;
        }
    bool failed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < pages.size(); ++i)
            failed |= ::pwrite(files->RawHandle(), images[i].data(), kPageSize, files->OffsetOf(pages[i])) != kPageSize;
    }
    if (failed) state.SkipWithError("short raw write");
    bench::SetPageCounters(state, kPageSize, state.iterations() * kCommitPages);
}

// ---- the page manager ----

void DirectRead(benchmark::State& state, int Variant) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qrd::TQRDDiskPageManager& manager = files->Manager(Variant);
    const std::vector<int32_t>& order = files->Order();
    qrd::TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    size_t next = 0;
    bench::Timed(state, [&] {
        page.SetPageNo(order[next]);
        manager.DirectReadPage(&page);
        if (++next == order.size()) next = 0;
    });
    if (!page.PageHeader().HasSignature()) state.SkipWithError("page read without its header");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

void DirectWrite(benchmark::State& state, int Variant) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qrd::TQRDDiskPageManager& manager = files->Manager(Variant);
    const std::vector<int32_t>& order = files->Order();
    qrd::TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    try {
        page.SetPageNo(order[0]);
        manager.DirectReadPage(&page);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    size_t next = 0;
    bench::Timed(state, [&] {
        page.SetPageNo(order[next]);
        manager.DirectWritePage(&page);
        if (++next == order.size()) next = 0;
    });
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

#ifdef QRD_BENCH_OPENSSL
// OpenSSL's AES-256-CBC over one page in memory, in the direction of the group.
void OpenSSLPage(benchmark::State& state, bool Encrypt) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
    bench::OpenSSLCBC peer(key, 32, Encrypt);
    std::vector<uint8_t> page(kPageSize, 0x5A);
    bench::Timed(state, [&] {
        peer.Run(page.data(), kPageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    });
    bench::SetPageCounters(state, kPageSize, state.iterations());
}
#endif

// Count pages made shared first, then got and put again and again.
void CacheHit(benchmark::State& state, int32_t Count) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qrd::TQRDDiskPageManager& manager = files->Manager(vrPlain);
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + Count);
    const auto get = [&](int32_t pageNo) {
        return manager.GetPage(kCacheSession, pageNo, qrd::dbstData, 0, true, false, false);
    };
    try {
        manager.ClearCache();
        for (int32_t pageNo : pages) manager.PutPage(get(pageNo));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    size_t next = 0;
    bench::Timed(state, [&] {
        manager.PutPage(get(pages[next]));
        if (++next == pages.size()) next = 0;
    });
    // Every call hit only when all the pages are still shared.
    const auto& shared = manager.Cache()->SharedPages();
    state.counters["shared"] = static_cast<double>(shared.Count());
    state.counters["engine_MB"] = static_cast<double>(qrd::GetMemoryManager()->TotalMemAllocated()) / 1048576.0;
    if (shared.Count() != Count) state.SkipWithError("pages left the database cache during the run");
    bench::SetPageCounters(state, kPageSize, state.iterations());
    manager.ClearCache();
}

// The least a shared page cache can do for a hit: a reader lock, a binary search over
// sorted numbers, an atomic pin on a page object of its own, and the pin's release.
class TLeanCache {
public:
    struct TLeanPage {
        std::atomic<int32_t> UseCount{0};
        int32_t PageNo = -1;
        std::vector<uint8_t> Buffer;
    };

    explicit TLeanCache(std::vector<int32_t> PageNos) : FKeys(std::move(PageNos)) {
        std::sort(FKeys.begin(), FKeys.end());
        for (int32_t pageNo : FKeys) {
            auto page = std::make_unique<TLeanPage>();
            page->PageNo = pageNo;
            page->Buffer.assign(kPageSize, 0);
            FPages.push_back(std::move(page));
        }
    }

    TLeanPage* GetPage(int32_t PageNo) {
        std::shared_lock<std::shared_mutex> lock(FMutex);
        const auto it = std::lower_bound(FKeys.begin(), FKeys.end(), PageNo);
        if (it == FKeys.end() || *it != PageNo) return nullptr;
        TLeanPage* page = FPages[static_cast<size_t>(it - FKeys.begin())].get();
        page->UseCount.fetch_add(1, std::memory_order_relaxed);
        return page;
    }
    static void PutPage(TLeanPage* Page) { Page->UseCount.fetch_sub(1, std::memory_order_release); }

private:
    std::shared_mutex FMutex;
    std::vector<int32_t> FKeys;
    std::vector<std::unique_ptr<TLeanPage>> FPages;
};

void LeanHit(benchmark::State& state, int32_t Count) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + Count);
    TLeanCache cache(pages);
    size_t next = 0;
    bool missed = false;
    for (auto _ : state) {
        TLeanCache::TLeanPage* page = cache.GetPage(pages[next]);
        missed |= page == nullptr;
        if (page != nullptr) TLeanCache::PutPage(page);
        if (++next == pages.size()) next = 0;
    }
    if (missed) state.SkipWithError("a page was missing from the lean cache");
    bench::SetPageCounters(state, kPageSize, state.iterations());
}

// One session changes 1,000 shared pages and applies them; the stamp moves on by one
// per commit so that the pages stay valid for the next.
void Commit(benchmark::State& state) {
    TPageFiles* files = Files(state);
    if (files == nullptr) return;
    qrd::TQRDDiskPageManager& manager = files->Manager(vrPlain);
    const std::vector<int32_t> pages(files->Order().begin(), files->Order().begin() + kCommitPages);
    uint32_t stamp = 0;
    try {
        manager.ClearCache();
        for (int32_t pageNo : pages)
            manager.PutPage(manager.GetPage(kCommitSession, pageNo, qrd::dbstData, stamp, true, false, false));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::Timed(state, [&] {
        for (int32_t pageNo : pages) {
            qrd::TQRDPage* page = manager.GetPage(kCommitSession, pageNo, qrd::dbstData, stamp, true, true, false);
            ++page->PageData()[1];
            manager.PutPage(page);
        }
        manager.ApplyChanges(stamp + 1, qrd::dbstNone, 0);
        ++stamp;
    });
    state.counters["shared"] = static_cast<double>(manager.Cache()->SharedPages().Count());
    bench::SetPageCounters(state, kPageSize, state.iterations() * kCommitPages);
    try {
        manager.CancelChanges();
        manager.ClearCache();
    } catch (...) {
    }
}

// ---- reporting ----

// The console output with vs_raw added: each row's time per page over that of the raw
// row of its group (the part of the name before the first '/'), which runs first.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(::isatty(1) != 0 ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        std::vector<Run> runs(reports);
        for (Run& run : runs) {
            const std::string name = run.benchmark_name();
            // Repetitions: means go with means, medians with medians; spreads get none.
            const std::string group = name.substr(0, name.find('/')) + "|" + run.aggregate_name;
            if (run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
            const auto rate = run.counters.find("pages/s");
            if (run.error_occurred || rate == run.counters.end() || rate->second.value <= 0) continue;
            if (name.find("/raw") != std::string::npos) FRawRates[group] = rate->second.value;
            const auto raw = FRawRates.find(group);
            if (raw != FRawRates.end()) run.counters["vs_raw"] = benchmark::Counter(raw->second / rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> FRawRates;
};

void RegisterCases() {
    const char* const variantNames[vrCount] = {"plain", "rijndael256_cbc", "blowfish_cts"};
    benchmark::RegisterBenchmark("PageRead/raw_pread", RawRead)->UseRealTime();
    for (int v = 0; v < vrCount; ++v)
        benchmark::RegisterBenchmark((std::string("PageRead/") + variantNames[v]).c_str(), DirectRead, v)
            ->UseRealTime();
#ifdef QRD_BENCH_OPENSSL
    benchmark::RegisterBenchmark("PageRead/openssl_aes256_cbc_decrypt", OpenSSLPage, false)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("PageWrite/raw_pwrite", RawWrite)->UseRealTime();
    for (int v = 0; v < vrCount; ++v)
        benchmark::RegisterBenchmark((std::string("PageWrite/") + variantNames[v]).c_str(), DirectWrite, v)
            ->UseRealTime();
#ifdef QRD_BENCH_OPENSSL
    benchmark::RegisterBenchmark("PageWrite/openssl_aes256_cbc_encrypt", OpenSSLPage, true)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("CacheHit/raw_pread", RawRead)->UseRealTime();
    benchmark::RegisterBenchmark("CacheHit/shared_1000", CacheHit, 1000)->UseRealTime();
    benchmark::RegisterBenchmark("CacheHit/shared_4000", CacheHit, 4000)->UseRealTime();
    // The lean cache is the reference of the two rows after it.
    benchmark::RegisterBenchmark("LeanHit/raw_lean_1000", LeanHit, 1000)->UseRealTime();
    benchmark::RegisterBenchmark("LeanHit/shared_1000", CacheHit, 1000)->UseRealTime();
    benchmark::RegisterBenchmark("LeanHit/raw_lean_4000", LeanHit, 4000)->UseRealTime();
    benchmark::RegisterBenchmark("LeanHit/shared_4000", CacheHit, 4000)->UseRealTime();
    benchmark::RegisterBenchmark("Commit/raw_pwrite_1000", RawWriteBatch)->UseRealTime();
    benchmark::RegisterBenchmark("Commit/apply_1000", Commit)->UseRealTime();
}

bool AsksForFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format", 18) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool ownFormat = AsksForFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterCases();
    if (ownFormat) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        TRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    FilesHolder().reset();
    qrd::ShutDownCacheManagerThread();
    benchmark::Shutdown();
    return 0;
}
