/*
 * Makes cursors that pass their work on to a real table data object and records how they were
 * used. TPrivateCursors registers the creator and holds the shared log of opens, the counters and
 * the requested failures; each cursor it makes refers back to it. An open is logged first, then
 * may be refused, and only then gets its table data and record bitmap. The forwarding methods use
 * that table data, so they need a successful open before them.
 */
#pragma once
// The private cursor double: what the private-cursor creator makes while it is
// registered here. It opens its table through the database data's find-or-create, takes
// the table's field, index and constraint definitions as the local cursor does, forwards
// its record slots and set operations to the table data, frees its SQL filter when it
// closes, and is counted. Header-only, so the tests of the layers above reuse it.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/core/base/QR4BaseEngine.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/CursorDoubles.h"

namespace qr4::core_test {

class TPrivateCursors;

class TPrivateCursorDouble : public TCursorDouble {
public:
    TPrivateCursorDouble(TPrivateCursors& Owner, TQR4BaseSession* Session, const std::string& TableName,
                         bool InMemory);
    ~TPrivateCursorDouble() override;

    void OpenTableByFieldDefs(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) override;
    // Reads the definitions from FTable, so it can run only once the open has set that pointer.
    // The fields come before LayOut, which has to work on the new field list.
    void InternalInitFieldDefs() override {
        FFieldDefs->Assign(FTable->FieldManager()->FieldDefs());
        LayOut();
        FIndexDefs->Assign(FTable->IndexManager()->IndexDefs());
        FConstraintDefs->Assign(FTable->ConstraintManager()->ConstraintDefs());
    }
    void CloseTable() override;

    TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode Mode) override { return FTable->GetRecordBuffer(this, Mode); }
    int64_t GetRecordCount() override { return FTable->GetRecordCount(this, false); }
    void SetRecNo(int64_t Value) override { FTable->SetRecNo(this, Value); }
    int64_t GetRecNo() override { return FTable->GetRecNo(this); }
    bool IsRecordExists() override { return FTable->IsRecordExists(this); }
    bool IsMemoryTable() override { return FInMemory; }
    void DeleteVisibleRecords() override { FTable->DeleteVisibleRecords(this); }
    void UpdateVisibleRecords(const std::vector<std::string>& FieldNames, const std::vector<TQR4Variant*>& Values,
                              bool SkipFKCheck) override {
        // The table data takes a vector of owning pointers, while the caller passes plain ones.
        // Copying leaves the caller's values in the caller's hands; the copies are freed on
        // return. No pointer in Values may be null.
        std::vector<std::unique_ptr<TQR4Variant>> copies;
        for (TQR4Variant* value : Values) {
            copies.push_back(std::make_unique<TQR4Variant>());
            copies.back()->Assign(*value, true);
        }
        FTable->UpdateVisibleRecords(this, FieldNames, copies, SkipFKCheck);
    }
    void DeleteConstraint(const std::string& Name, bool Cascade, bool FKPartialDelete) override {
        FTable->DeleteConstraint(this, Name, Cascade, FKPartialDelete);
    }
    void AddForeignKey(TQR4ConstraintDefForeignKey* ConstraintDef) override { FTable->AddForeignKey(this, ConstraintDef); }
    // Takes ownership of the expression and frees the one held before; null just drops the filter.
    void SetSQLFilter(TQR4ScanConditionSource* FilterExpr) override { FSQLFilterExpression.reset(FilterExpr); }

    TQR4TableData* Table() const { return FTable; }

private:
    TPrivateCursors& FOwner;
    // Not owned. Null until an open succeeds in finding the table data, and left set by
    // CloseTable.
    TQR4TableData* FTable = nullptr;
    // Owns the bitmap that the inherited FRecordBitmap points to.
    std::unique_ptr<TQR4RecordBitmap> FBitmap;
};

// Registers the private cursor double over one database data; the destructor removes
// the creator.
class TPrivateCursors {
public:
    // A copy of the cursor's settings at the moment of the open, so later changes to the cursor do
    // not alter the log. SessionID is -2 for a cursor without a session.
    struct Open {
        std::string Table;
        bool Exclusive = false;
        bool SkipTableExistsCheck = false;
        bool ReadOnly = false;
        int32_t SessionID = 0;
    };

    // The creator captures this object, and cursors lower Alive when destroyed, so this object
    // must outlive every cursor it made.
    explicit TPrivateCursors(TQR4DatabaseData& Database) : DatabaseData(Database) {
        TQR4Creators::SetPrivateLocalCursor(
            [this](TQR4BaseSession* Session, const std::string& TableName, bool InMemory, TQR4TableData*) {
                ++Made;
                return new TPrivateCursorDouble(*this, Session, TableName, InMemory);
            });
    }
    ~TPrivateCursors() { TQR4Creators::SetPrivateLocalCursor({}); }
    TPrivateCursors(const TPrivateCursors&) = delete;
    TPrivateCursors& operator=(const TPrivateCursors&) = delete;

    // The open of a table (upper-case name) raises this error.
    void FailOpen(const std::string& Table, int32_t Code, const std::string& Text) { Failures[Table] = {Code, Text}; }
    // Gives the names in the order of opening, spelled as the cursors had them and not
    // upper-cased, with repeats and refused opens included.
    std::vector<std::string> OpenedTables() const {
        std::vector<std::string> names;
        for (const Open& open : Opens) names.push_back(open.Table);
        return names;
    }

    TQR4DatabaseData& DatabaseData;
    std::vector<Open> Opens;  // every open asked for, refused ones too
    // Only ever goes up, unlike Alive, which falls back to 0 once the cursors are freed.
    int Made = 0;
    int Closes = 0;
    int Alive = 0;
    std::map<std::string, std::pair<int32_t, std::string>> Failures;
};

inline TPrivateCursorDouble::TPrivateCursorDouble(TPrivateCursors& Owner, TQR4BaseSession* Session,
                                                  const std::string& TableName, bool InMemory)
    : TCursorDouble({}, TableName), FOwner(Owner) {
    FSession = Session;
    FInMemory = InMemory;
    FIsOpen = false;
    ++FOwner.Alive;
}

inline TPrivateCursorDouble::~TPrivateCursorDouble() {
    --FOwner.Alive;
    if (FCurrentRecordBuffer != nullptr) FreeRecordBuffer(FCurrentRecordBuffer);
    if (FEditRecordBuffer != nullptr) FreeRecordBuffer(FEditRecordBuffer);
}

inline void TPrivateCursorDouble::OpenTableByFieldDefs(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) {
    // Logged before the failure check, so that a refused open can be seen by the test as well.
    FOwner.Opens.push_back({FTableName, FExclusive, FSkipTableExistsCheck, FReadOnly,
                            FSession != nullptr ? FSession->SessionID() : -2});
    std::string upper;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, which a byte of a non-ASCII name could give.
    for (char c : FTableName) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto failure = FOwner.Failures.find(upper);
    // Raised before any table data is looked up or created, so a refused open leaves nothing
    // behind in the database data.
    if (failure != FOwner.Failures.end()) RaiseQR4ErrorText(failure->second.first, failure->second.second);
    FTable = FOwner.DatabaseData.FindOrCreateTableData(this);
    // The bitmap is built over the table data, so it has to follow the lookup, and it is in place
    // before OpenTable is handed this cursor.
    FBitmap = std::make_unique<TQR4RecordBitmap>(FTable);
    FRecordBitmap = FBitmap.get();
    FTable->OpenTable(this);
}

// Needs an earlier successful open, as FTable is used without a check. The filter is freed and the
// cursor marked closed before the table data is told.
inline void TPrivateCursorDouble::CloseTable() {
    ++FOwner.Closes;
    FSQLFilterExpression.reset();
    FIsOpen = false;
    FTable->CloseTable(this);
}

}  // namespace qr4::core_test
