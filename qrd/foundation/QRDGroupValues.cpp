#include "qrd/foundation/QRDGroupValues.h"

#include <algorithm>
#include <cstring>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnknownReturnCode = 64720;  // "Unknown return code: %d"
constexpr int32_t ErrAnsiCompare = 30045;
constexpr int32_t ErrWideCompare = 30046;

constexpr int KindNone = TQRDGroupValues::NoKind;  // a value without a key: placed by Compare
constexpr int KindInteger = 100;  // every integer type: ordered by the exact value
constexpr int KindText = 101;     // every text type: ordered by the collator
constexpr int KindAsciiText = 102;  // printable ASCII text of every text type: keyed by the collator's ranks

common::TBlockSource MemoryOfEngine() {
    return {[](int64_t Bytes) { return MemoryManager().GetMem(Bytes); },
            [](void* Block) { MemoryManager().FreeAndNilMem(Block); }};
}

bool AsciiKeysUsable() {
    try {
        static const bool usable = platform::AsciiCollationKeysUsable();
        return usable;
    } catch (const platform::CollationError& e) {
        RaiseQRDError(ErrAnsiCompare, MsgUnknownReturnCode, {e.Status});
    }
}

// 8-bit text as Compare reads it: up to its first zero.
std::string_view AnsiTextOf(const TQRDVariant& Value) {
    const auto* text = static_cast<const char*>(Value.PData());
    const int32_t size = text != nullptr ? Value.DataSize() : 0;
    if (size <= 0) return {};
    const void* zero = std::memchr(text, 0, static_cast<size_t>(size));
    return {text, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : static_cast<size_t>(size)};
}

// The text as Compare reads it (up to its first zero) holds printable ASCII only.
bool IsPrintableAsciiText(const TQRDVariant& Value) {
    const auto* p = static_cast<const uint8_t*>(Value.PData());
    const int32_t size = p != nullptr ? Value.DataSize() : 0;
    const auto printable = [](uint32_t c) { return c >= 0x20 && c <= 0x7E; };
    if (IsWideStringFieldType(Value.DataType())) {
        for (int32_t i = 0; i + 1 < size; i += 2) {
            const char16_t c = ReadUInt16LE(p + i);
            if (c == 0) break;
            if (!printable(c)) return false;
        }
    } else {
        for (int32_t i = 0; i < size && p[i] != 0; ++i)
            if (!printable(p[i])) return false;
    }
    return true;
}

// Values of one kind have keys that order them as Compare does.
int KindOf(const TQRDVariant& Value) {
    const TQRDBaseFieldType type = Value.DataType();
    if (Value.IsNull()) return KindNone;
    if (IsIntegerFieldType(type)) return KindInteger;
    if (IsStringFieldType(type)) return IsPrintableAsciiText(Value) && AsciiKeysUsable() ? KindAsciiText : KindText;
    switch (type) {
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
        case bftDate:
        case bftTime:
        case bftDateTime:
        case bftLogical:
            return static_cast<int>(type);
        default:
            return KindNone;
    }
}

// The value's bytes as Assign copies them: text with a length limit is cut to it.
// 8-bit variable text ends at its first zero: TextLength, when not -1, is its length
// up to that zero (AnsiTextOf's), else it is looked for here.
common::TGroupEntryValue EntryOf(const TQRDVariant& Value, int64_t TextLength) {
    const TQRDBaseFieldType type = Value.DataType();
    int32_t size = Value.IsNull() ? 0 : Value.DataSize();
    int32_t copied = size;
    if (Value.MaxStrLen() > 0 && size > 0 && IsStringFieldType(type)) {
        const int32_t width = IsWideStringFieldType(type) ? 2 : 1;
        const int32_t terminator = Value.IsBlob() ? 0 : width;
        size = static_cast<int32_t>(
            std::min<int64_t>(size, static_cast<int64_t>(width) * Value.MaxStrLen() + terminator));
        copied = std::max(size - terminator, 0);
    }
    if (type == bftVarchar && size > 0 && Value.PData() != nullptr) {
        // The bytes up to the first zero of the copy (a zero filled in after the
        // copied bytes counts), then that zero.
        if (TextLength < 0) TextLength = static_cast<int64_t>(AnsiTextOf(Value).size());
        const auto text = static_cast<int32_t>(std::min<int64_t>(TextLength, copied));
        if (text < size) {
            size = text + 1;
            copied = text;
        }
    }
    return {Value.PData(), size, copied, Value.MaxStrLen(), static_cast<uint8_t>(type), Value.IsNull()};
}

}  // namespace

void TQRDGroupValueRules::MakeTextKey(const TQRDVariant& Value, bool Ascii, std::string& Key) {
    // The text as Compare reads it: up to its first zero, 8-bit text widened through
    // the code page (printable ASCII, the same in both, is keyed as it lies).
    const auto* p = static_cast<const uint8_t*>(Value.PData());
    const int32_t size = p != nullptr ? Value.DataSize() : 0;
    const bool wide = IsWideStringFieldType(Value.DataType());
    if (!wide && Ascii) {
        if (FAsciiKeyOf == &Value) {
            Key.swap(FAsciiKey);
            FAsciiKeyOf = nullptr;
        } else if (!platform::AsciiCollationKey(AnsiTextOf(Value), Key)) {
            RaiseQRDError(ErrAnsiCompare, MsgUnknownReturnCode, {0});
        }
        return;
    }
    FWide.clear();
    if (wide) {
        for (int32_t i = 0; i + 1 < size; i += 2) {
            const char16_t c = ReadUInt16LE(p + i);
            if (c == 0) break;
            FWide.push_back(c);
        }
    } else {
        for (int32_t i = 0; i < size && p[i] != 0; ++i)
            FWide.push_back(p[i] < 0x80 ? static_cast<char16_t>(p[i]) : platform::AnsiCharToWide(p[i]));
    }
    try {
        if (!Ascii) Key = platform::CollationKey(FWide, false);
        else if (!platform::AsciiCollationKey(FWide, Key)) throw platform::CollationError{0};
    } catch (const platform::CollationError& e) {
        RaiseQRDError(wide ? ErrWideCompare : ErrAnsiCompare, MsgUnknownReturnCode, {e.Status});
    }
}

void TQRDGroupValueRules::MakeKey(const TQRDVariant& Value, int Kind, std::string& Key) {
    if (IsStringFieldType(Value.DataType())) {
        MakeTextKey(Value, Kind == KindAsciiText, Key);
        return;
    }
    Key.clear();
    uint8_t bytes[16] = {};
    std::memcpy(bytes, Value.PData(), static_cast<size_t>(std::clamp(Value.DataSize(), 0, 16)));
    switch (Value.DataType()) {
        case bftSingle:
            common::group_key::AppendFloating(Key, ReadSingleLE(bytes));
            break;
        case bftDouble:
        case bftCurrency:
            common::group_key::AppendFloating(Key, ReadDoubleLE(bytes));
            break;
        case bftExtended:
            common::group_key::AppendFloating(Key, ReadExtendedLE(bytes));
            break;
        case bftDate:
        case bftTime:
            common::group_key::AppendInt32(Key, static_cast<int32_t>(ReadUInt32LE(bytes)));
            break;
        case bftDateTime: {
            const TQRDDateTime v = ReadQRDDateTimeLE(bytes);
            common::group_key::AppendInt32(Key, v.Date);
            common::group_key::AppendInt32(Key, v.Time);
            break;
        }
        case bftLogical:
            Key.push_back(ReadUInt16LE(bytes) != 0 ? 1 : 0);
            break;
        default:  // an integer
            common::group_key::AppendInt64(Key, Value.AsInt64());  // exact for every integer type
            break;
    }
}

const TQRDVariant& TQRDGroupValueRules::View(TQRDVariant& Holder, common::TGroupEntry* Entry) {
    const auto type = static_cast<TQRDBaseFieldType>(Entry->Type);
    if (Entry->Null) Holder.Clear(type);
    else Holder.SetData(Entry->Data(), Entry->DataSize, type, false);
    Holder.SetMaxStrLen(Entry->Extra);
    return Holder;
}

bool TQRDGroupValueRules::Less(const TQRDVariant& A, const TQRDVariant& B, bool Descending) {
    return (Descending ? B.Compare(A, false, false, false) : A.Compare(B, false, false, false)) == cmprLower;
}

common::TBlockSource TQRDGroupValueRules::Memory() { return MemoryOfEngine(); }

int TQRDGroupValueRules::Kind(const TQRDVariant& V) {
    FAsciiKeyOf = nullptr;
    if (V.IsNull() || !IsStringFieldType(V.DataType()) || IsWideStringFieldType(V.DataType())) return KindOf(V);
    // 8-bit text: keyed at once when it is printable ASCII.
    const std::string_view text = AnsiTextOf(V);
    if (!AsciiKeysUsable() || !platform::AsciiCollationKey(text, FAsciiKey)) return KindText;
    FAsciiKeyOf = &V;
    FAsciiLength = text.size();
    return KindAsciiText;
}

int TQRDGroupValueRules::Common(int KindA, int KindB) {
    if (KindA == KindB) return KindA;
    const bool texts = (KindA == KindText || KindA == KindAsciiText) && (KindB == KindText || KindB == KindAsciiText);
    return texts ? KindText : KindNone;
}

common::TGroupEntryValue TQRDGroupValueRules::Entry(const TQRDVariant& V) {
    return EntryOf(V, FAsciiKeyOf == &V ? static_cast<int64_t>(FAsciiLength) : -1);
}

}  // namespace qrd
