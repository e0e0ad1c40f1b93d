// The record bitmap in the disk table's id order (sorted lists, duplicates, record
// numbers, navigation, DISTINCT passes, growth steps) and the record buffer cache.

#include "qr4/core/base/QR4RecordBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"

namespace qr4::core_test {
namespace {

// A table data of a chosen record count and kind.
class TCountedTable : public TTableDataDouble {
public:
    // FInMemory is set in the body because the base constructor has already run. A bitmap reads
    // the kind when it is built, so the flag has to be right before the table is passed on.
    explicit TCountedTable(TQR4DatabaseData* DatabaseData, bool InMemory = false)
        : TTableDataDouble(DatabaseData, "T") {
        FInMemory = InMemory;
    }
    int64_t InternalGetRecordCount() override { return RecordCount; }
    // Tests write this field directly, and the override returns whatever it holds at the time of
    // the call, so one table can pose as several sizes in turn.
    int64_t RecordCount = 0;
};

class RecordBitmapTest : public ::testing::Test {
protected:
    RecordBitmapTest() : Table(&Database), Bitmap(&Table) {}

    // Ids go in one at a time and in the order given, so the order of the braces decides whether
    // the list stays sorted.
    void Show(std::initializer_list<TQR4RecordID> Ids) {
        for (const TQR4RecordID& id : Ids) Bitmap.ShowRecord(id);
    }
    std::vector<TQR4RecordID> Visible() const {
        std::vector<TQR4RecordID> ids;
        for (int32_t i = 0; i < Bitmap.VisibleRecords()->ItemCount; ++i) ids.push_back(Bitmap.VisibleRecords()->Items[i]);
        return ids;
    }
    // RecordID is both the question and the answer. The result is preset to grrOK, so an end or an
    // error seen by a test was set by GetRecord. Each call builds a fresh info, so the id is the
    // only position carried from step to step.
    TQR4NavigationInfo Navigate(TQR4GetRecordMode Mode, TQR4RecordID Id = {}, bool First = false, bool Last = false) {
        TQR4NavigationInfo info;
        info.GetRecordMode = Mode;
        info.RecordID = Id;
        info.FirstPosition = First;
        info.LastPosition = Last;
        info.GetRecordResult = grrOK;
        Bitmap.GetRecord(info);
        return info;
    }

    // The declaration order matters: members are built top down and destroyed bottom up, so the
    // bitmap goes away before the table it points to, and the table before its database.
    TDatabaseDataDouble Database;
    TCountedTable Table;
    TQR4RecordBitmap Bitmap;
};

TEST_F(RecordBitmapTest, ASortedListDetectsADuplicateOfItsLargestId) {
    Show({{1, 1}, {1, 2}, {2, 1}});
    EXPECT_TRUE(Bitmap.VisibleRecords()->Sorted);
    // {2, 1} equals the last and largest id of a sorted list, where a repeat is caught. The count
    // of 3 afterwards shows that the refused id was not stored.
    EXPECT_EQ(ErrorOf([&] { Bitmap.ShowRecord({2, 1}); }),
              Error(11328, "Error adding record to record map - duplicate record ID = 2 1"));
    EXPECT_EQ(Bitmap.GetRecordCount(), 3);
}

TEST_F(RecordBitmapTest, AnIdBelowTheLargestMakesTheListUnsortedAndDuplicatesPass) {
    // {1, 5} has the lower page number and so sorts below {2, 1}, which clears Sorted. The second
    // {2, 1} is then accepted and becomes the fifth item.
    Show({{1, 1}, {1, 2}, {2, 1}, {1, 5}});
    EXPECT_FALSE(Bitmap.VisibleRecords()->Sorted);
    Bitmap.ShowRecord({2, 1});
    EXPECT_EQ(Bitmap.GetRecordCount(), 5);
}

TEST_F(RecordBitmapTest, VisibilityAndRecordNumbers) {
    for (int32_t i = 1; i <= 12; ++i) Bitmap.ShowRecord({i, 0});
    for (int32_t i = 1; i <= 12; ++i) EXPECT_TRUE(Bitmap.IsRecordVisible({i, 0})) << i;
    EXPECT_FALSE(Bitmap.IsRecordVisible({13, 0}));
    // Page 5 is in the list, but with 0 as the second part of the id, so a match needs both parts.
    EXPECT_FALSE(Bitmap.IsRecordVisible({5, 1}));
    // Record numbers count from 1, so the item at index 2 is record 3. An id outside the list
    // gives -1 and raises no error.
    EXPECT_EQ(Bitmap.GetRecNoByRecordID({3, 0}), 3);
    EXPECT_EQ(Bitmap.GetRecNoByRecordID({13, 0}), -1);

    Bitmap.ClearVisibleRecords();
    Show({{1, 0}, {2, 0}, {3, 0}});
    EXPECT_EQ(Bitmap.GetRecordIDByRecNo(3), (TQR4RecordID{3, 0}));
    // The message shows the zero-based index, one less than the number asked for: record 0 is
    // reported as -1, and record 4 as 3, which is already past the last index of a three-item
    // list.
    EXPECT_EQ(ErrorOf([&] { Bitmap.GetRecordIDByRecNo(0); }),
              Error(11326, "Invalid item number - ItemNo = -1, ItemCount = 3"));
    EXPECT_EQ(ErrorOf([&] { Bitmap.GetRecordIDByRecNo(4); }),
              Error(11326, "Invalid item number - ItemNo = 3, ItemCount = 3"));
}

TEST_F(RecordBitmapTest, HidingAndInsertingNeedAVisibleId) {
    Show({{1, 0}, {2, 0}, {3, 0}});
    // Hiding and inserting report an unknown id with the same words but different codes, 11327 and
    // 11332, so the code tells the two apart.
    EXPECT_EQ(ErrorOf([&] { Bitmap.HideRecord({9, 9}); }), Error(11327, "Record does not exist, ID = 9, 9"));
    TQR4RecordID added{7, 0};
    EXPECT_EQ(ErrorOf([&] { Bitmap.InsertVisibleRecord(added, {9, 9}, false, false); }),
              Error(11332, "Record does not exist, ID = 9, 9"));

    // The new id lands directly after the one named, giving {1, 0}, {7, 0}, {2, 0}, {3, 0}. The
    // refused insertion above left nothing behind, since {7, 0} appears once in the final list.
    Bitmap.InsertVisibleRecord(added, {1, 0}, false, false);
    TQR4RecordID first{8, 0};
    // With the first or last flag set, the prior id is not looked up: {} is not in the list, yet
    // no error is raised.
    Bitmap.InsertVisibleRecord(first, {}, true, false);
    TQR4RecordID last{0, 1};
    Bitmap.InsertVisibleRecord(last, {}, false, true);
    EXPECT_EQ(Visible(), (std::vector<TQR4RecordID>{{8, 0}, {1, 0}, {7, 0}, {2, 0}, {3, 0}, {0, 1}}));
    EXPECT_FALSE(Bitmap.VisibleRecords()->Sorted);
    Bitmap.HideRecord({7, 0});
    EXPECT_EQ(Visible(), (std::vector<TQR4RecordID>{{8, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}}));
    // Clearing also restores Sorted, as an empty list has no order to break.
    Bitmap.ClearVisibleRecords();
    EXPECT_EQ(Bitmap.GetRecordCount(), 0);
    EXPECT_TRUE(Bitmap.VisibleRecords()->Sorted);
}

TEST_F(RecordBitmapTest, GetRecordAnswersEveryCase) {
    EXPECT_EQ(Navigate(grmNext, {}, true).GetRecordResult, grrError);  // inactive
    Bitmap.SetActive(true);
    EXPECT_EQ(Navigate(grmNext, {}, true).GetRecordResult, grrEOF);  // active and empty
    Show({{1, 0}, {2, 0}, {3, 0}});
    struct Case {
        TQR4GetRecordMode Mode;
        TQR4RecordID Id;
        bool First, Last;
        TQR4GetRecordResult Result;
        TQR4RecordID Answer;
    };
    // This id is not in the list. Where it comes back unchanged, GetRecord left the id alone.
    // Where a first or last step still succeeds, the incoming id played no part.
    const TQR4RecordID none{77, 7};
    for (const Case& c : {
             // First stands for the place before the first record and Last for the place after the
             // last one. From First, next gives {1, 0}, prior gives BOF, and current is an error
             // because no record lies there. Last mirrors this. With neither flag, the step starts
             // from the id, which must be in the list.
             Case{grmNext, none, true, false, grrOK, {1, 0}},
             Case{grmPrior, none, true, false, grrBOF, none},
             Case{grmCurrent, none, true, false, grrError, none},
             Case{grmPrior, none, false, true, grrOK, {3, 0}},
             Case{grmNext, none, false, true, grrEOF, none},
             Case{grmCurrent, none, false, true, grrError, none},
             Case{grmNext, {3, 0}, false, false, grrEOF, {3, 0}},
             Case{grmPrior, {1, 0}, false, false, grrBOF, {1, 0}},
             Case{grmNext, {1, 0}, false, false, grrOK, {2, 0}},
             Case{grmPrior, {3, 0}, false, false, grrOK, {2, 0}},
             Case{grmCurrent, {2, 0}, false, false, grrOK, {2, 0}},
             Case{grmNext, {9, 0}, false, false, grrError, {9, 0}},
         }) {
        const TQR4NavigationInfo info = Navigate(c.Mode, c.Id, c.First, c.Last);
        EXPECT_EQ(info.GetRecordResult, c.Result) << int(c.Mode) << " " << c.Id.PageNo << c.First << c.Last;
        EXPECT_EQ(info.RecordID, c.Answer) << int(c.Mode) << " " << c.Id.PageNo << c.First << c.Last;
    }
}

TEST_F(RecordBitmapTest, AWalkFromFirstToLastVisitsAnUnsortedListInItsOrder) {
    Bitmap.SetActive(true);
    // The fall from 5 to 2 already makes the list unsorted, so the walk has to follow the stored
    // positions and not the order of the ids.
    Show({{5, 0}, {2, 0}, {9, 0}, {1, 0}, {7, 0}, {3, 0}, {8, 0}, {4, 0}, {6, 0}, {11, 0}, {10, 0}, {12, 0}});
    std::vector<TQR4RecordID> walked;
    TQR4NavigationInfo info = Navigate(grmNext, {}, true);
    while (info.GetRecordResult == grrOK) {
        walked.push_back(info.RecordID);
        info = Navigate(grmNext, info.RecordID);
    }
    EXPECT_EQ(walked, Visible());
    EXPECT_EQ(info.GetRecordResult, grrEOF);
}

// What GetRecord answers for a list of distinct ids: the result and the id.
std::pair<TQR4GetRecordResult, TQR4RecordID> ModelAnswer(const std::vector<TQR4RecordID>& List, TQR4GetRecordMode Mode,
                                                         TQR4RecordID Id, bool First, bool Last) {
    const auto n = static_cast<int64_t>(List.size());
    // The empty check comes before the flags and the mode, so even a prior step on an empty list
    // gives EOF and not BOF.
    if (n == 0) return {grrEOF, Id};
    if (First) return Mode == grmNext ? std::pair{grrOK, List.front()} : std::pair{Mode == grmPrior ? grrBOF : grrError, Id};
    if (Last) return Mode == grmPrior ? std::pair{grrOK, List.back()} : std::pair{Mode == grmNext ? grrEOF : grrError, Id};
    // std::find stops at the first match, so the model holds only for distinct ids. An absent id
    // yields the end, making at equal to n. In a list of three, next from index 2 gives EOF, and
    // prior from index 0 gives BOF.
    const int64_t at = std::find(List.begin(), List.end(), Id) - List.begin();
    if (at == n) return {grrError, Id};
    if (Mode == grmNext) return at + 1 < n ? std::pair{grrOK, List[at + 1]} : std::pair{grrEOF, Id};
    if (Mode == grmPrior) return at > 0 ? std::pair{grrOK, List[at - 1]} : std::pair{grrBOF, Id};
    return {grrOK, Id};
}

TEST_F(RecordBitmapTest, EveryStepOfAnEmptyActiveBitmapIsTheEnd) {
    Bitmap.SetActive(true);
    for (TQR4GetRecordMode mode : {grmNext, grmPrior, grmCurrent})
        for (auto [first, last] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}})
            EXPECT_EQ(Navigate(mode, {1, 0}, first, last).GetRecordResult, grrEOF) << int(mode) << first << last;
    Show({{1, 0}});
    EXPECT_EQ(Navigate(grmNext, {}, true).RecordID, (TQR4RecordID{1, 0}));
    // Hiding the sole id makes the list empty again, so the steps from the hidden id give EOF and
    // not the error an unknown id gets in a filled list.
    Bitmap.HideRecord({1, 0});
    EXPECT_EQ(Navigate(grmNext, {1, 0}).GetRecordResult, grrEOF);
    EXPECT_EQ(Navigate(grmPrior, {1, 0}).GetRecordResult, grrEOF);
}

// Walks in both directions, jumps to either end or to any id, and ids hidden, inserted
// and shown while walking, each answer checked against the model of the list.
TEST_F(RecordBitmapTest, RandomWalksAnswerAsTheModel) {
    // A fixed seed yields the same raw numbers on each run, though std::shuffle may use them
    // differently from one standard library to another.
    std::mt19937 random(27);
    for (int round = 0; round < 20; ++round) {
        // Deactivation empties the list left by the previous round. Activation must follow,
        // because an inactive bitmap answers with an error.
        Bitmap.SetActive(false);
        Bitmap.SetActive(true);
        std::vector<TQR4RecordID> model;
        int32_t made = 0;
        // The counter keeps ids unique, which the model's search relies on. The second part cycles
        // through 0 to 2, so the fourth id is {4, 1}.
        auto newId = [&] {
            ++made;
            return TQR4RecordID{made, static_cast<uint16_t>(made % 3)};
        };
        // The count is drawn once, in the initializer, and lies between 0 and 39, so a round may
        // start empty.
        for (int i = static_cast<int>(random() % 40); i > 0; --i) model.push_back(newId());
        std::shuffle(model.begin(), model.end(), random);
        for (const TQR4RecordID& id : model) Bitmap.ShowRecord(id);
        // The counter starts at 1, so {0, 0} is no made id. Until a step succeeds, a plain step
        // from here expects an error, or EOF if the list is empty.
        TQR4RecordID at{};
        for (int step = 0; step < 400; ++step) {
            // Picks 0 to 3 hide, 4 to 7 add, 8 to 49 go next, 50 to 89 go prior, and the rest ask
            // for the current record. With an empty model, picks 0 to 3 fall through to the adding
            // branch.
            const uint32_t pick = random() % 100;
            if (pick < 4 && !model.empty()) {  // hide an id, often the one walked to
                // For picks 0 and 1 the search returns model.size() if the id was already hidden,
                // and the step is skipped. After a hide, at still names the hidden id, so the next
                // plain step checks the answer for an id that has gone.
                const size_t gone = pick < 2 ? std::find(model.begin(), model.end(), at) - model.begin()
                                             : random() % model.size();
                if (gone == model.size()) continue;
                // The bitmap is called before the erase, which would shift another id into this
                // slot.
                Bitmap.HideRecord(model[gone]);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(gone));
                continue;
            }
            if (pick < 8) {  // insert after an id, first or last; or show at the end
                TQR4RecordID id = newId();
                const uint32_t where = random() % 4;
                // An empty model must take this branch, because the third one computes a remainder
                // by model.size().
                if (where == 0 || model.empty()) {
                    Bitmap.InsertVisibleRecord(id, {}, true, false);
                    model.insert(model.begin(), id);
                } else if (where == 1) {
                    Bitmap.InsertVisibleRecord(id, {}, false, true);
                    model.push_back(id);
                } else if (where == 2) {
                    const size_t prior = random() % model.size();
                    Bitmap.InsertVisibleRecord(id, model[prior], false, false);
                    model.insert(model.begin() + static_cast<std::ptrdiff_t>(prior) + 1, id);
                } else {
                    Bitmap.ShowRecord(id);
                    model.push_back(id);
                }
                continue;
            }
            TQR4GetRecordMode mode = pick < 50 ? grmNext : pick < 90 ? grmPrior : grmCurrent;
            bool first = false, last = false;
            TQR4RecordID asked = at;
            const uint32_t jump = random() % 20;
            if (jump == 0) first = true;
            if (jump == 1) last = true;
            if (jump == 2 && !model.empty()) asked = model[random() % model.size()];
            // A round makes at most 39 ids at the start and 400 later, so the counter cannot reach
            // 5000.
            if (jump == 3) asked = {5000, 1};  // never visible
            const auto [result, id] = ModelAnswer(model, mode, asked, first, last);
            const TQR4NavigationInfo info = Navigate(mode, asked, first, last);
            ASSERT_EQ(info.GetRecordResult, result) << round << " " << step;
            ASSERT_EQ(info.RecordID, id) << round << " " << step;
            // The position moves only on success. After an end or an error the walk goes on from
            // the last id reached.
            if (result == grrOK) at = id;
        }
    }
}

TEST_F(RecordBitmapTest, ActivationChangesClearDistinctAndDeactivationEmpties) {
    Bitmap.SetActive(true);
    Bitmap.SetDistinct(true);
    // With Distinct on, asking about an unseen id answers true and also adds it to the list, so
    // this query changes state.
    EXPECT_TRUE(Bitmap.IsRecordVisible({4, 4}));
    EXPECT_EQ(Visible(), (std::vector<TQR4RecordID>{{4, 4}}));
    // Setting Active to the value it already has still clears Distinct, and the query below goes
    // back to a plain lookup that answers false.
    Bitmap.SetActive(true);
    EXPECT_FALSE(Bitmap.Distinct());
    EXPECT_FALSE(Bitmap.IsRecordVisible({5, 5}));
    Bitmap.ShowRecord({1, 0});
    Bitmap.SetActive(false);
    EXPECT_EQ(Bitmap.GetRecordCount(), 0);
    EXPECT_TRUE(Bitmap.VisibleRecords()->Sorted);
    Bitmap.SetIndexed(true);
    EXPECT_TRUE(Bitmap.Indexed());
}

TEST_F(RecordBitmapTest, GrowthStepsFollowTheTableSize) {
    struct Case {
        int64_t Records;
        int32_t AllocBy, MaxAllocBy;
    };
    // For the two large tables the step is a thousandth of the record count and the ceiling a
    // hundred times the step: 50000 gives 50 and 5000. The small ones get a step of 10. One bitmap
    // serves all cases, so each call must replace both values.
    for (const Case& c : {Case{5, 10, 1000}, Case{100, 10, 10}, Case{50000, 50, 5000}, Case{2000000, 2000, 200000}}) {
        Table.RecordCount = c.Records;
        Bitmap.PrepareBitmapForActivation();
        EXPECT_EQ(Bitmap.VisibleRecords()->AllocBy, c.AllocBy) << c.Records;
        EXPECT_EQ(Bitmap.VisibleRecords()->MaxAllocBy, c.MaxAllocBy) << c.Records;
    }
}

TEST(RecordBitmapCreation, ANilTableDataIsRefusedAndTheIdOrderFollowsTheTable) {
    EXPECT_EQ(ErrorOf([] { TQR4RecordBitmap bitmap(nullptr); }), Error(10425, "Nil pointer occured"));
    TDatabaseDataDouble database;
    TCountedTable table(&database, true);
    TQR4RecordBitmap bitmap(&table);
    EXPECT_TRUE(bitmap.VisibleRecords()->InMemory);
    EXPECT_FALSE(bitmap.VisibleRecords()->Temporary);
    EXPECT_FALSE(bitmap.Active());
    EXPECT_FALSE(bitmap.Distinct());
    EXPECT_FALSE(bitmap.Indexed());
}

TEST(RecordBufferCache, LendsTheLowestFreeBufferAndIgnoresForeignAddresses) {
    // The total is read before the cache exists and again after the inner scope has destroyed it,
    // so equal totals mean the cache gave back all it allocated.
    const int64_t before = EngineMemoryTotal();
    {
        TQR4RecordBufferCache cache(32);
        uint8_t* first = cache.GetBuffer();
        uint8_t* second = cache.GetBuffer();
        EXPECT_NE(first, second);
        cache.FreeBuffer(first);
        EXPECT_EQ(cache.UsedBufferCount(), 1);
        EXPECT_EQ(cache.GetBuffer(), first);
        EXPECT_EQ(cache.BufferCount(), 2);
        EXPECT_EQ(cache.UsedBufferCount(), 2);
        // The cache did not lend this address, so freeing it must leave the used count at 2.
        uint8_t foreign[32];
        cache.FreeBuffer(foreign);
        EXPECT_EQ(cache.UsedBufferCount(), 2);
        EXPECT_EQ(cache.BufferSize(), 32);
        // Freeing in reverse shows that buffers return in the order they were made, not the order
        // they were freed.
        cache.FreeBuffer(second);
        cache.FreeBuffer(first);
        EXPECT_EQ(cache.GetBuffer(), first);
        EXPECT_EQ(cache.GetBuffer(), second);
        EXPECT_EQ(cache.BufferCount(), 2);
    }
    EXPECT_EQ(EngineMemoryTotal(), before);
}

TEST(RecordBufferCache, ManyBuffersComeBackLowestFirst) {
    const int64_t before = EngineMemoryTotal();
    {
        TQR4RecordBufferCache cache(16);
        std::vector<uint8_t*> lent;
        for (int i = 0; i < 150; ++i) lent.push_back(cache.GetBuffer());
        EXPECT_EQ(std::set<uint8_t*>(lent.begin(), lent.end()).size(), lent.size());
        EXPECT_EQ(cache.BufferCount(), 150);
        // The order is mixed on purpose of the check below: it takes in both ends, 0 and 149, and
        // neighbours on either side of 64 and 128. Seven are freed, leaving 143 in use.
        const std::vector<int> freed = {149, 0, 100, 64, 63, 127, 128};
        for (int i : freed) cache.FreeBuffer(lent[static_cast<size_t>(i)]);
        EXPECT_EQ(cache.UsedBufferCount(), 150 - static_cast<int32_t>(freed.size()));
        std::vector<int> order = freed;
        std::sort(order.begin(), order.end());
        for (int i : order) EXPECT_EQ(cache.GetBuffer(), lent[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(cache.BufferCount(), 150);
        EXPECT_EQ(cache.UsedBufferCount(), 150);
        // All 150 are lent again, so this call has to make a new buffer, one that matches no
        // earlier address.
        uint8_t* made = cache.GetBuffer();
        EXPECT_EQ(std::count(lent.begin(), lent.end(), made), 0);
        EXPECT_EQ(cache.BufferCount(), 151);
    }
    EXPECT_EQ(EngineMemoryTotal(), before);
}

TEST(RecordBufferCache, ABufferFreedByOneThreadIsLentToAnother) {
    TQR4RecordBufferCache cache(32);
    uint8_t* first = nullptr;
    // Joining at once makes the write to first visible here before the second thread starts, so
    // the plain pointer needs no lock.
    std::thread([&] {
        first = cache.GetBuffer();
        cache.FreeBuffer(first);
    }).join();
    uint8_t* again = nullptr;
    std::thread([&] { again = cache.GetBuffer(); }).join();
    EXPECT_EQ(again, first);
    EXPECT_EQ(cache.BufferCount(), 1);
    EXPECT_EQ(cache.UsedBufferCount(), 1);
}

// Threads borrow a few buffers at a time and fill them with their own bytes: a buffer
// lent twice at once shows another thread's bytes, and the cache never makes more
// buffers than can be lent at once.
TEST(RecordBufferCache, ThreadsNeverShareALentBuffer) {
    constexpr int kThreads = 4, kHeld = 3, kRounds = 3000, kSize = 64;
    TQR4RecordBufferCache cache(kSize);
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing t. The rest is taken by
        // reference and outlives the threads, which are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                uint8_t* held[kHeld];
                // Taken modulo 12, the mark plus h differs for each thread and slot, so no two
                // lent buffers hold the same byte. Thread 1 in round 8 gets 3 + 1 * 12 = 15 and
                // writes 15, 16 and 17. The largest value is 9 + 72 + 2 = 83, which fits a byte.
                const auto mark = static_cast<uint8_t>(t * kHeld + round % 7 * kThreads * kHeld);
                for (int h = 0; h < kHeld; ++h) {
                    held[h] = cache.GetBuffer();
                    std::memset(held[h], mark + h, kSize);
                }
                std::this_thread::yield();
                for (int h = 0; h < kHeld; ++h) {
                    // The bytes must be counted before the buffer is freed, since another thread
                    // may borrow and overwrite it straight afterwards.
                    if (std::count(held[h], held[h] + kSize, static_cast<uint8_t>(mark + h)) != kSize) ++shared;
                    cache.FreeBuffer(held[h]);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(cache.UsedBufferCount(), 0);
    // One thread alone holds three buffers at once, which sets the lower bound. Four threads
    // holding three each set the upper one, 12.
    EXPECT_GE(cache.BufferCount(), kHeld);
    EXPECT_LE(cache.BufferCount(), kThreads * kHeld);
}

}  // namespace
}  // namespace qr4::core_test
