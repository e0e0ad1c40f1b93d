// The table component's structural operations: creating, deleting, emptying and
// renaming a table, renaming a field, foreign keys and other constraints, indexes
// and the table stream.

#include <memory>
#include <utility>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Carries out structural changes through engine cursors. Most closed-table operations pass a
// lambda to RunTableOperation, which configures a short-lived exclusive cursor for it; CreateTable
// builds a similar frame itself because its cursor needs more settings and the merged definitions.
// Index operations go through RunIndexOperation, which uses the open cursor of an active table and
// a short-lived one otherwise. These frames hold a database flag while they work, and Guarded
// clears it on success and failure alike. The file methods only open a stream and hand it to the
// stream methods.
constexpr int32_t MsgCannotCreateCursor = 65083;  // "Error - cannot create cursor"
constexpr int32_t MsgNotExclusive = 65024;        // "Error - table '%s' is not opened in exclusive mode"
constexpr int32_t MsgIndexField = 64752;          // "Cannot find index field '%s'"
constexpr int32_t MsgIndexName = 64753;           // "Invalid index name '%s'"

// Runs DoWork, then DoFinally, also when DoWork raises.
template <typename Work, typename Finally>
void Guarded(Work&& DoWork, Finally&& DoFinally) {
    try {
        DoWork();
    } catch (...) {
        DoFinally();
        throw;
    }
    // Outside the try block, so that a DoFinally that raises on the normal path is not run a
    // second time by the handler.
    DoFinally();
}

// An engine file stream on FileName when it is not empty, else on FileNameUnicode.
std::unique_ptr<TQRDFileStream> OpenTableFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                              uint16_t Mode) {
    if (!FileName.empty()) return std::make_unique<TQRDFileStream>(FileName, Mode);
    return std::make_unique<TQRDFileStream>(FileNameUnicode, Mode);
}

}  // namespace

// ---- The closed-table frame -------------------------------------------------------

void TQRDTable::CheckDatabaseWritable() {
    if (Database() != nullptr && Database()->ReadOnly())
        platform::DatabaseError(u"Error - database is in read only mode", this);
}

void TQRDTable::RunTableOperation(int32_t Code, bool OpenView, bool RefuseReadOnly,
                                  const std::function<void(TQRDCursor&)>& Operation) {
    // Set before Guarded starts, so the clearing step runs only once the flag has really been set.
    SetDBFlag(QRDDBFlagTableOperation, true);
    Guarded(
        [&] {
            if (RefuseReadOnly) CheckDatabaseWritable();
            // The cursor belongs to this lambda and is destroyed when the lambda ends, by return
            // or by exception, which is before Guarded clears the flag.
            std::unique_ptr<TQRDCursor> cursor = NewCursor(OpenView);
            // The message is the same for every operation; Code is what tells the caller which one
            // could not get its cursor.
            if (cursor == nullptr) RaiseQRDError(Code, MsgCannotCreateCursor);
            cursor->SetSession(Database()->Handle());
            cursor->SetTableName(TableName());
            cursor->SetTemporary(Temporary());
            cursor->SetInMemory(InMemory());
            cursor->SetReadOnly(false);
            // Exclusive and writable whatever the component's own settings are, since the
            // operation works on the table as a whole.
            cursor->SetExclusive(true);
            Operation(*cursor);
        },
        [&] { SetDBFlag(QRDDBFlagTableOperation, false); });
}

void TQRDTable::CheckTableExists() {
    // Asked before the frame makes a cursor, so a missing table is reported by its name and no
    // flag has been set yet.
    if (!Exists()) platform::DatabaseErrorFmt(u"Table '%s' does not exist", {TableName()}, this);
}

// ---- Creating ---------------------------------------------------------------------

void TQRDTable::PrepareCreateDefinitions() {
    // Lets a table described only by its field objects be created. Fields of other kinds than
    // fkData are passed over, and a field that already has a definition keeps it, so nothing is
    // added twice.
    for (int i = 0; i < Fields().Count(); ++i) {
        const platform::TField* field = Fields()[i];
        if (field->FieldKind() == platform::fkData && !FieldDefsContain(FieldDefs(), field->FieldName()))
            FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
    // The public definitions win when both kinds are given.
    if (AdvFieldDefs()->Count() == 0)
        FieldDefsToAdvFieldDefs(FieldDefs(), *AdvFieldDefs());
    else
        AdvFieldDefsToFieldDefs(*AdvFieldDefs(), FieldDefs());
    if (IndexDefs().Count() > 0) {
        // Public index definitions replace the engine's list instead of adding to it: with two in
        // IndexDefs, earlier entries of AdvIndexDefs are dropped. With none, AdvIndexDefs is used
        // as the caller filled it. The conversion reads the field definitions, so it has to follow
        // the merge above.
        AdvIndexDefs()->Clear();
        IndexDefsToEngineIndexDefs(IndexDefs(), *AdvIndexDefs(), &FieldDefs(), AdvFieldDefs());
    }
    // Comes after the merges above because it takes the field and index definitions they have
    // settled. The foreign keys then go into the same constraint definitions, which CreateTable
    // passes to the engine.
    AdvFieldDefsToEngineDefs(*AdvFieldDefs(), *QRDFieldDefs(), *AdvIndexDefs(), *QRDConstraintDefs(), Temporary());
    ForeignKeyDefsToConstraintDefs(*ForeignKeyDefs(), *QRDConstraintDefs());
}

void TQRDTable::CreateTable() {
    CheckInactive();
    CheckTableName();
    SetDBFlag(QRDDBFlagTableOperation, true);
    Guarded(
        [&] {
            CheckDatabaseWritable();
            std::unique_ptr<TQRDCursor> cursor = NewCursor(true);
            if (cursor == nullptr) RaiseQRDError(QRDErrCreateTableCursor, MsgCannotCreateCursor);
            // A temporary table created here outlives this cursor.
            cursor->SetCreateTableStarted(true);
            cursor->SetSession(Database()->Handle());
            cursor->SetTableName(TableName());
            cursor->SetComment(Comment());
            cursor->SetTemporary(Temporary());
            cursor->SetInMemory(InMemory());
            cursor->SetReadOnly(false);
            cursor->SetExclusive(true);
            cursor->SetMemoryTableAllocBy(MemoryTableAllocBy());
            // The definitions are merged only after the read-only check has passed and a cursor
            // exists, so a create refused there leaves them untouched.
            PrepareCreateDefinitions();
            cursor->CreateTable(QRDFieldDefs(), AdvIndexDefs(), QRDConstraintDefs());
            // For a temporary table the cursor's name after the create is taken over, so that
            // later operations of this component address the table under the name the engine
            // holds.
            if (Temporary()) SetTableName(cursor->TableName());
        },
        [&] { SetDBFlag(QRDDBFlagTableOperation, false); });
}

void TQRDTable::DeleteTable(bool Cascade) {
    CheckInactive();
    CheckTableName();
    // The two flags ask for a cursor without a view and have a read-only database refused before
    // any cursor is made.
    RunTableOperation(QRDErrDeleteTableCursor, false, true, [&](TQRDCursor& Cursor) { Cursor.DeleteTable(Cascade); });
}

void TQRDTable::EmptyTable() {
    CheckInactive();
    RunTableOperation(QRDErrEmptyTableCursor, false, true, [](TQRDCursor& Cursor) { Cursor.EmptyTable(); });
}

void TQRDTable::RenameTable(const std::u16string& NewTableName) {
    CheckInactive();
    CheckDatabaseWritable();
    RunTableOperation(QRDErrRenameTableCursor, false, true,
                      [&](TQRDCursor& Cursor) { Cursor.RenameTable(NewTableName); });
    // Reached only when the engine's rename raised nothing; after a failure the component still
    // names the old table.
    SetTableName(NewTableName);
}

void TQRDTable::RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) {
    CheckInactive();
    RunTableOperation(QRDErrRenameFieldCursor, true, false,
                      [&](TQRDCursor& Cursor) { Cursor.RenameField(FieldName, NewFieldName); });
}

void TQRDTable::AddForeignKey(const TQRDForeignKeyDef& ForeignKeyDef) {
    CheckInactive();
    CheckTableExists();
    RunTableOperation(QRDErrAddForeignKeyCursor, true, false, [&](TQRDCursor& Cursor) {
        TQRDConstraintDefForeignKey constraint;
        ForeignKeyDefToConstraintDef(ForeignKeyDef, constraint);
        // The frame hands over a cursor that is configured but not opened. The table is therefore
        // opened here, with no definitions supplied by the caller, and its field definitions are
        // set up before the constraint is added.
        Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Cursor.InternalInitFieldDefs();
        Cursor.AddForeignKey(&constraint);
    });
}

void TQRDTable::DeleteConstraint(const std::u16string& Name, bool Cascade) {
    CheckInactive();
    CheckTableExists();
    RunTableOperation(QRDErrDeleteConstraintCursor, true, false, [&](TQRDCursor& Cursor) {
        Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Cursor.DeleteConstraint(Name, Cascade, false);
    });
}

// ---- The table stream -------------------------------------------------------------

void TQRDTable::LoadTableFromStream(platform::TStream& Stream) {
    CheckInactive();
    std::u16string loaded;
    RunTableOperation(QRDErrLoadTableCursor, true, false, [&](TQRDCursor& Cursor) {
        Cursor.LoadTableFromStream(Stream);
        // Copied out because the cursor no longer exists once the frame returns. The component
        // changes its own name only after the whole load has succeeded.
        loaded = Cursor.TableName();
    });
    SetTableName(loaded);
}

void TQRDTable::SaveTableToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                  uint8_t CompressionMode, int32_t BlockSize) {
    CheckInactive();
    RunTableOperation(QRDErrSaveTableCursor, true, false, [&](TQRDCursor& Cursor) {
        Cursor.SaveTableToStream(Stream, ToEngineCompressionAlgorithm(CompressionAlgorithm), CompressionMode,
                                 BlockSize, false, false);
    });
}

void TQRDTable::LoadTableFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // Others may read the file meanwhile, never write it.
    const auto stream = OpenTableFile(FileName, FileNameUnicode, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadTableFromStream(*stream);
}

void TQRDTable::SaveTableToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                                uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode) {
    const auto stream = OpenTableFile(FileName, FileNameUnicode, platform::fmCreate);
    SaveTableToStream(*stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

// ---- Indexes ------------------------------------------------------------------------

void TQRDTable::RunIndexOperation(int32_t NotExclusiveCode, const std::function<void(TQRDCursor&)>& Operation) {
    // Refreshed before the operation runs, because AddIndex builds its engine definition against
    // these field definitions.
    FieldDefs().Update();
    SetDBFlag(QRDDBFlagIndexOperation, true);
    const bool exclusive = FExclusive;
    Guarded(
        [&] {
            if (Active()) {
                CheckBrowseMode();
                CursorPosChanged();
                TQRDCursor* cursor = Handle();
                // An open disk table must already be held exclusively, as this branch works on the
                // existing cursor and does not reopen it. In-memory and temporary tables are
                // exempt.
                if (!InMemory() && !Temporary() && !cursor->Exclusive())
                    RaiseQRDError(NotExclusiveCode, MsgNotExclusive, {TableName()});
                Operation(*cursor);
                // Leaves only the lambda: the flag is still cleared, and the index definitions are
                // still marked for a new read.
                return;
            }
            // Set before CreateTableCursor, so that the cursor is made under the exclusive setting
            // whatever the caller chose. The saved value is put back afterwards, also on failure.
            FExclusive = true;
            std::unique_ptr<TQRDCursor> cursor = CreateTableCursor();
            // The inner Guarded closes the table even when the operation raises, and does so
            // before the outer one restores the exclusive setting and clears the flag.
            Guarded([&] { Operation(*cursor); }, [&] { cursor->CloseTable(); });
        },
        [&] {
            FExclusive = exclusive;
            SetDBFlag(QRDDBFlagIndexOperation, false);
        });
    // The index definitions are read again when next asked for.
    IndexDefs().SetUpdated(false);
}

void TQRDTable::AddIndex(const std::u16string& Name, const std::u16string& Fields, platform::TIndexOptions Options,
                         const std::u16string& DescFields, const std::u16string& CaseInsFields) {
    // Both arguments are checked ahead of the frame, so a refused call neither refreshes
    // definitions nor touches a cursor.
    if (Name.empty()) RaiseQRDError(QRDErrAddIndexName, MsgIndexName, {u""});
    if (Fields.empty()) RaiseQRDError(QRDErrAddIndexFields, MsgIndexField, {u""});
    RunIndexOperation(QRDErrAddIndexNotExclusive, [&](TQRDCursor& Cursor) {
        TQRDIndexDef def;
        BuildEngineIndexDef(def, Name, Fields, DescFields, CaseInsFields, Options, &FieldDefs(), AdvFieldDefs());
        Cursor.AddIndex(&def);
    });
}

void TQRDTable::DeleteIndex(const std::u16string& Name) {
    RunIndexOperation(QRDErrDeleteIndexNotExclusive, [&](TQRDCursor& Cursor) { Cursor.DeleteIndex(Name); });
}

// Bound by the same rule as the other index operations: a closed table is opened just for this
// call, while an open disk table has to be exclusive.
void TQRDTable::DeleteAllIndexes() {
    RunIndexOperation(QRDErrDeleteAllIndexesNotExclusive, [](TQRDCursor& Cursor) { Cursor.DeleteAllIndexes(); });
}

}  // namespace qrd
