#pragma once
// A disk table keyed by one integer field K with the primary index PK on it, whose
// records are written and read through the table's own insert, delete and navigation
// paths: every change inside a transaction of the cursor's session, every read under
// the table's lock. Header-only: the tests and their second process both use it.

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace tables_test {

// The field K (bftSignedInt32).
inline std::unique_ptr<qrd::TQRDFieldDefs> KeyField() { return MakeFields({{u"K", qrd::bftSignedInt32, 0}}); }

// The primary index PK on K.
inline std::unique_ptr<qrd::TQRDIndexDefs> PrimaryKeyOnK() {
    auto indexes = std::make_unique<qrd::TQRDIndexDefs>();
    qrd::TQRDIndexDef* index = indexes->AddCreated();
    index->SetName(u"PK");
    index->Primary = true;
    index->Unique = true;
    index->SetColumnCount(1);
    index->Columns(0).SetFieldName(u"K");
    return indexes;
}

// A cursor on a keyed table, open and in the order of PK.
class KeyedCursor {
public:
    KeyedCursor(qrd::TQRDDatabaseData* Database, qrd::TQRDBaseSession* Session, const std::u16string& TableName)
        : FCursor(Database, Session, TableName) {
        FCursor.Open();
        FCursor.SetIndexName(u"PK");
        if (FCursor.IndexID() == -1) throw std::runtime_error("the table has no index PK");
    }

    // The records in the order of PK: their keys and ids.
    std::vector<std::pair<int32_t, qrd::TQRDRecordID>> Scan() {
        std::vector<std::pair<int32_t, qrd::TQRDRecordID>> records;
        FCursor.FirstPosition = true;
        FCursor.LastPosition = false;
        qrd::TQRDGetRecordResult result = qrd::grrOK;
        while ((result = Table()->GetRecordBuffer(&FCursor, qrd::grmNext)) == qrd::grrOK)
            records.emplace_back(Key(), FCursor.CurrentRecordID);
        if (result != qrd::grrEOF) throw std::runtime_error("the scan in key order failed");
        return records;
    }
    std::vector<int32_t> Keys() {
        std::vector<int32_t> keys;
        for (const auto& record : Scan()) keys.push_back(record.first);
        return keys;
    }

    // Inserts the keys in one transaction and commits it.
    void Insert(const std::vector<int32_t>& Keys) {
        InTransaction([&] {
            for (int32_t key : Keys) {
                SetRecord(key);
                if (!Table()->InsertRecord(&FCursor)) throw std::runtime_error("an insert was refused");
            }
        });
    }
    // Deletes the records whose keys Pick selects in one transaction, commits it, and
    // answers how many went.
    int32_t Delete(const std::function<bool(int32_t)>& Pick) {
        int32_t deleted = 0;
        const auto records = Scan();
        InTransaction([&] {
            for (const auto& [key, id] : records) {
                if (!Pick(key)) continue;
                FCursor.CurrentRecordID = id;
                FCursor.FirstPosition = false;
                FCursor.LastPosition = false;
                if (Table()->GetRecordBuffer(&FCursor, qrd::grmCurrent) != qrd::grrOK || Key() != key)
                    throw std::runtime_error("a record to delete cannot be read");
                if (!Table()->DeleteRecord(&FCursor)) throw std::runtime_error("a delete was refused");
                ++deleted;
            }
        });
        return deleted;
    }

    // Checks the whole tree of PK under the table's lock.
    void CheckIndex() {
        WithIndex([](qrd::TQRDBTreeIndex& Index, int32_t SessionID) { Index.CheckIntegrity(SessionID); });
    }
    // The levels of PK's tree from the root to the leaves, read under the table's lock.
    int32_t IndexHeight() {
        int32_t height = 0;
        WithIndex([&](qrd::TQRDBTreeIndex& Index, int32_t SessionID) {
            qrd::TQRDKeyPath path;
            height = Index.GoToFirstPosition(SessionID, path) ? path.Count : 1;
        });
        return height;
    }

    qrd::TQRDDiskTableData* Table() const { return FCursor.OpenTable(); }

private:
    template <class F>
    void WithIndex(F&& Work) {
        qrd::TQRDDiskTableData* table = Table();
        qrd::TQRDBaseSession* session = FCursor.Session();
        table->LockTable(false, session, 11894, true);
        try {
            Work(*static_cast<qrd::TQRDBTreeIndex*>(table->IndexManager()->OpenIndex(FCursor.IndexID())),
                 session->SessionID());
        } catch (...) {
            table->UnlockTable(false, session, true);
            throw;
        }
        table->UnlockTable(false, session, true);
    }
    template <class F>
    void InTransaction(F&& Work) {
        qrd::TQRDBaseSession* session = FCursor.Session();
        session->StartTransaction();
        try {
            Work();
        } catch (...) {
            session->Rollback();
            throw;
        }
        session->Commit(true);
    }
    int32_t KeyOffset() const { return Table()->FieldManager()->FieldDefs()->FieldDef(0)->MemoryOffset; }
    int32_t Key() const {
        int32_t key = 0;
        std::memcpy(&key, FCursor.CurrentRecordBuffer() + KeyOffset(), sizeof key);
        return key;
    }
    // The cursor's record: K not NULL, holding Key.
    void SetRecord(int32_t Key) {
        uint8_t* buffer = FCursor.CurrentRecordBuffer();
        std::memset(buffer, 0, static_cast<size_t>(Table()->FieldManager()->FieldDefs()->GetMemoryRecordBufferSize()));
        std::memcpy(buffer + KeyOffset(), &Key, sizeof Key);
    }

    DiskCursor FCursor;
};

}  // namespace tables_test
