#pragma once
// Building blocks of the value operators and the SQL functions on values: the
// platform's arithmetic errors, exact reads of integer operands, range-checked
// writes of integer results and the checks on floating results. The operators
// themselves are members of TQRDVariant.

#include <cstdint>
#include <string_view>

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDVariant;

// Raises platform::EArithmeticError of the kind with its standard text.
[[noreturn]] void RaiseArithmeticError(platform::ArithmeticErrorKind Kind);
// Raises the engine error Code "Not numeric argument in numeric operator '%s'".
[[noreturn]] void RaiseNotNumericOperator(int32_t Code, std::string_view OperatorName);

bool IsSignedIntegerType(TQRDBaseFieldType Type);
// 8, 16, 32 or 64 for the integer types; 0 for any other type.
int IntegerTypeBits(TQRDBaseFieldType Type);
// Whether X lies in the range of the integer type.
bool IntegerFitsType(TQRDBaseFieldType Type, int64_t X);
// The error of a result outside an integer type: the range error for 8 and 16
// bits, "Integer overflow" for 32 and 64 bits.
[[noreturn]] void RaiseIntegerRangeError(TQRDBaseFieldType Type);

// The exact value of an integer operand read in its own type; an operand of another
// type is read through the accessor of the integer type Target (converting).
int64_t ReadExactInteger(const TQRDVariant& Value, TQRDBaseFieldType Target);
// Writes X into Value as the integer type Target; a value outside the type raises
// RaiseIntegerRangeError before anything is written.
void StoreInteger(TQRDVariant& Value, TQRDBaseFieldType Target, int64_t X);
// Writes the low bits of X into Value as the integer type Target.
void StoreIntegerBits(TQRDVariant& Value, TQRDBaseFieldType Target, uint64_t X);

// Floating values: read in the type (bftSingle, bftDouble, bftExtended, bftCurrency)
// and written in it (rounded to its precision; an overflow to infinity raises).
long double ReadFloating(const TQRDVariant& Value, TQRDBaseFieldType Type);
void StoreFloating(TQRDVariant& Value, TQRDBaseFieldType Type, long double X);
// The checks on a floating result R computed from operands that were no NaN
// (OperandsFinite: no infinity either): a NaN raises the invalid operation, an
// infinity from finite operands the floating overflow.
void CheckFloatingResult(long double R, bool OperandsNaN, bool OperandsFinite);

}  // namespace qrd
