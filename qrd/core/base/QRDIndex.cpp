/*
 * Holds what index objects have in common: the link to their manager and table, taken once at
 * construction, and a private copy of the definition. Both CreateIndex forms and OpenIndex here
 * only store that copy.
 */
#include "qrd/core/base/QRDIndex.h"

#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

}  // namespace

TQRDIndex::TQRDIndex(TQRDBaseIndexManager* aIndexManager) : LIndexManager(aIndexManager) {
    if (aIndexManager == nullptr) RaiseQRDError(11881, MsgNilPointer);
    if (aIndexManager->TableData() == nullptr) RaiseQRDError(11882, MsgNilPointer);
    LTableData = aIndexManager->TableData();
}

TQRDIndex::~TQRDIndex() = default;

void TQRDIndex::KeepIndexDef(const TQRDIndexDef& aIndexDef) {
    auto copy = std::make_unique<TQRDIndexDef>();
    copy->Assign(aIndexDef);
    // The old definition is replaced only after the copy is complete, so a failing Assign leaves
    // it in place.
    FIndexDef = std::move(copy);
}

void TQRDIndex::CreateIndex(TQRDCursor*, const TQRDIndexDef& aIndexDef) { KeepIndexDef(aIndexDef); }

void TQRDIndex::CreateIndex(int32_t, int32_t, const TQRDIndexDef& aIndexDef) { KeepIndexDef(aIndexDef); }

void TQRDIndex::OpenIndex(const TQRDIndexDef& aIndexDef) { KeepIndexDef(aIndexDef); }

}  // namespace qrd
