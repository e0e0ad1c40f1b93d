/*
 * Takes a password or key, with an optional init vector, puts them into the chosen database's
 * crypto editor and lets the database judge them. The globals select that database, so they must
 * be set before Showing and stay unchanged until the dialog has closed. OkButtonClicked goes
 * through bnOkClick to the Take steps, which clear bClose on failure, and CloseModal turns bClose
 * into the answer whether the dialog closes. OK and Cancel both empty the password edit and the
 * key grid, so a refused attempt has to be entered again.
 */
#include "converter/core/Security.h"


#include "converter/core/SecretInput.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

bool IsCurrentEngine = false;
qrd::TQRDDatabase* CurrentDatabase = nullptr;
qr4::TQR4Database* OlderDatabase = nullptr;
std::string DialogFolder;

namespace {

// The database the dialog works on, whichever engine it belongs to.
class TDialogDatabase {
public:
    TDialogDatabase() {
        // Only the pointer of the chosen engine is checked, and only here; the methods below
        // dereference it unchecked and read IsCurrentEngine afresh on each call.
        if (IsCurrentEngine ? CurrentDatabase == nullptr : OlderDatabase == nullptr)
            throw platform::EDatabaseError(u"The security dialog has no database");
    }
    bool ByPassword() const {
        return IsCurrentEngine ? CurrentDatabase->IsDatabaseEncryptedByPassword()
                               : OlderDatabase->IsDatabaseEncryptedByPassword();
    }
    bool ParamsValid() const {
        return IsCurrentEngine ? CurrentDatabase->IsCryptoParamsValid() : OlderDatabase->IsCryptoParamsValid();
    }
    void SetPassword(const std::string& Ansi) const {
        if (IsCurrentEngine)
            CurrentDatabase->CryptoParams()->SetPassword(Ansi);
        else
            OlderDatabase->CryptoParams().SetPassword(Ansi);
    }
    void SetUseInitVector() const {
        if (IsCurrentEngine)
            CurrentDatabase->CryptoParams()->SetUseInitVector(true);
        else
            OlderDatabase->CryptoParams().SetUseInitVector(true);
    }
    void SetKey(const uint8_t* Key, size_t Size) const {
        // The size is handed on as a signed 32-bit count: a plain cast of 0x80000000 would turn
        // negative, so larger sizes are cut to 0x7FFFFFFF.
        const int32_t size = Size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(Size);
        if (IsCurrentEngine)
            CurrentDatabase->CryptoParams()->SetKey(Key, size);
        else
            OlderDatabase->CryptoParams().SetKey(Key, size);
    }
    // The current editor takes the vector with its size; the older one always 32 bytes.
    void SetInitVector(const uint8_t* Vector, size_t Size) const {
        const int32_t size = Size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(Size);
        if (IsCurrentEngine)
            CurrentDatabase->CryptoParams()->SetInitVector(Vector, size);
        else
            SetOlderInitVector(OlderDatabase->CryptoParams(), Vector, Size);
    }
};

// Reads a named file into Buffer; false when it cannot be opened or read.
bool ReadNamedFile(const std::string& FileName, qrd::TQRDMemoryStream& Buffer) {
    try {
        ReadSecretFile(FileName, Buffer);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

const uint8_t* BufferData(const qrd::TQRDMemoryStream& Buffer) {
    // An empty stream still yields a valid address to go with its size of 0, so the receiver gets
    // a non-null pointer.
    static const uint8_t none = 0;
    return Buffer.StreamSize() > 0 ? Buffer.Buffer() : &none;
}

}  // namespace

void TFormSecurity::FormShow() {
    const bool byPassword = TDialogDatabase().ByPassword();
    Controls.PasswordVisible = byPassword;
    Controls.KeyVisible = !byPassword;
    FView.ControlsChanged();
}

void TFormSecurity::IsInitVectorClick() {
    Controls.InitVectorEnabled = IsInitVector;
    FView.ControlsChanged();
}

void TFormSecurity::KeyGridEnter() {
    // TakeValue prefers a file to the cells, so a name left here would make it ignore what is
    // typed; edKeyfileEnter does the reverse.
    edKeyfile.clear();
    FView.ControlsChanged();
}

void TFormSecurity::edKeyfileEnter() {
    ClearGrid(KeyGrid);
    FView.ControlsChanged();
}

void TFormSecurity::InitVectorGridEnter() {
    edInitVectorfile.clear();
    FView.ControlsChanged();
}

void TFormSecurity::edInitVectorfileEnter() {
    ClearGrid(InitVectorGrid);
    FView.ControlsChanged();
}

void TFormSecurity::bnKeyFileClick() {
    std::string name;
    if (!FView.PickFile({"", DialogFolder, "key", {"Key file (*.key)", "Any file (*)"}}, name)) return;
    edKeyfile = name;
    FView.ControlsChanged();
}

void TFormSecurity::Button3Click() {
    std::string name;
    if (!FView.PickFile({"", DialogFolder, "iv", {"InitVector file (*.iv)", "Any file (*)"}}, name)) return;
    edInitVectorfile = name;
    FView.ControlsChanged();
}

void TFormSecurity::bnOkClick() {
    // Approval is assumed first and withdrawn by whatever fails: TakePassword and TakeKey clear it
    // themselves, the handlers below do so for exceptions.
    bClose = true;
    try {
        const TDialogDatabase database;
        // The vector goes in first because TakePassword and TakeKey end by asking ParamsValid,
        // which has to judge the password or key together with it.
        if (IsInitVector) TakeInitVector();
        if (database.ByPassword())
            TakePassword();
        else
            TakeKey();
    } catch (const platform::Exception& e) {
        // A value the crypto editor refuses, or a database it cannot ask: the message,
        // and the dialog stays.
        FView.ShowError(platform::WideToUtf8(e.Message()));
        bClose = false;
    } catch (...) {
        bClose = false;
        EmptyInput();
        throw;
    }
    EmptyInput();
}

void TFormSecurity::bnCancelClick() {
    bClose = true;
    ModalResult = mrCancel;
    EmptyInput();
}

TCloseAction TFormSecurity::FormClose() {
    // An approval serves one close only, since reading it resets it. The close box does not set
    // bClose, so without a pending approval it gets caNone and the dialog stays.
    const TCloseAction action = bClose ? caHide : caNone;
    bClose = false;
    return action;
}

void TFormSecurity::Showing() {
    ModalResult = mrNone;
    FormShow();
}

bool TFormSecurity::OkButtonClicked() {
    ModalResult = mrOk;
    try {
        bnOkClick();
    } catch (...) {
        ModalResult = mrNone;
        throw;
    }
    return CloseModal();
}

bool TFormSecurity::CancelButtonClicked() {
    ModalResult = mrCancel;
    bnCancelClick();
    return CloseModal();
}

bool TFormSecurity::CloseBoxClicked() {
    ModalResult = mrCancel;
    return CloseModal();
}

bool TFormSecurity::CloseModal() {
    if (FormClose() == caHide) return true;
    // The button's result was stored before the outcome was known; a dialog that stays open must
    // not go on reporting mrOk or mrCancel.
    ModalResult = mrNone;
    return false;
}

void TFormSecurity::TakeValue(std::string& FileEdit, TStringGridCells& Grid, const char* FileError,
                              const std::function<void(const uint8_t* Data, size_t Size)>& Give) {
    if (!FileEdit.empty()) {
        // The name is copied and the edit emptied before the read, so a file that failed is not
        // tried again at the next OK.
        const std::string name = FileEdit;
        FileEdit.clear();
        qrd::TQRDMemoryStream buffer;
        buffer.SetWipeOnFree(true);
        if (ReadNamedFile(name, buffer)) {
            Give(BufferData(buffer), static_cast<size_t>(buffer.StreamSize()));
            return;
        }
        FView.ShowError(FileError);
    }
    // Reached without a file name or after an unreadable file. The first cell alone decides: when
    // it is empty the other cells are ignored, Give is not called and the editor keeps what it
    // had.
    if (Grid.Cell(0, 0).empty()) return;
    const TSecretBytes value = DecodeGrid(Grid);
    Give(value.Bytes().data(), value.Size());
    ClearGrid(Grid);
}

void TFormSecurity::TakeInitVector() {
    const TDialogDatabase database;
    database.SetUseInitVector();
    TakeValue(edInitVectorfile, InitVectorGrid, "InitVector file not found or corrupted",
              [&](const uint8_t* Data, size_t Size) { database.SetInitVector(Data, Size); });
}

void TFormSecurity::TakePassword() {
    const TDialogDatabase database;
    TSecretText ansi;
    if (!PasswordToAnsi(tPassword.Text(), ansi)) {
        FView.ShowError(PasswordOutsideAnsiText);
        bClose = false;
        return;
    }
    database.SetPassword(ansi.Text());
    if (!database.ParamsValid()) {
        FView.ShowError("Incorrect password or initial vector !");
        bClose = false;
    }
}

void TFormSecurity::TakeKey() {
    const TDialogDatabase database;
    TakeValue(edKeyfile, KeyGrid, "Key file not found or corrupted",
              [&](const uint8_t* Data, size_t Size) { database.SetKey(Data, Size); });
    // Asked even when TakeValue gave nothing, so a valid key already in the editor lets the dialog
    // close.
    if (!database.ParamsValid()) {
        FView.ShowError("Incorrect encrypt key or initial vector !");
        bClose = false;
    }
}

void TFormSecurity::EmptyInput() {
    // Secrets are not kept for the next showing.
    tPassword.Wipe();
    ClearGrid(KeyGrid);
    FView.ControlsChanged();
}

}  // namespace converter
