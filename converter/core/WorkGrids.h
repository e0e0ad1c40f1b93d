// The two routines of the security dialog's cell grids, over the grid's cells alone: the
// grids hold a key or an init vector typed as hexadecimal pairs, one pair per cell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace converter {

// The cells of a string grid of 8 columns and 7 rows, without fixed rows or columns.
class TStringGridCells {
public:
    static constexpr int ColCount = 8;
    static constexpr int RowCount = 7;

    // Cells[ACol, ARow]; both must be in range.
    std::u16string& Cell(int ACol, int ARow) { return FCells[Index(ACol, ARow)]; }
    const std::u16string& Cell(int ACol, int ARow) const { return FCells[Index(ACol, ARow)]; }

private:
    static size_t Index(int ACol, int ARow) { return static_cast<size_t>(ARow) * ColCount + static_cast<size_t>(ACol); }

    std::array<std::u16string, ColCount * RowCount> FCells;
};

// Joins the cells row by row, each row from the first column to the last: a cell of one
// character adds "0" and that character, any other cell its text (an empty one nothing).
void GridToHexText(const TStringGridCells& Grid, std::u16string& Text);

// Overwrites every cell's characters and empties it.
void ClearGrid(TStringGridCells& Grid);

// Decodes pairs of hexadecimal digits from Text into Buffer, at most Size pairs, and
// answers the number of bytes written. Upper- and lower-case digits are both read; the
// decoding stops at the first pair holding anything else, leaving the rest of Buffer as
// it was.
size_t HexToBin(const std::u16string& Text, uint8_t* Buffer, size_t Size);

// Bytes of a key or an init vector; wiped before their memory is released.
class TSecretBytes {
public:
    explicit TSecretBytes(size_t Size) : FBytes(Size, 0) {}
    TSecretBytes(TSecretBytes&& Other) noexcept = default;
    TSecretBytes& operator=(TSecretBytes&&) = delete;
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    ~TSecretBytes();

    uint8_t* Data() { return FBytes.data(); }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    size_t Size() const { return FBytes.size(); }

private:
    std::vector<uint8_t> FBytes;
};

// The grid's value: Length(text) div 2 zero-filled bytes decoded by HexToBin from the
// lower-cased GridToHexText. Every intermediate text is wiped.
TSecretBytes DecodeGrid(const TStringGridCells& Grid);

}  // namespace converter
