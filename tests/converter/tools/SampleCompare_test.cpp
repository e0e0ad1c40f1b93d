// The comparer on samples made by the sample tool: a sample equals itself and a copy of
// itself; a changed value and a changed definition are found and named.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// The plain sample is built once for the suite and shared by its tests, which use it as the
// unchanged side of a comparison. A test that needs to alter data works on a file from Copy,
// because a write to the shared sample would change what later tests compare against.
class SampleCompareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fatal assertion returns from this function, so no sample is made when the folder could
        // not be set up.
        ASSERT_TRUE(Folder().Valid());
        MakeSampleDatabase(TSampleKind::Plain, Sample());
    }
    // The function-local static is created on the first call and lives until the program ends.
    // Files therefore outlast the test that made them, and tests share one set of file names.
    static platform_test::TempFolder& Folder() {
        static platform_test::TempFolder folder;
        return folder;
    }
    static std::string Sample() { return Folder() / "plain.qdb"; }
    // A private copy of the sample.
    std::string Copy(const std::string& Name) {
        const std::string path = Folder() / Name;
        // Without overwrite_existing, copy_file would throw when the name is already taken in the
        // shared folder.
        std::filesystem::copy_file(Sample(), path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
};

TEST_F(SampleCompareTest, SampleEqualsItselfAndItsCopy) {
    const TCompareResult self = CompareDatabases({Sample()}, {Sample()});
    EXPECT_TRUE(self.Opened) << self.Difference;
    EXPECT_TRUE(self.Equal) << self.Difference;
    EXPECT_EQ(self.Tables, 4);
    // One addend for each table, 17 in all. Records are counted once per matched pair, not once
    // per side.
    EXPECT_EQ(self.Records, 4 + 4 + 3 + 6);
    const TCompareResult copy = CompareDatabases({Sample()}, {Copy("copy.qdb")});
    EXPECT_TRUE(copy.Equal) << copy.Difference;
}

// Runs Change on a table component of the database at Path (components started).
void ChangeTable(const std::string& Path, const std::string& Table,
                 const std::function<void(qr4::TQR4Table&)>& Change) {
    // Declared first so that it is destroyed last, after the database and table objects that need
    // the started components.
    qr4::TQR4ComponentsStartupGuard started;
    qr4::TQR4Database database(nullptr);
    database.SetDatabaseName("Changed");
    database.SetDatabaseFileNameAnsi(Path);
    database.Open();
    {
        // The inner block destroys the table before the database is closed. The table is handed to
        // Change unopened: changes to records open it themselves, while those that drop an index
        // or constraint or rename a field work on it closed.
        qr4::TQR4Table table(nullptr);
        table.SetDatabaseName("Changed");
        table.SetTableName(Table);
        // Set before Change runs, since Change may open the table at once.
        table.SetExclusive(true);
        Change(table);
    }
    database.Close();
}

// The typical row of AllTypes (its fourth record in primary-key order), in edit mode.
void EditTypicalRow(qr4::TQR4Table& Table) {
    Table.Open();
    // The index must be chosen before First, as it decides which record counts as the fourth.
    // Three Next calls then lead from record 1 to record 4.
    Table.SetIndexName("PK_AllTypes");
    Table.First();
    for (int i = 1; i < 4; ++i) Table.Next();
    // The record is left in edit mode, so the caller has to Post for its change to be stored.
    Table.Edit();
}

// One change to a copy of the sample, paired with the report it must cause. Change receives a
// closed table already bound to Table.
struct ChangeCase {
    const char* Name;
    const char* Table;
    std::function<void(qr4::TQR4Table&)> Change;
    const char* Difference;  // the start of the reported difference
};

TEST_F(SampleCompareTest, FirstChangedValueOrDefinitionIsReported) {
    const ChangeCase cases[] = {
        {"extended value in its last bit", "AllTypes",
         [](qr4::TQR4Table& t) {
             EditTypicalRow(t);
             qr4::TQR4Variant value(qr4::bftExtended);
             // Field numbers 21 here and 30 in the BLOB case must stay in step with FExtended and
             // FBlob in the expected texts; a field inserted before them in AllTypes would shift
             // both.
             t.GetFieldValue(value, 21, false, true);
             uint8_t raw[10];
             std::memcpy(raw, value.pData(), 10);
             // The 80-bit extended value is stored low byte first, so this flips the lowest bit of
             // the mantissa. Working on raw bytes avoids any rounding that could lose so small a
             // change. The reported offset is 2, not 0, because the compared form has two bytes in
             // front of the data.
             raw[0] ^= 1;
             value.SetData(raw, 10, qr4::bftExtended, true);
             t.SetFieldValue(value, 21, false);
             t.Post();
         },
         "table AllTypes, record #4, field FExtended: differs at byte 2: "},
        {"one byte of a BLOB", "AllTypes",
         [](qr4::TQR4Table& t) {
             EditTypicalRow(t);
             qr4::TQR4Variant value;
             t.GetFieldValue(value, 30, false, true);
             // Changes the variant's own buffer in place, so the BLOB must hold at least 300
             // bytes. Index 299 is reported as byte 301, again two further on.
             static_cast<uint8_t*>(value.pData())[299] ^= 0x80;
             t.SetFieldValue(value, 30, false);
             t.Post();
         },
         "table AllTypes, record #4, field FBlob: differs at byte 301: "},
        {"NULL in place of a value", "Clients",
         [](qr4::TQR4Table& t) {
             t.Open();
             t.Last();
             t.Edit();
             // A value and a NULL already part at their first byte: the expected text has 56 on
             // the value side and 4E on the NULL side, hence byte 0.
             t.FieldByName(u"Name")->Clear();
             t.Post();
         },
         "table Clients, record #3, field Name: differs at byte 0: 5603436964 / 4E"},
        {"a record more", "Clients",
         [](qr4::TQR4Table& t) {
             t.Open();
             t.Append();
             // Clients has three records in the sample, so the new one is #4 and has no partner in
             // the first database.
             t.FieldByName(u"ID")->SetAsInteger(4);
             t.Post();
         },
         "table Clients: record #4 exists only in the second database"},
        {"an index less", "AllTypes", [](qr4::TQR4Table& t) { t.DeleteIndex("IX_AllTypes_Two"); },
         "table AllTypes: index count 3 / 2"},
        {"a foreign key less", "Bills", [](qr4::TQR4Table& t) { t.DeleteConstraint("FK_Bills_Clients"); },
         "table Bills: foreign key count 1 / 0"},
        {"a field renamed", "Clients", [](qr4::TQR4Table& t) { t.RenameField("Name", "Title"); },
         "table Clients: field Name: name Name / Title"},
        {"a sequence moved on", "Bills",
         [](qr4::TQR4Table& t) {
             t.Open();
             // The sample's sequence stands at 11, so 12 is the smallest step forward. No record
             // is added, which leaves the sequence as the only difference.
             t.SetLastAutoincValue(12, "ID");
         },
         "table Bills: field ID: sequence 11 / 12"},
    };
    int n = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a fresh copy, changed1.qdb to changed8.qdb, so no change can hide
        // behind an earlier one.
        const std::string copy = Copy("changed" + std::to_string(++n) + ".qdb");
        ChangeTable(copy, c.Table, c.Change);
        const TCompareResult result = CompareDatabases({Sample()}, {copy});
        EXPECT_TRUE(result.Opened) << result.Difference;
        EXPECT_FALSE(result.Equal);
        // rfind with position 0 can match only at the start, so the result is 0 when Difference
        // begins with the expected text and npos otherwise. The full text follows in the failure
        // message.
        EXPECT_EQ(result.Difference.rfind(c.Difference, 0), 0u) << result.Difference;
    }
}

TEST_F(SampleCompareTest, SecretsOpenEncryptedSamples) {
    const std::string byPassword = Folder() / "password.qdb";
    const std::string byKey = Folder() / "key.qdb";
    MakeSampleDatabase(TSampleKind::EncryptedPassword, byPassword);
    MakeSampleDatabase(TSampleKind::EncryptedKey, byKey);
    EXPECT_TRUE(IsCurrentFormatFile(byPassword) == false);

    // The two files are encrypted by different means, yet must compare equal, so the comparison
    // has to rest on decrypted content. The second source leaves the password empty and names its
    // key and IV files instead.
    const TCompareResult right = CompareDatabases({byPassword, SamplePasswordAnsi()},
                                                  {byKey, "", SampleKeyFileName(byKey), SampleIVFileName(byKey)});
    EXPECT_TRUE(right.Equal) << right.Difference;
    EXPECT_EQ(right.Tables, 5);
    const TCompareResult wrong = CompareDatabases({byPassword, "wrong"}, {Sample()});
    EXPECT_FALSE(wrong.Opened);
    // The whole text is matched, including the engine's own message and native error number, so a
    // change of wording there fails this test.
    EXPECT_EQ(wrong.Difference, "cannot open " + byPassword +
                                    ": Database open error: Error opening database file '" + byPassword +
                                    "', invalid encryption key - Native error: 10712");
    // Differing table sets are reported as two complete name lists, here with Blobs on the second
    // side only.
    const TCompareResult plainAgainstCompressed =
        CompareDatabases({Sample()}, {byPassword, SamplePasswordAnsi()});
    EXPECT_EQ(plainAgainstCompressed.Difference, "tables AllTypes,Bills,Clients,Edges / AllTypes,Bills,Blobs,Clients,Edges");
}

// The same small table made in a database of each format: the comparer's two readers
// must give the same form of every definition and value.
void MakeOlderPriceTable(const std::string& Path) {
    // Must outlive the database and table below, as in ChangeTable.
    qr4::TQR4ComponentsStartupGuard started;
    qr4::TQR4Database database(nullptr);
    database.SetDatabaseName("OlderPrices");
    database.SetDatabaseFileNameAnsi(Path);
    database.CreateDatabase();
    // Covers both outcomes of CreateDatabase, connected or not, so that the table is always
    // created on an open database.
    if (!database.Connected()) database.Open();
    {
        qr4::TQR4Table table(nullptr);
        table.SetDatabaseName("OlderPrices");
        table.SetTableName("Prices");
        table.AdvFieldDefs().Add("ID", qr4::aftInteger, 0, true);
        table.AdvFieldDefs().Add("Name", qr4::aftString, 30);
        table.AdvFieldDefs().Add("Label", qr4::aftWideString, 10);
        qr4::TQR4AdvFieldDef* price = table.AdvFieldDefs().Add("Price", qr4::aftCurrency);
        // Gives the empty default its currency type before the amount is put in.
        price->DefaultValue().Clear(qr4::bftCurrency);
        price->DefaultValue().SetAsCurrency(1.5);
        qr4::TQR4AdvFieldDef* photo = table.AdvFieldDefs().Add("Photo", qr4::aftBlob);
        photo->BlobCompressionAlgorithm = qr4::caZLIB;
        photo->BlobCompressionMode = 6;
        table.IndexDefs().Add(u"PK_Prices", u"ID", {platform::ixPrimary, platform::ixUnique});
        table.CreateTable();
        table.Open();
        for (int32_t id = 1; id <= 3; ++id) {
            table.Append();
            table.FieldByName(u"ID")->SetAsInteger(id);
            // Record 2 gets nothing but its ID, so the comparison also covers fields that were
            // never assigned.
            if (id != 2) {
                // Gives "café x" for record 1 and "café xxx" for record 3: a non-ASCII letter and
                // differing lengths in a narrow string field.
                table.FieldByName(u"Name")->SetAsString(u"caf\u00E9 " + std::u16string(id, u'x'));
                // This character lies outside the basic plane and takes two UTF-16 units, which
                // tests surrogate pairs in the wide field.
                table.FieldByName(u"Label")->SetAsString(u"\U0001F600");
                // 2.25 and 6.75 are exact both in binary and in currency, so rounding cannot make
                // the two formats differ.
                table.FieldByName(u"Price")->SetAsFloat(id * 2.25);
                table.FieldByName(u"Photo")->SetAsString(u"photo");
            }
            table.Post();
        }
        table.Close();
    }
    database.Close();
}

// Definitions, default, compression settings and rows mirror MakeOlderPriceTable. Any change to
// one function must be made in the other, or the cross-format test fails for a reason that has
// nothing to do with the comparer.
void MakeCurrentPriceTable(const std::string& Path) {
    qrd::TQRDDatabase database(nullptr);
    database.SetDatabaseName("CurrentPrices");
    database.SetDatabaseFileNameAnsi(Path);
    database.CreateDatabase();
    if (!database.Connected()) database.Open();
    {
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName("CurrentPrices");
        table.SetTableName(u"Prices");
        table.AdvFieldDefs()->Add(u"ID", qrd::aftInteger, 0, true);
        table.AdvFieldDefs()->Add(u"Name", qrd::aftString, 30, false);
        table.AdvFieldDefs()->Add(u"Label", qrd::aftWideString, 10, false);
        qrd::TQRDAdvFieldDef* price = table.AdvFieldDefs()->Add(u"Price", qrd::aftCurrency, 0, false);
        price->DefaultValue().Clear(qrd::bftCurrency);
        price->DefaultValue().SetAsCurrency(1.5);
        qrd::TQRDAdvFieldDef* photo = table.AdvFieldDefs()->Add(u"Photo", qrd::aftBlob, 0, false);
        photo->BlobCompressionAlgorithm = qrd::caZLIB;
        photo->BlobCompressionMode = 6;
        table.IndexDefs().Add(u"PK_Prices", u"ID", {platform::ixPrimary, platform::ixUnique});
        table.CreateTable();
        table.Open();
        for (int32_t id = 1; id <= 3; ++id) {
            table.Append();
            table.FieldByName(u"ID")->SetAsInteger(id);
            if (id != 2) {
                table.FieldByName(u"Name")->SetAsString(u"caf\u00E9 " + std::u16string(id, u'x'));
                table.FieldByName(u"Label")->SetAsString(u"\U0001F600");
                table.FieldByName(u"Price")->SetAsFloat(id * 2.25);
                table.FieldByName(u"Photo")->SetAsString(u"photo");
            }
            table.Post();
        }
        table.Close();
    }
    database.Close();
}

TEST_F(SampleCompareTest, SameTableInBothFormatsComparesEqual) {
    const std::string older = Folder() / "prices4.qdb";
    const std::string current = Folder() / "prices6.qdb";
    MakeOlderPriceTable(older);
    MakeCurrentPriceTable(current);
    // These two checks prove that the files really differ in format; otherwise the comparison
    // below could pass with a single reader doing both sides.
    EXPECT_FALSE(IsCurrentFormatFile(older));
    EXPECT_TRUE(IsCurrentFormatFile(current));
    const TCompareResult result = CompareDatabases({older}, {current});
    EXPECT_TRUE(result.Opened) << result.Difference;
    EXPECT_TRUE(result.Equal) << result.Difference;
    EXPECT_EQ(result.Records, 3);
    // The same file on both sides exercises the current-format reader alone, which helps tell its
    // failures from a mismatch between formats.
    const TCompareResult back = CompareDatabases({current}, {current});
    EXPECT_TRUE(back.Equal) << back.Difference;
}

}  // namespace
}  // namespace converter
