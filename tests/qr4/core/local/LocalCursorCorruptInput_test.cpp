// Damaged files read through the local cursor in another process: random bytes over a
// BLOB page of the all-types table.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/qr4/core/local/AllTypesRecord.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"
#include "tests/qr4/core/local/LocalPeerProcess.h"

namespace qr4::local_test {
namespace {

namespace at = alltypes;

// Fills a table with generated records, overwrites one of its BLOB pages with noise directly in
// the file, and has a peer process scan the result. The page is found through the table's own page
// map while the session is open, and the file is damaged only after that session is gone. The
// peer's reply holds counts that separate values off the page from those on it.
constexpr uint64_t kSeed = 77;
constexpr int32_t kRecords = 600;

class LocalCursorCorruptInput : public LocalTest {};

TEST_F(LocalCursorCorruptInput, RandomBytesOverABLOBPageAffectOnlyTheValuesOnIt) {
    const std::string file = Path("alltypes.qr4");
    // Stays -1 until a BLOB page is found, which ends the search loop.
    int64_t offset = -1;
    {
        auto s = NewSession(file, true);
        at::Definitions defs = at::MakeDefinitions();
        TQR4LocalCursor probe;
        probe.FSession = s.get();
        probe.SetTableName(at::TableName);
        s->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, defs.FieldDefs.get(),
                                                                      defs.IndexDefs.get(), defs.ConstraintDefs.get());
        Cursor c(*s, at::TableName, true);
        c.Open();
        s->StartTransaction();
        for (int32_t i = 1; i <= kRecords; ++i) ASSERT_EQ(at::InsertRecord(*c, kSeed, i), 0) << c->FErrorMessage;
        s->Commit(true);
        // The first page the table's page map lists as a BLOB page.
        auto* table = static_cast<TQR4DiskTableData*>(c->TableData());
        auto* records = static_cast<TQR4DiskRecordManager*>(table->RecordManager());
        auto* database = static_cast<TQR4DiskDatabaseData*>(s->DatabaseData());
        const int32_t session = s->SessionID();
        const int32_t pages = s->GetTotalPageCount();
        for (int32_t page = 0; page < pages && offset < 0; ++page) {
            // Pages that the table's map does not list are skipped before their type is asked for.
            if (!records->TablePageMapsManager().ListsPage(session, page)) continue;
            TQR4TablePageType type = tptRowStart;
            uint16_t count = 0;
            records->TablePageMapsManager().GetPageTypeAndRecordCount(session, page, type, count);
            if (type == tptBLOB) offset = database->DiskPageManager()->GetPageOffset(page);
        }
        c->CloseTable();
    }
    ASSERT_GE(offset, 0) << "no BLOB page";
    {
        // Opening for both reading and writing keeps the existing contents; output alone would
        // truncate the file. Leaving the block flushes the noise before the peer connects.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        // The fixed seed gives the same damage on every run.
        std::mt19937 random(5);
        std::vector<char> noise(4096);
        for (char& b : noise) b = static_cast<char>(random());
        out.seekp(offset);
        out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    LocalPeerProcess peer;
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(peer.Ask("connect " + file + " ro"), "ok");
    ASSERT_EQ(peer.Ask(std::string("open ") + at::TableName + " shared"), "ok");
    const std::string answer = peer.Ask("scan " + std::to_string(kSeed) + " " + std::to_string(kRecords));
    std::istringstream words(answer);
    std::string ok;
    // A reply with too few numbers leaves the remaining counts at -1, so the checks below fail.
    int32_t records = -1, plain = -1, blobs = -1, errors = -1;
    words >> ok >> records >> plain >> blobs >> errors;
    ASSERT_EQ(ok, "ok") << answer;
    EXPECT_EQ(records, kRecords);
    EXPECT_EQ(plain, 0) << "a value off the page changed";
    // Damage may show as a changed BLOB or as an error, so either is enough: 2 and 0 pass, as do 0
    // and 1.
    EXPECT_GE(blobs + errors, 1) << "nothing on the damaged page was read";
    EXPECT_EQ(peer.Ask("quit"), "ok");
}

}  // namespace
}  // namespace qr4::local_test
