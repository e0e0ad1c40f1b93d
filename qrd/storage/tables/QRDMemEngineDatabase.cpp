/*
 * Keeps an in-memory database as the base class's list of table data plus a view list of its own,
 * and treats both as one namespace when it checks whether a name exists. View lookups compare name
 * checksums, and a scope guard takes the database-data lock for reading or writing around most of
 * the work. Saving writes the table count, sends each table through a private cursor and lets the
 * stored functions follow; loading reads the same order back through a single cursor. Start-up and
 * shutdown run in mirrored order, because a database depends on what was registered before it.
 */
#include "qrd/storage/tables/QRDMemEngineDatabase.h"

#include <memory>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTableInfoSort.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDMemEngineTables.h"

namespace qrd {

namespace {

constexpr int32_t MsgTableExists = 65003;        // "Table '%s' already exists"
constexpr int32_t MsgViewReferenced = 64806;     // "Error - cannot delete view '%s' as it is referenced by some views. ..."
constexpr char16_t TextViewDoesNotExist[] = u"View '%s' does not exist";

// Holds the database-data lock for a scope.
class TDatabaseLock {
public:
    TDatabaseLock(TQRDDatabaseData& Data, bool Write) : FData(Data) { FData.Lock(Write); }
    // A destructor that throws ends the program, and this one may run while another exception is
    // unwinding, so a failing Unlock is swallowed.
    ~TDatabaseLock() {
        try {
            FData.Unlock();
        } catch (...) {
        }
    }
    TDatabaseLock(const TDatabaseLock&) = delete;
    TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
    TQRDDatabaseData& FData;
};

// Two names match when their GetNameCRC values are equal; the characters themselves are not
// compared. All view searches here go through this test, so a change to it changes create, drop
// and find together.
bool SameName(const std::u16string& A, const std::u16string& B) {
    return GetNameCRC(A, true) == GetNameCRC(B, true);
}

}  // namespace

TQRDMemoryDatabaseData::TQRDMemoryDatabaseData() : FViewDefs(std::make_unique<TQRDViewDefs>()) {
    FInMemory = true;
    FTemporary = false;
    FPageManager = nullptr;
    FLockParams.Delay = 1;
    FLockParams.RetryCount = 1000;
    try {
        // The catalog receives this pointer while the constructor is still running. When creation
        // fails with EAbstractError the manager stays null, which is why saving and loading test
        // it first.
        FStoredFunctionsManager.reset(TQRDCreators::CreateStoredFunctionCatalog(this));
    } catch (const platform::EAbstractError&) {
        // No catalog creator registered: the database has no stored functions.
    }
}

TQRDMemoryDatabaseData::~TQRDMemoryDatabaseData() = default;

// Takes no lock itself; TableExists calls it with the read lock already held, and a new caller has
// to do the same.
bool TQRDMemoryDatabaseData::IsView(const std::u16string& Name) const {
    for (int32_t i = 0; i < FViewDefs->Count(); ++i)
        if (SameName(FViewDefs->ViewDef(i)->Name(), Name)) return true;
    return false;
}

void TQRDMemoryDatabaseData::InternalGetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List) {
    TQRDDatabaseData::InternalGetTablesList(Session, List);
    for (int32_t i = 0; i < FViewDefs->Count(); ++i) List->Add(FViewDefs->ViewDef(i)->Name());
}

// The id is picked and the session added under one write lock, so two sessions connecting at once
// cannot be given the same free id.
void TQRDMemoryDatabaseData::ConnectSession(TQRDBaseSession* Session) {
    TDatabaseLock lock(*this, true);
    const int32_t id = GetNewSessionID();
    AddSession(Session);
    Session->SetSessionID(id);
}

TQRDTableInfoArray TQRDMemoryDatabaseData::GetTablesInfo(bool SortByTableName) {
    TQRDTableInfoArray items;
    {
        TDatabaseLock lock(*this, false);
        for (TQRDTableData* table : FTableDataList)
            if (table != nullptr)
                items.push_back({table->TableName(), table->Comment(), table->TableState(), table->CreationDate()});
        for (int32_t i = 0; i < FViewDefs->Count(); ++i) {
            const TQRDViewDef* view = FViewDefs->ViewDef(i);
            // A view has no table state of its own, so a zeroed one is filled in: the last
            // operation is "create view" and the modification date repeats the creation date.
            TQRDTableState state{};
            state.LastTableOperation = ltoCreateView;
            state.LastModificationDate = view->CreationDate;
            items.push_back({view->Name(), view->Comment, state, view->CreationDate});
        }
    }
    // Sorting works on the local array, so it runs after the lock is released. The bounds are
    // inclusive: 3 items sort as 0 to 2, and the empty check keeps an upper bound of -1 from being
    // passed.
    if (SortByTableName && !items.empty()) SortTableInfoArray(items, 0, static_cast<int32_t>(items.size()) - 1);
    return items;
}

bool TQRDMemoryDatabaseData::TableExists(TQRDBaseSession* Session, const std::u16string& TableName) {
    // The base is asked before the lock below is taken, so that lock covers just the view search.
    if (TQRDDatabaseData::TableExists(Session, TableName)) return true;
    TDatabaseLock lock(*this, false);
    return IsView(TableName);
}

TQRDTableData* TQRDMemoryDatabaseData::CreateTableData(TQRDCursor* Cursor) {
    auto* table = new TQRDMemoryTableData(this, Cursor->MemoryTableAllocBy());
    // The name is set before the table is added, so the list does not receive an unnamed table
    // from here.
    table->SetTableName(Cursor->TableName());
    AddTableData(table);
    return table;
}

std::u16string TQRDMemoryDatabaseData::GetTableComment(const std::u16string& TableName) {
    TDatabaseLock lock(*this, false);
    const TQRDTableData* table = FindTableDataUnlocked(TableName);
    // An unknown name gives an empty string, the same answer as a table whose comment is empty.
    return table != nullptr ? table->Comment() : std::u16string();
}

void TQRDMemoryDatabaseData::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    TDatabaseLock lock(*this, true);
    // An unknown name is ignored without an error.
    if (TQRDTableData* table = FindTableDataUnlocked(TableName); table != nullptr) table->SetComment(Comment);
}

void TQRDMemoryDatabaseData::CreateView(TQRDBaseSession* Session, const std::u16string& ViewName,
                                        TQRDViewDef* ViewDef) {
    // Ownership is taken before anything can raise, so the definition is freed when the name is
    // already in use. The caller must not touch ViewDef after this call fails.
    std::unique_ptr<TQRDViewDef> owned(ViewDef);
    if (TableExists(Session, ViewName)) RaiseQRDError(12623, MsgTableExists, {ViewName});
    TDatabaseLock lock(*this, true);
    FViewDefs->Add(std::move(owned));
}

void TQRDMemoryDatabaseData::DropView(TQRDBaseSession* Session, const std::u16string& ViewName, bool bCascade) {
    if (!TableExists(Session, ViewName)) RaiseQRDErrorText(12624, TextViewDoesNotExist, {ViewName});
    TDatabaseLock lock(*this, true);
    // Dependants are dealt with before the view itself. Without cascade the error is raised before
    // anything is deleted, so a refused drop leaves the view list as it was.
    if (bCascade)
        FViewDefs->DeleteChildren(ViewName);
    else if (FViewDefs->FindChildren(ViewName))
        RaiseQRDError(12625, MsgViewReferenced, {ViewName});
    // The index is searched for after DeleteChildren, because removing dependants can shift
    // positions in the list. The loop stops right after the deletion for the same reason.
    for (int32_t i = 0; i < FViewDefs->Count(); ++i)
        if (SameName(FViewDefs->ViewDef(i)->Name(), ViewName)) {
            FViewDefs->Delete(i);
            break;
        }
}

TQRDViewDef* TQRDMemoryDatabaseData::FindView(TQRDBaseSession*, const std::u16string& ViewName) {
    TDatabaseLock lock(*this, false);
    for (int32_t i = 0; i < FViewDefs->Count(); ++i)
        if (SameName(FViewDefs->ViewDef(i)->Name(), ViewName)) {
            // The caller gets its own copy and must free it. A pointer into FViewDefs would dangle
            // once the lock is released and another session drops the view.
            auto* copy = new TQRDViewDef();
            copy->Assign(*FViewDefs->ViewDef(i));
            return copy;
        }
    return nullptr;
}

// The name may belong to a table: views that read it are then deleted, or cause the error, before
// the search finds no view of that name. False therefore means that the dependants were handled
// but no view was removed.
bool TQRDMemoryDatabaseData::CheckDeleteTableOrView(const std::u16string& Name, bool Cascade) {
    TDatabaseLock lock(*this, true);
    if (Cascade)
        FViewDefs->DeleteChildren(Name);
    else if (FViewDefs->FindChildren(Name))
        RaiseQRDError(12626, MsgViewReferenced, {Name});
    for (int32_t i = 0; i < FViewDefs->Count(); ++i)
        if (SameName(FViewDefs->ViewDef(i)->Name(), Name)) {
            FViewDefs->Delete(i);
            return true;
        }
    return false;
}

// ---- Whole-database stream ----

void TQRDMemoryDatabaseData::SaveDatabaseToStream(TQRDBaseSession* Session, platform::TStream& Stream,
                                                  TQRDCompressionAlgorithm CompressionAlgorithm,
                                                  uint8_t CompressionMode, int32_t BlockSize) {
    TDatabaseLock lock(*this, true);
    // Views have no form in the stream: only the tables are counted and written.
    std::vector<std::u16string> names;
    // The names are collected first because the count has to precede the first table stream, and
    // so that the loop below does not walk the table list while cursors open tables.
    for (TQRDTableData* table : FTableDataList)
        if (table != nullptr) names.push_back(table->TableName());
    uint8_t count[4];
    // The count is stored in four bytes, lowest first: 3 tables give 03 00 00 00.
    WriteUInt32LE(count, static_cast<uint32_t>(names.size()));
    WriteBufferToStream(count, 4, Stream, 11759);
    for (const std::u16string& name : names) {
        std::unique_ptr<TQRDCursor> cursor(TQRDCreators::CreatePrivateLocalCursor(Session, name, true, nullptr));
        cursor->SetSkipTableExistsCheck(true);
        cursor->SetExclusive(false);
        cursor->SetReadOnly(true);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        // The lock is taken outside the try block, so a failed LockTable is not answered with an
        // unlock.
        cursor->LockTable(false);
        try {
            cursor->InternalInitFieldDefs();
            cursor->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, true, true);
        } catch (...) {
            // Errors during this clean-up are dropped so that the exception that stopped the save
            // is the one rethrown.
            try {
                cursor->UnlockTable(false);
                cursor->CloseTable();
            } catch (...) {
            }
            throw;
        }
        cursor->UnlockTable(false);
        cursor->CloseTable();
    }
    // The functions carry no marker of their own here; the loader recognises them by the bytes
    // left after the last table.
    if (FStoredFunctionsManager != nullptr) FStoredFunctionsManager->Save(Stream);
}

void TQRDMemoryDatabaseData::LoadDatabaseFromStream(TQRDBaseSession* Session, platform::TStream& Stream) {
    TDatabaseLock lock(*this, true);
    std::unique_ptr<TQRDCursor> cursor(TQRDCreators::CreatePrivateLocalCursor(Session, u"", true, nullptr));
    cursor->SetSkipTableExistsCheck(true);
    cursor->SetExclusive(false);
    cursor->SetReadOnly(true);
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, 11760);
    const auto count = static_cast<int32_t>(ReadUInt32LE(bytes));
    for (int32_t i = 0; i < count; ++i) cursor->LoadTableFromStream(Stream);
    // Whatever follows the last table is read as stored functions, so nothing else may be appended
    // to the stream. A stream that ends after its tables loads without them.
    if (Stream.Size() > Stream.Position() && FStoredFunctionsManager != nullptr)
        FStoredFunctionsManager->Load(Stream, false);
}

// ---- Start-up ----

namespace {

// The static lives inside the function, so it exists from the first call and does not depend on
// the initialisation order of other units.
std::unique_ptr<TQRDMemoryManagerHolder>& MemEngineMemory() {
    static std::unique_ptr<TQRDMemoryManagerHolder> holder;
    return holder;
}

}  // namespace

void StartUpMemEngine() {
    MemEngineMemory() = std::make_unique<TQRDMemoryManagerHolder>();
    // This has to precede the construction of the database below, whose constructor asks for a
    // catalog straight away; otherwise it would start without stored functions.
    TQRDCreators::SetStoredFunctionCatalog(
        [](TQRDDatabaseData* DatabaseData) { return new TQRDStoredFunctionManager(DatabaseData); });
    if (!TQRDDatabaseDataRegistry::Exists()) TQRDDatabaseDataRegistry::Create();
    auto* memory = new TQRDMemoryDatabaseData();
    memory->SetDatabaseName("MEMORY");
    memory->SetDatabaseNameUnicode(u"MEMORY");
    TQRDDatabaseDataRegistry::Add(memory);
}

void ShutDownMemEngine() {
    // The databases go first, while the creator is still registered and the engine's memory
    // reference is still held.
    if (TQRDDatabaseDataRegistry::Exists()) TQRDDatabaseDataRegistry::Free();
    TQRDCreators::SetStoredFunctionCatalog(nullptr);
    MemEngineMemory().reset();
}

}  // namespace qrd
