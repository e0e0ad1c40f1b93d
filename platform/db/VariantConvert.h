#pragma once
// Conversions of the data-access layer's variants, with the rules the fields
// use: Null and empty read as 0, false, "" and no bytes; integers from
// floating values toward zero; Boolean true is 1; texts parsed without the
// locale (integers also hexadecimal after "$" or "0x"); "True"/"False" in any
// case and "1"/"0" read as Boolean. A kind that does not convert (an array
// into a number) raises EConversionError (VariantTypeMismatch); text that
// does not parse raises EConversionError naming it; a number beyond the
// wanted range (NaN included) raises EArithmeticError (RangeError).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/text/DateTime.h"

namespace platform {

int64_t VarToInt64(const Variant& V);
double VarToDouble(const Variant& V);
bool VarToBoolean(const Variant& V);
// Numbers as "." text with up to 15 significant digits, date-times as
// "yyyy-mm-dd hh:nn:ss", Boolean as "True"/"False", byte arrays one
// character per byte through the code page.
std::u16string VarToWideString(const Variant& V);
// The same text in the ANSI code page; ANSI text and byte arrays unchanged.
std::string VarToAnsiString(const Variant& V);
TDateTime VarToDateTime(const Variant& V);
// Byte arrays and ANSI text as their bytes, wide text through the code page,
// any other scalar its text in ANSI.
std::vector<uint8_t> VarToBytes(const Variant& V);

// Equality of values across kinds: Null and empty equal each other only;
// numbers (integers exactly in 64 bits, floating, currency and date-time) by
// value; Boolean only with Boolean; ANSI and wide texts as UTF-16 code units
// exactly; byte arrays byte for byte and variant arrays item by item.
bool VarSameValue(const Variant& A, const Variant& B);

}  // namespace platform
