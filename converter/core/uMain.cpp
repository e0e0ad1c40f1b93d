#include "converter/core/uMain.h"

namespace converter {

std::string MakeDestFileName(const std::string& FileName) {
    const std::string::size_type Slash = FileName.rfind('/');
    const std::string::size_type Dot = FileName.rfind('.');
    const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
    if (!HasExtension) return FileName + "_5";
    return FileName.substr(0, Dot) + "_5" + FileName.substr(Dot);
}

}  // namespace converter
