#include "qr4/storage/pages/QR4FreeSpaceManager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgCannotFreePFS = 64168;
constexpr int32_t MsgBitNo = 64169;
constexpr int32_t MsgNilPointer = 64170;
constexpr int32_t MsgUnknownType = 64171;
constexpr int32_t MsgInvalidFSMPage = 64172;
constexpr int32_t MsgSmallExtent = 64173;
constexpr int32_t MsgInvalidPageNo = 64457;

constexpr uint16_t HeaderPageType[3] = {PageTypeIDPFS, PageTypeIDGAM, PageTypeIDSGAM};

}  // namespace

TQR4DatabaseFreeSpaceManager::TQR4DatabaseFreeSpaceManager(TQR4DiskPageManager* aPageManager,
                                                           const TQR4LockParams& aLockParams)
    : LPageManager(aPageManager), FLockParams(aLockParams) {}

TQR4DatabaseFreeSpaceManager::~TQR4DatabaseFreeSpaceManager() {
    std::fill(FPage.begin(), FPage.end(), uint8_t{0});
    for (auto& [pageNo, known] : FKnownPages) std::fill(known.Map.begin(), known.Map.end(), uint8_t{0});
}

int32_t TQR4DatabaseFreeSpaceManager::BitsPerMap() const { return LPageManager->PageDataSize() * 8; }

void TQR4DatabaseFreeSpaceManager::Prepare() {
    // Every operation reads a map before it looks at its bits or fills it itself, so a
    // working copy of the right size keeps what it holds.
    const auto size = static_cast<size_t>(LPageManager->PageDataSize());
    for (int32_t type = 0; type < 3; ++type) {
        if (FMaps[type].size() == size) continue;
        FMaps[type].assign(size, 0);
        WorkingCopyChanged(type);
    }
    PagePerExt = LPageManager->DBHeader().ExtentPageCount * BitsPerMap();
}

bool TQR4DatabaseFreeSpaceManager::Bit(int32_t FSMPageType, int64_t BitNo, int32_t Code) const {
    const std::vector<uint8_t>& map = FMaps[FSMPageType];
    if (BitNo < 0 || BitNo >= static_cast<int64_t>(map.size()) * 8)
        RaiseQR4Error(Code, MsgBitNo, {BitNo, static_cast<int32_t>(map.size())});
    return (map[static_cast<size_t>(BitNo / 8)] >> (BitNo % 8) & 1) != 0;
}

bool TQR4DatabaseFreeSpaceManager::SetBit(int32_t FSMPageType, int64_t BitNo, bool Value, int32_t Code) {
    if (Bit(FSMPageType, BitNo, Code) == Value) return false;
    uint8_t& byte = FMaps[FSMPageType][static_cast<size_t>(BitNo / 8)];
    const auto mask = static_cast<uint8_t>(1u << (BitNo % 8));
    byte = Value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    WorkingCopyChanged(FSMPageType);
    return true;
}

void TQR4DatabaseFreeSpaceManager::ClearWorkingCopy(int32_t FSMPageType) {
    std::fill(FMaps[FSMPageType].begin(), FMaps[FSMPageType].end(), uint8_t{0});
    WorkingCopyChanged(FSMPageType);
}

int64_t TQR4DatabaseFreeSpaceManager::NextClearBit(int32_t FSMPageType, int64_t From, int64_t To,
                                                   int32_t Code) const {
    const std::vector<uint8_t>& map = FMaps[FSMPageType];
    const int64_t bits = static_cast<int64_t>(map.size()) * 8;
    const int64_t last = std::min(To, bits - 1);
    int64_t bit = From;
    // Bit by bit up to a byte boundary, then a word of 64 bits at a time.
    for (; bit <= last && bit % 8 != 0; ++bit)
        if ((map[static_cast<size_t>(bit / 8)] >> (bit % 8) & 1) == 0) return bit;
    if constexpr (std::endian::native == std::endian::little) {
        // Bit n of byte k is bit 8k + n of the word.
        for (; bit + 63 <= last; bit += 64) {
            uint64_t word = 0;
            std::memcpy(&word, map.data() + bit / 8, sizeof(word));
            if (word != ~uint64_t{0}) return bit + std::countr_one(word);
        }
    }
    for (; bit <= last; ++bit)
        if ((map[static_cast<size_t>(bit / 8)] >> (bit % 8) & 1) == 0) return bit;
    if (To >= bits && From <= bits) (void)Bit(FSMPageType, bits, Code);  // raises, as the walk did
    return To + 1;
}

// ---- Map pages ------------------------------------------------------------------------------

void TQR4DatabaseFreeSpaceManager::ReadFSMPage(int32_t PageNo, int32_t FSMPageType) {
    if (FSMPageType >= 0 && FSMPageType <= 2 && TakeKnownPage(PageNo, FSMPageType)) return;
    try {
        ReadFSMPageFromFile(PageNo, FSMPageType);
    } catch (...) {
        ForgetPage(PageNo);
        throw;
    }
    KeepKnownPage(PageNo, FSMPageType);
}

bool TQR4DatabaseFreeSpaceManager::TakeKnownPage(int32_t PageNo, int32_t FSMPageType) {
    if (!LPageManager->HeaderChangesOnlyHere()) return false;
    std::lock_guard<std::mutex> hold(FKnownGuard);
    const auto it = FKnownPages.find(PageNo);
    if (it == FKnownPages.end() || !it->second.Valid || it->second.FSMPageType != FSMPageType ||
        it->second.Map.size() != FMaps[FSMPageType].size())
        return false;
    TWorkingSource& source = FSource[FSMPageType];
    if (source.PageNo == PageNo && source.Serial == it->second.Serial) return true;  // holds them already
    std::memcpy(FMaps[FSMPageType].data(), it->second.Map.data(), it->second.Map.size());
    source = {PageNo, it->second.Serial};
    return true;
}

void TQR4DatabaseFreeSpaceManager::KeepKnownPage(int32_t PageNo, int32_t FSMPageType) {
    if (!LPageManager->HeaderChangesOnlyHere()) return;
    std::lock_guard<std::mutex> hold(FKnownGuard);
    TKnownPage& known = FKnownPages[PageNo];
    known.FSMPageType = FSMPageType;
    known.Map.assign(FMaps[FSMPageType].begin(), FMaps[FSMPageType].end());
    known.Valid = true;
    known.Serial = ++FLastSerial;
    FSource[FSMPageType] = {PageNo, known.Serial};
}

void TQR4DatabaseFreeSpaceManager::ForgetPage(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FKnownGuard);
    const auto it = FKnownPages.find(PageNo);
    if (it != FKnownPages.end()) it->second.Valid = false;
}

void TQR4DatabaseFreeSpaceManager::ForgetPagesFrom(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FKnownGuard);
    std::erase_if(FKnownPages, [&](const auto& entry) { return entry.first >= PageNo; });
}

size_t TQR4DatabaseFreeSpaceManager::KnownPageCount() {
    std::lock_guard<std::mutex> hold(FKnownGuard);
    return static_cast<size_t>(
        std::count_if(FKnownPages.begin(), FKnownPages.end(), [](const auto& entry) { return entry.second.Valid; }));
}

void TQR4DatabaseFreeSpaceManager::ReadFSMPageFromFile(int32_t PageNo, int32_t FSMPageType) {
    if (FSMPageType >= 0 && FSMPageType <= 2) WorkingCopyChanged(FSMPageType);
    const bool enciphered = LPageManager->DBHeader().CryptoHeader[TQR4CryptoHeader::OffsetCryptoAlgorithm] != 0;
    if (FSMPageType < 0 || FSMPageType > 2) RaiseQR4Error(enciphered ? 10729 : 50013, MsgUnknownType, {FSMPageType});
    const int32_t pageSize = LPageManager->PageSize();
    const int32_t dataSize = LPageManager->PageDataSize();
    if (enciphered) {
        std::vector<uint8_t>& page = FPage;
        page.resize(static_cast<size_t>(pageSize));
        LPageManager->ReadPageRegion(page.data(), PageNo, -QR4DiskPageHeaderSize, pageSize);
        QR4Crypto::DecryptBuffer(LPageManager->CryptoInfo(), page.data(), pageSize);
        if (TQR4DiskPageHeader::ReadFrom(page.data()).PageType != HeaderPageType[FSMPageType])
            RaiseQR4Error(10726 + FSMPageType, MsgInvalidFSMPage, {PageNo, FSMPageType});
        std::memcpy(FMaps[FSMPageType].data(), page.data() + QR4DiskPageHeaderSize, static_cast<size_t>(dataSize));
        return;
    }
    // The whole page in one read; when that fails, the header and the map are read one
    // after the other, so that the failure is the one of the part that fails.
    std::vector<uint8_t>& page = FPage;
    page.resize(static_cast<size_t>(pageSize));
    bool whole = true;
    try {
        LPageManager->ReadPageRegion(page.data(), PageNo, -QR4DiskPageHeaderSize, pageSize);
    } catch (const EQR4Exception&) {
        whole = false;
    }
    if (whole) {
        if (TQR4DiskPageHeader::ReadFrom(page.data()).PageType != HeaderPageType[FSMPageType])
            RaiseQR4Error(50015 + FSMPageType, MsgInvalidFSMPage, {PageNo, FSMPageType});
        std::memcpy(FMaps[FSMPageType].data(), page.data() + QR4DiskPageHeaderSize, static_cast<size_t>(dataSize));
        return;
    }
    uint8_t header[QR4DiskPageHeaderSize];
    LPageManager->ReadPageRegion(header, PageNo, -QR4DiskPageHeaderSize, QR4DiskPageHeaderSize);
    if (TQR4DiskPageHeader::ReadFrom(header).PageType != HeaderPageType[FSMPageType])
        RaiseQR4Error(50015 + FSMPageType, MsgInvalidFSMPage, {PageNo, FSMPageType});
    LPageManager->ReadPageRegion(FMaps[FSMPageType].data(), PageNo, 0, dataSize);
}

void TQR4DatabaseFreeSpaceManager::WriteFSMPage(int32_t PageNo, int32_t FSMPageType) {
    if (FSMPageType < 0 || FSMPageType > 2) RaiseQR4Error(50014, MsgUnknownType, {FSMPageType});
    const int32_t dataSize = LPageManager->PageDataSize();
    if (static_cast<int32_t>(FMaps[FSMPageType].size()) != dataSize) RaiseQR4Error(50010 + FSMPageType, MsgNilPointer);
    TQR4DiskPageHeader header;
    std::copy(QR4PageSignature.begin(), QR4PageSignature.end(), header.Signature.begin());
    header.PageType = HeaderPageType[FSMPageType];
    header.NextPageNo = -1;
    header.ObjectID = FSMObjectID;
    const int32_t pageSize = LPageManager->PageSize();
    // Every byte is written below in one transfer: the header (over zeros, as in a new
    // page) and the map.
    std::vector<uint8_t>& page = FPage;
    page.resize(static_cast<size_t>(pageSize));
    std::fill(page.begin(), page.begin() + QR4DiskPageHeaderSize, uint8_t{0});
    header.WriteTo(page.data());
    std::memcpy(page.data() + QR4DiskPageHeaderSize, FMaps[FSMPageType].data(), static_cast<size_t>(dataSize));
    // The region write forgets the kept bytes of the page; they are kept again once the
    // file holds the new ones.
    if (LPageManager->DBHeader().CryptoHeader[TQR4CryptoHeader::OffsetCryptoAlgorithm] != 0) {
        // Enciphered here and once more by the region write: stored files rely on it.
        QR4Crypto::EncryptBuffer(LPageManager->CryptoInfo(), page.data(), pageSize);
        LPageManager->WritePageRegion(page.data(), PageNo, -QR4DiskPageHeaderSize, pageSize);
    } else {
        LPageManager->WritePageRegion(page.data(), PageNo, -QR4DiskPageHeaderSize, pageSize);
    }
    KeepKnownPage(PageNo, FSMPageType);
}

// ---- Creation -----------------------------------------------------------------------------------

void TQR4DatabaseFreeSpaceManager::CreateFreeSpaceManager() {
    const int32_t extent = LPageManager->DBHeader().ExtentPageCount;
    if (extent < 4) RaiseQR4Error(50028, MsgSmallExtent);
    const int32_t bits = BitsPerMap();
    if (bits % extent != 0)
        RaiseQR4ErrorText(50030, "Error - invalid ExtentPageCount = %d, it must divide PageDataSize * 8 = %d",
                          {extent, bits});
    Prepare();
    for (int32_t type = 0; type < 3; ++type) ClearWorkingCopy(type);
    for (int32_t page = 0; page < 3; ++page) SetBit(FSMPageTypePFS, page, true, 50018);
    SetBit(FSMPageTypeGAM, 0, true, 50019);
    LPageManager->ExtendFile(3);
    WriteFSMPage(1, FSMPageTypeGAM);
    WriteFSMPage(2, FSMPageTypeSGAM);
    WriteFSMPage(0, FSMPageTypePFS);
    for (int32_t type = 0; type < 3; ++type) ClearWorkingCopy(type);
    LPageManager->WriteDBHeader(true);
}

// ---- The frame ------------------------------------------------------------------------------------

void TQR4DatabaseFreeSpaceManager::InFrame(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Work) {
    LPageManager->WithFreeSpaceLock(LockCode, UnlockCode, [&] {
        TQR4WriteLockGuard file(LPageManager->DatabaseFileThreadSync());
        LPageManager->ReadDBHeaderUnlessKnown();
        Prepare();
        Work();
    });
}

void TQR4DatabaseFreeSpaceManager::BumpState() {
    TQR4DBHeader& header = LPageManager->DBHeader();
    header.State = LPageManager->GenerateNewState(header.State, dbstFreeSpaceManager);
    LPageManager->WriteDBHeader(true);
}

// ---- Allocation -----------------------------------------------------------------------------------

int32_t TQR4DatabaseFreeSpaceManager::GetPage(int32_t) {
    int32_t result = -1;
    TTakenPage taken;
    InFrame(11706, 11707, [&] {
        // In an exclusive open the gain's growth and writes stay in memory for a while.
        const TQR4DiskPageManager::TPageGainFrame gain(*LPageManager);
        try {
            const int32_t total = LPageManager->DBHeader().TotalPageCount;
            // Growth adds at most four pages; a count near the limit cannot grow.
            if (total < 1 || total > INT32_MAX - 4) RaiseQR4Error(10707, MsgInvalidPageNo, {total});
            const int32_t bits = BitsPerMap();
            const int32_t extent = LPageManager->DBHeader().ExtentPageCount;
            PFSCount = (total - 1) / bits + 1;
            GAMCount = (total - 1) / PagePerExt + 1;
            for (int32_t group = 0; group < GAMCount && result < 0; ++group) {
                const int32_t groupStart = group * PagePerExt;
                ReadFSMPage(groupStart + 2, FSMPageTypeSGAM);
                ReadFSMPage(groupStart + 1, FSMPageTypeGAM);
                const int32_t inLastGroup = total - (GAMCount - 1) * PagePerExt;
                if (inLastGroup == PagePerExt) {
                    result = AddPageAtEnd(-1, true);  // the file ends at a group boundary
                    break;
                }
                const bool last = group == GAMCount - 1;
                const int32_t lastExtent = last ? inLastGroup / extent : bits - 1;
                if (int64_t{PFSCount} * bits == total) {
                    result = AddPageAtEnd(-1, true);  // the file ends at a PFS boundary
                    break;
                }
                int32_t loadedPFS = -1;
                // Only extents whose SGAM bit is clear (not marked full) are looked at.
                for (int32_t e = static_cast<int32_t>(NextClearBit(FSMPageTypeSGAM, 0, lastExtent, 50023));
                     e <= lastExtent && result < 0;
                     e = static_cast<int32_t>(NextClearBit(FSMPageTypeSGAM, e + 1, lastExtent, 50023))) {
                    const int32_t first = groupStart + e * extent;
                    const int32_t pfsPage = first / bits * bits;
                    if (pfsPage != loadedPFS) {
                        ReadFSMPage(pfsPage, FSMPageTypePFS);
                        loadedPFS = pfsPage;
                    }
                    int32_t used = 0;
                    int32_t candidate = -1;
                    for (int32_t b = first - pfsPage; b < first - pfsPage + extent; ++b) {
                        if (Bit(FSMPageTypePFS, b, b == first - pfsPage ? 50024 : 50025))
                            ++used;
                        else if (candidate < 0)
                            candidate = pfsPage + b;
                    }
                    if (candidate < 0 && first + extent <= total) {
                        // A full extent not marked full: a release whose write of the page's
                        // bit failed. It is marked full, and the search goes on.
                        SetBit(FSMPageTypeSGAM, e, true, 50027);
                        WriteFSMPage(groupStart + 2, FSMPageTypeSGAM);
                        continue;
                    }
                    if (candidate < 0 || candidate >= total) {
                        if (!last) RaiseQR4Error(50026, MsgBitNo, {candidate, int32_t{LPageManager->PageDataSize()}});
                        const int32_t endPFS = total / bits * bits;
                        if (endPFS != loadedPFS) ReadFSMPage(endPFS, FSMPageTypePFS);
                        result = AddPageAtEnd(endPFS, false);
                        break;
                    }
                    SetBit(FSMPageTypePFS, candidate - pfsPage, true, 50026);
                    // A map whose bits stay as they were keeps its bytes and is not written.
                    const bool gam = used == 0 && SetBit(FSMPageTypeGAM, e, true, 50027);
                    const bool sgam = used >= extent - 1 && SetBit(FSMPageTypeSGAM, e, true, 50027);
                    // The page's bit is written before its extent is marked full: a write that
                    // fails in between leaves a page in use in an extent marked not full, which
                    // the search marks full, never a free page in an extent marked full, which
                    // it would never hand out. A failure once the bit is written gives the page
                    // back (below).
                    if (gam) WriteFSMPage(groupStart + 1, FSMPageTypeGAM);
                    WriteFSMPage(pfsPage, FSMPageTypePFS);
                    taken = {candidate, pfsPage, groupStart + 2, e, false};
                    if (sgam) {
                        WriteFSMPage(groupStart + 2, FSMPageTypeSGAM);
                        taken.MarkedFull = true;
                    }
                    result = candidate;
                }
                if (result < 0 && last) result = AddPageAtEnd(-1, false);
            }
            BumpState();
        } catch (...) {
            GiveBack(taken);
            throw;
        }
    });
    return result;
}

void TQR4DatabaseFreeSpaceManager::GiveBack(const TTakenPage& Taken) noexcept {
    if (Taken.PageNo < 0) return;
    // The caller learns of no page: the extent leaves the full ones, then the page's bit
    // is cleared, in the order of a release. A write failing here keeps the page in use.
    try {
        if (Taken.MarkedFull) {
            ReadFSMPage(Taken.SGAMPage, FSMPageTypeSGAM);
            SetBit(FSMPageTypeSGAM, Taken.ExtentBit, false, 50009);
            WriteFSMPage(Taken.SGAMPage, FSMPageTypeSGAM);
        }
        ReadFSMPage(Taken.PFSPage, FSMPageTypePFS);
        SetBit(FSMPageTypePFS, Taken.PageNo - Taken.PFSPage, false, 50005);
        WriteFSMPage(Taken.PFSPage, FSMPageTypePFS);
    } catch (...) {
    }
}

int32_t TQR4DatabaseFreeSpaceManager::AddPageAtEnd(int32_t ReadPFSPageNo, bool NewPFSRequired) {
    const int32_t total = LPageManager->DBHeader().TotalPageCount;
    const int32_t bits = BitsPerMap();
    const int32_t extent = LPageManager->DBHeader().ExtentPageCount;
    const int32_t groupStart = (GAMCount - 1) * PagePerExt;
    const bool newPFS = NewPFSRequired || int64_t{PFSCount} * bits <= total;
    const bool newGroup = int64_t{GAMCount} * PagePerExt <= total;
    if (newGroup) {
        for (int32_t type = 0; type < 3; ++type) ClearWorkingCopy(type);
        for (int32_t b = 0; b < 4; ++b) SetBit(FSMPageTypePFS, b, true, 50018);
        SetBit(FSMPageTypeGAM, 0, true, 50019);
        if (extent == 4) SetBit(FSMPageTypeSGAM, 0, true, 50020);
        ++GAMCount;
        ++PFSCount;
        LPageManager->ExtendFile(4);
        WriteFSMPage(total + 1, FSMPageTypeGAM);
        WriteFSMPage(total + 2, FSMPageTypeSGAM);
        WriteFSMPage(total, FSMPageTypePFS);
        return total + 3;
    }
    if (newPFS) {
        ClearWorkingCopy(FSMPageTypePFS);
        SetBit(FSMPageTypePFS, 0, true, 50018);
        SetBit(FSMPageTypePFS, 1, true, 50018);
        ReadFSMPage(groupStart + 1, FSMPageTypeGAM);
        ReadFSMPage(groupStart + 2, FSMPageTypeSGAM);
        const bool gam = SetBit(FSMPageTypeGAM, (total - groupStart) / extent, true, 50019);
        ++PFSCount;
        LPageManager->ExtendFile(2);
        const int32_t full = (total + 2 - groupStart) / extent;
        const bool sgam = full > 0 && SetBit(FSMPageTypeSGAM, full - 1, true, 50020);
        if (gam) WriteFSMPage(groupStart + 1, FSMPageTypeGAM);
        if (sgam) WriteFSMPage(groupStart + 2, FSMPageTypeSGAM);
        WriteFSMPage(total, FSMPageTypePFS);
        return total + 1;
    }
    const bool gam = SetBit(FSMPageTypeGAM, (total - groupStart) / extent, true, 50021);
    const int32_t pfsPage = total / bits * bits;
    if (ReadPFSPageNo != pfsPage) ReadFSMPage(pfsPage, FSMPageTypePFS);
    SetBit(FSMPageTypePFS, total - pfsPage, true, 50022);
    const int32_t full = (total + 1 - groupStart) / extent;
    const bool sgam = full > 0 && SetBit(FSMPageTypeSGAM, full - 1, true, 50020);
    LPageManager->ExtendFile(1);
    if (gam) WriteFSMPage(groupStart + 1, FSMPageTypeGAM);
    if (sgam) WriteFSMPage(groupStart + 2, FSMPageTypeSGAM);
    WriteFSMPage(pfsPage, FSMPageTypePFS);
    return total;
}

// ---- Release ---------------------------------------------------------------------------------------

void TQR4DatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
    FLastFreeLeftPageInUse = true;
    InFrame(11708, 11709, [&] {
        const int32_t total = LPageManager->DBHeader().TotalPageCount;
        const int32_t bits = BitsPerMap();
        const int32_t extent = LPageManager->DBHeader().ExtentPageCount;
        const int32_t pfsPage = PageNo / bits * bits;
        if (PageNo < 0 || PageNo == pfsPage || pfsPage >= total) RaiseQR4Error(50001, MsgCannotFreePFS, {PageNo});
        // A map page or a free page would be handed out twice afterwards.
        if (PageNo % PagePerExt == 1 || PageNo % PagePerExt == 2)
            RaiseQR4ErrorText(11818,
                              "Invalid PageNo = %d - system page. TotalPageCount = %d, PagePerExt = %d, "
                              "PagePerPFSPage = %d",
                              {PageNo, total, PagePerExt, bits});
        ReadFSMPage(pfsPage, FSMPageTypePFS);
        if (!Bit(FSMPageTypePFS, PageNo - pfsPage, 50005)) {
            FLastFreeLeftPageInUse = false;
            RaiseQR4ErrorText(11817, "Error - page is already deleted. PageNo = %d", {PageNo});
        }
        SetBit(FSMPageTypePFS, PageNo - pfsPage, false, 50005);
        const int32_t firstOfExtent = PageNo / extent * extent;
        int32_t used = 0;
        for (int32_t b = firstOfExtent - pfsPage; b < firstOfExtent - pfsPage + extent; ++b)
            if (Bit(FSMPageTypePFS, b, b == firstOfExtent - pfsPage ? 50006 : 50007)) ++used;
        const int32_t group = PageNo / PagePerExt;
        const int32_t extentBit = PageNo / extent - group * bits;
        // The extent leaves the full ones before the page's bit is written: a write that
        // fails in between leaves the page in use in an extent marked not full, which
        // GetPage marks full again, and never a free page in an extent marked full, which
        // GetPage would never hand out.
        if (used < extent) {
            ReadFSMPage(group * PagePerExt + 2, FSMPageTypeSGAM);
            if (SetBit(FSMPageTypeSGAM, extentBit, false, 50009)) WriteFSMPage(group * PagePerExt + 2, FSMPageTypeSGAM);
        }
        WriteFSMPage(pfsPage, FSMPageTypePFS);
        FLastFreeLeftPageInUse = false;
        if (used == 0) {
            ReadFSMPage(group * PagePerExt + 1, FSMPageTypeGAM);
            if (SetBit(FSMPageTypeGAM, extentBit, false, 50008)) WriteFSMPage(group * PagePerExt + 1, FSMPageTypeGAM);
        }
        TruncateFreeTail();
        BumpState();
    });
}

void TQR4DatabaseFreeSpaceManager::TruncateFreeTail() {
    const int32_t total = LPageManager->DBHeader().TotalPageCount;
    const int32_t bits = BitsPerMap();
    const int32_t last = total - 1;
    if (last % bits == 0) return;  // the last page is a PFS page
    int32_t loaded = -1;
    int32_t freeAtEnd = 0;
    // Pages 0 to 2 are never cut, whatever the maps say.
    for (int32_t page = last; page > 2; --page) {
        const int32_t pfsPage = page / bits * bits;
        if (pfsPage >= total) RaiseQR4Error(50032, MsgCannotFreePFS, {pfsPage});
        if (pfsPage != loaded) {
            ReadFSMPage(pfsPage, FSMPageTypePFS);
            loaded = pfsPage;
        }
        if (Bit(FSMPageTypePFS, page - pfsPage, 50033)) break;
        ++freeAtEnd;
    }
    if (freeAtEnd > 0) LPageManager->SetPageCount(last - freeAtEnd);
}

int32_t TQR4DatabaseFreeSpaceManager::GetFreePageCount() {
    int32_t count = 0;
    InFrame(11710, 11711, [&] {
        const int32_t total = LPageManager->DBHeader().TotalPageCount;
        const int32_t bits = BitsPerMap();
        for (int32_t k = 0; total > 0 && k <= (total - 1) / bits; ++k) {
            ReadFSMPage(k * bits, FSMPageTypePFS);
            const int32_t top = std::min(bits - 1, total - k * bits - 1);
            for (int32_t b = 0; b <= top; ++b)
                if (!Bit(FSMPageTypePFS, b, 50033)) ++count;
        }
    });
    return count;
}

}  // namespace qr4
