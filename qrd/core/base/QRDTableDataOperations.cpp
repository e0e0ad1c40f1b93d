// The table data's creation routines, definition checks and table and index
// operations. Their bodies come with the table behaviour of the record
// operations; until then each raises the abstract-method error.

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDTableData", Operation);
}

constexpr int32_t MsgNoFieldsSpecified = 64989;  // "Error creating table - no fields were specified"

}  // namespace

int32_t TQRDTableData::GetRecordSize() {
    const TQRDFieldDefs* fields = FFieldManager != nullptr ? FFieldManager->FieldDefs() : nullptr;
    if (fields == nullptr || fields->Count() == 0) RaiseQRDError(10131, MsgNoFieldsSpecified);
    const TQRDFieldDef* last = fields->FieldDef(fields->Count() - 1);
    return last->MemoryOffset + last->MemoryDataSize;
}

void TQRDTableData::CreateIndexManager(TQRDIndexDefs*) { RaiseAbstract("CreateIndexManager"); }
void TQRDTableData::InitCursorRecordLayout(TQRDCursor*) { RaiseAbstract("InitCursorRecordLayout"); }
void TQRDTableData::DeleteTable(TQRDBaseSession*, bool, bool) { RaiseAbstract("DeleteTable"); }
void TQRDTableData::EmptyTable(TQRDCursor*, bool) { RaiseAbstract("EmptyTable"); }
void TQRDTableData::RenameTable(TQRDCursor*, const std::u16string&) { RaiseAbstract("RenameTable"); }
void TQRDTableData::LoadTableFromStream(TQRDCursor*, platform::TStream&) { RaiseAbstract("LoadTableFromStream"); }
void TQRDTableData::SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t, bool) {
    RaiseAbstract("SaveTableToStream");
}
void TQRDTableData::OpenTable(TQRDCursor*) { RaiseAbstract("OpenTable"); }
void TQRDTableData::CloseTable(TQRDCursor*) { RaiseAbstract("CloseTable"); }
void TQRDTableData::RenameField(TQRDCursor*, const std::u16string&, const std::u16string&) {
    RaiseAbstract("RenameField");
}
void TQRDTableData::AddIndex(TQRDIndexDef*, TQRDCursor*) { RaiseAbstract("AddIndex"); }
void TQRDTableData::DeleteIndex(int32_t, TQRDCursor*) { RaiseAbstract("DeleteIndex"); }
void TQRDTableData::EmptyIndex(int32_t, int32_t) { RaiseAbstract("EmptyIndex"); }
void TQRDTableData::DeleteAllIndexes(TQRDCursor*) { RaiseAbstract("DeleteAllIndexes"); }
void TQRDTableData::EmptyAllIndexes(int32_t) { RaiseAbstract("EmptyAllIndexes"); }

void TQRDTableData::AssignNewObjectIds(TQRDMetaObjectDefs*) { RaiseAbstract("AssignNewObjectIds"); }
void TQRDTableData::CreateFieldManager(TQRDFieldDefs*) { RaiseAbstract("CreateFieldManager"); }
void TQRDTableData::CreateConstraintManager(TQRDConstraintDefs*) { RaiseAbstract("CreateConstraintManager"); }
void TQRDTableData::CreateSequenceManager() { RaiseAbstract("CreateSequenceManager"); }
void TQRDTableData::CreateAutoincSequences() { RaiseAbstract("CreateAutoincSequences"); }
void TQRDTableData::SaveSequencesToStream(platform::TStream&) { RaiseAbstract("SaveSequencesToStream"); }
void TQRDTableData::LoadSequencesFromStream(platform::TStream&) { RaiseAbstract("LoadSequencesFromStream"); }
void TQRDTableData::CheckFieldDefs(TQRDFieldDefs*) { RaiseAbstract("CheckFieldDefs"); }
void TQRDTableData::CheckIndexDefs(TQRDIndexDefs*) { RaiseAbstract("CheckIndexDefs"); }
void TQRDTableData::CheckConstraintDefs(TQRDConstraintDefs*) { RaiseAbstract("CheckConstraintDefs"); }
bool TQRDTableData::CheckCannotOpenExclusive(TQRDCursor*) { RaiseAbstract("CheckCannotOpenExclusive"); }
std::u16string TQRDTableData::FindIndex(TQRDCursor*, const TQRDWideStringList*, const TQRDWideStringList*,
                                        const TQRDWideStringList*) {
    RaiseAbstract("FindIndex");
}

}  // namespace qrd
