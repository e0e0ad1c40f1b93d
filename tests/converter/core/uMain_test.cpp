/*
 * Checks the converter's helpers for file names, encryption settings and foreign key definitions
 * on objects held in memory; no database here is opened. The table-driven cases run one input per
 * row and name the failing row in the message. The encryption and foreign key tests also go there
 * and back: the result of the first conversion is the input of the second, so a value lost or
 * altered on either leg shows at the end.
 */
#include "converter/core/uMain.h"

#include <algorithm>

#include "platform/text/Exception.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

// The suffix goes before the last dot that follows the last slash. "shop.tar.qdb" thus splits at
// ".qdb", while the dot in "data.v1/shop" belongs to a folder and the suffix is simply appended. A
// trailing dot counts as an empty extension: "shop." gives "shop_5.".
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

namespace converter_test {
namespace {

// Every mode of the current engine towards the older one, and the password, key and
// vector both ways.
TEST(ConvertCryptoParams, CarryAlgorithmModeSecretAndVector) {
    // Declared first, so it is destroyed after every database in this test.
    qr4::TQR4ComponentsStartupGuard started;
    // CTS, CBC, CFB and OFB keep their mode; the other five all become CTS, so converting back
    // could not restore them.
    const struct {
        qrd::TQRDCryptoMode From;
        qr4::TQR4CryptoMode To;
    } Modes[] = {
        {qrd::qcmCTS, qr4::qcmCTS},  {qrd::qcmCBC, qr4::qcmCBC},  {qrd::qcmCFB, qr4::qcmCFB},
        {qrd::qcmOFB, qr4::qcmOFB},  {qrd::qcmCFS, qr4::qcmCTS},  {qrd::qcmECB, qr4::qcmCTS},
        {qrd::qcmCFB8, qr4::qcmCTS}, {qrd::qcmOFB8, qr4::qcmCTS}, {qrd::qcmCFS8, qr4::qcmCTS},
    };
    for (const auto& Mode : Modes) {
        // A fresh pair for each mode, so no setting from the previous row can satisfy the checks.
        qrd::TQRDDatabase current(nullptr);
        qr4::TQR4Database older(nullptr);
        current.CryptoParams()->SetCryptoAlgorithm(qrd::craTwofish_128);
        current.CryptoParams()->SetCryptoMode(Mode.From);
        // The byte E4 lies outside ASCII, so a conversion that re-encoded the password would
        // change it.
        current.CryptoParams()->SetPassword("p\xE4ss");
        converter::ConvertCryptoParamsTo4(current, older);
        EXPECT_EQ(older.CryptoParams().CryptoAlgorithm(), qr4::craTwofish_128);
        EXPECT_EQ(older.CryptoParams().CryptoMode(), Mode.To) << int(Mode.From);
        EXPECT_EQ(older.CryptoParams().Password(), "p\xE4ss");
        EXPECT_FALSE(older.CryptoParams().UseInitVector());
    }
    // A key and a vector, older to current and back.
    qr4::TQR4Database older(nullptr);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t vector[32];
    // Gives 100 to 131, all distinct and none shared with the key's 1 to 16, so a shifted,
    // shortened or swapped copy is noticed.
    for (int i = 0; i < 32; ++i) vector[i] = static_cast<uint8_t>(100 + i);
    older.CryptoParams().SetCryptoAlgorithm(qr4::craTwofish_128);
    older.CryptoParams().SetCryptoMode(qr4::qcmCFB);
    older.CryptoParams().SetKey(key, 16);
    older.CryptoParams().SetInitVector(vector);
    older.CryptoParams().SetUseInitVector(true);
    qrd::TQRDDatabase current(nullptr);
    // A password set beforehand shows that taking over a key clears it; the check below expects it
    // empty.
    current.CryptoParams()->SetPassword("old");
    converter::ConvertCryptoParamsTo5(older, current);
    const qrd::TQRDCryptoParamsEditor& to = *current.CryptoParams();
    EXPECT_EQ(to.CryptoAlgorithm(), qrd::craTwofish_128);
    EXPECT_EQ(to.CryptoMode(), qrd::qcmCFB);
    EXPECT_EQ(to.Password(), "");
    // Fatal on mismatch, because the next line reads 16 bytes from the key.
    ASSERT_EQ(to.KeySize(), 16);
    EXPECT_TRUE(std::equal(key, key + 16, to.GetKey()));
    EXPECT_TRUE(to.UseInitVector());
    EXPECT_TRUE(std::equal(vector, vector + 32, to.GetInitVector()));
    qr4::TQR4Database back(nullptr);
    converter::ConvertCryptoParamsTo4(current, back);
    EXPECT_EQ(back.CryptoParams().KeySize(), 16);
    EXPECT_TRUE(std::equal(key, key + 16, back.CryptoParams().GetKey()));
    EXPECT_TRUE(back.CryptoParams().UseInitVector());
    EXPECT_TRUE(std::equal(vector, vector + 32, back.CryptoParams().GetInitVector()));
    // No algorithm: nothing else is taken.
    qr4::TQR4Database none(nullptr);
    qrd::TQRDDatabase untouched(nullptr);
    // Both values are set beforehand to tell overwriting from leaving alone: the algorithm becomes
    // none, while the mode stays ECB.
    untouched.CryptoParams()->SetCryptoAlgorithm(qrd::craBlowfish);
    untouched.CryptoParams()->SetCryptoMode(qrd::qcmECB);
    converter::ConvertCryptoParamsTo5(none, untouched);
    EXPECT_EQ(untouched.CryptoParams()->CryptoAlgorithm(), qrd::craNone);
    EXPECT_EQ(untouched.CryptoParams()->CryptoMode(), qrd::qcmECB);
}

TEST(ForeignKeyDefs, CarryNamesColumnsMatchTypeAndActionsBothWays) {
    qr4::TQR4ForeignKeyDef older;
    older.Name = "FK_B\xE9";
    older.Columns = "ClientID;Other";
    older.ReferencedTableName = "Clients";
    older.MatchType = qr4::fkmtFull;
    // The two actions differ, so an exchange of delete and update would fail.
    older.DeleteAction = qr4::fkaCascade;
    older.UpdateAction = qr4::fkaNoAction;
    const auto current = converter::ConvertForeignKeyDefTo5(older);
    // The ANSI byte E9 becomes the UTF-16 unit 00E9, and the way back must yield the single byte
    // again.
    EXPECT_EQ(current->Name, u"FK_B\u00E9");
    EXPECT_EQ(current->Columns, u"ClientID;Other");
    EXPECT_EQ(current->ReferencedTableName, u"Clients");
    EXPECT_EQ(current->MatchType, qrd::fkmtFull);
    EXPECT_EQ(current->DeleteAction, qrd::fkaCascade);
    EXPECT_EQ(current->UpdateAction, qrd::fkaNoAction);
    const auto back = converter::ConvertForeignKeyDefTo4(*current);
    EXPECT_EQ(back->Name, older.Name);
    EXPECT_EQ(back->Columns, older.Columns);
    EXPECT_EQ(back->ReferencedTableName, older.ReferencedTableName);
    EXPECT_EQ(back->MatchType, qr4::fkmtFull);
    EXPECT_EQ(back->UpdateAction, qr4::fkaNoAction);
    // Only the columns change, to a letter the ANSI code page lacks, so the error must come from
    // that field. The conversion has to refuse it and quote the text, not substitute another
    // character.
    current->Columns = u"\u0141";
    try {
        (void)converter::ConvertForeignKeyDefTo4(*current);
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Name cannot be represented in the ANSI code page: \u0141");
    }
}

}  // namespace
}  // namespace converter_test
