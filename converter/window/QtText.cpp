/*
 * Tests the first unit once, so a text without a byte-order mark skips Qt's decoder.
 */
#include "converter/window/QtText.h"

namespace converter {

QString WideToQString(std::u16string_view Text) {
    const auto size = static_cast<qsizetype>(Text.size());
    if (DecodedByQt(Text)) return QString::fromUtf16(Text.data(), size);
    return QString(reinterpret_cast<const QChar*>(Text.data()), size);
}

}  // namespace converter
