/*
 * Turns a field type into its name by using the ordinal as a table index.
 */
#include "platform/db/FieldType.h"

namespace platform {

namespace {

// Entries must follow the enumeration's order; a missing one would leave a null pointer at the
// end.
constexpr const char* kFieldTypeNames[kFieldTypeCount] = {
    "ftUnknown",    "ftFixedChar",  "ftString",      "ftWideString", "ftFixedWideChar", "ftSmallint",
    "ftInteger",    "ftLargeint",   "ftWord",        "ftShortint",   "ftByte",          "ftLongWord",
    "ftAutoInc",    "ftFloat",      "ftBoolean",     "ftCurrency",   "ftDate",          "ftTime",
    "ftDateTime",   "ftTimeStamp",  "ftBlob",        "ftParadoxOle", "ftTypedBinary",   "ftDBaseOle",
    "ftGraphic",    "ftMemo",       "ftFmtMemo",     "ftWideMemo",   "ftGuid",          "ftBytes",
    "ftVarBytes",   "ftBCD",        "ftExtended",    "ftSingle",     "ftOraBlob",       "ftOraClob"};

// Catches a type added without raising the count, but not names in the wrong order.
static_assert(ftOraClob + 1 == kFieldTypeCount);

}  // namespace

std::string FieldTypeName(TFieldType type) {
    const int ordinal = static_cast<int>(type);
    // A cast can produce ordinals such as 40.
    if (ordinal < 0 || ordinal >= kFieldTypeCount) return kFieldTypeNames[0];
    return kFieldTypeNames[ordinal];
}

}  // namespace platform
