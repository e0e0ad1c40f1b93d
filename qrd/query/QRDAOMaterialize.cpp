// Materialisation of an operator into its result table: the select list, the filter,
// DISTINCT, ORDER BY, TOP with first row and the INTO table take effect here.

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDRecordComparison.h"

namespace qrd {

namespace {

// Counts the result tables that are not INTO tables, for the whole process. CreateResultTable and
// CopyTopRows both raise it, so a query whose TOP rows are copied from one temporary table to
// another counts twice.
std::atomic<int64_t> ResultTables{0};

// An autoincrement column becomes a plain column of its base type, so the result simply holds the
// numbers read from the source.
TQRDAdvancedFieldType ResultColumnType(TQRDAdvancedFieldType Type) {
    return IsAutoincFieldType(Type) ? BaseToAdvancedFieldType(AdvancedToBaseFieldType(Type)) : Type;
}

}  // namespace

int64_t TQRDAO::ResultTablesCreated() { return ResultTables.load(); }

// The three input lists run in parallel by position. The two option lists may be shorter than
// FieldsList; a column without an entry is ascending and case-sensitive. For example, names A and
// B with DESC, ASC and CASE, NO_CASE give Fields "A;B", DescFields "A" and CaseInsFields "B".
void MakeIndexFieldStrings(const TQRDWideStringList& FieldsList, const TQRDWideStringList& AscDescList,
                           const TQRDWideStringList& CaseInsList, std::u16string& Fields, std::u16string& DescFields,
                           std::u16string& CaseInsFields) {
    Fields.clear();
    DescFields.clear();
    CaseInsFields.clear();
    const auto append = [](std::u16string& List, const std::u16string& Name) {
        if (!List.empty()) List += u';';
        List += Name;
    };
    for (int32_t i = 0; i < FieldsList.Count(); ++i) {
        const std::u16string name = FieldsList.GetStrings(i);
        append(Fields, name);
        if (i < AscDescList.Count() && AscDescList.GetStrings(i) == u"DESC") append(DescFields, name);
        if (i < CaseInsList.Count() && CaseInsList.GetStrings(i) == u"NO_CASE") append(CaseInsFields, name);
    }
}

// ---- ORDER BY ---------------------------------------------------------------------------

void TQRDAO::PrepareResultIndexLists(bool Clear, int32_t NewSize) {
    // The four lists are created and freed together, so testing the first one answers for all of
    // them. When Clear is false, existing entries stay and new keys are appended behind them.
    if (FResultIndexFieldsList == nullptr) {
        FResultIndexFieldsList = std::make_unique<TQRDWideStringList>();
        FResultIndexAscDescFieldsList = std::make_unique<TQRDWideStringList>();
        FResultIndexCaseInsFieldsList = std::make_unique<TQRDWideStringList>();
        FResultIndexFieldNumbers = std::make_unique<TQRDFieldNumbers>();
    } else if (Clear) {
        FResultIndexFieldsList->Clear();
        FResultIndexAscDescFieldsList->Clear();
        FResultIndexCaseInsFieldsList->Clear();
        FResultIndexFieldNumbers->clear();
    }
    if (NewSize > 0) FResultIndexFieldNumbers->reserve(static_cast<size_t>(NewSize));
}

void TQRDAO::FreeResultIndexLists() {
    FResultIndexFieldsList.reset();
    FResultIndexAscDescFieldsList.reset();
    FResultIndexCaseInsFieldsList.reset();
    FResultIndexFieldNumbers.reset();
}

std::u16string TQRDAO::GetResultDatasetFieldName(int32_t FieldNo) const {
    const TQRDFieldLink& link = FieldLink(FieldNo);
    if (link.Dataset != nullptr && link.Dataset != FResultDataset.get()) return link.FieldName;
    return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

// A sort column missing from the select list goes behind the selected ones, so that the result
// table stores it and its index can use it. Its place is then at or past FResultFieldCount, which
// is how later steps recognise it as not part of the visible result.
void TQRDAO::AddOrderByResultField(int32_t FieldNo) {
    for (int32_t no : FResultFieldsOrder)
        if (no == FieldNo) return;
    Link(FieldNo).IsHidden = false;
    FResultFieldsOrder.push_back(FieldNo);
}

void TQRDAO::SetOrderBy(const std::vector<TQRDSortSpecification>& Specs, const std::u16string& IndexName) {
    FActivateIndexAfterMaterialize = true;
    // A named index replaces the sort specifications: Specs is not looked at and no key lists are
    // built.
    if (!IndexName.empty()) {
        FResultIndexName = IndexName;
        return;
    }
    PrepareResultIndexLists(false, static_cast<int32_t>(Specs.size()));
    TQRDFieldNumbers ordered;
    for (const TQRDSortSpecification& sortItem : Specs) {
        int32_t field = -1;
        // Column numbers are 1-based, so ORDER BY 2 takes FResultFieldsOrder[1]. The limit is
        // FResultFieldCount rather than the list's size, because sort columns appended by earlier
        // items must not be reachable by number.
        if (sortItem.ColumnNumber > 0) {
            if (sortItem.ColumnNumber > FResultFieldCount)
                RaiseQRDError(11666, query_msg::InvalidOrderByNumber, {sortItem.ColumnNumber - 1, FResultFieldCount});
            field = FResultFieldsOrder[static_cast<size_t>(sortItem.ColumnNumber - 1)];
        } else {
            TQRDFieldNumbers found;
            FieldExists(sortItem.ColumnName, sortItem.TableName, !FIsAOGroupBy, &found, false);
            if (found.empty()) RaiseQRDError(30195, query_msg::OrderByColumnNotFound, {sortItem.ColumnName});
            // When several columns answer to the name, the first one found is used.
            field = found[0];
        }
        // A column ordered by again changes nothing: the rows it would order are equal on
        // it already, and the result index must keep the first key's direction.
        if (std::find(ordered.begin(), ordered.end(), field) != ordered.end()) continue;
        ordered.push_back(field);
        const std::u16string name = GetResultDatasetFieldName(field);
        AddOrderByResultField(field);
        // Entry i of each of the four lists describes the same key. AddResultFieldDefs finds a
        // renamed column by its number here and changes the name at the same position, so the
        // lists must grow together.
        FResultIndexFieldNumbers->push_back(field);
        FResultIndexFieldsList->Add(name);
        FResultIndexAscDescFieldsList->Add(sortItem.Descending ? u"DESC" : u"ASC");
        FResultIndexCaseInsFieldsList->Add(sortItem.CaseInsensitive ? u"NO_CASE" : u"CASE");
    }
}

// Adds one ascending key per column under a single case rule, for a caller that wants lookups
// rather than an order. Unlike SetOrderBy it neither drops repeated columns nor adds missing ones
// to FResultFieldsOrder, so the columns passed must be ones the result will store.
void TQRDAO::RequestResultIndex(const TQRDFieldNumbers& FieldNos, bool CaseInsensitive) {
    PrepareResultIndexLists(false, static_cast<int32_t>(FieldNos.size()));
    for (int32_t no : FieldNos) {
        FResultIndexFieldNumbers->push_back(no);
        FResultIndexFieldsList->Add(GetResultDatasetFieldName(no));
        FResultIndexAscDescFieldsList->Add(u"ASC");
        FResultIndexCaseInsFieldsList->Add(CaseInsensitive ? u"NO_CASE" : u"CASE");
    }
    FActivateIndexAfterMaterialize = true;
}

// ---- The steps ---------------------------------------------------------------------------------

bool TQRDAO::NeedsCopyToResultTable() const {
    // The INTO table cannot be filled directly when TOP waits for a second pass or when an index
    // decides the row order. The rows then go to a temporary table first and CopyTopRows writes
    // the INTO table from it. This reads FTopApplied and FTopInside, so both must be settled
    // before the call.
    return !FResultTableName.empty() && ((FTopApplied && !FTopInside) || HasResultIndexLists());
}

bool TQRDAO::PrepareMaterialization() {
    if (FDistinctApplied)
        ChooseDistinctAlgorithm();
    else
        FFieldValue = std::make_unique<TQRDVariant>();
    // With no select list count set, the stored columns are the operator's visible fields in field
    // order, and the list is rebuilt from scratch.
    if (FResultFieldCount == 0) {
        FResultFieldsOrder.clear();
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (!Link(i).IsHidden) FResultFieldsOrder.push_back(i);
        // Rows whose columns the reader does not use (COUNT(*) over a cross join) still
        // need one column to be stored as rows.
        if (FResultFieldsOrder.empty() && FieldCount() > 0) FResultFieldsOrder.push_back(0);
    }
    // One value per stored column, sort-only columns included: InsertResultRecord reads the whole
    // row into them before the duplicate test, and WriteResultRecord then stores the same values
    // without reading the row again.
    if (FDistinctAlgorithm != adaNone) {
        FDistinctFieldValues.clear();
        for (size_t i = 0; i < FResultFieldsOrder.size(); ++i)
            FDistinctFieldValues.push_back(std::make_unique<TQRDVariant>());
    }
    if (NeedsRecordComparison()) {
        // Only the select list's columns decide whether two rows are duplicates; columns stored
        // just for sorting lie beyond this count.
        const int32_t visible = FResultFieldCount > 0 ? FResultFieldCount : static_cast<int32_t>(FResultFieldsOrder.size());
        // Kept rows are read back from the result table, by the record id kept beside
        // their hash.
        auto reader = std::make_shared<TQRDKeptRecordReader>();
        // The callback looks FResultDataset up when it runs, not now, because CreateResultTable
        // sets the dataset only after this step. It captures this, so the comparison must not
        // outlive the operator.
        FRecordComparison = std::make_unique<TQRDRecordComparison>(
            visible, [this, reader](uint64_t Id, std::vector<TQRDVariant>& Values) {
                reader->Read(*FResultDataset, Id, Values);
            });
    }
    FTopApplied = HasTopRowCount();
    // The rows before TOP's first one are kept for the duplicate test too, so with an
    // offset they go into the result table and the TOP rows are copied out of it.
    if (FTopApplied)
        FTopInside = !HasResultIndexLists() && !(FDistinctAlgorithm == adaByRecordHash && FFirstRowNo > 1);
    FApplyTopWillCopyToResultTable = NeedsCopyToResultTable();
    // Checked before any table is created or row read. A name clash therefore raises while
    // FIntoTableCreated is still false, and the cleanup in Materialize leaves the existing table
    // alone.
    if (!FResultTableName.empty()) CheckIntoTableAbsent();
    return FApplyTopWillCopyToResultTable;
}

// Only sets up the table object; storage is touched when the caller creates, opens, tests or
// deletes it. The INTO form names the target, which is why the existence check and the cleanup use
// it as well.
std::unique_ptr<TQRDTable> TQRDAO::NewResultTable(bool IntoTable) {
    auto table = std::make_unique<TQRDTable>(nullptr);
    if (IntoTable) {
        table->SetInMemory(FResultInMemory);
        table->SetSessionName(FResultSessionName);
        table->SetDatabaseName(FResultDatabaseName);
        table->SetTableName(FResultTableName);
    } else {
        table->SetInMemory(false);
        table->SetTemporary(true);
    }
    table->SetCaseInsensitive(FCaseInsensitive);
    return table;
}

void TQRDAO::CheckIntoTableAbsent() {
    std::unique_ptr<TQRDTable> table = NewResultTable(true);
    if (table->Exists()) RaiseQRDErrorText(12644, query_msg::TextTableExists, {FResultTableName});
}

// Deletes the INTO table only if this run created it. It is called while another exception is
// being handled, so its own failures are swallowed and the original error reaches the caller.
void TQRDAO::DropCreatedIntoTable() noexcept {
    if (!FIntoTableCreated) return;
    FIntoTableCreated = false;
    try {
        // The result dataset may be the INTO table itself, still open, so it is closed before the
        // delete.
        if (FResultDataset != nullptr) FResultDataset->Close();
        std::unique_ptr<TQRDTable> table = NewResultTable(true);
        table->DeleteTable();
    } catch (...) {
    }
}

// Defines one column per entry of FResultFieldsOrder, in that order, so table column j holds field
// FResultFieldsOrder[j]; WriteResultRecord and ReleaseResources rely on this. Repeated names are
// made unique with the table's alias or name: if ID is taken, an ID from B becomes B_ID, the next
// one B_ID_1 and the one after that B_ID_2.
void TQRDAO::AddResultFieldDefs(TQRDTable& Table) {
    TQRDAdvFieldDefs& defs = *Table.AdvFieldDefs();
    // The names taken so far, upper-cased as the definitions compare them, and for each
    // repeated name the last number tried: a select list repeating one name many times
    // finds each free name in one step.
    std::unordered_set<std::u16string> taken;
    for (int32_t i = 0; i < defs.Count(); ++i) taken.insert(platform::UpperCaseWide(defs.GetFieldDef(i)->Name));
    std::unordered_map<std::u16string, int32_t> lastNumber;
    auto isTaken = [&](const std::u16string& Name) { return taken.count(platform::UpperCaseWide(Name)) != 0; };
    for (int32_t no : FResultFieldsOrder) {
        TQRDFieldLink& link = Link(no);
        const std::u16string wanted = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
        std::u16string name = wanted;
        if (isTaken(name)) {
            const std::u16string prefix = link.TableAlias.empty() ? link.TableName : link.TableAlias;
            const std::u16string stem = prefix + u"_" + wanted;
            name = stem;
            // A stem seen for the first time starts at 0, so the first number tried is 1.
            // Upper-casing the key makes stems that differ only in case share one counter.
            int32_t& n = lastNumber[platform::UpperCaseWide(stem)];
            if (isTaken(name)) {
                // Names are only ever added, so every number below the last one tried is taken.
                do {
                    ++n;
                    name = stem + u"_" + platform::Utf8ToWide(std::to_string(n));
                } while (isTaken(name));
            }
        }
        taken.insert(platform::UpperCaseWide(name));
        if (name != wanted) {
            // The new name is kept in the link because the projection and CopyTopRows later look
            // the column up by it. The index key must follow too, since CreateResultTable builds
            // the index from these names right after this call.
            link.DisplayName = name;
            if (FResultIndexFieldNumbers != nullptr)
                for (size_t i = 0; i < FResultIndexFieldNumbers->size(); ++i)
                    if ((*FResultIndexFieldNumbers)[i] == no)
                        FResultIndexFieldsList->SetStrings(static_cast<int32_t>(i), name);
        }
        TQRDAdvFieldDef* def = defs.Add(name, ResultColumnType(link.FieldType), link.FieldSize, false);
        def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = link.BLOBCompressionMode;
        def->BlobBlockSize = link.BLOBBlockSize;
    }
}

void TQRDAO::CreateResultTable() {
    const bool into = !FResultTableName.empty() && !FApplyTopWillCopyToResultTable;
    std::unique_ptr<TQRDTable> table = NewResultTable(into);
    AddResultFieldDefs(*table);
    // Keys are checked before CreateTable, so a BLOB sort column raises an error without leaving a
    // table behind.
    if (HasResultIndexLists()) {
        for (int32_t no : *FResultIndexFieldNumbers) {
            const TQRDFieldLink& link = Link(no);
            if (IsBLOBAdvancedFieldType(ResultColumnType(link.FieldType)))
                RaiseQRDErrorText(12645, query_msg::TextBLOBKeyColumn,
                                  {link.DisplayName.empty() ? link.FieldName : link.DisplayName});
        }
        std::u16string fields, desc, caseIns;
        // Must come after AddResultFieldDefs, which may have renamed key columns in the list.
        MakeIndexFieldStrings(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList,
                              fields, desc, caseIns);
        std::u16string name = MakeUniqueName(u"TEMPORARY_TABLE_INDEX_");
        while (table->IndexDefs().IndexOf(name) >= 0) name = MakeUniqueName(u"TEMPORARY_TABLE_INDEX_");
        platform::TIndexDef* def = table->IndexDefs().Add(name, fields, platform::TIndexOptions{});
        def->SetDescFields(desc);
        def->SetCaseInsFields(caseIns);
    }
    table->CreateTable();
    // Set as soon as the table exists and before it is opened, so that a failure in Open still
    // gets the INTO table dropped.
    if (into) FIntoTableCreated = true;
    else ResultTables.fetch_add(1);
    table->Open();
    SetResultDataset(std::move(table));
}

// Completes the hash begun by the AddFieldHash calls, so it is called once per row, after the last
// column has been added.
bool TQRDAO::IsNewRecordByHash() {
    FRecordComparison->CalculateRecordHash();
    return !FRecordComparison->ContainsRecord();
}

void TQRDAO::FillResultTable() {
    int64_t taken = 0;
    int64_t inserted = 0;
    // TOP applied while filling stops reading at its last row.
    if (FTopInside && FTopRowCount == 0) return;
    if (CanSelectTopRows()) {
        FillTopRows();
        return;
    }
    First();
    while (!Eof()) {
        // InsertResultRecord returns false for duplicates and for rows before the first wanted
        // one, so only stored rows count towards TOP. A negative FTopRowCount means no limit.
        // Breaking before Next spares reading a row that would not be used.
        if (IsRecordAccepted() && InsertResultRecord(taken)) {
            ++inserted;
            if (FTopInside && FTopRowCount >= 0 && inserted >= FTopRowCount) break;
        }
        Next();
    }
    // Reached after an early break as well, so an operator can drop what it kept for iterating; a
    // join removes its lookup filter and hash rows here.
    EndIteration();
}

void TQRDAO::WriteResultRecord() {
    TQRDDataSet& result = *FResultDataset;
    result.Insert();
    try {
        for (size_t j = 0; j < FResultFieldsOrder.size(); ++j) {
            // With DISTINCT the values were already read by InsertResultRecord; otherwise each
            // column passes through the one shared value. It is read without copying and cleared
            // after each column, so it does not hold on to the operator's data once the row moves
            // on.
            TQRDVariant* value = FDistinctAlgorithm != adaNone ? FDistinctFieldValues[j].get() : FFieldValue.get();
            if (FDistinctAlgorithm == adaNone) GetFieldValue(*value, FResultFieldsOrder[j], false, true);
            result.SetFieldValue(*value, static_cast<int32_t>(j), false);
            if (FDistinctAlgorithm == adaNone) value->Clear();
        }
        result.Post();
    } catch (...) {
        // Ends the half-written insert before the error travels on to Materialize.
        result.Cancel();
        throw;
    }
}

bool TQRDAO::InsertResultRecord(int64_t& TakenRows) {
    if (FDistinctAlgorithm == adaByRecordHash) {
        // Clears the row's values on every way out: stored, duplicate, skipped or thrown. They are
        // read without copying, so they must not survive the move to the next row.
        struct ClearValues {
            std::vector<std::unique_ptr<TQRDVariant>>& Values;
            ~ClearValues() {
                for (auto& value : Values) value->Clear();
            }
        } clear{FDistinctFieldValues};
        for (size_t j = 0; j < FResultFieldsOrder.size(); ++j) {
            TQRDVariant& value = *FDistinctFieldValues[j];
            GetFieldValue(value, FResultFieldsOrder[j], false, true);
            // Compared as the result column holds it: 10 read as Int32 and as Int64 are equal.
            const TQRDBaseFieldType type = AdvancedToBaseFieldType(ResultColumnType(Link(FResultFieldsOrder[j]).FieldType));
            if (!value.IsNull() && value.DataType() != type && !IsBLOBFieldType(type)) value.Cast(type);
            // Sort-only columns are read for storing but left out of the hash, so rows that differ
            // only there count as duplicates. A count of 0 means every stored column takes part.
            if (static_cast<int32_t>(j) < FResultFieldCount || FResultFieldCount == 0)
                FRecordComparison->AddFieldHash(value, static_cast<int32_t>(j));
        }
        if (!IsNewRecordByHash()) return false;
        // PrepareMaterialization turns FTopInside off for this algorithm when the first row is
        // past 1, so no new row is dropped here. That matters, because a row dropped at this point
        // would never be remembered and its duplicates would look new.
        if (FTopInside && FFirstRowNo >= 0 && ++TakenRows < FFirstRowNo) return false;
        WriteResultRecord();
        // The record id comes from the result table's current record, so the row must be posted
        // first and the table must not move in between.
        FRecordComparison->AppendRecord(CurrentKeptRecordID(*FResultDataset));
        return true;
    }
    // With a first row of 3 and TOP 2, rows 1 and 2 raise TakenRows to 1 and 2 and are skipped;
    // rows 3 and 4 are stored, after which FillResultTable stops.
    if (FTopInside && FFirstRowNo >= 0 && ++TakenRows < FFirstRowNo) return false;
    WriteResultRecord();
    return true;
}

// The order matters: the index is activated first so that CopyTopRows reads in sorted order, the
// projection hides sort-only columns, and the fields are relinked last, when FResultDataset is
// final.
void TQRDAO::FinishMaterialization() {
    auto* table = dynamic_cast<TQRDTable*>(FResultDataset.get());
    if (HasResultIndexLists() && FActivateIndexAfterMaterialize && table != nullptr) {
        table->IndexDefs().Update();
        const int count = table->IndexDefs().Count();
        // The table was created here with one index at most, so any other count means the
        // definitions do not match what was requested.
        if (count != 1) RaiseQRDError(11385, query_msg::InvalidIndexCount, {count});
        table->SetIndexName(table->IndexDefs().Items(0)->Name());
    }
    const int32_t columns = static_cast<int32_t>(FResultFieldsOrder.size());
    // Columns past FResultFieldCount were stored only for sorting. The visible ones come first, so
    // their positions stay the same after the projection.
    if (FResultFieldCount > 0 && FResultFieldCount < columns) {
        TQRDWideStringList names;
        for (int32_t j = 0; j < FResultFieldCount; ++j) {
            const TQRDFieldLink& link = Link(FResultFieldsOrder[static_cast<size_t>(j)]);
            names.Add(link.DisplayName.empty() ? link.FieldName : link.DisplayName);
        }
        FResultDataset->ApplyProjection(&names, &names);
    }
    // An INTO table with an order but no TOP uses the same copy, with the window set to all rows.
    if (FApplyTopWillCopyToResultTable && !FTopApplied) {
        FFirstRowNo = 1;
        FTopRowCount = FResultDataset->RecordCount();
        CopyTopRows();
    } else if (FTopApplied && !FTopInside) {
        CopyTopRows();
    }
    FIsMaterialized = true;
    ReleaseResources(!FIsRootAO || FSubQuery, false);
}

// Copies the wanted window of rows into a new table and makes that the result. Only visible
// columns are defined, under the names AddResultFieldDefs already made unique. With a first row of
// 3 and TOP 2, rows 1 and 2 are passed over, 3 and 4 are copied, and the loop ends on reaching row
// 5. A negative count copies to the end.
void TQRDAO::CopyTopRows() {
    const bool into = FApplyTopWillCopyToResultTable;
    std::unique_ptr<TQRDTable> table = NewResultTable(into);
    const int32_t visible = FResultFieldCount > 0 ? FResultFieldCount : static_cast<int32_t>(FResultFieldsOrder.size());
    TQRDAdvFieldDefs& defs = *table->AdvFieldDefs();
    for (int32_t j = 0; j < visible; ++j) {
        const TQRDFieldLink& link = Link(FResultFieldsOrder[static_cast<size_t>(j)]);
        TQRDAdvFieldDef* def = defs.Add(link.DisplayName.empty() ? link.FieldName : link.DisplayName,
                                        ResultColumnType(link.FieldType), link.FieldSize, false);
        def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = link.BLOBCompressionMode;
        def->BlobBlockSize = link.BLOBBlockSize;
    }
    table->CreateTable();
    if (into) FIntoTableCreated = true;
    else ResultTables.fetch_add(1);
    table->Open();
    TQRDDataSet& source = *FResultDataset;
    TQRDVariant value;
    int64_t copied = 0;
    int64_t row = 0;
    source.First();
    while (!source.Eof()) {
        if (FTopRowCount >= 0 && copied >= FTopRowCount) break;
        ++row;
        if (FFirstRowNo < 0 || row >= FFirstRowNo) {
            table->Insert();
            for (int32_t j = 0; j < visible; ++j) {
                source.GetFieldValue(value, j, false, true);
                table->SetFieldValue(value, j, false);
            }
            table->Post();
            ++copied;
        }
        source.Next();
    }
    // The dataset behind source is replaced here, so source must not be used after this call.
    SetResultDataset(std::move(table));
}

void TQRDAO::FreeMaterializationData() {
    FFieldValue.reset();
    FDistinctFieldValues.clear();
    FRecordComparison.reset();
}

// Does nothing once the result exists. On failure the working data is freed and an INTO table made
// by this run is dropped before the error goes on.
void TQRDAO::Materialize() {
    if (FIsMaterialized) return;
    try {
        PrepareMaterialization();
        CreateResultTable();
        FillResultTable();
        FinishMaterialization();
    } catch (...) {
        FreeMaterializationData();
        DropCreatedIntoTable();
        throw;
    }
    // The INTO table is now complete; clearing the flag keeps a later cleanup from deleting it.
    FIntoTableCreated = false;
    FreeMaterializationData();
}

// Runs after materialisation to point the fields at the result table, and again on destruction. A
// parametrised operator keeps its operands until it is destroyed.
void TQRDAO::ReleaseResources(bool bRelinkFields, bool bDestroying) {
    if (!(FParametrized && bDestroying)) {
        int32_t position = 0;
        for (size_t i = 0; i < FFieldLinks.size(); ++i) {
            TQRDFieldLink& link = FFieldLinks[i];
            if (!bDestroying) link.Expr.reset();
            if (bRelinkFields && !link.IsHidden && !bDestroying) {
                // A field's column is its place in FResultFieldsOrder: with the order {4, 1},
                // field 4 reads column 0 and field 1 reads column 1. Without an order, visible
                // fields are numbered one after another. A visible field that was not stored keeps
                // its old link.
                int32_t no = -1;
                for (size_t j = 0; j < FResultFieldsOrder.size(); ++j)
                    if (FResultFieldsOrder[j] == static_cast<int32_t>(i)) no = static_cast<int32_t>(j);
                if (FResultFieldsOrder.empty()) no = position++;
                if (no < 0) continue;
                link.AO = nullptr;
                link.IsExpression = false;
                link.IsAggregate = false;
                link.Dataset = FResultDataset.get();
                link.FieldNo = no;
            }
        }
    }
    if (!FParametrized || bDestroying) {
        // The table names are collected while the operands are still there to be asked.
        if (!bDestroying) GetTableNames(nullptr, FReadTableNames);
        SetLeft(nullptr);
        SetRight(nullptr);
    }
    if (bDestroying) {
        FParamNodes.reset();
        FFilterExpr.reset();
        FJoinOnExpr.reset();
        // The links hold plain pointers into the result dataset, so they are cleared before it is
        // freed.
        FFieldLinks.clear();
        FResultDataset.reset();
        FResultFieldsOrder.clear();
        FreeResultIndexLists();
    }
}

}  // namespace qrd
