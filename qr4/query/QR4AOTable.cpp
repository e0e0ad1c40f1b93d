/*
 * Reads a table or a sub-query as a leaf of the operator tree. The constructor opens the source
 * and makes a field link for each of its columns; Materialize then either leaves the source live,
 * with index, projection and filter set on it, or has the base class copy the rows into a result
 * table. FSourceDataset points to what is read without owning it: the owner is FResultDataset at
 * first, and FSourceHolder once CreateResultTable has moved the source aside. Both ways end in
 * FinishLeaf, which lets go of a copied source unless the statement has parameters. In that case
 * RestoreMaterializationData puts the source back for the next run.
 */
#include "qr4/query/QR4AOTable.h"

#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// The platform's exceptions carry a wide text that is converted here, while other exceptions give
// their text through what().
std::string MessageOf(const std::exception& E) {
    if (const auto* e = dynamic_cast<const platform::Exception*>(&E)) return platform::WideToAnsi(e->Message());
    return E.what();
}

}  // namespace

TQR4AOTable::TQR4AOTable(const std::string& DatabaseName, const std::string& SessionName,
                         const std::string& TableName, const std::string& TableAlias, const std::string& SubQuerySQL,
                         const platform::TParams* Params, bool bInMemory, bool bRequestLive,
                         const std::string& /*Password*/)
    : TQR4AO(nullptr, nullptr, TableName, TableAlias, SubQuerySQL) {
    FSourceDataset = FResultDataset.get();
    FRequestLive = bRequestLive;
    FIsAOTable = true;
    FSubQuery = !SubQuerySQL.empty();
    try {
        // The type of the dataset that the base class made decides the set-up: a table gets its
        // name, a query gets its parameter values, and both must have them before Open.
        if (auto* table = dynamic_cast<TQR4Table*>(FSourceDataset)) {
            table->SetInMemory(bInMemory);
            table->SetDatabaseName(DatabaseName);
            table->SetSessionName(SessionName);
            table->SetTableName(TableName);
            // This error is among those the handler below passes on unchanged, so the caller sees
            // the plain "does not exist" text.
            if (bInMemory && !table->Exists()) RaiseQR4ErrorText(11505, "Table '%s' does not exist", {TableName});
        } else if (auto* query = dynamic_cast<TQR4Query*>(FSourceDataset)) {
            query->SetInMemory(bInMemory);
            query->SetDatabaseName(DatabaseName);
            query->SetSessionName(SessionName);
            query->SetRequestLive(true);
            if (Params != nullptr) query->Params().AssignValues(*Params);
        }
        if (FSubQuery) {
            // The level object lives just for this block, so it covers the opening of the
            // sub-query and ends even when Open throws.
            TQR4SubQueryLevel level;
            FSourceDataset->Open();
        } else {
            FSourceDataset->Open();
        }
    } catch (const EQR4Exception& e) {
        // These errors keep their own number and text. Others are wrapped in 10303, which adds the
        // table, the database and the SQL to the message.
        if (e.NativeError == 11505 || e.NativeError == 12534 || e.NativeError == 12620) throw;
        RaiseQR4ErrorText(10303,
                          "Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = "
                          "%s\r\nInMemory = %d\r\nQuery SQL: \r\n%s\r\nError: \r\n%s",
                          {TableName, DatabaseName, SessionName, bInMemory ? 1 : 0, SubQuerySQL, MessageOf(e)});
    } catch (const std::exception& e) {
        RaiseQR4ErrorText(10303,
                          "Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = "
                          "%s\r\nInMemory = %d\r\nQuery SQL: \r\n%s\r\nError: \r\n%s",
                          {TableName, DatabaseName, SessionName, bInMemory ? 1 : 0, SubQuerySQL, MessageOf(e)});
    }
    TQR4AdvFieldDefs& defs = FSourceDataset->AdvFieldDefs();
    // Kept so that Materialize can tell later whether fields were added to those of the source.
    FSourceFieldCount = defs.Count();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQR4AdvFieldDef* def = defs.GetFieldDef(i);
        TQR4FieldLink link;
        link.Dataset = FSourceDataset;
        link.FieldNo = i;
        // A source column starts hidden and becomes part of the result only when something unhides
        // it, as SetOrderBy does for its sort columns.
        link.IsHidden = true;
        link.FieldName = def->Name;
        link.OriginalFieldName = def->Name;
        link.TableName = FTableName;
        link.TableAlias = FTableAlias;
        link.FieldType = def->DataType;
        link.FieldSize = def->Size;
        link.BLOBCompressionAlgorithm = static_cast<uint8_t>(def->BlobCompressionAlgorithm);
        link.BLOBCompressionMode = def->BlobCompressionMode;
        link.BLOBBlockSize = def->BlobBlockSize;
        FFieldLinks.push_back(std::move(link));
    }
}

// Errors are swallowed because an exception leaving a destructor would end the program. The lock
// is released while the source is still open.
TQR4AOTable::~TQR4AOTable() {
    try {
        UnlockTable();
    } catch (...) {
    }
    try {
        if (FSourceHolder) FSourceHolder->Close();
    } catch (...) {
    }
}

TQR4Cursor* TQR4AOTable::SourceCursor() const { return FSourceDataset != nullptr ? FSourceDataset->Handle() : nullptr; }

// Compares in upper case, so the case of the name does not matter.
bool TQR4AOTable::SourceHasField(const std::string& Name) const {
    if (FSourceDataset == nullptr) return false;
    const std::string upper = platform::UpperCaseAnsi(Name);
    TQR4AdvFieldDefs& defs = FSourceDataset->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (platform::UpperCaseAnsi(defs.GetFieldDef(i)->Name) == upper) return true;
    return false;
}

// An attached source is the one read. When FinishLeaf has cleared the pointer, the result dataset
// takes its place.
TQR4DataSet& TQR4AOTable::Reader() const { return FSourceDataset != nullptr ? *FSourceDataset : *FResultDataset; }

void TQR4AOTable::DoFirst() { Reader().First(); }
void TQR4AOTable::DoNext() { Reader().Next(); }
bool TQR4AOTable::DoEof() { return Reader().Eof(); }

// The test is needed because the source of a statement with parameters stays attached after
// copying, and Reader() would then count the source's rows and not the result's.
int64_t TQR4AOTable::DoGetRecordCount() {
    return FIsMaterialized ? FResultDataset->RecordCount() : Reader().RecordCount();
}

int64_t TQR4AOTable::DoCountRows() {
    return FIsMaterialized ? FResultDataset->CountRecords() : Reader().CountRecords();
}

// Takes at most one lock per leaf and none on a temporary table. The flag is set only after the
// lock was granted, so UnlockTable never releases one that was not taken.
void TQR4AOTable::LockTable() {
    if (FTableLocked || FSourceDataset == nullptr) return;
    TQR4Cursor* cursor = FSourceDataset->Handle();
    if (cursor == nullptr || cursor->IsTemporaryTable()) return;
    FSourceDataset->LockTable();
    FTableLocked = true;
}

void TQR4AOTable::UnlockTable() {
    if (!FTableLocked || FSourceDataset == nullptr) return;
    // Cleared before the call, so an unlock that fails is not tried again by the destructor. A
    // source without a cursor is not asked to unlock.
    FTableLocked = false;
    if (FSourceDataset->Handle() != nullptr) FSourceDataset->UnlockTable();
}

void TQR4AOTable::CollectParamNodes(std::vector<TQR4ExprNode*>& NodeList) {
    TQR4AO::CollectParamNodes(NodeList);
    // Conditions handed to the source are no longer part of this operator's filter, so their
    // parameters must be gathered separately or they would get no values.
    if (FSourceSQLFilterExpr != nullptr) FSourceSQLFilterExpr->ExtractAllParameterNodes(NodeList);
}

void TQR4AOTable::CollectExpressions(std::vector<TQR4Expression*>& List) {
    TQR4AO::CollectExpressions(List);
    if (FSourceSQLFilterExpr != nullptr) List.push_back(FSourceSQLFilterExpr);
}

// True only for a filter that this leaf did not set itself. Setting another one would replace it,
// so in that case the conditions stay with the leaf.
bool TQR4AOTable::SourceHoldsSQLFilter() const {
    TQR4Cursor* cursor = FSourceDataset != nullptr ? FSourceDataset->Handle() : nullptr;
    return cursor != nullptr && cursor->FSQLFilterExpression != nullptr &&
           cursor->FSQLFilterExpression.get() != FSourceSQLFilter;
}

void TQR4AOTable::HandFilterToSource(std::unique_ptr<TQR4Expression> Filter) {
    // The plain pointers are noted before ownership passes on. They serve to find the parameters
    // and to recognize the filter later, and are valid only as long as the cursor keeps it.
    FSourceSQLFilterExpr = Filter.get();
    FSourceSQLFilter = Filter.get();
    FSourceDataset->SetSQLFilter(Filter.release());  // the cursor owns it from here
}

void TQR4AOTable::CreateResultTable() {
    // The base class puts the new table into FResultDataset, which would destroy the source still
    // to be read, so the source is moved to the holder first.
    if (FResultDataset.get() == FSourceDataset) FSourceHolder = std::move(FResultDataset);
    TQR4AO::CreateResultTable();
    // In a repeated run the conditions were already handed over in the first one, so nothing is
    // split off again.
    const bool rerun = FParametrized && FRestartMaterialization;
    // A sub-query's cursor changes from run to run: its conditions stay with the leaf.
    if (FFilterExpr && !rerun && !FSubQuery && !SourceHoldsSQLFilter() && FSourceSQLFilter == nullptr) {
        // Only the conditions that concern the source alone move to it. The rest stay in
        // FFilterExpr and are tested for each row, and an emptied filter is dropped.
        std::unique_ptr<TQR4Expression> pushed = FFilterExpr->ExtractFilterConditionsAssignedToSourceDataset(this);
        if (pushed) HandFilterToSource(std::move(pushed));
        if (FFilterExpr->IsEmpty()) FFilterExpr.reset();
    }
}

void TQR4AOTable::Materialize() {
    if (FIsMaterialized) return;
    auto* table = dynamic_cast<TQR4Table*>(FSourceDataset);
    // An index requested by name must exist in the source. A sub-query has no index names to
    // offer, so it ends in the error as well.
    if (!FResultIndexName.empty()) {
        std::vector<std::string> names;
        if (table != nullptr) table->GetIndexNames(names);
        bool found = false;
        for (const std::string& name : names) found = found || platform::UpperCaseAnsi(name) == platform::UpperCaseAnsi(FResultIndexName);
        if (!found)
            RaiseQR4ErrorText(11667, "Error - index '%s' does not exist in table '%s'", {FResultIndexName, FTableName});
        table->SetIndexName(FResultIndexName);
    }
    // Lists the cases the source cannot serve as it stands. For example, a table of 4 columns with
    // one computed field has 5 fields, and 5 > 4 calls for a copy.
    bool copy = FieldCount() > FSourceFieldCount || FDistinctApplied ||
                !FResultTableName.empty() || IsTopSet() || (FIsRootAO && !FRequestLive) ||
                (FFilterExpr && !FFilterExpr->IsEmpty() && SourceHoldsSQLFilter()) || FSubQuery;
    if (FHasOrderingLists) {
        if (table == nullptr) {
            copy = true;
        } else {
            // An index of the source that fits the fields, directions and case rules saves
            // building one on the result.
            const std::string index =
                table->FindIndex(&FResultIndexFieldsList, &FResultIndexAscDescFieldsList, &FResultIndexCaseInsFieldsList);
            if (index.empty()) {
                copy = true;
            } else {
                table->SetIndexName(index);
                // With the ordering marked as done, the rows already arrive in order, so even when
                // a copy is made TOP can stop at its last row. A statement with parameters clears
                // only the flag and keeps the lists.
                if (!FParametrized) DropOrderingLists();
                else FHasOrderingLists = false;
            }
        }
    }
    if (copy) {
        try {
            TQR4AO::Materialize();
        } catch (...) {
            // The leaf is wound up after a failed copy too, so that the lock on the source does
            // not stay behind.
            FinishLeaf(false);
            throw;
        }
        FinishLeaf(false);
        return;
    }
    // The live way: the source itself becomes the result, so the select list is applied to it as a
    // projection from field names to display names, in select order.
    if (FResultFieldCount > 0) {
        std::vector<std::string> names, displayNames;
        for (int32_t i = 0; i < FResultFieldCount; ++i) {
            const int32_t f = FResultFieldsOrder.Items[i];
            const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
            if (link.IsHidden)
                RaiseQR4ErrorText(11498,
                                  "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                                  "FieldNo = %d",
                                  {link.TableName, link.FieldName, link.DisplayName, f});
            if (link.DisplayName.empty())
                RaiseQR4ErrorText(11500, "Error - empty field display name, table name = %s, field name = %s, field no = %d",
                                  {link.TableName, link.FieldName, f});
            names.push_back(link.FieldName);
            displayNames.push_back(link.DisplayName);
        }
        FSourceDataset->First();
        FSourceDataset->ApplyProjection(&names, &displayNames);
    }
    if (FFilterExpr && !FFilterExpr->IsEmpty() && table != nullptr && FSourceSQLFilter == nullptr) {
        // With no copying loop to test the rows, the whole filter goes to the source.
        HandFilterToSource(std::move(FFilterExpr));
    }
    FinishLeaf(true);
}

// Ends materialization in both ways. A live leaf keeps its source open as the result, while a
// copied one releases the lock and, without parameters, the source.
void TQR4AOTable::FinishLeaf(bool Live) {
    FLive = Live;
    if (Live) {
        // Must come before the loop, which overwrites the links that a later run needs restored.
        if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
        for (TQR4FieldLink& link : FFieldLinks) {
            link.AO = nullptr;
            // The links now name the dataset itself, and its columns count as plain ones whatever
            // they were before.
            link.Dataset = FResultDataset.get();
            link.IsExpression = false;
            link.IsAggregate = false;
        }
        FFilterExpr.reset();
        FIsMaterialized = true;
        return;
    }
    try {
        UnlockTable();
    } catch (...) {
    }
    if (!FParametrized) {
        // The cursor owns the filter and may take it along when the source closes, so the pointers
        // to it are cleared first.
        FSourceSQLFilter = nullptr;
        FSourceSQLFilterExpr = nullptr;
        if (FSourceHolder) {
            try {
                FSourceHolder->Close();
            } catch (...) {
            }
            FSourceHolder.reset();
        }
        // From here on Reader() gives the result dataset.
        FSourceDataset = nullptr;
        FFilterExpr.reset();
    }
}

void TQR4AOTable::SaveMaterializationData() { TQR4AO::SaveMaterializationData(); }

// Brings the leaf back to its state before the copy, with the source again in FResultDataset, so
// that the next Materialize can run the same steps.
void TQR4AOTable::RestoreMaterializationData() {
    // The holder is filled only if the last run copied the source. A live leaf still has it in
    // FResultDataset and needs no swap.
    const bool copied = FSourceHolder != nullptr;
    TQR4AO::RestoreMaterializationData();
    if (copied) {
        if (FResultDataset) {
            try {
                FResultDataset->Close();
            } catch (...) {
            }
        }
        // The last run's result is closed by now and gives way to the source, which
        // CreateResultTable will move aside once more.
        FResultDataset = std::move(FSourceHolder);
    }
    FSourceDataset = FResultDataset.get();
    if (auto* query = dynamic_cast<TQR4Query*>(FSourceDataset)) {
        // The sub-query runs again with the statement's values of this run.
        query->Close();
        if (FParamsSource != nullptr) query->Params().AssignValues(*FParamsSource);
        TQR4SubQueryLevel level;
        query->Open();
    }
    if (FSourceSQLFilter != nullptr && FSourceDataset->Handle() != nullptr) {
        FSourceDataset->SetSQLFilter(FSourceSQLFilter);
        // The parameters may have other values in this run, so a record bitmap from earlier values
        // must not choose the rows.
        FSourceDataset->Handle()->DisableRecordBitmap();
    }
}

}  // namespace qr4
