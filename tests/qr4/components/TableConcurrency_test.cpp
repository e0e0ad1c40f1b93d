// Table components on two threads: each thread with its own session and database
// component on one file. A deadlock shows as the test program's time-out.

#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

// Two threads append to one table at once, each through its own session, and the test then counts
// what reached the file. The table is made and its database closed before the threads start, and
// the sessions are destroyed before the count, so the final read shares nothing with the writers.
class TableConcurrency : public ComponentsTest {};

TEST_F(TableConcurrency, TwoSessionsInsertIntoOneTableOnTwoThreads) {
    constexpr int kThreads = 2;
    constexpr int kInserts = 1000;
    const std::string file = Path("c.qr4");
    MakeDatabase(file);
    {
        auto database = NewDatabase("MAKER", file);
        database->SetExclusive(false);
        TQR4Table maker(nullptr);
        maker.SetDatabaseName("MAKER");
        maker.SetTableName("P");
        maker.AdvFieldDefs().Add("ID", aftAutoInc);
        maker.AdvFieldDefs().Add("NAME", aftString, 20);
        maker.IndexDefs().Add(u"PK_P", u"ID", {platform::ixPrimary, platform::ixUnique});
        maker.CreateTable();
        database->Close();
    }
    // Sessions and their database components are made here; each thread works through
    // its own session, database component and table component.
    std::vector<std::unique_ptr<TQR4Session>> sessions;
    // Borrowed pointers: the sessions own these components, so none may be used after
    // sessions.clear().
    std::vector<TQR4Database*> databases;
    for (int i = 0; i < kThreads; ++i) {
        sessions.push_back(std::make_unique<TQR4Session>(nullptr));
        sessions.back()->SetSessionName("S" + std::to_string(i));
        auto* database = new TQR4Database(sessions.back().get());  // owned by its session
        database->SetDatabaseName("DB" + std::to_string(i));
        database->SetDatabaseFileNameAnsi(file);
        database->SetExclusive(false);
        // The threads compete for the same locks on every insert. The many retries let one wait
        // for the other instead of failing with a lock error.
        database->LockParams().SetRetryCount(20000);
        database->LockParams().SetDelay(1);
        databases.push_back(database);
    }
    // One slot per thread, so they can be written without a mutex. An exception that left a
    // thread's function would end the whole program, so it is stored here and reported after the
    // join.
    std::vector<std::exception_ptr> errors(kThreads);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                try {
                    // Made and destroyed on the thread that uses it, and gone before the join
                    // returns.
                    TQR4Table table(nullptr);
                    table.SetSessionName("S" + std::to_string(i));
                    table.SetDatabaseName("DB" + std::to_string(i));
                    table.SetTableName("P");
                    table.Open();
                    for (int k = 0; k < kInserts; ++k) {
                        table.Append();
                        table.FieldByName(u"NAME")->SetAsString(u"T" + std::u16string(1, u'0' + i));
                        table.Post();
                    }
                    table.Close();
                    databases[static_cast<size_t>(i)]->Close();
                } catch (...) {
                    errors[static_cast<size_t>(i)] = std::current_exception();
                }
            });
        for (std::thread& thread : threads) thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        if (errors[static_cast<size_t>(i)] == nullptr) continue;
        try {
            std::rethrow_exception(errors[static_cast<size_t>(i)]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "thread " << i << ": " << e.what();
        }
    }
    sessions.clear();
    const std::vector<int32_t> ids = IdsOf(file, "P");
    // 2 threads with 1000 inserts each give 2000 rows, and the set of equal size shows that the
    // two sessions never drew the same ID.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kInserts));
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace qr4::components_test
