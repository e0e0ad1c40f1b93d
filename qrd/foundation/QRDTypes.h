#pragma once
// The engine's shared enumerations and small records.
// An enumeration occupies one byte wherever it is stored; records that are laid
// out in the database file or in streams are read and written by their own units.

#include <cstdint>
#include <string>
#include <vector>

namespace qrd {

enum TQRDDefaultNetworkSettings : uint8_t { QRDLocal, QRDLAN, QRDWAN, QRDModem };

enum TQRDGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };

enum TQRDGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError, grrReloadCache };

enum TQRDBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

enum TQRDDBFileType : uint8_t { dbftUnknown, dbftTablesList, dbftActiveSessionsList, dbftStoredFunctionManager };

enum TQRDLockType : uint8_t { ltIS, ltS, ltIRW, ltRW, ltU, ltX };

enum TQRDTablePageType : uint8_t { tptRowStart, tptRowContinue, tptVarchar, tptBLOB };

enum TQRDDBStateType : uint8_t {
    dbstNone,
    dbstAll,
    dbstFreeSpaceManager,
    dbstData,
    dbstTableMetaData,
    dbstTableMostUpdatedData,
    dbstTableLockFile,
    dbstRow,
    dbstIndex,
    dbstTablePFS,
    dbstVarchar,
    dbstBLOB
};

enum TQRDShareMode : uint8_t { smExclusive, smShared };

enum TQRDAccessMode : uint8_t { amReadOnly, amReadWrite };

enum TQRDLastTableOperation : uint8_t {
    ltoCreateTable,
    ltoInsert,
    ltoUpdate,
    ltoDelete,
    ltoCommit,
    ltoEmpty,
    ltoAddIndex,
    ltoDeleteIndex,
    ltoEmptyIndex,
    ltoAddForeignKey,
    ltoDeleteConstraint,
    ltoRenameReferencedTableName,
    ltoRename,
    ltoRenameField,
    ltoSetAutoInc,
    ltoCreateView
};

enum TQRDJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

enum TQRDUnionType : uint8_t { autUnion, autIntersect, autExcept };

enum TQRDTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

enum TQRDQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

enum TQRDDistinctAlgorithm : uint8_t { adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash };

enum TAlterType : uint8_t {
    atAdd,
    atDrop,
    atModify,
    atRenameColumn,
    atRenameTable,
    atDropConstraint,
    atAddConstraintPrimaryKey,
    atAddConstraintForeignKey,
    atModifyFunction,
    atRenameFunction
};

enum TQRDBaseFieldType : uint8_t {
    bftUnknown,
    bftChar,
    bftWideChar,
    bftVarchar,
    bftWideVarchar,
    bftSignedInt8,
    bftSignedInt16,
    bftSignedInt32,
    bftSignedInt64,
    bftUnsignedInt8,
    bftUnsignedInt16,
    bftUnsignedInt32,
    bftSingle,
    bftDouble,
    bftExtended,
    bftDate,
    bftTime,
    bftDateTime,
    bftBlob,
    bftClob,
    bftWideClob,
    bftLogical,
    bftCurrency,
    bftBytes,
    bftVarBytes,
    bftBFile
};

enum TQRDAdvancedFieldType : uint8_t {
    aftUnknown,
    aftChar,
    aftString,
    aftWideChar,
    aftWideString,
    aftShortint,
    aftSmallint,
    aftInteger,
    aftLargeint,
    aftByte,
    aftWord,
    aftCardinal,
    aftAutoInc,
    aftAutoIncShortint,
    aftAutoIncSmallint,
    aftAutoIncInteger,
    aftAutoIncLargeint,
    aftAutoIncByte,
    aftAutoIncWord,
    aftAutoIncCardinal,
    aftSingle,
    aftDouble,
    aftExtended,
    aftBoolean,
    aftCurrency,
    aftDate,
    aftTime,
    aftDateTime,
    aftTimeStamp,
    aftBytes,
    aftVarBytes,
    aftBlob,
    aftGraphic,
    aftMemo,
    aftFormattedMemo,
    aftWideMemo
};

enum TQRDCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

enum TQRDHexStringFormat : uint8_t { ahexfDefault, ahexfDollar, ahexfZeroX };

enum TQRDSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

enum TQRDDatePart : uint8_t {
    dpYEAR,
    dpQUARTER,
    dpMONTH,
    dpDAY,
    dpWEEK,
    dpHOUR,
    dpMINUTE,
    dpSECOND,
    dpMILLISECOND,
    dpUNDEFINED
};

// The address of a record; six bytes wherever it is stored (PageNo, then PageItemNo).
struct TQRDRecordID {
    int32_t PageNo = 0;
    uint16_t PageItemNo = 0;

    friend constexpr bool operator==(const TQRDRecordID&, const TQRDRecordID&) = default;
};

inline constexpr int QRDRecordIDStoredSize = 6;

// Writes the six stored bytes of an ID: PageNo little-endian at 0..3, PageItemNo at 4..5.
constexpr void WriteQRDRecordID(uint8_t* dest, const TQRDRecordID& id) noexcept {
    const auto pageNo = static_cast<uint32_t>(id.PageNo);
    dest[0] = static_cast<uint8_t>(pageNo);
    dest[1] = static_cast<uint8_t>(pageNo >> 8);
    dest[2] = static_cast<uint8_t>(pageNo >> 16);
    dest[3] = static_cast<uint8_t>(pageNo >> 24);
    dest[4] = static_cast<uint8_t>(id.PageItemNo);
    dest[5] = static_cast<uint8_t>(id.PageItemNo >> 8);
}

// Reads an ID from its six stored bytes.
constexpr TQRDRecordID ReadQRDRecordID(const uint8_t* src) noexcept {
    const uint32_t pageNo = static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
                            (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
    TQRDRecordID id;
    id.PageNo = static_cast<int32_t>(pageNo);
    id.PageItemNo = static_cast<uint16_t>(src[4] | (src[5] << 8));
    return id;
}

// An engine date and time: Date in days (0001-01-01 = 1; INT32_MIN = no date),
// Time in milliseconds since midnight (-1 = no time).
struct TQRDDateTime {
    int32_t Date = 0;
    int32_t Time = 0;
};

// Lock-waiting parameters: RetryCount tries, Delay milliseconds apart.
struct TQRDLockParams {
    int32_t RetryCount = 0;
    int32_t Delay = 0;
};

// How many table PFS pages a table's search for room reads unless a session sets another
// count (a session that sets none, 0, gets this one too).
constexpr uint32_t QRDDefaultRandomSearchRetryCount = 10;

// The options of a database.
struct TQRDOptions {
    uint32_t MaxSessionCount = 0;
    uint32_t PageSize = 0;
    uint16_t ExtentPageCount = 0;
    uint32_t RandomSearchRetryCount = 0;
};

// One record-navigation request and its answer.
struct TQRDNavigationInfo {
    int32_t SessionID = 0;
    TQRDGetRecordMode GetRecordMode = grmCurrent;
    int32_t IndexID = 0;
    TQRDRecordID RecordID;
    uint8_t* RecordBuffer = nullptr;  // not owned
    bool FirstPosition = false;
    bool LastPosition = false;
    TQRDGetRecordResult GetRecordResult = grrOK;
};

// One ORDER BY item.
struct TQRDSortSpecification {
    std::u16string TableName;
    std::u16string ColumnName;
    int32_t ColumnNumber = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// The state of a table as kept in its state slot (read and written by the table list).
struct TQRDTableState {
    uint32_t TableState = 0;          // change counter of the table
    uint8_t TableMetaDataState = 0;   // change counter of the definitions
    uint16_t TableFailureFlags = 0;
    TQRDLastTableOperation LastTableOperation = ltoCreateTable;
    double LastModificationDate = 0;  // date-time: days since 1899-12-30, time as fraction
};

// One entry of a database's table list.
struct TQRDTableInfo {
    std::u16string TableName;
    std::u16string Comment;
    TQRDTableState TableState;
    double CreationDate = 0;  // date-time: days since 1899-12-30, time as fraction
};

using TQRDTableInfoArray = std::vector<TQRDTableInfo>;

// Internal files marked compressed are packed when their data is larger than this many bytes.
inline constexpr int32_t InternalFileCompressionThreshold = 1433;

}  // namespace qrd
