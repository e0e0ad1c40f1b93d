// The security dialog without widgets, on real encrypted databases of both engines: the
// older ones are the sample kinds, the current ones carry the same secrets.
#include "converter/core/Security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "converter/tools/SampleDb.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "tests/platform/os/TempFolder.h"

namespace converter {
namespace {

// Takes the place of the widgets: error texts and file dialog requests are kept in the order they
// arrive, and PickedFile decides how the file dialog is answered. The tests compare these lists
// with what a click should have caused.
class TRecordingSecurityView : public TSecurityView {
public:
    std::vector<std::string> Boxes;
    std::vector<TOpenDialogParams> Dialogs;
    std::string PickedFile;  // empty: the file dialog is cancelled
    int Changes = 0;

    void ShowError(const std::string& Text) override { Boxes.push_back(Text); }
    // The request is recorded before the answer is decided, so a cancelled dialog counts too;
    // FileName is not touched on cancel.
    bool PickFile(const TOpenDialogParams& Dialog, std::string& FileName) override {
        Dialogs.push_back(Dialog);
        if (PickedFile.empty()) return false;
        FileName = PickedFile;
        return true;
    }
    void ControlsChanged() override { ++Changes; }
};

// The values index the name table in PathOf, so both must keep the same order.
enum TFixture { Password4, Key4, Password5, Key5 };

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Fills the cells from the first on, one byte a cell as two upper-case digits.
void FillGrid(TStringGridCells& Grid, const std::vector<uint8_t>& Bytes) {
    // The high half of a byte comes first: 0x5A gives 5 and then 10, written as "5A". Cells run
    // along a row of eight before the next row starts, so byte 9 lands in column 1 of row 1.
    static const char16_t Digits[] = u"0123456789ABCDEF";
    for (size_t i = 0; i < Bytes.size(); ++i)
        Grid.Cell(static_cast<int>(i % 8), static_cast<int>(i / 8)) =
            std::u16string{Digits[Bytes[i] >> 4], Digits[Bytes[i] & 15]};
}

bool GridEmpty(const TStringGridCells& Grid) {
    for (int row = 0; row < TStringGridCells::RowCount; ++row)
        for (int col = 0; col < TStringGridCells::ColCount; ++col)
            if (!Grid.Cell(col, row).empty()) return false;
    return true;
}

// The message an editor raises for a value it refuses.
std::string RefusalOf(const std::function<void()>& Call) {
    // An empty result means that the call raised nothing; exceptions of other types pass through
    // and fail the test.
    try {
        Call();
    } catch (const platform::Exception& e) {
        return platform::WideToUtf8(e.Message());
    }
    return "";
}

class SecurityTest : public ::testing::Test {
protected:
    // The encrypted databases, their key files and some bad files, made once.
    static void SetUpTestSuite() {
        // Must come first, because PathOf and File dereference this pointer. The suite shares the
        // folder, so tests should leave its files as they found them.
        Folder = new platform_test::TempFolder;
        MakeSampleDatabase(TSampleKind::EncryptedPassword, PathOf(Password4));
        MakeSampleDatabase(TSampleKind::EncryptedKey, PathOf(Key4));
        MakeCurrent(PathOf(Password5), [](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craRijndael_256);
            Crypto.SetCryptoMode(qrd::qcmCBC);
            Crypto.SetPassword(SamplePasswordAnsi());
        });
        // The same key and vector as in the older key database, which lets one pair of key and
        // vector files open both.
        MakeCurrent(PathOf(Key5), [](qrd::TQRDCryptoParamsEditor& Crypto) {
            Crypto.SetCryptoAlgorithm(qrd::craTwofish_128);
            Crypto.SetCryptoMode(qrd::qcmCFB);
            Crypto.SetKey(SampleKey().data(), static_cast<int32_t>(SampleKey().size()));
            Crypto.SetUseInitVector(true);
            Crypto.SetInitVector(SampleInitVector().data(), static_cast<int32_t>(SampleInitVector().size()));
        });
        // Both files are readable but too long: 60 bytes break the key limit of less than 56, and
        // 40 bytes are more than the current engine takes as a vector.
        WriteFile(File("long.key"), std::vector<uint8_t>(60, 0x11));
        WriteFile(File("long.iv"), std::vector<uint8_t>(40, 0x22));
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }

    static std::string File(const std::string& Name) { return *Folder / Name; }
    static std::string PathOf(TFixture Fixture) {
        // One name for each TFixture value, in the order of the enum.
        static const char* const Names[] = {"password.qdb", "key.qdb", "password5.qdb", "key5.qdb"};
        return File(Names[Fixture]);
    }
    // The sample's key and vector files serve the current database as well.
    static std::string KeyFile() { return SampleKeyFileName(PathOf(Key4)); }
    static std::string IVFile() { return SampleIVFileName(PathOf(Key4)); }

    // Crypto runs before CreateDatabase, since the new file is encrypted with the parameters set
    // at that moment.
    static void MakeCurrent(const std::string& Path, const std::function<void(qrd::TQRDCryptoParamsEditor&)>& Crypto) {
        qrd::TQRDDatabase db(nullptr);
        db.SetDatabaseName("SECURITY5");
        db.SetDatabaseFileName(platform::Utf8ToWide(Path));
        Crypto(*db.CryptoParams());
        db.CreateDatabase();
    }

    void SetUp() override { qr4::QR4ComponentsStartup(); }
    // The form goes before the databases it works on, and the component shutdown comes after the
    // older database is destroyed. The engine flag and the two database pointers live outside the
    // fixture, so they are reset here; otherwise the next test would start with pointers to
    // destroyed objects.
    void TearDown() override {
        Form.reset();
        Older.reset();
        Current.reset();
        IsCurrentEngine = false;
        CurrentDatabase = nullptr;
        OlderDatabase = nullptr;
        qr4::QR4ComponentsShutdown();
    }

    // A fresh database component on Fixture, set as the dialog's database, and a shown dialog.
    TFormSecurity& Show(TFixture Fixture) {
        // Destroys what the previous call made, in the same order as TearDown. A form reference
        // returned by an earlier Show is therefore dead once Show is called again.
        Form.reset();
        Older.reset();
        Current.reset();
        // Emptied so that Boxes and Dialogs hold only what the new form causes.
        View = TRecordingSecurityView();
        IsCurrentEngine = Fixture == Password5 || Fixture == Key5;
        if (IsCurrentEngine) {
            Current = std::make_unique<qrd::TQRDDatabase>(nullptr);
            Current->SetDatabaseName("DIALOG5");
            // Only a name and a file are set, no password or key: the dialog has to supply the
            // secret for the file to open.
            Current->SetDatabaseFileName(platform::Utf8ToWide(PathOf(Fixture)));
            CurrentDatabase = Current.get();
        } else {
            Older = std::make_unique<qr4::TQR4Database>(nullptr);
            Older->SetDatabaseName("DIALOG4");
            Older->SetDatabaseFileName(platform::Utf8ToWide(PathOf(Fixture)));
            OlderDatabase = Older.get();
        }
        Form = std::make_unique<TFormSecurity>(View);
        Form->Showing();
        return *Form;
    }
    // Reads the component of the engine in use, so it is valid only after Show.
    int32_t KeySize() const {
        return IsCurrentEngine ? Current->CryptoParams()->KeySize() : Older->CryptoParams().KeySize();
    }
    // Copies the full 32 bytes, whatever length was entered, which makes the padding visible to
    // the tests.
    std::vector<uint8_t> InitVector() const {
        const uint8_t* vector = IsCurrentEngine ? Current->CryptoParams()->GetInitVector() : Older->CryptoParams().GetInitVector();
        return {vector, vector + 32};
    }

    static platform_test::TempFolder* Folder;
    TRecordingSecurityView View;
    std::unique_ptr<qr4::TQR4Database> Older;
    std::unique_ptr<qrd::TQRDDatabase> Current;
    std::unique_ptr<TFormSecurity> Form;
};

platform_test::TempFolder* SecurityTest::Folder = nullptr;

TEST_F(SecurityTest, OkWritesTheValuesAndClosesOnlyWhenTheyOpenTheFile) {
    // The expected text is taken from the engine's own editor, given a vector of 40 bytes like the
    // one in long.iv, instead of being written out.
    const std::string refusedVector = RefusalOf([] {
        qrd::TQRDCryptoParamsEditor editor;
        const std::vector<uint8_t> vector(40, 0);
        editor.SetInitVector(vector.data(), 40);
    });
    // Guards the comparison further down: without it, an editor that raised nothing would give an
    // empty text as the expected box.
    ASSERT_NE(refusedVector.find("Native error: 11985"), std::string::npos);
    const std::string longKey =
        "Error setting Key, invalid KeySize = 60. KeySize should be >= 0 and < 56 - Native error: 10719";
    // Well formed but not the key of the sample, so a case where it fills the grid succeeds only
    // if the dialog does not use it.
    const std::vector<uint8_t> otherKey(16, 0x5A);

    // Input fills the form as a user would, Boxes lists the expected messages in order, and
    // Accepted tells whether the click may close the dialog. Check may be null.
    struct TCase {
        const char* Name;
        TFixture Fixture;
        std::function<void(TFormSecurity&)> Input;
        std::vector<std::string> Boxes;
        bool Accepted;
        // Further checks on the form after the click, with the key size before it.
        std::function<void(const TFormSecurity&, int32_t KeySizeBefore)> Check;
    };
    const auto passwordEmptied = [](const TFormSecurity& Form, int32_t) { EXPECT_TRUE(Form.tPassword.Empty()); };
    const auto typed = [](const char* Text) {
        return [Text](TFormSecurity& Form) { Form.tPassword.Assign(Text, std::strlen(Text)); };
    };
    // Sets the flag directly, without IsInitVectorClick, so the OK click has to read the field
    // itself.
    const auto keyAndVectorFiles = [](TFormSecurity& Form) {
        Form.IsInitVector = true;
        Form.edKeyfile = KeyFile();
        Form.edInitVectorfile = IVFile();
    };
    const auto keyAndVectorGrids = [](TFormSecurity& Form) {
        Form.IsInitVector = true;
        FillGrid(Form.KeyGrid, SampleKey());
        FillGrid(Form.InitVectorGrid, SampleInitVector());
    };
    const auto editsAndGridsEmpty = [](const TFormSecurity& Form, int32_t) {
        EXPECT_TRUE(Form.edKeyfile.empty());
        EXPECT_TRUE(Form.edInitVectorfile.empty());
        EXPECT_TRUE(GridEmpty(Form.KeyGrid));
        EXPECT_TRUE(GridEmpty(Form.InitVectorGrid));
    };
    // The number of boxes shows how far a click got. A missing key file gives two: the file is
    // reported, then the attempt to open the database fails. A key file of 60 bytes gives one, the
    // editor's refusal. A missing vector file is reported too, but the click can still succeed
    // with the values in the grid.
    const TCase Cases[] = {
        {"right password", Password4, typed(SamplePasswordUtf8), {}, true, passwordEmptied},
        {"wrong password", Password4, typed("wrong"), {"Incorrect password or initial vector !"}, false, passwordEmptied},
        {"password outside the code page", Password4, typed("\xC5\x81x"),
         {"The password holds characters outside the ANSI code page"}, false, passwordEmptied},
        {"password database with a filled key grid", Password4,
         [&](TFormSecurity& Form) {
             FillGrid(Form.KeyGrid, otherKey);
             typed(SamplePasswordUtf8)(Form);
         },
         {}, true,
         [this](const TFormSecurity& Form, int32_t Before) {
             // The unchanged size shows that the grid was not taken as a key, although it is wiped
             // all the same.
             EXPECT_EQ(KeySize(), Before);
             EXPECT_TRUE(GridEmpty(Form.KeyGrid));
         }},
        {"key and vector files", Key4, keyAndVectorFiles, {}, true, editsAndGridsEmpty},
        {"a key file wins over the grid", Key4,
         [&](TFormSecurity& Form) {
             // Both sources are filled at once; the file's key opens the database, so the grid's
             // key was not the one applied.
             keyAndVectorFiles(Form);
             FillGrid(Form.KeyGrid, otherKey);
         },
         {}, true, editsAndGridsEmpty},
        {"key and vector grids", Key4, keyAndVectorGrids, {}, true,
         [&](const TFormSecurity& Form, int32_t) {
             editsAndGridsEmpty(Form, 0);
             EXPECT_EQ(KeySize(), 16);
         }},
        {"missing key file", Key4, [](TFormSecurity& Form) { Form.edKeyfile = File("missing.key"); },
         {"Key file not found or corrupted", "Incorrect encrypt key or initial vector !"}, false,
         [](const TFormSecurity& Form, int32_t) { EXPECT_TRUE(Form.edKeyfile.empty()); }},
        {"key file too long", Key4, [](TFormSecurity& Form) { Form.edKeyfile = File("long.key"); }, {longKey}, false,
         [](const TFormSecurity& Form, int32_t) { EXPECT_TRUE(Form.edKeyfile.empty()); }},
        {"key grid with an empty first cell", Key4,
         [](TFormSecurity& Form) {
             FillGrid(Form.KeyGrid, SampleKey());
             // An empty first cell makes the dialog treat the whole grid as not filled in. The
             // other cells are ignored, the key size stays as it was, and the database fails to
             // open without a key.
             Form.KeyGrid.Cell(0, 0).clear();
         },
         {"Incorrect encrypt key or initial vector !"}, false,
         [this](const TFormSecurity&, int32_t Before) { EXPECT_EQ(KeySize(), Before); }},
        {"missing vector file, the grid used", Key4,
         [](TFormSecurity& Form) {
             Form.IsInitVector = true;
             Form.edKeyfile = KeyFile();
             Form.edInitVectorfile = File("missing.iv");
             FillGrid(Form.InitVectorGrid, SampleInitVector());
         },
         {"InitVector file not found or corrupted"}, true, editsAndGridsEmpty},
        {"short older vector is padded with zeros", Key4,
         [](TFormSecurity& Form) {
             Form.IsInitVector = true;
             Form.edKeyfile = KeyFile();
             // Single digits get a leading zero, so the three cells read 01, 2F and 0A.
             Form.InitVectorGrid.Cell(0, 0) = u"1";
             Form.InitVectorGrid.Cell(1, 0) = u"2F";
             Form.InitVectorGrid.Cell(2, 0) = u"A";
         },
         {"Incorrect encrypt key or initial vector !"}, false,
         [this](const TFormSecurity&, int32_t) {
             // Three bytes entered and 29 zeros after them make up the 32 bytes of the vector.
             std::vector<uint8_t> expected(32, 0);
             expected[0] = 0x01;
             expected[1] = 0x2F;
             expected[2] = 0x0A;
             EXPECT_EQ(InitVector(), expected);
         }},
        {"current: right password", Password5, typed(SamplePasswordUtf8), {}, true, passwordEmptied},
        {"current: wrong password", Password5, typed("wrong"), {"Incorrect password or initial vector !"}, false,
         passwordEmptied},
        {"current: key and vector files", Key5, keyAndVectorFiles, {}, true, editsAndGridsEmpty},
        {"current: key and vector grids", Key5, keyAndVectorGrids, {}, true, editsAndGridsEmpty},
        {"current: key file too long", Key5, [](TFormSecurity& Form) { Form.edKeyfile = File("long.key"); }, {longKey},
         false, nullptr},
        {"current: vector file too long", Key5,
         [](TFormSecurity& Form) {
             Form.IsInitVector = true;
             Form.edKeyfile = KeyFile();
             Form.edInitVectorfile = File("long.iv");
         },
         {refusedVector}, false,
         [](const TFormSecurity& Form, int32_t) { EXPECT_TRUE(Form.edInitVectorfile.empty()); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Each case gets a new form, view and database component, so no secret or message carries
        // over from the one before.
        TFormSecurity& form = Show(Case.Fixture);
        // Taken before Input and the click, as the reference for cases that must leave the key
        // alone.
        const int32_t keySizeBefore = KeySize();
        Case.Input(form);
        const bool closes = form.OkButtonClicked();
        EXPECT_EQ(View.Boxes, Case.Boxes);
        EXPECT_EQ(closes, Case.Accepted);
        EXPECT_EQ(form.ModalResult, Case.Accepted ? mrOk : mrNone);
        EXPECT_FALSE(form.bClose);
        // The password and the key grid are wiped whether the values were accepted or refused.
        EXPECT_TRUE(form.tPassword.Empty());
        EXPECT_TRUE(GridEmpty(form.KeyGrid));
        if (Case.Check) Case.Check(form, keySizeBefore);
        if (!Case.Accepted) {
            // After a refusal the form also declines to close when asked through FormClose, so the
            // user can try again.
            EXPECT_EQ(form.FormClose(), caNone);
        }
    }
}

// What the dialog shows: the password or the key controls, the vector controls with the
// check box, one source of each value at a time, and the file dialogs it asks for.
TEST_F(SecurityTest, ControlsFollowTheDatabaseTheCheckBoxAndTheSourceEntered) {
    TFormSecurity& byPassword = Show(Password4);
    EXPECT_TRUE(byPassword.Controls.PasswordVisible);
    EXPECT_FALSE(byPassword.Controls.KeyVisible);
    EXPECT_FALSE(byPassword.Controls.InitVectorEnabled);

    // This Show destroys the form behind byPassword; that reference must not be used from here on.
    TFormSecurity& form = Show(Key4);
    EXPECT_FALSE(form.Controls.PasswordVisible);
    EXPECT_TRUE(form.Controls.KeyVisible);
    // The flag changes first, because the click handler sets the controls from its current value.
    form.IsInitVector = true;
    form.IsInitVectorClick();
    EXPECT_TRUE(form.Controls.InitVectorEnabled);
    form.IsInitVector = false;
    form.IsInitVectorClick();
    EXPECT_FALSE(form.Controls.InitVectorEnabled);

    // Both sources of both values are filled directly, a state that the enter handlers would not
    // allow. Entering one source then has to clear the other and leave itself alone: the key grid
    // drops the key file name, and the key file edit empties the key grid.
    form.edKeyfile = "a.key";
    form.edInitVectorfile = "a.iv";
    FillGrid(form.KeyGrid, SampleKey());
    FillGrid(form.InitVectorGrid, SampleInitVector());
    form.KeyGridEnter();
    EXPECT_TRUE(form.edKeyfile.empty());
    EXPECT_FALSE(GridEmpty(form.KeyGrid));
    form.edKeyfileEnter();
    EXPECT_TRUE(GridEmpty(form.KeyGrid));
    form.InitVectorGridEnter();
    EXPECT_TRUE(form.edInitVectorfile.empty());
    EXPECT_FALSE(GridEmpty(form.InitVectorGrid));
    form.edInitVectorfileEnter();
    EXPECT_TRUE(GridEmpty(form.InitVectorGrid));

    // DialogFolder is not part of the fixture and TearDown does not reset it, so it is cleared
    // again below, once both dialogs have been asked for.
    DialogFolder = File("");
    View.PickedFile = "chosen.key";
    form.bnKeyFileClick();
    EXPECT_EQ(form.edKeyfile, "chosen.key");
    // An empty PickedFile cancels the second dialog. The vector file name was emptied above and
    // must stay empty, while the request itself is still recorded.
    View.PickedFile.clear();
    form.Button3Click();
    EXPECT_TRUE(form.edInitVectorfile.empty());
    DialogFolder.clear();
    ASSERT_EQ(View.Dialogs.size(), 2u);
    EXPECT_EQ(View.Dialogs[0].InitialDir, File(""));
    EXPECT_EQ(View.Dialogs[0].DefaultSuffix, "key");
    EXPECT_EQ(View.Dialogs[0].Filters, (std::vector<std::string>{"Key file (*.key)", "Any file (*)"}));
    EXPECT_EQ(View.Dialogs[1].DefaultSuffix, "iv");
    EXPECT_EQ(View.Dialogs[1].Filters, (std::vector<std::string>{"InitVector file (*.iv)", "Any file (*)"}));
}

// The close box never closes; Cancel closes with mrCancel and drops the secrets typed,
// keeping the controls that hold none.
TEST_F(SecurityTest, OnlyCancelAndAcceptedValuesClose) {
    TFormSecurity& form = Show(Key4);
    EXPECT_FALSE(form.CloseBoxClicked());
    EXPECT_EQ(form.ModalResult, mrNone);
    // Typed although this database uses a key: Cancel must wipe the password whichever controls
    // are visible.
    form.tPassword.Assign("typed", 5);
    FillGrid(form.KeyGrid, SampleKey());
    FillGrid(form.InitVectorGrid, SampleInitVector());
    form.edInitVectorfile = "kept.iv";
    EXPECT_TRUE(form.CancelButtonClicked());
    EXPECT_EQ(form.ModalResult, mrCancel);
    EXPECT_FALSE(form.bClose);
    EXPECT_TRUE(form.tPassword.Empty());
    EXPECT_TRUE(GridEmpty(form.KeyGrid));
    // Cancel leaves the vector grid and file name in place, whereas an OK click that is accepted
    // empties them.
    EXPECT_FALSE(GridEmpty(form.InitVectorGrid));
    EXPECT_EQ(form.edInitVectorfile, "kept.iv");
    // Showing the same form again must clear the old mrCancel, or the reopened dialog would
    // already carry a result.
    form.Showing();
    EXPECT_EQ(form.ModalResult, mrNone);
    EXPECT_FALSE(form.CloseBoxClicked());
}

// Without a database the dialog cannot ask anything: an error, never a crash.
TEST_F(SecurityTest, ADialogWithoutADatabaseRaises) {
    // Show is not used here because it would set a database; TearDown resets the flag.
    IsCurrentEngine = true;
    CurrentDatabase = nullptr;
    TRecordingSecurityView view;
    TFormSecurity form(view);
    EXPECT_THROW(form.Showing(), platform::Exception);
    // Showing lets the exception out, but the OK click turns the same problem into one error box
    // and stays open.
    EXPECT_FALSE(form.OkButtonClicked());
    EXPECT_EQ(view.Boxes, std::vector<std::string>{"The security dialog has no database"});
}

}  // namespace
}  // namespace converter
