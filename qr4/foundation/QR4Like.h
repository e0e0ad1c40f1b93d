#pragma once
// Text routines of the older engine's values: SQL LIKE, the length of zero-terminated
// text buffers, keyword texts, the BLOB literal texts and the name key with which
// tables, fields and parameters are found by name.

#include <cstdint>
#include <string>
#include <string_view>

#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Keywords.h"

namespace qr4 {

// SQL LIKE over zero-terminated text: "%" matches any run of characters (the empty run
// too), "_" exactly one; no escape character. Case-insensitive characters are equal
// when the root collator finds them equal at secondary strength, save characters the
// collator ignores altogether (control characters among them): each of those equals
// only itself (platform/text/CharClasses.h). Nil stands for the empty text. A pattern
// that ends in "%" after its first run reads no further into the value than that run;
// at worst the time grows with value length x pattern length. A collator failure
// raises 30045.
bool MatchLikePattern(const char* Value, const char* Pattern, bool CaseInsensitive);
// The same on UTF-16 code units; a collator failure raises 30046.
bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive);

// Bytes before the first zero code unit (two zero bytes at an even offset) for the wide
// public types, before the first zero byte otherwise. Nil gives 0.
int32_t TextBufferLength(const void* Buffer, TQR4AdvancedFieldType AdvancedType);

// The keyword text of Word; "" for rwNone or a value outside the table.
std::string_view GetReservedWordText(TReservedWord Word);

// The MIME64 text of Length bytes.
std::string EncodeMIME64(const void* Data, int32_t Length);
// Hexadecimal or MIME64 text decoded into a new engine-memory block of exactly the
// decoded size, owned by the caller (free it with MemoryManager->FreeAndNilMem); an
// empty result gives nil. Size, when given, receives the byte count. Invalid text
// raises the string-format error (EStringFormat).
void* DecodeHEXToBuffer(std::string_view Text, int32_t* Size = nullptr);
void* DecodeMIME64ToBuffer(std::string_view Text, int32_t* Size = nullptr);

// The name key: 0 for the empty name; else CRC-32 ($EDB88320, started from 0, no final
// inversion) over the name's bytes, upper-cased first (root-locale case mapping through
// the ANSI code page, one character at a time) when UpperCase is set.
uint32_t GetNameCRC(std::string_view Name, bool UpperCase = true);

}  // namespace qr4
