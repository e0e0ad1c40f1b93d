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

uint32_t WideBytesCRC(std::u16string_view text) {
    if constexpr (std::endian::native == std::endian::little) {
        return common::UpdateCRC32(0, text.data(), static_cast<int64_t>(text.size()) * 2);
    } else {
        std::vector<uint8_t> bytes;
        bytes.reserve(text.size() * 2);
        for (const char16_t c : text) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return common::UpdateCRC32(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    }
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
    return WideBytesCRC(platform::UpperCaseWide(Name));
}

uint32_t GetNameCRCAnsi(std::string_view Name, bool UpperCase) {
    if (Name.empty()) {
        return 0;
    }
    if (!UpperCase) {
        return common::UpdateCRC32(0, Name.data(), static_cast<int64_t>(Name.size()));
    }
    const std::string upper = platform::UpperCaseAnsi(Name);
    // The CRC covers as many bytes as the name had before upper-casing.
    const auto size = std::min(upper.size(), Name.size());
    return common::UpdateCRC32(0, upper.data(), static_cast<int64_t>(size));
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
