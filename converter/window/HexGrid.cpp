/*
 * Implements a fixed-size table of short hexadecimal texts and copies it to and from a
 * TStringGridCells. Focus and clicks lead to OpenEditor, and the delegate remembers the editor it
 * made so that CommitEditor can finish the edit. ReadCells sees only the items, so an open edit
 * has to be committed before its text shows up there.
 */
#include "converter/window/HexGrid.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace converter {

namespace {

constexpr int ColumnWidth = 32;
constexpr int RowHeight = 22;

QString ToQString(const std::u16string& Text) {
    return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

QWidget* THexCellDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* editor = new QLineEdit(Parent);
    editor->setMaxLength(2);
    // Zero digits are allowed so that a cell can be cleared. The validator belongs to the editor
    // and is deleted with it.
    editor->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), editor));
    editor->setFrame(false);
    FEditor = editor;
    return editor;
}

THexGrid::THexGrid(QWidget* Parent) : QTableWidget(TStringGridCells::RowCount, TStringGridCells::ColCount, Parent) {
    // The grid owns the delegate as its parent, since setItemDelegate takes no ownership.
    FDelegate = new THexCellDelegate(this);
    setItemDelegate(FDelegate);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(ColumnWidth);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::ClickFocus);
    setTabKeyNavigation(true);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // The frame takes space on both sides. With a frame width of 1, 8 columns need 8 * 32 + 2 =
    // 258 pixels, and no scroll bars are required.
    const int frame = 2 * frameWidth();
    setFixedSize(TStringGridCells::ColCount * ColumnWidth + frame, TStringGridCells::RowCount * RowHeight + frame);
}

void THexGrid::focusInEvent(QFocusEvent* Event) {
    QTableWidget::focusInEvent(Event);
    OpenEditor();
}

void THexGrid::mousePressEvent(QMouseEvent* Event) {
    // The base class goes first because it makes the clicked cell current, and that is the cell
    // OpenEditor edits.
    QTableWidget::mousePressEvent(Event);
    OpenEditor();
}

void THexGrid::OpenEditor() {
    // The base handler may already have opened the editor through the edit triggers.
    if (state() == QAbstractItemView::EditingState || !currentIndex().isValid()) return;
    edit(currentIndex());
}

void THexGrid::CommitEditor() {
    QWidget* editor = FDelegate->Editor();
    // The state is checked as well as the pointer, because a closed editor is deleted later and
    // the pointer may still be set.
    if (state() != QAbstractItemView::EditingState || editor == nullptr) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void THexGrid::ReadCells(TStringGridCells& Cells) const {
    for (int row = 0; row < TStringGridCells::RowCount; ++row) {
        for (int col = 0; col < TStringGridCells::ColCount; ++col) {
            const QTableWidgetItem* cell = item(row, col);
            const QString text = cell != nullptr ? cell->text() : QString();
            // Cell takes the column first, while item takes the row first. A cell without an item
            // is read as empty text.
            Cells.Cell(col, row) = std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<size_t>(text.size()));
        }
    }
}

void THexGrid::WriteCells(const TStringGridCells& Cells) {
    for (int row = 0; row < TStringGridCells::RowCount; ++row) {
        for (int col = 0; col < TStringGridCells::ColCount; ++col) {
            const QString text = ToQString(Cells.Cell(col, row));
            QTableWidgetItem* cell = item(row, col);
            if (cell == nullptr) {
                // Empty cells get no new item, but an existing item is still overwritten with
                // empty text, which clears old contents.
                if (text.isEmpty()) continue;
                cell = new QTableWidgetItem;
                setItem(row, col, cell);
            }
            if (cell->text() != text) cell->setText(text);
        }
    }
}

}  // namespace converter
