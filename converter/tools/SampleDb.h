// Sample format-4 databases for the converter's tests and ./run.sh, made with the older
// engine's dataset components.
//
// Kinds:
//   plain               AllTypes (one field of every public type, four rows: all NULL,
//                       smallest, largest and typical values; defaults and bounds on five
//                       fields; a primary, a unique case-insensitive descending and a
//                       two-field index), Bills (autoincrement IDs 1, 2, 5, 9, its sequence
//                       at 11; ClientID references Clients(ID) MATCH FULL, ON DELETE
//                       CASCADE, ON UPDATE NO ACTION), Clients and Edges (date-times
//                       before 1899-12-30, AutoIncCardinal values from 2^31 - 1 up, Single
//                       NaNs with payloads, a cycled sequence with an explicit row at its
//                       maximum, a negative increment with an explicit row). Bills is made
//                       first, Edges last.
//   compressed          plain + Blobs (made before Edges): zlib, bzip2 and PPM compressed
//                       BLOB fields holding values of 0 bytes, 1 byte, 100 KB of random bytes
//                       and 1 MB of text.
//   encrypted-password  compressed, Rijndael 256 in CBC mode with SamplePassword.
//   encrypted-key       compressed, Twofish 128 in CFB mode with a 16-byte key and a 32-byte
//                       init vector, also written beside the database as
//                       <file>.key and <file>.iv (SampleKeyFileName, SampleIVFileName).
//   big                 Big (ID Integer primary, Name String(20)) of N records, then Later
//                       (3 records); optionally encrypted (Rijndael 256, CBC) with a
//                       password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace converter {

enum class TSampleKind { Plain, Compressed, EncryptedPassword, EncryptedKey, Big };

// "plain", "compressed", "encrypted-password", "encrypted-key", "big"; nothing for others.
std::optional<TSampleKind> SampleKindByName(const std::string& Name);
std::string SampleKindName(TSampleKind Kind);

// The password of an encrypted-password sample as UTF-8 ("Pässwörd€") and as the bytes
// the engines take (Windows-1252).
extern const char* const SamplePasswordUtf8;
std::string SamplePasswordAnsi();
// The key and init vector of an encrypted-key sample.
std::vector<uint8_t> SampleKey();
std::vector<uint8_t> SampleInitVector();
std::string SampleKeyFileName(const std::string& FileName);
std::string SampleIVFileName(const std::string& FileName);

// The record count of a big sample unless told otherwise.
inline constexpr int32_t DefaultBigRecords = 200000;

struct TSampleOptions {
    int32_t Records = DefaultBigRecords;  // big only
    std::string Password;                 // big only: ANSI bytes; empty: not encrypted
    // encrypted-key only: an init vector in place of SampleInitVector(), written to the
    // .iv file as given and used padded with zeros to 32 bytes.
    std::vector<uint8_t> InitVector;
};

// Writes a new sample database of Kind to FileName (an existing file is replaced) and,
// for encrypted-key, its key and init-vector files. Starts and stops the older engine's
// components for the call. Errors are raised.
void MakeSampleDatabase(TSampleKind Kind, const std::string& FileName, const TSampleOptions& Options = {});

}  // namespace converter
