// Materialization of an operator into its result table: the table's definition, the
// filling loop with the filter, DISTINCT, TOP and the first row number, the ordering
// through an index of the result table, the projection of the columns added for ORDER BY
// and SELECT ... INTO a named table.

#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Table.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4AO.h"
#include "qr4/query/QR4RecordComparison.h"

namespace qr4 {

namespace {

// CreateResultTable compares column names in this form, so two names that differ only in case
// count as the same column.
std::string Upper(const std::string& Text) { return platform::UpperCaseAnsi(Text); }

// Gives the list form that SetIndex and the index definition take: {"A", "B"} becomes "A;B", and
// an empty list gives an empty text.
std::string Join(const std::vector<std::string>& Names) {
    std::string text;
    for (const std::string& name : Names) {
        if (!text.empty()) text += ";";
        text += name;
    }
    return text;
}

// The comparison is exact and heeds case, so a name in the descending or case-insensitive list
// must be spelled just as in the list of index fields.
bool ListHolds(const std::vector<std::string>& List, const std::string& Name) {
    for (const std::string& item : List)
        if (item == Name) return true;
    return false;
}

}  // namespace

// ---- Ordering ------------------------------------------------------------------------------------

void TQR4AO::DropOrderingLists() {
    // The three lists run in parallel, one entry per ordering field, so they are cleared together
    // with the flag that vouches for them. FResultIndexName and FOrderFieldNumbers are left as
    // they are.
    FResultIndexFieldsList.clear();
    FResultIndexAscDescFieldsList.clear();
    FResultIndexCaseInsFieldsList.clear();
    FHasOrderingLists = false;
}

// Sets the ordering in one of two forms: the name of an existing index, or lists of fields from
// which an index of the result table is built. Each call replaces the former ordering.
void TQR4AO::SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsensitiveFields, const std::string& IndexName,
                      bool ActivateIndexAfterMaterialize) {
    FIndexFieldNames = IndexFieldNames;
    FDescFields = DescFields;
    FCaseInsensitiveFields = CaseInsensitiveFields;
    DropOrderingLists();
    FResultIndexName = IndexName;
    FActivateIndexAfterMaterialize = ActivateIndexAfterMaterialize;
    // With a named index the lists stay empty and FHasOrderingLists stays false, so
    // CreateResultTable builds no index of its own.
    if (!IndexName.empty()) return;
    ParseNameList(FResultIndexFieldsList, IndexFieldNames);
    std::vector<std::string> desc, caseIns;
    ParseNameList(desc, DescFields);
    ParseNameList(caseIns, CaseInsensitiveFields);
    // Membership is equality with one of the list's names, never a part of its text.
    for (const std::string& name : FResultIndexFieldsList) {
        // One entry is pushed to each list per field, which keeps the lists equally long. Fields
        // "A;B" with descending "B" give "ASC", "DESC".
        FResultIndexAscDescFieldsList.push_back(ListHolds(desc, name) ? "DESC" : "ASC");
        FResultIndexCaseInsFieldsList.push_back(ListHolds(caseIns, name) ? "NO_CASE" : "CASE");
    }
    FHasOrderingLists = !FResultIndexFieldsList.empty();
}

// An alias given to the field wins over its own name. CreateResultTable relies on this when it
// stores a changed column name as the DisplayName.
std::string TQR4AO::ResultName(int32_t FieldNo) const {
    const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
    return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

// Turns the ORDER BY items into name lists for SetIndex and keeps the field number of each item
// beside them. The numbers let CreateResultTable find the right column even when its name was
// changed to avoid a duplicate.
void TQR4AO::SetOrderBy(const std::vector<TQR4SortSpecification>& OrderBySpecs, const std::string& IndexName) {
    // Cleared before the early return too, so that a named index is not paired with field numbers
    // of an earlier ordering.
    FOrderFieldNumbers.clear();
    if (!IndexName.empty()) {
        SetIndex("", "", "", IndexName, true);
        return;
    }
    std::vector<std::string> names, desc, caseIns;
    std::vector<int32_t> numbers;
    for (const TQR4SortSpecification& sortItem : OrderBySpecs) {
        int32_t f = -1;
        if (sortItem.ColumnName.empty()) {
            // A position: 1 .. the number of result columns.
            const int32_t entries = FResultFieldsOrder.ItemCount;
            // The message shows the position counted from zero: ORDER BY 3 over two columns
            // reports FieldNo = 2.
            if (sortItem.ColumnNumber < 1 || sortItem.ColumnNumber > entries)
                RaiseQR4ErrorText(11666, "Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                                  {sortItem.ColumnNumber - 1, entries});
            // The entry holds a field number, not a position: with entries {4, 7}, ORDER BY 2
            // sorts by field 7.
            f = FResultFieldsOrder.Items[sortItem.ColumnNumber - 1];
        } else {
            TQR4IntegerArray found(0, 4, 64);
            if (FieldExists(sortItem.ColumnName, sortItem.TableName, !FIsAOGroupBy, &found, false) == 0)
                RaiseQR4ErrorText(30195, "Column '%s' from ORDER BY clause not found", {sortItem.ColumnName});
            // When the name matches several fields, the first one found decides.
            f = found.Items[0];
        }
        const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
        std::string name = ResultName(f);
        // A plain column read from another dataset is ordered by its name in that dataset, not by
        // its alias, so that the name can be looked up among the source's own indexes.
        if (!link.IsExpression && link.Dataset != nullptr && link.Dataset != FResultDataset.get())
            name = link.Dataset->AdvFieldDefs().GetFieldDef(link.FieldNo)->Name;
        // A sort column outside the select list must still be written to the result table to be
        // indexed. It goes behind the selected columns, and FinishMaterialization projects it away
        // again.
        if (!FResultFieldsOrder.IsValueExists(f)) {
            FFieldLinks[static_cast<size_t>(f)].IsHidden = false;
            AppendResultField(f);
        }
        names.push_back(name);
        if (sortItem.Descending) desc.push_back(name);
        if (sortItem.CaseInsensitive) caseIns.push_back(name);
        numbers.push_back(f);
    }
    SetIndex(Join(names), Join(desc), Join(caseIns), "", true);
    FOrderFieldNumbers = numbers;
}

// Asks for an index on the result without making it the reading order. It gives way to an ordering
// that is already set, and a false return leaves the operator unchanged, because the fields are
// checked in full before the first of them is altered.
bool TQR4AO::RequestResultIndex(const std::vector<int32_t>& FieldNos) {
    if (FHasOrderingLists || !FResultIndexName.empty() || FieldNos.empty()) return false;
    std::vector<std::string> names;
    for (const int32_t f : FieldNos) {
        if (f < 0 || f >= FieldCount()) return false;
        const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
        std::string name = ResultName(f);
        if (!link.IsExpression && link.Dataset != nullptr && link.Dataset != FResultDataset.get())
            name = link.Dataset->AdvFieldDefs().GetFieldDef(link.FieldNo)->Name;
        // The names travel as one text joined by ";", so a name that holds a separator would be
        // parsed as two fields.
        if (name.find_first_of(";,") != std::string::npos) return false;
        names.push_back(std::move(name));
    }
    for (const int32_t f : FieldNos) FFieldLinks[static_cast<size_t>(f)].IsHidden = false;
    // The final false keeps FinishMaterialization from selecting the index: it is built and kept
    // up, but the rows are not read through it.
    SetIndex(Join(names), "", "", "", false);
    FOrderFieldNumbers = FieldNos;
    return true;
}

// Replaces the present ordering with an ascending, case-sensitive one over the fields that are not
// hidden, in field order.
void TQR4AO::ApplyOrderingByAllFields() {
    DropOrderingLists();
    std::vector<std::string> names;
    std::vector<int32_t> numbers;
    for (int32_t f = 0; f < FieldCount(); ++f) {
        if (FFieldLinks[static_cast<size_t>(f)].IsHidden) continue;
        names.push_back(FFieldLinks[static_cast<size_t>(f)].FieldName);
        numbers.push_back(f);
    }
    SetIndex(Join(names), "", "", "", true);
    FOrderFieldNumbers = numbers;
}

// ---- Materialization ----------------------------------------------------------------------------

void TQR4AO::Materialize() {
    // A second call does nothing, so callers may ask for the result repeatedly. The steps depend
    // on their order: the preparation decides where TOP is applied and whether the named table is
    // filled directly, and the creation of the table reads both decisions.
    if (FIsMaterialized) return;
    try {
        PrepareMaterialization();
        CreateResultTable();
        try {
            FillResultTable();
        } catch (...) {
            // A named table made by this execution goes when filling it fails.
            if (FCreatedNamedTable) {
                // The mark is cleared first and errors of the clean-up are swallowed, so the
                // caller gets the error that stopped the filling and not one from closing or
                // deleting the table.
                FCreatedNamedTable = false;
                try {
                    auto* table = dynamic_cast<TQR4Table*>(FResultDataset.get());
                    if (table != nullptr) {
                        table->Close();
                        table->DeleteTable();
                    }
                } catch (...) {
                }
                FResultDataset.reset();
            }
            throw;
        }
        // The state for later runs is saved once, and before FinishMaterialization projects or
        // replaces the result dataset and calls Release.
        if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
        FinishMaterialization();
    } catch (...) {
        FreeMaterializationData();
        throw;
    }
    FreeMaterializationData();
}

// Sets up what one run needs: the value buffers, the result columns, the duplicate test and the
// place where TOP is applied. FreeMaterializationData drops the buffers again.
void TQR4AO::PrepareMaterialization() {
    if (FDistinctApplied)
        FDistinctAlgorithm = adaByRecordHash;
    else
        FFieldValue = std::make_unique<TQR4Variant>(bftUnknown);
    // Without a counted select list, the visible fields become the result columns in field order.
    if (FResultFieldCount == 0) {
        FResultFieldsOrder.SetSize(0);
        for (int32_t f = 0; f < FieldCount(); ++f)
            if (!FFieldLinks[static_cast<size_t>(f)].IsHidden) AppendResultField(f);
    }
    if (FDistinctAlgorithm != adaNone) {
        // DISTINCT needs a whole row in hand before it can decide, so each result column gets its
        // own value. The ordering columns get one too, since OfferRow writes the row from these
        // values.
        FDistinctFieldValues.clear();
        for (int32_t i = 0; i < FResultFieldsOrder.ItemCount; ++i)
            FDistinctFieldValues.push_back(std::make_unique<TQR4Variant>(bftUnknown));
        // Kept rows are read back from the result table, by the record id kept beside
        // their hash.
        // Only the visible columns take part; ordering columns beyond them do not.
        const int32_t compared = FResultFieldCount > 0 ? FResultFieldCount : FResultFieldsOrder.ItemCount;
        FRecordComparison = std::make_unique<TQR4RecordComparison>(
            compared, [this](uint64_t Id, TQR4KeptValues& Values) {
                std::vector<int32_t> fields(Values.size());
                // The compared columns stand first in the result table, so value i is read from
                // column i.
                for (size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<int32_t>(i);
                ReadKeptRecord(*FResultDataset, Id, fields, Values);
            });
    }
    FTopApplied = IsTopSet();
    // The rows before TOP's first one are kept for the duplicate test too, so with an
    // offset they go into the result table and the TOP rows are copied out of it.
    if (FTopApplied) FTopInside = !FHasOrderingLists && !(FDistinctAlgorithm == adaByRecordHash && FFirstRowNo > 1);
    // A named table cannot take its rows directly when they must first be ordered or cut by a
    // later TOP. The rows then go to a temporary table, and CopyTopRows makes the named one from
    // it.
    FApplyTopWillCopyToResultTable =
        !FResultTableName.empty() && ((FTopApplied && !FTopInside) || FHasOrderingLists);
    // The counters steer TOP, so they must start from zero in every run.
    FRowsRead = 0;
    FRowsWritten = 0;
    FRowsCounted = 0;
}

// Defines the result table from the field links, with column i standing for entry i of
// FResultFieldsOrder. OfferRow writes by that position, so the two must stay in step.
void TQR4AO::CreateResultTable() {
    auto table = std::make_unique<TQR4Table>(nullptr);
    table->AdvFieldDefs().Clear();
    table->IndexDefs().Clear();
    table->ForeignKeyDefs().Clear();
    std::vector<std::string> columnNames;
    for (int32_t i = 0; i < FResultFieldsOrder.ItemCount; ++i) {
        const int32_t f = FResultFieldsOrder.Items[i];
        TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
        const std::string base = ResultName(f);
        std::string name = base;
        const auto taken = [&](const std::string& candidate) {
            const std::string upper = Upper(candidate);
            for (const std::string& earlier : columnNames)
                if (Upper(earlier) == upper) return true;
            return false;
        };
        // The number is raised until the name is free: three columns called Name become Name,
        // Name_1 and Name_2. The test covers only the columns before this one.
        for (int32_t n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
        // The column's name is the field's result name from here on, for the ordering and
        // the projection alike.
        if (name != base) link.DisplayName = name;
        columnNames.push_back(name);
        TQR4AdvancedFieldType type = link.FieldType;
        // Going to the base type and back gives the plain type behind an autoincrement one, as the
        // column only holds values copied from the source.
        if (IsAutoincFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
        TQR4AdvFieldDef* def = table->AdvFieldDefs().Add(name, type, link.FieldSize);
        def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = link.BLOBCompressionMode;
        if (link.BLOBBlockSize > 0) def->BlobBlockSize = link.BLOBBlockSize;
    }
    const bool named = !FResultTableName.empty() && !FApplyTopWillCopyToResultTable;
    if (named) {
        table->SetInMemory(FResultInMemory);
        table->SetDatabaseName(FResultDatabaseName);
        table->SetTableName(FResultTableName);
    } else {
        table->SetTemporary(true);
    }
    if (FHasOrderingLists) {
        std::vector<std::string> fields, desc, caseIns;
        for (size_t k = 0; k < FResultIndexFieldsList.size(); ++k) {
            std::string name = FResultIndexFieldsList[k];
            // The ordering name may be the source's own, so the real column name is fetched
            // through the field number. If the field stands at entry 2, the index uses
            // columnNames[2].
            if (k < FOrderFieldNumbers.size() && FOrderFieldNumbers[k] >= 0) {
                const int32_t entry = FResultFieldsOrder.IndexOf(FOrderFieldNumbers[k]);
                if (entry >= 0) name = columnNames[static_cast<size_t>(entry)];
            }
            fields.push_back(name);
            if (FResultIndexAscDescFieldsList[k] == "DESC") desc.push_back(name);
            if (FResultIndexCaseInsFieldsList[k] == "NO_CASE") caseIns.push_back(name);
        }
        // The index is the only one defined here, and FinishMaterialization counts on that when it
        // selects it.
        std::string indexName = MakeUniqueName("TEMPORARY_TABLE_INDEX_");
        platform::TIndexDef* index = table->IndexDefs().Add(platform::AnsiToWide(indexName),
                                                            platform::AnsiToWide(Join(fields)), {});
        index->SetDescFields(platform::AnsiToWide(Join(desc)));
        index->SetCaseInsFields(platform::AnsiToWide(Join(caseIns)));
    }
    table->CreateTable();
    // Set only after CreateTable has succeeded, so a failed creation never marks a table for
    // deletion by Materialize.
    FCreatedNamedTable = named;
    FResultDataset = std::move(table);
    FResultDataset->Open();
}

void TQR4AO::FillResultTable() {
    // TOP with ORDER BY keeps only its best rows when equal keys cannot decide them;
    // otherwise the input is read (again) and every row goes in.
    const int64_t best = BestRowsCapacity();
    // A negative capacity means that the best-rows way does not apply to this statement.
    if (best >= 0) {
        if (FillBestRows(best)) return;
        // FillBestRows gave up, so the counts of its attempt must not run on into the full pass.
        FRowsRead = 0;
        FRowsWritten = 0;
    }
    // TOP without ordering stops at its last row: the row after it is never read.
    const auto full = [this] { return FTopInside && FTopRowCount >= 0 && FRowsWritten >= FTopRowCount; };
    // Asked before First(), so TOP 0 reads no row at all.
    if (full()) return;
    First();
    while (!ReadEof()) {
        // Counts the rows read before the filter, while FRowsWritten counts only those that
        // reached the table.
        ++FRowsRead;
        if (FilterAccepts()) OfferRow();
        if (full()) break;
        Next();
    }
}

// Takes one row that passed the filter through DISTINCT, then TOP, then into the table. Duplicates
// leave before TOP counts, so they use up no row number.
void TQR4AO::OfferRow() {
    TQR4DataSet& result = *FResultDataset;
    const int32_t entries = FResultFieldsOrder.ItemCount;
    if (FDistinctAlgorithm == adaByRecordHash) {
        const int32_t compared = FResultFieldCount > 0 ? FResultFieldCount : entries;
        for (int32_t i = 0; i < entries; ++i) {
            // All columns are read, as all of them will be written, but only the compared ones
            // enter the hash. Two rows that differ just in an added ordering column are therefore
            // duplicates.
            GetFieldValue(*FDistinctFieldValues[static_cast<size_t>(i)], FResultFieldsOrder.Items[i], true, true);
            if (i < compared) {
                const TQR4AdvancedFieldType type = result.AdvFieldDefs().GetFieldDef(i)->DataType;
                FRecordComparison->AddFieldHash(*FDistinctFieldValues[static_cast<size_t>(i)], i,
                                                AdvancedToBaseFieldType(type));
            }
        }
        FRecordComparison->CalculateRecordHash();
        if (FRecordComparison->ContainsRecord()) return;
    }
    if (FTopInside && FFirstRowNo >= 0) {
        ++FRowsCounted;
        // With a first row number of 3, the rows counted 1 and 2 are left out and the third is
        // written.
        if (FRowsCounted < FFirstRowNo) return;
    }
    result.Append();
    try {
        for (int32_t i = 0; i < entries; ++i) {
            TQR4Variant* value = FDistinctAlgorithm == adaByRecordHash ? FDistinctFieldValues[static_cast<size_t>(i)].get()
                                                                       : FFieldValue.get();
            if (FDistinctAlgorithm != adaByRecordHash) GetFieldValue(*value, FResultFieldsOrder.Items[i], true, true);
            result.SetFieldValue(*value, i, false);
            // The value is used again for the next column or row, so it is emptied to carry
            // nothing over.
            value->SetNull();
        }
        result.Post();
    } catch (...) {
        // Cancel takes the half-filled record back. An error of its own is dropped in favour of
        // the one that brought us here.
        try {
            result.Cancel();
        } catch (...) {
        }
        throw;
    }
    // Only after Post does the row have a record id under which the comparison can read it back.
    if (FDistinctAlgorithm == adaByRecordHash) FRecordComparison->AppendRecord(CurrentKeptRecordID(result));
    ++FRowsWritten;
}

// The order matters: the index is selected first so that CopyTopRows reads in ORDER BY order, and
// the projection comes before the copy so that added sort columns do not reach the final table.
void TQR4AO::FinishMaterialization() {
    auto* table = dynamic_cast<TQR4Table*>(FResultDataset.get());
    if (FHasOrderingLists && FActivateIndexAfterMaterialize && table != nullptr) {
        const int count = table->IndexDefs().Count();
        if (count != 1) RaiseQR4ErrorText(11385, "Invalid index count = %d", {count});
        table->SetIndexName(platform::WideToAnsi(table->IndexDefs().Items(0)->Name()));
    }
    const int32_t entries = FResultFieldsOrder.ItemCount;
    if (FResultFieldCount > 0 && FResultFieldCount < entries) {
        std::vector<std::string> names;
        // These names match the table's columns, because CreateResultTable stored each changed
        // name in the link.
        for (int32_t i = 0; i < FResultFieldCount; ++i) names.push_back(ResultName(FResultFieldsOrder.Items[i]));
        std::vector<std::string> aliases = names;
        FResultDataset->ApplyProjection(&names, &aliases);
    }
    // A named table with ordering but no TOP is copied whole: rows 1 to the record count are taken
    // as if TOP had asked for them.
    if (FApplyTopWillCopyToResultTable && !FTopApplied) {
        FFirstRowNo = 1;
        FTopRowCount = FResultDataset->RecordCount();
        CopyTopRows();
    } else if (FTopApplied && !FTopInside) {
        CopyTopRows();
    }
    FIsMaterialized = true;
    Release(FResultFieldCount == 0, false);
}

// Copies the wanted range of rows, in the current reading order, to a new table that then takes
// the place of the result. Only the visible columns go along.
void TQR4AO::CopyTopRows() {
    TQR4DataSet& source = *FResultDataset;
    const int32_t visible = FResultFieldCount > 0 ? FResultFieldCount : source.AdvFieldDefs().Count();
    auto table = std::make_unique<TQR4Table>(nullptr);
    table->AdvFieldDefs().Clear();
    for (int32_t i = 0; i < visible; ++i) {
        const TQR4AdvFieldDef* from = source.AdvFieldDefs().GetFieldDef(i);
        table->AdvFieldDefs().Add(from->Name, from->DataType, from->Size)->Assign(*from);
    }
    const bool named = FApplyTopWillCopyToResultTable;
    if (named) {
        table->SetInMemory(FResultInMemory);
        table->SetDatabaseName(FResultDatabaseName);
        table->SetTableName(FResultTableName);
    } else {
        table->SetTemporary(true);
    }
    // Stands outside the try block, so when creation fails the clean-up below does not delete a
    // table that was there before.
    table->CreateTable();
    try {
        table->Open();
        source.First();
        int64_t rowNo = 1, copied = 0;
        TQR4Variant value(bftUnknown);
        // A negative row count means no limit. With first row 3 and count 2, rows 1 and 2 are
        // passed over, 3 and 4 are copied, and the loop ends without testing row 5.
        while (!source.Eof() && (FTopRowCount < 0 || copied < FTopRowCount)) {
            if (rowNo >= FFirstRowNo) {
                table->Append();
                for (int32_t i = 0; i < visible; ++i) {
                    source.GetFieldValue(value, i, false, true);
                    table->SetFieldValue(value, i, false);
                    value.SetNull();
                }
                table->Post();
                ++copied;
            }
            ++rowNo;
            source.Next();
        }
    } catch (...) {
        try {
            table->Close();
            if (named) table->DeleteTable();
        } catch (...) {
        }
        throw;
    }
    FResultDataset->Close();
    // The source is given up only after the copy is complete. The reference taken at the top must
    // not be used after this assignment.
    FResultDataset = std::move(table);
}

// Runs after success and failure alike. The row comparison reads back from the result dataset, so
// it must not outlive the run.
void TQR4AO::FreeMaterializationData() {
    FFieldValue.reset();
    FDistinctFieldValues.clear();
    FRecordComparison.reset();
}

}  // namespace qr4
