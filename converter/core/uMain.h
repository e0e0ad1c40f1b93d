// The converter's core: the state and commands of the main window without any widget.
//
// Everything here talks to the two engines only through their dataset components; a
// view (TMainView) is what a screen or the batch run makes of it. No Qt here.
#pragma once

#include <string>

namespace converter {

// The default name of the current-format file for an older-format file: the name
// without its extension + "_5" + the extension. The extension runs from the last "."
// after the last "/"; ":" is an ordinary character on this platform.
std::string MakeDestFileName(const std::string& FileName);

}  // namespace converter
