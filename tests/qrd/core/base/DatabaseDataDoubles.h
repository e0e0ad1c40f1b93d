#pragma once
// Doubles of the database data and the table data. Header-only, so the tests of
// the layers above can reuse them.

#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"

namespace qrd::core_test {

// A database data of a chosen kind whose own operations do nothing.
class TDatabaseDataDouble : public TQRDDatabaseData {
public:
    TDatabaseDataDouble(std::string Name = "a.qdb", bool InMemory = false, bool Temporary = false) {
        FDatabaseName = std::move(Name);
        FInMemory = InMemory;
        FTemporary = Temporary;
    }
    void LoadDatabaseFromStream(TQRDBaseSession*, platform::TStream&) override {}
    void SaveDatabaseToStream(TQRDBaseSession*, platform::TStream&, TQRDCompressionAlgorithm, uint8_t,
                              int32_t) override {}
    TQRDTableData* CreateTableData(TQRDCursor*) override { return nullptr; }
};

// A table data that tells, through Seen, whether it was told not to lock its
// database data when it was destroyed.
class TTableDataDouble : public TQRDTableData {
public:
    struct Record {
        bool Destroyed = false;
        bool DoNotLockDatabaseData = false;
    };

    TTableDataDouble(TQRDDatabaseData* DatabaseData, const std::u16string& Name, Record* Seen = nullptr)
        : TQRDTableData(DatabaseData), FSeen(Seen) {
        SetTableName(Name);
    }
    ~TTableDataDouble() override {
        if (FSeen != nullptr) *FSeen = {true, FDoNotLockDatabaseData};
    }

private:
    Record* FSeen;
};

// A table-data double listed in DatabaseData, as CreateTableData lists the table
// data it creates.
inline TTableDataDouble* AddTableDataDouble(TQRDDatabaseData* DatabaseData, const std::u16string& Name,
                                            TTableDataDouble::Record* Seen = nullptr) {
    auto* tableData = new TTableDataDouble(DatabaseData, Name, Seen);
    DatabaseData->AddTableData(tableData);
    return tableData;
}

}  // namespace qrd::core_test
