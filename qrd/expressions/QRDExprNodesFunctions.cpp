/*
 * Evaluates the function nodes of an expression tree. GetDataValue works into the node's inherited
 * Value and returns its address, so a result holds until the same node is evaluated again. The
 * date nodes read their operand children afresh at evaluation, while the autoincrement node asks a
 * table source opened beforehand and the BLOB node hands out bytes decoded in its constructor.
 * Copying a node takes two steps: CreateBlankNode makes an empty node of the same class, then
 * Assign fills it, and the copy is not ready for evaluation before that.
 */
#include "qrd/expressions/QRDExprNodesFunctions.h"

#include <cmath>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprValueHelpers.h"
#include "qrd/foundation/QRDBlobLiterals.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

using expr_detail::StartFrom;

namespace {

constexpr int32_t MsgArgumentExpectedInFunction = 64923;
constexpr int32_t MsgCannotConvertBLOB = 65088;

// Used twice: GetDataValue accepts these operators, and GetDataType answers aftWord for them,
// apart from the two name operators, which it has already answered with aftString. An operator
// added here needs a case in DatePart as well, because the default branch there would take it for
// a part of the time and return milliseconds.
bool IsDatePartOperator(TQRDDataOperator Op) {
    switch (Op) {
        case doYEAR: case doQUARTER: case doMONTH: case doDAY: case doWEEKDAY: case doDAYOFWEEK: case doDAYNAME:
        case doMONTHNAME: case doHOUR: case doMINUTE: case doSECOND: case doMSECOND: case doDAYOFYEAR:
        case doISOWEEK: case doWEEK:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- Date functions -------------------------------------------------------------------

TQRDExprNodeDateFunction::TQRDExprNodeDateFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                   TQRDExprNodePtr Node, std::u16string_view FormatStr)
    : TQRDExprNode(aParentExpr, Op, std::move(Node), true, false),
      FDateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

// The three clock operators come first because they take no operand; the rest need a first child.
// After the checks, TODATE and TOString are handled here, and whatever remains is a date part,
// left to DatePart.
TQRDVariant* TQRDExprNodeDateFunction::GetDataValue() {
    switch (Operator) {
        case doSYSDATE:
            Value.Clear(bftDateTime);
            Value.SetAsTDateTime(platform::Now());
            return &Value;
        case doCURRENT_DATE:
            Value.Clear(bftDate);
            // A TDateTime counts days in its whole part and holds the time of day in its fraction,
            // so floor drops the time: 45000.75 becomes 45000.
            Value.SetAsTDate(std::floor(platform::Now()));
            return &Value;
        case doCURRENT_TIME: {
            // Read once, so that both terms of the subtraction see the same instant; two readings
            // on either side of midnight could give a result outside 0 to 1. For 45000.75 the
            // result is 0.75, which is 18:00.
            const double now = platform::Now();
            Value.Clear(bftTime);
            Value.SetAsTTime(now - std::floor(now));
            return &Value;
        }
        default:
            break;
    }
    // Tested before the operand is looked at, so an operator foreign to this node, such as the
    // doUNDEFINED of a blank one, is reported as 30130 and not as a missing argument.
    const bool known = Operator == doTODATE || Operator == doTOString || IsDatePartOperator(Operator);
    if (!known) RaiseQRDError(30130, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    if (Children.empty()) RaiseQRDError(11606, MsgArgumentExpectedInFunction, {DataOperatorToText(Operator)});
    const TQRDVariant* operand = Child(0)->GetDataValue();
    // A NULL operand ends here with a cleared Value that still carries a type. TODATE has no text
    // from which to tell a date from a time, so it takes bftDateTime, in line with GetDataType.
    if (operand == nullptr || operand->IsNull()) {
        Value.Clear(Operator == doTODATE ? bftDateTime : AdvancedToBaseFieldType(GetDataType()));
        return &Value;
    }
    if (Operator == doTODATE) {
        const double dt = FDateFormater->ToDate(operand->AsWideString());
        const double whole = std::trunc(dt);
        // The type of the result follows the parsed number: 0.25 has no whole days and becomes a
        // time, 45000 has no fraction and becomes a date, and 45000.25 has both and becomes a date
        // with time. Zero itself fails this test and is taken as a date.
        if (dt != 0 && whole == 0) {
            Value.Clear(bftTime);
            Value.SetAsTTime(dt);
        } else if (dt == whole) {
            Value.Clear(bftDate);
            Value.SetAsTDate(dt);
        } else {
            Value.Clear(bftDateTime);
            Value.SetAsTDateTime(dt);
        }
        return &Value;
    }
    if (Operator == doTOString) {
        const std::u16string text = FDateFormater->TOString(operand->AsTDateTime());
        Value.Clear(bftWideVarchar);
        // An empty text is not stored, so Value stays as Clear left it.
        if (!text.empty()) Value.SetAsWideString(text);
        Value.ConvertWideStringToAnsiStringIfNotUnicode();
        return &Value;
    }
    DatePart(operand->AsTDateTime());
    return &Value;
}

// Expects an operator that IsDatePartOperator accepts, which GetDataValue has checked. The two
// names leave early as text; the numeric parts meet in one variable and are stored together at the
// end.
void TQRDExprNodeDateFunction::DatePart(double DateTime) {
    if (Operator == doDAYNAME || Operator == doMONTHNAME) {
        const std::u16string_view name =
            Operator == doDAYNAME ? QRDDateFormat::GetDayName(QRDDateFormat::GetDayOfWeek(DateTime))
                                  : QRDDateFormat::GetMonthName(QRDDateFormat::GetMonth(DateTime));
        Value.Clear(bftWideVarchar);
        Value.SetAsWideString(name);
        return;
    }
    int32_t part = 0;
    switch (Operator) {
        case doYEAR: case doMONTH: case doDAY: case doQUARTER: {
            int32_t year = 0, month = 0, day = 0;
            platform::DecodeDate(DateTime, year, month, day);
            // The quarter comes from integer division: months 1 to 3 give 3/3 to 5/3, which is 1,
            // month 4 gives 6/3 = 2, and month 12 gives 14/3 = 4.
            part = Operator == doYEAR ? year : Operator == doMONTH ? month : Operator == doDAY ? day : (month + 2) / 3;
            break;
        }
        case doWEEKDAY: part = QRDDateFormat::GetDayOfWeek(DateTime); break;
        case doDAYOFWEEK: part = QRDDateFormat::GetISODayOfWeek(DateTime); break;
        case doDAYOFYEAR: part = QRDDateFormat::GetDayOfYear(DateTime); break;
        case doISOWEEK: part = QRDDateFormat::GetISOWeekOfYear(DateTime); break;
        case doWEEK: part = QRDDateFormat::GetWeekOfYear(DateTime); break;
        // Reached for hour, minute, second and millisecond, the last being what is left when the
        // other three do not match.
        default: {
            int32_t hour = 0, minute = 0, second = 0, msec = 0;
            platform::DecodeTime(DateTime, hour, minute, second, msec);
            part = Operator == doHOUR ? hour : Operator == doMINUTE ? minute : Operator == doSECOND ? second : msec;
            break;
        }
    }
    // Value keeps its type between records, so it is cleared only when it holds another type, as
    // it may on the first evaluation.
    if (Value.DataType() != bftUnsignedInt16) Value.Clear(bftUnsignedInt16);
    Value.SetAsWord(static_cast<uint16_t>(part));
}

// The type announced for the column, which can be wider than that of a single value: CURRENT_DATE
// stores a bftDate and TODATE may store a date or a time, yet both are announced as aftDateTime.
TQRDAdvancedFieldType TQRDExprNodeDateFunction::GetDataType() {
    switch (Operator) {
        case doSYSDATE: case doCURRENT_DATE: case doCURRENT_TIME: case doTODATE:
            return aftDateTime;
        case doTOString: case doDAYNAME: case doMONTHNAME:
            return aftString;
        default:
            if (IsDatePartOperator(Operator)) return aftWord;
            RaiseQRDError(30287, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    }
}

// Nonzero for the three text results alone. The size is known without evaluating the node:
// TOString takes the formatter's maximum and the two names share a fixed 9.
int32_t TQRDExprNodeDateFunction::GetDataSize() {
    if (Operator == doTOString) return FDateFormater->GetStringMaxSize();
    if (Operator == doDAYNAME || Operator == doMONTHNAME) return 9;
    return 0;
}

TQRDExprNodePtr TQRDExprNodeDateFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    // The empty format still creates a formatter object, which Assign needs as the target of its
    // copy.
    return std::make_unique<TQRDExprNodeDateFunction>(aParentExpr, doUNDEFINED, nullptr, u"");
}

// Source must be a node of this same class, since the cast is not checked. The formatter's content
// is copied into this node's own object, so the two nodes never share one.
void TQRDExprNodeDateFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    FDateFormater->Assign(static_cast<const TQRDExprNodeDateFunction*>(Source)->FDateFormater.get());
}

// ---- DATEADD and DATEDIFF -------------------------------------------------------------------

TQRDExprNodeDateAddFunction::TQRDExprNodeDateAddFunction(TQRDExpression* aParentExpr, TQRDDatePart DatePart,
                                                         TQRDExprNodePtr Number, TQRDExprNodePtr Date)
    : TQRDExprNode(aParentExpr, doUNDEFINED, true, false), FDatePart(DatePart) {
    // The date becomes a child before the number, the reverse of the parameter order. Each index
    // is the child count just before the child is added, so with both operands present they are 0
    // and 1; a missing operand adds no child and leaves its index at -1.
    if (Date) {
        FDateIndex = ChildrenCount();
        AddChild(std::move(Date));
    }
    if (Number) {
        FNumberIndex = ChildrenCount();
        AddChild(std::move(Number));
    }
}

TQRDVariant* TQRDExprNodeDateAddFunction::GetDataValue() {
    if (FDate() == nullptr || FNumber() == nullptr) RaiseQRDError(12438, ExprMsgNilPointer);
    const int32_t number = FNumber()->GetDataValue()->AsInteger();
    // The date is copied into this node's Value first, so that DateAdd changes the copy and not
    // the child's own value. A NULL date skips the addition and stays NULL.
    StartFrom(Value, FDate()->GetDataValue());
    if (!Value.IsNull()) Value.DateAdd(FDatePart, number);
    return &Value;
}

// The result has the type of the date operand, so the date must be present here, while the number
// is not needed.
TQRDAdvancedFieldType TQRDExprNodeDateAddFunction::GetDataType() {
    if (FDate() == nullptr) RaiseQRDError(12439, ExprMsgNilPointer);
    return FDate()->GetDataType();
}

TQRDExprNodePtr TQRDExprNodeDateAddFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeDateAddFunction>(aParentExpr, dpUNDEFINED, nullptr, nullptr);
}

void TQRDExprNodeDateAddFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);  // deep copies of the children, in the same order
    const auto* src = static_cast<const TQRDExprNodeDateAddFunction*>(Source);
    FDatePart = src->FDatePart;
    // The positions can be taken over as they are because the children were copied in the same
    // order.
    FDateIndex = src->FDateIndex;
    FNumberIndex = src->FNumberIndex;
}

TQRDExprNodeDateDiffFunction::TQRDExprNodeDateDiffFunction(TQRDExpression* aParentExpr, TQRDDatePart DatePart,
                                                           TQRDExprNodePtr StartDate, TQRDExprNodePtr EndDate)
    : TQRDExprNode(aParentExpr, doUNDEFINED, true, false), FDatePart(DatePart) {
    // Children are added start first, then end, and their positions are noted as in DATEADD.
    if (StartDate) {
        FStartIndex = ChildrenCount();
        AddChild(std::move(StartDate));
    }
    if (EndDate) {
        FEndIndex = ChildrenCount();
        AddChild(std::move(EndDate));
    }
}

// Each missing operand has its own error number, 12449 for the start and 12450 for the end. NULL
// operands are not singled out here but passed on to DateDiff with the rest.
TQRDVariant* TQRDExprNodeDateDiffFunction::GetDataValue() {
    if (FStartDate() == nullptr) RaiseQRDError(12449, ExprMsgNilPointer);
    if (FEndDate() == nullptr) RaiseQRDError(12450, ExprMsgNilPointer);
    // Copies, because the value layer casts what it is given.
    StartFrom(FEndValue, FEndDate()->GetDataValue());
    StartFrom(FStartValue, FStartDate()->GetDataValue());
    Value.DateDiff(FDatePart, FStartValue, FEndValue);
    return &Value;
}

TQRDExprNodePtr TQRDExprNodeDateDiffFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeDateDiffFunction>(aParentExpr, dpUNDEFINED, nullptr, nullptr);
}

void TQRDExprNodeDateDiffFunction::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeDateDiffFunction*>(Source);
    // The two working copies of the operands are not taken over, since GetDataValue refills them
    // before use.
    FDatePart = src->FDatePart;
    FStartIndex = src->FStartIndex;
    FEndIndex = src->FEndIndex;
}

// ---- LASTAUTOINC ------------------------------------------------------------------------------

TQRDExprNodeSystem::TQRDExprNodeSystem(TQRDExpression* aParentExpr, TQRDDataOperator Operator,
                                       std::u16string_view TableName, std::u16string_view ColumnName, bool InMemory,
                                       std::string SessionName, std::string DatabaseName)
    : TQRDExprNode(aParentExpr, Operator, true, false),
      FSessionName(std::move(SessionName)),
      FDatabaseName(std::move(DatabaseName)),
      FTableName(TableName),
      FColumnName(ColumnName),
      FInMemory(InMemory) {
    // Opening here means that a missing source creator or a failing open stops the construction,
    // so no node of this kind is left half made.
    Open();
}

TQRDExprNodeSystem::TQRDExprNodeSystem(TQRDExpression* aParentExpr) : TQRDExprNode(aParentExpr, true, false) {}

TQRDExprNodeSystem::~TQRDExprNodeSystem() = default;

// The creator in ExprLinks must be registered before a node is constructed or assigned; otherwise
// this throws. The column type is read once here, so GetDataType can answer later without touching
// the table.
void TQRDExprNodeSystem::Open() {
    auto& creator = ExprLinks().LastAutoincSourceCreator;
    if (!creator) throw platform::EAbstractError("TQRDTable", "Create");
    FTable = creator(FSessionName, FDatabaseName, FTableName, FInMemory);
    FFieldType = FTable->ColumnType(FColumnName);
}

TQRDVariant* TQRDExprNodeSystem::GetDataValue() {
    if (Operator != doLASTAUTOINC) RaiseQRDError(30338, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    // Value takes the column's own type before the 64-bit number is stored. The number is asked of
    // the table at each evaluation and is not remembered from the opening.
    Value.Clear(AdvancedToBaseFieldType(FFieldType));
    Value.SetAsInt64(FTable->LastAutoincValue(FColumnName));
    return &Value;
}

TQRDExprNodePtr TQRDExprNodeSystem::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeSystem>(aParentExpr);
}

void TQRDExprNodeSystem::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* src = static_cast<const TQRDExprNodeSystem*>(Source);
    FSessionName = src->FSessionName;
    FDatabaseName = src->FDatabaseName;
    FTableName = src->FTableName;
    FColumnName = src->FColumnName;
    FInMemory = src->FInMemory;
    // Releases any table held so far before the new one is opened, so the two are not open
    // together through this node. The column type is not copied, because Open reads it again.
    FTable.reset();
    Open();  // the copy holds a table of its own
}

// ---- TOBLOB ------------------------------------------------------------------------------------

TQRDExprNodeBLOBFunction::TQRDExprNodeBLOBFunction(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                                   const std::string& BLOBValue, TQRDBLOBValueFormat BLOBValueFormat)
    : TQRDExprNode(aParentExpr, Op, false, false) {
    void* buffer = nullptr;
    // Whatever the decoder throws is replaced by 11344, which carries the literal and its format
    // number.
    try {
        buffer = BLOBValueFormat == bvfMIME64 ? DecodeMIME64ToBuffer(std::string_view(BLOBValue))
                                              : DecodeHEXToBuffer(std::string_view(BLOBValue));
    } catch (...) {
        RaiseQRDError(11344, MsgCannotConvertBLOB, {BLOBValue, static_cast<int>(BLOBValueFormat)});
    }
    Value.Clear(bftBlob);
    // Without a buffer, Value stays a cleared BLOB. The decoders return a bare pointer, so the
    // length has to be asked of the memory manager.
    if (buffer != nullptr) {
        Value.InternalSetBuffer(buffer, static_cast<int32_t>(MemoryManager().GetMemoryBufferSize(buffer)));
    }
}

TQRDExprNodeBLOBFunction::TQRDExprNodeBLOBFunction(TQRDExpression* aParentExpr)
    : TQRDExprNode(aParentExpr, false, false) {}

// Returns the same decoded Value at each call, so a caller that changed it would change the
// literal for later evaluations too.
TQRDVariant* TQRDExprNodeBLOBFunction::GetDataValue() {
    if (Operator != doTOBLOB) RaiseQRDError(11343, ExprMsgUnknownOperator, {DataOperatorToText(Operator)});
    return &Value;
}

TQRDExprNodePtr TQRDExprNodeBLOBFunction::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeBLOBFunction>(aParentExpr);
}

}  // namespace qrd
