// Engine texts (UTF-16) as Qt strings.
#pragma once

#include <QString>
#include <string_view>

namespace converter {

// Text as a QString, exactly as QString::fromUtf16 gives it: a text that starts with a
// byte-order mark goes through Qt's decoding, which takes the mark as one; any other
// text is copied unit for unit, as that decoding copies it.
QString WideToQString(std::u16string_view Text);

// Whether Qt's decoding changes the text: it does for a text that starts with a
// byte-order mark, which it takes as one; any other text is its QString unit for unit.
inline bool DecodedByQt(std::u16string_view Text) {
    return !Text.empty() && (Text.front() == u'\uFEFF' || Text.front() == u'\uFFFE');
}

}  // namespace converter
