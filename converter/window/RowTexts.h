// One row's display texts in one block of memory.
//
// The grid reads a row's cells together and drops them together, so they share one
// allocation instead of one each: the block holds the number of cells, each cell's
// place, then the cells' texts one after another, each followed by a 0 (a QString's
// text ends in one). A cell's QString shares the block without copying the text;
// changing such a string copies it first, as for any shared QString.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace converter {

class TRowTexts {
public:
    // A row without cells.
    TRowTexts() = default;
    // A row of Count cells that hold no text (null strings).
    explicit TRowTexts(int Count);
    // A row of Count cells: the first hold Texts (as WideToQString gives them), the
    // rest no text. Count below the number of texts keeps only the first Count.
    // A cell whose entry of Nulls is not 0 holds no text either (a NULL value).
    TRowTexts(std::span<const std::u16string> Texts, int Count, std::span<const uint8_t> Nulls = {});

    // Makes this row the row TRowTexts(Texts, Count, Nulls) would make. The block is
    // written again in place when no cell's string shares it and it has room; otherwise
    // the row takes a new block (the strings that share the old one keep their texts).
    void Assign(std::span<const std::u16string> Texts, int Count, std::span<const uint8_t> Nulls = {});
    // The room of the row's block in UTF-16 units, shared or not; 0 without one.
    qsizetype Room() const { return FBlock.capacity(); }

    // Both are asked for every cell a view reads, so they are defined inline below.
    int Count() const;
    // The cell's text (0 <= Column < Count()); a null string for a cell without text.
    QString Cell(int Column) const;

private:
    // A cell's place in the block, in UTF-16 units.
    struct TPlace {
        uint32_t Start;
        uint32_t Length;
    };
    static constexpr uint32_t NoText = UINT32_MAX;
    // Units before the first text: the count, then one place for each cell.
    static qsizetype HeadUnits(int Count);

    // Makes the block Count cells and TextUnits units of text long (the old block
    // when it is not shared and has room), and writes the count into it.
    void Allocate(int Count, qsizetype TextUnits);
    char16_t* Units();
    const char16_t* Units() const;
    // Writes the cell's place into the block whose units start at Units.
    static void SetPlace(char16_t* Units, int Column, TPlace Place);
    TPlace Place(int Column) const;

    QString FBlock;
};

inline qsizetype TRowTexts::HeadUnits(int Count) {
    constexpr qsizetype unitsPerCount = sizeof(uint32_t) / sizeof(char16_t);
    constexpr qsizetype unitsPerPlace = sizeof(TPlace) / sizeof(char16_t);
    return unitsPerCount + unitsPerPlace * Count;
}

inline char16_t* TRowTexts::Units() { return reinterpret_cast<char16_t*>(FBlock.data()); }

inline const char16_t* TRowTexts::Units() const { return reinterpret_cast<const char16_t*>(FBlock.constData()); }

inline void TRowTexts::SetPlace(char16_t* Units, int Column, TPlace Place) {
    std::memcpy(Units + HeadUnits(Column), &Place, sizeof Place);
}

inline TRowTexts::TPlace TRowTexts::Place(int Column) const {
    TPlace place{};
    std::memcpy(&place, Units() + HeadUnits(Column), sizeof place);
    return place;
}

inline int TRowTexts::Count() const {
    if (FBlock.isNull()) return 0;
    uint32_t count = 0;
    std::memcpy(&count, Units(), sizeof count);
    return static_cast<int>(count);
}

inline QString TRowTexts::Cell(int Column) const {
    const TPlace place = Place(Column);
    if (place.Length == NoText) return QString();
    // One more reference to the block, narrowed to the cell's text.
    QString::DataPointer shared = FBlock.data_ptr();
    shared.ptr += place.Start;
    shared.size = place.Length;
    return QString(std::move(shared));
}

}  // namespace converter
