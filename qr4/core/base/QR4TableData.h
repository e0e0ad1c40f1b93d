#pragma once
// The table data: the shared object behind one open table of a database. This
// header holds what the database data and the manager bases rely on so far: the
// table's name and name CRC, its database data, and its place in that database
// data's list.

#include <cstdint>
#include <string>

#include "qr4/foundation/QR4CriticalSection.h"

namespace qr4 {

class TQR4DatabaseData;

class TQR4TableData : public TQR4LockOwner {
public:
    // Not yet listed: the database data that creates a table data adds it to its list.
    explicit TQR4TableData(TQR4DatabaseData* DatabaseData);
    TQR4TableData(const TQR4TableData&) = delete;
    TQR4TableData& operator=(const TQR4TableData&) = delete;
    // Leaves the database data's list: without taking its lock when
    // DoNotLockDatabaseData is set (the caller holds it), else under it. Never raises.
    ~TQR4TableData() override;

    std::string ClassName() const override { return "TQR4TableData"; }

    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }
    const std::string& TableName() const { return FTableName; }
    // Takes the name and the CRC of its upper-cased bytes.
    void SetTableName(const std::string& Value);
    uint32_t TableNameCRC() const { return FTableNameCRC; }
    bool DoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
    void SetDoNotLockDatabaseData(bool Value) { FDoNotLockDatabaseData = Value; }

protected:
    TQR4DatabaseData* FDatabaseData;
    std::string FTableName;
    uint32_t FTableNameCRC = 0;
    bool FDoNotLockDatabaseData = false;
};

}  // namespace qr4
