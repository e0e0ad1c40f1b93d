// The security dialog's cell grid: 8 columns by 7 rows of 32 pixels, bold, every cell
// edited in place, reached by click only (no tab stop). Its cell editor takes
// hexadecimal digits only, at most two a cell.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "converter/core/WorkGrids.h"

namespace converter {

class THexCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    // The editor open now; null when none is.
    QWidget* Editor() const { return FEditor; }

private:
    mutable QPointer<QWidget> FEditor;
};

class THexGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit THexGrid(QWidget* Parent = nullptr);

    // Ends an open cell edit, keeping what the editor holds.
    void CommitEditor();
    // The cells' texts into Cells, and back.
    void ReadCells(TStringGridCells& Cells) const;
    void WriteCells(const TStringGridCells& Cells);

protected:
    // Every cell is edited in place: the current cell's editor opens as soon as the grid
    // gets the focus or a click.
    void focusInEvent(QFocusEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    void OpenEditor();

    THexCellDelegate* FDelegate;
};

}  // namespace converter
