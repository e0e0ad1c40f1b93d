/*
 * Builds a row of tool buttons whose clicks become dataset commands. A click goes through
 * BtnClick, which finds the linked dataset and calls Run inside RunGuarded. In the other
 * direction, the dataset's notifications reach the link object, and UpdateButtons recomputes the
 * enabled flags from the dataset's current state. The look table, the flag table and FButtons
 * share TNavigateBtn's order, so a new command has to be placed at the same position in all of
 * them.
 */
#include "converter/window/DBNavigator.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

#include "converter/window/SlotGuard.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"

namespace converter {

namespace {

struct TButtonLook {
    const char* Name;
    const char16_t* Glyph;
};

// In TNavigateBtn's order.
const TButtonLook ButtonLooks[TDBNavigator::ButtonCount] = {
    {"First", u"|\u25c0"}, {"Prior", u"\u25c0"}, {"Next", u"\u25b6"},  {"Last", u"\u25b6|"},   {"Insert", u"+"},
    {"Delete", u"\u2212"}, {"Edit", u"\u25b2"},  {"Post", u"\u2714"}, {"Cancel", u"\u2718"}, {"Refresh", u"\u27f3"},
};

bool AskDelete(QWidget* Parent) {
    // Only Ok deletes; Cancel, or dismissing the box with Escape, keeps the record.
    return QMessageBox::question(Parent, QString(), QStringLiteral("Delete record?"),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace

// The navigator's link: every change of the dataset's state or position re-enables
// the buttons.
class TDBNavigator::TLink : public platform::TDataLink {
public:
    explicit TLink(TDBNavigator& Navigator) : FNavigator(Navigator) {}

protected:
    void ActiveChanged() override { FNavigator.UpdateButtons(); }
    void EditingChanged() override { FNavigator.UpdateButtons(); }
    void DataSetChanged() override { FNavigator.UpdateButtons(); }
    void DataSetScrolled(int) override { FNavigator.UpdateButtons(); }

private:
    TDBNavigator& FNavigator;
};

TDBNavigator::TDBNavigator(QWidget* Parent) : QWidget(Parent), ConfirmDelete(AskDelete), FLink(std::make_unique<TLink>(*this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(ButtonLooks[i].Name));
        button->setText(QString::fromUtf16(ButtonLooks[i].Glyph));
        button->setToolTip(QString::fromLatin1(ButtonLooks[i].Name));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Captured by value, so each button keeps its own command after the loop has moved on.
        const auto which = static_cast<TNavigateBtn>(i);
        connect(button, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
        layout->addWidget(button);
        FButtons[static_cast<size_t>(i)] = button;
    }
    // Has to follow the loop, because UpdateButtons dereferences every entry of FButtons.
    UpdateButtons();
}

// Defined here because the unique_ptr needs the complete TLink to delete it.
TDBNavigator::~TDBNavigator() = default;

platform::TDataSource* TDBNavigator::DataSource() const { return FLink->DataSource(); }

void TDBNavigator::SetDataSource(platform::TDataSource* Value) {
    FLink->SetDataSource(Value);
    UpdateButtons();
}

// Without an active dataset every flag is false, and the short-circuits keep the null set from
// being dereferenced. For example, browsing a modifiable, non-empty dataset on its first record
// disables First, Prior, Post and Cancel; once editing starts, Post and Cancel come on while Edit
// and Refresh go off.
void TDBNavigator::UpdateButtons() {
    platform::TDataSet* set = FLink->Active() ? FLink->DataSet() : nullptr;
    const bool active = set != nullptr && set->Active();
    const bool editing = active && FLink->Editing();
    const bool canModify = active && set->CanModify();
    const bool up = active && !set->BOF();
    const bool down = active && !set->Eof();
    const bool enabled[ButtonCount] = {
        up, up, down, down, canModify, canModify && !set->IsEmpty(), canModify && !editing, editing, editing,
        active && !editing,
    };
    for (int i = 0; i < ButtonCount; ++i) FButtons[static_cast<size_t>(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn Which) {
    // Only the link is checked, not the button's enabled state, so a direct caller can issue a
    // command whose button is disabled.
    platform::TDataSet* set = FLink->Active() ? FLink->DataSet() : nullptr;
    if (set == nullptr) return;
    RunGuarded(this, [&] { Run(*set, Which); });
    UpdateButtons();
}

void TDBNavigator::Run(platform::TDataSet& Set, TNavigateBtn Which) {
    switch (Which) {
        case nbFirst: Set.First(); break;
        case nbPrior: Set.Prior(); break;
        case nbNext: Set.Next(); break;
        case nbLast: Set.Last(); break;
        case nbInsert: Set.Insert(); break;
        case nbDelete:
            // An empty ConfirmDelete means deletion without a question.
            if (!ConfirmDelete || ConfirmDelete(this)) Set.Delete();
            break;
        case nbEdit: Set.Edit(); break;
        case nbPost: Set.Post(); break;
        case nbCancel: Set.Cancel(); break;
        case nbRefresh: Set.Refresh(); break;
    }
}

}  // namespace converter
