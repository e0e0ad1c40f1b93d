// The plan of a table's row conversion: its fields in steps, runs of fixed fields joined.

#include "qr4/storage/tables/QR4DiskRowPlan.h"

namespace qr4 {

namespace {

bool IsFixedInRow(TQR4BaseFieldType Type) { return !IsVarcharFieldType(Type) && !IsBLOBFieldType(Type); }

}  // namespace

void TQR4DiskRowPlan::Make(const TQR4FieldDefs& Defs) {
    FSteps.clear();
    FTexts.clear();
    LDefs = &Defs;
    FFieldCount = Defs.Count();
    for (int32_t f = 0; f < FFieldCount; ++f) {
        const TQR4FieldDef& def = *Defs.ItemAt(f);
        const TQR4BaseFieldType type = def.BaseFieldType;
        const int32_t size = def.MemoryDataSize;
        const bool movable = IsFixedInRow(type) && size >= 0 && size == def.DiskDataSize;
        const TStep* last = FSteps.empty() ? nullptr : &FSteps.back();
        // A field joins the run before it when it lies right after it in both forms and
        // in the same word of the bitmap.
        const bool joins = movable && last != nullptr && last->Movable && f % 64 != 0 &&
                           last->MemoryOffset + last->Size == def.MemoryOffset &&
                           last->DiskOffset + last->Size == def.DiskOffset;
        if (!joins) {
            TStep step;
            step.First = f;
            step.Count = 0;
            step.Movable = movable;
            step.MemoryOffset = def.MemoryOffset;
            step.DiskOffset = def.DiskOffset;
            step.TextFirst = step.TextEnd = static_cast<int32_t>(FTexts.size());
            FSteps.push_back(step);
        }
        TStep& step = FSteps.back();
        ++step.Count;
        step.NullMask |= uint64_t{1} << (f & 63);
        if (!movable) continue;
        step.Size += size;
        if (type == bftChar || type == bftWideChar) {
            FTexts.push_back({def.DiskOffset, size, type == bftWideChar});
            step.TextEnd = static_cast<int32_t>(FTexts.size());
        }
    }
}

}  // namespace qr4
