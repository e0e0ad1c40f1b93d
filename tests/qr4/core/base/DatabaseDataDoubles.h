#pragma once
// Doubles of the database data and the table data. Header-only, so the tests of the
// layers above can reuse them.

#include <string>

#include "qr4/core/base/QR4BaseEngine.h"

namespace qr4::core_test {

// A database data of a chosen kind whose own operations answer as the base does.
class TDatabaseDataDouble : public TQR4DatabaseData {
public:
    explicit TDatabaseDataDouble(std::string Name = "a.qr4", bool InMemory = false, bool Temporary = false) {
        FDatabaseName = std::move(Name);
        FInMemory = InMemory;
        FTemporary = Temporary;
    }
    std::string ClassName() const override { return "TDatabaseDataDouble"; }
};

// A table data that tells, through Seen, whether it was told not to lock its
// database data when it was destroyed.
class TTableDataDouble : public TQR4TableData {
public:
    struct Record {
        bool Destroyed = false;
        bool DoNotLockDatabaseData = false;
    };

    TTableDataDouble(TQR4DatabaseData* DatabaseData, const std::string& Name, Record* Seen = nullptr)
        : TQR4TableData(DatabaseData), FSeen(Seen) {
        SetTableName(Name);
    }
    ~TTableDataDouble() override {
        if (FSeen != nullptr) *FSeen = {true, FDoNotLockDatabaseData};
    }

private:
    Record* FSeen;
};

// A table-data double listed in DatabaseData, as the database data that creates a
// table data lists it.
inline TTableDataDouble* AddTableDataDouble(TQR4DatabaseData* DatabaseData, const std::string& Name,
                                            TTableDataDouble::Record* Seen = nullptr) {
    auto* tableData = new TTableDataDouble(DatabaseData, Name, Seen);
    DatabaseData->AddTableData(tableData);
    return tableData;
}

}  // namespace qr4::core_test
