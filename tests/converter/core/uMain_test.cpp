#include "converter/core/uMain.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

TEST(MakeDestFileName, PutsTheSuffixBeforeTheExtensionOfTheFileNameOnly) {
    const struct {
        const char* Name;
        const char* Expected;
    } Cases[] = {
        {"data/shop.qdb", "data/shop_5.qdb"},
        {"data/shop", "data/shop_5"},
        {"data.v1/shop", "data.v1/shop_5"},
        {"shop.tar.qdb", "shop.tar_5.qdb"},
        {"shop.", "shop_5."},
        {"a:b.qdb", "a:b_5.qdb"},
        {"/abs/dir.d/file.qdb", "/abs/dir.d/file_5.qdb"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(MakeDestFileName(Case.Name), Case.Expected) << Case.Name;
}

}  // namespace
}  // namespace converter
