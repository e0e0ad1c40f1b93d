// TOP with ORDER BY without INTO: only the rows that can still be among the first
// (TOP's count plus the rows before its first one) are kept while the input is read,
// compared by the very key the result table's ordering index builds from them, and only
// those go into the result table. The rest of the materialization is the same as when
// every row goes in.
//
// The ordering index places equal keys by the shape of its tree, not by arrival, so the
// selection cannot tell which of several equal rows the index would put first. It
// gives up when rows with equal keys could decide the answer: two kept rows with equal
// keys, or a row left out whose key equals the last kept one's. Then the input is read
// again and every row goes into the result table, as without the selection.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/query/QR4AO.h"
#include "qr4/storage/tables/QR4BTreeKeys.h"

namespace qr4 {

namespace {

// The most rows the selection keeps; a larger TOP orders every row through the index.
constexpr int64_t MaxBestRows = 10000;

using TRowValues = std::vector<std::unique_ptr<TQR4Variant>>;

TRowValues NewRowValues(int32_t Count) {
    TRowValues values;
    for (int32_t i = 0; i < Count; ++i) values.push_back(std::make_unique<TQR4Variant>(bftUnknown));
    return values;
}

// The best Capacity rows by their ordering keys, in a heap whose top is the worst kept.
class TQR4BestRows {
public:
    TQR4BestRows(const TQR4BTreeKeyRef& Keys, int64_t Capacity) : FKeys(Keys), FCapacity(Capacity) {}

    // Offers a row with its key; the values are taken when the row is kept (the caller's
    // vector then holds another row's spent values).
    void Offer(std::vector<uint8_t>& Key, TRowValues& Values) {
        if (FCapacity <= 0) return;
        if (static_cast<int64_t>(FRows.size()) < FCapacity) {
            FRows.push_back({std::move(Key), std::move(Values)});
            std::push_heap(FRows.begin(), FRows.end(), Less());
            Key.resize(static_cast<size_t>(FKeys.KeySize()));
            Values = NewRowValues(static_cast<int32_t>(FRows.back().Values.size()));
            return;
        }
        const int32_t order = FKeys.CompareKeys(Key.data(), FRows.front().Key.data());
        if (order > 0) return;
        if (order == 0) {
            KeepTie(Key);
            return;
        }
        std::pop_heap(FRows.begin(), FRows.end(), Less());
        std::swap(FRows.back().Key, Key);
        std::swap(FRows.back().Values, Values);
        std::push_heap(FRows.begin(), FRows.end(), Less());
        if (FKeys.CompareKeys(Key.data(), FRows.front().Key.data()) == 0) KeepTie(Key);
    }

    // The kept rows in key order; false when equal keys decide which rows or which order:
    // two kept rows with equal keys, or a row left out whose key equals the last kept
    // one's. A row left out was never better than the last kept row of its time, and that
    // row only gets better, so only the latest such tie can equal the last kept row.
    bool Sort() {
        std::sort_heap(FRows.begin(), FRows.end(), Less());
        if (FTied && !FRows.empty() && FKeys.CompareKeys(FTieKey.data(), FRows.back().Key.data()) == 0) return false;
        for (size_t i = 1; i < FRows.size(); ++i)
            if (FKeys.CompareKeys(FRows[i - 1].Key.data(), FRows[i].Key.data()) == 0) return false;
        return true;
    }

    template <class Fn>
    void ForEach(Fn&& Write) {
        for (auto& row : FRows) Write(row.Values);
    }

private:
    struct TRow {
        std::vector<uint8_t> Key;
        TRowValues Values;
    };
    struct TLess {
        const TQR4BTreeKeyRef* Keys;
        bool operator()(const TRow& A, const TRow& B) const { return Keys->CompareKeys(A.Key.data(), B.Key.data()) < 0; }
    };
    TLess Less() const { return TLess{&FKeys}; }

    // A row left out with the key of the last kept row of its time.
    void KeepTie(const std::vector<uint8_t>& Key) {
        FTieKey = Key;
        FTied = true;
    }

    const TQR4BTreeKeyRef& FKeys;
    int64_t FCapacity;
    std::vector<TRow> FRows;
    std::vector<uint8_t> FTieKey;
    bool FTied = false;
};

// A record buffer of the cursor, freed with its owner.
class TQR4ScratchRecord {
public:
    explicit TQR4ScratchRecord(TQR4Cursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {}
    ~TQR4ScratchRecord() {
        if (FBuffer != nullptr) FCursor.FreeRecordBuffer(FBuffer);
    }
    TQR4ScratchRecord(const TQR4ScratchRecord&) = delete;
    TQR4ScratchRecord& operator=(const TQR4ScratchRecord&) = delete;
    uint8_t* Data() const { return FBuffer; }

private:
    TQR4Cursor& FCursor;
    uint8_t* FBuffer;
};

bool GiveUp() {
    ++TQR4AO::BestRowsStatistics().GaveUp;
    return false;
}

}  // namespace

TQR4AO::TBestRowsStatistics& TQR4AO::BestRowsStatistics() {
    thread_local TBestRowsStatistics statistics;
    return statistics;
}

int64_t TQR4AO::BestRowsCapacity() const {
    if (!BestRowsStatistics().Enabled) return -1;
    if (!FHasOrderingLists || !FActivateIndexAfterMaterialize || !FResultIndexName.empty()) return -1;
    if (!FTopApplied || FTopInside || FTopRowCount < 0 || !FResultTableName.empty()) return -1;
    if (FDistinctAlgorithm != adaNone || FResultDataset == nullptr) return -1;
    const int64_t before = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
    if (FTopRowCount > MaxBestRows || before > MaxBestRows - FTopRowCount) return -1;
    auto* cursor = dynamic_cast<TQR4LocalCursor*>(FResultDataset->Handle());
    if (cursor == nullptr || cursor->TableData() == nullptr || cursor->IndexDefs() == nullptr ||
        cursor->IndexDefs()->Count() != 1)
        return -1;
    const TQR4AdvFieldDefs& defs = FResultDataset->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBAdvancedFieldType(defs.GetFieldDef(i)->DataType)) return -1;
    return FTopRowCount + before;
}

bool TQR4AO::FillBestRows(int64_t Capacity) {
    auto* cursor = dynamic_cast<TQR4LocalCursor*>(FResultDataset->Handle());
    TQR4BTreeKeyRef keys;
    keys.Assign(*cursor->IndexDefs()->GetIndexDef(0), cursor->TableData());
    const int32_t entries = FResultFieldsOrder.ItemCount;
    TQR4BestRows best(keys, Capacity);
    TQR4ScratchRecord record(*cursor);
    std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()));
    TRowValues values = NewRowValues(entries);
    for (First(); !ReadEof(); Next()) {
        ++FRowsRead;
        if (!FilterAccepts()) continue;
        for (int32_t i = 0; i < entries; ++i) {
            TQR4Variant& value = *values[static_cast<size_t>(i)];
            value.SetNull();
            GetFieldValue(value, FResultFieldsOrder.Items[i], true, true);
            cursor->SetFieldValue(value, i, false, record.Data());
        }
        std::fill(key.begin(), key.end(), uint8_t{0});
        keys.MakeKeyFromRecordBuffer(record.Data(), key.data());
        best.Offer(key, values);
    }
    if (!best.Sort()) return GiveUp();
    ++BestRowsStatistics().Kept;
    TQR4DataSet& result = *FResultDataset;
    best.ForEach([&](TRowValues& Row) {
        result.Append();
        try {
            for (int32_t i = 0; i < entries; ++i) result.SetFieldValue(*Row[static_cast<size_t>(i)], i, false);
            result.Post();
        } catch (...) {
            try {
                result.Cancel();
            } catch (...) {
            }
            throw;
        }
        ++FRowsWritten;
    });
    return true;
}

}  // namespace qr4
