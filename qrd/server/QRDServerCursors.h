#pragma once
// The server's cursors: a local cursor per table a client opened, with its own current,
// edit and key buffers, positioned from each request, and the record blocks it answers.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"

namespace qrd {

class TQRDServerCursor {
public:
    // Opens TableName on the session's database. 60051 when its records exceed
    // MaxRecordBytes (the cursor is closed again).
    TQRDServerCursor(int32_t ID, TQRDBaseSession& Session, const std::u16string& TableName, bool Exclusive,
                     int64_t MaxRecordBytes);
    // Takes over Open, an open cursor (a query's live result), with the same limit.
    TQRDServerCursor(int32_t ID, std::unique_ptr<TQRDCursor> Open, int64_t MaxRecordBytes);
    // Closes the table and frees the buffers; never raises.
    ~TQRDServerCursor();
    TQRDServerCursor(const TQRDServerCursor&) = delete;
    TQRDServerCursor& operator=(const TQRDServerCursor&) = delete;

    int32_t ID() const { return FID; }
    TQRDCursor& Cursor() const { return *FCursor; }
    int32_t RecordSize() const { return FCursor->RecordSize(); }
    uint8_t* Current() const { return FCurrent; }
    uint8_t* Edit() const { return FEdit; }
    // Key buffers of KeyBufferSize bytes, made on first use and kept while the cursor is
    // open (the cursor's range refers to them): 0 the search key, 1 and 2 the range ends.
    uint8_t* KeyBuffer(int Which);
    // The visible field whose FieldNoReference is FieldNo; 60057 when none is.
    int32_t VisibleFieldOf(int32_t FieldNo) const;
    // The table state of this cursor's last answer, for telling other sessions' changes.
    TQRDTableState LastState;
    // Set for a query's live result the client asked for read-only: every change is refused.
    bool RefusesChanges = false;

    // Uses the index of that object id (-1: physical order).
    void UseIndex(int32_t IndexID);
    // The index, then the position; a record that no longer exists is found again as the
    // local cursor's refresh does.
    void TakePosition(const TQRDCursorPosition& Position);
    TQRDCursorPosition CurrentPosition() const;
    // The current record, cleaned of BLOB handles, RecordSize bytes.
    std::vector<uint8_t> CurrentRecord() const;

    // A run of up to Count consecutive records around the current one: starting there
    // (Mode grmNext or grmCurrent, moved back when the end is near), ending there
    // (grmPrior), or the first or last records when the cursor is before the first or
    // after the last. The cursor's position is kept.
    void BuildBlock(TQRDBaseRecordCache& Block, int32_t Count, TQRDGetRecordMode Mode);

private:
    // Checks the record size and gives the open cursor its buffers, before the first record.
    void Prepare(int64_t MaxRecordBytes);
    void CloseQuietly() noexcept;
    // Reads records into the block from the cursor's position going in Direction.
    void Collect(TQRDBaseRecordCache& Block, int32_t Count, TQRDGetRecordMode Direction, bool FromCurrent);

    int32_t FID;
    std::unique_ptr<TQRDCursor> FCursor;
    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
    std::array<uint8_t*, 3> FKeys{};
};

}  // namespace qrd
