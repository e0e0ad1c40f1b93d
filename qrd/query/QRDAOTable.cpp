// The table operator: opening its source, live or materialised reading, the filter
// push-down, ORDER BY through a source index, and the table locks.

#include "qrd/query/QRDAOTable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

// One counter for the whole process, raised by each operator that adopts a kept source. It is
// atomic so that operators built on different threads do not lose a count.
std::atomic<int64_t> KeptSourcesReused{0};

// Platform exceptions carry a wide message of their own, which is taken unchanged. The what() text
// of other exceptions is read as UTF-8.
std::u16string ErrorText(const std::exception& E) {
    if (const auto* p = dynamic_cast<const platform::Exception*>(&E)) return p->Message();
    return platform::Utf8ToWide(E.what());
}

}  // namespace

// When construction ends, the source and the result dataset are one object, open and with a link
// for each of its fields. They part only if Materialize decides that the rows must be copied.
TQRDAOTable::TQRDAOTable(TQRDBaseSession* aSession, TQRDSQLParams* aParams, const std::string& DatabaseName,
                         const std::string& SessionName, const std::u16string& TableName,
                         const std::u16string& TableAlias, const std::u16string& SubQuerySQL,
                         const platform::TParams* Params, bool bInMemory, bool bRequestLive, bool bSystemTable,
                         std::unique_ptr<TQRDTable> KeptSource)
    : TQRDAO(aSession, aParams, nullptr, nullptr, TableName, TableAlias, SubQuerySQL),
      FInMemory(bInMemory || (aSession != nullptr && aSession->InMemory())),
      FSessionName(SessionName),
      FDatabaseName(DatabaseName),
      FNamedInMemory(bInMemory) {
    // A kept table can replace only a plain named table. A sub-query needs a query dataset and a
    // system table has to be built anew, so in those cases the table passed in is not adopted and
    // goes with the parameter.
    const bool kept = KeptSource != nullptr && SubQuerySQL.empty() && !bSystemTable;
    if (kept) {
        SetResultDataset(std::move(KeptSource));
        KeptSourcesReused.fetch_add(1);
    }
    // This pointer does not own the dataset. The result dataset slot owns it now, and FSourceOwned
    // does once Materialize has taken it over.
    FSourceDataset = ResultDataset();
    FRequestLive = bRequestLive;
    FIsAOTable = true;
    FIsQuery = !SubQuerySQL.empty();
    try {
        if (kept) {
            // Open and set up already by the tree that gave it back.
        } else if (auto* table = dynamic_cast<TQRDTable*>(FSourceDataset)) {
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
        // A kept table and the temporary table of BuildSystemTable are open by now, so only the
        // other sources are opened here.
        if (!FSourceDataset->Active()) FSourceDataset->Open();
        // TakeBackSource compares this name with the index in use at the end, because an ORDER BY
        // may have switched the table to another one.
        if (auto* table = dynamic_cast<TQRDTable*>(FSourceDataset)) FOpenedIndexName = table->IndexName();
    } catch (const EQRDException& e) {
        // Too deep a nesting and a source out of a confined session's reach are reported
        // as they are, not as a source that cannot be opened.
        if (e.NativeError == 11505 || e.NativeError == 12620 || e.NativeError == query_msg::ErrDatabaseNotReachable)
            throw;
        RaiseQRDError(10303, query_msg::CannotOpenSource,
                      {TableName, DatabaseName, SessionName, bInMemory ? u"True" : u"False", SubQuerySQL, ErrorText(e)});
    } catch (const std::exception& e) {
        RaiseQRDError(10303, query_msg::CannotOpenSource,
                      {TableName, DatabaseName, SessionName, bInMemory ? u"True" : u"False", SubQuerySQL, ErrorText(e)});
    }
    TQRDAdvFieldDefs& defs = *FSourceDataset->AdvFieldDefs();
    // Links are appended in the order of the source's fields, so link i reads source field i. They
    // start hidden, and Materialize refuses a hidden link in the live result order with error
    // 11498.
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

// A destructor must not throw, so unlocking and filter removal each swallow their errors, and a
// failure in the first does not prevent the second. The filter is detached only if it is this
// operator's own, because the cursor would otherwise keep a pointer to an expression about to be
// freed.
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

// Fills the operator's own table object with the list of the database's tables. The list is read
// first, then the object is turned into a temporary table and given one row per entry.
void TQRDAOTable::BuildSystemTable() {
    auto* table = static_cast<TQRDTable*>(FSourceDataset);
    TQRDSession* session = table->DBSession();
    // The database is opened only to read the list, and it is closed on the error path as well as
    // the normal one. The table's in-memory setting is used here, before it is changed below.
    TQRDDatabase* database = session->OpenDatabase(FDatabaseName, table->InMemory(), false);
    TQRDTableInfoArray tables;
    try {
        tables = database->GetTablesInfo(true);
    } catch (...) {
        session->CloseDatabase(database);
        throw;
    }
    session->CloseDatabase(database);
    // Widths start at 1 so that an empty list or blank comments still give a valid column. Names
    // of 5 and 12 characters make nameSize 12.
    int32_t nameSize = 1;
    int32_t commentSize = 1;
    int32_t operationSize = 1;
    for (int operation = 0; operation < 16; ++operation)
        operationSize = std::max(operationSize, static_cast<int32_t>(LastTableOperationToString(operation).size()));
    for (const TQRDTableInfo& info : tables) {
        nameSize = std::max(nameSize, static_cast<int32_t>(info.TableName.size()));
        commentSize = std::max(commentSize, static_cast<int32_t>(info.Comment.size()));
    }
    table->SetTableName(u"");
    table->SetInMemory(false);
    table->SetTemporary(true);
    table->ClearDefinitions();
    TQRDAdvFieldDefs& defs = *table->AdvFieldDefs();
    defs.Clear();
    defs.Add(u"Table Name", aftWideChar, nameSize, false);
    defs.Add(u"Creation Date", aftDateTime, 0, false);
    defs.Add(u"Last Modification Date", aftDateTime, 0, false);
    defs.Add(u"Last Operation", aftWideChar, operationSize, false);
    defs.Add(u"Status", aftChar, 4, false);
    defs.Add(u"State", aftChar, 8, false);
    defs.Add(u"MetaData State", aftChar, 2, false);
    defs.Add(u"Comment", aftWideChar, commentSize, false);
    table->CreateTable();
    table->Open();
    // Pads with zeros to at least Digits upper-case hex digits: 0x1A with 4 digits gives "001A". A
    // 32-bit value needs at most 8 digits and a terminator, which fit the buffer.
    const auto hex = [](uint32_t Value, int Digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", Digits, Value);
        return platform::Utf8ToWide(text);
    };
    // Values are stored by position, so the indexes 0 to 7 must follow the order of the defs.Add
    // calls above.
    for (const TQRDTableInfo& info : tables) {
        table->Append();
        table->Fields()[0]->SetAsString(info.TableName);
        table->Fields()[1]->SetAsDateTime(info.CreationDate);
        table->Fields()[2]->SetAsDateTime(info.TableState.LastModificationDate);
        table->Fields()[3]->SetAsString(LastTableOperationToString(info.TableState.LastTableOperation));
        table->Fields()[4]->SetAsString(hex(info.TableState.TableFailureFlags, 4));
        table->Fields()[5]->SetAsString(hex(info.TableState.TableState, 8));
        table->Fields()[6]->SetAsString(hex(info.TableState.TableMetaDataState, 2));
        table->Fields()[7]->SetAsString(info.Comment);
        table->Post();
    }
}

void TQRDAOTable::SetOrderBy(const std::vector<TQRDSortSpecification>& Specs, const std::u16string& IndexName) {
    if (!FSystemTable || !IndexName.empty()) {
        TQRDAO::SetOrderBy(Specs, IndexName);
        return;
    }
    // The table of tables is ordered through an index of its own temporary table.
    auto* table = static_cast<TQRDTable*>(FSourceDataset);
    // Both lists are separated by semicolons, and descending names a subset of fields. ORDER BY 1
    // DESC, Comment gives fields "Table Name;Comment" and descending "Table Name".
    std::u16string fields;
    std::u16string descending;
    for (const TQRDSortSpecification& sortItem : Specs) {
        std::u16string name = sortItem.ColumnName;
        // Column numbers count from 1, and a value of 0 or less means that the name is used. With
        // 8 fields, 3 takes FieldLink(2), while 9 raises error 11666.
        if (sortItem.ColumnNumber > 0) {
            if (sortItem.ColumnNumber > FieldCount())
                RaiseQRDError(11666, query_msg::InvalidOrderByNumber, {sortItem.ColumnNumber - 1, FieldCount()});
            name = FieldLink(sortItem.ColumnNumber - 1).FieldName;
        }
        if (!fields.empty()) fields += u';';
        fields += name;
        if (sortItem.Descending) {
            if (!descending.empty()) descending += u';';
            descending += name;
        }
    }
    // The definitions are refreshed before the look-up, because the index may be added only while
    // its name is absent.
    table->IndexDefs().Update();
    if (table->IndexDefs().IndexOf(u"OrderByIndex") < 0)
        table->AddIndex(u"OrderByIndex", fields, platform::TIndexOptions{platform::ixCaseInsensitive}, descending, fields);
    table->SetIndexName(u"OrderByIndex");
}

// Gives the source for as long as the operator holds one, even beside a finished result table when
// the operator is parametrized. Once FinishLeaf has dropped the source, the result table is read.
TQRDDataSet* TQRDAOTable::Reading() const { return FSourceDataset != nullptr ? FSourceDataset : ResultDataset(); }

// ---- Iteration --------------------------------------------------------------------------

void TQRDAOTable::InternalFirst() {
    // Only a row actually reached is counted. On a table of 3 rows, First and three Next calls add
    // 3, since the last Next ends at Eof.
    Reading()->First();
    if (!Reading()->Eof()) ++FRowsRead;
}

void TQRDAOTable::InternalNext() {
    Reading()->Next();
    if (!Reading()->Eof()) ++FRowsRead;
}

bool TQRDAOTable::InternalEof() { return Reading()->Eof(); }

int64_t TQRDAOTable::InternalGetRecordCount() {
    // Reading() would not do here: a parametrized operator keeps its source after materialisation,
    // and the source's count may include rows that were filtered out.
    if (FIsMaterialized) return ResultDataset()->RecordCount();
    return Reading()->RecordCount();
}

bool TQRDAOTable::CountsWithoutReading() const {
    // The record count can stand for the operator's row count only if nothing removes rows on the
    // way. A dataset filter, the leaf's own condition, a pushed-down filter or a restricted view
    // each rule it out.
    if (FSystemTable || FIsQuery || FIsMaterialized || FSourceDataset == nullptr) return false;
    if (dynamic_cast<TQRDTable*>(FSourceDataset) == nullptr || FSourceDataset->Filtered()) return false;
    if ((FFilterExpr != nullptr && !FFilterExpr->IsEmpty()) || FSourceFilter != nullptr) return false;
    const TQRDCursor* cursor = SourceCursor();
    return cursor != nullptr && !cursor->IsViewRestricted();
}

TQRDCursor* TQRDAOTable::SourceCursor() const { return FSourceDataset != nullptr ? FSourceDataset->Handle() : nullptr; }

bool TQRDAOTable::SourceHasField(std::u16string_view FieldName) const {
    if (FSourceDataset == nullptr) return false;
    // Names are compared without regard to case. Links that point to another dataset, or to none,
    // do not count as source fields even if the name matches.
    const std::u16string name = platform::UpperCaseWide(FieldName);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TQRDFieldLink& link = FieldLink(i);
        if (link.Dataset == FSourceDataset && platform::UpperCaseWide(link.FieldName) == name) return true;
    }
    return false;
}

// Tells whether no two rows can tie in the ORDER BY. That holds when every column of some primary
// or unique index is among the ordering integer columns: with a unique index on (A, B), ordering
// by B, A, C qualifies and ordering by A alone does not.
bool TQRDAOTable::OrderKeyIsUnique() const {
    if (FSystemTable || FIsQuery || FLive || FResultIndexFieldNumbers == nullptr) return false;
    if (dynamic_cast<TQRDTable*>(FSourceDataset) == nullptr) return false;
    TQRDCursor* cursor = SourceCursor();
    TQRDIndexDefs* defs = cursor != nullptr ? cursor->GetIndexDefs() : nullptr;
    if (defs == nullptr) return false;
    // Distinct integers have distinct keys in any index, so rows distinct in such an
    // index are distinct in the ORDER BY's.
    const auto ordersByColumn = [this](const std::u16string& Name) {
        for (int32_t no : *FResultIndexFieldNumbers) {
            const TQRDFieldLink& link = FieldLink(no);
            // A computed column may bear the name of a stored field but hold other values, so it
            // proves nothing about that field's index.
            if (link.Dataset != FSourceDataset || link.IsExpression || link.IsAggregate || link.Expr != nullptr)
                continue;
            const TQRDBaseFieldType type = AdvancedToBaseFieldType(link.FieldType);
            // This range test relies on the declared order of the base type enumerators.
            if (type < bftSignedInt8 || type > bftUnsignedInt32) continue;
            if (platform::UpperCaseWide(link.FieldName) == platform::UpperCaseWide(Name)) return true;
        }
        return false;
    };
    for (int32_t i = 0; i < defs->Count(); ++i) {
        const auto* def = dynamic_cast<const TQRDIndexDef*>(defs->Items(i));
        // An index without columns must be skipped: the loop below would compare nothing, leave
        // all true and report a unique order.
        if (def == nullptr || !(def->Primary || def->Unique) || def->ColumnCount() == 0) continue;
        bool all = true;
        for (int32_t c = 0; c < def->ColumnCount() && all; ++c) all = ordersByColumn(def->Columns(c).FieldName());
        if (all) return true;
    }
    return false;
}

// ---- Materialisation ------------------------------------------------------------------------

bool TQRDAOTable::PushFilterDown() {
    // True means that the source has taken what it can, or that there was nothing to push. A
    // filter already pushed ends the call at once, so both IsMaterializationRequired and
    // CreateResultTable may call this.
    if (FSourceFilter != nullptr) return true;
    if (FFilterExpr == nullptr || FFilterExpr->IsEmpty()) return true;
    TQRDCursor* cursor = SourceCursor();
    // A filter already on the cursor is not replaced. False leaves FFilterExpr whole for the
    // caller to deal with.
    if (cursor == nullptr || cursor->SQLFilterExpression() != nullptr) return false;
    // Conditions on this source go into FSourceFilter, and what remains stays in FFilterExpr,
    // which is reset when empty so that null means nothing is left to test. The dataset gets a
    // plain pointer, so the filter must be detached before FSourceFilter is freed.
    FSourceFilter = FFilterExpr->ExtractFilterConditionsAssignedToSourceDataset(this);
    if (FSourceFilter != nullptr) FSourceDataset->SetSQLFilter(FSourceFilter.get());
    if (FFilterExpr->IsEmpty()) FFilterExpr.reset();
    return true;
}

void TQRDAOTable::CreateResultTable() {
    TQRDAO::CreateResultTable();
    // On a restart the filter was already split during the first run, so it is not pushed again.
    if (!FRestartMaterialization) PushFilterDown();
}

// Looks for an existing index that matches the requested fields, directions and case handling. An
// empty result covers both no match and a source that cannot have one, and the caller then
// materialises.
std::u16string TQRDAOTable::IndexForRequestedOrder() {
    auto* table = dynamic_cast<TQRDTable*>(FSourceDataset);
    if (!HasResultIndexLists() || table == nullptr || FIsQuery) return {};
    TQRDWideStringList names;
    for (int32_t no : *FResultIndexFieldNumbers) names.Add(FieldLink(no).FieldName);
    return table->FindIndex(&names, FResultIndexAscDescFieldsList.get(), FResultIndexCaseInsFieldsList.get());
}

// Decides between copying the rows and reading the source live. The tests without side effects
// come first, because the later ones push the filter down and switch the index. If the order then
// finds no index, the pushed filter stays in place and serves the copying.
bool TQRDAOTable::IsMaterializationRequired() {
    if (FIsRootAO && !FRequestLive) return true;
    // A negative count means no limit, so TOP 0 also needs a result table.
    if (FTopRowCount >= 0) return true;
    // More links than source fields means that columns were added which the source cannot deliver,
    // for example 6 links over 5 fields.
    if (FSourceDataset->AdvFieldDefs()->Count() < FieldCount() || FDistinctApplied || !FResultTableName.empty())
        return true;
    // A source that filters its rows itself keeps its filter; the leaf's own is tested
    // while its rows are copied.
    if (FFilterExpr != nullptr && !FFilterExpr->IsEmpty()) {
        // Live reading tests no condition in the operator, so it is possible only if the source
        // took the whole filter and left FFilterExpr null.
        if (!PushFilterDown() || FFilterExpr != nullptr) return true;
    }
    if (HasResultIndexLists()) {
        const std::u16string index = IndexForRequestedOrder();
        if (index.empty()) return true;
        dynamic_cast<TQRDTable*>(FSourceDataset)->SetIndexName(index);
        if (!FParametrized) FreeResultIndexLists();
    }
    return false;
}

// Prepares the operator's rows in one of two ways: the base copies them into a result table, or
// the source itself becomes the result through a projection. Both end in FinishLeaf, and a second
// call does nothing.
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
    // The decision is made once. A restart reuses it, since the filter and index have already been
    // dealt with.
    if (!FRestartMaterialization) FMaterializationRequired = IsMaterializationRequired();
    if (FMaterializationRequired) {
        // Moving the source out frees the result slot for the new table, while FSourceDataset
        // still points to the same object. On a restart that slot may hold the result table, which
        // must not be taken for the source.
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
        // The dataset is positioned after the filter is set, so that reading starts from a row
        // that passes it.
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
        // After the projection a field's number is its place in the result order. With the order
        // {4, 1}, link 4 now reads field 0 and link 1 reads field 1.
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
    // The rows have been copied or the run has failed, so the lock is no longer needed. An unlock
    // error is swallowed so that it does not hide the outcome of the run.
    if (FTableLocked && FSourceDataset != nullptr) {
        try {
            FSourceDataset->UnlockTable(FTableLockedInWriteMode);
        } catch (...) {
        }
        FTableLocked = false;
    }
    // A parametrized operator keeps its source and filters for the next run. Otherwise they are
    // dropped here, with the filter detached from the cursor before its expression is freed.
    if (!FParametrized) {
        if (FSourceDataset != nullptr && FSourceDataset->Handle() != nullptr &&
            FSourceDataset->Handle()->SQLFilterExpression() == FSourceFilter.get())
            FSourceDataset->SetSQLFilter(nullptr);
        FSourceOwned.reset();
        FSourceDataset = nullptr;
        FSourceFilter.reset();
        FFilterExpr.reset();
    }
    // This method also runs after a failure, so the flag follows whether an active result table
    // really exists.
    FIsMaterialized = ResultDataset() != nullptr && ResultDataset()->Active();
}

// ---- Locks, names, ORDER BY ------------------------------------------------------------------

void TQRDAOTable::LockTable(bool bWriteMode) {
    // The first lock counts: a later call in another mode changes nothing. The flag is set only
    // after LockTable returns, so a failed lock is never released.
    if (FTableLocked || FSourceDataset == nullptr) return;
    TQRDCursor* cursor = FSourceDataset->Handle();
    if (cursor == nullptr || cursor->IsTemporaryTable()) return;
    FSourceDataset->LockTable(bWriteMode);
    FTableLocked = true;
    FTableLockedInWriteMode = bWriteMode;
}

// The argument is ignored in favour of the mode in which the lock was taken. The flag is cleared
// first, so if the unlock throws, the destructor does not try again.
void TQRDAOTable::UnlockTable(bool) {
    if (!FTableLocked || FSourceDataset == nullptr) return;
    FTableLocked = false;
    FSourceDataset->UnlockTable(FTableLockedInWriteMode);
}



// Pushed conditions no longer belong to FFilterExpr. Without adding them here,
// FindExternalFieldNodes would miss references to the outer query inside them.
void TQRDAOTable::CollectExpressions(std::vector<std::pair<TQRDExpression*, TQRDAO*>>& List, bool FromParent) {
    TQRDAO::CollectExpressions(List, FromParent);
    if (FSourceFilter != nullptr) List.emplace_back(FSourceFilter.get(), this);
}

void TQRDAOTable::GetTableNames(TQRDBaseSession*, TQRDWideStringList& TableNames) {
    if (FSystemTable || FIsQuery) return;
    if (TableNames.IndexOf(FTableName) < 0) TableNames.Add(FTableName);
}

// Hands the root operator's cursor to the caller, who must free it. Other operators return null.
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

// Returns the open source for use by a later tree, or null if it is not as the constructor left
// it. FinishLeaf frees the source of an operator that is not parametrized, and a live source is
// itself the result, so neither can be given back.
std::unique_ptr<TQRDTable> TQRDAOTable::TakeBackSource() {
    if (FSystemTable || FIsQuery || FLive || FSourceOwned == nullptr || FSourceDataset != FSourceOwned.get()) return nullptr;
    auto* table = dynamic_cast<TQRDTable*>(FSourceOwned.get());
    TQRDCursor* cursor = table != nullptr ? table->Handle() : nullptr;
    if (cursor == nullptr || !table->Active() || cursor->IsView() || cursor->IsTemporaryTable() || table->Filtered() ||
        table->IndexName() != FOpenedIndexName)
        return nullptr;
    // Only the operator's own filter may be lifted from the cursor; any other one makes the table
    // unfit for reuse.
    if (cursor->SQLFilterExpression() != nullptr && cursor->SQLFilterExpression() != FSourceFilter.get()) return nullptr;
    try {
        if (FTableLocked) UnlockTable(FTableLockedInWriteMode);
        if (cursor->SQLFilterExpression() != nullptr) table->SetSQLFilter(nullptr);
        cursor->DisableRecordBitmap();
    } catch (...) {
        // Ownership has not moved yet, so the operator still frees the table.
        return nullptr;
    }
    // The pointer is cleared so that the destructor leaves the table alone. The object released is
    // the one that table points to, now owned by the returned pointer.
    FSourceDataset = nullptr;
    FSourceOwned.release();
    return std::unique_ptr<TQRDTable>(table);
}

void TQRDAOTable::SetRestartMaterialization(bool Value) {
    TQRDAO::SetRestartMaterialization(Value);
    // A pushed filter can contain constants that SetExternalFieldValues changes between runs, so
    // the new run does not rely on the record bitmap.
    if (Value && SourceCursor() != nullptr) SourceCursor()->DisableRecordBitmap();
}

// ---- Sources kept between runs ------------------------------------------------------------

TQRDKeptSources::TQRDKeptSources() = default;

// Counts the tables adopted by operators, not the successful calls of Take.
int64_t TQRDKeptSources::Reused() { return KeptSourcesReused.load(); }

TQRDKeptSources::~TQRDKeptSources() {
    for (Entry& entry : FEntries) {
        // Errors are caught per entry, so one table that fails to close does not keep the others
        // open.
        try {
            entry.Table->Close();
        } catch (...) {
        }
    }
}

// All four values must match exactly, including case. An entry leaves the list when taken, so a
// query that names a table twice needs two entries and gets two separate tables.
std::unique_ptr<TQRDTable> TQRDKeptSources::Take(const std::string& DatabaseName, const std::string& SessionName,
                                                 const std::u16string& TableName, bool InMemory) {
    for (size_t i = 0; i < FEntries.size(); ++i) {
        Entry& entry = FEntries[i];
        if (entry.InMemory != InMemory || entry.TableName != TableName || entry.DatabaseName != DatabaseName ||
            entry.SessionName != SessionName)
            continue;
        std::unique_ptr<TQRDTable> table = std::move(entry.Table);
        FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
        // A table its database closed meanwhile is opened afresh by the leaf.
        if (!table->Active() || table->Handle() == nullptr) {
            try {
                table->Close();
            } catch (...) {
            }
            return nullptr;
        }
        return table;
    }
    return nullptr;
}

// Walks the whole tree and takes the reusable source of each table leaf. Such a leaf has no source
// afterwards, so this belongs after the tree's last run.
void TQRDKeptSources::CollectFrom(TQRDAO& Tree) {
    if (auto* leaf = dynamic_cast<TQRDAOTable*>(&Tree)) {
        // The key holds FNamedInMemory, the flag as requested, because FInMemory is also true for
        // any table of an in-memory session. A table requested without the flag there is stored
        // under false.
        if (std::unique_ptr<TQRDTable> table = leaf->TakeBackSource())
            FEntries.push_back(
                Entry{leaf->FDatabaseName, leaf->FSessionName, leaf->FTableName, leaf->FNamedInMemory, std::move(table)});
    }
    if (Tree.LeftAO() != nullptr) CollectFrom(*Tree.LeftAO());
    if (Tree.RightAO() != nullptr) CollectFrom(*Tree.RightAO());
}

}  // namespace qrd
