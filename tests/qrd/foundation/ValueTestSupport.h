#pragma once
// Test helpers for the value operators and functions: setters for operands, a
// short text describing a value or the error an action raised, a table row for
// binary operators and a fixture that checks engine memory comes back.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd::value_test {

using Setter = std::function<void(TQRDVariant&)>;
using BinaryOp = void (TQRDVariant::*)(const TQRDVariant&);

// Fails a test that leaves engine memory allocated.
class EngineMemoryFixture : public ::testing::Test {
protected:
    void SetUp() override { FBefore = FHolder.Manager().TotalMemAllocated(); }
    void TearDown() override { EXPECT_EQ(FHolder.Manager().TotalMemAllocated(), FBefore) << "engine memory leaked"; }
    TQRDMemoryManagerHolder FHolder;
    int64_t FBefore = 0;
};

inline const std::string Range = "A: Range check error";
inline const std::string Overflow = "A: Integer overflow";

inline const char* TypeTag(TQRDBaseFieldType t) {
    static const char* const tags[] = {"Unknown", "Char",    "WideChar", "Varchar", "WideVarchar", "I8",
                                       "I16",     "I32",     "I64",      "U8",      "U16",         "U32",
                                       "Single",  "Double",  "Extended", "Date",    "Time",        "DateTime",
                                       "Blob",    "Clob",    "WideClob", "Logical", "Currency",    "Bytes",
                                       "VarBytes", "BFile"};
    return tags[t];
}

// "<type>:<value>" or "NULL <type>"; dates and times as their engine numbers.
inline std::string Describe(const TQRDVariant& v) {
    const std::string tag = TypeTag(v.DataType());
    if (v.IsNull()) return "NULL " + tag;
    switch (v.DataType()) {
        case bftDate:
            return tag + ":" + std::to_string(v.AsQRDDate());
        case bftTime:
            return tag + ":" + std::to_string(v.AsQRDTime());
        case bftDateTime: {
            const TQRDDateTime dt = v.AsQRDDateTime();
            return tag + ":" + std::to_string(dt.Date) + "/" + std::to_string(dt.Time);
        }
        case bftWideChar:
        case bftWideVarchar:
            return tag + ":" + platform::WideToUtf8(v.AsWideString());
        default:
            return tag + ":" + v.AsString();
    }
}

// The bytes in hexadecimal, each followed by a blank.
inline std::string Show(const std::vector<uint8_t>& b) {
    std::ostringstream s;
    for (const uint8_t x : b)
        s << std::hex << int(x) << ' ';
    return s.str();
}

// Runs Action; "" when nothing was raised, else "E<code>: <message>" for the engine's
// errors and "A: <message>" for the platform's arithmetic errors.
inline std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EQRDException& e) {
        return "E" + std::to_string(e.NativeError) + ": " + e.what();
    } catch (const platform::EArithmeticError& e) {
        return std::string("A: ") + e.what();
    }
    return {};
}

inline Setter Null(TQRDBaseFieldType t) {
    return [t](TQRDVariant& v) { v.Clear(t); };
}
inline Setter I8(int8_t x) {
    return [x](TQRDVariant& v) { v.SetAsShortint(x); };
}
inline Setter U8(uint8_t x) {
    return [x](TQRDVariant& v) { v.SetAsByte(x); };
}
inline Setter I16(int16_t x) {
    return [x](TQRDVariant& v) { v.SetAsSmallint(x); };
}
inline Setter U16(uint16_t x) {
    return [x](TQRDVariant& v) { v.SetAsWord(x); };
}
inline Setter I32(int32_t x) {
    return [x](TQRDVariant& v) { v.SetAsInteger(x); };
}
inline Setter U32(uint32_t x) {
    return [x](TQRDVariant& v) { v.SetAsCardinal(x); };
}
inline Setter I64(int64_t x) {
    return [x](TQRDVariant& v) { v.SetAsInt64(x); };
}
inline Setter Dbl(double x) {
    return [x](TQRDVariant& v) { v.SetAsDouble(x); };
}
inline Setter Ext(long double x) {
    return [x](TQRDVariant& v) { v.SetAsExtended(x); };
}
inline Setter Cur(double x) {
    return [x](TQRDVariant& v) { v.SetAsCurrency(x); };
}
inline Setter Text(std::string s) {
    return [s](TQRDVariant& v) { v.SetAsString(s); };
}
inline Setter Wide(std::u16string s) {
    return [s](TQRDVariant& v) { v.SetAsWideString(s); };
}
inline Setter Bool(bool b) {
    return [b](TQRDVariant& v) { v.SetAsBoolean(b); };
}
inline Setter Date(int32_t d) {
    return [d](TQRDVariant& v) { v.SetAsQRDDate(d); };
}
inline Setter Time(int32_t t) {
    return [t](TQRDVariant& v) { v.SetAsQRDTime(t); };
}
inline Setter DateTime(int32_t d, int32_t t) {
    return [d, t](TQRDVariant& v) { v.SetAsQRDDateTime({d, t}); };
}

// One row of a binary operator table: Left is set, Op applied with Right.
struct BinaryCase {
    const char* What;
    Setter Left;
    BinaryOp Op;
    Setter Right;
    std::string Expected;  // Describe of the result, or the error raised
};

// Describe of the left operand after the operation, or the error it raised.
inline std::string RunBinary(const BinaryCase& c) {
    TQRDVariant left;
    TQRDVariant right;
    c.Left(left);
    c.Right(right);
    const std::string error = ErrorOf([&] { (left.*c.Op)(right); });
    return error.empty() ? Describe(left) : error;
}

}  // namespace qrd::value_test
