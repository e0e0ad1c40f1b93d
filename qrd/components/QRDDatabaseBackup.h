#pragma once
// The backup file of a database component (TQRDDatabase::Backup, Restore,
// GetBackupInfo), little-endian:
//
//   0    "QRDB"
//   4    BlockSize (Int32) of the data part
//   8    compression algorithm (0 none, 1 zlib, 2 bzip2, 3 PPM), 9 compression mode
//   10   crypto header (268 bytes): file byte 270 the cipher (0: not enciphered),
//        271 the cipher mode, 272 not 0 when a password made it
//   278  Date (Double), 286 DatabaseSize (Int64), 294 TableCount (Int32),
//   298  DescriptionSize (Int32, 2 x characters), 302 InfoSize (Int32)
//   306  info block: the description (Int32 byte count, UTF-16LE), then the table
//        names in the wide string list's text form
//   then the database file in the block form of the core's backup stream.
//
// With a backup cipher, bytes 278-305 and the info block are enciphered in place.
// The database's own encryption plays no part: a backup of an encrypted database
// made without a backup cipher keeps its table names and description in clear
// (its pages stay enciphered), and it restores without a password.
//
// Restore checks every block and the total size against DatabaseSize in a work
// file beside the database, which replaces the database only when it is whole; a
// bad backup leaves the database as it was.

#include <cstdint>
#include <string>

#include "platform/text/DateTime.h"
#include "qrd/components/QRDDatabase.h"

namespace qrd {

inline constexpr int32_t QRDErrBackupNameEmpty = 11745;
inline constexpr int32_t QRDErrRestoreNameEmpty = 11746;
inline constexpr int32_t QRDErrBackupInfoNameEmpty = 11747;
inline constexpr int32_t QRDErrReadBackupHeader = 11356;
inline constexpr int32_t QRDErrReadBackupDescription = 11357;
inline constexpr int32_t QRDErrWriteBackupDescription = 11353;
inline constexpr int32_t QRDErrSaveTablesNil = 11609;
inline constexpr int32_t QRDErrSaveTablesCount = 11339;
inline constexpr int32_t QRDErrLoadTablesCount = 11342;

inline constexpr int32_t BackupSignatureOffset = 0;
inline constexpr int32_t BackupBlockSizeOffset = 4;
inline constexpr int32_t BackupAlgorithmOffset = 8;
inline constexpr int32_t BackupModeOffset = 9;
inline constexpr int32_t BackupCryptoHeaderOffset = 10;
inline constexpr int32_t BackupDateOffset = 278;
inline constexpr int32_t BackupDatabaseSizeOffset = 286;
inline constexpr int32_t BackupTableCountOffset = 294;
inline constexpr int32_t BackupDescriptionSizeOffset = 298;
inline constexpr int32_t BackupInfoSizeOffset = 302;
inline constexpr int32_t BackupHeaderSize = 306;
// The enciphered part of the header: Date to InfoSize.
inline constexpr int32_t BackupSealedOffset = BackupDateOffset;
inline constexpr int32_t BackupSealedSize = BackupHeaderSize - BackupDateOffset;

struct TQRDBackupInfo {
    platform::TDateTime Date = 0;
    int64_t FileSize = 0;
    std::u16string Description;
    bool Encrypted = false;
    bool EncryptedByPassword = false;
    int32_t TableCount = 0;
};

}  // namespace qrd

namespace platform {
class TStream;
}

namespace qrd {

struct TQRDCryptoInfo;
class TQRDWideStringList;

// Reads the header of the backup in Stream from its start into Header (11356),
// deciphering bytes 278-305 with a cipher in Crypto, then the info block: the
// description (11357) and, when Tables is given, the table names.
void ReadBackupInfo(platform::TStream& Stream, uint8_t (&Header)[BackupHeaderSize], TQRDWideStringList* Tables,
                    std::u16string& Description, const TQRDCryptoInfo& Crypto);

}  // namespace qrd
