#include "qr4/foundation/QR4GroupValues.h"

#include <algorithm>
#include <cstring>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

namespace {

constexpr int KindNone = TQR4GroupValues::NoKind;  // a value without a key: placed by Compare
constexpr int KindInteger = 100;  // every integer type: ordered by the exact value
// Printable ASCII text of one storage type: keyed by the collator's ranks.
constexpr int KindAsciiTextBase = 200;

common::TBlockSource MemoryOfEngine() {
    return {[](int64_t Bytes) { return MemoryManager->GetMem(Bytes); },
            [](void* Block) { MemoryManager->FreeAndNilMem(Block); }};
}

bool AsciiKeysUsable() {
    try {
        static const bool usable = platform::AsciiCollationKeysUsable();
        return usable;
    } catch (const platform::CollationError& e) {
        RaiseQR4Error(30045, MsgUnknownReturnCode, {e.Status});
    }
}

// The text as Compare reads it (up to its first zero within the value) holds printable
// ASCII only.
bool IsPrintableAsciiText(const TQR4Variant& Value) {
    const auto printable = [](uint32_t c) { return c >= 0x20 && c <= 0x7E; };
    const auto* p = static_cast<const uint8_t*>(Value.pData());
    if (p == nullptr) return true;
    const int32_t size = Value.DataSize();
    if (IsWideStringFieldType(Value.DataType())) {
        for (int64_t i = 0; size < 0 || i + 1 < size; i += 2) {
            const auto c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (c == 0) break;
            if (!printable(c)) return false;
        }
        return true;
    }
    const std::string_view text = AnsiTextAt(p, size);
    return std::all_of(text.begin(), text.end(), [&](char c) { return printable(static_cast<unsigned char>(c)); });
}

// Values of one kind have keys that order them as Compare does. Texts of different
// storage types are compared through a conversion, so each is a kind of its own.
int KindOf(const TQR4Variant& Value) {
    const TQR4BaseFieldType type = Value.DataType();
    if (Value.IsNull()) return KindNone;
    if (IsIntegerFieldType(type)) return KindInteger;
    switch (type) {
        case bftChar:
        case bftVarchar:
        case bftClob:
        case bftWideChar:
        case bftWideVarchar:
        case bftWideClob:
            return IsPrintableAsciiText(Value) && AsciiKeysUsable() ? KindAsciiTextBase + static_cast<int>(type)
                                                                    : static_cast<int>(type);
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

}  // namespace

void TQR4GroupValueRules::MakeTextKey(const TQR4Variant& Value, bool Ascii, std::string& Key) {
    // The text as Compare reads it: up to its first zero within the value, 8-bit text
    // widened through the code page (printable ASCII, the same in both, is keyed as it lies).
    const bool wide = IsWideStringFieldType(Value.DataType());
    if (!wide && Ascii) {
        if (FAsciiKeyOf == &Value) {
            Key.swap(FAsciiKey);
            FAsciiKeyOf = nullptr;
        } else if (!platform::AsciiCollationKey(AnsiTextAt(Value.pData(), Value.DataSize()), Key)) {
            RaiseQR4Error(30045, MsgUnknownReturnCode, {0});
        }
        return;
    }
    if (wide) {
        FWide = WideTextAt(Value.pData(), Value.DataSize());
    } else {
        const std::string_view text = AnsiTextAt(Value.pData(), Value.DataSize());
        FWide.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            FWide[i] = c < 0x80 ? static_cast<char16_t>(c) : platform::AnsiCharToWide(c);
        }
    }
    try {
        if (!Ascii) Key = platform::CollationKey(FWide, false);
        else if (!platform::AsciiCollationKey(FWide, Key)) throw platform::CollationError{0};
    } catch (const platform::CollationError& e) {
        RaiseQR4Error(wide ? 30046 : 30045, MsgUnknownReturnCode, {e.Status});
    }
}

void TQR4GroupValueRules::MakeKey(const TQR4Variant& Value, int Kind, std::string& Key) {
    const TQR4BaseFieldType type = Value.DataType();
    if (IsStringFieldType(type)) {
        MakeTextKey(Value, Kind >= KindAsciiTextBase, Key);
        return;
    }
    Key.clear();
    uint8_t bytes[16] = {};
    std::memcpy(bytes, Value.pData(), static_cast<size_t>(std::clamp(Value.DataSize(), 0, 16)));
    switch (type) {
        case bftSingle:
            common::group_key::AppendFloating(Key, ReadSingle(bytes));
            break;
        case bftDouble:
        case bftCurrency:
            common::group_key::AppendFloating(Key, ReadDouble(bytes));
            break;
        case bftExtended:
            common::group_key::AppendFloating(Key, ReadExtended(bytes));
            break;
        case bftDate:
        case bftTime:
            common::group_key::AppendInt32(Key, static_cast<int32_t>(ReadSignedLE(bytes, 4)));
            break;
        case bftDateTime: {
            const TQR4DateTime v = TQR4DateTime::ReadFrom(bytes);
            common::group_key::AppendInt32(Key, v.Date);
            common::group_key::AppendInt32(Key, v.Time);
            break;
        }
        case bftLogical:
            Key.push_back(ReadUnsignedLE(bytes, 2) != 0 ? 1 : 0);
            break;
        default:  // an integer
            common::group_key::AppendInt64(Key, ReadInteger(bytes, type));
            break;
    }
}

const TQR4Variant& TQR4GroupValueRules::View(TQR4Variant& Holder, common::TGroupEntry* Entry) {
    const auto type = static_cast<TQR4BaseFieldType>(Entry->Type);
    if (Entry->Null) Holder.Clear(type);
    else Holder.SetData(Entry->Data(), Entry->DataSize, type, false);
    return Holder;
}

bool TQR4GroupValueRules::Less(const TQR4Variant& A, const TQR4Variant& B, bool Descending) {
    return (Descending ? B.Compare(A, false, false, false) : A.Compare(B, false, false, false)) == cmprLower;
}

common::TBlockSource TQR4GroupValueRules::Memory() { return MemoryOfEngine(); }

int TQR4GroupValueRules::Kind(const TQR4Variant& V) {
    FAsciiKeyOf = nullptr;
    const TQR4BaseFieldType type = V.DataType();
    if (V.IsNull() || (type != bftChar && type != bftVarchar && type != bftClob)) return KindOf(V);
    // 8-bit text: keyed at once when it is printable ASCII.
    if (!AsciiKeysUsable() || !platform::AsciiCollationKey(AnsiTextAt(V.pData(), V.DataSize()), FAsciiKey))
        return static_cast<int>(type);
    FAsciiKeyOf = &V;
    return KindAsciiTextBase + static_cast<int>(type);
}

int TQR4GroupValueRules::Common(int KindA, int KindB) {
    // Printable ASCII text and other text of one storage type: the collator's sort key.
    const int a = KindA >= KindAsciiTextBase ? KindA - KindAsciiTextBase : KindA;
    const int b = KindB >= KindAsciiTextBase ? KindB - KindAsciiTextBase : KindB;
    return a == b ? a : KindNone;
}

common::TGroupEntryValue TQR4GroupValueRules::Entry(const TQR4Variant& V) {
    // The bytes as Assign copies them.
    const int32_t size = V.IsNull() ? 0 : V.DataSize();
    return {V.pData(), size, size, 0, static_cast<uint8_t>(V.DataType()), V.IsNull()};
}

}  // namespace qr4
