/*
 * Resolves field names to numbers and numbers to values over a binary tree, so that expressions
 * can be bound and evaluated without real tables. A join numbers its left operand's fields first
 * and the right operand's after them; each call on it recurses with that shift until a leaf
 * answers from its field list and Row. FieldExists and GetFieldValue share the Hidden flags: a
 * lookup may clear one, and a later read checks it. A test sets a leaf's Row before it reads
 * values.
 */
#pragma once
// A fake tree of relational operators for the older expressions: table leaves with
// named fields (table, alias, type, size), a current row of values, hidden fields and
// the field names of a source table with its cursor, and joins of two of them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/text/CaseMap.h"
#include "qr4/expressions/QR4Expressions.h"
#include "qr4/foundation/QR4Arrays.h"

namespace qr4::expr_test {

struct FakeAOField {
    std::string Name;
    TQR4AdvancedFieldType Type = aftInteger;
    int32_t Size = 0;
    int32_t Precision = 0;
    bool Hidden = false;
};

class FakeAO : public TQR4AOBase {
public:
    // A table leaf.
    FakeAO(std::string Table, std::string Alias, std::vector<FakeAOField> Fields,
           std::vector<std::string> SourceFields = {}, TQR4Cursor* Cursor = nullptr)
        : FTable(std::move(Table)), FAlias(std::move(Alias)), FFields(std::move(Fields)),
          FSourceFields(std::move(SourceFields)), FCursor(Cursor) {
        // Gives each field a slot at once, so a leaf whose row was never set reads as NULL instead
        // of failing the range check in GetFieldValue.
        Row.assign(FFields.size(), platform::Variant());
    }
    // A join of two operators.
    FakeAO(FakeAO* Left, FakeAO* Right, TQR4JoinType Kind) : FIsJoin(true), FKind(Kind) {
        // Left() and Right() cast these base class pointers back to FakeAO without a check, which
        // holds because this constructor takes nothing else.
        FLeftAO = Left;
        FRightAO = Right;
    }

    // Returns the number of matches and appends their field numbers when FieldNumbers is given. A
    // name present in both operands of a join gives 2, which is how a caller can tell that it is
    // ambiguous.
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TQR4IntegerArray* FieldNumbers, bool UnhideChildrenOnly) override {
        ++FieldExistsCalls;
        if (FIsJoin) {
            const int32_t offset = Left()->FieldCount();
            TQR4IntegerArray numbers(0, 4, 64);
            // The last argument is false because these are the children that UnhideChildrenOnly
            // still allows to be unhidden.
            int32_t count = Left()->FieldExists(FieldName, TableName, Unhide, &numbers, false);
            if (FieldNumbers != nullptr) {
                for (int32_t i = 0; i < numbers.ItemCount; ++i) FieldNumbers->Add(numbers.Items[i]);
            }
            // Without this the left operand's numbers would be added a second time, shifted.
            numbers.SetSize(0);
            count += Right()->FieldExists(FieldName, TableName, Unhide, &numbers, false);
            if (FieldNumbers != nullptr) {
                // With three fields on the left, field 1 of the right operand becomes number 4.
                for (int32_t i = 0; i < numbers.ItemCount; ++i) FieldNumbers->Add(numbers.Items[i] + offset);
            }
            return count;
        }
        const std::string table = platform::UpperCaseAnsi(TableName);
        // An empty table name matches any leaf; otherwise the table name or the alias must match,
        // ignoring case.
        if (!table.empty() && table != platform::UpperCaseAnsi(FTable) && table != platform::UpperCaseAnsi(FAlias)) {
            return 0;
        }
        const std::string name = platform::UpperCaseAnsi(FieldName);
        for (size_t i = 0; i < FFields.size(); ++i) {
            if (platform::UpperCaseAnsi(FFields[i].Name) != name) continue;
            if (FieldNumbers != nullptr) FieldNumbers->Add(static_cast<int32_t>(i));
            if (Unhide && !UnhideChildrenOnly) FFields[i].Hidden = false;
            return 1;
        }
        return 0;
    }
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool, bool AccessToHidden) override {
        if (FIsJoin) {
            const int32_t n = Left()->FieldCount();
            if (FieldNo < n) Left()->GetFieldValue(Value, FieldNo, true, AccessToHidden);
            else Right()->GetFieldValue(Value, FieldNo - n, true, AccessToHidden);
            return;
        }
        const FakeAOField& f = FFields.at(static_cast<size_t>(FieldNo));
        // Makes a test fail when an expression reads a field that it neither unhid nor asked for
        // with AccessToHidden.
        if (f.Hidden && !AccessToHidden) throw std::logic_error("hidden field read");
        const platform::Variant& v = Row.at(static_cast<size_t>(FieldNo));
        if (v.IsNull() || v.IsEmpty()) Value.Clear(AdvancedToBaseFieldType(f.Type));
        else Value.SetAsVariant(v);
    }
    TQR4AdvancedFieldType GetFieldType(int32_t FieldNo) override { return Field(FieldNo).Type; }
    int32_t GetFieldSize(int32_t FieldNo) override { return Field(FieldNo).Size; }
    int32_t GetFieldPrecision(int32_t FieldNo) override { return Field(FieldNo).Precision; }
    // Type is written for a join only; a leaf leaves the caller's variable as it was.
    bool JoinType(TQR4JoinType& Type) const override {
        if (FIsJoin) Type = FKind;
        return FIsJoin;
    }
    TQR4Cursor* SourceCursor() const override { return FCursor; }
    bool SourceHasField(const std::string& Name) const override {
        for (const auto& s : FSourceFields) {
            if (platform::UpperCaseAnsi(s) == platform::UpperCaseAnsi(Name)) return true;
        }
        return false;
    }

    // Hidden fields count too, so unhiding one never shifts the numbers of the others.
    int32_t FieldCount() const {
        return FIsJoin ? Left()->FieldCount() + Right()->FieldCount() : static_cast<int32_t>(FFields.size());
    }
    const FakeAOField& Field(int32_t FieldNo) const {
        if (FIsJoin) {
            const int32_t n = Left()->FieldCount();
            return FieldNo < n ? Left()->Field(FieldNo) : Right()->Field(FieldNo - n);
        }
        return FFields.at(static_cast<size_t>(FieldNo));
    }
    FakeAO* Left() const { return static_cast<FakeAO*>(FLeftAO); }
    FakeAO* Right() const { return static_cast<FakeAO*>(FRightAO); }

    std::vector<platform::Variant> Row;  // a leaf's current row
    int32_t FieldExistsCalls = 0;

private:
    bool FIsJoin = false;
    TQR4JoinType FKind = ajtInner;
    std::string FTable, FAlias;
    std::vector<FakeAOField> FFields;
    std::vector<std::string> FSourceFields;
    TQR4Cursor* FCursor = nullptr;
};

}  // namespace qr4::expr_test
