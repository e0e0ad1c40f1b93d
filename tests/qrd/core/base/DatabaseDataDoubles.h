#pragma once
// Doubles of the database data and the table data. Header-only, so the tests of
// the layers above can reuse them.

#include <memory>
#include <string>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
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

// While it lives, the database-data creator makes a memory-database double for
// the memory kind (in-memory sessions, "MEMORY") and a temporary-database double
// for the temporary kind ("TEMP"); the disk kind goes to Disk when one is given,
// else it is refused as an unset creator is.
class TDatabaseDataDoublesScope {
public:
    explicit TDatabaseDataDoublesScope(TQRDDatabaseDataCreator Disk = nullptr) {
        TQRDCreators::SetDatabaseData([Disk](TQRDDatabaseDataKind Kind) -> TQRDDatabaseData* {
            switch (Kind) {
                case TQRDDatabaseDataKind::Memory:
                    return new TDatabaseDataDouble("MEMORY", true, false);
                case TQRDDatabaseDataKind::Temporary:
                    return new TDatabaseDataDouble("TEMP", false, true);
                case TQRDDatabaseDataKind::Disk:
                    break;
            }
            if (Disk) return Disk(Kind);
            throw platform::EAbstractError(DatabaseDataClassName(Kind), "Create");
        });
    }
    ~TDatabaseDataDoublesScope() { TQRDCreators::SetDatabaseData(nullptr); }
    TDatabaseDataDoublesScope(const TDatabaseDataDoublesScope&) = delete;
    TDatabaseDataDoublesScope& operator=(const TDatabaseDataDoublesScope&) = delete;
};

// The storage's own operations of a table data, answering nothing: the page
// manager is the database data's.
template <class Base>
class TStorageOperationsDouble : public Base {
public:
    using Base::Base;

    TQRDPageManager* GetPageManager() override {
        return this->FDatabaseData != nullptr ? this->FDatabaseData->PageManager() : nullptr;
    }
    void CreateRecordManager() override {}
    void CreateTable(TQRDCursor*, TQRDFieldDefs*, TQRDIndexDefs*, TQRDConstraintDefs*) override {}
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID&) override { return 0; }
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t) override { return {}; }
    int32_t CompareRecordID(const TQRDRecordID&, const TQRDRecordID&) override { return 0; }
    bool InsertRecord(TQRDCursor*) override { return false; }
    bool DeleteRecord(TQRDCursor*) override { return false; }
    bool UpdateRecord(TQRDCursor*) override { return false; }
    void InternalSetRecNo(TQRDCursor*, int64_t) override {}
    int64_t InternalGetRecNo(TQRDCursor*) override { return 0; }

    // The table's kind, as a storage descendant sets it.
    void SetKind(bool InMemory, bool Temporary) {
        this->FInMemory = InMemory;
        this->FTemporary = Temporary;
    }
};

// A table data that tells, through Seen, whether it was told not to lock its
// database data when it was destroyed.
class TTableDataDouble : public TStorageOperationsDouble<TQRDTableData> {
public:
    struct Record {
        bool Destroyed = false;
        bool DoNotLockDatabaseData = false;
    };

    TTableDataDouble(TQRDDatabaseData* DatabaseData, const std::u16string& Name, Record* Seen = nullptr)
        : TStorageOperationsDouble<TQRDTableData>(DatabaseData), FSeen(Seen) {
        SetTableName(Name);
    }
    ~TTableDataDouble() override {
        if (FSeen != nullptr) *FSeen = {true, FDoNotLockDatabaseData};
    }

private:
    Record* FSeen;
};

// A lockable table data whose storage operations answer nothing; a test may give
// it a lock manager, as the disk and memory tables make theirs.
class TAdvancedTableDataDouble : public TStorageOperationsDouble<TQRDAdvancedTableData> {
public:
    TAdvancedTableDataDouble(TQRDDatabaseData* DatabaseData, const std::u16string& Name)
        : TStorageOperationsDouble<TQRDAdvancedTableData>(DatabaseData) {
        SetTableName(Name);
    }
    void EmptyRecords(int32_t) override {}
    void SetLockManager(std::unique_ptr<TQRDTableLockManager> Value) { FLockManager = std::move(Value); }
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
