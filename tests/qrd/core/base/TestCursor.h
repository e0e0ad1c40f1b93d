#pragma once
// A test cursor: a cursor on one table data, whose record is laid out from the
// table's field definitions, with current and edit buffers of its own. Reading,
// counting and positioning go through the table data; the operations that the
// table code never calls answer as the cursor double does. Its CloseTable closes
// it on its table data, then lets the table data free itself when nothing uses
// it; on a closed cursor it does nothing. Header-only, so the tests of the layers
// above can reuse it.

#include <cstring>
#include <memory>

#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "tests/qrd/core/base/CursorDoubles.h"

namespace qrd::core_test {

class TTestCursor : public TCursorDouble {
public:
    TTestCursor(TQRDTableData* TableData, TQRDBaseSession* Session, bool Exclusive = false) : FTable(TableData) {
        SetSession(Session);
        SetExclusive(Exclusive);
        SetTableName(TableData->TableName());
    }
    ~TTestCursor() override {
        try {
            CloseTable();
        } catch (...) {
        }
        if (FCurrent != nullptr) FreeRecordBuffer(FCurrent);
        if (FEdit != nullptr) FreeRecordBuffer(FEdit);
    }

    // Lays the record out from the table's fields, allocates the buffers and opens
    // the cursor on its table data, under the cursor-list lock.
    void Open() {
        auto fields = std::make_unique<TQRDFieldDefs>();
        fields->Assign(*FTable->FieldManager()->FieldDefs());
        FFieldDefs = std::move(fields);
        auto visible = std::make_unique<TQRDFieldDefs>();
        visible->Assign(*FFieldDefs);
        for (int32_t i = 0; i < visible->Count(); ++i) visible->FieldDef(i)->FieldNoReference = i;
        FVisibleFieldDefs = std::move(visible);
        SetRecordLayout();
        FTable->InitCursorRecordLayout(this);
        if (FCurrent == nullptr) FCurrent = AllocateRecordBuffer();
        if (FEdit == nullptr) FEdit = AllocateRecordBuffer();
        std::memset(FCurrent, 0, static_cast<size_t>(RecordBufferSize()));
        std::memset(FEdit, 0, static_cast<size_t>(RecordBufferSize()));
        SetCurrentRecordBuffer(FCurrent);
        SetEditRecordBuffer(FEdit);
        if (GetIndexDefs() == nullptr) SetIndexDefs(std::make_unique<TQRDIndexDefs>());
        GetIndexDefs()->Assign(*FTable->IndexManager()->IndexDefs());
        InternalFirst();
        FTable->LockCursorList(true);
        try {
            FTable->OpenTable(this);
        } catch (...) {
            FTable->UnlockCursorList();
            throw;
        }
        FTable->UnlockCursorList();
    }

    void CloseTable() override {
        if (!FIsOpen || FTable == nullptr) return;
        FIsOpen = false;
        TQRDTableData* table = FTable;
        table->LockCursorList(true);
        try {
            table->CloseTable(this);
        } catch (...) {
            table->UnlockCursorList();
            throw;
        }
        table->UnlockCursorList();
        table->FreeIfNoSessionsConnected();
    }

    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode Mode) override {
        return FTable->GetRecordBuffer(this, Mode);
    }
    int64_t GetRecordCount() override { return FTable->GetRecordCount(this, false); }
    void SetRecNo(int64_t Value) override { FTable->SetRecNo(this, Value); }
    int64_t GetRecNo() override { return FTable->GetRecNo(this); }
    bool IsRecordExists() override { return FTable->IsRecordExists(this); }

    TQRDTableData* TableData() const { return FTable; }
    // The current record as a record buffer the test may read and write.
    uint8_t* Current() const { return FCurrent; }
    uint8_t* Edit() const { return FEdit; }

private:
    TQRDTableData* FTable;
    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
};

}  // namespace qrd::core_test
