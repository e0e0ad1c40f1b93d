/*
 * Keeps the field and index definitions of a dataset as two owned lists. Edits to a list or to one
 * of its items end in Changed, which reports the list to the owning dataset through DefChanged;
 * without an owner the report is dropped. Field sizes are checked before they are stored, so a
 * refused size leaves the definition as it was. Lookups by name go through SameName and take the
 * first match. Update asks the dataset to fill a list once, until the updated flag is cleared.
 */
#include "platform/db/Definitions.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"

namespace platform {

// Character types reserve one character beyond Size: 10 gives 11 bytes for ftString and 22 for
// ftWideString. Fixed-width types ignore Size.
int64_t FieldDataSize(TFieldType DataType, int64_t Size) {
    switch (DataType) {
        case ftString: case ftFixedChar: case ftGuid: return Size + 1;
        case ftWideString: case ftFixedWideChar: return 2 * (Size + 1);
        case ftShortint: case ftByte: return 1;
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftLongWord: case ftAutoInc: case ftDate: case ftTime: return 4;
        case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
        case ftTimeStamp: return 16;
        case ftBytes: case ftVarBytes: return Size;
        default: return 0;
    }
}

void CheckFieldSize(TFieldType DataType, int64_t Size, std::u16string_view Name, const TComponent* Component) {
    // Sizes come from stored definitions: refuse one that would make the
    // field's buffer overflow or become huge.
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    // The range tests on Size come first, so FieldDataSize only computes with a bounded value. For
    // ftWideString the largest Size accepted is 1073741822, which takes 2147483646 bytes; one more
    // gives 2147483648 and is refused. Passing also means Size fits the int32_t it is later stored
    // in.
    if (Size < 0 || Size > kLimit || FieldDataSize(DataType, Size) > kLimit)
        DatabaseErrorFmt(u"Invalid size %d for field '%s'", {static_cast<long long>(Size), Name}, Component);
}

namespace {

// Compares two names of ASCII characters only, ignoring case, without the case mapping's
// look-ups; nullopt when either holds another character.
std::optional<bool> SameAsciiName(std::u16string_view A, std::u16string_view B) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    bool same = A.size() == B.size();
    // Runs to the end of the longer name even after a mismatch: a later non-ASCII character must
    // still give nullopt, since a full case mapping decides such names, not a comparison of
    // lengths here.
    for (size_t i = 0; i < A.size() || i < B.size(); ++i) {
        const char16_t a = i < A.size() ? A[i] : 0;
        const char16_t b = i < B.size() ? B[i] : 0;
        if (a >= 0x80 || b >= 0x80) return std::nullopt;
        if (same && upper(a) != upper(b)) same = false;
    }
    return same;
}

}  // namespace

bool SameName(std::u16string_view A, std::u16string_view B) {
    if (A == B) return true;
    // An engaged optional is a final answer even when it holds false; only nullopt falls through
    // to the full mapping. "Id" and "ID" are settled here, names with accented letters below.
    if (const std::optional<bool> ascii = SameAsciiName(A, B)) return *ascii;
    return UpperCaseWide(A) == UpperCaseWide(B);
}

namespace {

// Upper-casing each name lets the callers compare whole lists with plain equality. The loop relies
// on ExtractFieldName moving pos forward.
std::vector<std::u16string> SplitNames(std::u16string_view text) {
    std::vector<std::u16string> names;
    size_t pos = 0;
    while (pos < text.size()) names.push_back(UpperCaseWide(ExtractFieldName(text, pos)));
    return names;
}

}  // namespace

// ---- TFieldDef -------------------------------------------------------------

void TFieldDef::SetName(const std::u16string& Value) {
    FName = Value;
    FOwner.Changed();
}

void TFieldDef::SetDataType(TFieldType Value) {
    // The stored size is checked against the new type, as a size that suits ftBytes may be too
    // large for ftWideString.
    CheckFieldSize(Value, FSize, FName, FOwner.Component());
    FDataType = Value;
    FOwner.Changed();
}

void TFieldDef::SetSize(int64_t Value) {
    CheckFieldSize(FDataType, Value, FName, FOwner.Component());
    FSize = static_cast<int32_t>(Value);
    FOwner.Changed();
}

void TFieldDef::SetRequired(bool Value) {
    FRequired = Value;
    FOwner.Changed();
}

// ---- TFieldDefs ------------------------------------------------------------

const TComponent* TFieldDefs::Component() const {
    return FDataSet != nullptr ? FDataSet->DefinitionsComponent() : nullptr;
}

void TFieldDefs::Changed() {
    if (FDataSet != nullptr) FDataSet->DefChanged(this);
}

// Keeps FieldNo equal to position + 1 after items move: deleting the second of three turns number
// 3 into 2.
void TFieldDefs::Renumber() {
    for (size_t i = 0; i < FItems.size(); ++i) FItems[i]->FFieldNo = static_cast<int32_t>(i + 1);
}

// The list owns the returned definition. The pointer survives later additions, since the vector
// holds pointers, but not the item's deletion, Clear or an Assign to this list. Duplicate names
// are accepted.
TFieldDef* TFieldDefs::Add(const std::u16string& Name, TFieldType DataType, int64_t Size, bool Required) {
    CheckFieldSize(DataType, Size, Name, Component());
    auto def = std::unique_ptr<TFieldDef>(new TFieldDef(*this));
    def->FName = Name;
    def->FDataType = DataType;
    def->FSize = static_cast<int32_t>(Size);
    def->FRequired = Required;
    def->FFieldNo = static_cast<int32_t>(FItems.size() + 1);
    FItems.push_back(std::move(def));
    Changed();
    return FItems.back().get();
}

// The new item starts unnamed, as ftUnknown with size 0; each setter called on it afterwards
// reports another change.
TFieldDef* TFieldDefs::AddFieldDef() {
    auto def = std::unique_ptr<TFieldDef>(new TFieldDef(*this));
    def->FFieldNo = static_cast<int32_t>(FItems.size() + 1);
    FItems.push_back(std::move(def));
    Changed();
    return FItems.back().get();
}

TFieldDef* TFieldDefs::Items(int i) const {
    if (i < 0 || i >= Count()) throw EListError(i);
    return FItems[static_cast<size_t>(i)].get();
}

int TFieldDefs::IndexOf(std::u16string_view Name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameName(FItems[i]->FName, Name)) return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::Find(std::u16string_view Name) const {
    int i = IndexOf(Name);
    if (i < 0) DatabaseErrorFmt(u"Field '%s' not found", {Name}, Component());
    // Reached only with a valid index, because DatabaseErrorFmt raises when i is -1.
    return FItems[static_cast<size_t>(i)].get();
}

void TFieldDefs::Delete(int i) {
    if (i < 0 || i >= Count()) throw EListError(i);
    FItems.erase(FItems.begin() + i);
    // Renumbered before the report, so the dataset sees consecutive field numbers.
    Renumber();
    Changed();
}

void TFieldDefs::Clear() {
    FItems.clear();
    Changed();
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
    if (&Source == this) return;
    // The copies are built aside, so an exception while copying leaves the current items in place.
    // Each is made anew because a definition holds a reference to its owning list, which cannot be
    // redirected. The updated flag is not copied.
    std::vector<std::unique_ptr<TFieldDef>> items;
    items.reserve(Source.FItems.size());
    for (const auto& src : Source.FItems) {
        auto def = std::unique_ptr<TFieldDef>(new TFieldDef(*this));
        def->FName = src->FName;
        def->FDataType = src->FDataType;
        def->FSize = src->FSize;
        def->FRequired = src->FRequired;
        items.push_back(std::move(def));
    }
    FItems = std::move(items);
    Renumber();
    Changed();
}

void TFieldDefs::Assign(const TPersistent* Source) {
    // Dereferencing selects the overload for a field list; passing the pointer would call this
    // method again.
    if (const auto* defs = dynamic_cast<const TFieldDefs*>(Source)) return Assign(*defs);
    TPersistent::Assign(Source);
}

void TFieldDefs::Update() {
    if (FUpdated) return;
    if (FDataSet != nullptr) FDataSet->InitFieldDefs();
    // Set only after the fill returns, so an exception leaves the flag false and the next call
    // tries again.
    FUpdated = true;
}

// ---- TIndexDef -------------------------------------------------------------

void TIndexDef::SetName(const std::u16string& Value) { FName = Value; FOwner.Changed(); }
// The list is stored as given; names are split and upper-cased only when an index is looked up by
// fields.
void TIndexDef::SetFields(const std::u16string& Value) { FFields = Value; FOwner.Changed(); }
void TIndexDef::SetDescFields(const std::u16string& Value) { FDescFields = Value; FOwner.Changed(); }
void TIndexDef::SetCaseInsFields(const std::u16string& Value) { FCaseInsFields = Value; FOwner.Changed(); }
void TIndexDef::SetOptions(TIndexOptions Value) { FOptions = Value; FOwner.Changed(); }

// ---- TIndexDefs ------------------------------------------------------------

const TComponent* TIndexDefs::Component() const {
    return FDataSet != nullptr ? FDataSet->DefinitionsComponent() : nullptr;
}

void TIndexDefs::Changed() {
    if (FDataSet != nullptr) FDataSet->DefChanged(this);
}

// Descending and case-insensitive field lists start empty and are set on the returned item, which
// this list owns.
TIndexDef* TIndexDefs::Add(const std::u16string& Name, const std::u16string& Fields, TIndexOptions Options) {
    auto def = std::unique_ptr<TIndexDef>(new TIndexDef(*this));
    def->FName = Name;
    def->FFields = Fields;
    def->FOptions = Options;
    FItems.push_back(std::move(def));
    Changed();
    return FItems.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
    FItems.push_back(std::unique_ptr<TIndexDef>(new TIndexDef(*this)));
    Changed();
    return FItems.back().get();
}

TIndexDef* TIndexDefs::Items(int i) const {
    if (i < 0 || i >= Count()) throw EListError(i);
    return FItems[static_cast<size_t>(i)].get();
}

int TIndexDefs::IndexOf(std::u16string_view Name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameName(FItems[i]->FName, Name)) return static_cast<int>(i);
    return -1;
}

TIndexDef* TIndexDefs::Find(std::u16string_view Name) const {
    int i = IndexOf(Name);
    if (i < 0) DatabaseErrorFmt(u"Index '%s' not found", {Name}, Component());
    return FItems[static_cast<size_t>(i)].get();
}

// Order of names matters, case does not; options and descending fields play no part. With indexes
// "A;B;C" and "A;B", asking for "a;b" returns the second, as exact matches are tried over the
// whole list first. Asking for "A" returns the first, and "B" finds nothing because it begins
// neither list.
TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view Fields) const {
    std::vector<std::u16string> wanted = SplitNames(Fields);
    std::vector<std::vector<std::u16string>> lists;
    lists.reserve(FItems.size());
    for (const auto& def : FItems) lists.push_back(SplitNames(def->FFields));
    for (size_t i = 0; i < lists.size(); ++i)
        if (lists[i] == wanted) return FItems[i].get();
    // An empty request would be a prefix of every list, so it can only match an index without
    // fields.
    if (wanted.empty()) return nullptr;
    // The size test also keeps std::equal from reading past the end of a shorter list.
    for (size_t i = 0; i < lists.size(); ++i)
        if (lists[i].size() > wanted.size() && std::equal(wanted.begin(), wanted.end(), lists[i].begin()))
            return FItems[i].get();
    return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::u16string_view Fields) const {
    TIndexDef* def = GetIndexForFields(Fields);
    if (def == nullptr) DatabaseErrorFmt(u"No index for fields '%s'", {Fields}, Component());
    return def;
}

void TIndexDefs::Delete(int i) {
    if (i < 0 || i >= Count()) throw EListError(i);
    FItems.erase(FItems.begin() + i);
    Changed();
}

void TIndexDefs::Clear() {
    FItems.clear();
    Changed();
}

void TIndexDefs::Assign(const TIndexDefs& Source) {
    if (&Source == this) return;
    // As with field definitions, new items bound to this list are completed before the old ones
    // are released, and one change is reported for the whole copy.
    std::vector<std::unique_ptr<TIndexDef>> items;
    items.reserve(Source.FItems.size());
    for (const auto& src : Source.FItems) {
        auto def = std::unique_ptr<TIndexDef>(new TIndexDef(*this));
        def->FName = src->FName;
        def->FFields = src->FFields;
        def->FDescFields = src->FDescFields;
        def->FCaseInsFields = src->FCaseInsFields;
        def->FOptions = src->FOptions;
        items.push_back(std::move(def));
    }
    FItems = std::move(items);
    Changed();
}

void TIndexDefs::Assign(const TPersistent* Source) {
    if (const auto* defs = dynamic_cast<const TIndexDefs*>(Source)) return Assign(*defs);
    TPersistent::Assign(Source);
}

void TIndexDefs::Update() {
    if (FUpdated) return;
    if (FDataSet != nullptr) FDataSet->UpdateIndexDefs();
    // Marked even when there is no dataset to ask; SetUpdated(false) makes the next call fill
    // again.
    FUpdated = true;
}

}  // namespace platform
