#pragma once
// A fixture for the disk-table tests: a fresh plain database of 4096-byte pages with two
// sessions of this process connected read-write, lock waits of 3 tries 5 ms apart, disk
// tables made through the database object, test cursors that forward their record slots
// to the table, and sessions whose transaction the test sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Transaction.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/DiskDatabaseSupport.h"
#include "tests/qr4/storage/tables/TransactionSession.h"

namespace qr4_tables_test {

using qr4::core_test::Error;
using qr4::core_test::ErrorOf;
using qr4::core_test::TTableCursor;
using CoreFields = std::vector<qr4::core_test::FieldSpec>;

class DiskTableTest : public DiskDatabaseTest {
protected:
    void SetUp() override {
        DiskDatabaseTest::SetUp();
        FilePath = Path("x.qr4");
        CreatePlain(FilePath);
        Session1 = MakeSession();
        Data = Connect(*Session1);
        Session2 = MakeSession();
        Connect(*Session2);
    }
    void TearDown() override {
        for (size_t i = Cursors.size(); i-- > 0;) CloseQuietly(CursorTables[i], Cursors[i].get());
        Cursors.clear();
        CursorTables.clear();
        Session1->Transaction.reset();
        Session2->Transaction.reset();
        try {
            Disconnect(*Session2, Data);
        } catch (...) {
        }
        try {
            Disconnect(*Session1, Data);
        } catch (...) {
        }
        DiskDatabaseTest::TearDown();
    }

    std::unique_ptr<TTransactionSession> MakeSession() {
        auto session = std::make_unique<TTransactionSession>();
        session->SetDatabaseFileName(FilePath);
        session->Options() = {1, 4096, 8, 7};
        session->LockParams() = {3, 5};
        return session;
    }

    // The disk table of that name, made through the database object when needed.
    qr4::TQR4DiskTableData* Table(const std::string& Name) {
        qr4::core_test::TCursorDouble probe({}, Name);
        return static_cast<qr4::TQR4DiskTableData*>(Data->FindOrCreateTableData(&probe));
    }

    // A cursor of a session on the table (not yet open); kept until the test ends.
    TTableCursor* NewCursor(qr4::TQR4DiskTableData* Table, const CoreFields& Fields, TSessionDouble* Session,
                            bool Exclusive = false) {
        Cursors.push_back(std::make_unique<TTableCursor>(*Table, Fields, Session));
        CursorTables.push_back(Table);
        Cursors.back()->FExclusive = Exclusive;
        return Cursors.back().get();
    }
    TTableCursor* Open(qr4::TQR4DiskTableData* Table, const CoreFields& Fields, TSessionDouble* Session,
                       bool Exclusive = false) {
        TTableCursor* cursor = NewCursor(Table, Fields, Session, Exclusive);
        Table->OpenTable(cursor);
        return cursor;
    }
    static void CloseQuietly(qr4::TQR4DiskTableData* Table, TTableCursor* Cursor) {
        try {
            Table->CloseTable(Cursor);
        } catch (...) {
        }
    }

    // Creates a table through a cursor of session 1; the table is left closed.
    qr4::TQR4DiskTableData* Create(const std::string& Name, const CoreFields& Fields,
                                   qr4::TQR4IndexDefs* Indexes = nullptr,
                                   qr4::TQR4ConstraintDefs* Constraints = nullptr) {
        qr4::TQR4DiskTableData* table = Table(Name);
        TTableCursor cursor(*table, Fields, Session1.get());
        auto defs = qr4::core_test::MakeFieldDefs(Fields);
        qr4::TQR4IndexDefs noIndexes;
        qr4::TQR4ConstraintDefs noConstraints;
        table->CreateTable(&cursor, defs.get(), Indexes != nullptr ? Indexes : &noIndexes,
                           Constraints != nullptr ? Constraints : &noConstraints);
        return table;
    }

    // Inserts records whose integer field N runs from First.
    static void InsertInts(TTableCursor* Cursor, int32_t First, int32_t Count) {
        for (int32_t i = 0; i < Count; ++i) Cursor->InsertInts({{"N", First + i}});
    }

    // The values of N in physical order, read through the table's navigation.
    static std::vector<int32_t> ReadInts(TTableCursor* Cursor) {
        std::vector<int32_t> values;
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) values.push_back(Cursor->GetInt("N"));
        return values;
    }

    int32_t PagesInUse() { return Data->GetTotalPageCount(Session1.get()) - Data->GetFreePageCount(Session1.get()); }
    qr4::TQR4DiskPageManager* Pages() { return Data->DiskPageManager(); }

    // The session's lock counters on a table.
    qr4::TQR4TableLockInfo Held(const std::string& TableName, int32_t SessionID) {
        const qr4::TQR4SessionLockItem* item = Data->TableLocksManager()->FindSessionLockItem(TableName, SessionID);
        return item != nullptr ? item->TableLockInfo : qr4::TQR4TableLockInfo{};
    }

    // Starts a transaction of a session.
    void Start(TTransactionSession& Session) {
        Session.Transaction = std::make_unique<qr4::TQR4Transaction>(&Session, Data);
    }
    void CommitTx(TTransactionSession& Session) {
        std::unique_ptr<qr4::TQR4Transaction> tx = std::move(Session.Transaction);
        tx->Commit(true);
    }
    void RollbackTx(TTransactionSession& Session) {
        std::unique_ptr<qr4::TQR4Transaction> tx = std::move(Session.Transaction);
        tx->Rollback();
    }

    // Every free page is taken by the wide rows of a new table F, which is deleted again
    // afterwards: a free page that a listed table still owned would be overwritten, and
    // that table would no longer open or read back its N values 0, 1, ...
    void ExpectNoListedTableOwnsAFreePage(const CoreFields& Fields) {
        std::vector<std::string> names;
        Data->GetTablesList(names);
        std::vector<std::vector<int32_t>> before;
        for (const std::string& name : names) before.push_back(ReadAll(name, Fields));
        const CoreFields wide = {{"N", qr4::aftInteger}, {"PAD", qr4::aftString, 1500}};
        qr4::TQR4DiskTableData* filler = Create("F", wide);
        {
            TTableCursor* c = Open(filler, wide, Session1.get());
            for (int32_t i = 0; i < 10000 && Data->GetFreePageCount(Session1.get()) > 0; ++i)
                c->InsertInts({{"N", -1}});
            EXPECT_EQ(Data->GetFreePageCount(Session1.get()), 0);
            filler->CloseTable(c);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::vector<int32_t> values;
            const auto error = ErrorOf([&] { values = ReadAll(names[i], Fields); });
            EXPECT_EQ(error.Code, -1) << error.Message;
            EXPECT_EQ(values, before[i]);
        }
        filler->DeleteTable(Session1.get(), false, false);
    }

    std::vector<int32_t> ReadAll(const std::string& Name, const CoreFields& Fields) {
        qr4::TQR4DiskTableData* table = Table(Name);
        TTableCursor* c = Open(table, Fields, Session1.get());
        std::vector<int32_t> values = ReadInts(c);
        table->CloseTable(c);
        return values;
    }

    std::string FilePath;
    std::unique_ptr<TTransactionSession> Session1;
    std::unique_ptr<TTransactionSession> Session2;
    qr4::TQR4DiskDatabaseData* Data = nullptr;
    std::vector<std::unique_ptr<TTableCursor>> Cursors;
    std::vector<qr4::TQR4DiskTableData*> CursorTables;
};

}  // namespace qr4_tables_test
