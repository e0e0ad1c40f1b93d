/*
 * Implements a named value and the owning list of such values, with copying, lookup, streaming,
 * hashing and conversion to and from a platform variant. A parameter adds a name and its CRC to
 * the TQRDVariant it derives from, and SetName keeps the two in step. The list holds raw pointers
 * that it owns: AddCreated is the one way in and Clear the one way out, so Assign and
 * LoadFromStream empty the list with Clear and refill it through AddCreated. Saving and loading
 * must keep the same order, count first, then name and value of each parameter.
 */
#include "qrd/foundation/QRDSQLParams.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueStream.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

constexpr int32_t ErrNilSource = 12092;
constexpr int32_t ErrReadCount = 11188;
constexpr int32_t ErrWriteCount = 11189;
constexpr int32_t ErrReadName = 11191;
constexpr int32_t ErrWriteName = 11193;

// Start value of GetHashValue, and so the hash of a list without parameters.
constexpr uint32_t EmptyListHash = 0xF37ADE3B;
// The smallest stream form of a parameter: an empty name (4) and a NULL value (2).
constexpr int64_t MinParamStreamSize = 6;

constexpr int32_t ListInitialSize = 0;
constexpr int32_t ListAllocBy = 10;
constexpr int32_t ListMaxAllocBy = 100;

// ---- Stream helpers: wide names, wiped once read or written ----------------------

void WriteWideString(platform::TStream& Stream, std::u16string_view S, int32_t ErrorCode) {
    std::string bytes = platform::WideToLEBytes(S);
    const auto length = static_cast<int32_t>(bytes.size());
    WriteValueInt32(Stream, length, ErrorCode);
    if (length > 0) WriteValueBuffer(Stream, bytes.data(), length, ErrorCode);
    WipeAnsiString(bytes, true);
}

// A length of 0 or less gives the empty text; a final odd byte is dropped.
std::u16string ReadWideString(platform::TStream& Stream, int32_t ErrorCode) {
    const int32_t length = ReadValueInt32(Stream, ErrorCode);
    if (length <= 0) return {};
    RequireValueBytesLeft(Stream, length, ErrorCode);
    std::string bytes(static_cast<size_t>(length), '\0');
    ReadValueBuffer(Stream, bytes.data(), length, ErrorCode);
    bytes.resize(bytes.size() & ~static_cast<size_t>(1));
    std::u16string text = platform::LEBytesToWide(bytes);
    WipeAnsiString(bytes, true);
    return text;
}

}  // namespace

// ---- TQRDSQLParam -------------------------------------------------------------------

TQRDSQLParam::~TQRDSQLParam() { WipeWideString(FName, false); }

void TQRDSQLParam::SetName(std::u16string_view Value) {
    std::u16string name(Value);  // Value may view the name being wiped
    // The CRC is computed before the old name is touched, so an exception up to here leaves the
    // former name and CRC together.
    const uint32_t crc = GetNameCRC(name, true);
    WipeWideString(FName, false);
    FName = std::move(name);
    FNameCRC = crc;
}

void TQRDSQLParam::SaveToStream(platform::TStream& Stream) const {
    WriteWideString(Stream, FName, ErrWriteName);
    TQRDVariant::SaveToStream(Stream);
}

void TQRDSQLParam::LoadFromStream(platform::TStream& Stream) {
    // The old name goes before anything is read. A failed read of the new one therefore leaves an
    // empty name with CRC 0, not a stale pair.
    WipeWideString(FName, false);
    FNameCRC = 0;
    std::u16string name = ReadWideString(Stream, ErrReadName);
    SetName(name);
    // SetName took its own copy, so this local one is overwritten too, whether or not encryption
    // is in use.
    WipeWideString(name, false);
    TQRDVariant::LoadFromStream(Stream);
}

void TQRDSQLParam::Assign(const TQRDVariant* Source, bool CopyDataFlag, bool AssignName) {
    if (Source == this) return;
    TQRDVariant::Assign(Source, CopyDataFlag, AssignName);
    if (!AssignName) return;
    // A source that is a plain TQRDVariant, without a name, makes the cast give null, and the
    // present name stays.
    if (const auto* param = dynamic_cast<const TQRDSQLParam*>(Source)) SetName(param->FName);
}

// ---- TQRDSQLParams ------------------------------------------------------------------

TQRDSQLParams::TQRDSQLParams() : FParamList(ListInitialSize, ListAllocBy, ListMaxAllocBy) {}

TQRDSQLParams::~TQRDSQLParams() { Clear(); }

// The cast holds because AddCreated puts nothing but TQRDSQLParam objects into the list. The list
// keeps ownership; the pointer is good until Clear.
TQRDSQLParam* TQRDSQLParams::Items(int32_t Index) const {
    return static_cast<TQRDSQLParam*>(FParamList.GetItem(Index));
}

void TQRDSQLParams::Clear() {
    const int32_t count = FParamList.Count();
    for (int32_t i = 0; i < count; ++i) {
        try {
            // The freed pointers stay in the list until FParamList.Clear below, so nothing may
            // read the items between the two steps.
            delete static_cast<TQRDSQLParam*>(FParamList.GetItem(i));
        } catch (...) {
            // One parameter that cannot be read or freed does not keep the others.
        }
    }
    try {
        FParamList.Clear();
    } catch (...) {
        // Emptying never fails for a list of pointers; Clear runs in the destructor.
    }
}

TQRDSQLParam* TQRDSQLParams::AddCreated() {
    // The unique_ptr owns the parameter until the list has it; if Add throws, the object is freed
    // and not leaked.
    auto param = std::make_unique<TQRDSQLParam>();
    FParamList.Add(param.get());
    return param.release();
}

void TQRDSQLParams::Assign(const TQRDSQLParams* Source) {
    if (Source == nullptr) RaiseQRDError(ErrNilSource, MsgNilPointer);
    if (Source == this) return;  // a list assigned to itself keeps its parameters
    // Clearing comes after both checks, so a nil source leaves the present parameters alone. An
    // exception during the copying leaves the list partly filled.
    Clear();
    for (int32_t i = 0; i < Source->Count(); ++i) AddCreated()->Assign(Source->Items(i), true, true);
}

int32_t TQRDSQLParams::GetParamIndexByName(std::u16string_view Name) const {
    const uint32_t crc = GetNameCRC(Name, true);
    const std::u16string upper = UpperCaseWide(Name);
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDSQLParam* param = Items(i);
        // The CRC is a quick filter that spares most upper-casing; the text comparison then
        // decides, since different names can share a CRC.
        if (param->NameCRC() == crc && UpperCaseWide(param->Name()) == upper) return i;
    }
    return -1;
}

TQRDSQLParam* TQRDSQLParams::GetParamByName(std::u16string_view Name) const {
    const int32_t index = GetParamIndexByName(Name);
    return index >= 0 ? Items(index) : nullptr;
}

// Compares the CRC alone, so the caller must supply one computed as in SetName, from the name with
// the same flag; a different name with an equal CRC would match as well.
int32_t TQRDSQLParams::FindByNameCRC(uint32_t NameCRC) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (Items(i)->NameCRC() == NameCRC) return i;
    return -1;
}

void TQRDSQLParams::SaveToStream(platform::TStream& Stream) const {
    WriteValueInt32(Stream, Count(), ErrWriteCount);
    for (int32_t i = 0; i < Count(); ++i) Items(i)->SaveToStream(Stream);
}

void TQRDSQLParams::LoadFromStream(platform::TStream& Stream) {
    // The product below is 64-bit, because MinParamStreamSize is, so even the largest count cannot
    // overflow it: 2147483647 * 6 = 12884901882. The check runs before Clear, so a refused count
    // leaves the list as it was. A count of 0 or less passes and ends in an empty list.
    const int32_t count = ReadValueInt32(Stream, ErrReadCount);
    // The count comes from outside: refuse one the stream cannot hold.
    if (count > 0) RequireValueBytesLeft(Stream, count * MinParamStreamSize, ErrReadCount);
    Clear();
    for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

uint32_t TQRDSQLParams::GetHashValue() const {
    uint32_t hash = EmptyListHash;
    // The position selects the byte permutation, so the same values in another order can give
    // another hash; changing the order of parameters is a change of the list.
    for (int32_t i = 0; i < Count(); ++i) hash = CombineHashValues(hash, Items(i)->GetBinaryHash(), i);
    return hash;
}

platform::Variant TQRDSQLParams::AsVariant() const {
    const int32_t count = Count();
    if (count == 0) return platform::Variant::Null();
    // A single value is returned bare, not as an array of one, so the shape of the result depends
    // on the count.
    if (count == 1) return Items(0)->AsVariant();
    std::vector<platform::Variant> items;
    items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) items.push_back(Items(i)->AsVariant());
    return platform::Variant::FromArray(std::move(items));
}

void TQRDSQLParams::SetAsVariant(const platform::Variant& Value) {
    if (Value.IsNull()) {
        Clear();
        return;
    }
    if (Value.Kind() == platform::VariantKind::VariantArray) {
        const std::vector<platform::Variant>& items = Value.Items();
        const auto needed = static_cast<int32_t>(items.size());
        while (Count() < needed) AddCreated();
        // Parameters beyond the array keep their values: an array of 2 set on a list of 5 changes
        // the first two and leaves three. The list does not shrink here, and an empty array
        // changes nothing. Appended parameters have empty names.
        for (int32_t j = 0; j < needed; ++j) Items(j)->SetAsVariant(items[static_cast<size_t>(j)]);
        return;
    }
    // Only an empty list grows here; in a longer one the parameters after the first are left
    // unchanged.
    if (Count() == 0) AddCreated();
    Items(0)->SetAsVariant(Value);
}

}  // namespace qrd
