#pragma once
// The layout of a cursor's record buffer and key buffer after the field area,
// and the stored forms of the bookmark, the key state and a saved position.
//
// Record buffer: NULL bitmap, field values, then at BookmarkOffset the bookmark
// (record page number Int32, item number Word, flag byte); the dataset appends
// its calculated fields at CalculatedFieldsOffset. Key buffer: the same bitmap
// and field area, then at KeyOffset the key state (Modified, Exclusive: one byte
// each; FieldCount Int32).

#include <cstdint>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

struct TQRDRecordLayout {
    int32_t FieldValuesOffset = 0;
    int32_t BookmarkOffset = 0;
    int32_t KeyOffset = 0;
    int32_t KeyBufferSize = 0;
    int32_t RecordSize = 0;
    int32_t RecordBufferSize = 0;
    int32_t CalculatedFieldsOffset = 0;
};

// The layout values over field definitions whose offsets are laid out
// (RecalcFieldOffsets). An overflow raises platform::EArithmeticError "Integer overflow".
TQRDRecordLayout ComputeRecordLayout(const TQRDFieldDefs& FieldDefs);

// Bookmark, at BookmarkOffset of a record buffer.
inline constexpr int32_t BookmarkRecordIDOffset = 0;  // six bytes: PageNo Int32, PageItemNo Word
inline constexpr int32_t BookmarkFlagOffset = 6;
inline constexpr int32_t BookmarkSize = 7;
inline constexpr uint8_t BookmarkFlagCurrent = 0;   // a record read from the table
inline constexpr uint8_t BookmarkFlagInserted = 3;  // a record just inserted

void WriteBookmark(uint8_t* Bookmark, const TQRDRecordID& RecordID, uint8_t Flag);
TQRDRecordID ReadBookmarkRecordID(const uint8_t* Bookmark);
inline uint8_t ReadBookmarkFlag(const uint8_t* Bookmark) { return Bookmark[BookmarkFlagOffset]; }

// Key state, at KeyOffset of a key buffer.
inline constexpr int32_t KeyStateModifiedOffset = 0;
inline constexpr int32_t KeyStateExclusiveOffset = 1;
inline constexpr int32_t KeyStateFieldCountOffset = 2;
inline constexpr int32_t KeyStateSize = 6;

struct TQRDKeyState {
    bool Modified = false;
    bool Exclusive = false;
    int32_t FieldCount = 0;
    bool operator==(const TQRDKeyState&) const = default;
};

// Booleans as their memory byte (1 for true).
void WriteKeyState(uint8_t* KeyState, const TQRDKeyState& State);
TQRDKeyState ReadKeyState(const uint8_t* KeyState);

// Saved position: FirstPosition, LastPosition (one byte each), PageNo Int32, PageItemNo Word.
inline constexpr int32_t SavedFirstPositionOffset = 0;
inline constexpr int32_t SavedLastPositionOffset = 1;
inline constexpr int32_t SavedRecordIDOffset = 2;
inline constexpr int32_t SavedPositionSize = 8;

struct TQRDSavedPosition {
    bool FirstPosition = false;
    bool LastPosition = false;
    TQRDRecordID RecordID;
    bool operator==(const TQRDSavedPosition&) const = default;
};

void WriteSavedPosition(uint8_t* Saved, const TQRDSavedPosition& Position);
TQRDSavedPosition ReadSavedPosition(const uint8_t* Saved);

}  // namespace qrd
