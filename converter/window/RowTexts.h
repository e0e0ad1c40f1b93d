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
    TRowTexts(std::span<const std::u16string> Texts, int Count);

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

    void Allocate(int Count, qsizetype TextUnits);
    char16_t* Units();
    const char16_t* Units() const;
    // Writes the cell's place into the block whose units start at Units.
    static void SetPlace(char16_t* Units, int Column, TPlace Place);
    TPlace Place(int Column) const;

    QString FBlock;
};

}  // namespace converter
