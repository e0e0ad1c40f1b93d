#pragma once
// Binary-to-text codecs of the cipher library: bytes unchanged (copy),
// hexadecimal and Base64. All operations are class functions, reached
// through a format's class reference (a const TCryFormatClass*); a nullptr
// reference stands for the copy format wherever FormatOrCopy is applied.

#include <memory>
#include <string>
#include <string_view>

#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace qrd {

// The class side of a format: its name, its factory and the three virtual
// class operations, with the public Encode, Decode and IsValid over them.
struct TCryFormatClass : TCryClass {
    TCryFormatClass(std::string_view name, std::unique_ptr<TCryObject> (*factory)());
    virtual ~TCryFormatClass() = default;
    TCryFormatClass(const TCryFormatClass&) = delete;
    TCryFormatClass& operator=(const TCryFormatClass&) = delete;

    // Bytes to text of this format.
    std::string Encode(std::string_view Value) const;
    std::string Encode(const void* Value, int Size) const;
    // Text of this format to bytes.
    std::string Decode(std::string_view Value) const;
    std::string Decode(const void* Value, int Size) const;
    // Whether the text is acceptable to this format.
    bool IsValid(std::string_view Value) const;
    bool IsValid(const void* Value, int Size) const;

    // The base does nothing in EncodeData and DecodeData and refuses every text.
    virtual void EncodeData(const void* Value, int Size, std::string& Result) const;
    virtual void DecodeData(const void* Value, int Size, std::string& Result) const;
    virtual bool CheckData(const void* Value, int Size) const;
};

// Class side of the hexadecimal format and its descendants: adds the alphabet.
struct TFormatHEXClass : TCryFormatClass {
    using TCryFormatClass::TCryFormatClass;

    // The 16 digits "0123456789ABCDEF", X, $, then the tolerated characters.
    virtual std::string_view CharTable() const;

    // Two upper-case digits per byte, high nibble first.
    void EncodeData(const void* Value, int Size, std::string& Result) const override;
    // Accepts upper- and lower-case digits; X is the digit 16; the first $
    // restarts the result; a final lone nibble is dropped. Any other
    // character raises ECryException; X as a high nibble raises
    // platform::EArithmeticError.
    void DecodeData(const void* Value, int Size, std::string& Result) const override;
    // True when every byte is one of CharTable's characters.
    bool CheckData(const void* Value, int Size) const override;
};

// Class side of the Base64 format (inherits CheckData with its own table).
struct TFormatMIME64Class : TFormatHEXClass {
    using TFormatHEXClass::TFormatHEXClass;

    // The 64 Base64 digits, =, then the tolerated characters.
    std::string_view CharTable() const override;

    // Standard Base64 with "=" padding and no line breaks.
    void EncodeData(const void* Value, int Size, std::string& Result) const override;
    // Skips unknown characters; "=" ends the input; a last group of k values
    // yields k - 1 bytes. Never raises.
    void DecodeData(const void* Value, int Size, std::string& Result) const override;
};

// The instance side. Formats need no instance, but the classes can be made
// through their descriptor's factory like every class of the library.
class TCryFormat : public TCryObject {
public:
    static const TCryFormatClass* ClassRef();
    const TCryClass& ClassType() const override;
};

class TFormat_Copy : public TCryFormat {
public:
    static const TCryFormatClass* ClassRef();
    const TCryClass& ClassType() const override;
};

class TFormat_HEX : public TCryFormat {
public:
    static const TFormatHEXClass* ClassRef();
    const TCryClass& ClassType() const override;
};

class TFormat_MIME64 : public TFormat_HEX {
public:
    static const TFormatMIME64Class* ClassRef();
    const TCryClass& ClassType() const override;
};

// TFormat_Copy for nullptr, the class otherwise.
const TCryFormatClass* FormatOrCopy(const TCryFormatClass* FormatClass);

}  // namespace qrd
