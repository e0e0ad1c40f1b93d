#pragma once
// Dataset components over the fixture's database for the dataset tests: a small
// dataset class that opens one table through the core's local cursor, a database
// component per test on a private copy of the fixture, a table of every kind of
// column the field conversions touch, and a local cursor whose record fetch can be
// made to fail.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/text/Exception.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/components/ComponentsFixture.h"

namespace qrd::components_test {

// A dataset of one table, opened through a table cursor of the database's session.
class TTableDataSet : public TQRDDataSet {
public:
    explicit TTableDataSet(platform::TComponent* AOwner = nullptr) : TQRDDataSet(AOwner) { SetIsTable(true); }
    ~TTableDataSet() override {
        Destroying();
        CloseForDestruction();
    }
    std::string ClassName() const override { return "TTableDataSet"; }

    std::u16string TableName;
    std::u16string IndexName;

    int64_t GetRecordCountForTest() { return GetRecordCount(); }
    // The protected state, for the tests.
    using TQRDDataSet::ActiveBuffer;
    using TQRDDataSet::GetStateRecordBuffer;

protected:
    std::unique_ptr<TQRDCursor> CreateHandle() override {
        TQRDBaseSession* session = GetBaseSession();
        if (session == nullptr) return nullptr;
        std::unique_ptr<TQRDCursor> cursor(session->CreateCursor(TableName, false));
        cursor->SetInMemory(InMemory());
        cursor->SetTemporary(Temporary());
        cursor->SetReadOnly(ReadOnly());
        cursor->SetCaseInsensitive(CaseInsensitive());
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        if (!IndexName.empty()) cursor->SetIndexName(IndexName);
        return cursor;
    }
};

// The message of what Action raises; "" when it raises nothing.
template <class Action>
std::string ErrorText(Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The native code of the engine error Action raises; 0 for none or another kind.
template <class Action>
int32_t ErrorCode(Action&& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return e.NativeError;
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

// The engine's form of a message with its code.
inline std::string EngineText(const std::string& Text, int32_t Code) {
    char code[16];
    std::snprintf(code, sizeof code, "%.5d", Code);
    return Text + " - Native error: " + code;
}

// A suite with a database component "db" on a private copy of the fixture.
class DataSetFixture : public ComponentsFixture {
protected:
    void SetUp() override {
        Path = CopyOfFixture();
        Database = new TQRDDatabase(nullptr);
        Database->SetDatabaseName("db");
        Database->SetDatabaseFileNameAnsi(Path);
        Database->Open();
    }
    void TearDown() override {
        Tables.clear();
        delete Database;
        Database = nullptr;
    }

    // A closed dataset of the table on "db".
    TTableDataSet& Table(const std::u16string& Name) {
        Tables.push_back(std::make_unique<TTableDataSet>());
        TTableDataSet& table = *Tables.back();
        table.SetDatabaseName("db");
        table.TableName = Name;
        return table;
    }
    TTableDataSet& Open(const std::u16string& Name) {
        TTableDataSet& table = Table(Name);
        table.Open();
        return table;
    }
    TQRDLocalSession& Session() { return static_cast<TQRDLocalSession&>(*Database->Handle()); }

    std::string Path;
    TQRDDatabase* Database = nullptr;
    std::vector<std::unique_ptr<TTableDataSet>> Tables;
};

}  // namespace qrd::components_test

namespace qrd::components_test {

// A local cursor whose record fetch and record count raise while Fail is set.
class TFailingCursor : public TQRDLocalCursor {
public:
    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode Mode) override {
        if (Fail) RaiseQRDErrorText(12345, u"fetch failed");
        if (FailOtherwise) throw platform::Exception(u"Integer overflow");
        return TQRDLocalCursor::GetRecordBuffer(Mode);
    }
    int64_t GetRecordCount() override {
        if (Fail) RaiseQRDErrorText(12346, u"count failed");
        return TQRDLocalCursor::GetRecordCount();
    }
    bool Fail = false;
    bool FailOtherwise = false;  // a fetch fails with an error of another kind than the engine's
};

// A local cursor that counts the closes of each field's BLOB streams.
class TCountingCursor : public TQRDLocalCursor {
public:
    void InternalCloseBLOB(int32_t FieldNo) override {
        ++Closes[FieldNo];
        TQRDLocalCursor::InternalCloseBLOB(FieldNo);
    }
    std::map<int32_t, int> Closes;
};

}  // namespace qrd::components_test
