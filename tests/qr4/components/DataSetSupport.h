#pragma once
// A dataset over one table for the tests of the dataset base: its cursor is a local
// cursor of the bound database's session, opened on TableName (with IndexName selected
// when given). The fixture adds a database component "DB" on a file of the test's
// folder and a helper that reads a table's ids back through the local engine.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Session.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {

// The message (UTF-8) of any exception action raises; empty when none.
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class TTestDataSet : public TQR4DataSet {
public:
    explicit TTestDataSet(platform::TComponent* AOwner = nullptr) : TQR4DataSet(AOwner) { SetIsTable(true); }
    ~TTestDataSet() override {
        Destroying();
        CloseForDestruction();
    }

    std::string TableName;
    std::string IndexName;
    bool Exclusive = false;
    // The session the cursor uses instead of the bound database's, and whether its table
    // is a temporary one.
    TQR4BaseSession* CursorSession = nullptr;
    bool Temporary = false;
    // Cursors made by CreateHandle.
    int HandlesMade = 0;
    // Calls of GetRecord, each a record read unless it takes the record just posted.
    int RecordGets = 0;

    using TQR4DataSet::ActiveBuffer;
    using TQR4DataSet::CurrentStateBuffer;
    using TQR4DataSet::GetIndexInfo;
    using TQR4DataSet::GetRecordCount;
    using TQR4DataSet::InternalAddRecord;
    using TQR4DataSet::InternalPost;
    using TQR4DataSet::IndexFieldCount;
    using TQR4DataSet::IndexFieldMap;
    using TQR4DataSet::KeyBuffer;
    using TQR4DataSet::KeyBuffers;
    using TQR4DataSet::SetKeyBuffer;
    using TQR4DataSet::SetState;

    // The id (field ID, an Integer) of the active record.
    int32_t Id() { return FieldByName(u"ID")->AsInteger(); }
    // Every id from First to Eof, then from Last to Bof.
    std::vector<int32_t> Forward() {
        std::vector<int32_t> ids;
        for (First(); !Eof(); Next()) ids.push_back(Id());
        return ids;
    }
    std::vector<int32_t> Backward() {
        std::vector<int32_t> ids;
        for (Last(); !BOF(); Prior()) ids.push_back(Id());
        return ids;
    }

protected:
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode,
                                   bool DoCheck) override {
        ++RecordGets;
        return TQR4DataSet::GetRecord(Buffer, GetMode, DoCheck);
    }
    TQR4Cursor* CreateHandle() override {
        auto cursor = std::make_unique<TQR4LocalCursor>();
        cursor->FSession = CursorSession != nullptr ? CursorSession : Database()->Handle();
        cursor->FTemporary = Temporary;
        cursor->SetTableName(TableName);
        cursor->FInMemory = InMemory();
        cursor->FExclusive = Exclusive;
        cursor->FReadOnly = ReadOnly();
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        if (!IndexName.empty()) cursor->SetIndexName(IndexName);
        ++HandlesMade;
        return cursor.release();
    }
};

// The components started (by ComponentsTest) and a database component "DB" on the file "db.qr4".
class DataSetTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        Db = new TQR4Database(nullptr);
        Db->SetDatabaseName("DB");
        Db->SetDatabaseFileNameAnsi(Path("db.qr4"));
    }
    void TearDown() override {
        Sets.clear();
        delete Db;
        Db = nullptr;
        ComponentsTest::TearDown();
    }

    // A closed dataset on Table of "DB".
    TTestDataSet& NewSet(const std::string& Table, const std::string& Index = "") {
        Sets.push_back(std::make_unique<TTestDataSet>());
        TTestDataSet& set = *Sets.back();
        set.SetDatabaseName("DB");
        set.TableName = Table;
        set.IndexName = Index;
        return set;
    }

    TQR4Database* Db = nullptr;
    std::vector<std::unique_ptr<TTestDataSet>> Sets;
};

}  // namespace qr4::components_test
