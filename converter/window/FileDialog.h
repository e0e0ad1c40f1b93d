// The open-file dialog of the converter's widgets. Every widget asks for a file name
// through PickFileDialog(), which tests replace so that no modal dialog blocks a run.
#pragma once

#include <functional>
#include <string>

#include "converter/core/MainView.h"

class QWidget;

namespace converter {

// Shows an open-file dialog; true with FileName (UTF-8) set when a file was chosen.
using TPickFileFn = std::function<bool(QWidget* Parent, const TOpenDialogParams& Dialog, std::string& FileName)>;

// The file dialog every widget uses; replaceable.
TPickFileFn& PickFileDialog();

// Shows a save-file dialog with Title; true with FileName (UTF-8) set when a name was
// chosen.
using TSaveFileFn = std::function<bool(QWidget* Parent, const std::string& Title, std::string& FileName)>;
// The save dialog every widget uses; replaceable.
TSaveFileFn& SaveFileDialog();

}  // namespace converter
