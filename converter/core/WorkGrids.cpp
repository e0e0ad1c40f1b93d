/*
 * Turns the hexadecimal cells of a grid into bytes, DecodeGrid joining them with GridToHexText and
 * decoding pair by pair with HexToBin, and wipes cells and bytes with WipeBytes.
 */
#include "converter/core/WorkGrids.h"

#include "converter/core/CommandLine.h"

namespace converter {

namespace {

// The value of a hexadecimal digit; -1 for anything else.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

void GridToHexText(const TStringGridCells& Grid, std::u16string& Text) {
    Text.clear();
    for (int row = 0; row < TStringGridCells::RowCount; ++row) {
        for (int col = 0; col < TStringGridCells::ColCount; ++col) {
            const std::u16string& cell = Grid.Cell(col, row);
            // Padding keeps the pairs aligned: "5" becomes "05", where a bare "5" would pair with
            // the next cell's first digit.
            if (cell.size() == 1) Text += u'0';
            Text += cell;
        }
    }
}

void ClearGrid(TStringGridCells& Grid) {
    for (int row = 0; row < TStringGridCells::RowCount; ++row) {
        for (int col = 0; col < TStringGridCells::ColCount; ++col) {
            std::u16string& cell = Grid.Cell(col, row);
            // The whole capacity is wiped, not just the length, because a longer earlier text may
            // have left characters behind the present end.
            if (cell.capacity() > 0) WipeBytes(cell.data(), cell.capacity() * sizeof(char16_t));
            cell.clear();
        }
    }
}

size_t HexToBin(const std::u16string& Text, uint8_t* Buffer, size_t Size) {
    size_t count = 0;
    // Both digits must exist: "abc" gives the single byte 0xAB and its last digit is dropped.
    while (count < Size && 2 * count + 1 < Text.size()) {
        const int high = HexDigit(Text[2 * count]);
        const int low = HexDigit(Text[2 * count + 1]);
        if (high < 0 || low < 0) break;
        Buffer[count++] = static_cast<uint8_t>(high * 16 + low);
    }
    return count;
}

TSecretBytes::~TSecretBytes() {
    if (!FBytes.empty()) WipeBytes(FBytes.data(), FBytes.size());
}

TSecretBytes DecodeGrid(const TStringGridCells& Grid) {
    std::u16string text;
    GridToHexText(Grid, text);
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // Bytes behind a bad pair stay zero: "0a1g" gives 0A 00.
    TSecretBytes bytes(text.size() / 2);
    HexToBin(text, bytes.Data(), bytes.Size());
    if (text.capacity() > 0) WipeBytes(text.data(), text.capacity() * sizeof(char16_t));
    return bytes;
}

}  // namespace converter
