#include "qrd/core/base/QRDTableManagers.h"

#include "platform/text/Errors.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* ClassName, const char* Operation) {
    throw platform::EAbstractError(ClassName, Operation);
}

}  // namespace

// ---- Field manager ----

TQRDBaseFieldManager::TQRDBaseFieldManager(TQRDTableData* TableData, TQRDBaseSequenceManager* SequenceManager)
    : FFieldDefs(std::make_unique<TQRDFieldDefs>()), FTableData(TableData), FSequenceManager(SequenceManager) {}

TQRDBaseFieldManager::~TQRDBaseFieldManager() = default;

// Filled by the table behaviour that comes with the record operations.
void TQRDBaseFieldManager::LoadFromStream(platform::TStream&) {
    RaiseAbstract("TQRDBaseFieldManager", "LoadFromStream");
}
void TQRDBaseFieldManager::SaveToStream(platform::TStream&) { RaiseAbstract("TQRDBaseFieldManager", "SaveToStream"); }
void TQRDBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TQRDBaseSession*, uint8_t*) {
    RaiseAbstract("TQRDBaseFieldManager", "ApplyAutoIncValuesToRecordBuffer");
}

// ---- Index manager ----

TQRDBaseIndexManager::TQRDBaseIndexManager(TQRDTableData* aTableData)
    : LTableData(aTableData), FIndexDefs(std::make_unique<TQRDIndexDefs>()) {}

TQRDBaseIndexManager::~TQRDBaseIndexManager() {
    FOpenIndexList.clear();
    FIndexDefs.reset();
}

namespace {

[[noreturn]] void RaiseIndexManager(const char* Operation) { RaiseAbstract("TQRDBaseIndexManager", Operation); }

}  // namespace

void TQRDBaseIndexManager::LoadFromStream(platform::TStream&) { RaiseIndexManager("LoadFromStream"); }
void TQRDBaseIndexManager::SaveToStream(platform::TStream&) { RaiseIndexManager("SaveToStream"); }
void TQRDBaseIndexManager::CreateIndexDefs(TQRDIndexDefs*) { RaiseIndexManager("CreateIndexDefs"); }
bool TQRDBaseIndexManager::IsIndexExists(const TQRDWideStringList*, const TQRDWideStringList*,
                                         const TQRDWideStringList*) {
    RaiseIndexManager("IsIndexExists");
}
int32_t TQRDBaseIndexManager::FindIndex(const TQRDWideStringList*, const TQRDWideStringList*,
                                        const TQRDWideStringList*) {
    RaiseIndexManager("FindIndex");
}
void TQRDBaseIndexManager::ClearIndexCache(int32_t) { RaiseIndexManager("ClearIndexCache"); }
TQRDIndex* TQRDBaseIndexManager::FindOpenIndex(int32_t) { RaiseIndexManager("FindOpenIndex"); }
int32_t TQRDBaseIndexManager::CreateIndex(TQRDCursor*, TQRDIndexDef*) { RaiseIndexManager("CreateIndex"); }
TQRDIndex* TQRDBaseIndexManager::OpenIndex(int32_t) { RaiseIndexManager("OpenIndex"); }
void TQRDBaseIndexManager::CloseIndex(int32_t) { RaiseIndexManager("CloseIndex"); }
void TQRDBaseIndexManager::DropIndex(int32_t, int32_t) { RaiseIndexManager("DropIndex"); }
void TQRDBaseIndexManager::DropAllIndexes(int32_t) { RaiseIndexManager("DropAllIndexes"); }
void TQRDBaseIndexManager::EmptyIndex(int32_t, int32_t) { RaiseIndexManager("EmptyIndex"); }
void TQRDBaseIndexManager::EmptyAllIndexes(int32_t) { RaiseIndexManager("EmptyAllIndexes"); }
void TQRDBaseIndexManager::GetRecordBuffer(int32_t, TQRDNavigationInfo&) { RaiseIndexManager("GetRecordBuffer"); }
void TQRDBaseIndexManager::InsertRecord(TQRDCursor*) { RaiseIndexManager("InsertRecord"); }
void TQRDBaseIndexManager::UpdateRecord(TQRDCursor*) { RaiseIndexManager("UpdateRecord"); }
void TQRDBaseIndexManager::DeleteRecord(TQRDCursor*) { RaiseIndexManager("DeleteRecord"); }
int32_t TQRDBaseIndexManager::CompareRecordBuffersByIndex(int32_t, const uint8_t*, const uint8_t*, int32_t) {
    RaiseIndexManager("CompareRecordBuffersByIndex");
}
void TQRDBaseIndexManager::CreateAllIndexes(int32_t) { RaiseIndexManager("CreateAllIndexes"); }

// ---- Sequence manager ----

TQRDBaseSequenceManager::TQRDBaseSequenceManager(TQRDDatabaseData* DatabaseData)
    : FSequenceDefs(std::make_unique<TQRDSequenceDefs>()), FDatabaseData(DatabaseData) {}

TQRDBaseSequenceManager::~TQRDBaseSequenceManager() = default;

namespace {

[[noreturn]] void RaiseSequenceManager(const char* Operation) {
    RaiseAbstract("TQRDBaseSequenceManager", Operation);
}

}  // namespace

TQRDSequenceDef* TQRDBaseSequenceManager::GetOrCreateSequenceDefByName(const std::u16string&) {
    RaiseSequenceManager("GetOrCreateSequenceDefByName");
}
TQRDSequenceDef* TQRDBaseSequenceManager::GetSequenceDef(int32_t) { RaiseSequenceManager("GetSequenceDef"); }
int64_t TQRDBaseSequenceManager::GetNextVal(TQRDBaseSession*, int32_t) { RaiseSequenceManager("GetNextVal"); }
void TQRDBaseSequenceManager::GetNextVal(TQRDBaseSession*, int32_t, int64_t) { RaiseSequenceManager("GetNextVal"); }
int64_t TQRDBaseSequenceManager::GetLastVal(TQRDBaseSession*, int32_t) { RaiseSequenceManager("GetLastVal"); }
std::u16string TQRDBaseSequenceManager::GenerateSequenceName(bool, const std::u16string&, const std::u16string&) {
    RaiseSequenceManager("GenerateSequenceName");
}

}  // namespace qrd
