#pragma once
// The test expression: an AND of comparisons of a field with a constant, over the
// field definitions of the cursor whose records it reads. It hands the comparisons on
// the first column of an index over as one-field key conditions and takes them back,
// and builds the foreign-key check and the referential-action filter as equalities
// between two cursors' columns. It is registered through the expression creator.
// Header-only, so the tests of the layers above can reuse it.
//
// Filter text: comparisons "FIELD OP VALUE" joined by " AND "; OP one of = < > <= >=;
// VALUE an integer or a quoted text.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::core_test {

// What the tests of the record search build filters with: the test expression here,
// the real expression in the expressions' tests. The expression reads the records of
// Cursor's table.
using TFilterMaker =
    std::function<std::unique_ptr<TQR4ScanConditionSource>(TQR4Cursor& Cursor, const std::string& Text)>;

class TTestExpression : public TQR4ScanConditionSource {
public:
    using Value = std::variant<std::monostate, int32_t, std::string>;  // monostate: NULL
    struct Comparison {
        std::string Field;
        TQR4SearchCondition Op = scEqual;
        Value Constant;
    };

    // Counters over every test expression, reset by the tests.
    struct Counts {
        int Made = 0;
        int Freed = 0;
        int Evaluations = 0;
    };
    static Counts& Count() {
        static Counts counts;
        return counts;
    }

    int CursorAssignments = 0;

    TTestExpression() { ++Count().Made; }
    ~TTestExpression() override {
        ++Count().Freed;
        for (Comparison* c : FAll) delete c;
    }

    // Reads Text over Fields (not owned; the cursor's definitions).
    void Parse(const TQR4FieldDefs* Fields, const std::string& Text) {
        FFields = Fields;
        std::string rest = Text;
        while (!rest.empty()) {
            const size_t andAt = rest.find(" AND ");
            const std::string part = rest.substr(0, andAt);
            rest = andAt == std::string::npos ? "" : rest.substr(andAt + 5);
            std::istringstream in(part);
            std::string field, op, constant;
            in >> field >> op;
            std::getline(in >> std::ws, constant);
            Comparison c;
            c.Field = field;
            c.Op = op == "=" ? scEqual : op == "<" ? scLower : op == ">" ? scGreater : op == "<=" ? scLowerEqual
                                                                                          : scGreaterEqual;
            if (!constant.empty() && constant.front() == '\'')
                c.Constant = constant.substr(1, constant.size() - 2);
            else
                c.Constant = static_cast<int32_t>(std::stol(constant));
            Add(c);
        }
    }
    void Add(const Comparison& C) {
        auto* c = new Comparison(C);
        FAll.push_back(c);
        FLive.push_back(c);
    }

    // ---- The contract ----
    void ExtractIndexScanConditions(TQR4IndexDefs* IndexDefs, TQR4ScanSearchConditionArray& ScanConditions,
                                    TQR4ExtractedConditionsInfo& Info) override {
        if (!HandOver || IndexDefs == nullptr) return;
        for (size_t i = 0; i < FLive.size();) {
            Comparison* c = FLive[i];
            const TQR4IndexDef* index = FirstIndexOn(IndexDefs, c->Field);
            if (index == nullptr || std::holds_alternative<std::monostate>(c->Constant)) {
                ++i;
                continue;
            }
            const int32_t size = FFields->GetMemoryRecordBufferSize();
            auto* key = static_cast<uint8_t*>(MemoryManager->AllocMem(size));
            for (int32_t f = 0; f < FFields->Count(); ++f) SetBufferBit(true, f, key);
            WriteConstant(*c, key);
            TQR4ScanSearchCondition condition;
            condition.Condition = c->Op;
            condition.KeyRecordBuffer = key;
            condition.KeyFieldCount = 1;
            condition.IndexID = index->ObjectID;
            try {
                ScanConditions.AddCondition(condition);
            } catch (...) {
                MemoryManager->FreeAndNilMem(key);
                throw;
            }
            Info.push_back({key, reinterpret_cast<TQR4ExprNode*>(c), this});
            FLive.erase(FLive.begin() + static_cast<std::ptrdiff_t>(i));
            ++HandedOver;
        }
    }
    void AddNode(TQR4ExprNode* Node) override {
        FLive.push_back(reinterpret_cast<Comparison*>(Node));
        ++TakenBack;
    }
    void AssignCursorBuffer(const uint8_t* Buffer) override { FBuffer = Buffer; }
    // The comparisons read the record buffer they are given; binding to a cursor (as a
    // cursor's SQL filter) is only counted.
    void AssignCursor(TQR4Cursor*) override { ++CursorAssignments; }
    bool GetResult() override {
        if (FLive.empty()) RaiseQR4Error(30110, 64261);
        ++Count().Evaluations;
        for (const Comparison* c : FLive)
            if (!Holds(*c)) return false;
        return true;
    }
    bool IsEmpty() override { return FLive.empty(); }
    bool IsIncompatible() override {
        for (const Comparison* c : FLive) {
            if (c->Op != scEqual || !std::holds_alternative<std::string>(c->Constant)) continue;
            const TQR4FieldDef* field = FFields->GetFieldDefByName(c->Field);
            if (field != nullptr && static_cast<int32_t>(std::get<std::string>(c->Constant).size()) > field->FieldSize)
                return true;
        }
        return false;
    }
    // Each primary-key column of the referenced record equals the foreign-key value of
    // Cursor's record; a NULL foreign-key value is left out.
    void PrepareForeignKeyCheck(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                TQR4ConstraintDefForeignKey* ConstraintDef, TQR4IndexDef* PrimaryIndex) override {
        FFields = ReferencedCursor->FieldDefs();
        for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
            const Value v = ReadInt(*Cursor->FieldDefs(), ConstraintDef->Columns[i].ColumnName,
                                    Cursor->FCurrentRecordBuffer);
            if (std::holds_alternative<std::monostate>(v)) continue;
            Add({PrimaryIndex->GetColumn(static_cast<int32_t>(i)).FieldName, scEqual, v});
        }
    }
    // Each foreign-key column of the referencing record equals the primary-key value of
    // Cursor's record; a NULL key value stays (matching nothing) under match partial and
    // is left out otherwise.
    void PrepareForeignKeyActionFilter(TQR4Cursor* ReferencingCursor, TQR4Cursor* Cursor,
                                       TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                                       TQR4IndexDef* PrimaryIndex) override {
        FFields = ReferencingCursor->FieldDefs();
        for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
            const Value v = ReadInt(*Cursor->FieldDefs(), PrimaryIndex->GetColumn(static_cast<int32_t>(i)).FieldName,
                                    Cursor->FCurrentRecordBuffer);
            if (std::holds_alternative<std::monostate>(v) && ConstraintDef->MatchType != cfkmtPartial) continue;
            Add({ConstraintDef->Columns[i].ColumnName, scEqual, v});
        }
    }

    const std::vector<Comparison*>& Live() const { return FLive; }
    bool HandOver = true;
    int HandedOver = 0;
    int TakenBack = 0;

private:
    static const TQR4IndexDef* FirstIndexOn(TQR4IndexDefs* IndexDefs, const std::string& Field) {
        for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
            const TQR4IndexDef* index = IndexDefs->GetIndexDef(i);
            if (index->ColumnCount() > 0 && SameText(index->GetColumn(0).FieldName, Field)) return index;
        }
        return nullptr;
    }
    static bool SameText(const std::string& A, const std::string& B) {
        if (A.size() != B.size()) return false;
        for (size_t i = 0; i < A.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i])))
                return false;
        return true;
    }
    static Value ReadInt(const TQR4FieldDefs& Fields, const std::string& Name, const uint8_t* Buffer) {
        int32_t n = 0;
        if (!GetRecordBufferFieldData(Fields.GetDefNumberByName(Name), Fields, &n, Buffer)) return {};
        return n;
    }
    void WriteConstant(const Comparison& C, uint8_t* Buffer) const {
        const int32_t fieldNo = FFields->GetDefNumberByName(C.Field);
        if (std::holds_alternative<int32_t>(C.Constant)) {
            const int32_t n = std::get<int32_t>(C.Constant);
            SetRecordBufferFieldData(fieldNo, *FFields, &n, Buffer);
        } else {
            SetRecordBufferFieldData(fieldNo, *FFields, std::get<std::string>(C.Constant).c_str(), Buffer);
        }
    }
    bool Holds(const Comparison& C) const {
        const int32_t fieldNo = FFields->GetDefNumberByName(C.Field);
        const TQR4FieldDef& field = *FFields->GetItem(fieldNo);
        if (std::holds_alternative<std::monostate>(C.Constant)) return false;
        int32_t cmp = 0;
        if (std::holds_alternative<int32_t>(C.Constant)) {
            int32_t n = 0;
            if (!GetRecordBufferFieldData(fieldNo, *FFields, &n, FBuffer)) return false;
            const int32_t k = std::get<int32_t>(C.Constant);
            cmp = n < k ? -1 : n > k ? 1 : 0;
        } else {
            std::string text(static_cast<size_t>(field.MemoryDataSize) + 1, '\0');
            if (!GetRecordBufferFieldData(fieldNo, *FFields, text.data(), FBuffer)) return false;
            cmp = std::strcmp(text.c_str(), std::get<std::string>(C.Constant).c_str());
        }
        switch (C.Op) {
            case scEqual: return cmp == 0;
            case scLower: return cmp < 0;
            case scGreater: return cmp > 0;
            case scLowerEqual: return cmp <= 0;
            case scGreaterEqual: return cmp >= 0;
            default: return false;
        }
    }

    const TQR4FieldDefs* FFields = nullptr;
    const uint8_t* FBuffer = nullptr;
    std::vector<Comparison*> FAll;   // owned
    std::vector<Comparison*> FLive;  // in the expression now
};

// Registers the test expression with the expression creator; the destructor removes it.
class TTestExpressionCreator {
public:
    TTestExpressionCreator() {
        TTestExpression::Count() = {};
        TQR4Creators::SetExpression([] { return new TTestExpression; });
    }
    ~TTestExpressionCreator() { TQR4Creators::SetExpression({}); }
    TTestExpressionCreator(const TTestExpressionCreator&) = delete;
    TTestExpressionCreator& operator=(const TTestExpressionCreator&) = delete;
};

// The filter maker of the test expression.
inline std::unique_ptr<TQR4ScanConditionSource> MakeTestFilter(TQR4Cursor& Cursor, const std::string& Text) {
    auto expression = std::make_unique<TTestExpression>();
    expression->Parse(Cursor.FieldDefs(), Text);
    return expression;
}

}  // namespace qr4::core_test
