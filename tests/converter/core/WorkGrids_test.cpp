/*
 * Checks how a grid of hexadecimal cells becomes bytes: the cells are joined into one text, which
 * is then decoded pair by pair into a buffer of half its length. Small helpers build grids from
 * lists of cells, so a case names only the cells that matter and the rest stay empty. Clearing is
 * checked both cell by cell and through the joined text.
 */
#include "converter/core/WorkGrids.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace converter {
namespace {

// Row comes first here, while Cell takes the column first; GridOf swaps them.
struct TCell {
    int Row, Col;
    std::u16string Text;
};

// Cells not listed stay empty, and a cell listed twice keeps the later text.
TStringGridCells GridOf(const std::vector<TCell>& Cells) {
    TStringGridCells grid;
    for (const TCell& cell : Cells) grid.Cell(cell.Col, cell.Row) = cell.Text;
    return grid;
}

std::vector<TCell> RowOf(int Row, const std::u16string& Text) {
    std::vector<TCell> cells;
    for (int col = 0; col < TStringGridCells::ColCount; ++col) cells.push_back({Row, col, Text});
    return cells;
}

std::vector<TCell> AllOf(const std::u16string& Text) {
    std::vector<TCell> cells;
    for (int row = 0; row < TStringGridCells::RowCount; ++row)
        for (TCell& cell : RowOf(row, Text)) cells.push_back(std::move(cell));
    return cells;
}

// Cells are joined row by row, a one-character cell gets its leading zero, empty cells
// add nothing; the text decodes to Length div 2 bytes.
TEST(WorkGrids, GridToHexTextJoinsCellsRowByRowAndDecodesToHalfItsLength) {
    // Eight cells of FF and one digit in the next row: sixteen F and then 01, nine bytes in all.
    std::vector<TCell> fullRowAndOne = RowOf(0, u"FF");
    fullRowAndOne.push_back({1, 0, u"1"});
    std::u16string all7F;
    for (int i = 0; i < 56; ++i) all7F += u"7F";
    const struct {
        const char* Name;
        std::vector<TCell> Cells;
        std::u16string Text;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {"padded single digits", {{0, 0, u"1"}, {0, 1, u"2F"}, {0, 2, u"A"}}, u"012F0A", {0x01, 0x2F, 0x0A}},
        {"first cell empty", {{0, 0, u""}, {0, 1, u"2F"}}, u"2F", {0x2F}},
        {"lower-case digits", {{0, 0, u"a"}, {0, 1, u"b"}}, u"0a0b", {0x0A, 0x0B}},
        {"an empty cell between", {{0, 0, u"1"}, {0, 1, u""}, {0, 2, u"2"}}, u"0102", {0x01, 0x02}},
        {"into the second row", fullRowAndOne, u"FFFFFFFFFFFFFFFF01", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"every cell", AllOf(u"7F"), all7F, std::vector<uint8_t>(56, 0x7F)},
        {"empty grid", {}, u"", {}},
        {"an odd digit left over", {{0, 0, u"12"}, {0, 1, u"345"}}, u"12345", {0x12, 0x34}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TStringGridCells grid = GridOf(Case.Cells);
        // Starts with old text to show that GridToHexText replaces it and does not append.
        std::u16string text = u"previous";
        GridToHexText(grid, text);
        EXPECT_EQ(text, Case.Text);
        // With the cells 12 and 345 the text has five digits; 5 div 2 gives two bytes, 12 and 34,
        // and the last digit is dropped.
        const TSecretBytes bytes = DecodeGrid(grid);
        EXPECT_EQ(bytes.Bytes(), Case.Bytes);
    }
}

// A pair that is not hexadecimal ends the decoding; the bytes after it stay zero.
TEST(WorkGrids, DecodingStopsAtTheFirstPairThatIsNotHexadecimal) {
    const struct {
        std::u16string Text;
        // Pairs decoded before the stop: 1 for 01zz02. A full buffer stops the decoding as well,
        // so five pairs into three bytes give 3.
        size_t Written;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {u"01zz02", 1, {0x01, 0x00, 0x00}},
        {u"0g0102", 0, {0x00, 0x00, 0x00}},
        {u"ABcdEf", 3, {0xAB, 0xCD, 0xEF}},
        {u"0102030405", 3, {0x01, 0x02, 0x03}},
    };
    for (const auto& Case : Cases) {
        std::vector<uint8_t> buffer(3, 0);
        EXPECT_EQ(HexToBin(Case.Text, buffer.data(), buffer.size()), Case.Written);
        EXPECT_EQ(buffer, Case.Bytes);
    }
    // The size comes from the text, not from what could be decoded: six characters give three
    // bytes, of which only the first is filled.
    TStringGridCells grid = GridOf({{0, 0, u"12"}, {0, 1, u"QQ"}, {0, 2, u"34"}});
    EXPECT_EQ(DecodeGrid(grid).Bytes(), (std::vector<uint8_t>{0x12, 0x00, 0x00}));
}

TEST(WorkGrids, ClearGridEmptiesEveryCell) {
    TStringGridCells grid = GridOf(AllOf(u"7F"));
    ClearGrid(grid);
    for (int row = 0; row < TStringGridCells::RowCount; ++row)
        for (int col = 0; col < TStringGridCells::ColCount; ++col) EXPECT_TRUE(grid.Cell(col, row).empty());
    // Not empty beforehand, so a call that left the text alone would fail.
    std::u16string text = u"x";
    GridToHexText(grid, text);
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace converter
