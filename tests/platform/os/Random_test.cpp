/*
 * Exercises two random sources: RandomBytes must stay inside the span it is given, and
 * NonSecretRandom32 must vary, also under four threads. The checks on the values are statistical,
 * with bounds loose enough that chance practically never breaks them.
 */
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/OSError.h"

namespace {

TEST(RandomBytes, FillsExactlyTheRequestedSize) {
    constexpr unsigned char kGuard = 0xA5;
    constexpr size_t kGuardSize = 16;
    for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{255}, size_t{256}, size_t{257},
                        size_t{1000}, size_t{65536}}) {
        std::vector<unsigned char> buffer(size + kGuardSize, 0);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(), kGuard);
        platform::RandomBytes(buffer.data(), size);
        for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard) << "size " << size;
        if (size >= 16) {
            size_t zeros = 0;
            for (size_t i = 0; i < size; ++i) zeros += buffer[i] == 0;
            // 16 zero bytes in a row from the kernel happen with probability 2^-128.
            EXPECT_LT(zeros, size) << "size " << size;
            // Over a large buffer, zero bytes stay near 1/256 of it.
            if (size >= 1000) {
                // For size 1000 the bound is 15 while about 4 zeros are expected, so a tail of 15
                // or more bytes left at their initial zero fails here.
                EXPECT_LT(zeros, size / 64) << "size " << size;
            }
        }
    }
    platform::RandomBytes(nullptr, 0);
}

TEST(RandomBytes, TwoDrawsDiffer) {
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    platform::RandomBytes(a, sizeof a);
    platform::RandomBytes(b, sizeof b);
    EXPECT_NE(std::vector<unsigned char>(a, a + 32), std::vector<unsigned char>(b, b + 32));
}

TEST(NonSecretRandom32, VariesAndIsSafeFromManyThreads) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 100; ++i) seen.insert(platform::NonSecretRandom32());
    EXPECT_GT(seen.size(), 90u);

    // Each thread appends to its own vector, so the draws need no lock, and the block below joins
    // the threads before they are read.
    std::vector<std::vector<uint32_t>> drawn(4);
    {
        std::vector<std::jthread> threads;
        for (auto& out : drawn)
            threads.emplace_back([&out] {
                for (int i = 0; i < 1000; ++i) out.push_back(platform::NonSecretRandom32());
            });
    }
    std::set<uint32_t> all;
    for (const auto& out : drawn) all.insert(out.begin(), out.end());
    // Of 4000 draws nearly all differ; four threads repeating one sequence would leave about 1000.
    EXPECT_GT(all.size(), 3900u) << "threads must not be handed the same draws";
}

}  // namespace
