#pragma once
// A small table for the manager tests: a table data with its field list, an index
// manager and a constraint manager, over a record store that keeps records in memory by
// id and a page store that writes a marker as its stream part. Header-only, so the tests
// of the layers above can reuse it.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace qr4::core_test {

// Records in memory by id; grmCurrent copies the stored bytes into the caller's buffer.
class TRecordSlots : public TQR4BaseRecordManager {
public:
    TRecordSlots() { FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncBySingleCriticalSection>(); }

    void Put(const TQR4RecordID& RecordID, const uint8_t* RecordBuffer, int32_t Size) {
        Records[Key(RecordID)] = std::vector<uint8_t>(RecordBuffer, RecordBuffer + Size);
    }

    int64_t GetRecordCount() override { return static_cast<int64_t>(Records.size()); }
    void Empty(int32_t) override { Records.clear(); }
    bool AddRecord(uint8_t*, TQR4RecordID&, int32_t) override { return false; }
    bool IsRecordExists(TQR4RecordID& RecordID, int32_t) override { return Records.count(Key(RecordID)) != 0; }
    void GetRecordBuffer(TQR4NavigationInfo& Info) override {
        ++Reads;
        const auto found = Records.find(Key(Info.RecordID));
        if (FailReads || Info.GetRecordMode != grmCurrent || found == Records.end()) {
            Info.GetRecordResult = grrError;
            return;
        }
        std::memcpy(Info.RecordBuffer, found->second.data(), found->second.size());
        Info.GetRecordResult = grrOK;
    }
    int64_t GetApproximateRecNo(const TQR4RecordID&, int32_t) override { return -1; }

    std::map<int64_t, std::vector<uint8_t>> Records;
    bool FailReads = false;
    int Reads = 0;

private:
    static int64_t Key(const TQR4RecordID& RecordID) { return int64_t{RecordID.PageNo} * 65536 + RecordID.PageItemNo; }
};

// The page-store double whose stream part is the four bytes "PAGE".
class TMarkedPageStore : public qr4_storage_test::PageStoreDouble {
public:
    void SaveToStream(TQR4Stream& Stream) override { Stream.WriteBuffer("PAGE", 4); }
    void LoadFromStream(TQR4Stream& Stream) override {
        char marker[4] = {};
        Stream.ReadBuffer(marker, 4);
        LoadedMarker.assign(marker, 4);
    }
    std::string LoadedMarker;
};

// A table data over the record slots and the marked page store, with a field list and
// empty index and constraint managers.
class TManagedTable : public TQR4TableData {
public:
    TManagedTable(TQR4DatabaseData* DatabaseData, const std::string& Name, const std::vector<FieldSpec>& Fields)
        : TQR4TableData(DatabaseData) {
        SetTableName(Name);
        FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, nullptr);
        int32_t id = 1;
        for (const FieldSpec& wanted : Fields) {
            TQR4FieldDef* field = FFieldManager->FieldDefs().AddCreated();
            field->SetName(wanted.Name);
            field->ObjectID = id++;
            field->SetFieldDefDataType(wanted.Type, wanted.Size);
        }
        FFieldManager->FieldDefs().RecalcFieldOffsets();
        auto slots = std::make_unique<TRecordSlots>();
        Slots = slots.get();
        FRecordManager = std::move(slots);
        FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
        FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    }

    TQR4PageManager* GetPageManager() override { return &Pages; }
    // The stored records, or RecordCount when a test sets it.
    int64_t InternalGetRecordCount() override {
        return RecordCount >= 0 ? RecordCount : static_cast<int64_t>(Slots->Records.size());
    }

    TQR4FieldDefs& Fields() const { return FFieldManager->FieldDefs(); }
    int32_t FieldNo(const std::string& Name) const { return Fields().GetDefNumberByName(Name); }
    int32_t FieldID(const std::string& Name) const { return Fields().GetFieldDefByName(Name)->ObjectID; }

    // An index definition on the named columns, added to the index manager's list.
    TQR4IndexDef* AddIndexDef(const std::string& Name, int32_t ObjectID, const std::vector<std::string>& Columns,
                              bool Unique = false, bool Primary = false) {
        TQR4IndexDef* def = IndexManager()->IndexDefs().AddCreated();
        def->SetName(Name);
        def->ObjectID = ObjectID;
        def->Unique = Unique;
        def->Primary = Primary;
        def->SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) def->GetColumn(static_cast<int32_t>(i)).FieldName = Columns[i];
        return def;
    }

    TMarkedPageStore Pages;
    TRecordSlots* Slots = nullptr;
    int64_t RecordCount = -1;
};

// A record buffer of a table's layout, every field NULL until set.
class TTableRecord {
public:
    explicit TTableRecord(const TManagedTable& Table)
        : FTable(Table), FBytes(static_cast<size_t>(Table.Fields().GetMemoryRecordBufferSize()) + 16, 0) {
        for (int32_t i = 0; i < Table.Fields().Count(); ++i) SetBufferBit(true, i, FBytes.data());
    }
    TTableRecord& SetInt(const std::string& Field, int32_t Value) {
        SetRecordBufferFieldData(FTable.FieldNo(Field), FTable.Fields(), &Value, FBytes.data());
        return *this;
    }
    TTableRecord& SetText(const std::string& Field, const std::string& Value) {
        SetRecordBufferFieldData(FTable.FieldNo(Field), FTable.Fields(), Value.c_str(), FBytes.data());
        return *this;
    }
    TTableRecord& SetNull(const std::string& Field) {
        SetRecordBufferFieldData(FTable.FieldNo(Field), FTable.Fields(), nullptr, FBytes.data());
        return *this;
    }
    uint8_t* Data() { return FBytes.data(); }

private:
    const TManagedTable& FTable;
    std::vector<uint8_t> FBytes;
};

}  // namespace qr4::core_test
