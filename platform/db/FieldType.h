#pragma once
// Field types of the data-access layer.
//
// The ordinals are fixed and part of the interface (messages print them);
// they are listed in the enumeration below, 0 to 35.
//
// Order: ftUnknown, then the types in the order they first appear in the
// engines' SQL type tables, then the types no table holds.

#include <cstdint>
#include <string>

namespace platform {

enum TFieldType : uint8_t {
    ftUnknown,        // 0
    ftFixedChar,      // 1
    ftString,         // 2
    ftWideString,     // 3
    ftFixedWideChar,  // 4
    ftSmallint,       // 5
    ftInteger,        // 6
    ftLargeint,       // 7
    ftWord,           // 8
    ftShortint,       // 9
    ftByte,           // 10
    ftLongWord,       // 11
    ftAutoInc,        // 12
    ftFloat,          // 13
    ftBoolean,        // 14
    ftCurrency,       // 15
    ftDate,           // 16
    ftTime,           // 17
    ftDateTime,       // 18
    ftTimeStamp,      // 19
    ftBlob,           // 20
    ftParadoxOle,     // 21
    ftTypedBinary,    // 22
    ftDBaseOle,       // 23
    ftGraphic,        // 24
    ftMemo,           // 25
    ftFmtMemo,        // 26
    ftWideMemo,       // 27
    ftGuid,           // 28
    ftBytes,          // 29
    ftVarBytes,       // 30
    ftBCD,            // 31
    ftExtended,       // 32
    ftSingle,         // 33
    ftOraBlob,        // 34
    ftOraClob         // 35
};

inline constexpr int kFieldTypeCount = 36;

// The value's name ("ftString"); "ftUnknown" for an ordinal outside the list.
std::string FieldTypeName(TFieldType type);

}  // namespace platform
