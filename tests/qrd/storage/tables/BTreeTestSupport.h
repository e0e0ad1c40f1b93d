#pragma once
// A B-tree index over a table-data double in memory pages: the table's fields, one
// index definition over some of them, a cursor double whose record the test fills,
// and readers of the tree's leaves. Header-only, so the tests of the layers above can
// reuse it.

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/tables/QRDBTree.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd::btree_test {

struct TColumn {
    std::u16string Field;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// One leaf entry as the tree holds it.
struct TLeafEntry {
    std::vector<uint8_t> Key;
    TQRDRecordID RecordID;
};

class TBTreeFixture {
public:
    TBTreeFixture(const std::vector<core_test::TFieldSpec>& Fields, const std::vector<TColumn>& Columns,
                  bool Unique = false, bool Primary = false)
        : Db("MEMORY", true, false) {
        Db.SetPageManager(&Pages);
        Table = std::make_unique<core_test::TManagedTableData>(&Db, u"T");
        Table->UseManagers(Fields);
        Def.SetName(u"IX");
        Def.Unique = Unique;
        Def.Primary = Primary;
        Def.SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) {
            TQRDIndexColumn& column = Def.Columns(static_cast<int32_t>(i));
            column.SetFieldName(Columns[i].Field);
            column.Descending = Columns[i].Descending;
            column.CaseInsensitive = Columns[i].CaseInsensitive;
        }
        Index = std::make_unique<TQRDBTreeIndex>(Table->IndexManager());
        Index->OpenIndex(Def);
        Record = std::make_unique<core_test::TRecord>(Table->Fields());
        Cursor.SetCurrentRecordBuffer(Record->Data());
        Table->Cache()->SetPageOperationHook([this](TQRDCachePageOperation Operation, int32_t) {
            if (Operation == TQRDCachePageOperation::GetPage) ++PageGets;
        });
    }
    ~TBTreeFixture() {
        Index.reset();
        Table.reset();
    }
    TBTreeFixture(const TBTreeFixture&) = delete;
    TBTreeFixture& operator=(const TBTreeFixture&) = delete;

    // Inserts the key of the fixture's record under the given record id.
    void Insert(const TQRDRecordID& RecordID) {
        Cursor.CurrentRecordID = RecordID;
        Index->InsertRecord(&Cursor);
        Index->ClearIndexCache(-1);
    }
    void Delete(const TQRDRecordID& RecordID) {
        Cursor.CurrentRecordID = RecordID;
        Index->DeleteRecord(&Cursor);
        Index->ClearIndexCache(-1);
    }
    // An integer key in field 0.
    void InsertInt(int64_t Value, const TQRDRecordID& RecordID) {
        Record->SetInt(0, Value);
        Insert(RecordID);
    }
    void DeleteInt(int64_t Value, const TQRDRecordID& RecordID) {
        Record->SetInt(0, Value);
        Delete(RecordID);
    }

    // Every leaf entry from the first leaf along the right links.
    std::vector<TLeafEntry> Leaves() {
        std::vector<TLeafEntry> result;
        TQRDKeyPath path;
        if (!Index->GoToFirstPosition(Session, path)) return result;
        int32_t pageNo = path.Item(path.Count - 1).PageNo;
        while (pageNo != -1) {
            TQRDBTreePage leaf = Index->GetBTreePage(Session, pageNo, Index->KeyRef().PartCount());
            for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
                const uint8_t* key = leaf.GetPKey(i);
                result.push_back({std::vector<uint8_t>(key, key + leaf.KeyPrefixSize()),
                                  ReadQRDRecordID(leaf.GetPReference(i))});
            }
            pageNo = leaf.RightPageNo();
        }
        return result;
    }
    // The integer of a signed 32-bit key part at the start of a key.
    static int32_t IntOf(const std::vector<uint8_t>& Key) {
        return static_cast<int32_t>(Key[1] | (Key[2] << 8) | (Key[3] << 16) | (static_cast<uint32_t>(Key[4]) << 24));
    }
    // The number of levels from the root to the leaves.
    int32_t Height() {
        TQRDKeyPath path;
        if (!Index->GoToFirstPosition(Session, path)) return Index->RootPageNo() == -1 ? 0 : 1;
        return path.Count;
    }
    // A scan condition over the fixture's key record.
    struct TCondition {
        TCondition(TBTreeFixture& F, TQRDSearchCondition Condition, int32_t FieldCount = 1)
            : Key(F.Table->Fields()) {
            Scan.Condition = Condition;
            Scan.KeyFieldCount = FieldCount;
            Scan.KeyRecordBuffer = Key.Data();
        }
        core_test::TRecord Key;
        TQRDScanSearchCondition Scan;
    };

    // A FindRecord scan from start to end: the record ids in order.
    std::vector<TQRDRecordID> Scan(const TQRDScanSearchCondition* Start, const TQRDScanSearchCondition* End,
                                   bool Forward) {
        std::vector<TQRDRecordID> result;
        std::unique_ptr<TQRDIndexSearchInfo> info(Index->CreateSearchInfo());
        TQRDRecordID id;
        bool restart = true;
        std::vector<uint8_t> buffer(static_cast<size_t>(Table->Fields().GetMemoryRecordBufferSize()), 0);
        while (Index->FindRecord(Session, restart, Forward, Start, End, buffer.data(), id, info.get())) {
            result.push_back(id);
            restart = false;
        }
        return result;
    }

    TQRDMemoryPageManager Pages;
    core_test::TDatabaseDataDouble Db;
    std::unique_ptr<core_test::TManagedTableData> Table;
    TQRDIndexDef Def;
    std::unique_ptr<TQRDBTreeIndex> Index;
    std::unique_ptr<core_test::TRecord> Record;
    core_test::TCursorDouble Cursor;
    int32_t Session = 0;
    // Counted by the cache's hook on every thread that reads the index.
    std::atomic<int64_t> PageGets{0};
};

}  // namespace qrd::btree_test
