#pragma once
// A table data double with managers of its own, laid out from a list of fields,
// over a memory record manager; and a cursor double placed on its records.
// Header-only, so the tests of the layers above can reuse it.

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDExpressionBase.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "tests/qrd/foundation/ExpressionBaseDouble.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace qrd::core_test {

struct TFieldSpec {
    std::u16string Name;
    TQRDAdvancedFieldType Type;
    int32_t Size = 0;
};

// A table-data double whose managers a test sets directly.
class TManagedTableData : public TTableDataDouble {
public:
    TManagedTableData(TQRDDatabaseData* DatabaseData, const std::u16string& Name)
        : TTableDataDouble(DatabaseData, Name) {}

    // The managers over the given fields (object ids from the database data), no
    // index and no constraint, and a memory record manager of the record size.
    void UseManagers(const std::vector<TFieldSpec>& Fields) {
        FSequenceManager = std::make_unique<TQRDBaseSequenceManager>(FDatabaseData);
        FFieldManager = std::make_unique<TQRDBaseFieldManager>(this, FSequenceManager.get());
        TQRDFieldDefs* defs = FFieldManager->FieldDefs();
        for (const TFieldSpec& wanted : Fields) {
            TQRDFieldDef* def = defs->AddCreated();
            def->SetName(wanted.Name);
            def->SetFieldDefDataType(wanted.Type, wanted.Size);
            def->SetObjectID(FDatabaseData->GetNewObjectId());
        }
        defs->RecalcFieldOffsets();
        FIndexManager = std::make_unique<TQRDBaseIndexManager>(this);
        FConstraintManager = std::make_unique<TQRDBaseConstraintManager>(this);
        CreateRecordManager();
    }
    void CreateRecordManager() override {
        FRecordManager = std::make_unique<TMemoryRecordManager>(
            FFieldManager->FieldDefs()->GetMemoryRecordBufferSize());
    }

    // Creates the table as a storage does, in the storage's order.
    void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                     TQRDConstraintDefs* ConstraintDefs) override {
        CheckFieldDefs(FieldDefs);
        CheckIndexDefs(IndexDefs);
        CheckConstraintDefs(ConstraintDefs);
        FTableState.TableState = GenerateTableState();
        FTableState.TableMetaDataState = GenerateMetaDataState();
        FTableState.TableFailureFlags = 0;
        FTableState.LastTableOperation = ltoCreateTable;
        CreateSequenceManager();
        CreateFieldManager(FieldDefs);
        CreateIndexManager(IndexDefs);
        CreateConstraintManager(ConstraintDefs);
        CreateAutoincSequences();
        CreateRecordManager();
        if (Cursor != nullptr) InitCursorRecordLayout(Cursor);
    }
    void Create(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs = nullptr,
                TQRDConstraintDefs* ConstraintDefs = nullptr) {
        CreateTable(nullptr, FieldDefs, IndexDefs, ConstraintDefs);
    }

    // Stores Record as a new record and puts it into every index, through Cursor,
    // which then stands on it.
    void Store(TQRDCursor& Cursor, const std::vector<uint8_t>& Record) {
        std::memcpy(Cursor.CurrentRecordBuffer(), Record.data(), Record.size());
        FRecordManager->AddRecord(Cursor.CurrentRecordBuffer(), Cursor.CurrentRecordID, 1);
        Cursor.FirstPosition = Cursor.LastPosition = false;
        FIndexManager->InsertRecord(&Cursor);
    }

    // Physical order: the records of the memory record manager in id order, from 1.
    void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) override {
        int64_t n = 0;
        for (const auto& [id, bytes] : Records().Records())
            if (++n == RecNo) Cursor->CurrentRecordID = {id, 0};
    }
    int64_t InternalGetRecNo(TQRDCursor* Cursor) override {
        return Records().GetApproximateRecNo(Cursor->CurrentRecordID, 0);
    }
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) override { return RecordID.PageNo; }
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override {
        return {static_cast<int32_t>(RecordNo), 0};
    }
    int32_t CompareRecordID(const TQRDRecordID& A, const TQRDRecordID& B) override {
        return A.PageNo < B.PageNo ? -1 : A.PageNo > B.PageNo ? 1 : 0;
    }

    TMemoryRecordManager& Records() { return static_cast<TMemoryRecordManager&>(*FRecordManager); }
    TQRDFieldDefs& Fields() { return *FFieldManager->FieldDefs(); }
    void SetRecordManager(std::unique_ptr<TQRDBaseRecordManager> Value) { FRecordManager = std::move(Value); }
    void DropRecordManager() { FRecordManager.reset(); }
    void DropIndexManager() { FIndexManager.reset(); }
    void SetIndexManager(std::unique_ptr<TQRDBaseIndexManager> Value) { FIndexManager = std::move(Value); }
};

// A filter expression whose result a predicate over the bound record buffer gives
// (true without one). For a search it may also hold one index condition that it
// hands out when the search extracts conditions and takes back with AddNode; its
// emptiness and incompatibility answer as the test sets them, and its parse can be
// made to raise.
class TFakeExpression : public TExpressionBaseDouble {
public:
    // The index condition the expression can give up.
    struct TIndexCondition {
        int32_t IndexID = -1;
        TQRDSearchCondition Condition = scEqual;
        std::vector<uint8_t> Key;  // a key record buffer
        int32_t KeyFieldCount = 0;
    };

    TFakeExpression() = default;
    explicit TFakeExpression(std::function<bool(const uint8_t*)> Predicate) : FPredicate(std::move(Predicate)) {}

    void AssignCursorBuffer(uint8_t* RecordBuffer) override { FBuffer = RecordBuffer; }
    bool GetResult() override {
        ++GetResultCalls;
        return FPredicate ? FPredicate(FBuffer) : true;
    }
    void SetPredicate(std::function<bool(const uint8_t*)> Predicate) { FPredicate = std::move(Predicate); }

    void ParseForFilter(TQRDCursor*, std::u16string_view, bool, bool) override {
        if (FailParse) RaiseQRDErrorText(99101, u"fake expression: parse refused");
    }
    void ParseForLocate(TQRDCursor*, std::u16string_view, const platform::Variant&, bool, bool) override {
        if (FailParse) RaiseQRDErrorText(99101, u"fake expression: parse refused");
    }

    // Hands the condition out once: a copy of its key in engine memory, which the
    // search's information list owns, and a node standing for the comparison.
    void ExtractIndexScanConditions(TQRDIndexDefs*, TQRDScanSearchConditionArray& ScanConditions,
                                    TQRDExtractedConditionsInfo& ExtractedConditionsInfo) override {
        if (!Handout || FOut) return;
        TQRDExtractedConditionInfo info;
        info.KeyRecordBuffer = MemoryManager().GetMem(static_cast<int64_t>(Handout->Key.size()));
        std::memcpy(info.KeyRecordBuffer, Handout->Key.data(), Handout->Key.size());
        info.Node = reinterpret_cast<TQRDExprNode*>(&FNodeToken);
        info.Expression = this;
        ExtractedConditionsInfo.Add(info);
        TQRDScanSearchCondition condition;
        condition.IndexID = Handout->IndexID;
        condition.Condition = Handout->Condition;
        condition.KeyRecordBuffer = info.KeyRecordBuffer;
        condition.KeyFieldCount = Handout->KeyFieldCount;
        ScanConditions.AddCondition(condition);
        FOut = true;
        ++Extracted;
    }
    void AddNode(TQRDExprNode* Node) override {
        if (Node == reinterpret_cast<TQRDExprNode*>(&FNodeToken)) FOut = false;
        ++GivenBack;
    }
    // Configured, else: empty while its condition is out and it has no predicate.
    bool IsEmpty() const override { return EmptyAnswer.value_or(FOut && !FPredicate); }
    bool IsIncompatible() const override { return Incompatible; }

    // Whether the condition is handed out now.
    bool ConditionOut() const { return FOut; }

    std::optional<TIndexCondition> Handout;
    std::optional<bool> EmptyAnswer;
    bool Incompatible = false;
    bool FailParse = false;
    int Extracted = 0;
    int GivenBack = 0;
    int GetResultCalls = 0;

private:
    std::function<bool(const uint8_t*)> FPredicate;
    uint8_t* FBuffer = nullptr;
    bool FOut = false;
    char FNodeToken = 0;
};

// Definitions of a new table.
struct TTableDefs {
    TTableDefs() : Fields(std::make_unique<TQRDFieldDefs>()), Indexes(std::make_unique<TQRDIndexDefs>()),
                   Constraints(std::make_unique<TQRDConstraintDefs>()) {}
    TQRDFieldDef* Field(const std::u16string& Name, TQRDAdvancedFieldType Type, int32_t Size = 0) {
        TQRDFieldDef* def = Fields->AddCreated();
        def->SetName(Name);
        def->SetFieldDefDataType(Type, Size);
        return def;
    }
    TQRDIndexDef* Index(const std::u16string& Name, const std::vector<std::u16string>& Columns, bool Unique = false,
                        bool Primary = false) {
        TQRDIndexDef* def = Indexes->AddCreated();
        def->SetName(Name);
        def->Unique = Unique;
        def->Primary = Primary;
        def->SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) def->Columns(static_cast<int32_t>(i)).SetFieldName(Columns[i]);
        return def;
    }
    TQRDConstraintDefNotNull* NotNull(const std::u16string& Name, const std::u16string& Column) {
        TQRDConstraintDefNotNull* def = Constraints->AddNotNull();
        def->SetName(Name);
        def->ColumnName = Column;
        return def;
    }
    TQRDConstraintDefCheck* Check(const std::u16string& Name, const std::u16string& Column) {
        TQRDConstraintDefCheck* def = Constraints->AddCheck();
        def->SetName(Name);
        def->ColumnName = Column;
        return def;
    }
    std::unique_ptr<TQRDFieldDefs> Fields;
    std::unique_ptr<TQRDIndexDefs> Indexes;
    std::unique_ptr<TQRDConstraintDefs> Constraints;
};

// A record buffer laid out for a table's fields: every field NULL at first.
class TRecord {
public:
    explicit TRecord(const TQRDFieldDefs& Fields)
        : FFields(&Fields), FBytes(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0) {
        for (int32_t i = 0; i < Fields.Count(); ++i) SetNull(i, true);
    }
    uint8_t* Data() { return FBytes.data(); }
    bool IsNull(int32_t FieldNo) const { return (FBytes[FieldNo / 8] & (1u << (FieldNo % 8))) != 0; }
    void SetNull(int32_t FieldNo, bool Null) {
        if (Null)
            FBytes[FieldNo / 8] = static_cast<uint8_t>(FBytes[FieldNo / 8] | (1u << (FieldNo % 8)));
        else
            FBytes[FieldNo / 8] = static_cast<uint8_t>(FBytes[FieldNo / 8] & ~(1u << (FieldNo % 8)));
    }
    // The field's bytes as a little-endian integer of its size, sign-extended.
    int64_t Int(int32_t FieldNo) const {
        const TQRDFieldDef* def = FFields->FieldDef(FieldNo);
        uint64_t v = 0;
        for (int32_t i = 0; i < def->MemoryDataSize && i < 8; ++i)
            v |= static_cast<uint64_t>(FBytes[static_cast<size_t>(def->MemoryOffset + i)]) << (8 * i);
        const int32_t n = def->MemoryDataSize;
        if (n < 8 && (v >> (8 * n - 1)) & 1u) v |= ~0ULL << (8 * n);
        return static_cast<int64_t>(v);
    }
    void SetInt(int32_t FieldNo, int64_t Value) {
        const TQRDFieldDef* def = FFields->FieldDef(FieldNo);
        for (int32_t i = 0; i < def->MemoryDataSize && i < 8; ++i)
            FBytes[static_cast<size_t>(def->MemoryOffset + i)] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
        SetNull(FieldNo, false);
    }
    void SetDouble(int32_t FieldNo, double Value) {
        const TQRDFieldDef* def = FFields->FieldDef(FieldNo);
        std::memcpy(FBytes.data() + def->MemoryOffset, &Value, sizeof Value);
        SetNull(FieldNo, false);
    }
    void SetText(int32_t FieldNo, const std::string& Value) {
        const TQRDFieldDef* def = FFields->FieldDef(FieldNo);
        uint8_t* at = FBytes.data() + def->MemoryOffset;
        std::memset(at, 0, static_cast<size_t>(def->MemoryDataSize));
        std::memcpy(at, Value.data(), Value.size());
        SetNull(FieldNo, false);
    }
    std::vector<uint8_t>& Bytes() { return FBytes; }

    // The same on a bare buffer laid out for Fields.
    static int64_t IntAt(const TQRDFieldDefs& Fields, const uint8_t* Buffer, int32_t FieldNo) {
        const TQRDFieldDef* def = Fields.FieldDef(FieldNo);
        uint64_t v = 0;
        for (int32_t i = 0; i < def->MemoryDataSize && i < 8; ++i)
            v |= static_cast<uint64_t>(Buffer[def->MemoryOffset + i]) << (8 * i);
        const int32_t n = def->MemoryDataSize;
        if (n < 8 && (v >> (8 * n - 1)) & 1u) v |= ~0ULL << (8 * n);
        return static_cast<int64_t>(v);
    }
    static void SetIntAt(const TQRDFieldDefs& Fields, uint8_t* Buffer, int32_t FieldNo, int64_t Value) {
        const TQRDFieldDef* def = Fields.FieldDef(FieldNo);
        for (int32_t i = 0; i < def->MemoryDataSize && i < 8; ++i)
            Buffer[def->MemoryOffset + i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
        SetNullAt(Buffer, FieldNo, false);
    }
    static void SetNullAt(uint8_t* Buffer, int32_t FieldNo, bool Null) {
        const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
        Buffer[FieldNo / 8] = static_cast<uint8_t>(Null ? Buffer[FieldNo / 8] | bit : Buffer[FieldNo / 8] & ~bit);
    }

private:
    const TQRDFieldDefs* FFields;
    std::vector<uint8_t> FBytes;
};

}  // namespace qrd::core_test
