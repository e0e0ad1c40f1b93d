#pragma once
// The string-table numbers of the messages query processing raises, and the texts of
// the codes that have no entry there.

#include <cstdint>
#include <string_view>

namespace qrd::query_msg {

inline constexpr int32_t ParameterUndefined = 64656;  // "Parameter Value undefined (FieldName='%s', Type='%s')"
inline constexpr int32_t ErrorParsingParameter = 64657;
inline constexpr int32_t ExpressionExpected = 64688;  // "Expression expected, but '%s' found at …"
inline constexpr int32_t PseudonymExpected = 64689;   // "Field pseudonym expected, but '%s' found at …"
inline constexpr int32_t FieldNameExpected = 64690;   // "Field name expected, but '%s' found at …"
inline constexpr int32_t OrderByColumnNotFound = 64693;
inline constexpr int32_t CloseOrCommaExpected = 64698;  // "')' or ',' symbol expected, but '%s' found at …"
inline constexpr int32_t OpenParenthesisExpected = 64699;
inline constexpr int32_t BlankCommand = 64708;
inline constexpr int32_t ConditionNotApplicable = 64716;
inline constexpr int32_t ObjectTypeExpected = 64717;
inline constexpr int32_t SQLTokenExpected = 64718;
inline constexpr int32_t IntegerExpected = 64719;
inline constexpr int32_t MissingParenthesis = 64724;
inline constexpr int32_t UnexpectedToken = 64728;
inline constexpr int32_t UnexpectedEnd = 64729;
inline constexpr int32_t TokenExpected = 64730;
inline constexpr int32_t TableNameExpected = 64733;
inline constexpr int32_t ValueIsNull = 64743;
inline constexpr int32_t ReadOnlyResult = 64825;  // "Error in SQL %s statement. Read-only dataset returned, …"
inline constexpr int32_t InvalidSourceClass = 64837;
inline constexpr int32_t IndexDoesNotExist = 64898;
inline constexpr int32_t SubQueryInvalid = 64927;
inline constexpr int32_t InvalidFieldNumber = 64976;
inline constexpr int32_t InvalidItemNumber = 64977;
inline constexpr int32_t InvalidOrderByNumber = 64978;
inline constexpr int32_t NilPointer = 64980;
inline constexpr int32_t HiddenField = 64996;
inline constexpr int32_t InvalidFieldLink = 64997;
inline constexpr int32_t CannotFindField = 64998;
inline constexpr int32_t CannotFindFieldInTable = 64999;
inline constexpr int32_t CannotOpenSource = 65000;
inline constexpr int32_t TableDoesNotExist = 65068;
inline constexpr int32_t IntoBeforeFrom = 65090;
inline constexpr int32_t InvalidIndexCount = 65111;
inline constexpr int32_t InsertFromSelectFailed = 65117;
inline constexpr int32_t EmptyDisplayName = 65139;

// Codes without a string-table entry.
inline constexpr int32_t ErrDatabaseNotReachable = 60060;
inline constexpr std::u16string_view TextDatabaseNotReachable =
    u"Error - database '%s' cannot be reached through a remote connection";
inline constexpr std::u16string_view TextUnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";
inline constexpr std::u16string_view TextTooDeep =
    u"Expression is nested too deeply (more than %d levels) at line %d, column %d";
inline constexpr std::u16string_view TextIncompatibleColumns =
    u"Error - column %d of %s has incompatible types '%s' and '%s'";
inline constexpr std::u16string_view TextTooComplex =
    u"Error - statement too complex: more than %d %s at line %d, column %d";
inline constexpr std::u16string_view TextHavingWithoutGrouping =
    u"Error - HAVING clause requires GROUP BY or an aggregate at line %d, column %d";
inline constexpr std::u16string_view TextAggregateNotAllowed =
    u"Error - aggregate function not allowed in %s at line %d, column %d";
inline constexpr std::u16string_view TextMoreThanOneInto =
    u"Error - more than one INTO clause in a query expression at line %d, column %d";
inline constexpr std::u16string_view TextOrderByIndexSingleTable =
    u"Error - ORDER BY INDEX '%s' needs a single table in FROM";
inline constexpr std::u16string_view TextTableExists = u"Cannot create table. Table '%s' already exists";
// 12645: the rows of a result are ordered, grouped and joined through an index of its
// table, whose keys cannot hold a BLOB or memo value.
inline constexpr std::u16string_view TextBLOBKeyColumn =
    u"Error - the BLOB or memo column '%s' cannot order, group or join rows";
inline constexpr std::u16string_view TextValueCountDiffers =
    u"Error - the number of values (%d) differs from the number of columns (%d) at line %d, column %d";
inline constexpr std::u16string_view TextNameInKey =
    u"Error - column name '%s' cannot be used in a key or index (it contains ';' or ',') at line %d, column %d";

}  // namespace qrd::query_msg
