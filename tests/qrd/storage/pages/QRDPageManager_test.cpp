/*
 * Checks the page manager's base class on its own, with a recorder standing in for real storage.
 * The recorder fills the abstract slots and notes the page numbers they receive. The tests call
 * the Direct methods and compare those lists, the page list passed in, or the error raised. No
 * bytes are read or written, so what is tested is call order, counts and refusals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qrd/storage/pages/QRDPageTestSupport.h"
#include "platform/os/Stream.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

using pagetest::Catch;
using pagetest::WithCode;

// Fills only the abstract slots and records every call to them.
class TRecordingPageManager : public TQRDPageManager {
public:
    TRecordingPageManager() { SetPageSizes(4096, 21); }
    // Freed here while the overriding slots still exist; during the base destructor a virtual call
    // no longer reaches this class.
    ~TRecordingPageManager() override { FreeCache(); }

    // Throws before it numbers or records anything, so a failed add leaves NextNumber and both
    // lists unchanged.
    void InternalAddPage(TQRDPage* aPage) override {
        if (FailAddAt >= 0 && static_cast<int32_t>(Added.size()) == FailAddAt) throw std::runtime_error("add failed");
        aPage->SetPageNo(NextNumber++);
        aPage->AllocPageBuffer();
        Added.push_back(aPage->PageNo());
        Pages.push_back(aPage);
    }
    void InternalRemovePage(int32_t PageNo) override { Removed.push_back(PageNo); }
    void InternalReadPage(TQRDPage* aPage) override { Read.push_back(aPage->PageNo()); }
    void InternalWritePage(TQRDPage* aPage) override { Written.push_back(aPage->PageNo()); }

    int32_t NextNumber = 20;
    // Zero-based index of the add that throws; -1 lets every add succeed.
    int32_t FailAddAt = -1;
    std::vector<int32_t> Added, Removed, Read, Written;
    std::vector<TQRDPage*> Pages;
};

TEST(PageManagerBase, SlotDefaults) {
    TRecordingPageManager m;
    EXPECT_EQ(m.QueryPageCount(), 0);
    EXPECT_EQ(m.PageCount(), 0);
    // The recorder would have numbered a page 20, so -1 shows that no new number is answered.
    EXPECT_EQ(m.DirectAddPage(), -1);
    EXPECT_FALSE(m.IsSystemPage(0));
    EXPECT_FALSE(m.DiskPageManager());
    EXPECT_FALSE(m.Exclusive());
    EXPECT_FALSE(m.ReadOnly());
    EXPECT_EQ(m.PageDataSize(), 4096 - 21);
    EXPECT_EQ(m.ClassName(), "TQRDPageManager");
    platform::TMemoryStream stream;
    m.SaveToStream(stream);
    m.LoadFromStream(stream);
    EXPECT_EQ(stream.Size(), 0);
    TQRDPage page(&m, nullptr);
    // InitPage leaves a page without a buffer as it is and allocates none.
    m.InitPage(&page);
    EXPECT_EQ(page.PageBuffer(), nullptr);
    m.FlushFileBuffers();
    m.DirectRemovePage(33);
    EXPECT_EQ(m.Removed, (std::vector<int32_t>{33}));
}

TEST(PageManagerBase, DirectAddPagesAppendsNewNumbersOneObject) {
    TRecordingPageManager m;
    TQRDPageArray pages(0, 1, 100);
    // The list starts with an unrelated 3, so the check shows that new numbers go behind what is
    // there.
    pages.Insert(3, false);
    m.DirectAddPages(pages, 3, true);
    EXPECT_EQ(std::vector<int32_t>(pages.FItems.begin(), pages.FItems.begin() + pages.Count()),
              (std::vector<int32_t>{3, 20, 21, 22}));
    ASSERT_EQ(m.Pages.size(), 3u);
    EXPECT_EQ(m.Pages[0], m.Pages[2]);  // one page object serves every number
}

TEST(PageManagerBase, DirectAddPagesFailureKeepsPagesAddedSoFar) {
    TRecordingPageManager m;
    // Adds 0 and 1 succeed as pages 20 and 21, the third throws, and the list keeps those two.
    m.FailAddAt = 2;
    TQRDPageArray pages(0, 1, 100);
    EXPECT_THROW(m.DirectAddPages(pages, 4, false), std::runtime_error);
    EXPECT_EQ(pages.Count(), 2);
}

TEST(PageManagerBase, DirectRemovePagesFromTheEnd) {
    struct Case {
        uint32_t fromEnd;
        std::vector<int32_t> removed;
    };
    // Pages go from the last backwards: 2 removes 5, then 4. Both 0 and a count above the length,
    // such as 9, remove all five.
    const Case cases[] = {{0, {5, 4, 3, 2, 1}}, {2, {5, 4}}, {5, {5, 4, 3, 2, 1}}, {9, {5, 4, 3, 2, 1}}};
    for (const Case& c : cases) {
        TRecordingPageManager m;
        TQRDPageArray pages(0, 1, 100);
        for (int32_t n : {1, 2, 3, 4, 5}) pages.Insert(n, false);
        m.DirectRemovePages(pages, c.fromEnd);
        EXPECT_EQ(m.Removed, c.removed) << c.fromEnd;
        // The caller's list keeps its five entries; only the slot hears of the removals.
        EXPECT_EQ(pages.Count(), 5);
    }
}

TEST(PageManagerBase, DirectReadAndWriteChecks) {
    struct Case {
        const char* name;
        bool write;
        bool page;
        int32_t code;
    };
    const Case cases[] = {
        {"read without page", false, false, 11868},
        {"read without buffer", false, true, 11869},
        {"write without page", true, false, 11870},
        {"write without buffer", true, true, 11871},
    };
    for (const Case& c : cases) {
        TRecordingPageManager m;
        TQRDPage page(&m, nullptr);
        // The page never gets a buffer in this loop, so a non-null target reaches the buffer
        // check.
        TQRDPage* target = c.page ? &page : nullptr;
        const auto r = Catch([&] {
            if (c.write)
                m.DirectWritePage(target);
            else
                m.DirectReadPage(target);
        });
        EXPECT_EQ(r.Code, c.code) << c.name;
        EXPECT_EQ(r.Text, WithCode("Nil pointer occured", c.code)) << c.name;
    }
    // With a page and a buffer present, each call reaches its slot exactly once.
    TRecordingPageManager m;
    TQRDPage page(&m, nullptr);
    page.SetPageNo(8);
    page.AllocPageBuffer();
    m.DirectReadPage(&page);
    m.DirectWritePage(&page);
    EXPECT_EQ(m.Read, (std::vector<int32_t>{8}));
    EXPECT_EQ(m.Written, (std::vector<int32_t>{8}));
}

}  // namespace
}  // namespace qrd
