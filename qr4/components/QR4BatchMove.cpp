/*
 * Moves records from a source dataset into a destination table, one source record at a time.
 * Execute opens what is closed, pairs source fields with destination fields, creates the optional
 * side tables and then drives the loop, which hands each record to an insert, update or delete
 * step. Those steps share the counters and side tables held by the component, and they leave the
 * destination browsing before the next record. The pairs must be built after both datasets are
 * open, and key pairs after field pairs. Cleanup runs on success and on failure alike, and the
 * first error is rethrown at the end.
 */
#include "qr4/components/QR4BatchMove.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "platform/db/FieldBuffer.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/components/QR4Table.h"

namespace qr4 {

namespace {

// Guards the hook below, which is shared by all batch moves in the process.
std::mutex CommitHookLock;
TQR4BatchMove::TCommitHook CommitHook;

void RunCommitHook(int64_t Handled, bool FlushFileBuffers) {
    TQR4BatchMove::TCommitHook hook;
    {
        std::lock_guard<std::mutex> lock(CommitHookLock);
        // The hook is copied under the lock and called after it is released, so a hook that itself
        // calls SetCommitHook does not deadlock on this non-recursive mutex.
        hook = CommitHook;
    }
    if (hook) hook(Handled, FlushFileBuffers);
}

std::u16string Wide(std::string_view Text) { return platform::AnsiToWide(Text); }

// The message of the exception in flight, as UTF-16.
std::u16string CurrentMessage() {
    // Rethrowing is how the type of the current exception is found. Call this only from inside a
    // catch handler: with no exception in flight, a bare throw ends the program.
    try {
        throw;
    } catch (const platform::Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return platform::Utf8ToWide(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

constexpr size_t MappingSourceMax = 255;

// A mapping line: the destination name before the first "=", the source name after it;
// without "=" both are the line.
void SplitMapping(const std::string& Line, std::string& Dest, std::string& Source) {
    // Only the first "=" splits. "Total=Price" gives destination Total and source Price, while
    // "A=B=C" gives destination A and source "B=C". The 255-character cut applies only to the
    // source name of a line that has "=".
    const size_t at = Line.find('=');
    if (at == std::string::npos) {
        Dest = Line;
        Source = Line;
        return;
    }
    Dest = Line.substr(0, at);
    Source = Line.substr(at + 1, MappingSourceMax);
}

// Takes the component's own mode, not the run's, so that a copy is still reported as a copy
// although it is carried out as an append.
TQR4TableOperation OperationOf(TQR4BatchMode Mode) {
    switch (Mode) {
        case batUpdate: return tbopBatchUpdate;
        case batAppendUpdate: return tbopBatchAppendUpdate;
        case batCopy: return tbopBatchCopy;
        case batDelete: return tbopBatchDelete;
        default: return tbopBatchAppend;
    }
}

bool IsLargeint(const platform::TField* Field) { return dynamic_cast<const platform::TLargeintField*>(Field) != nullptr; }

// How the trimming check of a pair that moves native bytes may be answered from the
// bytes: the field classes whose value is read from their bytes alone, so that the same
// bytes on both sides give values that compare equal (for a double, unless it is NaN).
enum class TBytesCheck : uint8_t { None, Exact, Double };

TBytesCheck BytesCheckOf(const platform::TField& Source, const platform::TField& Dest) {
    // Bytes can settle the check only if the pair moves native bytes and both sides have the same
    // data type; otherwise the values have to be compared.
    if (!CopiesNativeBytes(Source, Dest) || Source.DataType() != Dest.DataType()) return TBytesCheck::None;
    // The exact class is compared, not a base class, because a derived field class could read its
    // value differently. Such a class falls through to None and gets the full value comparison.
    const std::type_info& type = typeid(Dest);
    if (type == typeid(platform::TIntegerField) || type == typeid(platform::TSmallintField) ||
        type == typeid(platform::TWordField) || type == typeid(platform::TAutoIncField) ||
        type == typeid(platform::TStringField) || type == typeid(platform::TWideStringField) ||
        type == typeid(platform::TBooleanField) || type == typeid(platform::TDateField))
        return TBytesCheck::Exact;
    if (type == typeid(platform::TFloatField)) return TBytesCheck::Double;
    return TBytesCheck::None;
}

// A source field and the destination field that receives it, with how the value goes
// over, settled once for the run.
struct TFieldPair {
    // CopiesNativeBytes and the dynamic casts are evaluated here once per pair, so the loop over
    // the records only reads the stored flags. The field pointers are borrowed from the two
    // datasets.
    TFieldPair(platform::TField* ASource, platform::TField* ADest)
        : Source(ASource), Dest(ADest), SourceLargeint(IsLargeint(ASource)), DestBlob(ADest->IsBlob()),
          NativeBytes(CopiesNativeBytes(*ASource, *ADest)), BytesCheck(BytesCheckOf(*ASource, *ADest)),
          SourceOwn(OwnDataSetOf(*ASource)), DestOwn(OwnDataSetOf(*ADest)) {}
    platform::TField* Source;
    platform::TField* Dest;
    bool SourceLargeint;
    bool DestBlob;
    // Moved as the source's native bytes, as Assign moves them.
    bool NativeBytes;
    TBytesCheck BytesCheck;
    // The fields' datasets of this engine, for their native bytes.
    TQR4DataSet* SourceOwn;
    TQR4DataSet* DestOwn;
};

// Whether the destination kept the source's value, answered from both fields' native
// bytes where they settle it: both NULL, or the same bytes of a value equal to itself.
// False leaves the answer to the comparison of the two values.
bool SameNativeValue(const TFieldPair& Pair) {
    // One size, the destination's, serves both buffers and the comparison. That is why callers
    // must first see a BytesCheck other than None.
    const auto size = static_cast<size_t>(Pair.Dest->DataSize());
    platform::TFieldBuffer dest(size);
    platform::TFieldBuffer source(size);
    const bool destHas = ReadNativeBytes(*Pair.Dest, Pair.DestOwn, dest.Data());
    const bool sourceHas = ReadNativeBytes(*Pair.Source, Pair.SourceOwn, source.Data());
    // With a NULL on either side the buffers are not compared: the answer is true only if both are
    // NULL.
    if (!destHas || !sourceHas) return !destHas && !sourceHas;
    // Different bytes do not prove different values. 0.0 and -0.0 differ in the sign bit but
    // compare equal, so false here only sends the caller on to the value comparison.
    if (std::memcmp(dest.Data(), source.Data(), size) != 0) return false;
    if (Pair.BytesCheck == TBytesCheck::Double) {
        double value;
        std::memcpy(&value, dest.Data(), sizeof value);
        // NaN is not equal to itself, so identical NaN bytes must not count as a match here; the
        // value comparison decides.
        return !std::isnan(value);
    }
    return true;
}

}  // namespace

// One run of Execute.
class TBatchMoveRun {
public:
    explicit TBatchMoveRun(TQR4BatchMove& Move) : FMove(Move) {}
    void Execute();

private:
    void CreateDestination();
    std::unique_ptr<TQR4Table> MakeExtraTable(const std::string& Name, TQR4DataSet& DefinitionsOf);
    void MapFields();
    void MapKey();
    void Loop();
    void HandleRecord();
    void UpdateRecord(bool AppendMissing);
    void DeleteRecord();
    // The destination is inserting or editing: the transfer, the post and their failures.
    void PostTransferred();
    bool Transfer();
    // Writes From's record by position into Table (nothing without a table).
    static void WriteRecord(TQR4Table* Table, platform::TDataSet& From);
    void CountKeyViol();
    void CountProblem();
    void CountChanged();
    void CancelDestination() noexcept;
    [[noreturn]] void RaiseKeyViol();

    TQR4BatchMove& FMove;
    TQR4DataSet* FSource = nullptr;
    TQR4Table* FDest = nullptr;
    TQR4Database* FDatabase = nullptr;
    TQR4BatchMode FMode = batAppend;
    std::vector<TFieldPair> FPairs;
    std::vector<TFieldPair> FKeyPairs;
};

void TBatchMoveRun::Execute() {
    TQR4BatchMove& m = FMove;
    // Both casts go to the common base so that a dataset and a table can be compared as one
    // object. These two checks run before the controls are disabled, so throwing here leaves
    // nothing to undo.
    if (m.FSource == nullptr || m.FDestination == nullptr ||
        static_cast<platform::TComponent*>(m.FSource) == static_cast<platform::TComponent*>(m.FDestination))
        platform::DatabaseError(u"Invalid batch move parameters");
    // The loop computes the handled count modulo CommitCount, so zero would divide by zero.
    if (m.FUseTransactions && m.FCommitCount < 1) platform::DatabaseError(u"Invalid batch move commit count");
    FSource = m.FSource;
    FDest = m.FDestination;
    // A copy differs from an append only in creating the destination first. From here on FMode
    // says append, while m.FMode still says copy and is what the creation step and the progress
    // operation look at.
    FMode = m.FMode == batCopy ? batAppend : m.FMode;
    // The open states are noted before anything is opened, so that cleanup closes just the
    // datasets this run opened.
    const bool sourceOpen = FSource->Active();
    const bool destOpen = FDest->Active();
    FSource->DisableControls();
    FDest->DisableControls();
    std::exception_ptr error;
    platform::TBookmark saved;
    bool savedTaken = false;
    try {
        if (!sourceOpen) FSource->Open();
        FSource->CheckBrowseMode();
        FSource->UpdateCursorPos();
        // A position is worth saving only if the caller already had the source open; otherwise the
        // source is closed again at the end.
        if (sourceOpen) {
            saved = FSource->GetBookmark();
            savedTaken = true;
        }
        if (m.FMode == batCopy) CreateDestination();
        FDest->Open();
        FDest->CheckBrowseMode();
        FDest->UpdateCursorPos();
        FDatabase = FDest->Database();
        // The record to update is looked up through the destination's current index, so without
        // index fields there is nothing to search by.
        if ((FMode == batUpdate || FMode == batAppendUpdate) && FDest->IndexFieldCount() < 1)
            platform::DatabaseError(u"Invalid batch move - destination table should have active index for this mode");
        MapFields();
        if (FMode == batUpdate || FMode == batAppendUpdate) MapKey();
        // Key violations and problems store source records, so those tables take the source's
        // field definitions. The changed table stores destination records and takes the
        // destination's. WriteRecord copies by position and depends on this.
        if (!m.FKeyViolTableName.empty()) m.FKeyViolTable = MakeExtraTable(m.FKeyViolTableName, *FSource);
        if (!m.FProblemTableName.empty()) m.FProblemTable = MakeExtraTable(m.FProblemTableName, *FSource);
        if (!m.FChangedTableName.empty()) m.FChangedTable = MakeExtraTable(m.FChangedTableName, *FDest);
        // Opens the first transaction; the loop opens the later ones. If the source is empty, the
        // commit after the loop closes this one.
        if (m.FUseTransactions) FDatabase->StartTransaction();
        try {
            Loop();
        } catch (...) {
            if (m.FUseTransactions && FDatabase->InTransaction()) {
                // The pending insert or edit is dropped before the rollback. A failure of the
                // rollback itself is swallowed so that the original error is the one reported.
                CancelDestination();
                try {
                    FDatabase->Rollback();
                } catch (...) {
                }
            }
            throw;
        }
    } catch (...) {
        error = std::current_exception();
    }
    CancelDestination();
    // Runs one cleanup action and keeps its exception only if no earlier error is held. A failing
    // step therefore neither skips the following steps nor hides the error that ended the move.
    auto step = [&error](const std::function<void()>& Action) {
        try {
            Action();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    };
    // A destination that was open beforehand is left on its first record, not on its former one.
    if (destOpen) step([this] { FDest->First(); });
    if (savedTaken) {
        step([&] { FSource->GotoBookmark(saved); });
        FSource->FreeBookmark(saved);
        step([this] { FSource->UpdateCursorPos(); });
    }
    if (!destOpen) step([this] { FDest->Close(); });
    if (!sourceOpen) step([this] { FSource->Close(); });
    // The side tables live only for the run; each is released in its own step so that a failure in
    // one does not keep the others.
    step([&m] { m.FKeyViolTable.reset(); });
    step([&m] { m.FProblemTable.reset(); });
    step([&m] { m.FChangedTable.reset(); });
    FDest->EnableControls();
    FSource->EnableControls();
    if (error) std::rethrow_exception(error);
}

// Rebuilds the destination's definitions from the source, which Execute has already opened, and
// creates the table. With mappings, only the mapped fields are made, under their destination names
// but with the source field's type, size and required flag.
void TBatchMoveRun::CreateDestination() {
    FDest->Close();
    TQR4AdvFieldDefs& fields = FDest->AdvFieldDefs();
    fields.Clear();
    if (!FMove.FMappings.empty()) {
        for (const std::string& line : FMove.FMappings) {
            std::string destName, sourceName;
            SplitMapping(line, destName, sourceName);
            const TQR4AdvFieldDef* def = FSource->AdvFieldDefs().Find(sourceName);
            if (def == nullptr) platform::DatabaseErrorFmt(u"Field '%s' not found", {Wide(sourceName)}, FSource);
            fields.Add(destName, def->DataType, def->Size, def->Required);
        }
    } else {
        fields.Assign(FSource->AdvFieldDefs());
    }
    TQR4DataSet::IndexDefsAssign(FSource->IndexDefs(), FDest->IndexDefs());
    FDest->AdvIndexDefs().Clear();
    FDest->FieldDefs().Clear();
    FDest->ForeignKeyDefs().Assign(FSource->ForeignKeyDefs());
    FDest->CreateTable();
}

std::unique_ptr<TQR4Table> TBatchMoveRun::MakeExtraTable(const std::string& Name, TQR4DataSet& DefinitionsOf) {
    auto table = std::make_unique<TQR4Table>(nullptr);
    // The side table follows the destination's in-memory setting, session and database name, so it
    // is created alongside the destination. It is returned open, and the component holds it until
    // cleanup.
    table->SetInMemory(FDest->InMemory());
    if (!FDest->SessionName().empty()) table->SetSessionName(FDest->SessionName());
    table->SetDatabaseName(FDest->DatabaseName());
    table->SetTableName(Name);
    table->SetExclusive(true);
    table->AdvFieldDefs().Assign(DefinitionsOf.AdvFieldDefs());
    table->CreateTable();
    table->Open();
    return table;
}

void TBatchMoveRun::MapFields() {
    FPairs.clear();
    if (!FMove.FMappings.empty()) {
        for (const std::string& line : FMove.FMappings) {
            std::string destName, sourceName;
            SplitMapping(line, destName, sourceName);
            platform::TField* source = FSource->FieldByName(Wide(sourceName));
            FPairs.emplace_back(source, FDest->FieldByName(Wide(destName)));
        }
        return;
    }
    // Without mappings, fields are paired by position, whatever their names. With 5 source and 3
    // destination fields, the first 3 are paired and the other 2 source fields are not moved.
    const int count = std::min(FSource->Fields().Count(), FDest->Fields().Count());
    for (int i = 0; i < count; ++i) FPairs.emplace_back(FSource->Fields()[i], FDest->Fields()[i]);
}

// Every field of the destination's current index needs a mapped source field.
void TBatchMoveRun::MapKey() {
    FKeyPairs.clear();
    const std::vector<uint16_t>& map = FDest->IndexFieldMap();
    for (int32_t k = 0; k < FDest->IndexFieldCount() && k < static_cast<int32_t>(map.size()); ++k) {
        const int32_t fieldNo = map[static_cast<size_t>(k)];
        const TFieldPair* pair = nullptr;
        // The search does not stop at the first hit: if two mappings fill the same destination
        // field, the later one supplies the key value, as it also does in Transfer, which assigns
        // in the same order.
        for (const TFieldPair& p : FPairs)
            if (p.Dest->FieldNo() == fieldNo) pair = &p;
        if (pair == nullptr) {
            std::u16string name;
            for (int i = 0; i < FDest->Fields().Count(); ++i)
                if (FDest->Fields()[i]->FieldNo() == fieldNo) name = FDest->Fields()[i]->FieldName();
            platform::DatabaseErrorFmt(u"Invalid batch move - index field '%s' has no source field", {name});
        }
        FKeyPairs.push_back(*pair);
    }
}

void TBatchMoveRun::Loop() {
    TQR4BatchMove& m = FMove;
    int64_t total = m.FRecordCount;
    // Without a record limit the source starts from its first record. With one it goes on from the
    // current record, and the limit also serves as the progress total.
    if (total <= 0) {
        total = FSource->RecordCount();
        FSource->First();
    }
    m.FMovedCount = m.FKeyViolCount = m.FProblemCount = m.FChangedCount = 0;
    const TQR4TableOperation operation = OperationOf(m.FMode);
    int64_t handled = 0;
    auto more = [&] { return !FSource->Eof() && (m.FRecordCount <= 0 || handled < m.FRecordCount); };
    while (more()) {
        // A commit leaves no transaction open, and the next one starts only when there is another
        // record to handle.
        if (m.FUseTransactions && !FDatabase->InTransaction()) FDatabase->StartTransaction();
        HandleRecord();
        FSource->Next();
        ++handled;
        // With CommitCount 1000 and 2500 records, commits come at 1000 and 2000 without the flush
        // flag, and the final one at 2500 with it. With exactly 2000 records, the commit at 2000
        // already has no more to come and passes true, and the one after the loop is skipped.
        if (m.FUseTransactions && handled % m.FCommitCount == 0) {
            FDatabase->Commit(!more());
            RunCommitHook(handled, !more());
        }
        bool abort = false;
        if (m.OnProgress)
            m.OnProgress(&m, total > 0 ? static_cast<double>(handled) / static_cast<double>(total) : 1.0, operation,
                         abort);
        // A stop asked for by the progress handler ends the run without an exception. It rolls
        // back the records since the last commit; if a commit has just happened, no transaction is
        // open and nothing is undone.
        if (abort) {
            if (m.FUseTransactions && FDatabase->InTransaction()) FDatabase->Rollback();
            return;
        }
    }
    if (m.FUseTransactions && FDatabase->InTransaction()) {
        FDatabase->Commit(true);
        RunCommitHook(handled, true);
    }
}

void TBatchMoveRun::HandleRecord() {
    switch (FMode) {
        case batUpdate: UpdateRecord(false); break;
        case batAppendUpdate: UpdateRecord(true); break;
        case batDelete: DeleteRecord(); break;
        default:
            FDest->Insert();
            PostTransferred();
            break;
    }
}

void TBatchMoveRun::UpdateRecord(bool AppendMissing) {
    for (const TFieldPair& pair : FKeyPairs) {
        if (!pair.Source->IsNull()) continue;
        // A NULL key value finds no record.
        if (AppendMissing) {
            FDest->Insert();
            PostTransferred();
        }
        return;
    }
    // SetKey begins filling in search values, which are assigned to the destination's own fields.
    // If an assignment fails, the cancel ends that state before the error goes on.
    FDest->SetKey();
    try {
        for (const TFieldPair& pair : FKeyPairs) {
            if (IsLargeint(pair.Dest))
                pair.Dest->SetAsLargeInt(pair.Source->AsLargeInt());
            else
                pair.Dest->Assign(pair.Source);
        }
    } catch (...) {
        CancelDestination();
        throw;
    }
    if (FDest->GotoKey()) {
        // Must come before Edit and the transfer, because it copies the destination's current
        // record and the copy should hold the old values.
        CountChanged();
        FDest->Edit();
    } else if (AppendMissing) {
        FDest->Insert();
    } else {
        return;
    }
    PostTransferred();
}

void TBatchMoveRun::DeleteRecord() {
    std::u16string names;
    std::vector<platform::Variant> values;
    // The match covers all mapped pairs, not just the index fields, and one NULL source value is
    // enough to skip the record. For pairs Id and Name, the search gets "Id;Name" with an array of
    // two values; a single pair passes its bare value.
    for (const TFieldPair& pair : FPairs) {
        if (pair.Source->IsNull()) return;
        if (!names.empty()) names += u';';
        names += pair.Dest->FieldName();
        values.push_back(pair.Source->AsVariant());
    }
    if (values.empty()) return;
    const platform::Variant key = values.size() == 1 ? values[0] : platform::Variant::FromArray(values);
    if (!FDest->Locate(names, key, {})) return;
    // Counted before the delete, while the record is still there to be copied.
    CountChanged();
    try {
        FDest->Delete();
    } catch (...) {
        if (FMove.FAbortOnKeyViol) RaiseKeyViol();
        CountKeyViol();
        return;
    }
    ++FMove.FMovedCount;
}

bool TBatchMoveRun::Transfer() {
    try {
        for (const TFieldPair& pair : FPairs) {
            // Large integers go over as int64 and are read back at once; a destination that
            // returns another number makes the record a problem.
            if (pair.SourceLargeint) {
                if (pair.Source->IsNull()) continue;
                const int64_t value = pair.Source->AsLargeInt();
                pair.Dest->SetAsLargeInt(value);
                if (pair.Dest->AsLargeInt() != value) return false;
                continue;
            }
            if (pair.NativeBytes)
                CopyNativeBytes(*pair.Source, *pair.Dest, pair.SourceOwn, pair.DestOwn);
            else
                pair.Dest->Assign(pair.Source);
            // The cheap byte check comes first; only if it cannot confirm the value are both sides
            // compared as variants. Blob fields are assigned but not compared.
            if (pair.BytesCheck != TBytesCheck::None && SameNativeValue(pair)) continue;
            if (!pair.DestBlob && !platform::VarSameValue(pair.Dest->AsVariant(), pair.Source->AsVariant()))
                return false;
        }
    } catch (const std::exception&) {
        // A failed assignment is treated like a trimmed value: the caller gets false and decides
        // between counting and aborting.
        return false;
    }
    return true;
}

void TBatchMoveRun::PostTransferred() {
    if (!Transfer()) {
        // Cancelled before the abort check, so the destination is out of insert or edit state
        // whether the run stops or goes on.
        CancelDestination();
        if (FMove.FAbortOnProblem)
            platform::DatabaseError(u"Batch move aborted due to problem with fields trimming in destination table");
        CountProblem();
        return;
    }
    try {
        FDest->Post();
    } catch (...) {
        // RaiseKeyViol needs the exception still in flight to read its message, so it is called
        // inside this handler and does its own cancel. Any failure of Post takes this path.
        if (FMove.FAbortOnKeyViol) RaiseKeyViol();
        CancelDestination();
        CountKeyViol();
        return;
    }
    ++FMove.FMovedCount;
}

void TBatchMoveRun::RaiseKeyViol() {
    // The message is taken first, before the cancel and before a new exception replaces the
    // current one.
    const std::u16string message = CurrentMessage();
    CancelDestination();
    platform::DatabaseError(u"Batch move aborted due to key violation in destination table. Error message: " + message);
}

// Does nothing while the destination is browsing or closed, so it can be called repeatedly. It
// swallows errors because it runs on paths that already carry one.
void TBatchMoveRun::CancelDestination() noexcept {
    try {
        if (FDest != nullptr && FDest->State() != platform::dsBrowse && FDest->State() != platform::dsInactive)
            FDest->Cancel();
    } catch (...) {
    }
}

void TBatchMoveRun::WriteRecord(TQR4Table* Table, platform::TDataSet& From) {
    if (Table == nullptr) return;
    Table->Insert();
    try {
        const int count = std::min(From.Fields().Count(), Table->Fields().Count());
        for (int i = 0; i < count; ++i) {
            platform::TField* from = From.Fields()[i];
            platform::TField* to = Table->Fields()[i];
            if (IsLargeint(from)) {
                // A NULL large integer is left out, since the freshly inserted record has had no
                // value assigned to that field.
                if (!from->IsNull()) to->SetAsLargeInt(from->AsLargeInt());
            } else {
                to->Assign(from);
            }
        }
        Table->Post();
    } catch (...) {
        try {
            Table->Cancel();
        } catch (...) {
        }
        // A side table that cannot take the record ends the whole move, even when the abort
        // options are off.
        throw;
    }
}

void TBatchMoveRun::CountKeyViol() {
    ++FMove.FKeyViolCount;
    WriteRecord(FMove.FKeyViolTable.get(), *FSource);
}

void TBatchMoveRun::CountProblem() {
    ++FMove.FProblemCount;
    WriteRecord(FMove.FProblemTable.get(), *FSource);
}

void TBatchMoveRun::CountChanged() {
    ++FMove.FChangedCount;
    WriteRecord(FMove.FChangedTable.get(), *FDest);
}

// ---- The component -------------------------------------------------------------------------

TQR4BatchMove::TQR4BatchMove(platform::TComponent* AOwner) : platform::TComponent(AOwner) {}

// Clearing both links through the setters also withdraws the free notifications, so neither
// dataset keeps a reference to this component.
TQR4BatchMove::~TQR4BatchMove() {
    Destroying();
    SetSource(nullptr);
    SetDestination(nullptr);
}

void TQR4BatchMove::SetCommitHook(TCommitHook Hook) {
    std::lock_guard<std::mutex> lock(CommitHookLock);
    CommitHook = std::move(Hook);
}

void TQR4BatchMove::SetDestination(TQR4Table* Value) {
    if (Value == FDestination) return;
    // One component can be both source and destination, sharing one notification. It is withdrawn
    // only when the other link does not still need it.
    if (FDestination != nullptr && static_cast<platform::TComponent*>(FDestination) != FSource)
        RemoveFreeNotification(FDestination);
    FDestination = Value;
    if (Value != nullptr) FreeNotification(Value);
}

void TQR4BatchMove::SetSource(TQR4DataSet* Value) {
    if (Value == FSource) return;
    if (FSource != nullptr && static_cast<platform::TComponent*>(FSource) != FDestination)
        RemoveFreeNotification(FSource);
    FSource = Value;
    if (Value != nullptr) FreeNotification(Value);
}

void TQR4BatchMove::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    if (Operation != platform::opRemove) return;
    // Both links are tested, without an else, because the component being removed may be in both.
    if (AComponent == static_cast<platform::TComponent*>(FDestination)) FDestination = nullptr;
    if (AComponent == static_cast<platform::TComponent*>(FSource)) FSource = nullptr;
}

void TQR4BatchMove::Execute() { TBatchMoveRun(*this).Execute(); }

// Runs a move through a temporary component with default options: commits every 1000 records,
// aborts on the first key violation or problem, and writes no side tables. The table's own
// progress handler is passed on.
int64_t TQR4Table::BatchMove(TQR4DataSet* ASource, TQR4BatchMode AMode) {
    TQR4BatchMove move(nullptr);
    move.SetDestination(this);
    move.SetSource(ASource);
    move.SetMode(AMode);
    move.OnProgress = OnProgress;
    move.Execute();
    return move.MovedCount();
}

}  // namespace qr4
