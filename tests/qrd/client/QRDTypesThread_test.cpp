/*
 * Checks that a sleeping thread can be stopped and joined, and that the locked list changes as
 * asked. WaitingThread sleeps in Execute until Close wakes it through WakeUp. Its Ended flag, set
 * last, shows that Close waited for Execute to finish.
 */
#include "qrd/client/QRDTypesThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace qrd;

// Waits on a condition variable until told to stop; each wake-up counted.
class WaitingThread final : public TQRDThread {
public:
    WaitingThread() : TQRDThread("Client Test thread") {}
    ~WaitingThread() override { Close(); }
    std::atomic<bool> Ended{false};

protected:
    void Execute(std::stop_token stop) override {
        std::unique_lock lock(FLock);
        while (!stop.stop_requested()) {
            FChanged.wait(lock);
            CountWakeUp();
        }
        Ended = true;
    }
    // Taking the lock keeps the notification from falling between the stop check and the wait in
    // Execute, where it would be lost and the join would hang.
    void WakeUp() override {
        std::lock_guard guard(FLock);
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
};

TEST(Thread, IsToldToStopWokenAndJoined) {
    WaitingThread thread;
    EXPECT_FALSE(thread.Running());
    thread.Start();
    EXPECT_TRUE(thread.Running());
    EXPECT_FALSE(thread.IsTerminated());
    thread.Close();
    EXPECT_TRUE(thread.Ended);
    EXPECT_TRUE(thread.IsTerminated());
    EXPECT_FALSE(thread.Running());
    EXPECT_LE(thread.WakeUps(), 1u);
    thread.Close();
}

TEST(ThreadList, AddsRemovesAndDeletesUnderItsLock) {
    TQRDThreadList<int> list;
    for (int i = 0; i < 5; ++i) list.Add(i);
    EXPECT_TRUE(list.Remove(3));
    EXPECT_FALSE(list.Remove(3));
    // Delete goes by index, Remove by value: this drops the 0 at the front, and index 99 changes
    // nothing.
    list.Delete(0);
    list.Delete(99);
    {
        auto lock = list.LockList();
        EXPECT_EQ(list.Items(), (std::vector<int>{1, 2, 4}));
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
