/*
 * Checks that an EOSError built from an errno value and an operation text joins both in its
 * message and keeps the code, and that ErrnoText gives text for known and unknown codes, also when
 * four threads ask together.
 */
#include "platform/os/OSError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(EOSError, MessageIsOperationAndErrnoText) {
    struct Case {
        int Code;
        const char* Operation;
        const char* Message;
    };
    const Case cases[] = {
        {ENOENT, "open /x/y", "open /x/y: No such file or directory"},
        {EEXIST, "rename a -> b", "rename a -> b: File exists"},
        {EBADF, "write f", "write f: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        const platform::EOSError error(c.Code, c.Operation);
        EXPECT_STREQ(error.what(), c.Message);
        EXPECT_EQ(error.ErrorCode(), c.Code);
        // The cases are plain ASCII, so the length comes out the same in narrow and wide
        // characters.
        EXPECT_EQ(error.Message().size(), std::string(c.Message).size());
    }
}

TEST(ErrnoText, KnownAndUnknownCodes) {
    EXPECT_EQ(platform::ErrnoText(ENOENT), "No such file or directory");
    EXPECT_FALSE(platform::ErrnoText(987654).empty());
    // Safe to call from many threads at once.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(platform::ErrnoText(EEXIST), "File exists");
        });
}

}  // namespace
