// The checks an open makes before it trusts a database file: the header's geometry
// (sizes and offsets of the areas, the page size and extent size) before any page is
// read, then, under the free-space lock, the free-space header against the file's
// length and the maps against the file's own structures (pages 0 to 2, every map page,
// the system directory's chain). A file that fails is refused with 11290 and a reason
// that names the field, and is left exactly as it was.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDFreeSpaceManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/pages/QRDSystemDirectory.h"

namespace qrd {

namespace {

constexpr int32_t MsgCannotOpen = 65040;  // "Cannot open database file '%s' due to error: %s"
constexpr int32_t ErrCannotOpen = 11290;
constexpr int32_t ErrReadCheckedBytes = 10474;

// The smallest page that holds a page header and one byte of data.
constexpr int32_t MinPageSize = QRDDiskPageHeaderSize + 1;
constexpr int32_t MinExtentPageCount = 4;
// Pages 0 to 2 are the first PFS, GAM and SGAM pages.
constexpr int32_t FirstPagesCount = 3;

std::string Num(int64_t value) { return std::to_string(value); }

bool BitOf(const uint8_t* bitmap, int64_t bitNo) { return (bitmap[bitNo / 8] >> (bitNo % 8) & 1) != 0; }

TQRDDiskPageManager::TRepairLog& RepairLog() {
    static TQRDDiskPageManager::TRepairLog log;
    return log;
}

}  // namespace

void TQRDDiskPageManager::SetRepairLog(TRepairLog Log) { RepairLog() = std::move(Log); }

void TQRDDiskPageManager::LogRepair(const std::string& Repair) {
    if (const TRepairLog& log = RepairLog()) log(FDatabaseFile->FileName(), Repair);
}

void TQRDDiskPageManager::RaiseUnsoundFile(const std::string& Reason) {
    RaiseQRDError(ErrCannotOpen, MsgCannotOpen, {GetDatabaseFileName(), Reason});
}

bool TQRDDiskPageManager::EndsWithinFile(int64_t End) { return End <= FDatabaseFile->GetSize(); }

void TQRDDiskPageManager::CheckHeaderGeometry() {
    const TQRDDBHeader& h = FDBHeader;
    if (h.PageSize < MinPageSize)
        RaiseUnsoundFile("PageSize = " + Num(h.PageSize) + " leaves no room for page data");
    // The areas are placed from these sizes; none may be smaller than the version lays it out.
    const struct {
        const char* Name;
        int64_t Value;
        int64_t Least;
    } sizes[] = {
        {"HeaderSize", h.HeaderSize, QRDDBDefaultHeaderSize},
        {"FSMHeaderSize", h.FSMHeaderSize, QRDFSMHeaderSize},
        {"TLHeaderSize", h.TLHeaderSize, QRDTLHeaderSize},
        {"LockedBytesCount", h.LockedBytesCount, QRDLockedBytesCount},
    };
    for (const auto& size : sizes)
        if (size.Value < size.Least)
            RaiseUnsoundFile(std::string(size.Name) + " = " + Num(size.Value) + " is below " + Num(size.Least));
    // An extent lies inside one PFS interval, and a group of extents is numbered by Int32 pages.
    const int64_t pagePerPFSPage = (static_cast<int64_t>(h.PageSize) - QRDDiskPageHeaderSize) * 8;
    if (h.ExtentPageCount < MinExtentPageCount || h.ExtentPageCount > pagePerPFSPage ||
        pagePerPFSPage * h.ExtentPageCount > INT32_MAX)
        RaiseUnsoundFile("ExtentPageCount = " + Num(h.ExtentPageCount) + " does not fit PageSize = " +
                         Num(h.PageSize));
    const int64_t firstPagesEnd = FOffsetToFirstPage + FirstPagesCount * static_cast<int64_t>(h.PageSize);
    if (!EndsWithinFile(firstPagesEnd))
        RaiseUnsoundFile("pages 0 to 2 (PageSize = " + Num(h.PageSize) + ", ReservedSize = " + Num(h.ReservedSize) +
                         ") end at offset " + Num(firstPagesEnd) + ", beyond the end of the file (" +
                         Num(FDatabaseFile->GetSize()) + " bytes)");
    // The map pages are never enciphered: each begins with the page signature.
    for (int32_t pageNo = 0; pageNo < FirstPagesCount; ++pageNo) {
        std::array<char, 4> signature{};
        ReadFileBuffer(signature.data(), ErrReadCheckedBytes, GetPageOffset(pageNo), 4);
        if (std::memcmp(signature.data(), QRDPageSignature, 4) != 0)
            RaiseUnsoundFile("page " + Num(pageNo) + " at offset " + Num(GetPageOffset(pageNo)) +
                             " does not begin with the page signature");
    }
}

bool TQRDDiskPageManager::IsMarkedUsed(int32_t PageNo) {
    int32_t pfsPageNo = 0;
    int32_t bit = 0;
    FDatabaseFreeSpaceManager->GetPFSPosition(PageNo, pfsPageNo, bit);
    uint8_t byte = 0;
    ReadPageBuffer(&byte, pfsPageNo, FPageHeaderSize + bit / 8, 1, true);
    return (byte >> (bit % 8) & 1) != 0;
}

void TQRDDiskPageManager::CheckFreeSpaceMaps(bool CanReadPages) {
    const TQRDFSMHeader header = FDatabaseFreeSpaceManager->Header();
    const int32_t total = header.TotalPageCount;
    if (!header.IsValid())
        RaiseUnsoundFile("invalid free-space header, TotalPageCount = " + Num(total) +
                         ", FreePageCount = " + Num(header.FreePageCount));
    const TQRDDatabaseFreeSpaceManager& maps = *FDatabaseFreeSpaceManager;
    const int32_t pagePerPFSPage = maps.PagePerPFSPage;
    const int32_t pagePerExt = maps.PagePerExt;

    // Every map page below the count is in the file; the pages after the last of them may
    // be missing (handed out, not yet written) or the file may go on (pages trimmed by a
    // process that has not closed).
    const int64_t last = total - 1;
    const auto lastPFSPage = static_cast<int32_t>(last - last % pagePerPFSPage);
    const auto lastMapPage =
        static_cast<int32_t>(std::max<int64_t>(lastPFSPage, std::min(last, last - last % pagePerExt + 2)));
    if (!EndsWithinFile(GetPageOffset(lastMapPage) + FPageSize))
        RaiseUnsoundFile("TotalPageCount = " + Num(total) + ": map page " + Num(lastMapPage) +
                         " lies beyond the end of the file (" + Num(FDatabaseFile->GetSize()) + " bytes)");

    // Each map page is marked used in its PFS page: the PFS page itself, and at the start
    // of a group its GAM and SGAM pages.
    for (int64_t pfsPageNo = 0; pfsPageNo < total; pfsPageNo += pagePerPFSPage) {
        uint8_t bits = 0;
        ReadPageBuffer(&bits, static_cast<int32_t>(pfsPageNo), FPageHeaderSize, 1, true);
        const int32_t mapPages = pfsPageNo % pagePerExt == 0 ? 3 : 1;
        for (int32_t i = 0; i < mapPages && pfsPageNo + i < total; ++i)
            if ((bits >> i & 1) == 0) RaiseUnsoundFile("map page " + Num(pfsPageNo + i) + " is marked free");
    }

    // Damage that is never repaired is refused before anything is repaired.
    if (CanReadPages) CheckSystemDirectoryChain();
    CheckFreeCountAgainstMaps();
}

int32_t TQRDDiskPageManager::CountClearMapBits(int32_t TotalPageCount) {
    const int32_t pagePerPFSPage = FDatabaseFreeSpaceManager->PagePerPFSPage;
    int64_t clear = 0;
    std::vector<uint8_t> bitmap(static_cast<size_t>(FPageDataSize));
    for (int64_t pfsPageNo = 0; pfsPageNo < TotalPageCount; pfsPageNo += pagePerPFSPage) {
        const auto bits = static_cast<int32_t>(std::min<int64_t>(pagePerPFSPage, TotalPageCount - pfsPageNo));
        ReadPageBuffer(bitmap.data(), static_cast<int32_t>(pfsPageNo), FPageHeaderSize, (bits + 7) / 8, true);
        for (int32_t bit = 0; bit < bits; ++bit)
            if (!BitOf(bitmap.data(), bit)) ++clear;
    }
    return static_cast<int32_t>(clear);
}

void TQRDDiskPageManager::CheckFreeCountAgainstMaps() {
    TQRDFSMHeader header = FDatabaseFreeSpaceManager->Header();
    const int32_t total = header.TotalPageCount;
    const int32_t pagePerPFSPage = FDatabaseFreeSpaceManager->PagePerPFSPage;
    const int64_t last = total - 1;
    const auto lastPFSPage = static_cast<int32_t>(last - last % pagePerPFSPage);

    // Pages at or after the count marked in use: a growth whose map pages were written
    // and whose header was not marks the pages right after the count, one after the
    // other (written to the file or not yet); any other mark is a damaged map.
    int64_t highestMarked = -1;
    const int32_t firstBeyond = total - lastPFSPage;
    if (firstBeyond < pagePerPFSPage) {
        const int32_t fromByte = firstBeyond / 8;
        std::vector<uint8_t> bitmap(static_cast<size_t>(FPageDataSize - fromByte));
        ReadPageBuffer(bitmap.data(), lastPFSPage, FPageHeaderSize + fromByte, static_cast<int32_t>(bitmap.size()),
                       true);
        for (int32_t bit = firstBeyond; bit < pagePerPFSPage; ++bit) {
            if (!BitOf(bitmap.data(), bit - fromByte * 8)) continue;
            const int64_t pageNo = static_cast<int64_t>(lastPFSPage) + bit;
            const int64_t next = highestMarked >= 0 ? highestMarked + 1 : total;
            if (pageNo != next)
                RaiseUnsoundFile("page " + Num(pageNo) + " beyond TotalPageCount = " + Num(total) +
                                 " is marked in use, apart from the pages a growth would mark");
            highestMarked = pageNo;
        }
    }
    std::string disagreement;
    int32_t repairedTotal = total;
    if (highestMarked >= 0) {
        repairedTotal = static_cast<int32_t>(highestMarked + 1);
        disagreement = highestMarked == total
                           ? "page " + Num(total) + " beyond TotalPageCount = " + Num(total) + " is marked in use"
                           : "pages " + Num(total) + " to " + Num(highestMarked) + " beyond TotalPageCount = " +
                                 Num(total) + " are marked in use";
    }
    // Every page below the count whose bit is clear is free, and only those.
    int32_t clear = CountClearMapBits(repairedTotal);
    if (clear != header.FreePageCount) {
        if (!disagreement.empty()) disagreement += ", and ";
        disagreement += "FreePageCount = " + Num(header.FreePageCount) + " while the maps hold " + Num(clear) +
                        " free pages below TotalPageCount = " + Num(repairedTotal);
    }
    if (disagreement.empty()) return;
    const bool repairs = FExclusive && !FReadOnly && FDatabaseFile->AccessMode() == amReadWrite &&
                         FDatabaseFile->ShareMode() == smExclusive;
    if (!repairs) RaiseUnsoundFile(disagreement + "; an exclusive read-write open repairs it");
    // The repaired count ends within the file: a page past its end was never written, so
    // nothing stored lies in it, and its mark goes. The file holds every map page of the
    // count (checked above), so those pages share the count's last PFS page.
    const int64_t filePages = (FDatabaseFile->GetSize() - FOffsetToFirstPage) / FPageSize;
    if (repairedTotal > filePages) {
        ClearMarksFrom(lastPFSPage, static_cast<int32_t>(filePages - lastPFSPage));
        repairedTotal = static_cast<int32_t>(filePages);
        clear = CountClearMapBits(repairedTotal);
        disagreement += "; cut to the " + Num(filePages) + " pages in the file";
    }
    header.TotalPageCount = repairedTotal;
    header.FreePageCount = clear;
    FDatabaseFreeSpaceManager->SetHeader(header);
    WriteFSMHeader(header);
    if (const TRepairLog& log = RepairLog(); log)
        log(FDatabaseFile->FileName(), "free-space header repaired from the maps (" + disagreement +
                                           "): TotalPageCount = " + Num(repairedTotal) +
                                           ", FreePageCount = " + Num(clear));
}

void TQRDDiskPageManager::ClearMarksFrom(int32_t PFSPageNo, int32_t FirstBit) {
    const int32_t fromByte = FirstBit / 8;
    std::vector<uint8_t> bitmap(static_cast<size_t>(FPageDataSize - fromByte));
    const int32_t offset = FPageHeaderSize + fromByte;
    ReadPageBuffer(bitmap.data(), PFSPageNo, offset, static_cast<int32_t>(bitmap.size()), true);
    bitmap[0] &= static_cast<uint8_t>((1u << (FirstBit % 8)) - 1);
    std::fill(bitmap.begin() + 1, bitmap.end(), uint8_t{0});
    WritePageBuffer(bitmap.data(), PFSPageNo, offset, static_cast<int32_t>(bitmap.size()), true);
}

void TQRDDiskPageManager::CheckSystemDirectoryChain() {
    const int32_t total = FDatabaseFreeSpaceManager->Header().TotalPageCount;
    constexpr int32_t start = QRDSystemDirectoryPageNo;
    // A file whose page 3 is not (yet) a system directory has no chain to check.
    if (total <= start || !EndsWithinFile(GetPageOffset(start) + FPageSize)) return;
    TQRDPage page(this, nullptr);
    page.SetPageNo(start);
    InternalReadPage(&page);
    const uint8_t* data = page.PageData();
    if (page.PageHeader().PageType() != QRDPageTypeSystemDirectory ||
        std::memcmp(data + QRDInternalFileSignatureOffset, QRDInternalFileSignature, 4) != 0)
        return;

    // The chain holds exactly the pages its size needs; a longer walk is a broken chain.
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(data[QRDInternalFileSizeOffset + i]) << (8 * i);
    const int64_t chainPages = (static_cast<int64_t>(size) + QRDInternalFileHeaderSize + FPageDataSize - 1) / FPageDataSize;
    // Its pages are distinct pages from 3 up to the count, so no walk is longer than that.
    const int64_t walkLimit = std::min<int64_t>(chainPages, total - start);
    int32_t pageNo = start;
    for (int64_t walked = 1;; ++walked) {
        if (!IsMarkedUsed(pageNo))
            RaiseUnsoundFile("system directory page " + Num(pageNo) + " is marked free");
        const int32_t next = page.PageHeader().NextPageNo();
        if (next == -1) return;
        if (walked >= walkLimit)
            RaiseUnsoundFile("the system directory's chain does not end within its size (" + Num(size) + " bytes)");
        if (next < start || next >= total)
            RaiseUnsoundFile("system directory page " + Num(next) + " lies outside pages 3 to " + Num(total - 1));
        if (!EndsWithinFile(GetPageOffset(next) + FPageSize))
            RaiseUnsoundFile("system directory page " + Num(next) + " lies beyond the end of the file (" +
                             Num(FDatabaseFile->GetSize()) + " bytes)");
        pageNo = next;
        page.SetPageNo(pageNo);
        InternalReadPage(&page);
    }
}

}  // namespace qrd
