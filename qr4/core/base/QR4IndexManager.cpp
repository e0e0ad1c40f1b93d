/*
 * Keeps a table's index definitions and the index objects opened from them, and carries record
 * changes and navigation to those objects. Work starts from an object id: OpenIndex returns the
 * open object or makes one from the definition, and the object stays in the open list until it is
 * closed. Each object holds its own copy of the definition, so a root page number that moves
 * during an insert has to be copied back to the list, which is what SaveToStream writes. Record
 * changes walk the definitions rather than the open list, so an index nobody has opened yet is
 * still maintained.
 */
#include "qr4/core/base/QR4IndexManager.h"

#include <algorithm>

#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

namespace {

constexpr int32_t MsgIndexNotFound = 64311;         // "Index not found"
constexpr int32_t MsgCannotFindIndexByID = 64438;   // "Cannot find index by ID = %d"
constexpr int32_t MsgOperationNotSupported = 64514;  // "Error - operation is not supported"

}  // namespace

// ---- TQR4Index ----------------------------------------------------------------------

void TQR4Index::KeepIndexDef(const TQR4IndexDef& aIndexDef) {
    // The copy is filled before it replaces the old one, so an Assign that throws leaves the
    // previous definition in place.
    auto copy = std::make_unique<TQR4IndexDef>();
    copy->Assign(aIndexDef);
    FIndexDef = std::move(copy);
}

void TQR4Index::CreateIndex(TQR4Cursor*, TQR4IndexDef& aIndexDef) { KeepIndexDef(aIndexDef); }

void TQR4Index::OpenIndex(const TQR4IndexDef& aIndexDef) { KeepIndexDef(aIndexDef); }

// ---- TQR4BaseIndexManager -----------------------------------------------------------

TQR4BaseIndexManager::TQR4BaseIndexManager(TQR4TableData* aTableData)
    : FTableData(aTableData),
      FIndexDefs(std::make_unique<TQR4IndexDefs>()),
      FPageManager(aTableData != nullptr ? aTableData->PageManager() : nullptr) {}

// Runs before the members are destroyed, so the definitions still exist while the index objects
// go. Erasing from the front fixes the order of destruction.
TQR4BaseIndexManager::~TQR4BaseIndexManager() {
    while (!FOpenIndexList.empty()) FOpenIndexList.erase(FOpenIndexList.begin());
}

void TQR4BaseIndexManager::LoadFromStream(TQR4Stream& Stream) {
    // SaveToStream writes the two parts in this same order; neither is marked here, so both
    // methods must change together.
    FIndexDefs->LoadFromStream(Stream);
    FPageManager->LoadFromStream(Stream);
}

void TQR4BaseIndexManager::SaveToStream(TQR4Stream& Stream) {
    FIndexDefs->SaveToStream(Stream);
    FPageManager->SaveToStream(Stream);
}

void TQR4BaseIndexManager::CreateIndexDefs(const TQR4IndexDefs& aIndexDefs) { FIndexDefs->Assign(aIndexDefs); }

bool TQR4BaseIndexManager::IsIndexExists(const std::vector<std::string>* FieldNames,
                                         const std::vector<std::string>* AscDescList,
                                         const std::vector<std::string>* CaseSensitivityList) const {
    return FIndexDefs->IsIndexExists(FieldNames, AscDescList, CaseSensitivityList);
}

int32_t TQR4BaseIndexManager::FindIndex(const std::vector<std::string>* FieldNames,
                                        const std::vector<std::string>* AscDescList,
                                        const std::vector<std::string>* CaseSensitivityList) const {
    return FIndexDefs->FindIndex(FieldNames, AscDescList, CaseSensitivityList);
}

int32_t TQR4BaseIndexManager::CreateTemporaryIndex(TQR4Cursor*, const std::vector<std::string>*,
                                                   const std::vector<std::string>*, const std::vector<std::string>*) {
    RaiseQR4Error(11389, MsgOperationNotSupported);
}

int32_t TQR4BaseIndexManager::FindOrCreateIndex(TQR4Cursor*, const std::vector<std::string>*,
                                                const std::vector<std::string>*, const std::vector<std::string>*) {
    RaiseQR4Error(11390, MsgOperationNotSupported);
}

void TQR4BaseIndexManager::ClearIndexCache(int32_t SessionID) {
    for (auto& index : FOpenIndexList) index->ClearIndexCache(SessionID);
}

TQR4Index* TQR4BaseIndexManager::FindOpenIndex(int32_t IndexID) const {
    // An object without a definition yet has no id to match and is passed over.
    for (auto& index : FOpenIndexList)
        if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID == IndexID) return index.get();
    return nullptr;
}

TQR4Index* TQR4BaseIndexManager::OpenIndex(int32_t IndexID) {
    if (TQR4Index* open = FindOpenIndex(IndexID)) return open;
    auto* def = static_cast<TQR4IndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
    if (def == nullptr) RaiseQR4Error(20018, MsgIndexNotFound);
    // The new object joins the list only after it has opened; if OpenIndex throws, the unique_ptr
    // frees it and the list is unchanged. The list holds pointers, so its growth does not move
    // objects already handed out.
    std::unique_ptr<TQR4Index> index(TQR4Creators::CreateIndex(this));
    index->OpenIndex(*def);
    FOpenIndexList.push_back(std::move(index));
    return FOpenIndexList.back().get();
}

void TQR4BaseIndexManager::CloseIndex(int32_t IndexID) {
    auto found = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(), [IndexID](const auto& index) {
        return index->IndexDef() != nullptr && index->IndexDef()->ObjectID == IndexID;
    });
    // Erasing destroys the object, so pointers obtained from OpenIndex or FindOpenIndex for this
    // id end here.
    if (found != FOpenIndexList.end()) FOpenIndexList.erase(found);
}

TQR4IndexDef& TQR4BaseIndexManager::DefOf(int32_t IndexID) const {
    auto* def = static_cast<TQR4IndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
    if (def == nullptr) RaiseQR4Error(20018, MsgIndexNotFound);
    return *def;
}

// The definition enters the list under its new id before the build starts, and a failed build
// finds it again by that id to remove it. The id itself is not handed back.
int32_t TQR4BaseIndexManager::CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& IndexDef) {
    const int32_t result = FTableData->DatabaseData()->GetNewObjectId();
    IndexDef.ObjectID = result;
    TQR4IndexDef* copy = FIndexDefs->AddCreated();
    copy->Assign(IndexDef);
    // The built object is freed whatever happens to the build; the index is not left open.
    const std::unique_ptr<TQR4Index> built(TQR4Creators::CreateIndex(this));
    try {
        built->CreateIndex(Cursor, IndexDef);
        // The build writes the root page number into IndexDef, so the listed copy, taken before
        // the build, is assigned a second time.
        copy->Assign(IndexDef);
    } catch (...) {
        FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(result));
        throw;
    }
    return result;
}

void TQR4BaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
    // Dropping the storage needs an open object, so a closed index is opened just for this.
    TQR4Index* index = OpenIndex(IndexID);
    index->DropIndex(SessionID);
    // The definition stays listed, with -1 for no root page. The object is then closed because its
    // own copy may still name the old root; the next OpenIndex starts from the changed definition.
    DefOf(IndexID).RootPageNo = -1;
    CloseIndex(IndexID);
}

void TQR4BaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
    // EmptyIndex removes no definition, so counting upwards visits each one once.
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) EmptyIndex(SessionID, FIndexDefs->GetIndexDef(i)->ObjectID);
}

void TQR4BaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
    // Emptying comes first because it looks the definition up by id; an unknown id raises 20018
    // there, before Delete is reached.
    EmptyIndex(SessionID, IndexID);
    FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(IndexID));
}

void TQR4BaseIndexManager::DropAllIndexes(int32_t SessionID) {
    while (FIndexDefs->Count() > 0) DropIndex(SessionID, FIndexDefs->GetIndexDef(0)->ObjectID);
}

bool TQR4BaseIndexManager::RefreshRecord(const TQR4NavigationInfo& NavigationInfo) {
    // Works on a copy so that the forced mode and the result of this read do not reach the
    // caller's navigation state. The result is preset to grrOK, and only grrError counts as a
    // failure.
    TQR4NavigationInfo current = NavigationInfo;
    current.GetRecordResult = grrOK;
    current.GetRecordMode = grmCurrent;
    FTableData->RecordManager()->GetRecordBuffer(current);
    return current.GetRecordResult != grrError;
}

void TQR4BaseIndexManager::GetRecordBuffer(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
    if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
        OpenIndex(NavigationInfo.IndexID)->GetRecordBuffer(SessionID, NavigationInfo);
        return;
    }
    // Only next and prior steps can use a held position. FindOpenIndex is enough here, since an
    // index that would first have to be opened holds no position.
    const bool step = NavigationInfo.GetRecordMode == grmNext || NavigationInfo.GetRecordMode == grmPrior;
    TQR4Index* open = step ? FindOpenIndex(NavigationInfo.IndexID) : nullptr;
    // The step may overwrite the record id and the result, so the starting state is kept for the
    // refresh below.
    const TQR4NavigationInfo before = NavigationInfo;
    if (open == nullptr || !open->StepFromHeldPosition(SessionID, NavigationInfo)) {
        if (!RefreshRecord(NavigationInfo)) return;
        OpenIndex(NavigationInfo.IndexID)->GetRecordBuffer(SessionID, NavigationInfo);
        return;
    }
    // A step that read a record is finished. One that ran off an end, such as grmNext on the last
    // record giving grrEOF, has left the starting record unread, so it is refreshed now; if that
    // fails, the caller gets the starting state back, as when a refresh before the navigation
    // fails.
    if (NavigationInfo.GetRecordResult != grrEOF && NavigationInfo.GetRecordResult != grrBOF) return;
    try {
        if (!RefreshRecord(before)) NavigationInfo = before;
    } catch (...) {
        NavigationInfo = before;
        throw;
    }
}

void TQR4BaseIndexManager::InsertRecord(TQR4Cursor* Cursor) {
    // The indexes before a failing one took the record's key: they give it back, so the
    // caller can take the stored record back with no index left pointing at it.
    const auto takeBack = [&](int32_t Count) noexcept {
        // Count is the number of indexes that finished: if the index at position 2 fails,
        // positions 1 and 0 are undone, in that order. Errors are swallowed one index at a time,
        // so one failure does not stop the others and the original error is the one rethrown.
        for (int32_t i = Count - 1; i >= 0; --i) {
            try {
                TQR4IndexDef* def = FIndexDefs->GetIndexDef(i);
                TQR4Index* index = OpenIndex(def->ObjectID);
                index->DeleteRecord(Cursor);
                index->ClearIndexCache(-1);
                if (index->IndexDef()->RootPageNo != def->RootPageNo) def->RootPageNo = index->IndexDef()->RootPageNo;
            } catch (...) {
            }
        }
    };
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQR4IndexDef* def = FIndexDefs->GetIndexDef(i);
        TQR4Index* index = nullptr;
        try {
            index = OpenIndex(def->ObjectID);
            index->InsertRecord(Cursor);
        } catch (...) {
            // The pointer is still null when OpenIndex itself failed, and then there is no cache
            // to clear.
            if (index != nullptr) index->ClearIndexCache(-1);
            takeBack(i);
            throw;
        }
        // Positions cached by any session may no longer fit the changed index, hence -1 for all
        // sessions.
        index->ClearIndexCache(-1);
        // An insert can give the index a new root. The listed definition must follow, or reopening
        // the index from it would start at the old page.
        if (index->IndexDef()->RootPageNo != def->RootPageNo) def->RootPageNo = index->IndexDef()->RootPageNo;
    }
}

void TQR4BaseIndexManager::UpdateRecord(TQR4Cursor* Cursor) {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQR4Index* index = OpenIndex(FIndexDefs->GetIndexDef(i)->ObjectID);
        index->UpdateRecord(Cursor);
        index->ClearIndexCache(-1);
    }
}

void TQR4BaseIndexManager::DeleteRecord(TQR4Cursor* Cursor) {
    TQR4NavigationInfo reread;
    // Without a session the read goes out under id -2. It fills the cursor's own current buffer,
    // from which the indexes then take the key values to delete.
    reread.SessionID = Cursor->FSession != nullptr ? Cursor->FSession->SessionID() : -2;
    reread.RecordBuffer = Cursor->FCurrentRecordBuffer;
    reread.RecordID = Cursor->CurrentRecordID;
    reread.FirstPosition = false;
    reread.LastPosition = false;
    reread.GetRecordMode = grmCurrent;
    FTableData->RecordManager()->GetRecordBuffer(reread);
    if (reread.GetRecordResult == grrError) return;
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TQR4Index* index = OpenIndex(FIndexDefs->GetIndexDef(i)->ObjectID);
        index->DeleteRecord(Cursor);
        index->ClearIndexCache(-1);
    }
}

int32_t TQR4BaseIndexManager::CompareRecordBuffersByIndex(int32_t IndexID, const uint8_t* Buffer1,
                                                          const uint8_t* Buffer2, int32_t IndexFieldCount) {
    if (IndexFieldCount == 0) {
        auto* def = static_cast<TQR4IndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
        if (def == nullptr) RaiseQR4Error(11497, MsgCannotFindIndexByID, {IndexID});
        // For an index of three columns, a count of 0 becomes 3 here.
        IndexFieldCount = def->ColumnCount();
    }
    // Must be asked before OpenIndex, after which the index is open in either case.
    const bool wasOpen = FindOpenIndex(IndexID) != nullptr;
    TQR4Index* index = OpenIndex(IndexID);
    if (wasOpen) return index->CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
    try {
        const int32_t result = index->CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
        CloseIndex(IndexID);
        return result;
    } catch (...) {
        CloseIndex(IndexID);
        throw;
    }
}

}  // namespace qr4
