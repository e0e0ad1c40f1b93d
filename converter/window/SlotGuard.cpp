/*
 * Turns exceptions into error boxes and holds the two replaceable box functions. RunGuarded
 * catches, ExceptionText finds the message and ErrorBox shows it.
 */
#include "converter/window/SlotGuard.h"

#include <QMessageBox>

#include "platform/text/Exception.h"

namespace converter {

namespace {

void ShowModalError(QWidget* Parent, const QString& Text) {
    QMessageBox::critical(Parent, QString(), Text, QMessageBox::Ok);
}

bool AskModalQuestion(QWidget* Parent, const QString& Text) {
    return QMessageBox::question(Parent, QString(), Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace

TQuestionBoxFn& QuestionBox() {
    // Made on the first call; later calls return the same object, so assigning through the
    // reference replaces the box for all callers.
    static TQuestionBoxFn box = AskModalQuestion;
    return box;
}

TErrorBoxFn& ErrorBox() {
    static TErrorBoxFn box = ShowModalError;
    return box;
}

QString ExceptionText(const std::exception_ptr& Error) {
    // Rethrowing lets the handlers pick the text by type. Error must not be null.
    try {
        std::rethrow_exception(Error);
    } catch (const platform::Exception& e) {
        const std::u16string& text = e.Message();
        return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler) {
    try {
        Handler();
        return true;
    } catch (...) {
        const QString text = ExceptionText(std::current_exception());
        // With an empty box the error is not shown, but the result is still false.
        if (ErrorBox()) ErrorBox()(Parent, text);
        return false;
    }
}

}  // namespace converter
