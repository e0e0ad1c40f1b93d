#pragma once
// Test support: a table over a disk database set up without creating it through the
// table list: a table-data object of the database with a table id for its cache,
// field definitions, and the disk record manager for them. Header-only, so the
// benchmarks include it too.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace tables_test {

// A table-data object whose table id is fixed.
class FixedIdTable : public qrd::core_test::TTableDataDouble {
public:
    FixedIdTable(qrd::TQRDDatabaseData* DatabaseData, const std::u16string& Name, int32_t TableID)
        : qrd::core_test::TTableDataDouble(DatabaseData, Name), FTableID(TableID) {}
    int32_t GetTableID() override { return FTableID; }

private:
    int32_t FTableID;
};

struct FieldSpec {
    std::u16string Name;
    qrd::TQRDBaseFieldType Type;
    int32_t Size;
    qrd::TQRDCompressionAlgorithm Algorithm = qrd::qcaNone;
    uint8_t Mode = 0;
};

// The table and its record manager over an open page manager (not owned).
class DiskTableFixture {
public:
    DiskTableFixture(qrd::TQRDPageManager* PageManager, const std::vector<FieldSpec>& Fields,
                     int32_t RandomSearchRetryCount = 10, int32_t TableID = 77) {
        Data.SetPageManager(PageManager);
        Table = std::make_unique<FixedIdTable>(&Data, u"T", TableID);
        for (const FieldSpec& wanted : Fields) {
            qrd::TQRDFieldDef* def = Defs.AddCreated();
            def->SetName(wanted.Name);
            def->SetFieldDefDataType(wanted.Type, wanted.Size);
            def->BLOBCompressionAlgorithm = wanted.Algorithm;
            def->BLOBCompressionMode = wanted.Mode;
        }
        Defs.RecalcFieldOffsets();
        MemorySize = Defs.GetMemoryRecordBufferSize();
        DiskSize = (Defs.Count() + 7) / 8;
        for (int32_t i = 0; i < Defs.Count(); ++i)
            DiskSize = std::max(DiskSize, Defs.FieldDef(i)->DiskOffset + Defs.FieldDef(i)->DiskDataSize);
        Records = std::make_unique<qrd::TQRDDiskRecordManager>(MemorySize, DiskSize, Table.get(),
                                                               RandomSearchRetryCount, &Defs);
    }
    ~DiskTableFixture() {
        Records.reset();
        Table.reset();
    }
    DiskTableFixture(const DiskTableFixture&) = delete;
    DiskTableFixture& operator=(const DiskTableFixture&) = delete;

    const qrd::TQRDFieldDef& Field(int32_t i) const { return *Defs.FieldDef(i); }
    // Writes the session's pages to the file, as a transaction's commit does.
    void Apply() { Table->ApplyChanges(Table->TableState().TableState, qrd::dbstNone, 0); }

    qrd::core_test::TDatabaseDataDouble Data;
    std::unique_ptr<FixedIdTable> Table;
    qrd::TQRDFieldDefs Defs;
    std::unique_ptr<qrd::TQRDDiskRecordManager> Records;
    int32_t MemorySize = 0;
    int32_t DiskSize = 0;
};

}  // namespace tables_test
