// The converter's main window: the two panes (file edit and browse button, table list,
// grid and navigator), the bottom panel with the commands, the gauge and the log.
//
// Every command is the core's (TfmMain); the window mirrors the core's control state
// into its widgets and hands the user's input back, each handler inside the slot
// boundary (RunGuarded). Each widget's object name is its component name.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/core/MainView.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace platform {
class TDataSource;
}

namespace converter {

class TfmMain;
class TDBGrid;
class TDBNavigator;
class TListBox;
struct TTableList;

class TfmMainWindow : public QMainWindow, public TMainView {
    Q_OBJECT

public:
    explicit TfmMainWindow(QWidget* Parent = nullptr);
    ~TfmMainWindow() override;

    // Binds the window to its core (made on this window as its view); the grids and
    // navigators follow the core's tables. Call before the core's FormCreate.
    void SetForm(TfmMain* Form);

    // ---- TMainView ----
    void LogChanged(const std::string& Line) override;
    void ShowError(const std::string& Text) override;
    void ProcessMessages() override;
    void ControlsChanged() override;
    bool ShowSecurityDialog(bool IsCurrentEngine) override;
    // Through PickFileDialog().
    bool PickFile(const TOpenDialogParams& Dialog, std::string& FileName) override;
    void CloseRequested() override;
    // Through QuestionBox().
    bool AskYesNo(const std::string& Text) override;

    // The files named after "--window" on the command line (the older-format file first,
    // at most two): opened once the window is shown (TfmMain::OpenStartFiles). Set
    // before the window is shown.
    void SetInitialFiles(std::vector<std::string> Files) { FInitialFiles = std::move(Files); }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    struct TPane {
        QLineEdit* File;
        QPushButton* Browse;
        TListBox* Tables;
        QLabel* Caption;  // what the grid shows
        TDBGrid* Grid;
        TDBNavigator* Navigator;
    };

    QWidget* BuildPane(TPane& Pane, const QString& Label, const QString& Number, const QString& GridNumber);
    QWidget* BuildBottomPanel();
    void BindCommands();
    // Runs Command on the core inside the slot boundary.
    void Guarded(const std::function<void(TfmMain&)>& Command);
    void MirrorList(QListWidget& Widget, const TTableList& List);
    void MirrorEnabled();
    // The grids' captions and sort indicators, from the core's tables.
    void MirrorGrids();
    void BindGrid(TPane& Pane, int Engine);
    // The check boxes into the list's Selected.
    void TakeChecks(const QListWidget& Widget, TTableList& List);
    // The conversion buttons' tooltips: how many tables each converts.
    void MirrorCounts();

    TfmMain* FForm = nullptr;
    std::unique_ptr<platform::TDataSource> ds4, ds5;
    TPane FPane4{}, FPane5{};
    QPushButton* bn4OpenClose = nullptr;
    QPushButton* bn5BetaOpenClose = nullptr;
    QPushButton* bn4To5Beta = nullptr;
    QPushButton* bn5BetaTo4 = nullptr;
    QCheckBox* cbTransactions = nullptr;
    QPushButton* bnExit = nullptr;
    QProgressBar* gIndicator = nullptr;
    QPlainTextEdit* reLog = nullptr;
    // Set while the core's state is copied into the widgets: their change signals are
    // the program's, not the user's.
    bool FMirroring = false;
    // Exit has done its work: the next close is let through.
    bool FCloseAllowed = false;
    bool FInCloseEvent = false;
    std::vector<std::string> FInitialFiles;
};

}  // namespace converter
