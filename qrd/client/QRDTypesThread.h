#pragma once
// The client's thread base and locked list. A thread is a std::jthread that observes its
// stop token; it is told to stop and joined by its owner, never killed and never replaced
// by itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qrd {

class TQRDThread {
public:
    explicit TQRDThread(std::string description) : Error(std::move(description)) {}
    // A descendant stops and joins in its own destructor (Close), before its members go.
    virtual ~TQRDThread();
    TQRDThread(const TQRDThread&) = delete;
    TQRDThread& operator=(const TQRDThread&) = delete;

    // Starts Execute on a new thread.
    void Start();
    // Asks the thread to end and wakes it (WakeUp).
    void Terminate();
    bool IsTerminated() const { return FThread.get_stop_token().stop_requested(); }
    // Terminate, then join. Safe to call more than once and from the thread itself (then
    // only Terminate).
    void Close();
    bool Running() const { return FThread.joinable(); }
    // Whether the caller runs on this thread.
    bool IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
    // How often the thread woke up from a wait: idle threads wake a few times a second.
    uint64_t WakeUps() const { return FWakeUps.load(std::memory_order_relaxed); }

    // "Client ... thread # <id>": the thread's description for error reports.
    std::string Error;

protected:
    virtual void Execute(std::stop_token stop) = 0;
    // Wakes the thread's wait so that it sees a stop request; called by Terminate.
    virtual void WakeUp() {}
    void CountWakeUp() { FWakeUps.fetch_add(1, std::memory_order_relaxed); }

private:
    std::jthread FThread;
    std::atomic<uint64_t> FWakeUps{0};
};

// A vector guarded by its own mutex. Iterating callers hold LockList's lock for the walk.
template <typename T>
class TQRDThreadList {
public:
    std::unique_lock<std::mutex> LockList() { return std::unique_lock<std::mutex>(FLock); }
    // The items, for a caller that holds LockList's lock.
    std::vector<T>& Items() { return FItems; }

    void Add(T item) {
        std::lock_guard guard(FLock);
        FItems.push_back(std::move(item));
    }
    // Removes the first equal item; false when none.
    bool Remove(const T& item) {
        std::lock_guard guard(FLock);
        for (auto it = FItems.begin(); it != FItems.end(); ++it) {
            if (*it == item) {
                FItems.erase(it);
                if (FItems.empty()) FItems.shrink_to_fit();
                return true;
            }
        }
        return false;
    }
    void Delete(std::size_t index) {
        std::lock_guard guard(FLock);
        if (index < FItems.size()) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
        if (FItems.empty()) FItems.shrink_to_fit();
    }
    void Clear() {
        std::lock_guard guard(FLock);
        FItems.clear();
    }
    std::size_t Count() {
        std::lock_guard guard(FLock);
        return FItems.size();
    }

private:
    std::mutex FLock;
    std::vector<T> FItems;
};

}  // namespace qrd
