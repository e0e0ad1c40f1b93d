#pragma once
// Foreign-key tables on a real disk database: the referenced table P (ID, primary
// index PKP; NAME), the referencing table C (ID, primary index PKC; PID, default 0,
// with an index) and its key FK_C on PID referencing P, with the actions a test
// names; a count of the private cursors the local-cursor creator made; and
// definitions of keys made by hand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd::fk_test {

// The local-cursor creator of the engine, counting the cursors it makes.
class PrivateCursorCount {
public:
    PrivateCursorCount() {
        TQRDCreators::SetPrivateLocalCursor(
            [this](TQRDBaseSession* Session, const std::u16string& Name, bool InMemory, TQRDTableData* TableData) {
                ++Opened;
                return Make(Session, Name, InMemory, TableData);
            });
    }
    ~PrivateCursorCount() { TQRDCreators::SetPrivateLocalCursor(Make); }
    PrivateCursorCount(const PrivateCursorCount&) = delete;
    PrivateCursorCount& operator=(const PrivateCursorCount&) = delete;

    int32_t Opened = 0;

private:
    static TQRDCursor* Make(TQRDBaseSession* Session, const std::u16string& Name, bool InMemory,
                            TQRDTableData* TableData) {
        auto cursor = std::make_unique<TQRDLocalCursor>();
        cursor->SetSession(Session);
        cursor->SetTableName(Name);
        cursor->SetInMemory(InMemory);
        if (TableData != nullptr) cursor->OpenTable(TableData);
        return cursor.release();
    }
};

// A key definition: Columns of this table referencing the primary key of Table.
inline void SetKey(TQRDConstraintDefForeignKey& Key, const std::u16string& Name,
                   const std::vector<std::u16string>& Columns, const std::u16string& Table,
                   TQRDConstraintForeignKeyAction Delete = cfkaDefault,
                   TQRDConstraintForeignKeyAction Update = cfkaDefault,
                   TQRDConstraintForeignKeyMatchType Match = cfkmtDefault) {
    Key.SetName(Name);
    Key.ReferencedTableName = Table;
    Key.DeleteAction = Delete;
    Key.UpdateAction = Update;
    Key.MatchType = Match;
    Key.Columns.clear();
    for (const std::u16string& column : Columns) Key.Columns.push_back({column, -1});
}

inline TQRDConstraintDefForeignKey* AddKey(core_test::TTableDefs& Defs, const std::u16string& Name,
                                           const std::vector<std::u16string>& Columns, const std::u16string& Table,
                                           TQRDConstraintForeignKeyAction Delete = cfkaDefault,
                                           TQRDConstraintForeignKeyAction Update = cfkaDefault,
                                           TQRDConstraintForeignKeyMatchType Match = cfkmtDefault) {
    TQRDConstraintDefForeignKey* key = Defs.Constraints->AddFK();
    SetKey(*key, Name, Columns, Table, Delete, Update, Match);
    return key;
}

// The primary index Name on Column and its PRIMARY KEY constraint of the same name.
inline void AddPrimaryKey(core_test::TTableDefs& Defs, const std::u16string& Name, const std::u16string& Column) {
    Defs.Index(Name, {Column}, true, true);
    TQRDConstraintDefPrimary* pk = Defs.Constraints->AddPK();
    pk->SetName(Name);
    pk->IndexName = Name;
    pk->Columns.push_back({Column, -1});
}

// The tables of a disk database in a fresh folder, with sessions on it.
class ForeignKeyTables {
public:
    ForeignKeyTables() { Session = local_test::NewSession(Folder / "fk.qrd", true); }
    ~ForeignKeyTables() {
        Others.clear();
        Session.reset();
    }
    ForeignKeyTables(const ForeignKeyTables&) = delete;
    ForeignKeyTables& operator=(const ForeignKeyTables&) = delete;

    // Another session on the same file.
    TQRDLocalSession& Other() {
        Others.push_back(local_test::NewSession(Folder / "fk.qrd"));
        return *Others.back();
    }

    // P (ID, primary index PKP; NAME string 10) under Name.
    void CreateP(const std::u16string& Name = u"P") {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"NAME", aftString, 10);
        AddPrimaryKey(defs, u"PK" + Name, u"ID");
        local_test::CreateTable(*Session, Name, defs);
    }
    // C (ID, primary index PKC; PID default 0, indexed), with FK_C on PID referencing
    // P when WithKey is set.
    void CreateC(bool WithKey, TQRDConstraintForeignKeyAction Delete = cfkaDefault,
                 TQRDConstraintForeignKeyAction Update = cfkaDefault, const std::u16string& Name = u"C",
                 const std::u16string& KeyName = u"FK_C") {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"PID", aftInteger)->DefaultValue().SetAsInteger(0);
        AddPrimaryKey(defs, u"PK" + Name, u"ID");
        defs.Index(u"IX_PID", {u"PID"});
        if (WithKey) AddKey(defs, KeyName, {u"PID"}, u"P", Delete, Update);
        local_test::CreateTable(*Session, Name, defs);
    }

    // A cursor of a session on a table, opened (exclusively when asked).
    std::unique_ptr<local_test::Cursor> Open(const std::u16string& Table, bool Exclusive = false,
                                             TQRDLocalSession* On = nullptr) {
        auto c = std::make_unique<local_test::Cursor>(On != nullptr ? *On : *Session, Table);
        (*c)->SetExclusive(Exclusive);
        c->Open();
        return c;
    }

    // The table's constraint definitions as a new session reads them.
    std::unique_ptr<TQRDConstraintDefs> StoredConstraints(const std::u16string& Table) {
        auto session = local_test::NewSession(Folder / "fk.qrd");
        local_test::Cursor c(*session, Table);
        c.Open();
        auto defs = std::make_unique<TQRDConstraintDefs>();
        defs->Assign(*c->ConstraintDefs());
        c->CloseTable();
        return defs;
    }

    platform_test::TempFolder Folder;
    std::unique_ptr<TQRDLocalSession> Session;
    std::vector<std::unique_ptr<TQRDLocalSession>> Others;
};

// The foreign-key half of that name in the definitions, or nil.
inline const TQRDConstraintDefForeignKeyAction* Half(const TQRDConstraintDefs& Defs, const std::u16string& Name) {
    const int32_t at = Defs.GetDefNumberByName(Name);
    if (at < 0) return nullptr;
    return dynamic_cast<const TQRDConstraintDefForeignKeyAction*>(Defs.ConstraintDef(at));
}

// The names of the constraints in list order.
inline std::vector<std::string> ConstraintNames(const TQRDConstraintDefs& Defs) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Defs.Count(); ++i) names.push_back(platform::WideToUtf8(Defs.ConstraintDef(i)->Name()));
    return names;
}

}  // namespace qrd::fk_test
