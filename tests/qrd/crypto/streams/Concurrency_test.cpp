#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/crypto/streams/QRDWideStringList.h"

namespace qrd {
namespace {

// Generation g of the source: (g % 5) + 1 lines, each "g<g>".
std::u16string GenerationText(int g) {
    std::u16string line = u"g";
    for (char c : std::to_string(g)) line += static_cast<char16_t>(c);
    std::u16string text;
    for (int i = 0; i <= g % 5; ++i) text += line + u"\r\n";
    return text;
}

// Assigning from a list that another thread keeps replacing copies one whole state of
// it: a count and strings of the same generation, never a mixture.
TEST(WideStringListConcurrency, AssignCopiesOneStateOfAChangingSource) {
    constexpr int kGenerations = 2000;
    constexpr int kCopiers = 3;
    TQRDWideStringList source;
    source.SetText(GenerationText(0));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> errors{0};
    std::vector<std::thread> copiers;
    for (int c = 0; c < kCopiers; ++c) {
        copiers.emplace_back([&] {
            TQRDWideStringList copy;
            while (!done.load()) {
                try {
                    copy.Assign(&source);
                    const std::u16string first = copy.GetStrings(0);
                    const int g = std::stoi(std::string(first.begin() + 1, first.end()));
                    bool same = copy.Count() == g % 5 + 1;
                    for (int32_t i = 0; i < copy.Count(); ++i) same = same && copy.GetStrings(i) == first;
                    if (!same) mixed.fetch_add(1);
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    for (int g = 1; g <= kGenerations; ++g) source.SetText(GenerationText(g));
    done.store(true);
    for (auto& copier : copiers) copier.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(errors.load(), 0);
}

// Two lists assigned from each other on two threads both finish: neither holds its own
// lock while it waits for the other's. On the test clock a wait that went wrong ends at
// once with the lock's time-out error instead of after real seconds.
TEST(WideStringListConcurrency, CrossAssignmentsFinish) {
    constexpr int kRounds = 2000;
    // The real clock: a test clock's sleeps advance its time at once, so a loaded
    // machine could make a lock wait "time out" after a few real microseconds.
    TQRDWideStringList a;
    TQRDWideStringList b;
    a.SetText(u"a1\r\na2\r\n");
    b.SetText(u"b1\r\n");
    std::atomic<int> errors{0};
    auto run = [&](TQRDWideStringList& target, TQRDWideStringList& from) {
        for (int i = 0; i < kRounds; ++i) {
            try {
                target.Assign(&from);
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    std::thread first(run, std::ref(a), std::ref(b));
    std::thread second(run, std::ref(b), std::ref(a));
    first.join();
    second.join();
    EXPECT_EQ(errors.load(), 0);
    // Both hold one of the two texts they started from.
    for (const TQRDWideStringList* list : {&a, &b}) {
        const std::u16string text = list->GetText();
        EXPECT_TRUE(text == u"a1\r\na2\r\n" || text == u"b1\r\n");
    }
}

}  // namespace
}  // namespace qrd
