/*
 * Keeps one process-wide set of factory functions, guarded by a single mutex. The setters and
 * Clear change a slot under the lock; each create call copies its slot out under the lock,
 * releases it and only then runs the copy. A creator replaced or cleared meanwhile therefore does
 * not disturb a call already under way, which finishes with the function it copied.
 */
#include "qr4/core/base/QR4Creators.h"

#include <mutex>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Cursor.h"

namespace qr4 {

namespace {

struct CreatorRecord {
    std::mutex Lock;
    TQR4IndexCreator Index;
    TQR4PrivateLocalCursorCreator PrivateLocalCursor;
    TQR4ExpressionCreator Expression;
};

// The function-local static is built on first use, and thread-safely, so a library may register
// from its own static initialisation whatever the link order.
CreatorRecord& Record() {
    static CreatorRecord record;
    return record;
}

template <class Creator>
void Set(Creator CreatorRecord::*Slot, Creator Value) {
    CreatorRecord& record = Record();
    std::lock_guard guard(record.Lock);
    record.*Slot = std::move(Value);
}

// A copy taken under the lock and called outside it, so that a creator may itself
// create through the record.
template <class Creator>
Creator Get(Creator CreatorRecord::*Slot, const char* ClassName) {
    CreatorRecord& record = Record();
    Creator creator;
    {
        std::lock_guard guard(record.Lock);
        creator = record.*Slot;
    }
    // An empty slot is caught here, before the call could raise std::bad_function_call. ClassName
    // serves the error text alone and selects nothing.
    if (!creator) throw platform::EAbstractError(ClassName, "Create");
    return creator;
}

}  // namespace

void TQR4Creators::SetIndex(TQR4IndexCreator Creator) { Set(&CreatorRecord::Index, std::move(Creator)); }

void TQR4Creators::SetPrivateLocalCursor(TQR4PrivateLocalCursorCreator Creator) {
    Set(&CreatorRecord::PrivateLocalCursor, std::move(Creator));
}

void TQR4Creators::SetExpression(TQR4ExpressionCreator Creator) {
    Set(&CreatorRecord::Expression, std::move(Creator));
}

void TQR4Creators::Clear() {
    // One lock covers all three resets, so a setter running at the same time takes effect wholly
    // before or wholly after them.
    CreatorRecord& record = Record();
    std::lock_guard guard(record.Lock);
    record.Index = nullptr;
    record.PrivateLocalCursor = nullptr;
    record.Expression = nullptr;
}

TQR4Index* TQR4Creators::CreateIndex(TQR4BaseIndexManager* IndexManager) {
    return Get(&CreatorRecord::Index, "TQR4BTreeIndex")(IndexManager);
}

std::unique_ptr<TQR4Cursor> TQR4Creators::CreatePrivateLocalCursor(TQR4BaseSession* Session,
                                                                   const std::string& TableName, bool InMemory,
                                                                   TQR4TableData* TableData) {
    return std::unique_ptr<TQR4Cursor>(
        Get(&CreatorRecord::PrivateLocalCursor, "TQR4LocalCursor")(Session, TableName, InMemory, TableData));
}

std::unique_ptr<TQR4ScanConditionSource> TQR4Creators::CreateExpression() {
    return std::unique_ptr<TQR4ScanConditionSource>(Get(&CreatorRecord::Expression, "TQR4Expression")());
}

}  // namespace qr4
