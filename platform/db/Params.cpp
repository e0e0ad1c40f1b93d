/*
 * Holds the values of statement parameters and finds their markers in SQL text. ParseSQL copies
 * the text, puts "?" in place of each marker and, on request, adds an untyped parameter for each
 * name not yet in the list. Callers then look parameters up by name or index and give them values,
 * either through typed setters that fix the type or through SetValue, which derives a type only
 * while none is known. The list owns its parameters, so pointers it hands out last until it is
 * cleared, replaced or destroyed.
 */
#include "platform/db/Params.h"

#include <limits>

#include "platform/db/Definitions.h"
#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"

namespace platform {

namespace {

// Kinds without a case, such as Null, leave the current type alone, so a parameter first set to
// Null can still take its type from a later value.
TFieldType TypeOfKind(VariantKind kind, TFieldType current) {
    switch (kind) {
        case VariantKind::Boolean: return ftBoolean;
        case VariantKind::Int8: return ftShortint;
        case VariantKind::Int16: return ftSmallint;
        case VariantKind::Int32: return ftInteger;
        case VariantKind::Int64: return ftLargeint;
        case VariantKind::UInt8: return ftByte;
        case VariantKind::UInt16: return ftWord;
        case VariantKind::UInt32: return ftLongWord;
        case VariantKind::Single: case VariantKind::Double: return ftFloat;
        case VariantKind::Currency: return ftCurrency;
        case VariantKind::DateTime: return ftDateTime;
        case VariantKind::AnsiString: return ftString;
        case VariantKind::WideString: return ftWideString;
        case VariantKind::ByteArray: return ftBlob;
        default: return current;
    }
}

}  // namespace

// ---- TParam ----------------------------------------------------------------

void TParam::SetValue(const Variant& Value) {
    // The type is derived once and then stays: after an Int32 value made it ftInteger, a later
    // text value is stored unconverted under ftInteger.
    if (FDataType == ftUnknown) FDataType = TypeOfKind(Value.Kind(), FDataType);
    FValue = Value;
    FBound = true;
}

void TParam::Assign(const TParam& Source) {
    if (&Source == this) return;
    FName = Source.FName;
    FDataType = Source.FDataType;
    FValue = Source.FValue;
    FBound = Source.FBound;
}

void TParam::AssignField(const TField& Field) {
    FDataType = Field.DataType();
    // NULL is tested first so that it becomes a Null variant and not the zero or empty value that
    // field readers return. The cast to TBlobField in the next branch relies on IsBlob.
    if (Field.IsNull())
        FValue = Variant::Null();
    else if (Field.IsBlob())
        FValue = Variant::FromBytes(static_cast<const TBlobField&>(Field).AsBytes());
    else
        FValue = Field.AsVariant();
    FBound = true;
}

// Overwrites the type unconditionally, unlike SetValue, which keeps a known one.
void TParam::Set(TFieldType DataType, Variant Value) {
    FDataType = DataType;
    FValue = std::move(Value);
    FBound = true;
}

void TParam::SetAsString(std::u16string_view Value) { Set(ftString, Variant::FromAnsiString(WideToAnsi(Value))); }
void TParam::SetAsWideString(std::u16string_view Value) {
    Set(ftWideString, Variant::FromWideString(std::u16string(Value)));
}
void TParam::SetAsInteger(int32_t Value) { Set(ftInteger, Variant::FromInt32(Value)); }
void TParam::SetAsLargeInt(int64_t Value) { Set(ftLargeint, Variant::FromInt64(Value)); }
void TParam::SetAsFloat(double Value) { Set(ftFloat, Variant::FromDouble(Value)); }
void TParam::SetAsBoolean(bool Value) { Set(ftBoolean, Variant::FromBoolean(Value)); }
void TParam::SetAsDateTime(TDateTime Value) { Set(ftDateTime, Variant::FromDateTime(Value)); }
void TParam::SetAsBlob(std::vector<uint8_t> Value) { Set(ftBlob, Variant::FromBytes(std::move(Value))); }

std::u16string TParam::AsString() const { return VarToWideString(FValue); }
int32_t TParam::AsInteger() const {
    int64_t v = VarToInt64(FValue);
    // The conversion yields 64 bits, so 2147483648 raises a range error here instead of turning
    // negative.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EArithmeticError(ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(v);
}
int64_t TParam::AsLargeInt() const { return VarToInt64(FValue); }
double TParam::AsFloat() const { return VarToDouble(FValue); }
bool TParam::AsBoolean() const { return VarToBoolean(FValue); }
TDateTime TParam::AsDateTime() const { return VarToDateTime(FValue); }
std::vector<uint8_t> TParam::AsBlob() const { return VarToBytes(FValue); }

// ---- TParams ---------------------------------------------------------------

TParam* TParams::Items(int i) const {
    if (i < 0 || i >= Count()) throw EListError(i);
    return FItems[static_cast<size_t>(i)].get();
}

TParam* TParams::CreateParam(TFieldType DataType, const std::u16string& Name) {
    // Each parameter is allocated separately, so pointers returned earlier stay valid when the
    // vector grows. Names are not checked for duplicates; FindParam returns the first match.
    FItems.push_back(std::make_unique<TParam>(DataType, Name));
    return FItems.back().get();
}

TParam* TParams::FindParam(std::u16string_view Name) const {
    for (const auto& p : FItems)
        if (SameName(p->Name(), Name)) return p.get();
    return nullptr;
}

TParam* TParams::ParamByName(std::u16string_view Name) const {
    TParam* p = FindParam(Name);
    // Relies on DatabaseErrorFmt raising, since p is null at this point.
    if (p == nullptr) DatabaseErrorFmt(u"Parameter '%s' not found", {Name}, FOwner);
    return p;
}

void TParams::Assign(const TParams& Source) {
    if (&Source == this) return;
    // The copies are built aside and moved in at the end, so an exception while copying leaves the
    // old list whole. Pointers to the old parameters become invalid after the move, and FOwner is
    // not copied.
    std::vector<std::unique_ptr<TParam>> items;
    items.reserve(Source.FItems.size());
    for (const auto& p : Source.FItems) {
        items.push_back(std::make_unique<TParam>());
        items.back()->Assign(*p);
    }
    FItems = std::move(items);
}

void TParams::Assign(const TPersistent* Source) {
    // A source that is not a TParams, or is null, fails the cast and is left to the base class.
    if (const auto* params = dynamic_cast<const TParams*>(Source)) return Assign(*params);
    TPersistent::Assign(Source);
}

void TParams::AssignValues(const TParams& Source) {
    for (const auto& src : Source.FItems) {
        TParam* target = FindParam(src->Name());
        // Source parameters without a namesake here are ignored. The second test skips a parameter
        // that would be copied onto itself, as happens when Source is this list.
        if (target == nullptr || target == src.get()) continue;
        // The order matters: the type goes first because SetValue derives one when it is unknown,
        // and Bound goes last because SetValue turns it on.
        target->SetDataType(src->DataType());
        target->SetValue(src->Value());
        target->SetBound(src->Bound());
    }
}

namespace {

bool IsQuote(char16_t c) { return c == u'\'' || c == u'"' || c == u'`'; }
bool IsWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// Spaces and all control characters end a name as well as the listed signs, so ":id," gives "id"
// and ":a.b" gives "a".
bool EndsWord(char16_t c) {
    return c <= u' ' || std::u16string_view(u"><=(),/*:|;.+-").find(c) != std::u16string_view::npos;
}

// Position just past the quoted text opened at `i` (a doubled closing quote
// stays inside); npos when it is never closed.
size_t SkipQuoted(std::u16string_view s, size_t i) {
    char16_t q = s[i];
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != q) continue;
        // Two quotes in a row are content, so both are stepped over; a single one closes the text.
        if (j + 1 < s.size() && s[j + 1] == q) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::u16string_view::npos;
}

// Position past the region that starts at `i` when one does (quote, bracket
// or comment; the end of the text when it is never closed), else `i`.
size_t SkipRegion(std::u16string_view s, size_t i) {
    // A result equal to `i` tells ParseSQL that no region starts here. Each region found ends past
    // `i`, which keeps the caller's loop moving.
    const size_t n = s.size();
    char16_t c = s[i];
    char16_t next = i + 1 < n ? s[i + 1] : u'\0';
    if (IsQuote(c)) {
        size_t end = SkipQuoted(s, i);
        return end == std::u16string_view::npos ? n : end;
    }
    if (c == u'[') {
        size_t end = s.find(u']', i + 1);
        return end == std::u16string_view::npos ? n : end + 1;
    }
    if ((c == u'-' && next == u'-') || (c == u'/' && next == u'/')) {
        // The line break is not part of the comment; the result points at it and ParseSQL copies
        // it as ordinary text.
        size_t end = s.find_first_of(u"\r\n", i + 2);
        return end == std::u16string_view::npos ? n : end;
    }
    if (c == u'/' && next == u'*') {
        size_t end = s.find(u"*/", i + 2);
        return end == std::u16string_view::npos ? n : end + 2;
    }
    return i;
}

// Reads the marker whose ":" is at `i`: its name and the position past it;
// false when there is no marker there.
bool ReadMarker(std::u16string_view s, size_t i, std::u16string& name, size_t& end) {
    const size_t n = s.size();
    size_t j = i + 1;
    // ":=" and ":[" are not markers. The test is repeated after the white space, which may stand
    // between the colon and the name.
    if (j < n && (s[j] == u'=' || s[j] == u'[')) return false;
    while (j < n && IsWhite(s[j])) ++j;
    if (j >= n || s[j] == u'=' || s[j] == u'[') return false;
    if (IsQuote(s[j])) {
        size_t close = SkipQuoted(s, j);
        if (close == std::u16string_view::npos) return false;
        char16_t q = s[j];
        name.clear();
        // `close` lies just past the closing quote, so the loop stops before that quote. For
        // :"a""b" it collects a, one quote and b. An empty quoted name is no marker.
        for (size_t k = j + 1; k + 1 < close; ++k) {
            name.push_back(s[k]);
            if (s[k] == q) ++k;  // a doubled quote stands for one
        }
        end = close;
        return !name.empty();
    }
    size_t k = j;
    while (k < n && !EndsWord(s[k])) ++k;
    // A colon at the end of the text or before a sign such as a comma has no name, and the caller
    // copies it as it stands.
    if (k == j) return false;
    name.assign(s.substr(j, k - j));
    end = k;
    return true;
}

}  // namespace

std::u16string TParams::ParseSQL(std::u16string_view SQL, bool DoCreate) {
    std::u16string out;
    out.reserve(SQL.size());
    std::vector<std::u16string> newNames;
    size_t i = 0;
    while (i < SQL.size()) {
        // Regions are tested before markers, so a colon inside a quoted text, brackets or a
        // comment is copied and never taken for a parameter.
        size_t skip = SkipRegion(SQL, i);
        if (skip != i) {
            out.append(SQL.substr(i, skip - i));
            i = skip;
            continue;
        }
        std::u16string name;
        size_t end = 0;
        if (SQL[i] == u':' && ReadMarker(SQL, i, name, end)) {
            out.push_back(u'?');
            // Names are compared with the existing parameters and with those found earlier in this
            // text. "a = :X or b = :x" gives "a = ? or b = ?" but a single parameter X, so there
            // can be more "?" than parameters.
            if (DoCreate && FindParam(name) == nullptr) {
                bool seen = false;
                for (const auto& n : newNames) seen = seen || SameName(n, name);
                if (!seen) newNames.push_back(std::move(name));
            }
            i = end;
            continue;
        }
        out.push_back(SQL[i]);
        ++i;
    }
    // Parameters are added only after the whole text was scanned, so the list does not change
    // during the lookups above.
    for (const auto& n : newNames) CreateParam(ftUnknown, n);
    return out;
}

}  // namespace platform
