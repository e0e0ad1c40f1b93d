#pragma once
// Test support of the table-storage layer: a disk database with its page manager
// opened, the bytes of an internal file, and engine errors. Header-only, so the
// benchmarks and the layers above can reuse it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/storage/pages/InternalFileTestSupport.h"

namespace tables_test {

using qrd::core_test::Bytes;
using qrd::core_test::Error;
using qrd::core_test::ErrorOf;
using qrd::core_test::RaisedError;

// A database of 4096-byte pages (plain, or enciphered with Cipher in CBC mode under
// the password "internal secret"), opened by one page manager.
class OpenDatabase {
public:
    explicit OpenDatabase(bool exclusive = true, uint8_t Cipher = 0)
        : Database(100, Cipher), Manager(Database.Open(exclusive)) {}
    // Pages in use: the file's pages less the free ones.
    int32_t PagesInUse() { return Manager->GetTotalPageCount() - Manager->GetFreePageCount(); }
    const std::string& Path() const { return Database.Path(); }

    ifile_test::DiskDatabase Database;
    std::unique_ptr<qrd::TQRDDiskPageManager> Manager;
};

// The data of the internal file that starts at startPageNo, as stored.
inline Bytes InternalFileData(qrd::TQRDPageManager* manager, uint16_t pageType, int32_t startPageNo) {
    qrd::TQRDInternalDBFile file(manager, pageType, -1, false, false, nullptr);
    file.OpenFile(startPageNo);
    file.ReadFile(-1, qrd::dbstNone, 0);
    qrd::TQRDMemoryStream* s = file.DataStream();
    return Bytes(s->Buffer(), s->Buffer() + s->StreamSize());
}

// Stores data as the internal file that starts at startPageNo.
inline void WriteInternalFileData(qrd::TQRDPageManager* manager, uint16_t pageType, int32_t startPageNo,
                                  const Bytes& data) {
    qrd::TQRDInternalDBFile file(manager, pageType, -1, false, false, nullptr);
    file.OpenFile(startPageNo);
    file.ReadFile(-1, qrd::dbstNone, 0);
    qrd::TQRDMemoryStream* s = file.DataStream();
    s->SetSize(static_cast<int64_t>(data.size()));
    if (!data.empty()) std::memcpy(s->Buffer(), data.data(), data.size());
    file.WriteFile(-1, qrd::dbstNone, 0);
}

inline Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace tables_test
