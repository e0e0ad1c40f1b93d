#include "converter/window/RowTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/window/QtText.h"
#include "tests/converter/window/TextCases.h"

namespace converter {
namespace {

using text_cases::AllKindsOfTexts;

// Each cell is the text as WideToQString gives it (null-ness and size included) and
// ends in a zero, as a QString's text does.
TEST(RowTexts, ACellIsItsTextAsAQString) {
    const std::vector<std::u16string> texts = AllKindsOfTexts();
    const TRowTexts row(texts, static_cast<int>(texts.size()));
    ASSERT_EQ(row.Count(), static_cast<int>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        const QString expected = WideToQString(texts[i]);
        const QString cell = row.Cell(static_cast<int>(i));
        EXPECT_EQ(cell, expected) << i;
        EXPECT_EQ(cell.size(), expected.size()) << i;
        EXPECT_EQ(cell.isNull(), expected.isNull()) << i;
        EXPECT_EQ(cell.utf16()[cell.size()], 0) << i;
    }
}

// Cells past the texts hold no text; texts past the count are not kept.
TEST(RowTexts, TheCountDecidesTheCells) {
    const std::vector<std::u16string> texts = {u"1", u"name1", u"0.25"};
    struct TCase {
        int Count;
        int Texts;  // cells with a text
    };
    const TCase cases[] = {{0, 0}, {-1, 0}, {1, 1}, {3, 3}, {5, 3}};
    for (const TCase& c : cases) {
        const TRowTexts row(texts, c.Count);
        ASSERT_EQ(row.Count(), std::max(c.Count, 0)) << c.Count;
        for (int column = 0; column < row.Count(); ++column) {
            const QString cell = row.Cell(column);
            if (column < c.Texts)
                EXPECT_EQ(cell, WideToQString(texts[static_cast<size_t>(column)])) << c.Count << " " << column;
            else
                EXPECT_TRUE(cell.isNull()) << c.Count << " " << column;
        }
    }
    EXPECT_EQ(TRowTexts().Count(), 0);
    const TRowTexts empty(4);
    ASSERT_EQ(empty.Count(), 4);
    for (int column = 0; column < 4; ++column) EXPECT_TRUE(empty.Cell(column).isNull()) << column;
}

// A cell taken from a row stays as it was after the row has gone, and changing it
// changes neither the row nor the other cells.
TEST(RowTexts, CellsAreIndependentOfTheirRow) {
    const std::vector<std::u16string> texts = {u"first", u"second", u"third"};
    QString second;
    {
        const TRowTexts row(texts, 3);
        QString first = row.Cell(0);
        second = row.Cell(1);
        first.append(u"+more");
        first[0] = u'F';
        EXPECT_EQ(first, "First+more");
        EXPECT_EQ(row.Cell(0), "first");
        EXPECT_EQ(row.Cell(1), "second");
        EXPECT_EQ(row.Cell(2), "third");
    }
    EXPECT_EQ(second, "second");
    second.append(u"!");
    EXPECT_EQ(second, "second!");
    EXPECT_EQ(second.utf16()[second.size()], 0);
}

// A row copied or moved keeps its cells.
TEST(RowTexts, CopiesAndMovesKeepTheCells) {
    const std::vector<std::u16string> texts = {u"a", u"", u"ccc"};
    TRowTexts row(texts, 4);
    const TRowTexts copy = row;
    const TRowTexts moved = std::move(row);
    for (const TRowTexts* each : {&copy, &moved}) {
        ASSERT_EQ(each->Count(), 4);
        EXPECT_EQ(each->Cell(0), "a");
        EXPECT_TRUE(each->Cell(1).isEmpty());
        EXPECT_FALSE(each->Cell(1).isNull());
        EXPECT_EQ(each->Cell(2), "ccc");
        EXPECT_TRUE(each->Cell(3).isNull());
    }
}

// A row assigned new texts is the row a new one of those texts would be. Its block is
// written over when no cell taken from it is held and the texts fit; a held cell keeps
// its text and the row takes a new block.
TEST(RowTexts, AssignedTextsAreThoseOfANewRowAndHeldCellsKeepTheirs) {
    const std::vector<std::u16string> before = {u"12345", u"a name of some length", u"0.25", u"2026-12-16"};
    struct TCase {
        const char* Name;
        std::vector<std::u16string> Texts;
        int Count;
        bool HoldACell;
        int SameBlock;  // 1 yes, 0 no, -1 either (depends on the room Qt gave)
    };
    const TCase cases[] = {
        {"shorter texts", {u"1", u"b", u"", u"x"}, 4, false, 1},
        {"the same lengths", {u"54321", u"A NAME OF SOME LENGTH", u"0.50", u"2027-01-01"}, 4, false, 1},
        {"fewer texts than cells", {u"7"}, 4, false, 1},
        {"no cells", {}, 0, false, -1},
        {"longer texts", {u"1", std::u16string(200, u'w'), u"2", u"3"}, 4, false, 0},
        {"more cells", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"}, 11, false, -1},
        {"a cell held", {u"1", u"b", u"", u"x"}, 4, true, 0},
        {"every kind of text", text_cases::AllKindsOfTexts(), static_cast<int>(text_cases::AllKindsOfTexts().size()),
         false, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRowTexts row(before, 4);
        const QString held = c.HoldACell ? row.Cell(1) : QString();
        const void* block = row.Cell(0).constData();
        row.Assign(c.Texts, c.Count);
        const TRowTexts expected(c.Texts, c.Count);
        ASSERT_EQ(row.Count(), expected.Count());
        for (int column = 0; column < row.Count(); ++column) {
            const QString cell = row.Cell(column);
            EXPECT_EQ(cell, expected.Cell(column)) << column;
            EXPECT_EQ(cell.isNull(), expected.Cell(column).isNull()) << column;
            if (!cell.isNull()) {
                EXPECT_EQ(cell.utf16()[cell.size()], 0) << column;
            }
        }
        if (c.SameBlock >= 0) {
            EXPECT_EQ(row.Cell(0).constData() == block, c.SameBlock == 1);
        }
        if (c.HoldACell) {
            EXPECT_EQ(held, "a name of some length");
        }
    }
}

// A row assigned while a copy of it lives leaves the copy as it was.
TEST(RowTexts, AnAssignedRowLeavesItsCopies) {
    const std::vector<std::u16string> texts = {u"a", u"bb"};
    TRowTexts row(texts, 2);
    const TRowTexts copy = row;
    const std::vector<std::u16string> others = {u"c", u"d"};
    row.Assign(others, 2);
    EXPECT_EQ(row.Cell(0), "c");
    EXPECT_EQ(row.Cell(1), "d");
    EXPECT_EQ(copy.Cell(0), "a");
    EXPECT_EQ(copy.Cell(1), "bb");
}

}  // namespace
}  // namespace converter
