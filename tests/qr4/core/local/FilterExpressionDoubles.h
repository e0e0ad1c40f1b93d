#pragma once
// The test expression as the local cursor's filters and Locate use it: it records
// ParseForFilter, ParseForLocate and AssignCursor with their arguments, fails a parse
// on request and counts its destructions. Registered through the expression creator
// for one test.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/foundation/QR4Except.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"

namespace qr4::local_test {

class TFilterTestExpression : public core_test::TTestExpression {
public:
    // What every filter test expression saw, reset by the creator below.
    struct Record {
        std::vector<std::string> Calls;  // "Filter(<text>,<ci>,<pk>)", "Locate(<fields>,<ci>,<pk>)", "Assign"
        TQR4Cursor* Cursor = nullptr;    // the cursor of the last call
        int Destroyed = 0;
        bool FailParse = false;          // the next parses raise 30001
    };
    static Record& Seen() {
        static Record record;
        return record;
    }

    ~TFilterTestExpression() override { ++Seen().Destroyed; }

    void ParseForFilter(TQR4Cursor* Cursor, const std::string& Filter, bool CaseInsensitive,
                        bool PartialKey) override {
        Note("Filter(" + Filter + "," + Flags(CaseInsensitive, PartialKey) + ")", Cursor);
        Parse(Cursor->FieldDefs(), Filter);
    }
    // One equality per field name (";"-separated) with the integer or text value.
    void ParseForLocate(TQR4Cursor* Cursor, const std::string& FieldNames, const platform::Variant& KeyValues,
                        bool CaseInsensitive, bool PartialKey) override {
        Note("Locate(" + FieldNames + "," + Flags(CaseInsensitive, PartialKey) + ")", Cursor);
        std::string text;
        if (KeyValues.Kind() == platform::VariantKind::AnsiString)
            text = FieldNames + " = '" + KeyValues.AnsiStringValue() + "'";
        else
            text = FieldNames + " = " + std::to_string(KeyValues.ToInt64());
        Parse(Cursor->FieldDefs(), text);
    }
    void AssignCursor(TQR4Cursor* Cursor) override {
        Seen().Calls.push_back("Assign");
        Seen().Cursor = Cursor;
    }

private:
    static std::string Flags(bool CaseInsensitive, bool PartialKey) {
        return std::string(CaseInsensitive ? "1" : "0") + "," + (PartialKey ? "1" : "0");
    }
    static void Note(const std::string& Call, TQR4Cursor* Cursor) {
        Seen().Calls.push_back(Call);
        Seen().Cursor = Cursor;
        if (Seen().FailParse) RaiseQR4ErrorText(30001, "Test parse failed");
    }
};

// Registers the filter test expression with the expression creator; the destructor
// removes it.
class TFilterExpressionCreator {
public:
    TFilterExpressionCreator() {
        TFilterTestExpression::Seen() = {};
        TQR4Creators::SetExpression([] { return new TFilterTestExpression; });
    }
    ~TFilterExpressionCreator() { TQR4Creators::SetExpression({}); }
    TFilterExpressionCreator(const TFilterExpressionCreator&) = delete;
    TFilterExpressionCreator& operator=(const TFilterExpressionCreator&) = delete;
};

}  // namespace qr4::local_test
