#pragma once
// The private cursors of the foreign-key code: a guard that closes and frees one
// private cursor on every path, and the list of the private cursors of an operation
// over several tables, one per table name.

#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDTableData.h"

namespace qrd {

class TQRDForeignKeyCursor {
public:
    TQRDForeignKeyCursor(TQRDTableData& Owner, std::unique_ptr<TQRDCursor> Cursor)
        : FOwner(Owner), FCursor(std::move(Cursor)) {}
    // Closes a cursor still held; errors of that are dropped (another error is on its way).
    ~TQRDForeignKeyCursor() { CloseQuietly(); }
    TQRDForeignKeyCursor(const TQRDForeignKeyCursor&) = delete;
    TQRDForeignKeyCursor& operator=(const TQRDForeignKeyCursor&) = delete;

    TQRDCursor* Get() const { return FCursor.get(); }
    // Closes and frees the cursor; an error of closing passes on.
    void Close() {
        std::unique_ptr<TQRDCursor> cursor = std::move(FCursor);
        if (cursor != nullptr) FOwner.CloseForeignKeyCursor(cursor.get());
    }
    void CloseQuietly() noexcept {
        try {
            Close();
        } catch (...) {
        }
    }

private:
    TQRDTableData& FOwner;
    std::unique_ptr<TQRDCursor> FCursor;
};

class TQRDForeignKeyCursors {
public:
    explicit TQRDForeignKeyCursors(TQRDTableData& Owner) : FOwner(Owner) {}
    TQRDForeignKeyCursors(const TQRDForeignKeyCursors&) = delete;
    TQRDForeignKeyCursors& operator=(const TQRDForeignKeyCursors&) = delete;

    // The listed cursor of that table (upper-cased comparison), or nil.
    TQRDCursor* Find(const std::u16string& TableName) const {
        const uint32_t crc = ObjectNameCRC(TableName);
        for (const auto& cursor : FCursors) {
            const std::u16string& name = cursor->Get()->TableName();
            if (SameObjectName(ObjectNameCRC(name), name, crc, TableName)) return cursor->Get();
        }
        return nullptr;
    }
    TQRDCursor* Add(std::unique_ptr<TQRDCursor> Cursor) {
        FCursors.push_back(std::make_unique<TQRDForeignKeyCursor>(FOwner, std::move(Cursor)));
        return FCursors.back()->Get();
    }
    const std::vector<std::unique_ptr<TQRDForeignKeyCursor>>& Cursors() const { return FCursors; }
    // Closes every cursor, dropping errors.
    void CloseAllQuietly() noexcept {
        for (auto& cursor : FCursors) cursor->CloseQuietly();
    }

private:
    TQRDTableData& FOwner;
    std::vector<std::unique_ptr<TQRDForeignKeyCursor>> FCursors;
};

}  // namespace qrd
