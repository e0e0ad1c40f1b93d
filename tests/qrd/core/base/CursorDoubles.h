#pragma once
// Doubles of the cursor and of the dataset that owns one. Header-only, so the
// tests of the layers above can reuse them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrd/core/base/QRDBase.h"

namespace qrd::core_test {

// A cursor whose own operations do nothing and answer defaults. Fields are laid
// out with SetFields (all visible) and Project (a projection). GetRecordBuffer
// answers through OnGetRecordBuffer (grrOK without one) and records its modes;
// InternalCreateBlobStream opens a memory stream over BLOBContents[FieldNo] and
// lists it in the cursor's BLOB stream list; InternalCloseBLOB frees the
// streams of the field. Filter and BLOB calls are recorded.
class TCursorDouble : public TQRDCursor {
public:
    using FieldSpec = std::pair<TQRDAdvancedFieldType, int32_t>;

    // Fields F0, F1, … of the given types and sizes, all visible, and the layout.
    void SetFields(const std::vector<FieldSpec>& Fields) {
        auto fields = std::make_unique<TQRDFieldDefs>();
        for (size_t i = 0; i < Fields.size(); ++i) {
            TQRDFieldDef* def = fields->AddCreated();
            std::u16string name(u"F");
            name.push_back(static_cast<char16_t>(u'0' + i));
            def->SetName(name);
            def->SetFieldDefDataType(Fields[i].first, Fields[i].second);
            def->FieldNoReference = static_cast<int32_t>(i);
        }
        fields->RecalcFieldOffsets();
        FFieldDefs = std::move(fields);
        std::vector<int32_t> all;
        for (size_t i = 0; i < Fields.size(); ++i) all.push_back(static_cast<int32_t>(i));
        Project(all);
        SetRecordLayout();
    }

    // The visible fields: copies of the given table fields, in that order.
    void Project(const std::vector<int32_t>& TableFieldNos) {
        auto visible = std::make_unique<TQRDFieldDefs>();
        for (int32_t no : TableFieldNos) {
            TQRDFieldDef* def = visible->AddCreated();
            def->Assign(*FFieldDefs->FieldDef(no));
            def->FieldNoReference = no;
        }
        FVisibleFieldDefs = std::move(visible);
    }

    void CreateTable(TQRDFieldDefs*, TQRDIndexDefs*, TQRDConstraintDefs*) override {}
    void DeleteTable(bool) override {}
    void EmptyTable() override {}
    void RenameTable(const std::u16string& NewTableName) override { FTableName = NewTableName; }
    bool RepairTable(std::string&, void*, TQRDConstraintDefs*) override { return true; }
    void AddForeignKey(TQRDConstraintDefForeignKey*) override {}
    void DeleteConstraint(const std::u16string&, bool, bool) override {}
    void LoadTableFromStream(platform::TStream&) override {}
    void SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t, bool, bool) override {}
    std::u16string ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) override { return {}; }
    void InternalInitFieldDefs() override { SetRecordLayout(); }
    void OpenTableByFieldDefs(TQRDFieldDefs*, TQRDIndexDefs*, TQRDConstraintDefs*) override { FIsOpen = true; }
    void CloseTable() override { FIsOpen = false; }
    void AddIndex(TQRDIndexDef*) override {}
    void DeleteIndex(const std::u16string&) override {}
    void DeleteAllIndexes() override {}
    std::u16string FindIndex(TQRDWideStringList*, TQRDWideStringList*, TQRDWideStringList*) override { return {}; }
    bool IsTemporaryTable() override { return FTemporary; }
    bool IsMemoryTable() override { return FInMemory; }
    bool IsRecordExists() override { return true; }
    int64_t GetRecordCount() override { return 0; }
    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode GetRecordMode) override {
        GetRecordCalls.push_back(GetRecordMode);
        return OnGetRecordBuffer ? OnGetRecordBuffer(GetRecordMode) : grrOK;
    }
    void SetRecNo(int64_t) override {}
    int64_t GetRecNo() override { return 0; }
    void InternalEdit() override {}
    void InternalCancel(bool) override {}
    void InternalPost(bool) override {}
    void InternalDelete() override {}
    void DeleteVisibleRecords() override {}
    void UpdateVisibleRecords(TQRDWideStringList*, const std::vector<TQRDVariant*>&, bool) override {}
    void DisableRecordBitmap() override {}
    void ApplyProjection(TQRDWideStringList*, TQRDWideStringList*) override {}
    void ActivateFilters(const std::u16string&, bool, bool) override { ++ActivateFiltersCalls; }
    void DeactivateFilters() override {
        ++DeactivateFiltersCalls;
        FFilterExpression.reset();
        FilterRecord = nullptr;
    }
    bool Locate(const std::u16string&, const platform::Variant&, bool, bool) override { return false; }
    bool FindKey(TQRDSearchCondition) override { return false; }
    void ResetRange() override {}
    void ApplyRange(uint8_t*, uint8_t*, int32_t, int32_t, bool, bool) override {}
    void SetSQLFilter(TQRDExpressionBase* FilterExpr) override { FSQLFilterExpression = FilterExpr; }
    TQRDStream* InternalCreateBlobStream(bool, int32_t FieldNo, TQRDBLOBOpenMode) override {
        OpenedBLOBFields.push_back(FieldNo);
        auto stream = std::make_unique<TQRDMemoryStream>();
        const std::vector<uint8_t>& content = BLOBContents[FieldNo];
        if (!content.empty()) stream->WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
        stream->SetPosition(0);
        if (!FBLOBStreams) FBLOBStreams = std::make_unique<TQRDBLOBStreamList>();
        FBLOBStreams->push_back(std::move(stream));
        FStreamFields.push_back(FieldNo);
        return FBLOBStreams->back().get();
    }
    void InternalCloseBLOB(int32_t FieldNo) override {
        ClosedBLOBFields.push_back(FieldNo);
        for (size_t i = FStreamFields.size(); i-- > 0;) {
            if (FStreamFields[i] != FieldNo) continue;
            FBLOBStreams->erase(FBLOBStreams->begin() + static_cast<std::ptrdiff_t>(i));
            FStreamFields.erase(FStreamFields.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    void ClearBLOBStreams(bool) override {
        if (FBLOBStreams) FBLOBStreams->clear();
        FStreamFields.clear();
    }
    int64_t LastAutoincValue(int32_t) override { return 0; }
    void SetLastAutoincValue(int64_t, int32_t) override {}
    TQRDTableState GetTableState() override { return {}; }
    void LockTable(bool) override {}
    void UnlockTable(bool) override {}

    std::function<TQRDGetRecordResult(TQRDGetRecordMode)> OnGetRecordBuffer;
    std::vector<TQRDGetRecordMode> GetRecordCalls;
    std::map<int32_t, std::vector<uint8_t>> BLOBContents;  // by visible field number
    std::vector<int32_t> OpenedBLOBFields;
    std::vector<int32_t> ClosedBLOBFields;
    int ActivateFiltersCalls = 0;
    int DeactivateFiltersCalls = 0;

private:
    std::vector<int32_t> FStreamFields;  // the field of each listed BLOB stream
};

// A dataset link that records the cursor's calls.
class TDataSetLinkDouble : public TQRDCursorDataSetLink {
public:
    void ClearAndGetCalcFields(uint8_t* Buffer) override { CalcFieldsBuffers.push_back(Buffer); }
    void ActivateFilters() override {
        ++ActivateFiltersCalls;
        if (OnActivateFilters) OnActivateFilters();
    }
    void UpdateIndexDefinitions(TQRDCursor* Cursor) override { UpdatedCursors.push_back(Cursor); }
    TQRDCursor* Handle() override { return HandleCursor; }

    // Lays the dataset's calculated-field area of CalcFieldsSize bytes out past the
    // cursor's record buffer, as the dataset does when it binds its cursor.
    void AddCalcFieldArea(TQRDCursor& Cursor) const {
        Cursor.SetCalculatedFieldsOffset(Cursor.RecordBufferSize());
        Cursor.SetRecordBufferSize(Cursor.RecordBufferSize() + CalcFieldsSize);
    }

    TQRDCursor* HandleCursor = nullptr;  // the dataset's own cursor
    int32_t CalcFieldsSize = 0;
    std::vector<uint8_t*> CalcFieldsBuffers;
    int ActivateFiltersCalls = 0;
    std::function<void()> OnActivateFilters;
    std::vector<TQRDCursor*> UpdatedCursors;
};

}  // namespace qrd::core_test
