// The BLOB, memo and wide memo fields: their content goes through the
// dataset's BLOB streams.

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace platform {

// ---- TBlobField ------------------------------------------------------------

std::vector<uint8_t> TBlobField::AsBytes() const {
    // Stops before the dataset is used below; the other stream-based methods make the same check.
    if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {FieldName()});
    // CreateBlobStream takes a non-const field, so the constness is cast away although bmRead only
    // reads.
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    int64_t size = stream->Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    stream->SetPosition(0);
    if (size > 0) stream->ReadBuffer(bytes.data(), size);
    return bytes;
}

// Replaces the whole content. An empty span still opens the write stream but writes nothing to it.
void TBlobField::SetAsBytes(std::span<const uint8_t> Value) {
    if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {FieldName()});
    // Must come before the write stream is opened, so that a refusal leaves the stored content
    // untouched.
    CheckCanModify();
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
    // The stream is destroyed here, not at the end of the function, so its closing work is over
    // before FModified is set. If the write throws, FModified keeps its old value.
    stream.reset();
    FModified = true;
}

// Takes the source from its start, whatever its position was, and leaves it read to the end.
void TBlobField::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    int64_t size = Stream.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0) Stream.ReadBuffer(bytes.data(), size);
    SetAsBytes(bytes);
}

// Writes at the target's current position without rewinding, so content can be appended to what
// the stream already holds.
void TBlobField::SaveToStream(TStream& Stream) const {
    std::vector<uint8_t> bytes = AsBytes();
    if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TBlobField::BlobSize() const {
    if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {FieldName()});
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream->Size();
}

std::u16string TBlobField::AsString() const {
    std::vector<uint8_t> bytes = AsBytes();
    return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Empty text clears a field that is not a text field, while a text field gets an empty content
// written instead.
void TBlobField::SetAsString(std::u16string_view Value) {
    if (Value.empty() && !IsTextField()) return Clear();
    std::string bytes = WideToAnsi(Value);
    SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TBlobField::SetVariant(const Variant& Value) {
    // Wide text goes through SetAsString so that the code page conversion and the rule for empty
    // text apply to it.
    if (Value.Kind() == VariantKind::WideString) return SetAsString(Value.WideStringValue());
    SetAsBytes(VarToBytes(Value));
}

std::u16string TMemoField::AsString() const { return TBlobField::AsString(); }

void TMemoField::SetAsString(std::u16string_view Value) { TBlobField::SetAsString(Value); }

// Hands out the stored bytes unconverted as ANSI text, with no detour through wide text.
Variant TMemoField::GetVariant() const {
    std::vector<uint8_t> bytes = AsBytes();
    return Variant::FromAnsiString(std::string(bytes.begin(), bytes.end()));
}

void TMemoField::SetVariant(const Variant& Value) {
    std::string text = VarToAnsiString(Value);
    SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::u16string TWideMemoField::AsString() const {
    std::vector<uint8_t> bytes = AsBytes();
    return LEBytesToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Uses the counterpart of the conversion in AsString and not the code page. Empty text is written
// as empty content, without a call to Clear.
void TWideMemoField::SetAsString(std::u16string_view Value) {
    std::string bytes = WideToLEBytes(Value);
    SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TWideMemoField::SetVariant(const Variant& Value) { SetAsString(VarToWideString(Value)); }

}  // namespace platform
