#pragma once
// Ids of the engine's message texts that the expressions raise.

#include <cstdint>

namespace qr4 {

inline constexpr int32_t ExprMsgCannotDetermineType = 64200;     // "Cannot determine expression type"
inline constexpr int32_t ExprMsgDatasetAndAONotAssigned = 64213;  // "Dataset and AO not assigned"
inline constexpr int32_t ExprMsgFieldNotFound = 64214;            // "Field '%s' not found"
inline constexpr int32_t ExprMsgNodeIsNotField = 64216;           // "Node is not field"
inline constexpr int32_t ExprMsgOpenExpected = 64218;             // "'(' symbol expected, but '%s' found at ..."
inline constexpr int32_t ExprMsgCloseExpected = 64219;            // "')' symbol expected, but '%s' found at ..."
inline constexpr int32_t ExprMsgLocateCounts = 64224;             // "Count of FieldNames (%d) not equal ..."
inline constexpr int32_t ExprMsgUnknownOperator = 64226;          // "Unknown operator: '%s'"
inline constexpr int32_t ExprMsgBlankCommand = 64227;             // "Blank SQL command"
inline constexpr int32_t ExprMsgNotStringArgument = 64228;        // "Not string argument in function '%s'"
inline constexpr int32_t ExprMsgNotNumericArgument = 64229;       // "Not numeric argument in numeric operator '%s'"
inline constexpr int32_t ExprMsgExpressionExpected = 64239;       // "Expression expected, but '%s' found at ..."
inline constexpr int32_t ExprMsgMissingRightParenthesis = 64242;  // "Missing symbol ')' at line %d, column %d"
inline constexpr int32_t ExprMsgUnexpectedToken = 64246;          // "Unexpected token '%s' found at ..."
inline constexpr int32_t ExprMsgUnexpectedEnd = 64247;            // "Unexpected end of SQL command found at ..."
inline constexpr int32_t ExprMsgBooleanExpected = 64248;          // "Boolean expression expected, but '%s' found ..."
inline constexpr int32_t ExprMsgTokenExpected = 64249;            // "Token '%s' expected, but '%s' found at ..."
inline constexpr int32_t ExprMsgArgumentExpected = 64250;         // "Argument expected for function '%s' at ..."
inline constexpr int32_t ExprMsgCannotConvertToType = 64251;      // "Cannot convert an expression to specified type: '%s'"
inline constexpr int32_t ExprMsgStringArgumentExpected = 64254;   // "String argument expected for function '%s', ..."
inline constexpr int32_t ExprMsgDateFormatExpected = 64255;       // "Const DateFormat string expected, but '%s' ..."
inline constexpr int32_t ExprMsgValueIsNull = 64261;              // "Value is Null"
inline constexpr int32_t ExprMsgCursorFieldNotFound = 64263;      // "Field '%s' not found"
inline constexpr int32_t ExprMsgInvalidIndexForSearch = 64272;    // "Invalid index for search"
inline constexpr int32_t ExprMsgInvalidIndexNo = 64273;           // "Invalid index No (IndexOf)"
inline constexpr int32_t ExprMsgInvalidParameterCount = 64325;    // "Invalid number of parameters in expression. ..."
inline constexpr int32_t ExprMsgPointerIsNil = 64326;             // "Pointer is nil"
inline constexpr int32_t ExprMsgTypesMismatch = 64337;            // "Types mismatches in SQL function %s: %d, %d"
inline constexpr int32_t ExprMsgFromOrCommaExpected = 64338;      // "FROM or ',' expected, but '%s' found at ..."
inline constexpr int32_t ExprMsgArgumentExpectedIn = 64339;       // "Argument expected in SQL function %s"
inline constexpr int32_t ExprMsgNilPointer = 64424;               // "Nil pointer occured"
inline constexpr int32_t ExprMsgSubQueryNoArgument = 64515;       // "Error parsing subquery with IN - no argumnet ..."
inline constexpr int32_t ExprMsgSubQueryNoRows = 64516;           // "Subquery returns no rows"
inline constexpr int32_t ExprMsgSubQueryManyRows = 64517;         // "Subquery returns multiple rows"
inline constexpr int32_t ExprMsgNoChildren = 64556;               // "Error - no children in expression node"
inline constexpr int32_t ExprMsgAmbiguousField = 64432;           // "Ambiguous field reference to '%s'"
inline constexpr int32_t ExprMsgBLOBFormatExpected = 64553;       // "BLOB value format expected, but '%s' found ..."
inline constexpr int32_t ExprMsgBLOBValueExpected = 64554;        // "Const BLOB value as quoted string expected, ..."
inline constexpr int32_t ExprMsgCannotConvertBLOB = 64555;        // "Error - cannot convert BLOB value "%s", format = %d"

// Texts the message table does not hold.
// An aggregate whose argument holds another aggregate (MAX(COUNT(*))): no row gives it a value.
inline constexpr int32_t ExprErrNestedAggregate = 12640;
inline constexpr const char* ExprTextNestedAggregate =
    "Error - aggregate function not allowed in %s at line %d, column %d";
inline constexpr const char* ExprTextNestedTooDeeply =
    "Expression is nested too deeply (more than %d levels) at line %d, column %d";
inline constexpr const char* ExprTextResultTooLong = "Error - the result of %s would be %d bytes long, more than %d";

}  // namespace qr4
