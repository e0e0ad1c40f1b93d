// Changes of a disk table that fail part way: a record change whose n-th page operation
// fails, for every n a dry run of the same call counted, leaves the table, its page-map
// file, the pages in use and the next autoincrement value as they were, and the cursor's
// new BLOB value in its record buffer; a definition change that fails leaves no trace.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/PrivateCursorDoubles.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

const CoreFields kFields = {
    {"ID", qr4::aftAutoInc}, {"NAME", qr4::aftString, 40}, {"B", qr4::aftBlob}, {"N", qr4::aftInteger}};
constexpr int32_t kName = 1;
constexpr int32_t kBlob = 2;

// What a failed change must leave as it was.
struct TableState {
    std::vector<int32_t> Values;
    int64_t Count = 0;
    Bytes MapFile;
    int32_t PagesInUse = 0;
    int64_t LastAutoinc = 0;
    friend bool operator==(const TableState&, const TableState&) = default;
};

class DiskTableFaults : public DiskTableTest {
protected:
    void TearDown() override {
        if (c != nullptr && table != nullptr && table->IsTableOpened()) {
            try {
                table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
            } catch (...) {
            }
        }
        DiskTableTest::TearDown();
    }

    // Closes the test's cursor on T, dropping its BLOB value first; the table stays.
    void CloseCursor() {
        table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
        table->CloseTable(c);
        Cursors.clear();
        CursorTables.clear();
        c = nullptr;
    }

    void Prepare(bool Exclusive) {
        table = Create("T", kFields);
        c = Open(table, kFields, Session1.get(), Exclusive);
        for (int32_t i = 0; i < 12; ++i) {
            PrepareRow(i);
            ASSERT_TRUE(table->InsertRecord(c));
        }
    }

    // A new row in the cursor's buffer: the next autoincrement value, a name, a modified
    // BLOB value and N.
    void PrepareRow(int32_t N) {
        uint8_t* buffer = c->FCurrentRecordBuffer;
        // A value block that a failed change left in the buffer goes first.
        table->ClearBLOBFieldInRecordBuffer(buffer, kBlob);
        c->InternalInitRecord(buffer, true);
        table->ApplyDefaultValuesToRecordBuffer(c, buffer, true);
        std::string name = "name " + std::to_string(N);
        name.resize(41, '\0');
        qr4::SetRecordBufferFieldData(kName, *c->FieldDefs(), name.data(), buffer);
        std::unique_ptr<qr4::TQR4Stream> stream = table->InternalCreateBlobStream(c, true, kBlob, qr4::bomWrite);
        Bytes value(static_cast<size_t>(300 + N), static_cast<uint8_t>(N));
        stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
        table->WriteBLOBFieldToRecordBuffer(c, kBlob, stream.get());
        c->SetInt("N", N);
    }

    Bytes MapFileBytes() {
        qr4::TQR4InternalDBFile file(Pages(), qr4::PageTypeIDTablePFSMap);
        file.OpenFile(table->TableItem().PFSPageMapFilePageNo, false);
        file.ReadFile(Session2->SessionID());
        return file.Size() > 0 ? Bytes(file.Buffer(), file.Buffer() + file.Size()) : Bytes();
    }

    TableState State() {
        TableState state;
        uint8_t* saved = c->FCurrentRecordBuffer;
        Bytes scratch(static_cast<size_t>(c->FRecordBufferSize));
        c->FCurrentRecordBuffer = scratch.data();
        const uint8_t* position = c->SavePosition();
        state.Values = ReadInts(c);
        c->RestorePosition(position);
        uint8_t* pos = const_cast<uint8_t*>(position);
        c->FreePosition(pos);
        c->FCurrentRecordBuffer = saved;
        state.Count = c->GetRecordCount();
        state.MapFile = MapFileBytes();
        state.PagesInUse = PagesInUse();
        table->LastAutoincValue(0, Session1.get());  // reads the most-updated file again
        state.LastAutoinc = table->SequenceManager()->SequenceDefs().GetItem(0)->LastValue;
        return state;
    }

    bool BlobModified() const {
        const qr4::TQR4FieldDef* field = c->FieldDefs()->GetItem(kBlob);
        return qr4::pagebytes::GetUInt16(c->FCurrentRecordBuffer + field->MemoryOffset + field->DiskDataSize) ==
               qr4::QR4BLOBModified;
    }

    // Runs Setup, then Change with its n-th page operation failing, for every n. A failed
    // read may also arrive as ReadFailureCode, the code of the caller that read the record.
    void RunFaults(const std::function<void()>& Setup, const std::function<void()>& Change,
                   const std::function<void()>& AfterFailure, bool KeepsBlob, int32_t ReadFailureCode = 10519) {
        qr4::TQR4PageOperationHook hook;
        int32_t operations = 0;
        {
            Setup();
            const TableState before = State();
            Pages()->SetPageOperationHook(&hook);
            hook.Clear();
            Change();
            operations = hook.Total();
            Pages()->SetPageOperationHook(nullptr);
            ASSERT_NE(State(), before);
            ASSERT_GT(operations, 0);
            // The dry run is undone by deleting or re-creating nothing: the states below
            // are taken afresh before each failing run.
        }
        for (int32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
            Setup();
            const TableState before = State();
            Pages()->SetPageOperationHook(&hook);
            hook.Clear();
            hook.FailNth(n, 77010, "page operation failed");
            const auto error = ErrorOf(Change);
            hook.FailNth(0, 0, "");
            Pages()->SetPageOperationHook(nullptr);
            if (error.Code == -1) continue;  // the n-th operation was not reached this time
            // The failure arrives as it is or inside the record manager's own error.
            EXPECT_TRUE(error.Code == 77010 || error.Message.find("77010") != std::string::npos ||
                        error.Code == 10519 || error.Code == ReadFailureCode)
                << error.Message;
            if (KeepsBlob) {
                EXPECT_TRUE(BlobModified());
            }
            AfterFailure();
            EXPECT_EQ(State(), before);
            EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksRW, 0);
        }
    }

    int32_t TableListPage() {
        qr4::TQR4SystemDirectory directory(Pages());
        directory.LoadDirectory();
        return directory.GetFileFirstPageNo(qr4::dbftTablesList);
    }

    qr4::TQR4DiskTableData* table = nullptr;
    TTableCursor* c = nullptr;
};

TEST_F(DiskTableFaults, FailedInsertWithANewBLOB) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        Prepare(exclusive);
        int32_t next = 100;
        RunFaults([&] { PrepareRow(next++); }, [&] { table->InsertRecord(c); }, [] {}, true);
        // Posting again stores the value block the buffer kept.
        const int64_t count = c->GetRecordCount();
        ASSERT_TRUE(table->InsertRecord(c));
        EXPECT_EQ(c->GetRecordCount(), count + 1);
        std::unique_ptr<qr4::TQR4Stream> stream = table->InternalCreateBlobStream(c, false, kBlob, qr4::bomRead);
        EXPECT_GE(stream->GetSize(), 300);
        stream.reset();
        table->CloseTable(c);
        Cursors.clear();
        CursorTables.clear();
        c = nullptr;
    }
}

TEST_F(DiskTableFaults, FailedUpdateAndDelete) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        Prepare(exclusive);
        const auto onRecord = [&](int64_t RecNo) {
            c->SetRecNo(RecNo);
            ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
        };
        RunFaults(
            [&] {
                onRecord(5);
                table->EditRecord(c);
                std::string name(41, '\0');
                std::memcpy(name.data(), "a longer name that moves the item", 33);
                qr4::SetRecordBufferFieldData(kName, *c->FieldDefs(), name.data(), c->FCurrentRecordBuffer);
                c->SetInt("N", 999);
            },
            [&] { ASSERT_TRUE(table->UpdateRecord(c)); }, [&] { table->CancelRecord(c, false); }, false);
        RunFaults([&] { onRecord(4); }, [&] { ASSERT_TRUE(table->DeleteRecord(c)); }, [] {}, false);
        RunFaults(
            [&] {
                if (c->GetRecordCount() > 0) return;
                for (int32_t i = 0; i < 12; ++i) {
                    PrepareRow(200 + i);
                    ASSERT_TRUE(table->InsertRecord(c));
                }
            },
            [&] { table->DeleteVisibleRecords(c); }, [] {}, false);
        table->CloseTable(c);
        Cursors.clear();
        CursorTables.clear();
        c = nullptr;
        table->DeleteTable(Session1.get(), false, false);
    }
}

// Every visible record changed at once: its n-th page operation failing leaves every
// record as it was, shared and exclusive.
TEST_F(DiskTableFaults, FailedUpdateOfVisibleRecords) {
    const auto values = [](int32_t N) {
        std::vector<std::unique_ptr<qr4::TQR4Variant>> list;
        list.push_back(std::make_unique<qr4::TQR4Variant>(qr4::bftSignedInt32));
        list.back()->SetAsInteger(N);
        return list;
    };
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        Prepare(exclusive);
        int32_t next = 500;
        // A record that cannot be read stops the change with 11449, one that cannot be
        // written with the record manager's 10519.
        RunFaults([] {}, [&] { table->UpdateVisibleRecords(c, {"N"}, values(next++), false); }, [] {}, false,
                  11449);
        // The next change succeeds and reaches every record.
        table->UpdateVisibleRecords(c, {"N"}, values(7), false);
        const std::vector<int32_t> read = ReadInts(c);
        EXPECT_EQ(read, std::vector<int32_t>(read.size(), 7));
        EXPECT_EQ(read.size(), 12u);
        table->CloseTable(c);
        Cursors.clear();
        CursorTables.clear();
        c = nullptr;
        table->DeleteTable(Session1.get(), false, false);
    }
}

TEST_F(DiskTableFaults, FailedApplyLeavesAConsistentTable) {
    Prepare(false);
    PrepareRow(50);
    qr4::TQR4DatabaseFile::FailWrite(1, EIO);
    EXPECT_NE(ErrorOf([&] { table->InsertRecord(c); }).Code, -1);
    qr4::TQR4DatabaseFile::FailWrite(0, 0);
    EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksRW, 0);
    table->CancelRecord(c, true);
    const std::vector<int32_t> values = ReadInts(c);
    EXPECT_GE(values.size(), 12u);
    PrepareRow(51);
    ASSERT_TRUE(table->InsertRecord(c));
    EXPECT_EQ(ReadInts(c).size(), values.size() + 1);
}

// While an insert, an update or a delete of one session runs, another session of this
// process tries to change the table at the n-th page operation, for every n a dry run
// counted: each of its record changes is refused the table's lock, and leaves alone the
// pages the running change noted, which a failed apply mends the table by. The running
// change then goes through.
TEST_F(DiskTableFaults, ARefusedChangeLeavesTheNotesOfTheRunningChange) {
    Prepare(false);
    TTableCursor* other = Open(table, kFields, Session2.get());
    Session2->LockParams() = {1, 0};
    qr4::TQR4TablePageMapsManager& maps = table->DiskRecordManager()->TablePageMapsManager();
    struct Attempt {
        const char* Name;
        int32_t Code;
        std::function<void()> Change;
    };
    const std::vector<Attempt> attempts = {
        {"insert", 10533, [&] { table->InsertRecord(other); }},
        {"update", 10558, [&] { table->UpdateRecord(other); }},
        {"delete", 10561, [&] { table->DeleteRecord(other); }},
        {"delete all", 11308, [&] { table->DeleteVisibleRecords(other); }},
        {"update all", 11452, [&] { table->UpdateVisibleRecords(other, {}, {}, false); }},
    };
    size_t next = 0;
    const auto attempt = [&] {
        const Attempt& step = attempts[next++ % attempts.size()];
        SCOPED_TRACE(std::string("the other session's ") + step.Name);
        const std::vector<int32_t> noted = maps.ChangedPages();
        EXPECT_EQ(ErrorOf(step.Change).Code, step.Code);
        EXPECT_EQ(maps.ChangedPages(), noted);
    };
    const auto onFifth = [&] {
        table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
        c->SetRecNo(5);
        ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    };
    struct Running {
        const char* Name;
        std::function<void()> Setup;
        std::function<bool()> Change;
        int64_t Added;  // records the change adds
    };
    int32_t row = 100;
    const std::vector<Running> running = {
        {"insert", [&] { PrepareRow(row++); }, [&] { return table->InsertRecord(c); }, 1},
        {"update",
         [&] {
             onFifth();
             table->EditRecord(c);
             c->SetInt("N", row++);
         },
         [&] { return table->UpdateRecord(c); }, 0},
        {"delete",
         [&] {
             PrepareRow(row++);
             ASSERT_TRUE(table->InsertRecord(c));
             onFifth();
         },
         [&] { return table->DeleteRecord(c); }, -1},
    };
    qr4::TQR4PageOperationHook hook;
    for (const Running& change : running) {
        SCOPED_TRACE(change.Name);
        change.Setup();
        Pages()->SetPageOperationHook(&hook);
        hook.Clear();
        ASSERT_TRUE(change.Change());
        const int32_t operations = hook.Total();
        Pages()->SetPageOperationHook(nullptr);
        ASSERT_GT(operations, 0);
        for (int32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
            change.Setup();
            const int64_t count = c->GetRecordCount();
            Pages()->SetPageOperationHook(&hook);
            hook.RunAtNth(n, attempt);
            const auto error = ErrorOf([&] { EXPECT_TRUE(change.Change()); });
            hook.RunAtNth(0, nullptr);
            Pages()->SetPageOperationHook(nullptr);
            EXPECT_EQ(error.Code, -1) << error.Message;
            EXPECT_EQ(c->GetRecordCount(), count + change.Added);
            EXPECT_EQ(Held("T", Session2->SessionID()).NumLocksRW, 0);
        }
    }
    EXPECT_GT(next, attempts.size());
}

// The apply of an insert, an update and a delete failing at its n-th write, for every n a
// dry run counted, shared and exclusive. The file may keep part of the apply; the table
// still scans without error, no listed table owns a free page, and the next insert adds
// its record.
TEST_F(DiskTableFaults, FailedApplyAtEachWrite) {
    struct Operation {
        const char* Name;
        std::function<void()> Setup;
        std::function<void()> Change;
        std::function<void()> AfterFailure;
        // The record count agrees with the scan afterwards.
        bool CountAgrees = true;
    };
    int32_t next = 300;
    const auto onFirst = [&] {
        // The value block of the last insert goes before the buffer is read over.
        table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
        c->SetRecNo(1);
        ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    };
    // Rows without a BLOB value here: a record of integers and a name.
    const auto plainRow = [&] {
        table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        table->ApplyDefaultValuesToRecordBuffer(c, c->FCurrentRecordBuffer, true);
        c->SetInt("N", next++);
    };
    const std::vector<Operation> operations = {
        {"insert", plainRow, [&] { table->InsertRecord(c); }, [] {}},
        {"update",
         [&] {
             onFirst();
             table->EditRecord(c);
             c->SetInt("N", next++);
         },
         [&] { table->UpdateRecord(c); }, [&] { table->CancelRecord(c, false); }},
        {"delete", onFirst, [&] { table->DeleteRecord(c); }, [] {}},
        // Every record at once: the table is emptied and its pages released.
        {"delete all", [] {}, [&] { table->DeleteVisibleRecords(c); }, [] {}},
    };
    for (bool exclusive : {false, true}) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.Name) + (exclusive ? ", exclusive" : ", shared"));
            Prepare(exclusive);
            operation.Setup();
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            operation.Change();
            const auto writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
            ASSERT_GT(writes, 0);
            for (int32_t n = 1; n <= writes; ++n) {
                SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
                operation.Setup();
                qr4::TQR4DatabaseFile::FailWrite(n, EIO);
                const auto error = ErrorOf(operation.Change);
                qr4::TQR4DatabaseFile::FailWrite(0, 0);
                if (error.Code == -1) continue;
                EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksRW, 0);
                operation.AfterFailure();
                std::vector<int32_t> values;
                const auto scan = ErrorOf([&] { values = ReadInts(c); });
                EXPECT_EQ(scan.Code, -1) << scan.Message;
                if (operation.CountAgrees) {
                    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(values.size()));
                }
                CloseCursor();
                ExpectNoListedTableOwnsAFreePage(kFields);
                c = Open(table, kFields, Session1.get(), exclusive);
                const int64_t count = c->GetRecordCount();
                plainRow();
                ASSERT_TRUE(table->InsertRecord(c));
                EXPECT_EQ(c->GetRecordCount(), count + 1);
            }
            CloseCursor();
        }
    }
}

// The last record of a row page deleted, the apply failing at its n-th write, for every n a
// dry run counted, shared and exclusive. Rows of about 1,500 bytes go two to a page. The
// record is either still there, reading back whole with its name and BLOB value, and the
// pages in use are as before; or it is gone with its row page and items, and the pages in
// use are those of the delete that succeeded. Later inserts succeed, and no listed table
// owns a free page. Large rows take two pages each.
TEST_F(DiskTableFaults, FailedApplyOfTheLastRecordOfARowPage) {
    struct Case {
        const char* Name;
        int32_t Records;  // the last one is deleted
        int32_t Pad;      // the size of a character field that sets the row size
    };
    const Case cases[] = {{"the only record", 1, 1500},
                          {"alone on the second row page", 3, 1500},
                          {"the only record, a large row", 1, 5000}};
    const auto values = [](int32_t Count) {
        std::vector<int32_t> list;
        for (int32_t i = 0; i < Count; ++i) list.push_back(i);
        return list;
    };
    for (bool exclusive : {false, true}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.Name) + (exclusive ? ", exclusive" : ", shared"));
            const CoreFields wide = {{"ID", qr4::aftAutoInc},
                                     {"NAME", qr4::aftString, 40},
                                     {"B", qr4::aftBlob},
                                     {"N", qr4::aftInteger},
                                     {"PAD", qr4::aftChar, test.Pad}};
            const auto make = [&] {
                table = Create("T", wide);
                c = Open(table, wide, Session1.get(), exclusive);
                for (int32_t i = 0; i < test.Records; ++i) {
                    PrepareRow(i);
                    ASSERT_TRUE(table->InsertRecord(c));
                }
                table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
                c->SetRecNo(test.Records);
                ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
                ASSERT_EQ(c->GetInt("N"), test.Records - 1);
            };
            const auto drop = [&] {
                CloseCursor();
                table->DeleteTable(Session1.get(), false, false);
            };
            make();
            const int32_t before = PagesInUse();
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            ASSERT_TRUE(table->DeleteRecord(c));
            const auto writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
            const int32_t freed = before - PagesInUse();
            ASSERT_GE(freed, 1);
            drop();
            for (int32_t n = 1; n <= writes; ++n) {
                SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
                make();
                const int32_t inUse = PagesInUse();
                qr4::TQR4DatabaseFile::FailWrite(n, EIO);
                const auto error = ErrorOf([&] { table->DeleteRecord(c); });
                qr4::TQR4DatabaseFile::FailWrite(0, 0);
                EXPECT_NE(error.Code, -1);
                std::vector<int32_t> read;
                const auto scan = ErrorOf([&] { read = ReadInts(c); });
                EXPECT_EQ(scan.Code, -1) << scan.Message;
                if (read == values(test.Records)) {
                    EXPECT_EQ(c->GetRecordCount(), test.Records);
                    EXPECT_EQ(PagesInUse(), inUse);
                    c->SetRecNo(test.Records);
                    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
                    const qr4::TQR4FieldDef* name = c->FieldDefs()->GetItem(kName);
                    EXPECT_STREQ(reinterpret_cast<const char*>(c->FCurrentRecordBuffer + name->MemoryOffset),
                                 ("name " + std::to_string(test.Records - 1)).c_str());
                    std::unique_ptr<qr4::TQR4Stream> stream =
                        table->InternalCreateBlobStream(c, false, kBlob, qr4::bomRead);
                    EXPECT_EQ(stream->GetSize(), 300 + test.Records - 1);
                } else {
                    EXPECT_EQ(read, values(test.Records - 1));
                    EXPECT_EQ(c->GetRecordCount(), test.Records - 1);
                    EXPECT_EQ(PagesInUse(), inUse - freed);
                }
                // Records like the deleted one fill the BLOB page that it shared, each taking
                // as much room as its value freed: the room the maps offer there is in the
                // page's bytes, so every insert succeeds.
                for (int32_t k = 0; k < 16; ++k) {
                    PrepareRow(test.Records - 1);
                    const auto insert = ErrorOf([&] { table->InsertRecord(c); });
                    EXPECT_EQ(insert.Code, -1) << "insert " << k << ": " << insert.Message;
                }
                CloseCursor();
                ExpectNoListedTableOwnsAFreePage(wide);
                c = Open(table, wide, Session1.get(), exclusive);
                drop();
            }
        }
    }
}

// Every record deleted at once on a new file, whose pages fill whole extents, the apply
// failing at its n-th write, for every n a dry run counted, shared and exclusive: the table
// holds all its records or none, and every page the free-space maps count free is handed
// out again (no listed table owns a free page).
TEST_F(DiskTableFaults, FailedDeleteOfAllRecordsAtEachWrite) {
    constexpr int32_t kRecords = 30;
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const auto make = [&] {
            table = Create("T", kFields);
            c = Open(table, kFields, Session1.get(), exclusive);
            for (int32_t i = 0; i < kRecords; ++i) {
                PrepareRow(i);
                ASSERT_TRUE(table->InsertRecord(c));
            }
            table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
        };
        const auto drop = [&] {
            CloseCursor();
            table->DeleteTable(Session1.get(), false, false);
        };
        make();
        const int32_t before = PagesInUse();
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        table->DeleteVisibleRecords(c);
        const auto writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
        const int32_t freed = before - PagesInUse();
        ASSERT_GT(freed, 1);
        drop();
        for (int32_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
            make();
            const int32_t inUse = PagesInUse();
            qr4::TQR4DatabaseFile::FailWrite(n, EIO);
            const auto error = ErrorOf([&] { table->DeleteVisibleRecords(c); });
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            std::vector<int32_t> read;
            const auto scan = ErrorOf([&] { read = ReadInts(c); });
            EXPECT_EQ(scan.Code, -1) << scan.Message;
            EXPECT_TRUE(read.empty() || read.size() == static_cast<size_t>(kRecords)) << read.size();
            EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(read.size()));
            if (!read.empty()) {
                EXPECT_NE(error.Code, -1);
                EXPECT_EQ(PagesInUse(), inUse);
            } else {
                EXPECT_EQ(PagesInUse(), inUse - freed);
            }
            CloseCursor();
            ExpectNoListedTableOwnsAFreePage(kFields);
            c = Open(table, kFields, Session1.get(), exclusive);
            drop();
        }
    }
}

// Every third of 30 records shown through the cursor's record bitmap and deleted at once,
// one by one, the apply failing at its n-th write, for every n a dry run counted, shared
// and exclusive. The file may keep part of the apply: each deleted record is whole or
// gone, the records not shown are all there, the count agrees with the scan, no listed
// table owns a free page, and once the table is deleted the pages in use are those before
// it was made (no page in use by nobody).
TEST_F(DiskTableFaults, FailedDeleteOfShownRecordsAtEachWrite) {
    constexpr int32_t kRecords = 30;
    const int32_t empty = PagesInUse();
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const auto make = [&] {
            table = Create("T", kFields);
            c = Open(table, kFields, Session1.get(), exclusive);
            for (int32_t i = 0; i < kRecords; ++i) {
                PrepareRow(i);
                ASSERT_TRUE(table->InsertRecord(c));
            }
            table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
            std::vector<qr4::TQR4RecordID> shown;
            c->FirstPosition = true;
            c->LastPosition = false;
            while (c->GetRecordBuffer(qr4::grmNext) == qr4::grrOK)
                if (c->GetInt("N") % 3 == 0) shown.push_back(c->CurrentRecordID);
            c->Bitmap->SetActive(true);
            for (const qr4::TQR4RecordID& id : shown) c->Bitmap->ShowRecord(id);
        };
        const auto drop = [&] {
            CloseCursor();
            table->DeleteTable(Session1.get(), false, false);
            EXPECT_EQ(PagesInUse(), empty);
        };
        make();
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        table->DeleteVisibleRecords(c);
        const auto writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
        c->Bitmap->SetActive(false);
        ASSERT_EQ(ReadInts(c).size(), static_cast<size_t>(kRecords - kRecords / 3));
        drop();
        for (int32_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
            make();
            qr4::TQR4DatabaseFile::FailWrite(n, EIO);
            const auto error = ErrorOf([&] { table->DeleteVisibleRecords(c); });
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            EXPECT_NE(error.Code, -1);
            c->Bitmap->SetActive(false);
            std::vector<int32_t> read;
            const auto scan = ErrorOf([&] { read = ReadInts(c); });
            EXPECT_EQ(scan.Code, -1) << scan.Message;
            EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(read.size()));
            for (int32_t i = 0; i < kRecords; ++i) {
                if (i % 3 != 0) {
                    EXPECT_NE(std::find(read.begin(), read.end(), i), read.end()) << i;
                }
            }
            CloseCursor();
            ExpectNoListedTableOwnsAFreePage(kFields);
            c = Open(table, kFields, Session1.get(), exclusive);
            // The records left read back whole.
            for (int64_t recNo = 1; recNo <= static_cast<int64_t>(read.size()); ++recNo) {
                c->SetRecNo(recNo);
                ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
                const qr4::TQR4FieldDef* name = c->FieldDefs()->GetItem(kName);
                EXPECT_STREQ(reinterpret_cast<const char*>(c->FCurrentRecordBuffer + name->MemoryOffset),
                             ("name " + std::to_string(c->GetInt("N"))).c_str());
            }
            drop();
        }
    }
}

// A record inserted after the last record of a row page was deleted, so that its row takes
// the page that the delete freed (a table U made afterwards keeps it inside the file), the
// apply failing at its n-th write, for
// every n a dry run counted, shared and exclusive. The table holds its records with or
// without the new one, its count agrees with the scan, the pages in use are those before
// the insert or after one that succeeded, later inserts succeed, and no listed table owns
// a free page.
TEST_F(DiskTableFaults, FailedApplyOfAnInsertOnFreedPages) {
    struct Case {
        const char* Name;
        int32_t Pad;  // the size of a character field that sets the row size
    };
    const Case cases[] = {{"small rows, two to a page", 1500}, {"large rows of two pages", 5000}};
    for (const Case& test : cases) {
        const CoreFields wide = {{"ID", qr4::aftAutoInc},
                                 {"NAME", qr4::aftString, 40},
                                 {"B", qr4::aftBlob},
                                 {"N", qr4::aftInteger},
                                 {"PAD", qr4::aftChar, test.Pad}};
        for (bool exclusive : {false, true}) {
            SCOPED_TRACE(std::string(test.Name) + (exclusive ? ", exclusive" : ", shared"));
            // Records 0, 1 and 2; the last one deleted, so its row page is free.
            const auto make = [&] {
                table = Create("T", wide);
                c = Open(table, wide, Session1.get(), exclusive);
                for (int32_t i = 0; i < 3; ++i) {
                    PrepareRow(i);
                    ASSERT_TRUE(table->InsertRecord(c));
                }
                Create("U", wide);
                table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
                c->SetRecNo(3);
                ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
                ASSERT_TRUE(table->DeleteRecord(c));
                PrepareRow(7);
            };
            const auto drop = [&] {
                CloseCursor();
                table->DeleteTable(Session1.get(), false, false);
                Table("U")->DeleteTable(Session1.get(), false, false);
            };
            make();
            const int32_t before = PagesInUse();
            qr4::TQR4DatabaseFile::FailWrite(0, 0);
            ASSERT_TRUE(table->InsertRecord(c));
            const auto writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
            const int32_t added = PagesInUse() - before;
            ASSERT_GE(added, 1);
            ASSERT_EQ(ReadInts(c), (std::vector<int32_t>{0, 1, 7}));
            drop();
            for (int32_t n = 1; n <= writes; ++n) {
                SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
                make();
                const int32_t inUse = PagesInUse();
                qr4::TQR4DatabaseFile::FailWrite(n, EIO);
                const auto error = ErrorOf([&] { table->InsertRecord(c); });
                qr4::TQR4DatabaseFile::FailWrite(0, 0);
                EXPECT_NE(error.Code, -1);
                // The value block that the failed insert kept goes before records are read over it.
                table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, kBlob);
                std::vector<int32_t> read;
                const auto scan = ErrorOf([&] { read = ReadInts(c); });
                EXPECT_EQ(scan.Code, -1) << scan.Message;
                EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(read.size()));
                if (read == std::vector<int32_t>{0, 1}) {
                    EXPECT_EQ(PagesInUse(), inUse);
                } else {
                    EXPECT_EQ(read, (std::vector<int32_t>{0, 1, 7}));
                    EXPECT_EQ(PagesInUse(), inUse + added);
                }
                for (int32_t k = 0; k < 4; ++k) {
                    PrepareRow(10 + k);
                    const auto insert = ErrorOf([&] { table->InsertRecord(c); });
                    EXPECT_EQ(insert.Code, -1) << "insert " << k << ": " << insert.Message;
                }
                EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(read.size()) + 4);
                CloseCursor();
                ExpectNoListedTableOwnsAFreePage(wide);
                c = Open(table, wide, Session1.get(), exclusive);
                drop();
            }
        }
    }
}

TEST_F(DiskTableFaults, FailedInsertInsideATransactionIsTakenBackByTheRollback) {
    Prepare(false);
    const TableState before = State();
    Start(*Session1);
    PrepareRow(70);
    ASSERT_TRUE(table->InsertRecord(c));
    PrepareRow(71);
    qr4::TQR4PageOperationHook hook;
    Pages()->SetPageOperationHook(&hook);
    hook.FailNth(2, 77011, "page operation failed");
    EXPECT_EQ(ErrorOf([&] { table->InsertRecord(c); }).Code, 77011);
    Pages()->SetPageOperationHook(nullptr);
    RollbackTx(*Session1);
    EXPECT_EQ(State(), before);
}

// ---- Definition changes that fail --------------------------------------------------------------

TEST_F(DiskTableFaults, FailedCreateLeavesNoTrace) {
    const int32_t before = PagesInUse();
    qr4::TQR4PageOperationHook hook;
    Pages()->SetPageOperationHook(&hook);
    hook.Clear();
    Create("T", kFields);
    const int32_t operations = hook.Total();
    Pages()->SetPageOperationHook(nullptr);
    Table("T")->DeleteTable(Session1.get(), false, false);
    ASSERT_EQ(PagesInUse(), before);
    for (int32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        Pages()->SetPageOperationHook(&hook);
        hook.FailNth(n, 77020, "page operation failed");
        const auto error = ErrorOf([&] { Create("T", kFields); });
        hook.FailNth(0, 0, "");
        Pages()->SetPageOperationHook(nullptr);
        if (error.Code == -1) {
            Table("T")->DeleteTable(Session1.get(), false, false);
            continue;
        }
        EXPECT_EQ(error.Code, 77020);
        std::vector<std::string> names;
        Data->GetTablesList(names);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(PagesInUse(), before);
    }
    // Each internal-file write failing in turn.
    qr4::TQR4InternalFileHook files;
    qr4::TQR4InternalDBFile::SetHook(&files);
    for (int32_t page : {TableListPage(), 6, 7, 8}) {
        SCOPED_TRACE(page);
        files.FailNext(page, true, 77021, "internal write failed");
        const auto error = ErrorOf([&] { Create("T", kFields); });
        files.FailNext(-1, true, 0, "");
        if (error.Code == -1) {
            Table("T")->DeleteTable(Session1.get(), false, false);
            continue;
        }
        std::vector<std::string> names;
        Data->GetTablesList(names);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(PagesInUse(), before);
    }
    qr4::TQR4InternalDBFile::SetHook(nullptr);
    // Each write of the database file failing in turn, the last ones (header and
    // table list) included: the table is either whole or not listed at all.
    for (int32_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        qr4::TQR4DatabaseFile::FailWrite(n, EIO);
        const auto error = ErrorOf([&] { Create("T", kFields); });
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        std::vector<std::string> names;
        Data->GetTablesList(names);
        if (error.Code == -1) {
            ASSERT_EQ(names, std::vector<std::string>{"T"});
            Table("T")->DeleteTable(Session1.get(), false, false);
            break;
        }
        EXPECT_TRUE(names.empty());
    }
    Create("T", kFields);
    TTableCursor* cursor = Open(Table("T"), kFields, Session1.get());
    EXPECT_EQ(cursor->GetRecordCount(), 0);
}

TEST_F(DiskTableFaults, FailedDeleteBeforeTheItemGoesLeavesTheTableWhole) {
    Create("A", kFields);
    table = Create("T", kFields);
    c = Open(table, kFields, Session1.get());
    for (int32_t i = 0; i < 30; ++i) {
        PrepareRow(i);
        ASSERT_TRUE(table->InsertRecord(c));
    }
    table->CloseTable(c);
    const int32_t before = PagesInUse();
    qr4::TQR4InternalFileHook files;
    qr4::TQR4InternalDBFile::SetHook(&files);
    // The table list's write is the removal of the item.
    files.FailNext(TableListPage(), true, 77030, "table list write failed");
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(Session1.get(), false, false); }).Code, 77030);
    qr4::TQR4InternalDBFile::SetHook(nullptr);
    std::vector<std::string> names;
    Data->GetTablesList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "T"}));
    EXPECT_EQ(PagesInUse(), before);
    EXPECT_EQ(Held("T", -2).NumLocksX, 0);
    TTableCursor* again = Open(table, kFields, Session1.get());
    EXPECT_EQ(again->GetRecordCount(), 30);
}

}  // namespace
}  // namespace qr4_tables_test

namespace qr4_tables_test {
namespace {

// C refers to P. Its creation fails at the write of its metadata file, after the key
// was registered in P: nothing of C is left, and P has no action record for it.
using DiskTableKeyFaults = DiskTableTest;

// Deletion failing at each page operation: before the item's removal is applied the
// table stays listed and whole; after it, the table is unlisted and the other table
// reads back whole.
TEST_F(DiskTableKeyFaults, DeletionFailingAtEachStep) {
    const CoreFields fields = {{"N", qr4::aftInteger}, {"NOTE", qr4::aftString, 40}};
    qr4::TQR4DiskTableData* a = Create("A", fields);
    {
        TTableCursor* c = Open(a, fields, Session1.get());
        InsertInts(c, 0, 100);
        a->CloseTable(c);
    }
    const auto makeT = [&] {
        qr4::TQR4DiskTableData* t = Create("T", fields);
        TTableCursor* c = Open(t, fields, Session1.get());
        InsertInts(c, 0, 200);
        t->CloseTable(c);
        return t;
    };
    const auto count = [&](qr4::TQR4DiskTableData* Table) {
        TTableCursor* c = Open(Table, fields, Session1.get());
        const int64_t n = static_cast<int64_t>(ReadInts(c).size());
        Table->CloseTable(c);
        return n;
    };
    qr4::TQR4PageOperationHook hook;
    qr4::TQR4DiskTableData* t = makeT();
    Pages()->SetPageOperationHook(&hook);
    hook.Clear();
    t->DeleteTable(Session1.get(), false, false);
    const int32_t operations = hook.Total();
    Pages()->SetPageOperationHook(nullptr);
    for (int32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        t = makeT();
        const int32_t before = PagesInUse();
        Pages()->SetPageOperationHook(&hook);
        hook.FailNth(n, 77050, "page operation failed");
        const auto error = ErrorOf([&] { t->DeleteTable(Session1.get(), false, false); });
        hook.FailNth(0, 0, "");
        Pages()->SetPageOperationHook(nullptr);
        EXPECT_EQ(Held("T", -2).NumLocksX, 0);
        std::vector<std::string> names;
        Data->GetTablesList(names);
        const bool listed = std::find(names.begin(), names.end(), "T") != names.end();
        if (error.Code != -1 && listed) {
            EXPECT_EQ(PagesInUse(), before);
            EXPECT_EQ(count(t), 200);
            t->DeleteTable(Session1.get(), false, false);
        }
        EXPECT_EQ(count(a), 100);
        ExpectNoListedTableOwnsAFreePage(fields);
    }
}

TEST_F(DiskTableKeyFaults, FailedCreateAfterRegisteringForeignKeysTakesTheActionRecordsBack) {
    qr4::core_test::TPrivateCursors privateCursors(*Data);
    const CoreFields parent = {{"K", qr4::aftInteger}};
    const CoreFields child = {{"X", qr4::aftInteger}};
    qr4::TQR4IndexDefs parentIndexes;
    qr4::TQR4IndexDef* pk = parentIndexes.AddCreated();
    pk->SetName("PK_P");
    pk->Primary = pk->Unique = true;
    pk->SetColumnCount(1);
    pk->GetColumn(0).FieldName = "K";
    qr4::TQR4ConstraintDefs parentConstraints;
    qr4::TQR4ConstraintDefPrimary* primary = parentConstraints.AddPK();
    primary->SetName("PK_P");
    primary->IndexName = "PK_P";
    primary->Columns.push_back({"K", 0});
    qr4::core_test::TTestIndexStore indexes;
    qr4::TQR4DiskTableData* p = Create("P", parent, &parentIndexes, &parentConstraints);
    const auto childKeys = [] {
        auto constraints = std::make_unique<qr4::TQR4ConstraintDefs>();
        qr4::TQR4ConstraintDefForeignKey* key = constraints->AddFK();
        key->SetName("FK");
        key->ReferencedTableName = "P";
        key->Columns.push_back({"X", 0});
        return constraints;
    };
    const auto actionRecords = [&] {
        TTableCursor* cursor = Open(p, parent, Session1.get());
        int32_t count = 0;
        const qr4::TQR4ConstraintDefs& defs = p->ConstraintManager()->ConstraintDefs();
        for (int32_t i = 0; i < defs.Count(); ++i)
            if (defs.GetItem(i)->ConstraintType == qr4::ctFKAction) ++count;
        p->CloseTable(cursor);
        return count;
    };
    // A dry run finds the first page of C's metadata file.
    const int32_t metadataPage = Create("C", child, nullptr, childKeys().get())->TableItem().TableMetaDataFilePageNo;
    ASSERT_EQ(actionRecords(), 1);
    Table("C")->DeleteTable(Session1.get(), true, false);
    ASSERT_EQ(actionRecords(), 0);
    const int32_t before = PagesInUse();

    qr4::TQR4InternalFileHook files;
    qr4::TQR4InternalDBFile::SetHook(&files);
    files.FailNext(metadataPage, true, 77040, "metadata write failed");
    EXPECT_EQ(ErrorOf([&] { Create("C", child, nullptr, childKeys().get()); }).Code, 77040);
    qr4::TQR4InternalDBFile::SetHook(nullptr);
    EXPECT_EQ(PagesInUse(), before);
    std::vector<std::string> names;
    Data->GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"P"});
    EXPECT_EQ(actionRecords(), 0);
    EXPECT_EQ(privateCursors.Alive, 0);
}

}  // namespace
}  // namespace qr4_tables_test
