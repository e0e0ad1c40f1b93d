/*
 * Works out where the data behind the field values begins, and converts three small state blocks
 * (bookmark, key state, saved position) between structs and bytes. Each block is written and read
 * at the same named offsets, so a change to a writer needs the same change in its reader. The
 * block pointers address the start of the block, not of the record buffer.
 */
#include "qrd/core/base/QRDRecordLayout.h"

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

int32_t Add(int32_t A, int32_t B) {
    int32_t sum = 0;
    // The builtin reports overflow without performing a signed overflow, which is undefined in
    // C++: 2147483647 + 1 raises.
    if (__builtin_add_overflow(A, B, &sum))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    return sum;
}

}  // namespace

TQRDRecordLayout ComputeRecordLayout(const TQRDFieldDefs& FieldDefs) {
    TQRDRecordLayout layout;
    const int32_t count = FieldDefs.Count();
    if (count > 0) {
        layout.FieldValuesOffset = FieldDefs.FieldDef(0)->MemoryOffset;
        const TQRDFieldDef* last = FieldDefs.FieldDef(count - 1);
        // The last field in the list must also lie last in memory. At offset 20 with 4 bytes it
        // gives end = 24, where both the bookmark and the key state start; each size counts only
        // its own trailer.
        const int32_t end = Add(last->MemoryOffset, last->MemoryDataSize);
        layout.BookmarkOffset = end;
        layout.KeyOffset = end;
        layout.KeyBufferSize = Add(end, KeyStateSize);
        layout.RecordSize = Add(end, BookmarkSize);
    }
    layout.RecordBufferSize = layout.RecordSize;
    // Calculated fields would start right at the end of the record; RecordBufferSize includes no
    // bytes for them yet.
    layout.CalculatedFieldsOffset = layout.RecordSize;
    return layout;
}

void WriteBookmark(uint8_t* Bookmark, const TQRDRecordID& RecordID, uint8_t Flag) {
    WriteQRDRecordID(Bookmark + BookmarkRecordIDOffset, RecordID);
    Bookmark[BookmarkFlagOffset] = Flag;
}

TQRDRecordID ReadBookmarkRecordID(const uint8_t* Bookmark) { return ReadQRDRecordID(Bookmark + BookmarkRecordIDOffset); }

void WriteKeyState(uint8_t* KeyState, const TQRDKeyState& State) {
    KeyState[KeyStateModifiedOffset] = State.Modified ? 1 : 0;
    KeyState[KeyStateExclusiveOffset] = State.Exclusive ? 1 : 0;
    // The cast keeps the bit pattern, so a negative count survives the round trip: -1 is stored as
    // FF FF FF FF and read back as -1.
    WriteUInt32LE(KeyState + KeyStateFieldCountOffset, static_cast<uint32_t>(State.FieldCount));
}

TQRDKeyState ReadKeyState(const uint8_t* KeyState) {
    TQRDKeyState state;
    state.Modified = KeyState[KeyStateModifiedOffset] != 0;
    state.Exclusive = KeyState[KeyStateExclusiveOffset] != 0;
    state.FieldCount = static_cast<int32_t>(ReadUInt32LE(KeyState + KeyStateFieldCountOffset));
    return state;
}

void WriteSavedPosition(uint8_t* Saved, const TQRDSavedPosition& Position) {
    Saved[SavedFirstPositionOffset] = Position.FirstPosition ? 1 : 0;
    Saved[SavedLastPositionOffset] = Position.LastPosition ? 1 : 0;
    WriteQRDRecordID(Saved + SavedRecordIDOffset, Position.RecordID);
}

TQRDSavedPosition ReadSavedPosition(const uint8_t* Saved) {
    TQRDSavedPosition position;
    position.FirstPosition = Saved[SavedFirstPositionOffset] != 0;
    position.LastPosition = Saved[SavedLastPositionOffset] != 0;
    position.RecordID = ReadQRDRecordID(Saved + SavedRecordIDOffset);
    return position;
}

}  // namespace qrd
