// The password and key dialog that the main window shows before it opens an encrypted
// database, without any widget: its controls' state and its commands. A screen binds it
// through TSecurityView; behaviour stays here.
//
// The dialog writes what the user gives into the database component's crypto editor and
// asks the component whether that opens the file; it closes only then, or on Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "converter/core/CommandLine.h"
#include "converter/core/MainView.h"
#include "converter/core/WorkGrids.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"

namespace converter {

// Set by the main window before the dialog is shown: which database the dialog works on.
extern bool IsCurrentEngine;
extern qrd::TQRDDatabase* CurrentDatabase;
extern qr4::TQR4Database* OlderDatabase;
// The initial folder of the dialog's file dialogs; nothing assigns it, and empty is the
// current directory.
extern std::string DialogFolder;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TCloseAction { caNone, caHide };

// What the dialog needs of a screen.
class TSecurityView {
public:
    virtual ~TSecurityView() = default;
    // A message box with the error icon and an OK button.
    virtual void ShowError(const std::string& Text) = 0;
    // An open-file dialog; true with FileName set when a file was chosen.
    virtual bool PickFile(const TOpenDialogParams& Dialog, std::string& FileName) = 0;
    // Texts, cells, visibility or enabled flags changed.
    virtual void ControlsChanged() = 0;
};

// Visibility and enabled flags of the controls that change.
struct TSecurityControls {
    // tPassword and lbPassword.
    bool PasswordVisible = false;
    // lbKey, KeyGrid, lbKeyFile, edKeyfile and bnKeyFile.
    bool KeyVisible = false;
    // Label14, InitVectorGrid, Label6, edInitVectorfile and Button3.
    bool InitVectorEnabled = false;
};

class TFormSecurity {
public:
    explicit TFormSecurity(TSecurityView& View) : FView(View) {}
    TFormSecurity(const TFormSecurity&) = delete;
    TFormSecurity& operator=(const TFormSecurity&) = delete;

    // ---- The form's events and the controls' handlers ----
    void FormShow();
    void IsInitVectorClick();
    void KeyGridEnter();
    void edKeyfileEnter();
    void InitVectorGridEnter();
    void edInitVectorfileEnter();
    void bnKeyFileClick();
    void Button3Click();
    void bnOkClick();
    void bnCancelClick();
    TCloseAction FormClose();

    // ---- The modal frame around them ----
    // The dialog is being shown: no result yet, then FormShow.
    void Showing();
    // OK (a button of the OK kind): ModalResult mrOk, bnOkClick, then the close step.
    // Answers whether the dialog closes; ModalResult is reset when it stays.
    bool OkButtonClicked();
    // Cancel (and Escape): ModalResult mrCancel, bnCancelClick, then the close step.
    bool CancelButtonClicked();
    // The window's close box: ModalResult mrCancel, then the close step.
    bool CloseBoxClicked();

    // ---- Controls' state ----
    bool IsInitVector = false;
    TStringGridCells KeyGrid, InitVectorGrid;
    std::string edKeyfile, edInitVectorfile;  // UTF-8 file names
    TSecretText tPassword;                    // UTF-8
    TSecurityControls Controls;

    // The approval to close, set by OK and Cancel.
    bool bClose = false;
    TModalResult ModalResult = mrNone;

private:
    bool CloseModal();
    // One value from its file or else, when the grid's first cell is filled, from its
    // grid: the file edit is emptied, an unreadable file shows FileError, a grid used is
    // cleared. Give takes the bytes.
    void TakeValue(std::string& FileEdit, TStringGridCells& Grid, const char* FileError,
                   const std::function<void(const uint8_t* Data, size_t Size)>& Give);
    // Steps 2 to 4 of bnOkClick.
    void TakeInitVector();
    void TakePassword();
    void TakeKey();
    // Empties the password edit and the key grid.
    void EmptyInput();

    TSecurityView& FView;
};

}  // namespace converter
