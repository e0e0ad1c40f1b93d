#include "qr4/query/QR4RecordComparison.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "common/CRC32.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

std::mutex HookLock;
std::function<uint32_t(uint32_t)> RecordHashHook;

// The comparison form of a value: a NULL marker, or a presence marker followed by the
// value's bytes as the column type holds them.
std::string ValueKey(const TQR4Variant& Value, TQR4BaseFieldType Type) {
    if (Value.IsNull()) return std::string(1, '\0');
    const TQR4Variant* source = &Value;
    TQR4Variant converted(bftUnknown);
    if (Type != bftUnknown && Type != Value.DataType()) {
        converted.Assign(Value, true);
        converted.Cast(Type);
        source = &converted;
        if (converted.IsNull()) return std::string(1, '\0');
    }
    std::string key(1, '\1');
    if (source->IsStringDataType() && !source->IsBlobDataType()) {
        key += source->AsString();
    } else if (source->IsWideStringDataType() && !source->IsBlobDataType()) {
        const std::u16string text = source->AsWideString();
        key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    } else if (source->pData() != nullptr && source->DataSize() > 0) {
        key.append(static_cast<const char*>(source->pData()), static_cast<size_t>(source->DataSize()));
    }
    return key;
}

}  // namespace

void TQR4RecordComparison::SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook) {
    std::lock_guard<std::mutex> lock(HookLock);
    RecordHashHook = std::move(Hook);
}

TQR4RecordComparison::TQR4RecordComparison(int32_t NumFields)
    : FNumFields(NumFields), FFieldHashValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0), 0),
      FFieldKeys(static_cast<size_t>(NumFields > 0 ? NumFields : 0)) {}

void TQR4RecordComparison::AddFieldHash(const TQR4Variant& FieldValue, int32_t FieldNo, TQR4BaseFieldType Type) {
    if (FieldNo < 0 || FieldNo >= FNumFields)
        RaiseQR4ErrorText(11661, "Invalid item number - ItemNo = %d, ItemCount = %d", {FieldNo, FNumFields});
    std::string key = ValueKey(FieldValue, Type);
    // The hash follows the comparison form, so that values equal in the column's type
    // hash alike whatever type they were read in.
    FFieldHashValues[static_cast<size_t>(FieldNo)] = common::UpdateCRC32(0xFFFFFFFFu, key.data(), static_cast<int64_t>(key.size()));
    FFieldKeys[static_cast<size_t>(FieldNo)] = std::move(key);
}

void TQR4RecordComparison::CalculateRecordHash() {
    if (FNumFields <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(FNumFields) * 4);
    for (size_t i = 0; i < FFieldHashValues.size(); ++i) {
        const uint32_t h = FFieldHashValues[i];
        bytes[i * 4] = static_cast<uint8_t>(h);
        bytes[i * 4 + 1] = static_cast<uint8_t>(h >> 8);
        bytes[i * 4 + 2] = static_cast<uint8_t>(h >> 16);
        bytes[i * 4 + 3] = static_cast<uint8_t>(h >> 24);
    }
    FCurrentHashValue = common::UpdateCRC32(0xF37ADE3Bu, bytes.data(), static_cast<int64_t>(bytes.size()));
    std::lock_guard<std::mutex> lock(HookLock);
    if (RecordHashHook) FCurrentHashValue = RecordHashHook(FCurrentHashValue);
}

std::string TQR4RecordComparison::RecordKey() const {
    std::string key;
    for (const std::string& field : FFieldKeys) {
        const auto size = static_cast<uint32_t>(field.size());
        key.append(reinterpret_cast<const char*>(&size), sizeof(size));
        key += field;
    }
    return key;
}

bool TQR4RecordComparison::ContainsRecord() {
    const auto found = FRecords.find(FCurrentHashValue);
    if (found == FRecords.end()) return false;
    const std::string key = RecordKey();
    for (const std::string& kept : found->second)
        if (kept == key) return true;
    return false;
}

bool TQR4RecordComparison::AppendRecordHash() {
    std::vector<std::string>& bucket = FRecords[FCurrentHashValue];
    std::string key = RecordKey();
    for (const std::string& kept : bucket)
        if (kept == key) return false;
    bucket.push_back(std::move(key));
    ++FCount;
    return true;
}

}  // namespace qr4
