#pragma once
// Choosing the block and checksum cores in tests.
//
// A test program that includes this header runs on the table cores when the
// environment variable QRD_TEST_TABLE_CORES is set (CTest runs the crypto and
// checksum programs once more that way, as on a processor without the
// instructions). ScopedRijndaelCore and ScopedCRC32Core force one core for a
// scope and restore the one before.

#include <cstdlib>

#include "common/CRC32.h"
#include "common/crypto/Rijndael.h"

namespace common::test {

inline bool ForceTableCoresFromEnvironment() {
    if (std::getenv("QRD_TEST_TABLE_CORES") == nullptr) return false;
    SetRijndaelCore(RijndaelCore::Table);
    SetCRC32Core(CRC32Core::Table);
    return true;
}

inline const bool TableCoresForced = ForceTableCoresFromEnvironment();

class ScopedRijndaelCore {
public:
    explicit ScopedRijndaelCore(RijndaelCore core) : FBefore(ActiveRijndaelCore()) { FActive = SetRijndaelCore(core); }
    ~ScopedRijndaelCore() { SetRijndaelCore(FBefore); }
    ScopedRijndaelCore(const ScopedRijndaelCore&) = delete;
    ScopedRijndaelCore& operator=(const ScopedRijndaelCore&) = delete;
    // The core in use in the scope (Table when Hardware was asked for but is missing).
    RijndaelCore Active() const { return FActive; }

private:
    RijndaelCore FBefore;
    RijndaelCore FActive;
};

class ScopedCRC32Core {
public:
    explicit ScopedCRC32Core(CRC32Core core) : FBefore(ActiveCRC32Core()) { FActive = SetCRC32Core(core); }
    ~ScopedCRC32Core() { SetCRC32Core(FBefore); }
    ScopedCRC32Core(const ScopedCRC32Core&) = delete;
    ScopedCRC32Core& operator=(const ScopedCRC32Core&) = delete;
    CRC32Core Active() const { return FActive; }

private:
    CRC32Core FBefore;
    CRC32Core FActive;
};

}  // namespace common::test
