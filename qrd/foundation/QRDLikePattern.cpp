#include "qrd/foundation/QRDLikePattern.h"

#include <cstdint>

#include "common/LikeMatch.h"
#include "platform/text/CharClasses.h"

namespace qrd {

bool MatchLikePattern(std::string_view Value, std::string_view Pattern, bool CaseInsensitive) {
    if (!CaseInsensitive) return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), nullptr);
    const platform::TAnsiCharClasses& table = platform::IgnoreCaseClassesAnsi();
    const common::TLikeClasses<uint8_t> classes{table.Class.data(), table.Next.data()};
    return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), &classes);
}

bool MatchLikePatternWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive) {
    if (!CaseInsensitive) return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), nullptr);
    const platform::TWideCharClasses& table = platform::IgnoreCaseClassesWide();
    const common::TLikeClasses<char16_t> classes{table.Class.data(), table.Next.data()};
    return common::MatchLike(Value.data(), Value.size(), Pattern.data(), Pattern.size(), &classes);
}

}  // namespace qrd
