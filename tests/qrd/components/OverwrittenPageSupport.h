#pragma once
// Damage for the repair tests: one page of a closed, unencrypted database file
// overwritten with filler bytes, so that what lies on it can no longer be read.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd::components_test {

// Overwrites page PageNo of the database file at Path with Filler bytes and
// returns the page type it had. Pages lie one after the other from the first
// page header of the file, each of the page size the database header gives.
inline uint16_t OverwritePage(const std::string& Path, int32_t PageNo, uint8_t Filler = 0xEE) {
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(Path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < QRDDBDefaultHeaderSize) throw std::runtime_error("not a database file: " + Path);
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + QRDDBHeaderPageSizeOffset, sizeof pageSize);
    size_t first = QRDDBDefaultHeaderSize;
    while (first + 4 <= bytes.size() && std::memcmp(bytes.data() + first, QRDPageSignature, 4) != 0) ++first;
    const size_t offset = first + static_cast<size_t>(PageNo) * pageSize;
    if (pageSize == 0 || offset + pageSize > bytes.size() ||
        std::memcmp(bytes.data() + offset, QRDPageSignature, 4) != 0)
        throw std::runtime_error("no page " + std::to_string(PageNo) + " in " + Path);
    uint16_t pageType = 0;
    std::memcpy(&pageType, bytes.data() + offset + QRDPageHeaderPageTypeOffset, sizeof pageType);
    std::memset(bytes.data() + offset, Filler, pageSize);
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return pageType;
}

}  // namespace qrd::components_test
