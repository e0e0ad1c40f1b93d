#pragma once
// A dataset over a table of a local session, without session or database components:
// its cursor is a local cursor of the given session, opened on the table when the
// dataset opens, and freed when it closes. The integer field 0 of a record is read
// straight from the record buffers, so that the tests of the dataset's own operations
// (filters, search, BLOB streams) depend on nothing else. It counts its opens, its
// field-change notifications and the expressions parsed for it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/expressions/QR4Expression.h"

namespace qr4::components_test {

class LocalCursorDataSet : public TQR4DataSet {
public:
    LocalCursorDataSet(TQR4LocalSession& Session, std::string Table) : TQR4DataSet(nullptr), FSession(Session) {
        FTable = std::move(Table);
        AfterOpen = [this](platform::TDataSet&) { ++Opens; };
    }
    ~LocalCursorDataSet() override {
        Destroying();
        CloseForDestruction();
    }

    // Field 0 (an integer) of the active record, of the record the filter event tests
    // and of every record from the first on.
    int32_t Id() { return IntOf(ActiveBuffer()); }
    int32_t FilterId() { return IntOf(FilterBuffer()); }
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        First();
        while (!Eof()) {
            ids.push_back(Id());
            Next();
        }
        return ids;
    }
    using TQR4DataSet::ActiveBuffer;

    void DataEvent(platform::TDataEvent Event, intptr_t Info) override {
        if (Event == platform::deFieldChange) FieldChanges.push_back(reinterpret_cast<platform::TField*>(Info));
        TQR4DataSet::DataEvent(Event, Info);
    }

    int Opens = 0;
    // The field of every field-change notification.
    std::vector<platform::TField*> FieldChanges;

protected:
    TQR4Cursor* CreateHandle() override {
        auto cursor = std::make_unique<TQR4LocalCursor>();
        cursor->FSession = &FSession;
        cursor->SetTableName(FTable);
        cursor->FInMemory = FSession.InMemory();
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        return cursor.release();
    }
    // The cursor without a database component: the session is the test's.
    void OpenCursor(bool InfoQuery) override {
        if (Handle() == nullptr) SetHandle(CreateHandle());
        platform::TDataSet::OpenCursor(InfoQuery);
    }

private:
    int32_t IntOf(const uint8_t* Buffer) {
        int32_t value = 0;
        return Buffer != nullptr && Handle()->GetFieldData(0, &value, Buffer) ? value : INT32_MIN;
    }

    TQR4LocalSession& FSession;
    std::string FTable;
};

// The expressions' creator counting the expressions made, registered by Start (after
// the components' start-up, which registers the plain one) and replaced by the plain
// creator again by Stop (before their shut-down).
class CountedExpressions {
public:
    void Start() {
        TQR4Creators::SetExpression([this]() -> TQR4ScanConditionSource* {
            ++Made;
            return new TQR4Expression();
        });
    }
    void Stop() { QR4ExpressionsStartUp(); }

    int Made = 0;
};

}  // namespace qr4::components_test
