// The temporary page file on disk: plain while no database encryption is in use,
// enciphered while it is, and read back plain either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;

int32_t AddFilled(TQRDTemporaryPageManager& m, uint8_t Fill) {
    // The page object only lives for this call; the number it returns is what PageBytes needs to
    // find the content again.
    TQRDPage page(&m, nullptr);
    page.SetStateType(dbstIndex);
    m.InternalAddPage(&page);
    std::memset(page.PageBuffer(), Fill, 4096);
    m.DirectWritePage(&page);
    return page.PageNo();
}

Bytes PageBytes(TQRDTemporaryPageManager& m, int32_t PageNo) {
    TQRDPage page(&m, nullptr);
    page.SetPageNo(PageNo);
    page.SetStateType(dbstIndex);
    // InitPage comes after the number and state type are set and before the read, which fills the
    // buffer that is then copied out.
    m.InitPage(&page);
    m.DirectReadPage(&page);
    return Bytes(page.PageBuffer(), page.PageBuffer() + 4096);
}

size_t LongestRun(const Bytes& bytes) {
    size_t best = 0, current = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Counts the current run including this byte, so a buffer without repeats gives 1 and an
        // empty one 0.
        current = i > 0 && bytes[i] == bytes[i - 1] ? current + 1 : 1;
        best = std::max(best, current);
    }
    return best;
}

// Restores the process-wide flag, which opening an encrypted database sets.
class EncryptionFlagScope {
public:
    // The old value is saved in the initializer, before the body overwrites the flag; nested
    // scopes thus unwind to the right value in reverse order.
    explicit EncryptionFlagScope(bool Value) : FPrevious(EncryptionInUse.load()) { EncryptionInUse.store(Value); }
    ~EncryptionFlagScope() { EncryptionInUse.store(FPrevious); }
    // A copy would put the flag back a second time, at the end of its own life.
    EncryptionFlagScope(const EncryptionFlagScope&) = delete;
    EncryptionFlagScope& operator=(const EncryptionFlagScope&) = delete;

private:
    bool FPrevious;
};

// Runs the same steps with the flag off and on. With a budget of 2, pages 2 to 301 go to the file,
// enough to have it on disk, where its raw bytes can be compared with what the manager returns.
TEST(TemporaryPageManagerAudit, PageFileIsEncipheredWhileEncryptionIsInUse) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        // Declared before the manager, so it is destroyed after it and the flag does not change
        // while the page file is in use.
        const EncryptionFlagScope flag(encrypted);
        auto m = std::make_unique<TQRDTemporaryPageManager>(2);
        for (int i = 0; i < 302; ++i) AddFilled(*m, static_cast<uint8_t>(i));
        ASSERT_NE(m->TempPageFile(), nullptr);
        ASSERT_FALSE(m->TempPageFile()->InMemory());
        ASSERT_NE(m->TempPageFile()->FileStream(), nullptr);
        EXPECT_EQ(m->TempPageFile()->FileStream()->Enciphering(), encrypted);

        // The first block of the file holds pages 2 to 9 and has been written out.
        std::ifstream in(platform::WideToUtf8(m->TempPageFile()->FileName()), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Eight pages are the first block, 32768 bytes; without this check the iterators below
        // could run past the end of a short file.
        ASSERT_GE(file.size(), 8u * 4096u);
        const Bytes first(file.begin(), file.begin() + 4096);
        if (encrypted) {
            EXPECT_NE(first, Bytes(4096, 2));
            // Encrypted pages must not show the constant fill: a plain page would be one run of
            // 4096 equal bytes, far above 64.
            EXPECT_LT(LongestRun(Bytes(file.begin(), file.begin() + 8 * 4096)), 64u);
        } else {
            EXPECT_EQ(first, Bytes(4096, 2));
        }
        for (int32_t pageNo : {0, 2, 9, 150, 301})
            EXPECT_EQ(PageBytes(*m, pageNo), Bytes(4096, static_cast<uint8_t>(pageNo))) << pageNo;
        // Close raises an error while pages are counted, so all live ones are removed first.
        for (int32_t n = 0; n < m->AllocatedPageCount(); ++n)
            if (m->IsPageAllocated(n)) m->DirectRemovePage(n);
        m->Close();
    }
}

}  // namespace
}  // namespace qrd
