#pragma once
// The message formatter: %[-][width][.precision](d|s|f|x) and %%, with typed arguments.
// Returns no value when pattern and arguments do not match (the caller decides what to do).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// One typed argument. Signed and unsigned integers keep their width (32 or 64 bits) for %x.
class FormatArg {
public:
    enum class Kind { Int32, Int64, UInt32, UInt64, Float, Wide, Ansi };

    FormatArg(int v) : FKind(Kind::Int32), FInt(v) {}
    FormatArg(long v) : FKind(Kind::Int64), FInt(v) {}
    FormatArg(long long v) : FKind(Kind::Int64), FInt(v) {}
    FormatArg(unsigned v) : FKind(Kind::UInt32), FUInt(v) {}
    FormatArg(unsigned long v) : FKind(Kind::UInt64), FUInt(v) {}
    FormatArg(unsigned long long v) : FKind(Kind::UInt64), FUInt(v) {}
    FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
    FormatArg(std::u16string_view v) : FKind(Kind::Wide), FWide(v) {}
    FormatArg(const std::u16string& v) : FKind(Kind::Wide), FWide(v) {}
    FormatArg(const char16_t* v) : FKind(Kind::Wide), FWide(v) {}
    // ANSI text (code page bytes).
    FormatArg(std::string_view v) : FKind(Kind::Ansi), FAnsi(v) {}
    FormatArg(const std::string& v) : FKind(Kind::Ansi), FAnsi(v) {}
    FormatArg(const char* v) : FKind(Kind::Ansi), FAnsi(v) {}

    Kind GetKind() const { return FKind; }
    bool IsInteger() const { return FKind <= Kind::UInt64; }
    bool IsText() const { return FKind == Kind::Wide || FKind == Kind::Ansi; }
    int64_t AsInt64() const { return FInt; }
    uint64_t AsUInt64() const { return FUInt; }
    double AsFloat() const { return FFloat; }
    std::u16string_view AsWide() const { return FWide; }
    std::string_view AsAnsi() const { return FAnsi; }

private:
    Kind FKind;
    int64_t FInt = 0;
    uint64_t FUInt = 0;
    double FFloat = 0;
    std::u16string_view FWide;
    std::string_view FAnsi;
};

std::optional<std::u16string> Format(std::u16string_view pattern, std::span<const FormatArg> args);
inline std::optional<std::u16string> Format(std::u16string_view pattern, std::initializer_list<FormatArg> args) {
    return Format(pattern, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace platform
