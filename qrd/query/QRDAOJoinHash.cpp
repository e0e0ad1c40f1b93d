// The join operator's hash path: an inner join on integer columns keeps the smaller
// side's rows in a hash of their keys and reads the larger side once, in its own order,
// instead of looking the other side up for each row. Past the memory budget it looks
// rows up as before.

#include <algorithm>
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

bool TQRDAOJoin::OneKey(bool Left, int64_t& Key) {
    TQRDAO::GetFieldValue(FValue1, (Left ? FFields1 : FFields2)[0], true, true);
    if (FValue1.IsNull()) return false;
    Key = FValue1.AsInt64();
    return true;
}

TQRDAOJoin::TKeySlot& TQRDAOJoin::KeySlot(int64_t Key) {
    // Fibonacci hashing over a power-of-two table, probed linearly; at most half full.
    const size_t mask = FKeySlots.size() - 1;
    size_t at = static_cast<size_t>((static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (FKeySlots[at].First != UINT32_MAX && FKeySlots[at].Key != Key) at = (at + 1) & mask;
    return FKeySlots[at];
}

void TQRDAOJoin::AddKeyRow(int64_t Key, uint32_t Row) {
    if ((FKeySlotsUsed + 1) * 2 > FKeySlots.size()) {
        std::vector<TKeySlot> old = std::move(FKeySlots);
        FKeySlots.assign(std::max<size_t>(1024, old.size() * 2), TKeySlot{});
        for (const TKeySlot& slot : old)
            if (slot.First != UINT32_MAX) KeySlot(slot.Key) = slot;
    }
    TKeySlot& slot = KeySlot(Key);
    if (slot.First == UINT32_MAX) {
        slot = TKeySlot{Key, Row, Row};
        ++FKeySlotsUsed;
        return;
    }
    FHashRows[slot.Last].Next = Row;
    slot.Last = Row;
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
    FOneKey = FFields1.size() == 1;
    int64_t key = 0;
    for (build->First(); !build->Eof(); build->Next()) {
        // A NULL key never matches.
        if (FOneKey ? !OneKey(FHashBuildLeft, key) : !EncodeKey(FHashBuildLeft, FHashKey)) continue;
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
        if (FOneKey) {
            AddKeyRow(key, index);
            continue;
        }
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
    int64_t key = 0;
    for (; !probe->Eof(); probe->Next()) {
        if (FOneKey) {
            if (!OneKey(!FHashBuildLeft, key) || FKeySlots.empty()) continue;
            const TKeySlot& slot = KeySlot(key);
            if (slot.First == UINT32_MAX) continue;
            FHashRow = slot.First;
            return true;
        }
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
    FKeySlots.clear();
    FKeySlots.shrink_to_fit();
    FKeySlotsUsed = 0;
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
