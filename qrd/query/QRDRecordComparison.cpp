#include "qrd/query/QRDRecordComparison.h"

#include <utility>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

std::function<uint32_t(uint32_t)>& RecordHashHook() {
    static std::function<uint32_t(uint32_t)> hook;
    return hook;
}

}  // namespace

std::string ValueKey(const TQRDVariant& Value) {
    if (Value.IsNull()) return std::string(1, '\0');
    std::string key(1, '\1');
    key += static_cast<char>(Value.DataType());
    const auto* data = static_cast<const char*>(Value.PData());
    int32_t size = Value.DataSize();
    if (!Value.IsBlob() && (Value.IsStringDataType() || Value.IsWideStringDataType()))
        size = TextBufferLength(Value.PData(), Value.IsWideStringDataType() ? aftWideString : aftString, size);
    if (data != nullptr && size > 0) key.append(data, static_cast<size_t>(size));
    return key;
}

void TQRDRecordComparison::SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook) {
    RecordHashHook() = std::move(Hook);
}

TQRDRecordComparison::TQRDRecordComparison(int32_t NumFields, int32_t ApproximateRecordCount)
    : FNumFields(NumFields),
      FFieldHashValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0), 0),
      FFieldKeys(static_cast<size_t>(NumFields > 0 ? NumFields : 0)) {
    if (ApproximateRecordCount > 0) FRecords.reserve(static_cast<size_t>(ApproximateRecordCount < (1 << 20) ? ApproximateRecordCount : (1 << 20)));
}

void TQRDRecordComparison::AddFieldHash(const TQRDVariant& FieldValue, int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FNumFields)
        RaiseQRDError(11661, query_msg::InvalidItemNumber, {FieldNo, FNumFields});
    FFieldHashValues[static_cast<size_t>(FieldNo)] = FieldValue.GetBinaryHash();
    FFieldKeys[static_cast<size_t>(FieldNo)] = ValueKey(FieldValue);
}

void TQRDRecordComparison::CalculateRecordHash() {
    uint32_t h = FNumFields > 0 ? FFieldHashValues[0] : 0;
    for (int32_t i = 1; i < FNumFields; ++i) h = CombineHashValues(h, FFieldHashValues[static_cast<size_t>(i)], i);
    if (RecordHashHook()) h = RecordHashHook()(h);
    FCurrentHashValue = h;
}

std::string TQRDRecordComparison::CurrentKey() const {
    std::string key;
    for (const std::string& part : FFieldKeys) {
        const uint32_t size = static_cast<uint32_t>(part.size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key += part;
    }
    return key;
}

bool TQRDRecordComparison::ContainsRecord() const {
    const std::string key = CurrentKey();
    auto [first, last] = FRecords.equal_range(FCurrentHashValue);
    for (auto it = first; it != last; ++it)
        if (it->second == key) return true;
    return false;
}

bool TQRDRecordComparison::AppendRecordHash() {
    if (ContainsRecord()) return false;
    FRecords.emplace(FCurrentHashValue, CurrentKey());
    return true;
}

}  // namespace qrd
