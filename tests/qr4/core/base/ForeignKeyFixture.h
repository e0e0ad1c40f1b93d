#pragma once
// Tables joined by foreign keys on doubles: table-data doubles listed in one database
// data, the test index, the test expression, the private cursor double, and user
// cursors that insert, delete and update single records as the local cursor does
// (constraints checked first; the table runs the referential actions). Every field is
// an integer. Header-only.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/PrivateCursorDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4::core_test {

struct KeySpec {
    std::string Name;
    std::string Referenced;
    std::vector<std::string> Columns;
    TQR4ConstraintForeignKeyMatchType Match = cfkmtDefault;
    TQR4ConstraintForeignKeyAction OnDelete = cfkaDefault;
    TQR4ConstraintForeignKeyAction OnUpdate = cfkaDefault;
};

inline std::unique_ptr<TQR4ConstraintDefForeignKey> MakeKey(const KeySpec& Spec) {
    auto key = std::make_unique<TQR4ConstraintDefForeignKey>();
    key->SetName(Spec.Name);
    key->ReferencedTableName = Spec.Referenced;
    for (const std::string& column : Spec.Columns) key->Columns.push_back({column, 0});
    key->MatchType = Spec.Match;
    key->DeleteAction = Spec.OnDelete;
    key->UpdateAction = Spec.OnUpdate;
    return key;
}

// The tables without the test framework's fixture, so that the cases of a header can
// build them too. Expressions come from the test expression unless Creator is given.
class ForeignKeyTables {
public:
    explicit ForeignKeyTables(TQR4ExpressionCreator Creator = {}) : Private(Database) {
        Session.SetSessionID(1);
        if (Creator) TQR4Creators::SetExpression(std::move(Creator));
    }
    virtual ~ForeignKeyTables() {
        for (auto& [cursor, table] : FCursors) table->CloseTable(cursor.get());
    }
    ForeignKeyTables(const ForeignKeyTables&) = delete;
    ForeignKeyTables& operator=(const ForeignKeyTables&) = delete;

    // A table of integer fields with a primary index "PK_<name>" on Primary (none when
    // empty) and the keys given in its definitions (registered by the caller).
    TTableDouble* MakeTable(const std::string& Name, const std::vector<std::string>& Fields,
                            const std::vector<std::string>& Primary = {}, const std::vector<KeySpec>& Keys = {},
                            const std::map<std::string, int32_t>& Defaults = {}) {
        auto* table = new TTableDouble(&Database, Name);
        Database.AddTableData(table);
        std::vector<FieldSpec> specs;
        for (const std::string& field : Fields) specs.push_back({field, aftInteger});
        FSpecs[Name] = specs;
        auto fields = MakeFieldDefs(specs);
        for (const auto& [field, value] : Defaults)
            fields->GetFieldDefByName(field)->DefaultValue().SetAsInteger(value);
        TQR4IndexDefs indexes;
        TQR4ConstraintDefs constraints;
        if (!Primary.empty()) {
            TQR4IndexDef* index = indexes.AddCreated();
            index->SetName("PK_" + Name);
            index->Primary = true;
            index->Unique = true;
            index->SetColumnCount(static_cast<int32_t>(Primary.size()));
            for (size_t i = 0; i < Primary.size(); ++i) index->GetColumn(static_cast<int32_t>(i)).FieldName = Primary[i];
            TQR4ConstraintDefPrimary* pk = constraints.AddPK();
            pk->SetName("PK_" + Name);
            pk->IndexName = "PK_" + Name;
            for (const std::string& column : Primary) pk->Columns.push_back({column, 0});
        }
        for (const KeySpec& wanted : Keys) constraints.AddFK()->Assign(*MakeKey(wanted));
        table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        return table;
    }
    TTableDouble* Table(const std::string& Name) {
        return static_cast<TTableDouble*>(Database.FindTableDataByName(Name));
    }
    // A user cursor on the table, closed by the fixture.
    TTableCursor* Open(const std::string& Name) {
        TTableDouble* table = Table(Name);
        FCursors.emplace_back(std::make_unique<TTableCursor>(*table, FSpecs[Name], &Session), table);
        TTableCursor* cursor = FCursors.back().first.get();
        table->OpenTable(cursor);
        return cursor;
    }
    // A cursor of the table's layout that has not opened it.
    std::unique_ptr<TTableCursor> Detached(const std::string& Name) {
        return std::make_unique<TTableCursor>(*Table(Name), FSpecs[Name], &Session);
    }
    void Close(TTableCursor* Cursor) {
        for (auto at = FCursors.begin(); at != FCursors.end(); ++at)
            if (at->first.get() == Cursor) {
                at->second->CloseTable(Cursor);
                FCursors.erase(at);
                return;
            }
    }
    // Inserts one record (unset fields NULL), its constraints checked first.
    void Insert(const std::string& Name, const std::vector<std::pair<std::string, std::optional<int32_t>>>& Values) {
        TTableCursor* cursor = Open(Name);
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        for (const auto& [field, value] : Values)
            if (value.has_value()) cursor->SetInt(field, *value);
        TTableDouble* table = Table(Name);
        try {
            table->CheckConstraints(cursor, 1, cursor->FCurrentRecordBuffer, nullptr, true, cursor->CurrentRecordID,
                                    false);
            table->InsertRecord(cursor);
        } catch (...) {
            Close(cursor);
            throw;
        }
        Close(cursor);
    }
    // Deletes record Number of the table through a user cursor.
    void Delete(const std::string& Name, int32_t Number) {
        TTableCursor* cursor = At(Name, Number);
        try {
            Table(Name)->DeleteRecord(cursor);
        } catch (...) {
            Close(cursor);
            throw;
        }
        Close(cursor);
    }
    // Sets Field of record Number, constraints checked, then the table's update.
    void Update(const std::string& Name, int32_t Number, const std::string& Field, int32_t Value) {
        TTableCursor* cursor = At(Name, Number);
        cursor->FEditRecordBuffer = cursor->AllocateRecordBuffer();
        std::memcpy(cursor->FEditRecordBuffer, cursor->FCurrentRecordBuffer,
                    static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->SetInt(Field, Value);
        TTableDouble* table = Table(Name);
        try {
            table->CheckConstraints(cursor, 1, cursor->FCurrentRecordBuffer, cursor->FEditRecordBuffer, false,
                                    cursor->CurrentRecordID, false);
            table->UpdateRecord(cursor);
        } catch (...) {
            Close(cursor);
            throw;
        }
        Close(cursor);
    }
    // A user cursor standing on record Number, read.
    TTableCursor* At(const std::string& Name, int32_t Number) {
        TTableCursor* cursor = Open(Name);
        cursor->CurrentRecordID = {Number, 0};
        cursor->FirstPosition = cursor->LastPosition = false;
        EXPECT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
        return cursor;
    }
    // The values of one field in record order; -1 stands for NULL.
    std::vector<int32_t> Column(const std::string& Name, const std::string& Field) {
        std::vector<int32_t> values;
        TTableDouble* table = Table(Name);
        const int32_t fieldNo = table->Fields().GetDefNumberByName(Field);
        for (const auto& [number, bytes] : table->Store->Records) {
            int32_t value = 0;
            values.push_back(GetRecordBufferFieldData(fieldNo, table->Fields(), &value, bytes.data()) ? value : -1);
        }
        return values;
    }
    // The names of the table's constraints of a type, in list order.
    std::vector<std::string> Constraints(const std::string& Name, TQR4ConstraintType Type) {
        std::vector<std::string> names;
        const TQR4ConstraintDefs& defs = Table(Name)->ConstraintManager()->ConstraintDefs();
        for (int32_t i = 0; i < defs.Count(); ++i)
            if (defs.GetItem(i)->ConstraintType == Type) names.push_back(defs.GetItem(i)->Name());
        return names;
    }
    TQR4ConstraintDefForeignKeyAction* KeyDef(const std::string& Table, const std::string& Name) {
        return static_cast<TQR4ConstraintDefForeignKeyAction*>(
            this->Table(Table)->ConstraintManager()->ConstraintDefs().GetDefByName(Name));
    }
    // Adds a key through a user cursor of the referencing table.
    void AddKey(const std::string& Table, const KeySpec& Spec) {
        TTableCursor* cursor = Open(Table);
        auto key = MakeKey(Spec);
        try {
            this->Table(Table)->AddForeignKey(cursor, key.get());
        } catch (...) {
            Close(cursor);
            throw;
        }
        Close(cursor);
    }

    TTestIndexStore Indexes;
    TDatabaseDataDouble Database;
    TSessionDouble Session;
    TTestExpressionCreator Expressions;
    TPrivateCursors Private;

private:
    std::map<std::string, std::vector<FieldSpec>> FSpecs;
    std::vector<std::pair<std::unique_ptr<TTableCursor>, TTableDouble*>> FCursors;
};

class ForeignKeyFixture : public ::testing::Test, public ForeignKeyTables {};

// Match partial: C (X, Y) referencing P (K1, K2), P holding (1, 2). A NULL key value is
// left out of the lookup, so that only Y is compared. The expressions of Creator.
inline void RunPartialMatchCases(TQR4ExpressionCreator Creator) {
    ForeignKeyTables t(std::move(Creator));
    t.MakeTable("P", {"K1", "K2"}, {"K1", "K2"});
    t.MakeTable("C", {"X", "Y"});
    t.Insert("P", {{"K1", 1}, {"K2", 2}});
    t.AddKey("C", {"FK", "P", {"X", "Y"}, cfkmtPartial});
    struct Case {
        std::optional<int32_t> Y;
        int32_t Code;
        size_t Lookups;
    };
    for (const Case& c : {Case{std::nullopt, -1, 0}, Case{2, -1, 1}, Case{3, 11420, 1}}) {
        SCOPED_TRACE(c.Y ? *c.Y : -1);
        const size_t opens = t.Private.Opens.size();
        EXPECT_EQ(ErrorOf([&] { t.Insert("C", {{"Y", c.Y}}); }).Code, c.Code);
        EXPECT_EQ(t.Private.Opens.size() - opens, c.Lookups);
    }
}

}  // namespace qr4::core_test
