#pragma once
// Ids of the engine's message texts that the expressions raise.

#include <cstdint>

namespace qrd {

inline constexpr int32_t ExprMsgDatasetAndAONotAssigned = 64694;  // "Dataset and AO not assigned"
inline constexpr int32_t ExprMsgAOFieldNotFound = 64695;          // "Field '%s' not found"
inline constexpr int32_t ExprMsgUnknownOperator = 64707;          // "Unknown operator: '%s'"
inline constexpr int32_t ExprMsgNotStringArgument = 64709;        // "Not string argument in function '%s'"
inline constexpr int32_t ExprMsgValueIsNull = 64743;              // "Value is Null"
inline constexpr int32_t ExprMsgInvalidIndexForSearch = 64756;    // "Invalid index for search"
inline constexpr int32_t ExprMsgInvalidIndexNo = 64757;           // "Invalid index No (IndexOf)"
inline constexpr int32_t ExprMsgFieldNotFound = 64745;            // "Field '%s' not found"
inline constexpr int32_t ExprMsgInvalidSourceClass = 64837;       // "Error in Assign method - invalid source class. ..."
inline constexpr int32_t ExprMsgCannotCopy = 64838;               // "Error in %s object - cannot make a copy of the command. Self = %s"
inline constexpr int32_t ExprMsgPointerIsNil = 64812;             // "Pointer is nil"
inline constexpr int32_t ExprMsgNilPointer = 64980;               // "Nil pointer occured"

}  // namespace qrd
