// The sample databases hold what the converter's checks rely on: every public type,
// the gaps and the sequence of Bills, its foreign key, the compressed BLOBs and the
// secrets of the encrypted kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/tools/SampleDb.h"
#include "qr4/components/QR4Main.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// Builds sample databases of several kinds in a temporary folder and reads them back through the
// qr4 engine. Each such test calls MakeSampleDatabase on a path, then gives that path, and the
// password where there is one, to a SampleReader. The reader holds one open database and at most
// one table at a time, so what a test needs from a table must be read before the next one is
// opened. Secrets kept in files are compared byte by byte with the values the sample code reports.
std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database component on Path (opened) and a table component of it, components started.
class SampleReader {
public:
    explicit SampleReader(const std::string& Path, const std::string& Password = "") {
        // The table component finds its database by this name, so it has to match the one set in
        // Open. File name and password are set before the database opens, because opening is what
        // uses them.
        FDatabase.SetDatabaseName("SampleRead");
        FDatabase.SetDatabaseFileNameAnsi(Path);
        if (!Password.empty()) FDatabase.CryptoParams().SetPassword(Password);
        FDatabase.Open();
    }
    ~SampleReader() {
        // The table goes first, so that none is still attached when the database closes.
        FTable.reset();
        FDatabase.Close();
    }
    qr4::TQR4Table& Open(const std::string& Name) {
        // The assignment destroys the table of the previous call, so a reference returned earlier
        // dangles from here on.
        FTable = std::make_unique<qr4::TQR4Table>(nullptr);
        FTable->SetDatabaseName("SampleRead");
        FTable->SetTableName(Name);
        FTable->Open();
        return *FTable;
    }
    qr4::TQR4Database& Database() { return FDatabase; }

private:
    // Members are built in this order and destroyed in reverse: the engine is started before the
    // database component exists and released only after it is gone.
    qr4::TQR4ComponentsStartupGuard FStarted;
    qr4::TQR4Database FDatabase{nullptr};
    std::unique_ptr<qr4::TQR4Table> FTable;
};

class SampleDbTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    platform_test::TempFolder Folder;
};

TEST_F(SampleDbTest, KindsByName) {
    for (const TSampleKind kind : {TSampleKind::Plain, TSampleKind::Compressed, TSampleKind::EncryptedPassword,
                                   TSampleKind::EncryptedKey, TSampleKind::Big})
        EXPECT_EQ(SampleKindByName(SampleKindName(kind)), kind);
    // An unknown name gives nullopt, and the capital letter is enough to make this one unknown.
    EXPECT_EQ(SampleKindByName("Plain"), std::nullopt);
    // Compared as raw bytes: 0xE4 followed by 0x73 is not valid UTF-8, so the password must not
    // pass through a UTF-8 conversion.
    EXPECT_EQ(SamplePasswordAnsi(), std::string("\x50\xE4\x73\x73\x77\xF6\x72\x64\x80"));
}

TEST_F(SampleDbTest, PlainHoldsEveryTypeAndBillsWithGapsAndSequence) {
    const std::string path = Folder / "plain.qdb";
    MakeSampleDatabase(TSampleKind::Plain, path);
    SampleReader reader(path);
    std::vector<std::string> tables;
    reader.Database().GetTablesList(&tables);
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.front(), "Bills");
    EXPECT_EQ(tables.size(), 4u);

    qr4::TQR4Table& all = reader.Open("AllTypes");
    // Fatal, because the loops below index the definitions from 0 to 34.
    ASSERT_EQ(all.AdvFieldDefs().Count(), 35);
    std::vector<int> types, expected;
    for (int32_t i = 0; i < 35; ++i) {
        types.push_back(all.AdvFieldDefs()[i]->DataType);
        expected.push_back(i + 1);
    }
    // Sorting makes the check independent of the field order. Comparing with 1 to 35 finds a
    // missing and a doubled type alike: two 7s and no 8 would give 7, 7 where 7, 8 is expected.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, expected);  // aftChar .. aftWideMemo, each once
    EXPECT_EQ(all.RecordCount(), 4);
    EXPECT_EQ(all.IndexDefs().Count(), 3);
    int bounded = 0;
    for (int32_t i = 0; i < 35; ++i) {
        const qr4::TQR4AdvFieldDef& def = *all.AdvFieldDefs()[i];
        // A field counts only when it has a default, a minimum and a maximum together.
        if (!def.DefaultValue().IsNull() && !def.MinValue().IsNull() && !def.MaxValue().IsNull()) ++bounded;
    }
    EXPECT_EQ(bounded, 5);
    all.Close();

    qr4::TQR4Table& bills = reader.Open("Bills");
    std::vector<int32_t> ids;
    for (bills.First(); !bills.Eof(); bills.Next()) ids.push_back(bills.FieldByName(u"ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 5, 9}));
    // The sequence stands at 11: the next record gets 12.
    bills.Append();
    // ID is left unset, so its value has to come from the sequence. Going by the highest ID, 9,
    // would give 10 instead of 12.
    bills.FieldByName(u"ClientID")->SetAsInteger(1);
    bills.Post();
    EXPECT_EQ(bills.FieldByName(u"ID")->AsInteger(), 12);
    ASSERT_EQ(bills.ForeignKeyDefs().Count(), 1);
    const qr4::TQR4ForeignKeyDef& key = *bills.ForeignKeyDefs()[0];
    EXPECT_EQ(key.ReferencedTableName, "Clients");
    EXPECT_EQ(key.Columns, "ClientID");
    EXPECT_EQ(key.MatchType, qr4::fkmtFull);
    EXPECT_EQ(key.DeleteAction, qr4::fkaCascade);
    EXPECT_EQ(key.UpdateAction, qr4::fkaNoAction);
}

// Edges holds its values as stored: the day and a time of day before 1899-12-30, the
// upper half of AutoIncCardinal, Single NaNs with their payloads, and sequences that
// the engine drew for every record (the explicit row's value replacing its draw).
TEST_F(SampleDbTest, EdgesHoldsItsValuesAsStored) {
    const std::string path = Folder / "plain.qdb";
    MakeSampleDatabase(TSampleKind::Plain, path);
    SampleReader reader(path);
    qr4::TQR4Table& edges = reader.Open("Edges");
    std::vector<std::string> rows;
    for (edges.First(); !edges.Eof(); edges.Next()) {
        std::string row;
        for (const int32_t field : {1, 3, 4, 5, 6}) {
            qr4::TQR4Variant value;
            // The values are compared as bytes because a NaN is unequal even to itself, and a
            // comparison as numbers would say nothing about its payload.
            edges.GetFieldValue(value, field, false, true);
            const auto* bytes = static_cast<const uint8_t*>(value.pData());
            char cell[4];
            for (int32_t i = 0; i < value.DataSize(); ++i) {
                // Two digits and the terminating zero take three of the four characters.
                std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
                row += cell;
            }
            row += ' ';
        }
        rows.push_back(row);
    }
    // DT, AU32, F32, SEQ, NEG.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "0100000001000000 FFFFFF7F 0100C07F 01 FFFFFFFF ",
                        "55070A003A0F6501 00000080 0200C0FF 02 FEFFFFFF ",
                        "59950A00002E9302 FFFFFFFF 0100807F 03 FDFFFFFF ",
                        "59950A00FF5B2605 00000000 FFFFFF7F 04 FCFFFFFF ",
                        "5C950A00002E9302 01000000 0000807F 05 FBFFFFFF ",
                        "DBB93700FF5B2605 00286BEE 000080FF 7F 006CCA88 ",
                    }));
    // Six records made six draws. The last record stores 127 in SEQ, yet the counter stands at 6:
    // an explicit value does not move it. NEG counts down the same way to -6.
    EXPECT_EQ(edges.StoredAutoincValue("SEQ"), 6);
    EXPECT_EQ(edges.StoredAutoincValue("NEG"), -6);
}

TEST_F(SampleDbTest, EncryptedKindsHoldCompressedBlobs) {
    const std::string path = Folder / "password.qdb";
    MakeSampleDatabase(TSampleKind::EncryptedPassword, path);
    {
        SampleReader reader(path, SamplePasswordAnsi());
        EXPECT_EQ(reader.Database().CryptoParams().CryptoAlgorithm(), qr4::craRijndael_256);
        EXPECT_EQ(reader.Database().CryptoParams().CryptoMode(), qr4::qcmCBC);
        qr4::TQR4Table& blobs = reader.Open("Blobs");
        const qr4::TCompressionAlgorithm algorithms[] = {qr4::caZLIB, qr4::caBZIP, qr4::caPPM};
        // Column 0 precedes the three BLOB columns, hence the shift by one.
        for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(blobs.AdvFieldDefs()[i]->BlobCompressionAlgorithm, algorithms[i - 1]);
        std::vector<int64_t> sizes;
        for (blobs.First(); !blobs.Eof(); blobs.Next())
            sizes.push_back(blobs.CreateBlobStream(blobs.FieldByName(u"BPpm"), platform::bmRead)->Size());
        // These are the lengths of the contents, not of their compressed form, and they include an
        // empty BLOB.
        EXPECT_EQ(sizes, (std::vector<int64_t>{0, 1, 100 * 1024, 1024 * 1024}));
    }
    const std::string keyed = Folder / "key.qdb";
    MakeSampleDatabase(TSampleKind::EncryptedKey, keyed);
    // This kind also leaves its key and initialization vector in files whose names are derived
    // from the database's path.
    EXPECT_EQ(FileBytes(SampleKeyFileName(keyed)), SampleKey());
    EXPECT_EQ(FileBytes(SampleIVFileName(keyed)), SampleInitVector());
    EXPECT_EQ(SampleKey().size(), 16u);
    EXPECT_EQ(SampleInitVector().size(), 32u);
}

TEST_F(SampleDbTest, BigHoldsItsRecordsThenLater) {
    const std::string path = Folder / "big.qdb";
    TSampleOptions options;
    // A small count keeps the test quick and shows that the option is obeyed.
    options.Records = 50;
    options.Password = "secret";
    MakeSampleDatabase(TSampleKind::Big, path, options);
    SampleReader reader(path, "secret");
    std::vector<std::string> tables;
    reader.Database().GetTablesList(&tables);
    EXPECT_EQ(tables, (std::vector<std::string>{"Big", "Later"}));
    // The count is taken before the next line's Open replaces this table.
    EXPECT_EQ(reader.Open("Big").RecordCount(), 50);
    EXPECT_EQ(reader.Open("Later").RecordCount(), 3);
}

}  // namespace
}  // namespace converter
