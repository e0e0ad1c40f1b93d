#include "qrd/foundation/QRDConst.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>
#include <vector>

#include "common/CRC32.h"
#include "platform/text/CaseMap.h"

namespace qrd {

namespace {

uint32_t WideBytesCRC(std::u16string_view text, uint32_t crc = 0) {
    if constexpr (std::endian::native == std::endian::little) {
        return common::UpdateCRC32(crc, text.data(), static_cast<int64_t>(text.size()) * 2);
    } else {
        for (const char16_t c : text) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
            crc = common::UpdateCRC32(crc, bytes, 2);
        }
        return crc;
    }
}

// Names are upper-cased a piece at a time into a buffer on the stack, so the name
// CRC never allocates, whatever the name's length.
constexpr std::size_t NamePieceLength = 128;

// The length of the next piece of text: at most NamePieceLength units, never ending
// between the two halves of a surrogate pair (which upper-case as one character).
std::size_t NextPieceLength(std::u16string_view text) {
    std::size_t n = std::min(text.size(), NamePieceLength);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return n;
}

// Keyword CRCs by ordinal, and (CRC, ordinal) pairs sorted for the look-up.
struct KeywordTable {
    std::array<uint32_t, QRDReservedWordCount> CRCs{};
    std::vector<std::pair<uint32_t, uint16_t>> ByCRC;

    KeywordTable() {
        ByCRC.reserve(QRDReservedWordCount);
        for (int32_t i = 0; i < QRDReservedWordCount; ++i) {
            CRCs[i] = WideBytesCRC(QRDReservedWordText(i));
            ByCRC.emplace_back(CRCs[i], static_cast<uint16_t>(i));
        }
        std::sort(ByCRC.begin(), ByCRC.end());
    }
};

// Built on first use; the initialisation of a local static is thread-safe.
const KeywordTable& Keywords() {
    static const KeywordTable table;
    return table;
}

std::mutex TemporaryFolderLock;
std::u16string TemporaryFolder;

// The signature without its first letter; the letter is read through a volatile
// so the compiler cannot fold the two into one constant.
constexpr std::array<char, 4> SignatureTail = {'\0', 'R', 'D', '5'};
volatile char SignatureFirstLetter = 'Q';

}  // namespace

uint32_t UpdateCRC32(uint32_t CRC, const void* Data, int64_t Size) noexcept {
    return common::UpdateCRC32(CRC, Data, Size);
}

uint32_t GetNameCRC(std::u16string_view Name, bool UpperCase) {
    if (Name.empty()) {
        return 0;
    }
    if (!UpperCase) {
        return WideBytesCRC(Name);
    }
    char16_t piece[NamePieceLength];
    uint32_t crc = 0;
    while (!Name.empty()) {
        const std::size_t n = NextPieceLength(Name);
        platform::UpperCaseWideTo(Name.substr(0, n), piece);
        crc = WideBytesCRC(std::u16string_view(piece, n), crc);
        Name.remove_prefix(n);
    }
    return crc;
}

uint32_t GetNameCRCAnsi(std::string_view Name, bool UpperCase) {
    if (Name.empty()) {
        return 0;
    }
    if (!UpperCase) {
        return common::UpdateCRC32(0, Name.data(), static_cast<int64_t>(Name.size()));
    }
    // Upper-casing keeps the length, so the CRC covers as many bytes as the name had.
    char piece[NamePieceLength];
    uint32_t crc = 0;
    while (!Name.empty()) {
        const std::size_t n = std::min(Name.size(), NamePieceLength);
        platform::UpperCaseAnsiTo(Name.substr(0, n), piece);
        crc = common::UpdateCRC32(crc, piece, static_cast<int64_t>(n));
        Name.remove_prefix(n);
    }
    return crc;
}

std::u16string_view GetReservedWordText(TReservedWord Word) {
    return QRDReservedWordText(Word);
}

uint32_t GetReservedWordCRC(TReservedWord Word) {
    if (Word >= QRDReservedWordCount) {
        return 0;
    }
    return Keywords().CRCs[Word];
}

TReservedWord GetReservedWord(std::u16string_view Word) {
    if (Word.empty()) {
        return rwNone;
    }
    const std::u16string upper = platform::UpperCaseWide(Word);
    const uint32_t crc = WideBytesCRC(upper);
    const auto& byCRC = Keywords().ByCRC;
    auto it = std::lower_bound(byCRC.begin(), byCRC.end(), std::pair<uint32_t, uint16_t>(crc, 0));
    // Entries of one CRC follow each other in ordinal order, so the first text match is the lowest ordinal.
    for (; it != byCRC.end() && it->first == crc; ++it) {
        if (QRDReservedWordText(it->second) == upper) {
            return static_cast<TReservedWord>(it->second);
        }
    }
    return rwNone;
}

std::u16string_view LastTableOperationToString(int Operation) {
    if (Operation < 0 || Operation > ltoCreateView) {
        return UnknownOperationName;
    }
    return LastTableOperationNames[Operation];
}

std::u16string GetTemporaryFolder() {
    std::lock_guard<std::mutex> guard(TemporaryFolderLock);
    return TemporaryFolder;
}

void SetTemporaryFolder(std::u16string_view Folder) {
    std::lock_guard<std::mutex> guard(TemporaryFolderLock);
    TemporaryFolder.assign(Folder);
}

std::array<char, 4> QRDDatabaseSignature() {
    std::array<char, 4> signature = SignatureTail;
    signature[0] = SignatureFirstLetter;
    return signature;
}

}  // namespace qrd
