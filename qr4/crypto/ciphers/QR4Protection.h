#pragma once
// TProtection: the reference-counted base of the cipher library's hash, cipher and
// random-generator classes, with its chain of protections and its uniform coding
// operations over buffers, streams, files and byte strings.
//
// Objects are created with new and held through TRef (an intrusive owning pointer):
// a chain link holds a counted reference, so it can never dangle.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"

namespace qr4 {

// The action of a coding call.
enum TPAction : uint8_t { paEncode, paDecode, paScramble, paCalc, paWipe };

// A set of actions (bit i stands for the action of ordinal i).
class TPActions {
public:
    constexpr TPActions() = default;
    constexpr TPActions(std::initializer_list<TPAction> actions) {
        for (TPAction a : actions) FBits |= Bit(a);
    }
    static constexpr TPActions All() { return {paEncode, paDecode, paScramble, paCalc, paWipe}; }
    constexpr bool Contains(TPAction a) const { return (FBits & Bit(a)) != 0; }
    constexpr void Include(TPAction a) { FBits |= Bit(a); }
    constexpr void Exclude(TPAction a) { FBits &= static_cast<uint8_t>(~Bit(a)); }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TPActions&) const = default;

private:
    static constexpr uint8_t Bit(TPAction a) { return static_cast<uint8_t>(1u << a); }
    uint8_t FBits = 0;
};

// Errors of the cipher library; they carry only a message (no native code).
class EProtection : public platform::Exception {
public:
    using Exception::Exception;
    // The message from ANSI text.
    explicit EProtection(std::string_view ansiText);
};

// Intrusive owning pointer of a reference-counted library object.
template <class T>
class TRef {
public:
    TRef() = default;
    TRef(std::nullptr_t) {}
    // Takes a counted reference of p (a fresh object starts with no references).
    explicit TRef(T* p) : FPtr(p) { Acquire(); }
    TRef(const TRef& other) : FPtr(other.FPtr) { Acquire(); }
    TRef(TRef&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    template <class U>
    TRef(const TRef<U>& other) : FPtr(other.Get()) { Acquire(); }
    ~TRef() { Drop(); }
    TRef& operator=(TRef other) noexcept {
        std::swap(FPtr, other.FPtr);
        return *this;
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    void Acquire() {
        if (FPtr) FPtr->AddRef();
    }
    void Drop() noexcept {
        if (FPtr) FPtr->Release();
    }
    T* FPtr = nullptr;
};

// Makes a library object owned by a TRef.
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
    return TRef<T>(new T(std::forward<Args>(args)...));
}

class TProtection {
public:
    explicit TProtection(TProtection* AProtection);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // The class's own name (every library class answers its given name).
    virtual std::string_view ClassName() const { return "TProtection"; }

    // One counted reference more or less; the object is destroyed when the last goes.
    // Both give the count afterwards (0 for a nil object).
    static int32_t AddRef(TProtection* obj);
    static int32_t Release(TProtection* obj);
    int32_t AddRef() { return AddRef(this); }
    int32_t Release() { return Release(this); }
    int32_t RefCount() const { return FRefCount; }

    // The chained protection, or nil. Setting a protection that would close a circle
    // raises EProtection and changes nothing.
    TProtection* Protection() const { return FProtection; }
    void SetProtection(TProtection* P);

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions A) { FActions = A; }

    // The complement of UpdateCRC16(0x1234, class name bytes).
    uint16_t Identity() const;

    virtual void StartAction(TPAction Action);
    virtual void FinishAction(TPAction Action);
    virtual void ProcessData(void* Buffer, int32_t Size, TPAction Action);
    // DataSize < 0 codes the whole of Source from its start. Dest nil means Source.
    virtual void CodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize,
                            TPAction Action);
    // A blank Dest, or Dest naming the same file as Source, codes Source in place.
    virtual void CodeFile(const std::string& Source, const std::string& Dest, TPAction Action);
    virtual std::string CodeAnsiString(const std::string& Source, TPAction Action, int32_t Format);
    virtual int32_t CodeBuffer(void* Buffer, int32_t BufferSize, TPAction Action);

protected:
    TPActions FActions;

private:
    TProtection* FProtection = nullptr;
    int32_t FRefCount = 0;
};

// Whether Obj is an object of class T or of a descendant; false for nil.
template <class T, class U>
bool IsObjectOfClass(const U* Obj) {
    return Obj != nullptr && dynamic_cast<const T*>(Obj) != nullptr;
}

// The progress hook: (protection, current, maximum); the object it reports to is
// whatever the function holds. Empty unless an application assigns one.
using TProgressHook = std::function<void(TProtection* Protection, int32_t Current, int32_t Maximum)>;
extern TProgressHook ProgressHook;

// Calls ProgressHook when one is assigned.
void ReportProgress(TProtection* Protection, int32_t Current, int32_t Maximum);

}  // namespace qr4
