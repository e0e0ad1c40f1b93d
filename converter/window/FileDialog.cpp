/*
 * Supplies Qt's modal open and save dialogs as the defaults of two replaceable functions, which
 * callers fetch by reference and then call.
 */
#include "converter/window/FileDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace converter {

namespace {

// The platform's open dialog; a name that does not exist yet may be typed.
bool ShowOpenDialog(QWidget* Parent, const TOpenDialogParams& Dialog, std::string& FileName) {
    QFileDialog dialog(Parent, QString::fromStdString(Dialog.Title), QString::fromStdString(Dialog.InitialDir));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const std::string& filter : Dialog.Filters) filters << QString::fromStdString(filter);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(Dialog.DefaultSuffix));
    // On cancel FileName keeps its former value, so callers must look at the result first.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    return true;
}

bool ShowSaveDialog(QWidget* Parent, const std::string& Title, std::string& FileName) {
    const QString name = QFileDialog::getSaveFileName(Parent, QString::fromStdString(Title));
    // Qt returns an empty name when the user cancels.
    if (name.isEmpty()) return false;
    FileName = QFile::encodeName(name).toStdString();
    return true;
}

}  // namespace

TSaveFileFn& SaveFileDialog() {
    // Created on the first call, so it is ready even during another file's static initialisation.
    // Assigning through the returned reference changes the dialog for all later calls.
    static TSaveFileFn saver = ShowSaveDialog;
    return saver;
}

TPickFileFn& PickFileDialog() {
    static TPickFileFn picker = ShowOpenDialog;
    return picker;
}

}  // namespace converter
