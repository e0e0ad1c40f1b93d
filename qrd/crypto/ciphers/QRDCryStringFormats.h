#pragma once
// String formats of the protection framework: classes that turn binary data
// into text and back (copy, hexadecimal, Base64, UU and XX coding), and the
// process-wide registry that finds them by their format number.
//
// A format class is used only through its class reference: the pointer to
// the one instance of the class (TStringFormatClass). The registry is filled
// once, on first use, and is read-only afterwards.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Exception.h"

namespace qrd {

// Errors of the string-format routines.
class EStringFormat : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Format number of the default string format (Base64).
inline constexpr int DefaultStringFormat = 4196;

// The copy format: both directions copy the bytes; every text is valid.
// In every operation a negative Len means: up to the terminating zero byte.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    TStringFormat(const TStringFormat&) = delete;
    TStringFormat& operator=(const TStringFormat&) = delete;

    // The class reference of this class.
    static const TStringFormat* ClassRef();

    // The class's given name ("TStringFormat").
    virtual std::string_view ClassName() const;
    // Text of the format to bytes.
    virtual std::string ToStr(const char* Value, int Len) const;
    // Bytes to text of the format.
    virtual std::string StrTo(const char* Value, int Len) const;
    // The descriptive name ("copy Input to Output").
    virtual std::string Name() const;
    // The registry key.
    virtual int Format() const;
    // Whether the input is acceptable: as text to decode (ToStr True) or as
    // bytes to encode (ToStr False).
    virtual bool IsValid(const char* Value, int Len, bool ToStr) const;

protected:
    TStringFormat() = default;
};

using TStringFormatClass = const TStringFormat*;

// Hexadecimal, upper-case digits; decoding tolerates and skips characters
// outside its digits, X and $.
class TStringFormat_HEX : public TStringFormat {
public:
    static const TStringFormat_HEX* ClassRef();

    std::string_view ClassName() const override;
    // Each character upper-cased and looked up among the first 18 table
    // characters; others are skipped. X is the digit 16 (cut to 8 bits as a
    // high nibble); the first $ restarts the result; a lone final nibble is
    // dropped.
    std::string ToStr(const char* Value, int Len) const override;
    // Two table characters per byte, high nibble first.
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    // As text to decode: every byte must be a table character.
    bool IsValid(const char* Value, int Len, bool ToStr) const override;
    // The alphabet: 16 digits, X, $, then the tolerated characters.
    virtual std::string_view CharTable() const;

protected:
    TStringFormat_HEX() = default;
};

// Hexadecimal with lower-case digits first in its table.
class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    static const TStringFormat_HEXL* ClassRef();

    std::string_view ClassName() const override;
    std::string Name() const override;
    int Format() const override;
    std::string_view CharTable() const override;

protected:
    TStringFormat_HEXL() = default;
};

// Base64 with "=" padding.
class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    static const TStringFormat_MIME64* ClassRef();

    std::string_view ClassName() const override;
    // Pads the text with "=" to a multiple of 4 characters, then decodes
    // groups of four of the first 65 table characters (others are skipped);
    // each "=" removes one byte of its group's output.
    std::string ToStr(const char* Value, int Len) const override;
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    std::string_view CharTable() const override;

protected:
    TStringFormat_MIME64() = default;
};

// UU coding: lines of at most 45 bytes, each the table character of its
// byte count followed by 4 characters per 3 bytes; no line separators.
class TStringFormat_UU : public TStringFormat {
public:
    static const TStringFormat_UU* ClassRef();

    std::string_view ClassName() const override;
    // A line count outside 0-45 raises EStringFormat
    // "Input is not an valid %s Format." with the class name.
    std::string ToStr(const char* Value, int Len) const override;
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* Value, int Len, bool ToStr) const override;
    // The 64 coding characters in coding order, then the tolerated ones.
    virtual std::string_view CharTable() const;

protected:
    TStringFormat_UU() = default;
};

// XX coding: UU coding with its own alphabet.
class TStringFormat_XX : public TStringFormat_UU {
public:
    static const TStringFormat_XX* ClassRef();

    std::string_view ClassName() const override;
    std::string Name() const override;
    int Format() const override;
    std::string_view CharTable() const override;

protected:
    TStringFormat_XX() = default;
};

using TStringFormatList = std::vector<TStringFormatClass>;

// Adds the classes to Registry: each non-null class whose Format is not -1
// replaces the registered class with the same number or is appended.
void RegisterStringFormats(TStringFormatList& Registry, std::span<const TStringFormatClass> Classes);

// The process-wide registry: the six classes of this unit, registered once.
const TStringFormatList& StringFormats();

// The registered class with that format number (-1: the default, 4196);
// nullptr when none.
TStringFormatClass FindStringFormat(int Format);

// Bytes to text of the format. Empty for a null value, format 0 or length 0.
// Raises EStringFormat "String Format "%d" not exists." for an unregistered
// format and "Input can not be convert to %s Format." when the class refuses
// the input.
std::string ConvertToStringFormat(const char* Value, int Len, int Format);
std::string ConvertToStringFormat(std::string_view Value, int Format);

// Text of the format to bytes; as above with "Input is not an valid %s
// Format." for refused input.
std::string ConvertFromStringFormat(const char* Value, int Len, int Format);
std::string ConvertFromStringFormat(std::string_view Value, int Format);

// When 0 < Width < length of S: S with CR LF after every Width characters
// and at the end; otherwise S unchanged.
std::string InsertLineBreaks(const std::string& S, int Width);
// S without CR and LF characters.
std::string RemoveLineBreaks(const std::string& S);

}  // namespace qrd
