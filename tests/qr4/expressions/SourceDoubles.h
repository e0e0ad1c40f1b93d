#pragma once
// Fakes of the sources that the table and query components give the older expressions,
// installed through the record of creators for one test and removed afterwards.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4::expr_test {

// A table with columns (type, last value), counting the opens and closes of the sources
// made over it and recording how the last one was asked for.
struct FakeAutoincTable {
    std::map<std::string, std::pair<TQR4AdvancedFieldType, int64_t>> Columns;
    int Opens = 0;
    int Closes = 0;
    std::string Session, Database, Table;
    bool InMemory = false;
};

class FakeLastAutoincSource : public TQR4LastAutoincSource {
public:
    explicit FakeLastAutoincSource(FakeAutoincTable& Table) : FTable(Table) { ++FTable.Opens; }
    ~FakeLastAutoincSource() override { ++FTable.Closes; }
    TQR4AdvancedFieldType ColumnType(const std::string& ColumnName) override {
        auto it = FTable.Columns.find(ColumnName);
        if (it == FTable.Columns.end()) RaiseQR4Error(30337, ExprMsgFieldNotFound, {ColumnName});
        return it->second.first;
    }
    int64_t LastAutoincValue(const std::string& ColumnName) override { return FTable.Columns.at(ColumnName).second; }

private:
    FakeAutoincTable& FTable;
};

// Installs a LASTAUTOINC creator over Table for the guard's lifetime.
class LastAutoincCreatorGuard {
public:
    explicit LastAutoincCreatorGuard(FakeAutoincTable& Table) {
        QR4ExprLinkCreators().LastAutoincSourceCreator =
            [&Table](const std::string& Session, const std::string& Database, const std::string& Name, bool InMemory)
            -> std::unique_ptr<TQR4LastAutoincSource> {
            Table.Session = Session;
            Table.Database = Database;
            Table.Table = Name;
            Table.InMemory = InMemory;
            return std::make_unique<FakeLastAutoincSource>(Table);
        };
    }
    ~LastAutoincCreatorGuard() { QR4ExprLinkCreators().LastAutoincSourceCreator = nullptr; }
    LastAutoincCreatorGuard(const LastAutoincCreatorGuard&) = delete;
    LastAutoincCreatorGuard& operator=(const LastAutoincCreatorGuard&) = delete;
};

}  // namespace qr4::expr_test
