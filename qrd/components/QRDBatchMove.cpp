// The batch move component and the table component's BatchMove built on it.

#include "qrd/components/QRDBatchMove.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextInvalidParameters = u"Invalid batch move parameters";
constexpr std::u16string_view TextInvalidCommitCount = u"Invalid batch move commit count";
constexpr std::u16string_view TextNoActiveIndex =
    u"Invalid batch move - destination table should have active index for this mode";
constexpr std::u16string_view TextIndexFieldUnmapped = u"Invalid batch move - index field '%s' has no source field";
// Ends in a space because RaiseKeyViolation appends the text of the caught error directly to it.
constexpr std::u16string_view TextKeyViolation =
    u"Batch move aborted due to key violation in destination table. Error message: ";
constexpr std::u16string_view TextTrimming =
    u"Batch move aborted due to problem with fields trimming in destination table";
constexpr std::u16string_view TextFieldNotFound = u"Field '%s' not found";

// The longest source part of a mapping entry.
constexpr size_t MaxSourceNameLength = 255;

// The platform's own exceptions hand over their wide message as it is; for other exceptions what()
// is taken as UTF-8 and converted.
std::u16string MessageOf(const std::exception& E) {
    if (const auto* own = dynamic_cast<const platform::Exception*>(&E)) return own->Message();
    return platform::Utf8ToWide(E.what());
}

// A mapping entry split into its destination and source names.
std::pair<std::u16string, std::u16string> SplitMapping(const std::u16string& Entry) {
    // Splits at the first equals sign: "Total=Amount" gives destination Total and source Amount,
    // while a plain "Amount" gives the same name for both sides.
    const size_t equals = Entry.find(u'=');
    std::u16string destination = equals == std::u16string::npos ? Entry : Entry.substr(0, equals);
    std::u16string source = equals == std::u16string::npos ? Entry : Entry.substr(equals + 1);
    // Cuts an overlong source name without an error, so the later lookup runs with its first 255
    // characters.
    if (source.size() > MaxSourceNameLength) source.resize(MaxSourceNameLength);
    return {std::move(destination), std::move(source)};
}

// The field of definition number Index (from 0) of an open dataset.
platform::TField* FieldAt(platform::TDataSet& DataSet, int32_t Index) {
    // Field numbers count from 1 and pair indexes from 0, so index 0 asks for number 1. When no
    // field has that number, the index is used as a position in the field list instead.
    platform::TField* field = DataSet.Fields().FieldByNumber(Index + 1);
    return field != nullptr ? field : DataSet.Fields()[Index];
}

bool IsLargeint(const platform::TField* Field) {
    return dynamic_cast<const platform::TLargeintField*>(Field) != nullptr;
}

// Source's value into Dest: a 64-bit integer as one, anything else assigned.
void CopyFieldValue(const platform::TField* Source, platform::TField* Dest) {
    // A null 64-bit value goes through Assign, since reading it as an integer would lose the null.
    if (IsLargeint(Source) && !Source->IsNull())
        Dest->SetAsLargeInt(Source->AsLargeInt());
    else
        Dest->Assign(Source);
}

// The modes that look up a destination record by key. Execute checks the key mappings for them up
// front, which SetKeyFromSource relies on.
bool KeyMode(TQRDBatchMode Mode) { return Mode == batUpdate || Mode == batAppendUpdate || Mode == batDelete; }

}  // namespace

TQRDBatchMove::TQRDBatchMove(platform::TComponent* AOwner) : platform::TComponent(AOwner) {}

TQRDBatchMove::~TQRDBatchMove() { Destroying(); }

// Registers for the source's free notification, so that Notification can clear the pointer when
// the source is destroyed first. The old source is unregistered before it is replaced.
void TQRDBatchMove::SetSource(TQRDDataSet* Value) {
    if (FSource == Value) return;
    if (FSource != nullptr) RemoveFreeNotification(FSource);
    FSource = Value;
    if (Value != nullptr) FreeNotification(Value);
}

// Clears whichever reference points to the removed component. This also runs when FreeAuxTables
// deletes a table, because this component owns the auxiliary tables.
void TQRDBatchMove::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    if (Operation != platform::opRemove) return;
    if (AComponent == FSource) FSource = nullptr;
    if (AComponent == FDestination) FDestination = nullptr;
    if (AComponent == FProblemTable) FProblemTable = nullptr;
    if (AComponent == FChangedTable) FChangedTable = nullptr;
    if (AComponent == FKeyViolTable) FKeyViolTable = nullptr;
}

// ---- Execute ----------------------------------------------------------------------

void TQRDBatchMove::Execute() {
    // The two pointers have different static types, so they are compared as components. A table
    // can't be moved into itself.
    if (FDestination == nullptr || FSource == nullptr ||
        static_cast<platform::TComponent*>(FSource) == static_cast<platform::TComponent*>(FDestination))
        platform::DatabaseError(TextInvalidParameters, this);
    if (FUseTransactions && FCommitCount < 1) platform::DatabaseError(TextInvalidCommitCount, this);
    // The open states are remembered before anything is opened: closing shuts the datasets that
    // the run opened, and those that were already open stay open.
    const bool sourceActive = FSource->Active();
    const bool destinationActive = FDestination->Active();
    FProblemTable = FChangedTable = FKeyViolTable = nullptr;
    // The run mode can differ from the set mode: a copy creates the destination and then runs as
    // an append. FMode itself stays unchanged, so progress is still reported as a copy.
    FRunMode = FMode;
    void* savedPosition = nullptr;
    bool sourceDisabled = false;
    bool destinationDisabled = false;

    // Steps that end the run: the arrays cleared, the datasets brought back.
    const auto afterLoop = [&] {
        FPairs.clear();
        if (destinationActive) FDestination->First();
        // A position exists only for a source that was open before the run; restoring it puts the
        // caller back on the record where the run began.
        if (sourceActive && savedPosition != nullptr && FSource->Handle() != nullptr) {
            FSource->Handle()->RestorePosition(savedPosition);
            FSource->Handle()->FreePosition(savedPosition);
            FSource->UpdateCursorPos();
        }
    };
    const auto closing = [&] {
        if (savedPosition != nullptr && FSource->Handle() != nullptr) FSource->Handle()->FreePosition(savedPosition);
        if (!destinationActive) FDestination->Close();
        if (!sourceActive) FSource->Close();
        FreeAuxTables();
        // Controls come back last, after closing and repositioning, so that they don't follow
        // those steps. The flags make sure that only a dataset this run disabled is enabled again.
        if (destinationDisabled) FDestination->EnableControls();
        if (sourceDisabled) FSource->EnableControls();
    };
    // On the failing path a second error gives way to the first.
    const auto quietly = [](const auto& Step) {
        // Used for cleanup after a failure: an error in one step is dropped, so the steps after it
        // still run and the caller receives the original exception.
        try {
            Step();
        } catch (const std::exception&) {
        }
    };

    try {
        FSource->DisableControls();
        sourceDisabled = true;
        FDestination->DisableControls();
        destinationDisabled = true;
        if (!FSource->Active()) FSource->Open();
        FSource->CheckBrowseMode();
        FSource->UpdateCursorPos();
        // Taken before the loop moves the cursor. A source opened by this run needs no position,
        // as it is closed again at the end.
        if (sourceActive && FSource->Handle() != nullptr) savedPosition = FSource->Handle()->SavePosition();
        if (FMode == batCopy) {
            CreateDestinationTable();
            FRunMode = batAppend;
        }
        FDestination->Open();
        FDestination->CheckBrowseMode();
        FDestination->UpdateCursorPos();
        // Updates find their record through the active index, so without index fields there would
        // be no key to search by.
        if ((FRunMode == batUpdate || FRunMode == batAppendUpdate) && FDestination->IndexFieldCount() == 0)
            platform::DatabaseError(TextNoActiveIndex, this);
        // Runs after the destination is open and, for a copy, after it was created, because the
        // changed table takes its field definitions from the destination.
        CreateAuxiliaryTables();
        BuildMappings();
        if (KeyMode(FRunMode)) CheckKeyMappings();
        if (FUseTransactions) FDestination->Database()->StartTransaction();
        try {
            RunRecordLoop();
        } catch (const std::exception&) {
            // Errors raised in StoreRecord can leave the destination in edit or insert state, so
            // the pending record is cancelled before the rollback. Each step has its own guard, so
            // a failed cancel doesn't prevent the rollback.
            quietly([&] {
                const platform::TDataSetState state = FDestination->State();
                if (state == platform::dsEdit || state == platform::dsInsert) FDestination->Cancel();
            });
            quietly([&] { RollbackIfActive(); });
            quietly(afterLoop);
            throw;
        }
        afterLoop();
    } catch (const std::exception&) {
        quietly(closing);
        throw;
    }
    closing();
}

void TQRDBatchMove::CreateDestinationTable() {
    // The destination is closed before its definitions are replaced and the table is created;
    // Execute opens it again afterwards.
    FDestination->Close();
    TQRDAdvFieldDefs& defs = *FDestination->AdvFieldDefs();
    if (!FMappings.empty()) {
        // Every source definition is found before the destination's are touched.
        std::vector<std::pair<std::u16string, const TQRDAdvFieldDef*>> fields;
        for (const std::u16string& entry : FMappings) {
            auto [destination, source] = SplitMapping(entry);
            const TQRDAdvFieldDef* def = FSource->AdvFieldDefs()->Find(source);
            if (def == nullptr) platform::DatabaseErrorFmt(TextFieldNotFound, {source}, this);
            fields.emplace_back(std::move(destination), def);
        }
        defs.Clear();
        // The new field takes the destination's name from the mapping, and its type, size and
        // required flag from the source definition.
        for (const auto& [name, def] : fields) defs.Add(name, def->DataType, def->Size, def->Required);
    } else {
        defs.Assign(*FSource->AdvFieldDefs());
    }
    TQRDDataSet::IndexDefsAssign(FSource->IndexDefs(), FDestination->IndexDefs());
    FDestination->FieldDefs().Clear();
    FDestination->ForeignKeyDefs()->Assign(FSource->ForeignKeyDefs());
    FDestination->CreateTable();
}

void TQRDBatchMove::CreateAuxTable(TQRDTable*& Table, const std::u16string& Name, const TQRDAdvFieldDefs& Defs) {
    // An empty name means this auxiliary table isn't wanted. The reference stays null, and
    // WriteAuxRecord then only counts.
    if (Name.empty()) return;
    // The reference is set before the table is created, so FreeAuxTables still deletes the object
    // when a later step here throws.
    Table = new TQRDTable(this);
    Table->SetInMemory(FDestination->InMemory());
    Table->SetDatabaseName(FDestination->DatabaseName());
    Table->SetTableName(Name);
    Table->SetExclusive(true);
    Table->AdvFieldDefs()->Assign(Defs);
    Table->CreateTable();
    Table->Open();
}

void TQRDBatchMove::CreateAuxiliaryTables() {
    CreateAuxTable(FProblemTable, FProblemTableName, *FSource->AdvFieldDefs());
    CreateAuxTable(FKeyViolTable, FKeyViolTableName, *FSource->AdvFieldDefs());
    CreateAuxTable(FChangedTable, FChangedTableName, *FDestination->AdvFieldDefs());
}

void TQRDBatchMove::FreeAuxTables() noexcept {
    // Deleting an owned table takes it out of this component's list (and the
    // notification clears the reference); the tables stay in the database.
    for (TQRDTable* table : {FProblemTable, FChangedTable, FKeyViolTable}) delete table;
    FProblemTable = FChangedTable = FKeyViolTable = nullptr;
}

void TQRDBatchMove::BuildMappings() {
    FPairs.clear();
    if (!FMappings.empty()) {
        // One pair per entry, however many fields either side has.
        for (const std::u16string& entry : FMappings) {
            const auto [destination, source] = SplitMapping(entry);
            FieldPair pair;
            // Field numbers start at 1 and pairs store them from 0, the form FieldAt expects.
            pair.Src = FSource->FieldDefs().Find(source)->FieldNo() - 1;
            pair.Dst = FDestination->FieldDefs().Find(destination)->FieldNo() - 1;
            FPairs.push_back(pair);
        }
        return;
    }
    // Without mappings, fields are paired by position and not by name: 5 source fields and 3
    // destination fields give the pairs 0-0, 1-1 and 2-2, and the other two are left out.
    const int32_t n = std::min(FSource->AdvFieldDefs()->Count(), FDestination->AdvFieldDefs()->Count());
    for (int32_t k = 0; k < n; ++k) FPairs.push_back({k, k});
}

void TQRDBatchMove::CheckKeyMappings() {
    // The index map holds field numbers from 1, hence Dst + 1: index field number 3 needs a pair
    // whose Dst is 2. Failing here stops the run before any record is touched.
    for (const uint16_t number : FDestination->IndexFieldMap()) {
        const bool mapped =
            std::any_of(FPairs.begin(), FPairs.end(), [&](const FieldPair& p) { return p.Dst + 1 == number; });
        if (!mapped)
            platform::DatabaseErrorFmt(TextIndexFieldUnmapped, {FieldAt(*FDestination, number - 1)->FieldName()},
                                       this);
    }
}

// ---- The record loop -----------------------------------------------------------------

bool TQRDBatchMove::InTransaction() const { return FDestination->Database()->InTransaction(); }

void TQRDBatchMove::RollbackIfActive() {
    if (FUseTransactions && FDestination->Database() != nullptr && InTransaction())
        FDestination->Database()->Rollback();
}

// A record count of 0 means up to the end of the source. With a count of 3 the loop ends at i = 3,
// or earlier if the source runs out.
bool TQRDBatchMove::LoopDone(int64_t i) const { return FSource->Eof() || (FRecordCount > 0 && i >= FRecordCount); }

void TQRDBatchMove::RunRecordLoop() {
    double total = 0;
    // With a record count set, the move starts at the source's current record; without one it
    // starts at the first. The total is the divisor of the progress fraction.
    if (FRecordCount > 0) {
        total = static_cast<double>(FRecordCount);
    } else {
        total = static_cast<double>(FSource->RecordCount());
        FSource->First();
    }
    FMovedCount = FKeyViolCount = FProblemCount = FChangedCount = 0;
    // Relies on the batch operations following tbopBatchAppend in the same order as the batch
    // modes.
    const auto operation = static_cast<TQRDTableOperation>(static_cast<int>(tbopBatchAppend) + static_cast<int>(FMode));
    TQRDDatabase* database = FDestination->Database();
    int64_t i = 0;
    while (!LoopDone(i)) {
        // Execute has already started the first transaction; this opens the next one after a
        // periodic commit has ended the previous.
        if (FUseTransactions && !InTransaction()) database->StartTransaction();
        ProcessRecord();
        FSource->Next();
        ++i;
        // With a commit count of 100 and 250 records, this commits after records 100 and 200, and
        // the commit after the loop takes the last 50.
        if (FUseTransactions && FCommitCount > 0 && i % FCommitCount == 0) database->Commit(LoopDone(i));
        bool abort = false;
        if (OnProgress) OnProgress(this, static_cast<double>(i) / total, operation, abort);
        if (abort) {
            // An abort undoes only the open transaction; batches already committed stay. It
            // returns normally, so Execute goes on with its usual cleanup.
            RollbackIfActive();
            return;
        }
    }
    if (FUseTransactions && InTransaction()) database->Commit(true);
}

void TQRDBatchMove::ProcessRecord() {
    switch (FRunMode) {
        case batAppend:
        case batCopy:
            FDestination->Insert();
            break;
        case batUpdate:
        case batAppendUpdate:
            if (SetKeyFromSource() && FDestination->GotoKey()) {
                // The old record is saved before Edit, while the destination still holds its
                // previous values.
                WriteAuxRecord(FChangedTable, *FDestination, FChangedCount);
                FDestination->Edit();
            } else if (FRunMode == batUpdate) {
                // A source record without a match is skipped in update mode and enters no counter;
                // append-update inserts it instead.
                return;
            } else {
                FDestination->Insert();
            }
            break;
        case batDelete:
            DeleteRecord();
            return;
    }
    StoreRecord();
}

// Puts the destination into key-setting state and fills the index fields from the current source
// record. Returns false on a null key value.
bool TQRDBatchMove::SetKeyFromSource() {
    std::vector<std::pair<platform::TField*, const platform::TField*>> key;
    for (const uint16_t number : FDestination->IndexFieldMap()) {
        const auto pair =
            std::find_if(FPairs.begin(), FPairs.end(), [&](const FieldPair& p) { return p.Dst + 1 == number; });
        // The search result is used unchecked, because CheckKeyMappings has already proved that
        // each index field has a pair.
        const platform::TField* source = FieldAt(*FSource, pair->Src);
        // A shorter key would find some other record.
        if (source->IsNull()) return false;
        // The fields are collected first, so a null found halfway leaves the destination's state
        // untouched.
        key.emplace_back(FieldAt(*FDestination, number - 1), source);
    }
    FDestination->SetKey();
    for (const auto& [destination, source] : key) CopyFieldValue(source, destination);
    return true;
}

// Copies the mapped fields and reads each value back to see whether it survived: if a field
// shortens "abcdef" to "abc", the comparison fails and the record counts as a problem. Blobs are
// copied but not compared.
bool TQRDBatchMove::CopyAndCheck() {
    bool same = true;
    try {
        for (const FieldPair& pair : FPairs) {
            const platform::TField* source = FieldAt(*FSource, pair.Src);
            platform::TField* destination = FieldAt(*FDestination, pair.Dst);
            if (IsLargeint(source)) {
                if (source->IsNull()) continue;
                destination->SetAsLargeInt(source->AsLargeInt());
                if (destination->AsLargeInt() != source->AsLargeInt()) same = false;
            } else {
                destination->Assign(source);
                if (!destination->IsBlob() && !platform::VarSameValue(destination->Value(), source->Value()))
                    same = false;
            }
        }
    } catch (const std::exception&) {
        // A conversion error counts as a mismatch too, so the record takes the problem path
        // instead of ending the run here.
        same = false;
    }
    return same;
}

// Finishes the insert or edit that ProcessRecord began: the record is posted and counted as moved,
// or cancelled and logged as a problem or key violation. With an abort option set, the exception
// leaves the pending record to Execute's cleanup.
void TQRDBatchMove::StoreRecord() {
    if (!CopyAndCheck()) {
        if (FAbortOnProblem) platform::DatabaseError(TextTrimming, this);
        WriteAuxRecord(FProblemTable, *FSource, FProblemCount);
        FDestination->Cancel();
        return;
    }
    try {
        FDestination->Post();
    } catch (const std::exception& e) {
        // Any exception from Post is treated as a key violation, whatever its cause.
        if (FAbortOnKeyViol) RaiseKeyViolation(e);
        FDestination->Cancel();
        WriteAuxRecord(FKeyViolTable, *FSource, FKeyViolCount);
        return;
    }
    ++FMovedCount;
}

void TQRDBatchMove::DeleteRecord() {
    if (!SetKeyFromSource() || !FDestination->GotoKey()) return;
    // Saved before the delete, since the record can't be read afterwards.
    WriteAuxRecord(FChangedTable, *FDestination, FChangedCount);
    try {
        FDestination->Delete();
        ++FMovedCount;
    } catch (const std::exception& e) {
        if (FAbortOnKeyViol) RaiseKeyViolation(e);
        WriteAuxRecord(FKeyViolTable, *FSource, FKeyViolCount);
    }
}

// Counts the record even when no table was requested, so the counters work without auxiliary
// tables. Fields are copied by position, up to the shorter field list.
void TQRDBatchMove::WriteAuxRecord(TQRDTable* Table, platform::TDataSet& From, int64_t& Counter) {
    ++Counter;
    if (Table == nullptr) return;
    Table->Insert();
    const int count = std::min(From.Fields().Count(), Table->Fields().Count());
    for (int p = 0; p < count; ++p) CopyFieldValue(From.Fields()[p], Table->Fields()[p]);
    Table->Post();
}

void TQRDBatchMove::RaiseKeyViolation(const std::exception& E) const {
    platform::DatabaseError(std::u16string(TextKeyViolation) + MessageOf(E), this);
}

// ---- The table component's batch move ---------------------------------------------------

int64_t TQRDTable::BatchMove(TQRDDataSet* ASource, TQRDBatchMode AMode) {
    // A local object without an owner carries out the move. Errors from Execute pass through to
    // the caller, and the result is the number of records appended, updated or deleted.
    TQRDBatchMove move(nullptr);
    move.SetDestination(this);
    move.SetSource(ASource);
    move.SetMode(AMode);
    move.OnProgress = OnProgress;
    move.Execute();
    return move.MovedCount();
}

}  // namespace qrd
