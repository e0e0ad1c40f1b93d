/*
 * Lets expression tests run without a real table or query. A guard puts a creator in the shared
 * record of creators; when that creator is called, it notes the request in a struct owned by the
 * test and returns a fake source bound to the same struct. The source answers from the struct and
 * counts what is done to it, so a test can read the counters after the source is gone. The struct
 * must therefore outlive both the guard and every source made through it.
 */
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
    // Creation counts as the open and destruction as the close, so equal Opens and Closes show
    // that all sources made were released.
    explicit FakeLastAutoincSource(FakeAutoincTable& Table) : FTable(Table) { ++FTable.Opens; }
    ~FakeLastAutoincSource() override { ++FTable.Closes; }
    TQR4AdvancedFieldType ColumnType(const std::string& ColumnName) override {
        auto it = FTable.Columns.find(ColumnName);
        if (it == FTable.Columns.end()) RaiseQR4Error(30337, ExprMsgFieldNotFound, {ColumnName});
        return it->second.first;
    }
    // An unknown column throws std::out_of_range here, not the engine error that ColumnType
    // raises.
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
    // Clears the slot instead of restoring an earlier creator, so the lifetimes of two such guards
    // must not overlap.
    ~LastAutoincCreatorGuard() { QR4ExprLinkCreators().LastAutoincSourceCreator = nullptr; }
    LastAutoincCreatorGuard(const LastAutoincCreatorGuard&) = delete;
    LastAutoincCreatorGuard& operator=(const LastAutoincCreatorGuard&) = delete;
};

}  // namespace qr4::expr_test

#include <functional>
#include <vector>

#include "platform/db/Params.h"

namespace qr4::expr_test {

// The query behind the fake sub-query sources: rows of field 0 chosen by the parameter
// values the source holds at its open; counts prepares, opens and closes.
struct FakeSubQueryData {
    std::function<std::vector<platform::Variant>(const std::map<std::u16string, platform::Variant>& Params)> Rows;
    std::string FieldName = "a";
    int Prepares = 0, Opens = 0, Closes = 0;
    // Gets one entry for each open that succeeded, in order.
    std::vector<std::map<std::u16string, platform::Variant>> ParamsAtOpen;
    std::vector<std::string> Texts;
    bool FailPrepare = false;
    bool FailOpen = false;
};

class FakeSubQuerySource : public TQR4SubQuerySource {
public:
    FakeSubQuerySource(FakeSubQueryData& Data, const platform::TParams* Params) : FData(Data) {
        // Fails before the count, so a failed prepare leaves Prepares unchanged, though the
        // creator has already added its text to Texts.
        if (FData.FailPrepare) RaiseQR4ErrorText(11111, "prepare failed");
        ++FData.Prepares;
        TakeParamValues(Params);
    }
    void Open() override {
        if (FData.FailOpen) RaiseQR4ErrorText(11112, "open failed");
        ++FData.Opens;
        FData.ParamsAtOpen.push_back(FParams);
        // Rows are worked out once per open, so parameter values taken later count only from the
        // next Open; without a Rows function the result is empty.
        FRows = FData.Rows ? FData.Rows(FParams) : std::vector<platform::Variant>{};
        FRow = 0;
    }
    void Close() override { ++FData.Closes; }
    bool Eof() override { return FRow >= FRows.size(); }
    void Next() override { ++FRow; }
    void FieldValue(TQR4Variant& Value) override {
        const platform::Variant& v = FRows.at(FRow);
        if (v.IsNull()) Value.Clear(bftSignedInt32);
        else Value.SetAsVariant(v);
    }
    std::string FieldName() override { return FData.FieldName; }
    // Ignores the field name and scans from the first row, whatever the current position. NULL
    // matches only NULL; other values compare as 64-bit integers. With rows 3, NULL, 5, a search
    // for 5 stops at row 2, while a search for 7 leaves FRow at 3, where Eof is true.
    bool Locate(const std::string&, const platform::Variant& Value) override {
        for (FRow = 0; FRow < FRows.size(); ++FRow) {
            const platform::Variant& v = FRows[FRow];
            if (v.IsNull() && Value.IsNull()) return true;
            if (v.IsNull() || Value.IsNull()) continue;
            if (v.ToInt64() == Value.ToInt64()) return true;
        }
        return false;
    }
    void TakeParamValues(const platform::TParams* Params) override {
        if (Params == nullptr) return;
        // Merges by name: a repeated name takes the new value, and a name missing from Params
        // keeps its old one.
        for (int i = 0; i < Params->Count(); ++i) FParams[Params->Items(i)->Name()] = Params->Items(i)->Value();
    }

private:
    FakeSubQueryData& FData;
    std::map<std::u16string, platform::Variant> FParams;
    std::vector<platform::Variant> FRows;
    size_t FRow = 0;
};

class SubQueryCreatorGuard {
public:
    explicit SubQueryCreatorGuard(FakeSubQueryData& Data) {
        QR4ExprLinkCreators().SubQuerySourceCreator =
            [&Data](const std::string& Text, const platform::TParams* Params, bool, const std::string&,
                    const std::string&) -> std::unique_ptr<TQR4SubQuerySource> {
            Data.Texts.push_back(Text);
            return std::make_unique<FakeSubQuerySource>(Data, Params);
        };
    }
    ~SubQueryCreatorGuard() { QR4ExprLinkCreators().SubQuerySourceCreator = nullptr; }
    SubQueryCreatorGuard(const SubQueryCreatorGuard&) = delete;
    SubQueryCreatorGuard& operator=(const SubQueryCreatorGuard&) = delete;
};

}  // namespace qr4::expr_test
