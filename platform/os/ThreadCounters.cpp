#include "platform/os/ThreadCounters.h"

#include <array>
#include <mutex>
#include <vector>

namespace platform {

struct ThreadCounters::Shared {
    mutable std::mutex Lock;
    std::vector<std::unique_ptr<Block>> Blocks;  // every block handed out, in use or idle
    std::vector<Block*> Idle;                    // blocks of threads that have ended
    Block Ending;                                // counts of threads past their list, under Lock
    std::atomic<bool> Retired{false};            // the set was destroyed
    // The first blocks handed out, for sums without the lock: an entry is written once,
    // before the count that covers it is raised.
    static constexpr std::size_t DirectorySize = 256;
    std::array<std::atomic<Block*>, DirectorySize> Directory{};
    std::atomic<std::size_t> DirectoryCount{0};
};

// The blocks of the calling thread, one per set it counted in; each entry keeps its set
// alive. At the thread's end the blocks go back to their sets for later threads.
struct ThreadCounters::ThreadList {
    struct Entry {
        std::shared_ptr<Shared> Set;
        Block* Mine;
    };
    std::vector<Entry> Entries;

    ~ThreadList();
    Block& BlockOf(const std::shared_ptr<Shared>& Set);
};

namespace {

// Set once the calling thread's list has been destroyed: the thread is ending, and
// whatever it counts from then on goes to the sets' common blocks.
thread_local bool tListGone = false;

}  // namespace

ThreadCounters::ThreadList::~ThreadList() {
    for (Entry& entry : Entries) {
        if (entry.Set->Retired.load(std::memory_order_acquire)) continue;
        std::lock_guard<std::mutex> guard(entry.Set->Lock);
        entry.Set->Idle.push_back(entry.Mine);
    }
    tListGone = true;
    tLastShared = nullptr;
    tLastBlock = nullptr;
}

ThreadCounters::Block& ThreadCounters::ThreadList::BlockOf(const std::shared_ptr<Shared>& Set) {
    // Sets destroyed since are dropped here (their blocks went with them).
    std::erase_if(Entries, [](const Entry& entry) { return entry.Set->Retired.load(std::memory_order_acquire); });
    for (const Entry& entry : Entries)
        if (entry.Set == Set) return *entry.Mine;
    Block* mine;
    {
        std::lock_guard<std::mutex> guard(Set->Lock);
        if (Set->Idle.empty()) {
            Set->Blocks.push_back(std::make_unique<Block>());
            mine = Set->Blocks.back().get();
            const std::size_t at = Set->Blocks.size() - 1;
            if (at < Shared::DirectorySize) {
                Set->Directory[at].store(mine, std::memory_order_relaxed);
                Set->DirectoryCount.store(at + 1, std::memory_order_release);
            }
        } else {
            mine = Set->Idle.back();
            Set->Idle.pop_back();
        }
    }
    Entries.push_back(Entry{Set, mine});
    return *mine;
}

ThreadCounters::ThreadCounters() : FShared(std::make_shared<Shared>()) {}

ThreadCounters::~ThreadCounters() { FShared->Retired.store(true, std::memory_order_release); }

void ThreadCounters::AddElsewhere(std::size_t Index, int64_t Delta) {
    if (tListGone) {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        Bump(FShared->Ending.Values[Index], Delta);
        return;
    }
    Bump(MineElsewhere()->Values[Index], Delta);
}

ThreadCounters::Block* ThreadCounters::MineElsewhere() {
    if (tListGone) return nullptr;
    static thread_local ThreadList list;
    Block& mine = list.BlockOf(FShared);
    tLastShared = FShared.get();
    tLastBlock = &mine;
    return &mine;
}

int64_t ThreadCounters::AddAndGetElsewhere(std::size_t Index, int64_t Delta) {
    if (tListGone) {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        Bump(FShared->Ending.Values[Index], Delta);
        return FShared->Ending.Values[Index].load(std::memory_order_relaxed);
    }
    AddElsewhere(Index, Delta);
    return tLastBlock->Values[Index].load(std::memory_order_relaxed);
}

int64_t ThreadCounters::SumWithoutLock(std::size_t Index) const {
    const std::size_t count = FShared->DirectoryCount.load(std::memory_order_acquire);
    if (count >= Shared::DirectorySize) return Sum(Index);
    int64_t sum = FShared->Ending.Values[Index].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i)
        sum += FShared->Directory[i].load(std::memory_order_relaxed)->Values[Index].load(std::memory_order_relaxed);
    return sum;
}

int64_t ThreadCounters::Sum(std::size_t Index) const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    int64_t sum = FShared->Ending.Values[Index].load(std::memory_order_relaxed);
    for (const auto& block : FShared->Blocks) sum += block->Values[Index].load(std::memory_order_relaxed);
    return sum;
}

std::size_t ThreadCounters::BlockCount() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Blocks.size();
}

}  // namespace platform
