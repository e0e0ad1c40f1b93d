#include "qr4/foundation/QR4Const.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

TEST(QR4ConstTest, KeywordTable) {
    EXPECT_EQ(QR4ReservedWordCount, 295);
    EXPECT_EQ(ReservedWordTexts.size(), 295u);
    EXPECT_EQ(static_cast<int>(rwNone), 295);
    struct Case {
        TReservedWord Word;
        int Ordinal;
        std::string_view Text;
    };
    const Case cases[] = {
        {rwABSOLUTE, 0, "ABSOLUTE"},     {rwAnsiChar, 26, "CHAR"},          {rwCHARACTER, 27, "CHARACTER"},
        {rwEND_EXEC, 74, "END-EXEC"},    {rwHEX, 98, "HEX"},                {rwHAVING, 99, "HAVING"},
        {rwNAnsiChar, 141, "NCHAR"},     {rwVarChar, 225, "VARCHAR"},       {rwPASSWORD, 236, "PASSWORD"},
        {rwLAST_AUTOINC, 240, "LASTAUTOINC"}, {rwRANDOM, 279, "RANDOM"},    {rwGROUP_CONCAT, 294, "GROUP_CONCAT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.Word), c.Ordinal) << c.Text;
        EXPECT_EQ(ReservedWordTexts[c.Ordinal], c.Text);
    }
    const std::set<std::string_view> distinct(ReservedWordTexts.begin(), ReservedWordTexts.end());
    EXPECT_EQ(distinct.size(), ReservedWordTexts.size());
}

TEST(QR4ConstTest, FindReservedWord) {
    struct Case {
        std::string_view Word;
        TReservedWord Expected;
    };
    const Case cases[] = {
        {"SELECT", rwSELECT},   {"select", rwSELECT},         {"Group_Concat", rwGROUP_CONCAT},
        {"end-exec", rwEND_EXEC}, {"char", rwAnsiChar},       {"Hex", rwHEX},
        {"absolute", rwABSOLUTE}, {"selects", rwNone},        {"", rwNone},
        {"END EXEC", rwNone},   {"LAST_AUTOINC", rwNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindReservedWord(c.Word), c.Expected) << c.Word;
    }
}

TEST(QR4ConstTest, PageTypeNames) {
    ASSERT_EQ(PageTypeNames.size(), 16u);
    EXPECT_EQ(PageTypeNames[0], "PageTypeIDUnknown");
    EXPECT_EQ(PageTypeNames[7], "PageTypeIDTableList");
    EXPECT_EQ(PageTypeNames[13], "PageTypeIDTablePFS");
    EXPECT_EQ(PageTypeNames[14], "QR4PageTypeIDTableMetadata");
    EXPECT_EQ(PageTypeNames[15], "QR4PageTypeIDTableMostUpdated");
}

TEST(QR4ConstTest, EngineAndTextConstants) {
    EXPECT_EQ(NullValueHash, 0x73B58EAFu);
    EXPECT_EQ(ValueHashSeed, 0xDE3C6A08u);
    EXPECT_EQ(RecordHashSeed, 0xF37ADE3Bu);
    EXPECT_EQ(DefaultPageCacheCapacity, 200);
    EXPECT_EQ(MemoryTablePageSize, 4096);
    EXPECT_EQ(TemporaryTablePageSize, 4096);
    EXPECT_EQ(MemoryTableAllocBy, 1000);
    EXPECT_EQ(DefaultTemporaryPageBudget, 1000);
    EXPECT_EQ(LineFeed, std::string_view("\x0A", 1));
    EXPECT_EQ(CarriageReturn, std::string_view("\x0D", 1));
    EXPECT_EQ(LineBreak, std::string_view("\x0D\x0A", 2));
    EXPECT_EQ(Tab, std::string_view("\x09", 1));
    // Nothing in this test program opens an encrypted database or a designer.
    EXPECT_FALSE(EncryptionInUse.load());
    EXPECT_FALSE(DesignTimeMode.load());
}

// The file of the program or shared library that holds the signature's stored bytes: the one whose
// code completes it (the variable's own address may be a copy in the program's data).
std::vector<char> ReadImageHoldingTheSignature() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&QR4ConstStartUp), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::ifstream image(info.dli_fname, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
}

TEST(QR4ConstTest, SignatureCompletedAtStartUpOnly) {
    StartFoundationUnits();
    // Compared byte by byte so the test itself never holds the four letters in a row.
    EXPECT_EQ(DatabaseSignature[0], 0x51);
    EXPECT_EQ(DatabaseSignature[1], 0x52);
    EXPECT_EQ(DatabaseSignature[2], 0x53);
    EXPECT_EQ(DatabaseSignature[3], 0x32);

    const std::vector<char> image = ReadImageHoldingTheSignature();
    ASSERT_GT(image.size(), 1000u);
    // The needle is the completed signature itself, never a literal.
    const TQR4Signature needle = DatabaseSignature;
    const auto hit = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    EXPECT_EQ(hit, image.end()) << "found at offset " << (hit - image.begin());
    // The image does hold the signature with its first byte zero.
    const std::array<char, 4> stored = {0, needle[1], needle[2], needle[3]};
    EXPECT_NE(std::search(image.begin(), image.end(), stored.begin(), stored.end()), image.end());
}

}  // namespace
}  // namespace qr4
