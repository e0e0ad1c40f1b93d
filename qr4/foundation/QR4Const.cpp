#include "qr4/foundation/QR4Const.h"

#include <string>
#include <unordered_map>

#include "platform/text/CaseMap.h"

namespace qr4 {

// The first byte is written at start-up (see the header).
TQR4Signature DatabaseSignature = {'\0', 'R', 'S', '2'};

namespace {

using KeywordMap = std::unordered_map<std::string_view, TReservedWord>;

const KeywordMap& Keywords() {
    static const KeywordMap map = [] {
        KeywordMap result;
        result.reserve(ReservedWordTexts.size());
        for (size_t i = 0; i < ReservedWordTexts.size(); ++i) {
            // emplace keeps the first ordinal should a text ever repeat.
            result.emplace(ReservedWordTexts[i], static_cast<TReservedWord>(i));
        }
        return result;
    }();
    return map;
}

}  // namespace

TReservedWord FindReservedWord(std::string_view Word) {
    const std::string upper = platform::UpperCaseAnsi(Word);
    const KeywordMap& map = Keywords();
    const auto found = map.find(upper);
    return found == map.end() ? rwNone : found->second;
}

void QR4ConstStartUp() {
    // The letter comes from a character code, never from a literal holding the
    // whole signature.
    DatabaseSignature[0] = static_cast<char>(0x51);
}

void QR4ConstShutDown() {}

}  // namespace qr4
