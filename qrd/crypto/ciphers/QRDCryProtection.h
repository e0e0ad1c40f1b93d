#pragma once
// The protection framework: an object that encodes, decodes or scrambles
// data in buffers, strings, streams and files, and can chain another
// protection object behind itself. Objects are held by shared ownership; a
// chained object lives at least as long as the object that chains it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"

namespace qrd {

class EProtection : public platform::Exception {
public:
    using platform::Exception::Exception;
};

enum TPAction : uint8_t { paEncode, paDecode, paScramble, paCalc, paWipe };

// A set of TPAction: bit n stands for the action with ordinal n.
using TPActions = uint8_t;

constexpr TPActions PActionBit(TPAction Action) { return static_cast<TPActions>(1u << Action); }
inline constexpr TPActions AllPActions = 0x1F;

// The progress hook of the stream operations: called with (0, total) before,
// (done, total) after each chunk and (0, 0) at the end. Unset by default.
using TProgressProc = void (*)(void* Object, int64_t Current, int64_t Maximal);

struct TProgressHook {
    TProgressProc Proc = nullptr;
    void* Object = nullptr;
};

// The process-wide hook (both members null unless set).
TProgressHook& ProgressHook();

class TProtection : public std::enable_shared_from_this<TProtection> {
public:
    explicit TProtection(std::shared_ptr<TProtection> AProtection = nullptr);
    virtual ~TProtection() = default;
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // The class's given name; descendants override it.
    virtual std::string_view ClassName() const;

    // not CRC-16 (start 0x1234) over the class name.
    static uint16_t Identity(std::string_view ClassName);
    uint16_t Identity() const { return Identity(ClassName()); }

    const std::shared_ptr<TProtection>& Protection() const { return FProtection; }
    // An unchanged value does nothing; a value whose chain leads back to this
    // object raises EProtection "Circular Protection detected, Protection
    // Object is invalid.".
    void SetProtection(std::shared_ptr<TProtection> Value);

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions Value) { FActions = Value; }

    // In the base, the three forward to the chained object when there is one.
    virtual void BeginAction(TPAction Action);
    virtual void EndAction(TPAction Action);
    virtual void ProcessBuffer(void* Buffer, int Size, TPAction Action);

    // Codes DataSize bytes of Source into Dest (nullptr: in place) in chunks
    // of at most 4096 bytes; a negative DataSize means the whole of Source
    // from position 0. A null Source does nothing.
    virtual void CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize, TPAction Action);
    // Codes a file into another (a blank Dest or the same name: in place; for
    // paCalc no destination is written).
    virtual void CodeFile(const std::string& Source, const std::string& Dest, TPAction Action);
    // Codes a string; for paDecode the source is text of the string format
    // Format and the result bytes, otherwise the reverse.
    virtual std::string CodeAnsiString(const std::string& Source, TPAction Action, int Format);
    // BeginAction, ProcessBuffer, EndAction (also when ProcessBuffer raises);
    // returns BufferSize.
    virtual int CodeBuffer(void* Buffer, int BufferSize, TPAction Action);

private:
    std::shared_ptr<TProtection> FProtection;
    TPActions FActions = AllPActions;
};

}  // namespace qrd
