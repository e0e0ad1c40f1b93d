#pragma once
// The widgets' tests: the main window bound to a fresh core as its view, shown on the
// platform the test program runs on, with the error box and the file picker replaced by
// recorders (nothing modal blocks a test), and the helpers that find widgets by their
// object names and click them with Qt Test.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <memory>
#include <string>

#include "converter/core/uMain.h"
#include "converter/tools/SampleDb.h"
#include "converter/window/DBGrid.h"
#include "converter/window/DBNavigator.h"
#include "converter/window/FileDialog.h"
#include "converter/window/SlotGuard.h"
#include "converter/window/uMainWindow.h"
#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {

class MainWindowTest : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        SavedErrorBox = converter::ErrorBox();
        converter::ErrorBox() = [this](QWidget*, const QString& Text) { Boxes.push_back(Text); };
        SavedQuestion = converter::QuestionBox();
        converter::QuestionBox() = [this](QWidget*, const QString& Text) {
            Questions.push_back(Text);
            return Answer;
        };
        SavedPicker = converter::PickFileDialog();
        converter::PickFileDialog() = [this](QWidget*, const converter::TOpenDialogParams& Dialog, std::string& Name) {
            QString filters;
            for (const std::string& filter : Dialog.Filters) filters += "|" + QString::fromStdString(filter);
            Pickers.push_back(QString::fromStdString(Dialog.Title + "|" + Dialog.InitialDir) + filters);
            if (NextPick.isEmpty()) return false;
            Name = NextPick.toStdString();
            return true;
        };
        Window = std::make_unique<converter::TfmMainWindow>();
        Form = std::make_unique<converter::TfmMain>(*Window);
        Window->SetForm(Form.get());
        char name[] = "qrdconvert";
        char* argv[] = {name, nullptr};
        Form->FormCreate(1, argv);
        Window->show();
    }
    void TearDown() override {
        if (Window) Window->SetForm(nullptr);
        Form.reset();
        Window.reset();
        converter::ErrorBox() = SavedErrorBox;
        converter::QuestionBox() = SavedQuestion;
        converter::PickFileDialog() = SavedPicker;
        ConverterTest::TearDown();
    }

    template <class TWidget>
    TWidget& Find(const char* Name) const {
        auto* widget = Window->findChild<TWidget*>(QString::fromLatin1(Name));
        if (widget == nullptr) throw std::logic_error(std::string("no widget ") + Name);
        return *widget;
    }
    void Click(const char* Name) const { QTest::mouseClick(&Find<QAbstractButton>(Name), Qt::LeftButton); }
    // Types Text into an empty edit, as a user does.
    void Type(const char* Name, const std::string& Text) const {
        auto& edit = Find<QLineEdit>(Name);
        edit.clear();
        QTest::keyClicks(&edit, QString::fromStdString(Text));
    }
    // Clicks the item at Row alone.
    void ClickItem(const char* Name, int Row) const {
        auto& list = Find<QListWidget>(Name);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(Row)).center());
    }
    QStringList LogLines() const { return Find<QPlainTextEdit>("reLog").toPlainText().split(QLatin1Char('\n')); }
    // The tables whose check box is on: those a conversion takes.
    static std::vector<std::string> CheckedTexts(const QListWidget& List) {
        std::vector<std::string> texts;
        for (int i = 0; i < List.count(); ++i)
            if (List.item(i)->checkState() == Qt::Checked) texts.push_back(List.item(i)->text().toStdString());
        return texts;
    }
    static std::vector<std::string> Texts(const QListWidget& List, bool SelectedOnly) {
        std::vector<std::string> texts;
        for (int i = 0; i < List.count(); ++i)
            if (!SelectedOnly || List.item(i)->isSelected()) texts.push_back(List.item(i)->text().toStdString());
        return texts;
    }

    std::unique_ptr<converter::TfmMainWindow> Window;
    converter::TErrorBoxFn SavedErrorBox;
    converter::TPickFileFn SavedPicker;
    converter::TQuestionBoxFn SavedQuestion;
    QStringList Boxes;
    // The questions asked, and the answer each gets (Yes unless a test says otherwise).
    QStringList Questions;
    bool Answer = true;
    QStringList Pickers;
    QString NextPick;
};

}  // namespace converter_test
