// The join operator's hash path: an inner join on integer columns keeps the smaller
// side's rows in a hash of their keys and reads the larger side once, in its own order,
// instead of looking the other side up for each row. Past the memory budget it looks
// rows up as before.

#include <atomic>
#include <cstring>

#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDAOJoin.h"

namespace qrd {

namespace {

std::atomic<bool> HashJoinEnabled{true};
std::atomic<int64_t> HashJoinBudget{64 << 20};

// The larger side may have at most this many times the rows of the smaller one: beyond,
// looking the few rows up costs less than reading every row of the larger side.
constexpr int64_t MaxSizeRatio = 32;

}  // namespace

bool TQRDAOJoin::SetHashJoinEnabled(bool Value) { return HashJoinEnabled.exchange(Value); }

int64_t TQRDAOJoin::SetHashJoinBudget(int64_t Bytes) { return HashJoinBudget.exchange(Bytes); }

bool TQRDAOJoin::CanHashJoin() {
    if (!HashJoinEnabled.load() || !FInnerJoin || FDekart || FFields1.empty()) return false;
    if (FJoinOnExpr != nullptr && !FJoinOnExpr->IsEmpty()) return false;
    // Integer columns: equal keys are equal 64-bit values.
    for (size_t i = 0; i < FFields1.size(); ++i) {
        if (!IsIntegerFieldType(AdvancedToBaseFieldType(GetFieldType(FFields1[i]))) ||
            !IsIntegerFieldType(AdvancedToBaseFieldType(GetFieldType(FFields2[i]))))
            return false;
        if (FieldLink(FFields1[i]).AO != LeftAO() || FieldLink(FFields2[i]).AO != RightAO()) return false;
    }
    const int64_t left = LeftAO()->RecordCount();
    const int64_t right = RightAO()->RecordCount();
    FHashBuildLeft = left <= right;
    const int64_t smaller = FHashBuildLeft ? left : right;
    const int64_t larger = FHashBuildLeft ? right : left;
    return smaller > 0 && larger / MaxSizeRatio <= smaller;
}

bool TQRDAOJoin::EncodeKey(bool Left, std::string& Key) {
    Key.clear();
    for (int32_t no : Left ? FFields1 : FFields2) {
        TQRDAO::GetFieldValue(FValue1, no, true, true);
        if (FValue1.IsNull()) return false;
        const int64_t value = FValue1.AsInt64();
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        Key.append(bytes, sizeof bytes);
    }
    return true;
}

bool TQRDAOJoin::BuildHashRows() {
    TQRDAO* build = BuildAO();
    // The build side's fields that can be read: every field of an operand that is not
    // materialised, the shown ones of one that is.
    FBuildSlots.assign(static_cast<size_t>(build->FieldCount()), -1);
    FBuildSlotCount = 0;
    for (int32_t i = 0; i < build->FieldCount(); ++i)
        if (!build->IsMaterialized() || !build->FieldLink(i).IsHidden)
            FBuildSlots[static_cast<size_t>(i)] = FBuildSlotCount++;
    const int64_t budget = HashJoinBudget.load();
    const auto rowBytes = static_cast<int64_t>(sizeof(THashRow) + 64 + FBuildSlotCount * (sizeof(TQRDVariant) + 8));
    int64_t bytes = 0;
    for (build->First(); !build->Eof(); build->Next()) {
        if (!EncodeKey(FHashBuildLeft, FHashKey)) continue;  // a NULL key never matches
        bytes += rowBytes;
        if (bytes > budget) {
            FreeHashRows();
            return false;
        }
        THashRow row;
        row.Values = std::make_unique<TQRDVariant[]>(static_cast<size_t>(FBuildSlotCount));
        for (int32_t i = 0; i < build->FieldCount(); ++i) {
            const int32_t slot = FBuildSlots[static_cast<size_t>(i)];
            if (slot >= 0) build->GetFieldValue(row.Values[slot], i, true, true);
        }
        const auto index = static_cast<uint32_t>(FHashRows.size());
        FHashRows.push_back(std::move(row));
        const auto [entry, inserted] = FHashHeads.try_emplace(FHashKey, index, index);
        if (!inserted) {
            FHashRows[entry->second.second].Next = index;
            entry->second.second = index;
        }
    }
    return true;
}

bool TQRDAOJoin::SeekProbeMatch() {
    TQRDAO* probe = ProbeAO();
    for (; !probe->Eof(); probe->Next()) {
        if (!EncodeKey(!FHashBuildLeft, FHashKey)) continue;
        const auto entry = FHashHeads.find(FHashKey);
        if (entry == FHashHeads.end()) continue;
        FHashRow = entry->second.first;
        return true;
    }
    FHashRow = UINT32_MAX;
    return false;
}

void TQRDAOJoin::FreeHashRows() noexcept {
    FHashRows.clear();
    FHashRows.shrink_to_fit();
    FHashHeads.clear();
    FHashRow = UINT32_MAX;
}

void TQRDAOJoin::GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    if (FHashJoin && !FIsMaterialized && FHashRow < FHashRows.size() && FieldNo >= 0 && FieldNo < FieldCount()) {
        const TQRDFieldLink& link = FieldLink(FieldNo);
        if (!link.IsExpression && link.Dataset == nullptr && link.AO == BuildAO() && link.FieldNo >= 0 &&
            link.FieldNo < static_cast<int32_t>(FBuildSlots.size()) && FBuildSlots[static_cast<size_t>(link.FieldNo)] >= 0) {
            // The build side's row as it was kept; a value not copied stays valid while the
            // rows are kept, that is until the fill has read its last row.
            const TQRDVariant& kept = FHashRows[FHashRow].Values[FBuildSlots[static_cast<size_t>(link.FieldNo)]];
            Value.Clear(AdvancedToBaseFieldType(link.FieldType));
            if (!kept.IsNull()) Value.Assign(&kept, bCopy, false);
            return;
        }
    }
    TQRDAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
}

}  // namespace qrd
