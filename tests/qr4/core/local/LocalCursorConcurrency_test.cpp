// Local sessions and cursors on one disk database from several threads: connects and
// disconnects, and inserts beside a counting reader. Every wait runs on the real clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// Runs several threads against one database file, each with its own session, since none is shared
// between threads. Failures inside a thread are added to an atomic counter and checked on the main
// thread after the joins. Long lock waits let the threads queue for the file instead of failing
// while another holds it.
class LocalCursorConcurrency : public LocalTest {
protected:
    // A session on the file with lock waits of 10,000 tries 1 ms apart.
    std::unique_ptr<TQR4LocalSession> Patient(bool Connect = true) {
        auto s = NewSession(Path("db.qr4"), false, false);
        s->LockParams() = TQR4LockParams{10000, 1};
        if (Connect) s->SetConnected(true);
        return s;
    }
};

TEST_F(LocalCursorConcurrency, SessionsConnectAndDisconnectFromManyThreads) {
    // The temporary session creates the file and is destroyed at once.
    NewSession(Path("db.qr4"), true, false);
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            auto s = Patient(false);
            for (int i = 0; i < 100; ++i) {
                try {
                    s->SetConnected(true);
                    s->SetConnected(false);
                } catch (...) {
                    // An exception leaving a thread's function would end the whole program, so it
                    // is counted instead.
                    ++errors;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    // After 1600 connects and disconnects, no database data may remain registered for the file.
    EXPECT_EQ(FindDatabaseData(false, false, Path("db.qr4"), u""), nullptr);
}

TEST_F(LocalCursorConcurrency, FourWritersAndACountingReaderLoseNothing) {
    NewSession(Path("db.qr4"), true, false);
    auto owner = Patient();
    CreateTable(*owner, "T", {{"N", aftInteger}, {"NAME", aftString, 10}});
    std::atomic<int> errors{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            try {
                auto s = Patient();
                Cursor c(*s, "T");
                c.Open();
                for (int i = 0; i < 1000; ++i)
                    if (c.InsertInt(t * 1000 + i, "w") != 0) ++errors;
                c->CloseTable();
            } catch (...) {
                ++errors;
            }
        });
    }
    std::thread reader([&] {
        try {
            auto s = Patient();
            Cursor c(*s, "T");
            c.Open();
            while (writing) c.Count();
            c->CloseTable();
        } catch (...) {
            ++errors;
        }
    });
    for (std::thread& t : writers) t.join();
    // Cleared only after the writers end, so the reader counts throughout; joining the reader
    // first would wait forever.
    writing = false;
    reader.join();
    EXPECT_EQ(errors.load(), 0);
    Cursor c(*owner, "T");
    c.Open();
    EXPECT_EQ(c.Count(), 4000);
}

}  // namespace
}  // namespace qr4::local_test
