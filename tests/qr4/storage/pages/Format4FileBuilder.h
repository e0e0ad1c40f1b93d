/*
 * Composes a format-4 file image from public fields that a test sets freely, then puts it on disk
 * and returns the path. Build lays down prefix, header, lock-byte count, lock bytes and page area
 * in that order, while FirstPage computes the same layout as an offset, so the two must change
 * together. WriteSparseTo takes everything before the pages from Build and seeks to each page with
 * FirstPage, so the page area never has to fit in memory.
 */
#pragma once
// Hand-made format-4 files: anything in front, the 294-byte header, the lock-byte
// count and lock bytes, then the pages (zero unless given).

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4_storage_test {

using Bytes = std::vector<uint8_t>;

struct Format4File {
    Bytes Prefix;
    qr4::TQR4DBHeader Header = DefaultHeader();
    uint16_t LockedByteCount = 2;
    // Keyed by page number from 0. Build copies each entry unchecked, so the number must be below
    // TotalPageCount and the bytes must fit the page area; a shorter page keeps zeros after its
    // bytes.
    std::map<int32_t, Bytes> Pages;  // stored bytes of single pages

    static qr4::TQR4DBHeader DefaultHeader() {
        qr4::TQR4DBHeader header;
        header.Signature = qr4::DatabaseSignature;
        header.HeaderSize = 294;
        header.Version = 4.97;
        header.PageSize = 4096;
        header.ExtentPageCount = 8;
        header.TotalPageCount = 3;
        return header;
    }

    // Fills only the crypto part of the header. Build copies Pages as they are, so a test that
    // wants enciphered pages must supply them enciphered.
    void Encipher(const qr4::TQR4CryptoInfo& info) { qr4::QR4Crypto::MakeCryptoHeader(info, Header.CryptoHeader); }

    // With an empty prefix and the defaults this is 0 + 294 + 2 + 2 = 298.
    int64_t FirstPage() const {
        return static_cast<int64_t>(Prefix.size()) + Header.HeaderSize + 2 + LockedByteCount;
    }

    Bytes Build() const {
        Bytes bytes = Prefix;
        Bytes header(qr4::TQR4DBHeader::StoredSize);
        Header.WriteTo(header.data());
        bytes.insert(bytes.end(), header.begin(), header.end());
        // A header size other than 294 moves the count: fill or cut to it.
        bytes.resize(Prefix.size() + Header.HeaderSize, 0);
        // Low byte first: a count of 2 is stored as 02 00.
        bytes.push_back(static_cast<uint8_t>(LockedByteCount));
        bytes.push_back(static_cast<uint8_t>(LockedByteCount >> 8));
        bytes.resize(bytes.size() + LockedByteCount, 0);
        // A negative page count gives an empty page area; cast to size_t unclamped it would become
        // a huge size.
        const size_t pages = static_cast<size_t>(std::max(Header.TotalPageCount, 0)) * Header.PageSize;
        const size_t first = bytes.size();
        bytes.resize(first + pages, 0);
        for (const auto& [pageNo, page] : Pages)
            std::memcpy(bytes.data() + first + static_cast<size_t>(pageNo) * Header.PageSize, page.data(), page.size());
        return bytes;
    }

    std::string WriteTo(const std::string& path) const { return Write(path, Build()); }

    // The same file with its pages written one by one into a sparse file, for files
    // of many pages.
    std::string WriteSparseTo(const std::string& path) const {
        Format4File head = *this;
        // With no pages Build stops where the first page would begin. The header it writes then
        // says 0 pages, so the real one is written over it below.
        head.Header.TotalPageCount = 0;
        head.Pages.clear();
        Bytes bytes = head.Build();
        Write(path, bytes);
        std::filesystem::resize_file(path, static_cast<uintmax_t>(FirstPage()) +
                                               static_cast<uintmax_t>(Header.TotalPageCount) * Header.PageSize);
        // Opening for both input and output keeps the file's contents; output alone would truncate
        // it.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        Bytes header(qr4::TQR4DBHeader::StoredSize);
        Header.WriteTo(header.data());
        out.seekp(static_cast<std::streamoff>(Prefix.size()));
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        for (const auto& [pageNo, page] : Pages) {
            // The product is taken in 64 bits: page 600000 of 4096 bytes starts 2457600000 bytes
            // in, beyond a 32-bit int.
            out.seekp(static_cast<std::streamoff>(FirstPage() + int64_t{pageNo} * Header.PageSize));
            out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
        }
        return path;
    }

    // A map page: header with the type, ObjectID -5, then the bitmap.
    static Bytes MapPage(uint16_t pageType, const Bytes& bitmap, uint16_t pageSize = 4096) {
        Bytes page(pageSize, 0);
        qr4::TQR4DiskPageHeader header;
        header.Signature = {'Q', 'R', 'S', 'P'};
        header.PageType = pageType;
        header.NextPageNo = -1;
        header.ObjectID = -5;
        header.WriteTo(page.data());
        // The bitmap starts at byte 40 and is cut to the page: 4096 leaves room for 4056 bytes.
        std::memcpy(page.data() + 40, bitmap.data(), std::min<size_t>(bitmap.size(), pageSize - 40u));
        return page;
    }

    static std::string Write(const std::string& path, const Bytes& bytes) {
        // The unnamed stream is closed at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

}  // namespace qr4_storage_test
