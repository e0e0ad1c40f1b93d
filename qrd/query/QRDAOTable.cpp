// The table operator: opening its source, live or materialised reading, the filter
// push-down, ORDER BY through a source index, and the table locks.

#include "qrd/query/QRDAOTable.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

std::u16string ErrorText(const std::exception& E) {
    if (const auto* p = dynamic_cast<const platform::Exception*>(&E)) return p->Message();
    return platform::Utf8ToWide(E.what());
}

}  // namespace

TQRDAOTable::TQRDAOTable(TQRDBaseSession* aSession, TQRDSQLParams* aParams, const std::string& DatabaseName,
                         const std::string& SessionName, const std::u16string& TableName,
                         const std::u16string& TableAlias, const std::u16string& SubQuerySQL,
                         const platform::TParams* Params, bool bInMemory, bool bRequestLive, bool bSystemTable)
    : TQRDAO(aSession, aParams, nullptr, nullptr, TableName, TableAlias, SubQuerySQL),
      FInMemory(bInMemory || (aSession != nullptr && aSession->InMemory())),
      FSessionName(SessionName),
      FDatabaseName(DatabaseName) {
    FSourceDataset = ResultDataset();
    FRequestLive = bRequestLive;
    FIsAOTable = true;
    FIsQuery = !SubQuerySQL.empty();
    try {
        if (auto* table = dynamic_cast<TQRDTable*>(FSourceDataset)) {
            table->SetInMemory(bInMemory);
            if (!bInMemory) table->SetDatabaseName(DatabaseName);
            table->SetSessionName(SessionName);
            table->SetTableName(TableName);
            FSystemTable = bSystemTable || table->IsSystemTable();
            if (FSystemTable) {
                BuildSystemTable();
            } else if (bInMemory && !table->Exists()) {
                RaiseQRDError(11505, query_msg::TableDoesNotExist, {TableName});
            }
        } else if (auto* query = dynamic_cast<TQRDQuery*>(FSourceDataset)) {
            query->SetInMemory(bInMemory);
            if (!bInMemory) query->SetDatabaseName(DatabaseName);
            query->SetSessionName(SessionName);
            query->SetRequestLive(true);
            if (Params != nullptr) query->Params().AssignValues(*Params);
        }
        if (!FSourceDataset->Active()) FSourceDataset->Open();
    } catch (const EQRDException& e) {
        if (e.NativeError == 11505) throw;
        RaiseQRDError(10303, query_msg::CannotOpenSource,
                      {TableName, DatabaseName, SessionName, bInMemory ? u"True" : u"False", SubQuerySQL, ErrorText(e)});
    } catch (const std::exception& e) {
        RaiseQRDError(10303, query_msg::CannotOpenSource,
                      {TableName, DatabaseName, SessionName, bInMemory ? u"True" : u"False", SubQuerySQL, ErrorText(e)});
    }
    TQRDAdvFieldDefs& defs = *FSourceDataset->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQRDAdvFieldDef& def = *defs.GetFieldDef(i);
        TQRDFieldLink link;
        link.FieldName = def.Name;
        link.TableName = FTableName;
        link.TableAlias = FTableAlias;
        link.FieldType = def.DataType;
        link.FieldSize = def.Size;
        link.BLOBCompressionAlgorithm = static_cast<uint8_t>(def.BlobCompressionAlgorithm);
        link.BLOBCompressionMode = def.BlobCompressionMode;
        link.BLOBBlockSize = def.BlobBlockSize;
        link.Dataset = FSourceDataset;
        link.FieldNo = i;
        link.IsHidden = true;
        AppendFieldLink(std::move(link));
    }
}

TQRDAOTable::~TQRDAOTable() {
    try {
        if (FTableLocked && FSourceDataset != nullptr) FSourceDataset->UnlockTable(FTableLockedInWriteMode);
    } catch (...) {
    }
    FTableLocked = false;
    try {
        if (FSourceDataset != nullptr && FSourceDataset->Handle() != nullptr &&
            FSourceDataset->Handle()->SQLFilterExpression() == FSourceFilter.get())
            FSourceDataset->SetSQLFilter(nullptr);
    } catch (...) {
    }
    FSourceOwned.reset();
    FSourceDataset = nullptr;
}

void TQRDAOTable::BuildSystemTable() {
    // The table of tables is built by the statement of GET TABLES; until then the name
    // is an ordinary table name.
    FSystemTable = false;
}

TQRDDataSet* TQRDAOTable::Reading() const { return FSourceDataset != nullptr ? FSourceDataset : ResultDataset(); }

// ---- Iteration --------------------------------------------------------------------------

void TQRDAOTable::InternalFirst() {
    Reading()->First();
    if (!Reading()->Eof()) ++FRowsRead;
}

void TQRDAOTable::InternalNext() {
    Reading()->Next();
    if (!Reading()->Eof()) ++FRowsRead;
}

bool TQRDAOTable::InternalEof() { return Reading()->Eof(); }

int64_t TQRDAOTable::InternalGetRecordCount() {
    if (FIsMaterialized) return ResultDataset()->RecordCount();
    return Reading()->RecordCount();
}

TQRDCursor* TQRDAOTable::SourceCursor() const { return FSourceDataset != nullptr ? FSourceDataset->Handle() : nullptr; }

bool TQRDAOTable::SourceHasField(std::u16string_view FieldName) const {
    if (FSourceDataset == nullptr) return false;
    const std::u16string name = platform::UpperCaseWide(FieldName);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TQRDFieldLink& link = FieldLink(i);
        if (link.Dataset == FSourceDataset && platform::UpperCaseWide(link.FieldName) == name) return true;
    }
    return false;
}

// ---- Materialisation ------------------------------------------------------------------------

bool TQRDAOTable::PushFilterDown() {
    if (FSourceFilter != nullptr) return true;
    if (FFilterExpr == nullptr || FFilterExpr->IsEmpty()) return true;
    TQRDCursor* cursor = SourceCursor();
    if (cursor == nullptr || cursor->SQLFilterExpression() != nullptr) return false;
    FSourceFilter = FFilterExpr->ExtractFilterConditionsAssignedToSourceDataset(this);
    if (FSourceFilter != nullptr) FSourceDataset->SetSQLFilter(FSourceFilter.get());
    if (FFilterExpr->IsEmpty()) FFilterExpr.reset();
    return true;
}

void TQRDAOTable::CreateResultTable() {
    TQRDAO::CreateResultTable();
    if (!FRestartMaterialization) PushFilterDown();
}

bool TQRDAOTable::IsMaterializationRequired() {
    if (FIsRootAO && !FRequestLive) return true;
    if (FTopRowCount >= 0) return true;
    if (FSourceDataset->AdvFieldDefs()->Count() < FieldCount() || FDistinctApplied || !FResultTableName.empty())
        return true;
    // A source that filters its rows itself keeps its filter; the leaf's own is tested
    // while its rows are copied.
    if (FFilterExpr != nullptr && !FFilterExpr->IsEmpty()) {
        if (!PushFilterDown() || FFilterExpr != nullptr) return true;
    }
    if (HasResultIndexLists()) {
        auto* table = dynamic_cast<TQRDTable*>(FSourceDataset);
        if (table == nullptr || FIsQuery) return true;
        TQRDWideStringList names;
        for (int32_t no : *FResultIndexFieldNumbers) names.Add(FieldLink(no).FieldName);
        const std::u16string index =
            table->FindIndex(&names, FResultIndexAscDescFieldsList.get(), FResultIndexCaseInsFieldsList.get());
        if (index.empty()) return true;
        table->SetIndexName(index);
        if (!FParametrized) FreeResultIndexLists();
    }
    return false;
}

void TQRDAOTable::Materialize() {
    if (FIsMaterialized) return;
    FSourceDataset->SetCaseInsensitive(FCaseInsensitive);
    if (!FResultIndexName.empty()) {
        auto* table = dynamic_cast<TQRDTable*>(FSourceDataset);
        if (table == nullptr || table->IndexDefs().IndexOf(FResultIndexName) < 0) {
            const std::u16string tableName = SourceCursor() != nullptr ? SourceCursor()->TableName() : FTableName;
            RaiseQRDError(11667, query_msg::IndexDoesNotExist, {FResultIndexName, tableName});
        }
        table->SetIndexName(FResultIndexName);
    }
    if (!FRestartMaterialization) FMaterializationRequired = IsMaterializationRequired();
    if (FMaterializationRequired) {
        if (!FRestartMaterialization || FSourceOwned == nullptr) FSourceOwned = TakeResultDataset();
        try {
            TQRDAO::Materialize();
        } catch (...) {
            FinishLeaf(false);
            throw;
        }
        FinishLeaf(false);
        return;
    }
    try {
        if (!FResultFieldsOrder.empty()) {
            TQRDWideStringList names;
            TQRDWideStringList aliases;
            for (int32_t c = 0; c < static_cast<int32_t>(FResultFieldsOrder.size()); ++c) {
                const int32_t no = FResultFieldsOrder[static_cast<size_t>(c)];
                const TQRDFieldLink& link = FieldLink(no);
                if (link.IsHidden)
                    RaiseQRDError(11498, query_msg::HiddenField, {link.TableName, link.FieldName, link.DisplayName, no});
                if (link.DisplayName.empty())
                    RaiseQRDError(11500, query_msg::EmptyDisplayName, {link.TableName, link.FieldName, no});
                names.Add(link.FieldName);
                aliases.Add(link.DisplayName);
            }
            ResultDataset()->First();
            ResultDataset()->ApplyProjection(&names, &aliases);
        }
        if (FSourceFilter != nullptr) {
            FSourceDataset->SetSQLFilter(FSourceFilter.get());
            if (SourceCursor() != nullptr) SourceCursor()->DisableRecordBitmap();
        }
        FSourceDataset->First();
    } catch (...) {
        FinishLeaf(true);
        throw;
    }
    FinishLeaf(true);
}

void TQRDAOTable::FinishLeaf(bool Live) {
    if (Live) {
        FLive = true;
        for (int32_t c = 0; c < static_cast<int32_t>(FResultFieldsOrder.size()); ++c) {
            TQRDFieldLink& link = Link(FResultFieldsOrder[static_cast<size_t>(c)]);
            link.AO = nullptr;
            link.Dataset = ResultDataset();
            link.FieldNo = c;
        }
        FFilterExpr.reset();
        FIsMaterialized = true;
        return;
    }
    FLive = false;
    if (FTableLocked && FSourceDataset != nullptr) {
        try {
            FSourceDataset->UnlockTable(FTableLockedInWriteMode);
        } catch (...) {
        }
        FTableLocked = false;
    }
    if (!FParametrized) {
        if (FSourceDataset != nullptr && FSourceDataset->Handle() != nullptr &&
            FSourceDataset->Handle()->SQLFilterExpression() == FSourceFilter.get())
            FSourceDataset->SetSQLFilter(nullptr);
        FSourceOwned.reset();
        FSourceDataset = nullptr;
        FSourceFilter.reset();
        FFilterExpr.reset();
    }
    FIsMaterialized = ResultDataset() != nullptr && ResultDataset()->Active();
}

// ---- Locks, names, ORDER BY ------------------------------------------------------------------

void TQRDAOTable::LockTable(bool bWriteMode) {
    if (FTableLocked || FSourceDataset == nullptr) return;
    TQRDCursor* cursor = FSourceDataset->Handle();
    if (cursor == nullptr || cursor->IsTemporaryTable()) return;
    FSourceDataset->LockTable(bWriteMode);
    FTableLocked = true;
    FTableLockedInWriteMode = bWriteMode;
}

void TQRDAOTable::UnlockTable(bool) {
    if (!FTableLocked || FSourceDataset == nullptr) return;
    FTableLocked = false;
    FSourceDataset->UnlockTable(FTableLockedInWriteMode);
}

void TQRDAOTable::SetOrderBy(const std::vector<TQRDSortSpecification>& Specs, const std::u16string& IndexName) {
    TQRDAO::SetOrderBy(Specs, IndexName);
}

void TQRDAOTable::CollectExpressions(std::vector<std::pair<TQRDExpression*, TQRDAO*>>& List, bool FromParent) {
    TQRDAO::CollectExpressions(List, FromParent);
    if (FSourceFilter != nullptr) List.emplace_back(FSourceFilter.get(), this);
}

void TQRDAOTable::GetTableNames(TQRDBaseSession*, TQRDWideStringList& TableNames) {
    if (FSystemTable || FIsQuery) return;
    if (TableNames.IndexOf(FTableName) < 0) TableNames.Add(FTableName);
}

TQRDCursor* TQRDAOTable::ResetRootAOCursorInResultDataset() {
    if (!FIsRootAO || ResultDataset() == nullptr) return nullptr;
    TQRDCursor* cursor = ResultDataset()->ResetHandle().release();
    if (cursor != nullptr && FLive && FSourceFilter != nullptr && cursor->SQLFilterExpression() == FSourceFilter.get()) {
        // The cursor outlives this operator: it takes a copy of its filter.
        auto copy = std::make_unique<TQRDExpression>(FSourceFilter->Session(), FSourceFilter->LocalParams());
        copy->Assign(FSourceFilter.get(), true);
        copy->SetCursor(cursor);
        cursor->TakeSQLFilter(std::move(copy));
    }
    return cursor;
}

void TQRDAOTable::SetRestartMaterialization(bool Value) {
    TQRDAO::SetRestartMaterialization(Value);
    if (Value && SourceCursor() != nullptr) SourceCursor()->DisableRecordBitmap();
}

}  // namespace qrd
