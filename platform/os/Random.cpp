/*
 * Fills buffers from the kernel, and draws non-secret numbers from one Mersenne Twister that is
 * seeded with kernel bytes at the first draw and locked during each draw.
 */
#include "platform/os/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "platform/os/OSError.h"

namespace platform {

void RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // The kernel may give fewer bytes than asked, or a signal may interrupt it, so the loop
        // goes on from what it has.
        const ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EOSError(errno, "getrandom");
        }
        done += static_cast<size_t>(got);
    }
}

namespace {

struct SeededGenerator {
    std::mutex Guard;
    std::mt19937 Engine;

    SeededGenerator() {
        std::seed_seq::result_type seeds[8];
        RandomBytes(seeds, sizeof seeds);
        std::seed_seq sequence(std::begin(seeds), std::end(seeds));
        Engine.seed(sequence);
    }
};

SeededGenerator& Generator() {
    // If seeding throws, the static stays unbuilt and the next call tries again.
    static SeededGenerator generator;
    return generator;
}

}  // namespace

uint32_t NonSecretRandom32() {
    SeededGenerator& generator = Generator();
    std::lock_guard<std::mutex> guard(generator.Guard);
    return static_cast<uint32_t>(generator.Engine());
}

}  // namespace platform
