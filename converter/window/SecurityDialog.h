// The security dialog's widgets over TFormSecurity: each control carries the component
// name of the dialog as its object name, hands the user's input to the form's commands
// and shows the form's state. Message boxes go through ErrorBox(), file dialogs through
// PickFileDialog().
#pragma once

#include <QDialog>
#include <functional>

#include "converter/core/Security.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace converter {

class THexGrid;

class TFormSecurityDialog : public QDialog, private TSecurityView {
    Q_OBJECT
public:
    explicit TFormSecurityDialog(QWidget* Parent = nullptr);
    ~TFormSecurityDialog() override;

    TFormSecurity& Form() { return FForm; }
    // The database label's text and tooltip (the tooltip is empty unless the text was cut).
    QString DatabaseLabel() const;
    QString DatabaseToolTip() const;

    // Escape and Cancel: closes with Rejected when the form allows it.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    // The close box: the form decides, and it keeps the dialog open.
    void closeEvent(QCloseEvent* Event) override;

private:
    void ShowError(const std::string& Text) override;
    bool PickFile(const TOpenDialogParams& Dialog, std::string& FileName) override;
    void ControlsChanged() override;

    void BuildControls();
    void BindControls();
    // Copies what the user typed into the form (an open cell edit ends first).
    void ReadControls();
    // Runs a command of the form on the controls' current contents, guarded.
    bool RunCommand(const std::function<void()>& Command);
    void FocusChanged(QWidget* Old, QWidget* Now);
    // The label above the controls: which database the values are for.
    void ShowDatabaseName();
    static constexpr int DatabaseLabelWidth = 420;

    TFormSecurity FForm;
    bool FMirroring = false;

    QCheckBox* IsInitVector;
    QLabel* Label14;
    THexGrid* InitVectorGrid;
    QLabel* Label6;
    QLineEdit* edInitVectorfile;
    QPushButton* Button3;
    QLabel* lbPassword;
    QLineEdit* tPassword;
    QLabel* lbKey;
    THexGrid* KeyGrid;
    QLabel* lbKeyFile;
    QLineEdit* edKeyfile;
    QPushButton* bnKeyFile;
    QLabel* lbDatabase;
    QPushButton* bnOk;
    QPushButton* bnCancel;
};

// Shows the one security dialog (made on first use as a child of Parent) modally for the
// current database (CurrentEngine) or the older one; true only when the database's
// crypto parameters were accepted.
bool RunSecurityDialog(QWidget* Parent, bool CurrentEngine, qrd::TQRDDatabase* Current, qr4::TQR4Database* Older);

}  // namespace converter
