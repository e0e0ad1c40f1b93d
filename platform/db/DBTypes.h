#pragma once
// Shared types of the data-access layer: the enumerations and sets of the
// datasets, record buffers and bookmarks, the SQL time stamp and the native
// date forms that fields exchange with datasets, and the field-name lists.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/SmallSet.h"
#include "platform/text/DateTime.h"

namespace platform {

enum TDataSetState : uint8_t {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsInternalCalc
};
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup };
enum TDataEvent : uint8_t {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deUpdateRecord, deUpdateState,
    deCheckBrowseMode, dePropertyChange
};
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
// What an error handler of Edit, Post or Delete chooses: raise the error, end the
// operation silently (EAbort), or run the operation again.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
// The kind of change a provider applies, and what an update handler did with it.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TProviderFlag : uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TSet<TProviderFlag>;

enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TIndexOption : uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive };
using TIndexOptions = TSet<TIndexOption>;

// A record buffer that the dataset's descendant allocated.
using TRecordBuffer = uint8_t*;
// BookmarkSize opaque bytes made by the descendant; empty means no bookmark.
using TBookmark = std::vector<uint8_t>;

// A date and time split into its parts; exchanged in memory only.
struct TSQLTimeStamp {
    int16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fractions = 0;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(offsetof(TSQLTimeStamp, Year) == 0 && offsetof(TSQLTimeStamp, Month) == 2 &&
              offsetof(TSQLTimeStamp, Day) == 4 && offsetof(TSQLTimeStamp, Hour) == 6 &&
              offsetof(TSQLTimeStamp, Minute) == 8 && offsetof(TSQLTimeStamp, Second) == 10 &&
              offsetof(TSQLTimeStamp, Fractions) == 12);

// Rounds to the nearest millisecond (carrying into the next day). NaN,
// infinities and values outside years 1-9999 raise EConversionError.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value);
// A part out of its range raises EConversionError ("Invalid argument to date
// encode" / "... time encode").
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value);

// Native date forms of the fields:
//   date number: days with 0001-01-01 = 1, so TDateTime 0 is DateDelta;
//   time: milliseconds since midnight (never negative, before 1899-12-30 too);
//   date-time: milliseconds since 0000-12-31, as binary64, linear across 1899-12-30.
// The int32 forms raise EConversionError for NaN, infinities and values
// beyond the int32 range.
int32_t DateTimeToDateNumber(TDateTime Value);
TDateTime DateNumberToDateTime(int32_t Value);
int32_t DateTimeToTimeMSecs(TDateTime Value);
TDateTime TimeMSecsToDateTime(int32_t Value);
double DateTimeToMSecs(TDateTime Value);
TDateTime MSecsToDateTime(double Value);

// The next name of a ";"-separated list, trimmed of blanks, starting at the
// 0-based Pos; Pos moves past the ";". A Pos outside the text gives "" and
// stays. Callers take names while Pos lies within the text.
std::u16string ExtractFieldName(std::u16string_view Text, size_t& Pos);

}  // namespace platform
