/*
 * Runs a modal dialog whose widgets mirror the fields of FForm, which takes the decisions. A user
 * action passes through RunCommand: the controls are read into the form, then one of the form's
 * methods runs, and ControlsChanged writes the form's state back into the widgets. The controls
 * must be built before they are connected or mirrored. The database comes in through variables
 * outside the class, which RunSecurityDialog sets before the dialog is shown and ShowDatabaseName
 * reads.
 */
#include "converter/window/SecurityDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "converter/window/FileDialog.h"
#include "converter/window/HexGrid.h"
#include "converter/window/QtText.h"
#include "converter/window/SlotGuard.h"

namespace converter {

namespace {

// Whether Widget is Control or lies inside it.
bool Within(const QWidget* Control, const QWidget* Widget) {
    // isAncestorOf is false for the widget itself, hence the comparison. A null Widget is normal:
    // focusChanged passes one when the focus leaves or enters the application.
    return Widget != nullptr && (Widget == Control || Control->isAncestorOf(Widget));
}

template <class T>
T* Named(T* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

}  // namespace

// FForm receives the view while the control pointers are still unset, so the view's methods may
// touch the controls only after BuildControls.
TFormSecurityDialog::TFormSecurityDialog(QWidget* Parent) : QDialog(Parent), FForm(*this) {
    setObjectName(QStringLiteral("FormSecurity"));
    setWindowTitle(QStringLiteral("Security"));
    // CustomizeWindowHint drops the default title bar buttons, which leaves just the ones listed
    // here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    BuildControls();
    BindControls();
    ControlsChanged();
}

// FForm is destroyed before the base class deletes the child widgets, but QObject would cut the
// connection to qApp only after that.
TFormSecurityDialog::~TFormSecurityDialog() {
    // The children go after this class's part of the object: no focus change may reach it.
    disconnect(qApp, nullptr, this, nullptr);
}

// The widgets are children of the dialog, which deletes them; the inner layouts get their owner
// when they are added to the outer ones.
void TFormSecurityDialog::BuildControls() {
    IsInitVector = Named(new QCheckBox(QStringLiteral("Initial vector"), this), "IsInitVector");
    IsInitVector->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Label14 = Named(new QLabel(QStringLiteral("InitVector:"), this), "Label14");
    InitVectorGrid = Named(new THexGrid(this), "InitVectorGrid");
    Label6 = Named(new QLabel(QStringLiteral("InitVector file:"), this), "Label6");
    edInitVectorfile = Named(new QLineEdit(this), "edInitVectorfile");
    Button3 = Named(new QPushButton(QStringLiteral("..."), this), "Button3");
    lbPassword = Named(new QLabel(QStringLiteral("Password:"), this), "lbPassword");
    tPassword = Named(new QLineEdit(this), "tPassword");
    tPassword->setEchoMode(QLineEdit::Password);
    lbKey = Named(new QLabel(QStringLiteral("Key:"), this), "lbKey");
    KeyGrid = Named(new THexGrid(this), "KeyGrid");
    lbKeyFile = Named(new QLabel(QStringLiteral("Key file:"), this), "lbKeyFile");
    edKeyfile = Named(new QLineEdit(this), "edKeyfile");
    bnKeyFile = Named(new QPushButton(QStringLiteral("..."), this), "bnKeyFile");
    lbDatabase = Named(new QLabel(this), "lbDatabase");
    // The dialog's size follows its layout, so a free width would let a long path stretch the
    // whole dialog.
    lbDatabase->setFixedWidth(DatabaseLabelWidth);
    bnOk = Named(new QPushButton(QStringLiteral("OK"), this), "bnOk");
    bnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "bnCancel");
    bnOk->setDefault(true);
    for (QPushButton* browse : {Button3, bnKeyFile}) browse->setFixedWidth(32);

    auto* secrets = new QGridLayout;
    secrets->addWidget(lbPassword, 0, 0);
    secrets->addWidget(tPassword, 1, 0, 1, 2);
    secrets->addWidget(lbKey, 2, 0);
    secrets->addWidget(KeyGrid, 3, 0, 1, 2);
    secrets->addWidget(lbKeyFile, 4, 0);
    secrets->addWidget(edKeyfile, 5, 0);
    secrets->addWidget(bnKeyFile, 5, 1);
    // The empty last row takes the spare height, so the controls stay at the top when this pane is
    // the shorter one.
    secrets->setRowStretch(6, 1);

    auto* vector = new QGridLayout;
    vector->addWidget(IsInitVector, 0, 0);
    vector->addWidget(Label14, 2, 0);
    vector->addWidget(InitVectorGrid, 3, 0, 1, 2);
    vector->addWidget(Label6, 4, 0);
    vector->addWidget(edInitVectorfile, 5, 0);
    vector->addWidget(Button3, 5, 1);
    vector->setRowStretch(6, 1);

    auto* panes = new QHBoxLayout;
    panes->addLayout(secrets);
    panes->addSpacing(16);
    panes->addLayout(vector);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bnOk);
    buttons->addWidget(bnCancel);

    auto* all = new QVBoxLayout(this);
    all->addWidget(lbDatabase);
    all->addLayout(panes);
    all->addLayout(buttons);
    // The dialog follows the layout's size hint, so it shrinks or grows when ControlsChanged hides
    // or shows controls, and the user cannot resize it.
    all->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormSecurityDialog::BindControls() {
    // clicked comes from the user alone; toggled would also fire on the setChecked call in
    // ControlsChanged and run the command again.
    connect(IsInitVector, &QCheckBox::clicked, this, [this] { RunCommand([this] { FForm.IsInitVectorClick(); }); });
    connect(bnKeyFile, &QPushButton::clicked, this, [this] { RunCommand([this] { FForm.bnKeyFileClick(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { RunCommand([this] { FForm.Button3Click(); }); });
    // The dialog closes only when the form agrees. An exception skips done, so the dialog stays
    // open after the error box.
    connect(bnOk, &QPushButton::clicked, this, [this] {
        RunCommand([this] {
            if (FForm.OkButtonClicked()) done(QDialog::Accepted);
        });
    });
    connect(bnCancel, &QPushButton::clicked, this, &TFormSecurityDialog::reject);
    // This signal covers the whole application, so FocusChanged has to filter out what does not
    // concern these controls.
    connect(qApp, &QApplication::focusChanged, this, &TFormSecurityDialog::FocusChanged);
}

// Calls done directly instead of QDialog::reject, and only after the form's consent; a refusal or
// an exception leaves the dialog open.
void TFormSecurityDialog::reject() {
    RunCommand([this] {
        if (FForm.CancelButtonClicked()) done(QDialog::Rejected);
    });
}

QString TFormSecurityDialog::DatabaseLabel() const { return lbDatabase->text(); }

QString TFormSecurityDialog::DatabaseToolTip() const { return lbDatabase->toolTip(); }

void TFormSecurityDialog::ShowDatabaseName() {
    std::u16string name;
    if (IsCurrentEngine && CurrentDatabase != nullptr) name = CurrentDatabase->DatabaseFileName();
    if (!IsCurrentEngine && OlderDatabase != nullptr) name = OlderDatabase->DatabaseFileName();
    // The name is inserted last, so a "%1" inside a path stays plain text. Without a database the
    // name is empty and the label shows just the engine number, 5 or 4.
    const QString text =
        QStringLiteral("Quorandel %1 database: %2").arg(IsCurrentEngine ? 5 : 4).arg(WideToQString(name));
    // A long name is cut in the middle, so that both its folder's start and its file
    // name stay visible; the tooltip holds it whole.
    const QString shown = lbDatabase->fontMetrics().elidedText(text, Qt::ElideMiddle, DatabaseLabelWidth);
    lbDatabase->setText(shown);
    lbDatabase->setToolTip(shown == text ? QString() : text);
}

// The name is refreshed on each show because the same dialog object serves different databases.
void TFormSecurityDialog::showEvent(QShowEvent* Event) {
    ShowDatabaseName();
    QDialog::showEvent(Event);
    // Centers by subtracting half the dialog: with an available area of 1920 x 1040 at the origin
    // and a dialog of 460 x 300, (959, 519) - (229, 149) gives (730, 370).
    if (const QScreen* shown = screen()) move(shown->availableGeometry().center() - rect().center());
    RunCommand([this] { FForm.Showing(); });
}

void TFormSecurityDialog::closeEvent(QCloseEvent* Event) {
    // Stays false when the form's method throws, since RunCommand swallows the exception; the
    // close is then ignored.
    bool closes = false;
    RunCommand([&] { closes = FForm.CloseBoxClicked(); });
    if (!closes) {
        Event->ignore();
        return;
    }
    // The base closeEvent is not called, as it would go through reject and ask the form a second
    // time. The result for exec is therefore set here.
    setResult(QDialog::Rejected);
    Event->accept();
}

void TFormSecurityDialog::FocusChanged(QWidget* Old, QWidget* Now) {
    // Hiding or disabling a focused control in ControlsChanged moves the focus; such a move is not
    // the user's and must not run an Enter command.
    if (!isVisible() || FMirroring) return;
    const struct {
        QWidget* Control;
        void (TFormSecurity::*Enter)();
    } Sources[] = {
        {KeyGrid, &TFormSecurity::KeyGridEnter},
        {edKeyfile, &TFormSecurity::edKeyfileEnter},
        {InitVectorGrid, &TFormSecurity::InitVectorGridEnter},
        {edInitVectorfile, &TFormSecurity::edInitVectorfileEnter},
    };
    for (const auto& source : Sources) {
        // Only a move from outside counts as entering: going from a grid to the cell editor inside
        // it has both ends within the control and is skipped.
        if (Within(source.Control, Now) && !Within(source.Control, Old)) {
            const auto enter = source.Enter;
            RunCommand([this, enter] { (FForm.*enter)(); });
        }
    }
}

// Typing in the edits runs no handler, so the form learns of it only here. The reading lies inside
// the guard too: if it throws, Command does not run.
bool TFormSecurityDialog::RunCommand(const std::function<void()>& Command) {
    return RunGuarded(this, [&] {
        ReadControls();
        Command();
    });
}

void TFormSecurityDialog::ReadControls() {
    KeyGrid->CommitEditor();
    InitVectorGrid->CommitEditor();
    FForm.IsInitVector = IsInitVector->isChecked();
    KeyGrid->ReadCells(FForm.KeyGrid);
    InitVectorGrid->ReadCells(FForm.InitVectorGrid);
    FForm.edKeyfile = edKeyfile->text().toStdString();
    FForm.edInitVectorfile = edInitVectorfile->text().toStdString();
    // The array must live until Assign returns, because constData points into it. The size counts
    // UTF-8 bytes, not characters: "é" counts as 2.
    const QByteArray password = tPassword->text().toUtf8();
    FForm.tPassword.Assign(password.constData(), static_cast<size_t>(password.size()));
}

void TFormSecurityDialog::ShowError(const std::string& Text) {
    if (ErrorBox()) ErrorBox()(this, QString::fromStdString(Text));
}

// Without a picker the answer is false, as for a cancelled dialog, and FileName is left alone.
bool TFormSecurityDialog::PickFile(const TOpenDialogParams& Dialog, std::string& FileName) {
    return PickFileDialog() && PickFileDialog()(this, Dialog, FileName);
}

// Writes the form's state into the controls, with FMirroring set throughout so that FocusChanged
// ignores the moves this causes.
void TFormSecurityDialog::ControlsChanged() {
    FMirroring = true;
    const TSecurityControls& state = FForm.Controls;
    for (QWidget* control : std::initializer_list<QWidget*>{tPassword, lbPassword}) control->setVisible(state.PasswordVisible);
    for (QWidget* control : std::initializer_list<QWidget*>{lbKeyFile, lbKey, KeyGrid, bnKeyFile, edKeyfile})
        control->setVisible(state.KeyVisible);
    // IsInitVector is not in this list: it must stay enabled so that the user can switch the
    // vector on again.
    for (QWidget* control : std::initializer_list<QWidget*>{Label14, InitVectorGrid, edInitVectorfile, Label6, Button3})
        control->setEnabled(state.InitVectorEnabled);
    IsInitVector->setChecked(FForm.IsInitVector);
    KeyGrid->WriteCells(FForm.KeyGrid);
    InitVectorGrid->WriteCells(FForm.InitVectorGrid);
    const QString keyFile = QString::fromStdString(FForm.edKeyfile);
    // setText moves the cursor to the end and clears the undo history, so an unchanged text is
    // left untouched.
    if (edKeyfile->text() != keyFile) edKeyfile->setText(keyFile);
    const QString vectorFile = QString::fromStdString(FForm.edInitVectorfile);
    if (edInitVectorfile->text() != vectorFile) edInitVectorfile->setText(vectorFile);
    const QString password = QString::fromStdString(FForm.tPassword.Text());
    if (tPassword->text() != password) tPassword->setText(password);
    FMirroring = false;
}

// Sets only the pointer of the chosen engine; the other keeps its earlier value.
bool RunSecurityDialog(QWidget* Parent, bool CurrentEngine, qrd::TQRDDatabase* Current, qr4::TQR4Database* Older) {
    IsCurrentEngine = CurrentEngine;
    if (CurrentEngine)
        CurrentDatabase = Current;
    else
        OlderDatabase = Older;
    // The pointer becomes null when the parent deletes the dialog, and the next call makes a new
    // one. While the dialog lives, a different Parent has no effect.
    static QPointer<TFormSecurityDialog> FormSecurity;
    if (FormSecurity.isNull()) FormSecurity = new TFormSecurityDialog(Parent);
    return FormSecurity->exec() == QDialog::Accepted;
}

}  // namespace converter
