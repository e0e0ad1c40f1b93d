// The slot boundary of the converter's widgets. Every handler a widget runs for the
// user goes through RunGuarded: an exception of any class ends the handler and is
// shown in an error box with its message; nothing escapes into the event loop.
//
// Message boxes go through ErrorBox(), which tests replace so that no modal box
// blocks a test run.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace converter {

// Shows one error text (a modal box with the error icon and an OK button).
using TErrorBoxFn = std::function<void(QWidget* Parent, const QString& Text)>;

// The error box every widget of the window uses; replaceable.
TErrorBoxFn& ErrorBox();

// Asks a question with Yes and No buttons, No the default; true for Yes.
using TQuestionBoxFn = std::function<bool(QWidget* Parent, const QString& Text)>;
// The question box every widget of the window uses; replaceable.
TQuestionBoxFn& QuestionBox();

// The text shown for an exception caught at a slot boundary.
QString ExceptionText(const std::exception_ptr& Error);

// Runs Handler; a thrown exception is shown through ErrorBox() and swallowed.
// Returns false when the handler threw.
bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler);

}  // namespace converter
