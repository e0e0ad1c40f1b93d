#pragma once
// An in-memory database: its memory tables and views, and the whole-database
// stream (a count of table streams, the table streams, then the stored functions).
// Views have no form in that stream, so a database loaded from it has none.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDMetaDefs.h"

namespace qrd {

class TQRDMemoryDatabaseData : public TQRDDatabaseData {
public:
    // In memory, not temporary, no page manager, lock delay 1 and 1000 retries, and
    // the plain stored-function catalog of the core's creator when one is registered.
    TQRDMemoryDatabaseData();
    ~TQRDMemoryDatabaseData() override;

    std::string ClassName() const override { return "TQRDMemoryDatabaseData"; }

    // The tables' names, then the views' names.
    void InternalGetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List) override;
    // The base's, then the session gets the smallest free session id, under the
    // database-data write lock.
    void ConnectSession(TQRDBaseSession* Session) override;
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName) override;
    bool TableExists(TQRDBaseSession* Session, const std::u16string& TableName) override;
    void LoadDatabaseFromStream(TQRDBaseSession* Session, platform::TStream& Stream) override;
    void SaveDatabaseToStream(TQRDBaseSession* Session, platform::TStream& Stream,
                              TQRDCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                              int32_t BlockSize) override;
    TQRDTableData* CreateTableData(TQRDCursor* Cursor) override;
    std::u16string GetTableComment(const std::u16string& TableName) override;
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment) override;
    // 12623 for the name of a table or view.
    void CreateView(TQRDBaseSession* Session, const std::u16string& ViewName, TQRDViewDef* ViewDef) override;
    // 12624 for an unknown name, 12625 for a view other views read (without cascade).
    void DropView(TQRDBaseSession* Session, const std::u16string& ViewName, bool bCascade) override;
    TQRDViewDef* FindView(TQRDBaseSession* Session, const std::u16string& ViewName) override;

    // Removes the view of that name (its dependants first with Cascade, else 12626
    // when there are some); false when there is no such view.
    bool CheckDeleteTableOrView(const std::u16string& Name, bool Cascade);

    TQRDViewDefs* ViewDefs() const { return FViewDefs.get(); }

private:
    bool IsView(const std::u16string& Name) const;

    std::unique_ptr<TQRDViewDefs> FViewDefs;
};

// Registers the plain stored-function catalog creator, takes the unit's reference
// on the engine's memory manager and adds the memory database "MEMORY" to the
// registry (made first when it does not exist); ShutDown frees the registry with
// every entry and undoes the rest. Called by the storage tables' start-up.
void StartUpMemEngine();
void ShutDownMemEngine();

}  // namespace qrd
