#include "converter/window/RowTexts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "converter/window/QtText.h"

namespace converter {

TRowTexts::TRowTexts(int Count) {
    Count = std::max(Count, 0);
    Allocate(Count, 0);
    char16_t* const units = Units();
    for (int column = 0; column < Count; ++column) SetPlace(units, column, {0, NoText});
}

TRowTexts::TRowTexts(std::span<const std::u16string> Texts, int Count, std::span<const uint8_t> Nulls) {
    Assign(Texts, Count, Nulls);
}

void TRowTexts::Assign(std::span<const std::u16string> Texts, int Count, std::span<const uint8_t> Nulls) {
    Count = std::max(Count, 0);
    Texts = Texts.first(std::min(Texts.size(), static_cast<size_t>(Count)));
    // A text that Qt's decoding changes (a leading byte-order mark) is decoded first.
    std::vector<std::u16string> decoded;
    if (std::any_of(Texts.begin(), Texts.end(), [](const std::u16string& Text) { return DecodedByQt(Text); })) {
        decoded.reserve(Texts.size());
        for (const std::u16string& text : Texts) decoded.push_back(WideToQString(text).toStdU16String());
        Texts = decoded;
    }
    qsizetype textUnits = 0;
    for (const std::u16string& text : Texts) textUnits += static_cast<qsizetype>(text.size()) + 1;
    Allocate(Count, textUnits);
    // The block is this row's alone: it is written through one pointer.
    char16_t* const units = Units();
    auto start = static_cast<uint32_t>(HeadUnits(Count));
    int column = 0;
    for (const std::u16string& text : Texts) {
        if (static_cast<size_t>(column) < Nulls.size() && Nulls[static_cast<size_t>(column)] != 0) {
            SetPlace(units, column++, {0, NoText});
            continue;
        }
        const auto length = static_cast<uint32_t>(text.size());
        if (length > 0) std::memcpy(units + start, text.data(), length * sizeof(char16_t));
        units[start + length] = u'\0';
        SetPlace(units, column++, {start, length});
        start += length + 1;
    }
    for (; column < Count; ++column) SetPlace(units, column, {0, NoText});
}

void TRowTexts::Allocate(int Count, qsizetype TextUnits) {
    const qsizetype units = HeadUnits(Count) + TextUnits;
    // A cell's string holds a reference to the block, so an unshared block is seen
    // by no one else and may be written over.
    if (FBlock.isDetached() && units <= FBlock.capacity())
        FBlock.resize(units);
    else
        FBlock = QString(units, Qt::Uninitialized);
    const auto count = static_cast<uint32_t>(Count);
    std::memcpy(Units(), &count, sizeof count);
}

}  // namespace converter
