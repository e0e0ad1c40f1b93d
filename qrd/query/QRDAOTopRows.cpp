// TOP with ORDER BY, bounded: instead of writing every row into the indexed result table
// and copying the first ones out of it, the fill keeps only the best rows seen so far (a
// heap of record buffers of the result table, ordered by the result index's own key
// comparison) and writes just those, in the order they were read. The result index then
// orders them as it would have among all rows, and the TOP rows are copied as before.
//
// Used only where the answer cannot differ: the ORDER BY key is unique among the rows
// (equal keys would come out in an order that depends on every row the index took).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "qrd/components/QRDDataSet.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDAO.h"

namespace qrd {

namespace {

std::atomic<bool> TopRowSelectionOn{true};
std::atomic<int64_t> TopRowSelectionCount{0};

// Bounds on what the selection holds; past them the full sort runs.
constexpr int64_t MaxTopRowsKept = 100000;
constexpr int64_t MaxTopRowBytesKept = 16 * 1024 * 1024;

TQRDLocalCursor* ResultCursorOf(TQRDDataSet* Result) {
    return Result != nullptr ? dynamic_cast<TQRDLocalCursor*>(Result->Handle()) : nullptr;
}

// The definition of the result table's only index; nil when it has not exactly one.
const TQRDIndexDef* ResultIndexDef(TQRDLocalCursor& Cursor) {
    TQRDTableData* data = Cursor.TableData();
    TQRDBaseIndexManager* manager = data != nullptr ? data->IndexManager() : nullptr;
    TQRDIndexDefs* defs = manager != nullptr ? manager->IndexDefs() : nullptr;
    if (defs == nullptr || defs->Count() != 1) return nullptr;
    return dynamic_cast<const TQRDIndexDef*>(defs->Items(0));
}

// One kept row: the result table's record buffer and its place in reading order.
struct TTopRow {
    uint8_t* Buffer;
    int64_t Seq;
};

// The kept rows, the worst at the top of the heap; buffers from the engine memory.
class TTopRowHeap {
public:
    // Keys are compared through an index object of its own over the result index's
    // definition (the table's open indexes are left as they are).
    TTopRowHeap(TQRDLocalCursor& Cursor, const TQRDIndexDef& IndexDef, int64_t Limit)
        : FCursor(Cursor), FIndex(TQRDCreators::CreateIndex(Cursor.TableData()->IndexManager())),
          FColumns(IndexDef.ColumnCount()), FLimit(Limit) {
        FIndex->OpenIndex(IndexDef);
    }
    ~TTopRowHeap() {
        for (TTopRow& row : FRows) FCursor.FreeRecordBuffer(row.Buffer);
        if (FScratch != nullptr) FCursor.FreeRecordBuffer(FScratch);
    }
    TTopRowHeap(const TTopRowHeap&) = delete;
    TTopRowHeap& operator=(const TTopRowHeap&) = delete;

    // A record buffer set to all NULL, for the next row's values.
    uint8_t* Scratch() {
        if (FScratch == nullptr) FScratch = FCursor.AllocateRecordBuffer();
        std::memset(FScratch, 0, static_cast<size_t>(FCursor.RecordBufferSize()));
        FCursor.InternalInitRecord(FScratch, true);
        return FScratch;
    }

    // Offers the scratch row, read as row Seq.
    void Offer(int64_t Seq) {
        if (FLimit <= 0) return;
        const auto better = [this](const TTopRow& A, const TTopRow& B) { return Better(A, B); };
        if (static_cast<int64_t>(FRows.size()) < FLimit) {
            FRows.push_back(TTopRow{FScratch, Seq});
            FScratch = nullptr;
            std::push_heap(FRows.begin(), FRows.end(), better);
            return;
        }
        if (!Better(TTopRow{FScratch, Seq}, FRows.front())) return;
        std::pop_heap(FRows.begin(), FRows.end(), better);
        std::swap(FRows.back().Buffer, FScratch);
        FRows.back().Seq = Seq;
        std::push_heap(FRows.begin(), FRows.end(), better);
    }

    // The kept rows in reading order.
    std::vector<TTopRow>& InReadingOrder() {
        std::sort(FRows.begin(), FRows.end(), [](const TTopRow& A, const TTopRow& B) { return A.Seq < B.Seq; });
        return FRows;
    }

private:
    bool Better(const TTopRow& A, const TTopRow& B) {
        const int32_t c = FIndex->CompareRecordBuffersByIndex(A.Buffer, B.Buffer, FColumns);
        return c != 0 ? c < 0 : A.Seq < B.Seq;
    }

    TQRDLocalCursor& FCursor;
    std::unique_ptr<TQRDIndex> FIndex;
    int32_t FColumns;
    int64_t FLimit;
    std::vector<TTopRow> FRows;
    uint8_t* FScratch = nullptr;
};

}  // namespace

void TQRDAO::SetTopRowSelection(bool Enabled) { TopRowSelectionOn.store(Enabled); }

int64_t TQRDAO::TopRowSelections() { return TopRowSelectionCount.load(); }

bool TQRDAO::CanSelectTopRows() const {
    if (!TopRowSelectionOn.load() || !FTopApplied || FTopInside || FTopRowCount < 0) return false;
    if (!HasResultIndexLists() || !FResultIndexName.empty() || !FResultTableName.empty()) return false;
    if (FDistinctApplied || FDistinctAlgorithm != adaNone || FFieldValue == nullptr) return false;
    const int64_t kept = FTopRowCount + std::max<int64_t>(FFirstRowNo - 1, 0);
    if (kept > MaxTopRowsKept) return false;
    for (int32_t no : FResultFieldsOrder)
        if (IsBLOBAdvancedFieldType(FieldLink(no).FieldType)) return false;
    TQRDLocalCursor* cursor = ResultCursorOf(ResultDataset());
    if (cursor == nullptr || ResultIndexDef(*cursor) == nullptr) return false;
    if (kept * cursor->RecordBufferSize() > MaxTopRowBytesKept) return false;
    return OrderKeyIsUnique();
}

void TQRDAO::FillTopRows() {
    TQRDDataSet& result = *ResultDataset();
    TQRDLocalCursor& cursor = *ResultCursorOf(&result);
    TTopRowHeap heap(cursor, *ResultIndexDef(cursor), FTopRowCount + std::max<int64_t>(FFirstRowNo - 1, 0));
    TQRDVariant& value = *FFieldValue;
    const int32_t columns = static_cast<int32_t>(FResultFieldsOrder.size());
    int64_t seq = 0;
    // Every row's values are computed and stored as the full fill would (its errors
    // included); only the kept ones are written.
    First();
    while (!Eof()) {
        if (IsRecordAccepted()) {
            uint8_t* buffer = heap.Scratch();
            for (int32_t j = 0; j < columns; ++j) {
                GetFieldValue(value, FResultFieldsOrder[static_cast<size_t>(j)], false, true);
                cursor.SetFieldValue(value, j, false, buffer);
                value.Clear();
            }
            heap.Offer(seq++);
        }
        Next();
    }
    EndIteration();
    std::vector<TQRDVariant> values(static_cast<size_t>(columns));
    for (TTopRow& row : heap.InReadingOrder()) {
        uint8_t* const shown = cursor.CurrentRecordBuffer();
        cursor.SetCurrentRecordBuffer(row.Buffer);
        try {
            for (int32_t j = 0; j < columns; ++j) cursor.GetFieldValue(values[static_cast<size_t>(j)], j, false, true);
        } catch (...) {
            cursor.SetCurrentRecordBuffer(shown);
            throw;
        }
        cursor.SetCurrentRecordBuffer(shown);
        result.Insert();
        try {
            for (int32_t j = 0; j < columns; ++j) result.SetFieldValue(values[static_cast<size_t>(j)], j, false);
            result.Post();
        } catch (...) {
            result.Cancel();
            throw;
        }
    }
    TopRowSelectionCount.fetch_add(1);
}

}  // namespace qrd
