#pragma once
// The cipher library's text formats: classes without instances, each turning bytes
// into text of its format (StrTo) and back (ToStr), registered by number.
// A format class is represented by its one constant object; TStringFormatClass points
// at it.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/Exception.h"

namespace qr4 {

// ---- Message texts of the cipher library (ids 64144..64157) ----------------------

inline constexpr int32_t CryFirstMessageId = 64144;
inline constexpr int32_t CryLastMessageId = 64157;
// The text of a library message id; an id outside the range gives "".
std::string_view CryMessageText(int32_t id);

// ---- Small routine shared with the cipher library ------------------------------------

// The index of the first C among the first Count characters of Table, -1 when absent.
int32_t IndexOfChar(char C, const char* Table, int32_t Count);


// Errors of the text formats; they carry only a message.
class EStringFormat : public platform::Exception {
public:
    using Exception::Exception;
    explicit EStringFormat(std::string_view ansiText);
};

class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    virtual std::string_view ClassName() const { return "TStringFormat"; }

    // Text of the format to bytes.
    virtual std::string ToStr(const char* Value, int32_t Len) const;
    // Bytes to text of the format.
    virtual std::string StrTo(const char* Value, int32_t Len) const;
    virtual std::string Name() const;
    virtual int32_t Format() const { return 1; }
    // ToStr true: whether Value is text of the format; false: whether the bytes can
    // become text of the format.
    virtual bool IsValid(const char* Value, int32_t Len, bool ToStr) const;

    static const TStringFormat* Class();
};

using TStringFormatClass = const TStringFormat*;

class TStringFormat_HEX : public TStringFormat {
public:
    std::string_view ClassName() const override { return "TStringFormat_HEX"; }
    std::string ToStr(const char* Value, int32_t Len) const override;
    std::string StrTo(const char* Value, int32_t Len) const override;
    std::string Name() const override;
    int32_t Format() const override { return 16; }
    bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
    virtual std::string_view CharTable() const;

    static const TStringFormat* Class();
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    std::string_view ClassName() const override { return "TStringFormat_HEXL"; }
    std::string Name() const override;
    int32_t Format() const override { return 1016; }
    std::string_view CharTable() const override;

    static const TStringFormat* Class();
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    std::string_view ClassName() const override { return "TStringFormat_MIME64"; }
    std::string ToStr(const char* Value, int32_t Len) const override;
    std::string StrTo(const char* Value, int32_t Len) const override;
    std::string Name() const override;
    int32_t Format() const override { return 4196; }
    std::string_view CharTable() const override;

    static const TStringFormat* Class();
};

class TStringFormat_UU : public TStringFormat {
public:
    std::string_view ClassName() const override { return "TStringFormat_UU"; }
    std::string ToStr(const char* Value, int32_t Len) const override;
    std::string StrTo(const char* Value, int32_t Len) const override;
    std::string Name() const override;
    int32_t Format() const override { return 21845; }
    bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
    virtual std::string_view CharTable() const;

    static const TStringFormat* Class();
};

class TStringFormat_XX : public TStringFormat_UU {
public:
    std::string_view ClassName() const override { return "TStringFormat_XX"; }
    std::string Name() const override;
    int32_t Format() const override { return 22616; }
    std::string_view CharTable() const override;

    static const TStringFormat* Class();
};

// The format number -1 stands for this one.
inline constexpr int32_t DefaultStringFormat = 4196;

// Registers the classes in order: nil classes and those of number -1 are skipped; a
// class whose number is registered replaces the registered one at its place.
void RegisterStringFormats(std::initializer_list<TStringFormatClass> Formats);
// The registered class of the number (-1: the default), or nil.
TStringFormatClass FindStringFormat(int32_t Format);
// Empties the registry.
void ClearStringFormats();
// Empties the registry, then registers the six standard formats (copy, HEX, HEXL,
// MIME64, UU, XX), as the cipher library's start-up does.
void RegisterStandardStringFormats();

// The bytes as text of the format. Nil Value, format 0 or Len 0 give ""; Len < 0
// takes Value up to its terminating zero byte.
std::string BytesToFormatText(const char* Value, int32_t Len, int32_t Format);
std::string BytesToFormatText(std::string_view Value, int32_t Format);
// The text of the format as bytes; the same rules.
std::string FormatTextToBytes(const char* Value, int32_t Len, int32_t Format);
std::string FormatTextToBytes(std::string_view Value, int32_t Format);

// The class name without everything up to and including its first "_".
std::string ShortClassName(TStringFormatClass FormatClass);

}  // namespace qr4
