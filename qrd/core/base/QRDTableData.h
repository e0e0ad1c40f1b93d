#pragma once
// The table data: the shared object behind one open table of a database. This
// header holds what the database data relies on so far: the table's name,
// comment, state and creation date, and its place in its database data's list.

#include <cstdint>
#include <string>

#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDDatabaseData;

class TQRDTableData : public TQRDLockOwner {
public:
    // Not yet listed: the database data that creates a table data adds it to its list.
    explicit TQRDTableData(TQRDDatabaseData* DatabaseData);
    TQRDTableData(const TQRDTableData&) = delete;
    TQRDTableData& operator=(const TQRDTableData&) = delete;
    // Leaves the database data's list: without taking its lock when
    // DoNotLockDatabaseData is set (the caller holds it), else under it, retrying
    // a time-out until the entry is gone. Never raises.
    ~TQRDTableData() override;

    std::string ClassName() const override { return "TQRDTableData"; }

    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    const std::u16string& TableName() const { return FTableName; }
    // Takes the name and its upper-cased name CRC.
    void SetTableName(const std::u16string& Value);
    uint32_t TableNameCRC() const { return FTableNameCRC; }
    const std::u16string& Comment() const { return FComment; }
    void SetComment(std::u16string Value) { FComment = std::move(Value); }
    const TQRDTableState& TableState() const { return FTableState; }
    void SetTableState(const TQRDTableState& Value) { FTableState = Value; }
    double CreationDate() const { return FCreationDate; }
    void SetCreationDate(double Value) { FCreationDate = Value; }
    bool InMemory() const { return FInMemory; }
    bool Temporary() const { return FTemporary; }
    bool DoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
    void SetDoNotLockDatabaseData(bool Value) { FDoNotLockDatabaseData = Value; }

protected:
    TQRDDatabaseData* FDatabaseData;
    std::u16string FTableName;
    uint32_t FTableNameCRC = 0;
    std::u16string FComment;
    TQRDTableState FTableState;
    double FCreationDate = 0;
    bool FDoNotLockDatabaseData = false;
    bool FInMemory = false;
    bool FTemporary = false;
};

}  // namespace qrd
