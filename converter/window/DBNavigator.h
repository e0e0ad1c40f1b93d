// The data-aware navigator: ten buttons that move through and edit the dataset of a
// data source, each enabled by the dataset's state.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QToolButton;

namespace platform {
class TDataSet;
class TDataSource;
}  // namespace platform

namespace converter {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TDBNavigator : public QWidget {
    Q_OBJECT

public:
    static constexpr int ButtonCount = nbRefresh + 1;

    explicit TDBNavigator(QWidget* Parent = nullptr);
    ~TDBNavigator() override;

    platform::TDataSource* DataSource() const;
    void SetDataSource(platform::TDataSource* Value);

    // The button of one command; its object name is the command's ("First", "Prior", …).
    QToolButton* Button(TNavigateBtn Which) const { return FButtons[static_cast<size_t>(Which)]; }
    // Runs one command on the dataset; an error goes to the error box.
    void BtnClick(TNavigateBtn Which);

    // Asked before a record is deleted; true deletes. Replaceable (a question box by
    // default).
    std::function<bool(QWidget* Parent)> ConfirmDelete;

private:
    class TLink;
    friend class TLink;

    void UpdateButtons();
    void Run(platform::TDataSet& Set, TNavigateBtn Which);

    std::unique_ptr<TLink> FLink;
    std::array<QToolButton*, ButtonCount> FButtons{};
};

}  // namespace converter
