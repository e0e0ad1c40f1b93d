// The descents of the B-tree from the root to a leaf, and the copies of the inner nodes
// they pass, which later descents read instead of getting the pages again.

#include <algorithm>
#include <cstring>

#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"

namespace qr4 {

// ---- The copies ----

TQR4InnerNodeCopies::TCopy::TCopy(TQR4PageManager* Manager, int32_t PageNo, uint32_t State, const uint8_t* Bytes,
                                  TQR4NodeRole Role)
    : Bytes(Bytes, Bytes + Manager->PageSize()), Page(std::make_unique<TQR4Page>(Manager)), CheckedRole(Role) {
    Page->SetPageNo(PageNo);
    Page->SetState(State);
    Page->SetPageBuffer(this->Bytes.data());
    Page->SetOwnBuffer(false);
}

TQR4InnerNodeCopies::TCopy::~TCopy() {
    if (EncryptionInUse) std::fill(Bytes.begin(), Bytes.end(), uint8_t{0});
}

std::shared_ptr<const TQR4InnerNodeCopies::TCopy> TQR4InnerNodeCopies::Find(const TQR4InnerNodeStamp& Stamp,
                                                                            int32_t PageNo) const {
    std::lock_guard guard(FLock);
    if (!(FStamp == Stamp)) return nullptr;
    const auto found = FCopies.find(PageNo);
    if (found == FCopies.end()) return nullptr;
    ++FAnswers;
    return found->second;
}

void TQR4InnerNodeCopies::Keep(const TQR4InnerNodeStamp& Stamp, const TQR4Page& Page, TQR4NodeRole Role) {
    if (Page.PageBuffer() == nullptr) return;
    auto copy =
        std::make_shared<const TCopy>(Page.PageManager(), Page.PageNo(), Page.State(), Page.PageBuffer(), Role);
    std::lock_guard guard(FLock);
    if (!(FStamp == Stamp) || FCopies.size() >= MaxCopies) {
        FCopies.clear();
        FKeptPages.store(0);
        FStamp = Stamp;
        FChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // The bit goes up before the copy is there: a drop that finds it clear comes before
    // the copy, as it would have taking the lock first.
    FKeptPages.fetch_or(PageBit(Page.PageNo()));
    FCopies[Page.PageNo()] = std::move(copy);
}

void TQR4InnerNodeCopies::Drop(int32_t PageNo) {
    // Most writes are to leaves, of which no copy is kept.
    if ((FKeptPages.load() & PageBit(PageNo)) == 0) return;
    std::lock_guard guard(FLock);
    if (!FCopies.empty() && FCopies.erase(PageNo) > 0) FChanges.fetch_add(1, std::memory_order_acq_rel);
}

void TQR4InnerNodeCopies::Clear() {
    std::lock_guard guard(FLock);
    FCopies.clear();
    FKeptPages.store(0);
    FStamp = {};
    FChanges.fetch_add(1, std::memory_order_acq_rel);
}

int64_t TQR4InnerNodeCopies::Answers() const {
    std::lock_guard guard(FLock);
    return FAnswers;
}

size_t TQR4InnerNodeCopies::Count() const {
    std::lock_guard guard(FLock);
    return FCopies.size();
}

// ---- The index's descents ----

TQR4InnerNodeStamp TQR4BTreeIndex::InnerNodeStamp(int32_t SessionID) const {
    const TQR4PageManager* manager = PageManager();
    return {SessionID, manager, FShapeChanges.load(std::memory_order_acquire), manager->PageSetChanges(),
            RootPageNo()};
}

bool TQR4BTreeIndex::InnerNodeCopiesUsable() const {
    // A page-operation hook sees every get; a table that cannot tell whether a page needs
    // reading again gets every page.
    return TableData() != nullptr && PageManager()->PageOperationHook() == nullptr;
}

TQR4BTreePage TQR4BTreeIndex::GetDescentNode(int32_t SessionID, int32_t PageNo, int32_t Level,
                                             const TQR4InnerNodeStamp& Stamp,
                                             std::shared_ptr<const TQR4InnerNodeCopies::TCopy>& Copy) {
    Copy = nullptr;
    if (InnerNodeCopiesUsable()) {
        Copy = FInnerNodeCopies.Find(Stamp, PageNo);
        if (Copy != nullptr && TableData()->IsSynchronizationRequired(Copy->Page->State())) Copy = nullptr;
    }
    const TQR4NodeCheck check = LevelCheck(Level);
    if (Copy == nullptr) return GetPage(SessionID, PageNo, PartCount(), check);
    // The page number and the node were checked when the page was got; the copy's bytes
    // are the page's still, so only another role needs the node checks again.
    return TQR4BTreePage(*this, Copy->Page.get(), false, PartCount(),
                         Copy->CheckedRole == check.Role ? nullptr : &check);
}

void TQR4BTreeIndex::KeepDescentNode(const TQR4InnerNodeStamp& Stamp, int32_t Level, const TQR4BTreePage& Node,
                                     const std::shared_ptr<const TQR4InnerNodeCopies::TCopy>& Copy) {
    if (Copy == nullptr && !Node.IsLeaf() && InnerNodeCopiesUsable())
        FInnerNodeCopies.Keep(Stamp, *Node.Page(), LevelCheck(Level).Role);
}

void TQR4BTreeIndex::InsertByDescent(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
    const TQR4InnerNodeStamp stamp = InnerNodeStamp(SessionID);
    TQR4KeyPath path;
    TQR4SeparatorBounds bounds(*FKeyRef);
    int32_t pageNo = RootPageNo();
    for (int32_t level = 0;; ++level) {
        std::shared_ptr<const TQR4InnerNodeCopies::TCopy> copy;
        TQR4BTreePage node = GetDescentNode(SessionID, pageNo, level, stamp, copy);
        CheckKeysWithin(bounds.Low(), bounds.High(), node);
        TQR4KeySearchOutcome outcome;
        if (node.IsLeaf()) {
            const TQR4KeyPathItem place{pageNo, SearchInsertKey(node, Key, 0, outcome), node.EntryCount()};
            node.LeafController().InsertLeafEntryAt(SessionID, Key, Reference, place.EntryNo, path);
            // A key placed after every key of the tree: the next one after it goes to the
            // same leaf's end without a descent while no page of the tree changes.
            KeepRightmostLeaf(SessionID, Key, path, place, node);
            return;
        }
        KeepDescentNode(stamp, level, node, copy);
        // The child whose separator is the key or the last below it.
        int32_t child = SearchInsertKey(node, Key, 1, outcome);
        if (outcome != TQR4KeySearchOutcome::Found) --child;
        if (child < 0) child = 0;
        path.AddItem(pageNo, child, node.EntryCount());
        bounds.Take(node, child);
        pageNo = node.NodeController().ChildPageNo(child);
    }
}

}  // namespace qr4
