/*
 * Builds the two-pane converter window and keeps it in step with a core object it holds only by
 * pointer. User input goes one way: a widget signal runs a lambda, which passes through Guarded to
 * a TfmMain method or field. State comes back when ControlsChanged copies the core's fields into
 * the widgets, with FMirroring raised so that the signals this causes are not taken for input. The
 * constructor connects the widgets while FForm is still null, so commands do nothing until SetForm
 * supplies the core. A close runs the core's exit command first and goes through once
 * CloseRequested has been called.
 */
#include "converter/window/uMainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "converter/core/uMain.h"
#include "converter/window/DBGrid.h"
#include "converter/window/DBNavigator.h"
#include "converter/window/FileDialog.h"
#include "converter/window/QtText.h"
#include "converter/window/SecurityDialog.h"
#include "converter/window/SlotGuard.h"
#include "platform/db/DataSource.h"
#include "platform/text/CodePage.h"

namespace converter {

namespace {

// The length is passed on, so a text with an embedded zero byte is converted whole.
QString FromUtf8(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }

QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* button = new QPushButton(Caption, Parent);
    button->setObjectName(QString::fromLatin1(Name));
    return button;
}

// An equal text is left alone because setText moves the cursor to the end and clears the undo
// history, which would disturb a user editing the middle of a path.
void SetTextIfChanged(QLineEdit& Edit, const QString& Text) {
    if (Edit.text() != Text) Edit.setText(Text);
}

}  // namespace

// A table list whose check boxes say which tables a conversion takes, and whose one
// selected item is the table the grid shows. It reports the user's clicks: a mouse
// click on an item (but not one that only toggled its check box), whether or not it
// changed the selection, and a key that changed the selection.
class TListBox : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Empty until BindCommands sets it, so both handlers test it before the call.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override {
        // Item and check state are taken before the base class handles the release, since that is
        // where a check box toggles. A click on the box of a checked item finds Checked before and
        // Unchecked after, so nothing is reported; a click on its text leaves the two equal and
        // is. A click below the last item has no item and is not reported.
        QListWidgetItem* item = itemAt(Event->position().toPoint());
        const Qt::CheckState before = item != nullptr ? item->checkState() : Qt::Unchecked;
        QListWidget::mouseReleaseEvent(Event);
        if (OnClick && item != nullptr && item->checkState() == before) OnClick();
    }
    void keyPressEvent(QKeyEvent* Event) override {
        // An arrow key that moves to another item changes this list and is reported; one pressed
        // at the end of the table list leaves it equal and is not.
        const QList<QListWidgetItem*> before = selectedItems();
        QListWidget::keyPressEvent(Event);
        if (OnClick && selectedItems() != before) OnClick();
    }
};

// The widgets must exist before BindCommands, which connects to the pointers that BuildPane and
// BuildBottomPanel fill in. The data sources get their datasets later, in SetForm.
TfmMainWindow::TfmMainWindow(QWidget* Parent)
    : QMainWindow(Parent),
      ds4(std::make_unique<platform::TDataSource>(nullptr)),
      ds5(std::make_unique<platform::TDataSource>(nullptr)) {
    setObjectName(QStringLiteral("fmMain"));
    ds4->SetName(u"ds4");
    ds5->SetName(u"ds5");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* panes = new QHBoxLayout();
    panes->addWidget(BuildPane(FPane4, QStringLiteral("QRD 4 file:"), QStringLiteral("4"), QStringLiteral("1")), 1);
    panes->addWidget(BuildPane(FPane5, QStringLiteral("QRD 5 file:"), QStringLiteral("5"), QStringLiteral("2")), 1);
    layout->addLayout(panes, 1);
    layout->addWidget(BuildBottomPanel());
    setCentralWidget(central);
    resize(1100, 720);
    BindCommands();
    // The captions follow the rows: a table opened, closed, or its records counted again.
    for (const TPane* pane : {&FPane4, &FPane5}) {
        // FForm is tested at each call, because the models exist before SetForm and outlast the
        // clearing of FForm in the destructor.
        const auto follow = [this] {
            if (FForm != nullptr && !FForm->Busy()) MirrorGrids();
        };
        connect(&pane->Grid->Model(), &QAbstractItemModel::modelReset, this, follow);
        connect(&pane->Grid->Model(), &QAbstractItemModel::rowsInserted, this, follow);
        connect(&pane->Grid->Model(), &QAbstractItemModel::rowsRemoved, this, follow);
        connect(&pane->Grid->Model(), &TDataSetModel::ActiveChanged, this, follow);
    }
}

TfmMainWindow::~TfmMainWindow() {
    // Dropped first, so that a model signal raised while the sources go finds no core to ask. The
    // widgets are still alive here; the base class deletes them after this body.
    FForm = nullptr;
    // The sources go before the widgets whose links follow them.
    ds4.reset();
    ds5.reset();
}

// Fills Pane with widgets owned through Qt's parent chain and returns their container. Number goes
// into the names of the edit, button and list, GridNumber into those of the caption, grid and
// navigator: "4" and "1" give eDB4File and lb4Tables, but DBGrid1 and DBNavigator1.
QWidget* TfmMainWindow::BuildPane(TPane& Pane, const QString& Label, const QString& Number,
                                  const QString& GridNumber) {
    auto* pane = new QWidget(this);
    auto* layout = new QGridLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(Label, pane), 0, 0);
    Pane.File = new QLineEdit(pane);
    Pane.File->setObjectName(QStringLiteral("eDB%1File").arg(Number));
    layout->addWidget(Pane.File, 0, 1);
    Pane.Browse = new QPushButton(QStringLiteral("..."), pane);
    Pane.Browse->setObjectName(QStringLiteral("bn%1Browse").arg(Number));
    layout->addWidget(Pane.Browse, 0, 2);
    Pane.Tables = new TListBox(pane);
    Pane.Tables->setObjectName(QStringLiteral("lb%1Tables").arg(Number));
    Pane.Tables->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(Pane.Tables, 1, 0, 1, 3);
    Pane.Caption = new QLabel(pane);
    Pane.Caption->setObjectName(QStringLiteral("lGrid%1Caption").arg(GridNumber));
    layout->addWidget(Pane.Caption, 2, 0, 1, 3);
    Pane.Grid = new TDBGrid(pane);
    Pane.Grid->setObjectName(QStringLiteral("DBGrid%1").arg(GridNumber));
    layout->addWidget(Pane.Grid, 3, 0, 1, 3);
    Pane.Navigator = new TDBNavigator(pane);
    Pane.Navigator->setObjectName(QStringLiteral("DBNavigator%1").arg(GridNumber));
    layout->addWidget(Pane.Navigator, 4, 0, 1, 3);
    // The table list and the grid share the height 1 to 3, while the other rows keep what they
    // need. Extra width goes to the column of the file edit.
    layout->setRowStretch(1, 1);
    layout->setRowStretch(3, 3);
    layout->setColumnStretch(1, 1);
    return pane;
}

QWidget* TfmMainWindow::BuildBottomPanel() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout();
    bn4OpenClose = NewButton(panel, "bn4OpenClose", QStringLiteral("QRD4 Open"));
    bn5BetaOpenClose = NewButton(panel, "bn5BetaOpenClose", QStringLiteral("QRD5 Open"));
    bn4To5Beta = NewButton(panel, "bn4To5Beta", QStringLiteral("Quorandel 4 => 5"));
    bn5BetaTo4 = NewButton(panel, "bn5BetaTo4", QStringLiteral("Quorandel 5 => 4"));
    cbTransactions = new QCheckBox(QStringLiteral("Use Transactions"), panel);
    cbTransactions->setObjectName(QStringLiteral("cbTransactions"));
    // Set before BindCommands connects the box, so this start value does not reach the core;
    // ControlsChanged later shows the core's own.
    cbTransactions->setChecked(true);
    bnExit = NewButton(panel, "bnExit", QStringLiteral("Exit"));
    // The element type is spelled out because the pointers are of two classes, from which no
    // common type would be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{bn4OpenClose, bn5BetaOpenClose, bn4To5Beta, bn5BetaTo4,
                                                           cbTransactions})
        buttons->addWidget(widget);
    buttons->addStretch(1);
    buttons->addWidget(bnExit);
    layout->addLayout(buttons);
    gIndicator = new QProgressBar(panel);
    gIndicator->setObjectName(QStringLiteral("gIndicator"));
    // The core's gIndicator is shown unscaled, so it has to lie within 0 to 100; QProgressBar
    // ignores a value outside its range.
    gIndicator->setRange(0, 100);
    gIndicator->setValue(0);
    layout->addWidget(gIndicator);
    reLog = new QPlainTextEdit(panel);
    reLog->setObjectName(QStringLiteral("reLog"));
    reLog->setReadOnly(true);
    reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reLog->setMinimumHeight(140);
    layout->addWidget(reLog);
    return panel;
}

// Connects every handler once, for the life of the window. The handlers capture the window and not
// a core, and FForm is looked up when they run, so SetForm can change the core without connecting
// anew.
void TfmMainWindow::BindCommands() {
    const auto click = [this](QPushButton* Button, void (TfmMain::*Command)()) {
        connect(Button, &QPushButton::clicked, this, [this, Command] { Guarded([Command](TfmMain& f) { (f.*Command)(); }); });
    };
    click(FPane4.Browse, &TfmMain::bn4BrowseClick);
    click(FPane5.Browse, &TfmMain::bn5BrowseClick);
    click(bn4OpenClose, &TfmMain::bn4OpenCloseClick);
    click(bn5BetaOpenClose, &TfmMain::bn5BetaOpenCloseClick);
    click(bn4To5Beta, &TfmMain::bn4To5BetaClick);
    click(bn5BetaTo4, &TfmMain::bn5BetaTo4Click);
    click(bnExit, &TfmMain::bnExitClick);
    // textEdited comes from the user's editing and not from setText, so a path mirrored into the
    // edit does not return here and no FMirroring test is needed.
    connect(FPane4.File, &QLineEdit::textEdited, this,
            [this](const QString& Text) { Guarded([&](TfmMain& f) { f.eDB4FileEdited(Text.toStdString()); }); });
    connect(FPane5.File, &QLineEdit::textEdited, this,
            [this](const QString& Text) { Guarded([&](TfmMain& f) { f.eDB5File = Text.toStdString(); }); });
    connect(FPane4.File, &QLineEdit::returnPressed, this, [this] { Guarded([](TfmMain& f) { f.eDB4FileEnter(); }); });
    connect(FPane5.File, &QLineEdit::returnPressed, this, [this] { Guarded([](TfmMain& f) { f.eDB5FileEnter(); }); });
    // Unlike textEdited, toggled is also emitted by setChecked, hence the test.
    connect(cbTransactions, &QCheckBox::toggled, this, [this](bool Checked) {
        if (!FMirroring) Guarded([&](TfmMain& f) { f.cbTransactions = Checked; });
    });
    // The row must be in Shown before the click method runs, as that method takes no argument. It
    // is -1 when the list has no current item.
    FPane4.Tables->OnClick = [this] {
        Guarded([this](TfmMain& f) {
            f.lb4Tables.Shown = FPane4.Tables->currentRow();
            f.lb4TablesClick();
        });
    };
    FPane5.Tables->OnClick = [this] {
        Guarded([this](TfmMain& f) {
            f.lb5Tables.Shown = FPane5.Tables->currentRow();
            f.lb5TablesClick();
        });
    };
    // A check box toggled: the tables a conversion takes.
    connect(FPane4.Tables, &QListWidget::itemChanged, this, [this] {
        // itemChanged also fires while MirrorList sets check states; reading the boxes then would
        // overwrite Selected before all of it had been shown.
        if (!FMirroring) Guarded([this](TfmMain& f) { TakeChecks(*FPane4.Tables, f.lb4Tables); });
    });
    connect(FPane5.Tables, &QListWidget::itemChanged, this, [this] {
        if (!FMirroring) Guarded([this](TfmMain& f) { TakeChecks(*FPane5.Tables, f.lb5Tables); });
    });
}

// Callers pass lambdas that hold their locals by reference, so the command has to run before this
// returns and must not be queued.
void TfmMainWindow::Guarded(const std::function<void(TfmMain&)>& Command) {
    if (FForm == nullptr) return;
    RunGuarded(this, [&] { Command(*FForm); });
}

// Form is borrowed and has to stay alive until another call replaces it or the window is gone. A
// null Form detaches the sources from their tables and leaves the grids with empty hooks; the
// widgets then keep their last texts.
void TfmMainWindow::SetForm(TfmMain* Form) {
    FForm = Form;
    ds4->SetDataSet(Form != nullptr ? Form->QRD4Table.get() : nullptr);
    ds5->SetDataSet(Form != nullptr ? Form->QRD5Table.get() : nullptr);
    FPane4.Grid->SetDataSource(ds4.get());
    FPane4.Navigator->SetDataSource(ds4.get());
    FPane5.Grid->SetDataSource(ds5.get());
    FPane5.Navigator->SetDataSource(ds5.get());
    BindGrid(FPane4, 4);
    BindGrid(FPane5, 5);
    if (FForm != nullptr) ControlsChanged();
}

// Gives the grid callbacks instead of the core itself. Engine 4 picks the older pane, any other
// value the current one. Without a core the hooks stay empty, and setting them replaces those
// bound to a former core.
void TfmMainWindow::BindGrid(TPane& Pane, int Engine) {
    // The qualified name is needed: inside this class plain TPane is the struct of widgets, not
    // the core's enumeration.
    const converter::TPane which = Engine == 4 ? converter::TPane::Older : converter::TPane::Current;
    TGridHooks hooks;
    if (FForm != nullptr) {
        hooks.Indexes = [this, which] {
            std::vector<TGridIndex> indexes;
            if (FForm == nullptr) return indexes;
            for (const TTableIndex& index : FForm->TableIndexes(which)) {
                TGridIndex item{FromUtf8(index.Name), {}};
                for (const std::string& field : index.Fields) item.Fields.push_back(FromUtf8(field));
                indexes.push_back(std::move(item));
            }
            return indexes;
        };
        hooks.Order = [this, which] { return FForm == nullptr ? QString() : FromUtf8(FForm->TableOrder(which)); };
        // A new order goes through Guarded like a command; the other three hooks call the core
        // directly and give an empty answer when there is none.
        hooks.SetOrder = [this, which](const QString& Name) {
            Guarded([&](TfmMain& f) { f.SetTableOrder(which, Name.toStdString()); });
        };
        hooks.TableName = [this, which] {
            if (FForm == nullptr) return QString();
            // The older table's name is narrow ANSI text and is widened first; the other table's
            // name is wide already.
            if (which == converter::TPane::Older)
                return WideToQString(platform::AnsiToWide(FForm->QRD4Table->TableName()));
            return WideToQString(FForm->QRD5Table->TableName());
        };
    }
    Pane.Grid->SetHooks(std::move(hooks));
}

// Does not test Busy itself: both callers, the model signals and ControlsChanged, do so before
// they call.
void TfmMainWindow::MirrorGrids() {
    if (FForm == nullptr) return;
    const std::pair<TPane*, converter::TPane> panes[] = {{&FPane4, converter::TPane::Older},
                                                         {&FPane5, converter::TPane::Current}};
    for (const auto& [pane, which] : panes) {
        const QString caption = FromUtf8(FForm->TableCaption(which));
        if (pane->Caption->text() != caption) pane->Caption->setText(caption);
        pane->Grid->SyncSortIndicator();
    }
}

// The maximum is read after the append, when it includes the new line. The view jumps to the end
// even if the user had scrolled up.
void TfmMainWindow::LogChanged(const std::string& Line) {
    reLog->appendPlainText(FromUtf8(Line));
    reLog->verticalScrollBar()->setValue(reLog->verticalScrollBar()->maximum());
}

// ErrorBox() gives a callable that may be empty; then no box is shown.
void TfmMainWindow::ShowError(const std::string& Text) {
    if (ErrorBox()) ErrorBox()(this, FromUtf8(Text));
}

// Input is handled here as well as repainting, in the middle of the command that called it, so
// controls that must not act during a command have to be disabled beforehand.
void TfmMainWindow::ProcessMessages() { QCoreApplication::processEvents(); }

void TfmMainWindow::ControlsChanged() {
    if (FForm == nullptr) return;
    // Raised before the first widget is touched and lowered after the last, so that no handler
    // writes a half-copied state back into the core.
    FMirroring = true;
    setWindowTitle(FromUtf8(FForm->Caption));
    SetTextIfChanged(*FPane4.File, FromUtf8(FForm->eDB4File));
    SetTextIfChanged(*FPane5.File, FromUtf8(FForm->eDB5File));
    MirrorList(*FPane4.Tables, FForm->lb4Tables);
    MirrorList(*FPane5.Tables, FForm->lb5Tables);
    bn4OpenClose->setText(FromUtf8(FForm->bn4OpenCloseCaption));
    bn5BetaOpenClose->setText(FromUtf8(FForm->bn5BetaOpenCloseCaption));
    cbTransactions->setChecked(FForm->cbTransactions);
    gIndicator->setValue(FForm->gIndicator);
    MirrorEnabled();
    MirrorCounts();
    // While a command runs the tables are the command's: the captions follow at its end.
    if (!FForm->Busy()) MirrorGrids();
    FMirroring = false;
}

// Rebuilds the items only if their number or a text differs, so an unchanged list keeps its scroll
// position. Check states and selection are compared in either case.
void TfmMainWindow::MirrorList(QListWidget& Widget, const TTableList& List) {
    bool same = Widget.count() == static_cast<int>(List.Items.size());
    for (int i = 0; same && i < Widget.count(); ++i)
        same = Widget.item(i)->text() == FromUtf8(List.Items[static_cast<size_t>(i)]);
    if (!same) {
        Widget.clear();
        for (const std::string& text : List.Items) {
            // Naming the list as parent appends the item and makes the list its owner.
            auto* item = new QListWidgetItem(FromUtf8(text), &Widget);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
    }
    // Selected may be shorter than Items. With Items A, B, C, Selected {true, false} and Shown 1,
    // A ends up checked, B and C unchecked, and B alone is selected. A Shown of -1 selects
    // nothing.
    for (int i = 0; i < Widget.count(); ++i) {
        const bool taken = static_cast<size_t>(i) < List.Selected.size() && List.Selected[static_cast<size_t>(i)];
        const Qt::CheckState state = taken ? Qt::Checked : Qt::Unchecked;
        if (Widget.item(i)->checkState() != state) Widget.item(i)->setCheckState(state);
        const bool shown = i == List.Shown;
        if (Widget.item(i)->isSelected() != shown) Widget.item(i)->setSelected(shown);
    }
}

// Reads all boxes again instead of the changed one. Selected is first sized to Items, so the two
// match one to one, and a table without a row in the widget counts as not taken.
void TfmMainWindow::TakeChecks(const QListWidget& Widget, TTableList& List) {
    List.Selected.assign(List.Items.size(), false);
    for (int i = 0; i < Widget.count() && static_cast<size_t>(i) < List.Items.size(); ++i)
        List.Selected[static_cast<size_t>(i)] = Widget.item(i)->checkState() == Qt::Checked;
    MirrorCounts();
}

// FForm is used untested, so callers must have made sure of it: ControlsChanged tests it, and
// TakeChecks runs inside Guarded.
void TfmMainWindow::MirrorCounts() {
    const auto text = [](const TTableList& List, const char* Number) {
        // An empty list stands for the whole database, not for nothing to convert.
        if (List.Items.empty()) return QStringLiteral("Converts every table of the Quorandel %1 database").arg(QLatin1String(Number));
        // Each arg call fills the lowest marker left: 3 checked of 12 in the first list gives
        // "Converts 3 of 12 tables of the Quorandel 4 database".
        return QStringLiteral("Converts %1 of %2 tables of the Quorandel %3 database (the checked ones)")
            .arg(List.SelectedCount())
            .arg(List.Items.size())
            .arg(QLatin1String(Number));
    };
    bn4To5Beta->setToolTip(text(FForm->lb4Tables, "4"));
    bn5BetaTo4->setToolTip(text(FForm->lb5Tables, "5"));
}

// Relies on the FForm test in ControlsChanged. The Exit button is left out and so stays enabled
// during a command; the two grids share one flag, the two navigators another.
void TfmMainWindow::MirrorEnabled() {
    const TControlsEnabled& on = FForm->Enabled;
    FPane4.Browse->setEnabled(on.bn4Browse);
    FPane5.Browse->setEnabled(on.bn5Browse);
    FPane4.File->setEnabled(on.eDB4File);
    FPane5.File->setEnabled(on.eDB5File);
    FPane4.Tables->setEnabled(on.lb4Tables);
    FPane5.Tables->setEnabled(on.lb5Tables);
    for (TPane* pane : {&FPane4, &FPane5}) {
        pane->Grid->setEnabled(on.Grids);
        pane->Navigator->setEnabled(on.Navigators);
    }
    bn4OpenClose->setEnabled(on.bn4OpenClose);
    bn5BetaOpenClose->setEnabled(on.bn5BetaOpenClose);
    bn4To5Beta->setEnabled(on.bn4To5Beta);
    bn5BetaTo4->setEnabled(on.bn5BetaTo4);
    cbTransactions->setEnabled(on.cbTransactions);
}

bool TfmMainWindow::ShowSecurityDialog(bool IsCurrentEngine) {
    return FForm != nullptr && RunSecurityDialog(this, IsCurrentEngine, FForm->QRD5DB.get(), FForm->QRD4DB.get());
}

// If no dialog is installed the result is false and FileName stays as it was.
bool TfmMainWindow::PickFile(const TOpenDialogParams& Dialog, std::string& FileName) {
    return PickFileDialog() && PickFileDialog()(this, Dialog, FileName);
}

void TfmMainWindow::CloseRequested() {
    // Not reset anywhere, so later closes pass too. The queued close arrives in closeEvent with
    // this already set and does not run the exit command again.
    FCloseAllowed = true;
    // Inside a close event the event itself is accepted; otherwise the window closes
    // once the running handler has returned to the event loop.
    if (!FInCloseEvent) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Without a question box the answer is no.
bool TfmMainWindow::AskYesNo(const std::string& Text) {
    return QuestionBox() && QuestionBox()(this, QString::fromStdString(Text));
}

void TfmMainWindow::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // Show events come again when a hidden window reappears; the emptied list lets only the first
    // one open files.
    if (FInitialFiles.empty()) return;
    // Opened once, after the window has been drawn (a dialog may follow).
    QMetaObject::invokeMethod(
        this,
        [this, files = std::move(FInitialFiles)] { Guarded([&](TfmMain& f) { f.OpenStartFiles(files); }); },
        Qt::QueuedConnection);
    // The capture above has moved the list out already; clearing it makes the moved-from vector
    // surely empty, which the test at the top relies on.
    FInitialFiles.clear();
}

// From the title bar, the exit command runs inside the event: if it leads to CloseRequested, the
// event is accepted at once, otherwise it is ignored and the window stays. From the Exit button,
// CloseRequested queues a close that comes here already allowed.
void TfmMainWindow::closeEvent(QCloseEvent* Event) {
    if (!FCloseAllowed) {
        FInCloseEvent = true;
        Guarded([](TfmMain& f) { f.bnExitClick(); });
        FInCloseEvent = false;
    }
    // With no core there is nobody to allow the close, so it is accepted.
    if (FCloseAllowed || FForm == nullptr)
        Event->accept();
    else
        Event->ignore();
}

}  // namespace converter
