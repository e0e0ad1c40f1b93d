/*
 * Checks the engine's constants and its small lookup functions against fixed answers. The keyword
 * tests build on the name CRC: a keyword's stored CRC must equal GetNameCRC of its text, and a
 * lookup must compare the text as well. The temporary folder is shared state, which its test puts
 * back. The last test reads the binary that holds the engine and searches it for the signature.
 */
#include "qrd/foundation/QRDConst.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/CaseMap.h"

namespace {

using namespace qrd;

// UpdateCRC32 inverts neither the start value nor the result; the caller does both to get the
// usual CRC-32, whose check value for these nine digits is 0xCBF43926. A null pointer or a length
// of zero or less gives back the CRC passed in.
TEST(QRDConstCRC, UpdateCRC32KnownAnswers) {
    const std::string_view check = "123456789";
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, check.data(), 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(UpdateCRC32(0, check.data(), 9), 0x2DFD2D88u);
    EXPECT_EQ(UpdateCRC32(0, nullptr, 0), 0u);
    EXPECT_EQ(UpdateCRC32(0x1234u, nullptr, 9), 0x1234u);
    EXPECT_EQ(UpdateCRC32(0x1234u, check.data(), 0), 0x1234u);
    EXPECT_EQ(UpdateCRC32(0x1234u, check.data(), -5), 0x1234u);
}

struct WideNameCase {
    std::u16string_view name;
    bool upperCase;
    uint32_t expected;
};

TEST(QRDConstCRC, GetNameCRCKnownAnswers) {
    const WideNameCase cases[] = {
        {u"ABC", false, 0x2E4D55B9u},
        {u"abc", true, 0x2E4D55B9u},
        {u"ABC", true, 0x2E4D55B9u},
        {u"aBc", true, 0x2E4D55B9u},
        {u"SELECT", true, 0x45A767E6u},
        {u"select", true, 0x45A767E6u},
        {u"SELECT", false, 0x45A767E6u},
        {u"", true, 0u},
        {u"", false, 0u},
    };
    for (const auto& c : cases) {
        // Narrowing the name to bytes serves the failure message only.
        EXPECT_EQ(GetNameCRC(c.name, c.upperCase), c.expected)
            << std::string(c.name.begin(), c.name.end()) << " upper " << c.upperCase;
    }
    // Without upper-casing the case counts.
    EXPECT_NE(GetNameCRC(u"abc", false), GetNameCRC(u"ABC", false));
}

TEST(QRDConstCRC, UpperCasingKeepsTheLength) {
    // Sharp s has no one-letter upper case and stays as it is.
    EXPECT_EQ(GetNameCRC(u"stra\u00DFe", true), GetNameCRC(u"STRA\u00DFE", false));
    // Accented Latin and Greek letters do change, so the mapping is not limited to ASCII.
    EXPECT_EQ(GetNameCRC(u"\u00E9t\u00E9", true), GetNameCRC(u"\u00C9T\u00C9", false));
    EXPECT_EQ(GetNameCRC(u"\u03B1\u03B2", true), GetNameCRC(u"\u0391\u0392", false));
}

// Long names are upper-cased a piece at a time: across the pieces, and with a
// surrogate pair on a piece's edge, the CRC is that of the whole upper-cased name.
TEST(QRDConstCRC, LongNamesEqualTheirUpperCasedForm) {
    // A pair at 127 takes units 127 and 128, and one at 255 takes 255 and 256, so both straddle a
    // multiple of 128. The pairs at 126 and 128 end just before such an edge or start on it.
    for (const std::size_t pairAt : {std::size_t{126}, std::size_t{127}, std::size_t{128}, std::size_t{255}}) {
        std::u16string name;
        for (std::size_t i = 0; name.size() < 300; ++i) {
            // The name grows by one unit a turn until here, so its size meets pairAt exactly and
            // the pair goes in once.
            if (name.size() == pairAt) name += u"\U00010428";  // a lower-case letter outside the BMP
            // Takes turns between lower-case ASCII, accented Latin and Greek letters, so that each
            // stretch of the name has something to upper-case.
            name += static_cast<char16_t>(i % 3 == 0 ? u'a' + i % 26 : (i % 3 == 1 ? 0x00E0 + i % 16 : 0x03B1 + i % 20));
        }
        SCOPED_TRACE(pairAt);
        EXPECT_EQ(GetNameCRC(name, true), GetNameCRC(platform::UpperCaseWide(name), false));
        // Shows that upper-casing changed the name; without a change, the check above would prove
        // nothing.
        EXPECT_NE(GetNameCRC(name, true), GetNameCRC(name, false));
    }
    std::string ansi;
    for (int i = 0; i < 300; ++i) ansi += static_cast<char>(i % 2 ? 'a' + i % 26 : 0xE0 + i % 16);
    EXPECT_EQ(GetNameCRCAnsi(ansi, true), GetNameCRCAnsi(platform::UpperCaseAnsi(ansi), false));
}

struct AnsiNameCase {
    std::string_view name;
    bool upperCase;
    uint32_t expected;
};

// The same letters give another CRC here than in the wide form, 0x5CC2DA5A against 0x2E4D55B9 for
// ABC, so CRCs of the two forms cannot be matched with each other.
TEST(QRDConstCRC, GetNameCRCAnsiKnownAnswers) {
    const AnsiNameCase cases[] = {
        {"abc", true, 0x5CC2DA5Au},
        {"ABC", false, 0x5CC2DA5Au},
        {"ABC", true, 0x5CC2DA5Au},
        {"", true, 0u},
        {"", false, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNameCRCAnsi(c.name, c.upperCase), c.expected) << c.name << " upper " << c.upperCase;
    }
    // Through the code page: y with diaeresis (FF) upper-cases to 9F, e acute (E9) to C9.
    EXPECT_EQ(GetNameCRCAnsi("\xFF\xE9", true), GetNameCRCAnsi("\x9F\xC9", false));
    EXPECT_NE(GetNameCRCAnsi("abc", false), GetNameCRCAnsi("abc", true));
}

// Fixes the numbering at compile time: ordinals run from 0, and rwNone equals the keyword count,
// one past rwDIV. A keyword inserted in the middle would shift those behind it. Some texts differ
// from their identifiers, such as END-EXEC with a hyphen. rwNone itself may be passed in and
// yields an empty text and CRC 0.
TEST(QRDConstKeywords, TableShape) {
    EXPECT_EQ(QRDReservedWordCount, 379);
    static_assert(rwNone == 379);
    static_assert(rwDIV == 378);
    static_assert(rwSELECT == 184);
    static_assert(rwEND_EXEC == 74);
    static_assert(rwABSOLUTE == 0);
    static_assert(sizeof(TReservedWord) == 2);
    EXPECT_EQ(GetReservedWordText(rwABSOLUTE), u"ABSOLUTE");
    EXPECT_EQ(GetReservedWordText(rwSELECT), u"SELECT");
    EXPECT_EQ(GetReservedWordText(rwEND_EXEC), u"END-EXEC");
    EXPECT_EQ(GetReservedWordText(rwNAnsiChar), u"NCHAR");
    EXPECT_EQ(GetReservedWordText(rwLAST_AUTOINC), u"LASTAUTOINC");
    EXPECT_EQ(GetReservedWordText(rwDIV), u"DIV");
    EXPECT_TRUE(GetReservedWordText(rwNone).empty());
    EXPECT_EQ(GetReservedWordCRC(rwSELECT), 0x45A767E6u);
    EXPECT_EQ(GetReservedWordCRC(rwNone), 0u);
}

struct LookupCase {
    std::u16string_view word;
    TReservedWord expected;
};

// The whole word must match, in any letter case: a trailing space, a missing letter or an
// underscore in place of the hyphen gives rwNone.
TEST(QRDConstKeywords, LookUp) {
    const LookupCase cases[] = {
        {u"select", rwSELECT},
        {u"SELECT", rwSELECT},
        {u"SeLeCt", rwSELECT},
        {u"END-EXEC", rwEND_EXEC},
        {u"end-exec", rwEND_EXEC},
        {u"nchar", rwNAnsiChar},
        {u"LastAutoInc", rwLAST_AUTOINC},
        {u"absolute", rwABSOLUTE},
        {u"div", rwDIV},
        {u"FOO", rwNone},
        {u"", rwNone},
        {u"SELECT ", rwNone},
        {u"SELEC", rwNone},
        {u"END_EXEC", rwNone},
        {u"ALL\u00DF", rwNone},
        {u"\u017Felect", rwSELECT},  // the long s upper-cases to S
        {u"AUTHORIZATIONS", rwNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetReservedWord(c.word), c.expected) << std::string(c.word.begin(), c.word.end());
    }
}

// Every keyword's text, in either case, finds the lowest ordinal that spells it.
TEST(QRDConstKeywords, EveryKeywordFindsItself) {
    for (int32_t i = 0; i < QRDReservedWordCount; ++i) {
        const std::u16string_view text = GetReservedWordText(static_cast<TReservedWord>(i));
        std::u16string lower(text);
        // Lowers ASCII letters only and leaves the hyphen of END-EXEC alone.
        for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        for (const std::u16string_view word : {text, std::u16string_view(lower)}) {
            const TReservedWord found = GetReservedWord(word);
            EXPECT_LE(static_cast<int32_t>(found), i) << i;
            EXPECT_EQ(GetReservedWordText(found), text) << i;
        }
    }
    EXPECT_EQ(GetReservedWord(std::u16string(300, u'A')), rwNone);
}

// A word whose CRC equals a keyword's is not that keyword.
TEST(QRDConstKeywords, EqualCRCIsNotEnough) {
    // The two last characters bring the CRC to that of SELECT. They have no letter case, so the
    // lower-case spelling below collides too.
    const std::u16string_view impostor = u"SELEKT\u7C75\u58B7";
    // These check the premise: if the CRCs differed, the lookups below would fail to match for an
    // ordinary reason and show nothing about the text comparison.
    ASSERT_EQ(GetNameCRC(impostor, true), GetNameCRC(u"SELECT", true));
    ASSERT_EQ(GetNameCRC(impostor, true), 0x45A767E6u);
    EXPECT_EQ(GetReservedWord(impostor), rwNone);
    EXPECT_EQ(GetReservedWord(u"selekt\u7C75\u58B7"), rwNone);
}

// Stricter than the lookup test above: the answer must be the very ordinal, so two keywords with
// the same text would fail here. It also ties each stored CRC to the CRC of the text.
TEST(QRDConstKeywords, EveryKeywordFindsItselfInAnyCase) {
    for (int32_t i = 0; i < QRDReservedWordCount; ++i) {
        const auto word = static_cast<TReservedWord>(i);
        const std::u16string_view text = GetReservedWordText(word);
        ASSERT_FALSE(text.empty()) << i;
        std::u16string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; });
        EXPECT_EQ(GetReservedWord(text), word) << i;
        EXPECT_EQ(GetReservedWord(lower), word) << i;
        EXPECT_EQ(GetReservedWordCRC(word), GetNameCRC(text, false)) << i;
        EXPECT_EQ(GetReservedWordCRC(word), GetNameCRC(lower, true)) << i;
    }
}

TEST(QRDConstKeywords, FirstUseFromManyThreads) {
    std::vector<std::jthread> threads;
    std::vector<int> results(8, -1);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // Each thread writes its own slot, so the results need no lock; t is captured by value
        // because the loop goes on changing it.
        threads.emplace_back([&results, t] { results[t] = GetReservedWord(u"Where"); });
    }
    // Destroying a jthread joins it, so all slots are written before they are read.
    threads.clear();
    for (int r : results) {
        EXPECT_EQ(r, rwWHERE);
    }
}

struct OperationCase {
    // A plain int, so that ordinals outside the enumeration, such as -1 and 255, can be tried too.
    int ordinal;
    std::u16string_view name;
};

TEST(QRDConstOperations, Names) {
    const OperationCase cases[] = {
        {ltoCreateTable, u"CREATE TABLE"},
        {ltoInsert, u"INSERT"},
        {ltoUpdate, u"UPDATE"},
        {ltoDelete, u"DELETE"},
        {ltoCommit, u"COMMIT"},
        {ltoEmpty, u"EMPTY TABLE"},
        {ltoAddIndex, u"ADD INDEX"},
        {ltoDeleteIndex, u"DELETE INDEX"},
        {ltoEmptyIndex, u"EMPTY INDEX"},
        {ltoAddForeignKey, u"ADD FOREIGN KEY"},
        {ltoDeleteConstraint, u"DROP CONSTRAINT"},
        {ltoRenameReferencedTableName, u"RENAME REFERENCED TABLE"},
        {ltoRename, u"RENAME TABLE"},
        {ltoRenameField, u"RENAME FIELD"},
        {ltoSetAutoInc, u"SET AUTO-INC VALUE"},
        {ltoCreateView, u"CREATE VIEW"},
        {16, u"UNKNOWN OPERATION"},
        {255, u"UNKNOWN OPERATION"},
        {-1, u"UNKNOWN OPERATION"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastTableOperationToString(c.ordinal), c.name) << c.ordinal;
    }
    // The length of RENAME REFERENCED TABLE: 6 + 1 + 10 + 1 + 5.
    static_assert(LongestOperationNameLength == 23);
}

TEST(QRDConstValues, Constants) {
    EXPECT_EQ(QRDUnicodeBOM[0], 0xFF);
    EXPECT_EQ(QRDUnicodeBOM[1], 0xFE);
    EXPECT_EQ(QRDCRLF, "\r\n");
    EXPECT_EQ(QRDWideCRLF, u"\r\n");
    EXPECT_EQ(QRDLF, "\n");
    EXPECT_EQ(QRDCR, "\r");
    EXPECT_EQ(QRDTab, "\t");
    EXPECT_EQ(QRDGUIDText, "GUID");
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, even with a minus
    // sign in front.
    EXPECT_EQ(QRDNoDate, -2147483647 - 1);
    EXPECT_EQ(DefaultMaxSessionCount, 405u);
    EXPECT_TRUE(IsNTFamily);
    EXPECT_EQ(WindowsVersionCode, 13);
    EXPECT_TRUE(EncryptionInUse.is_lock_free());
}

TEST(QRDConstValues, TemporaryFolder) {
    // The old folder is put back for later tests in the process. The checks are EXPECTs, so a
    // failed one does not skip that step.
    const std::u16string before = GetTemporaryFolder();
    SetTemporaryFolder(u"/tmp/q\u00E9/");
    EXPECT_EQ(GetTemporaryFolder(), u"/tmp/q\u00E9/");
    SetTemporaryFolder(before);
    EXPECT_EQ(GetTemporaryFolder(), before);
}

TEST(QRDConstValues, DatabaseSignature) {
    const std::array<char, 4> signature = QRDDatabaseSignature();
    // Checked one letter at a time, so this test holds no four-byte constant either.
    EXPECT_EQ(signature[0], 'Q');
    EXPECT_EQ(signature[1], 'R');
    EXPECT_EQ(signature[2], 'D');
    EXPECT_EQ(signature[3], '5');
}

// The executable that carries the engine must not hold the signature bytes in a row.
TEST(QRDConstValues, ExecutableDoesNotHoldTheSignature) {
    // The program, or the shared library that holds the code making the signature.
    Dl_info info{};
    // dladdr names the file that a function was loaded from and returns 0 when it finds none.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&QRDDatabaseSignature), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::ifstream exe(info.dli_fname, std::ios::binary);
    ASSERT_TRUE(exe.good());
    // The extra parentheses make this a variable; without them the line would declare a function.
    const std::vector<char> image((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
    // Guards the search: an empty or barely read file would hold no signature either and let the
    // test pass.
    ASSERT_GT(image.size(), 1000u);
    const std::array<char, 4> signature = QRDDatabaseSignature();
    // std::search returns the end iterator when the four bytes do not occur in a row, which is the
    // result wanted here.
    const auto hit = std::search(image.begin(), image.end(), signature.begin(), signature.end());
    EXPECT_EQ(hit, image.end()) << "found at offset " << (hit - image.begin());
}

}  // namespace
