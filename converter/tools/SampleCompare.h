// The comparer of two databases of any format (4 or 5/6, told by the file's signature):
// every table's definitions (type ordinal, size, required, default, minimum and maximum,
// autoincrement settings and sequences' last values, BLOB compression, indexes, foreign
// keys with match type and actions) and every value byte by byte, in the order of each table's primary index
// (or its stored order without one). It stops at the first difference.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace converter {

// One database to compare: its file and what opens it. Password holds the bytes the
// engines take (Windows-1252); KeyFile and IVFile are read whole (the older engine's
// init vector is padded with zeros to 32 bytes).
struct TCompareSide {
    TCompareSide() = default;
    TCompareSide(std::string AFile) : File(std::move(AFile)) {}  // NOLINT: implicit on purpose
    TCompareSide(std::string AFile, std::string APassword, std::string AKeyFile = "", std::string AIVFile = "")
        : File(std::move(AFile)), Password(std::move(APassword)), KeyFile(std::move(AKeyFile)),
          IVFile(std::move(AIVFile)) {}

    std::string File;
    std::string Password;
    std::string KeyFile;
    std::string IVFile;
};

struct TCompareResult {
    bool Opened = false;     // both databases opened and read
    bool Equal = false;      // no difference found
    std::string Difference;  // the first difference, or why a database could not be read
    int32_t Tables = 0;      // tables compared
    int64_t Records = 0;     // records compared
};

// Whether the file starts with the current engine's signature ("QRD5").
bool IsCurrentFormatFile(const std::string& FileName);

// Compares A with B. Starts the older engine's components for the call; errors of the
// engines are caught and reported in the result.
TCompareResult CompareDatabases(const TCompareSide& A, const TCompareSide& B);

}  // namespace converter
