// Two threads search one B-tree index object of a disk table at once, each with its
// own number of compared key parts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/storage/tables/QR4BTree.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

// Fills a table through one cursor, opens its two-column index once, and runs the same pair of
// range scans first in turn and then on two threads. The lists from the single-threaded pass are
// the reference for every later round. Both threads share the index object, while each has its own
// session id, conditions, scratch record and result counters, and each scan makes its own search
// info. A difference under load therefore points at state kept in what the scans share.
const CoreFields kPairs = {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}};

class IndexConcurrency : public DiskTableTest {
protected:
    qr4::btree_test::TBTreeCreatorScope Creator;
};

// A key record of the table's layout with N and M set (M NULL when negative).
std::vector<uint8_t> KeyRecord(qr4::TQR4DiskTableData* table, int32_t n, int32_t m) {
    // Fields are set by position, so 0 and 1 rely on N coming before M in kPairs.
    const qr4::TQR4FieldDefs& fields = table->FieldManager()->FieldDefs();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()) + 16, 0);
    qr4::SetRecordBufferFieldData(0, fields, &n, record.data());
    qr4::SetRecordBufferFieldData(1, fields, m >= 0 ? &m : nullptr, record.data());
    return record;
}

// The search info carries one scan's state from call to call, so it is made per scan and not
// shared. Only the first call passes restart as true; leaving it true would begin the search again
// each time and the loop would not advance.
std::vector<qr4::TQR4RecordID> Scan(qr4::TQR4Index* index, int32_t session, const qr4::TQR4ScanSearchCondition& start,
                                    const qr4::TQR4ScanSearchCondition& end, uint8_t* scratch) {
    std::vector<qr4::TQR4RecordID> ids;
    qr4::TQR4IndexSearchInfo* info = index->CreateSearchInfo();
    qr4::TQR4RecordID id;
    bool restart = true;
    while (index->FindRecord(session, restart, true, &start, &end, scratch, id, info)) {
        ids.push_back(id);
        restart = false;
    }
    index->FreeSearchInfo(info);
    return ids;
}

TEST_F(IndexConcurrency, TwoSessionsScanOneIndexObjectWithTheirOwnKeyParts) {
    qr4::TQR4IndexDefs indexes;
    qr4::TQR4IndexDef* def = indexes.AddCreated();
    def->SetName("IX_NM");
    def->SetColumnCount(2);
    def->GetColumn(0).FieldName = "N";
    def->GetColumn(1).FieldName = "M";
    qr4::TQR4DiskTableData* table = Create("T", kPairs, &indexes);
    TTableCursor* c = Open(table, kPairs, Session1.get());
    // Each N from 0 to 49 gets 40 rows, and M is different in every row.
    for (int32_t i = 0; i < 2000; ++i) c->InsertInts({{"N", i % 50}, {"M", i}});
    const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    qr4::TQR4Index* index = table->IndexManager()->OpenIndex(indexID);

    // Session 1: N from 10 to 12 over one key part; session 2: N 10 and M from 100 to
    // 900 over both.
    std::vector<uint8_t> from1 = KeyRecord(table, 10, -1);
    std::vector<uint8_t> to1 = KeyRecord(table, 12, -1);
    std::vector<uint8_t> from2 = KeyRecord(table, 10, 100);
    std::vector<uint8_t> to2 = KeyRecord(table, 10, 900);
    qr4::TQR4ScanSearchCondition start1, end1, start2, end2;
    for (auto [condition, record, op, count] :
         {std::tuple{&start1, &from1, qr4::scGreaterEqual, 1}, std::tuple{&end1, &to1, qr4::scLowerEqual, 1},
          std::tuple{&start2, &from2, qr4::scGreaterEqual, 2}, std::tuple{&end2, &to2, qr4::scLowerEqual, 2}}) {
        // The condition keeps a raw pointer into the key record, so the four vectors must outlive
        // all scans, including those on the threads.
        condition->Condition = op;
        condition->KeyRecordBuffer = record->data();
        condition->KeyFieldCount = count;
    }
    const int32_t session1 = Session1->SessionID();
    const int32_t session2 = Session2->SessionID();
    std::vector<uint8_t> scratch1 = KeyRecord(table, 0, 0);
    std::vector<uint8_t> scratch2 = KeyRecord(table, 0, 0);
    const std::vector<qr4::TQR4RecordID> expected1 = Scan(index, session1, start1, end1, scratch1.data());
    const std::vector<qr4::TQR4RecordID> expected2 = Scan(index, session2, start2, end2, scratch2.data());
    // Three values of N with 40 rows each give 120. For N 10, M runs 10, 60, 110 and so on; 110 to
    // 860 lie within the bounds, which makes 16.
    ASSERT_EQ(expected1.size(), 120u);
    ASSERT_EQ(expected2.size(), 16u);

    constexpr int kRounds = 10000;
    int mismatches1 = 0;
    int mismatches2 = 0;
    std::string error1;
    std::string error2;
    const auto run = [&](int32_t session, const qr4::TQR4ScanSearchCondition& start,
                         const qr4::TQR4ScanSearchCondition& end, const std::vector<qr4::TQR4RecordID>& expected,
                         uint8_t* scratch, int& mismatches, std::string& error) {
        // An exception leaving a thread function would end the whole test program, so its text is
        // kept for the main thread.
        try {
            for (int round = 0; round < kRounds; ++round)
                if (Scan(index, session, start, end, scratch) != expected) ++mismatches;
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    {
        // The jthreads join at the end of this block, so the counters and error texts are read
        // only after both threads are done.
        std::jthread first(run, session1, std::cref(start1), std::cref(end1), std::cref(expected1), scratch1.data(),
                           std::ref(mismatches1), std::ref(error1));
        std::jthread second(run, session2, std::cref(start2), std::cref(end2), std::cref(expected2),
                            scratch2.data(), std::ref(mismatches2), std::ref(error2));
    }
    // A thread that threw stopped before its last round, so a mismatch count of zero means
    // something only together with an empty error text.
    EXPECT_EQ(error1, "");
    EXPECT_EQ(error2, "");
    EXPECT_EQ(mismatches1, 0);
    EXPECT_EQ(mismatches2, 0);
}

}  // namespace
}  // namespace qr4_tables_test
