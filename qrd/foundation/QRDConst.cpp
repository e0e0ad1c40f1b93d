#include "qrd/foundation/QRDConst.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>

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

// Keyword CRCs by ordinal, and an open-addressed hash of the keyword texts for the
// look-up (each text once, at the lowest ordinal that spells it).
struct KeywordTable {
    static constexpr int SlotBits = 10;
    static constexpr std::size_t SlotCount = std::size_t{1} << SlotBits;  // well above the keyword count
    static constexpr std::size_t Mask = SlotCount - 1;
    static constexpr uint16_t EmptySlot = 0xFFFF;

    static uint32_t HashStep(uint32_t hash, char16_t c) { return hash * 31u + c; }
    static uint32_t HashOf(std::u16string_view text) {
        uint32_t hash = 0;
        for (const char16_t c : text) hash = HashStep(hash, c);
        return hash;
    }
    // The home slot of a text: the top bits of its hash times a large odd constant.
    static std::size_t SlotOf(uint32_t hash) { return (hash * 0x9E3779B9u) >> (32 - SlotBits); }
    // The length and first three code units of a text, which tell most texts apart
    // without reading the keyword's own text.
    static uint64_t KeyOf(std::u16string_view text) {
        uint64_t key = std::min<uint64_t>(text.size(), 0xFFFF);
        for (std::size_t i = 0; i < 3 && i < text.size(); ++i) key |= uint64_t{text[i]} << (16 * (i + 1));
        return key;
    }

    std::array<uint32_t, QRDReservedWordCount> CRCs{};
    std::array<std::u16string_view, QRDReservedWordCount> Texts{};
    std::array<uint16_t, SlotCount> Slots{};
    std::array<uint64_t, SlotCount> SlotKeys{};  // KeyOf the text of each slot's keyword
    std::array<bool, 128> Starts{};  // the ASCII characters some keyword begins with, in either case
    std::size_t LongestText = 0;

    KeywordTable() {
        Slots.fill(EmptySlot);
        for (int32_t i = 0; i < QRDReservedWordCount; ++i) {
            const std::u16string_view text = QRDReservedWordText(i);
            Texts[i] = text;
            CRCs[i] = WideBytesCRC(text);
            LongestText = std::max(LongestText, text.size());
            if (!text.empty() && text[0] < Starts.size()) {
                Starts[text[0]] = true;
                if (text[0] >= u'A' && text[0] <= u'Z') Starts[text[0] + 32] = true;
            }
            std::size_t slot = SlotOf(HashOf(text));
            while (Slots[slot] != EmptySlot && Texts[Slots[slot]] != text) slot = (slot + 1) & Mask;
            if (Slots[slot] == EmptySlot) {
                Slots[slot] = static_cast<uint16_t>(i);
                SlotKeys[slot] = KeyOf(text);
            }
        }
    }

    // The keyword of an upper-cased word whose hash is given, or rwNone.
    TReservedWord Find(std::u16string_view upper, uint32_t hash) const {
        const uint64_t key = KeyOf(upper);
        for (std::size_t slot = SlotOf(hash); Slots[slot] != EmptySlot; slot = (slot + 1) & Mask) {
            if (SlotKeys[slot] == key && Texts[Slots[slot]] == upper) return static_cast<TReservedWord>(Slots[slot]);
        }
        return rwNone;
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
    // The table's reference kept here: a look-up pays a flag test, not a call.
    static const KeywordTable& keywords = Keywords();
    // Upper-casing keeps the length, so a word longer than every keyword is none.
    if (Word.empty() || Word.size() > keywords.LongestText || Word.size() > NamePieceLength ||
        (Word[0] < keywords.Starts.size() && !keywords.Starts[Word[0]])) {
        return rwNone;
    }
    char16_t upper[NamePieceLength];
    const std::u16string_view text(upper, Word.size());
    uint32_t hash = 0;
    for (std::size_t i = 0; i < Word.size(); ++i) {
        const char16_t c = Word[i];
        if (c >= 0x80) {
            // Beyond ASCII the locale's case mapping decides.
            platform::UpperCaseWideTo(Word, upper);
            return keywords.Find(text, KeywordTable::HashOf(text));
        }
        upper[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        hash = KeywordTable::HashStep(hash, upper[i]);
    }
    return keywords.Find(text, hash);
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
