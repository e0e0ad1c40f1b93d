/*
 * Presents a slice of a larger model by adding FTop to row numbers on the way in and subtracting
 * it on the way out. SetWindow and the source's row signals both end in ShowRows, which clamps the
 * slice and tells the views what changed. Source resets are passed on as resets, and FWanted
 * remembers the requested height so that the slice can grow again when the source does.
 */
#include "converter/window/GridWindow.h"

#include <algorithm>

#include "converter/window/DBGrid.h"

namespace converter {

TGridWindowModel::TGridWindowModel(TDataSetModel& Source, QObject* Parent)
    : QAbstractTableModel(Parent), FSource(Source) {
    connect(&FSource, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        FChanging = true;
        FResetting = true;
        beginResetModel();
    });
    connect(&FSource, &QAbstractItemModel::modelReset, this, [this] {
        FTop = 0;
        FRows = std::clamp(FWanted, 0, FSource.rowCount());
        // The flags are cleared only after this call, so slots that run during the reset still see
        // Changing() and Resetting() as true.
        endResetModel();
        FResetting = false;
        FChanging = false;
    });
    connect(&FSource, &QAbstractItemModel::rowsInserted, this, [this] { SourceRowsChanged(); });
    connect(&FSource, &QAbstractItemModel::rowsRemoved, this, [this] { SourceRowsChanged(); });
    connect(&FSource, &QAbstractItemModel::dataChanged, this, &TGridWindowModel::SourceDataChanged);
}

void TGridWindowModel::SetWindow(int Top, int Count) {
    FWanted = std::max(Count, 0);
    ShowRows(Top, FWanted);
}

int TGridWindowModel::WindowRow(int Row) const { return Row >= FTop && Row < FTop + FRows ? Row - FTop : -1; }

void TGridWindowModel::ShowRows(int Top, int Count) {
    const int records = FSource.rowCount();
    // The inner max keeps the clamp's upper bound valid for an empty source. With 100 records, Top
    // 95 and Count 20 give top 95 and 5 rows.
    const int top = std::clamp(Top, 0, std::max(0, records - 1));
    const int rows = std::clamp(Count, 0, records - top);
    const bool moved = top != FTop;
    FTop = top;
    // Saved and restored rather than cleared, so a call made while a change is already under way
    // leaves the flag set.
    const bool changing = FChanging;
    FChanging = true;
    // Rows are added and removed only at the window's end; records that shift within it are
    // announced as changed data below.
    if (rows < FRows) {
        beginRemoveRows(QModelIndex(), rows, FRows - 1);
        FRows = rows;
        endRemoveRows();
    } else if (rows > FRows) {
        beginInsertRows(QModelIndex(), FRows, rows - 1);
        FRows = rows;
        endInsertRows();
    }
    FChanging = changing;
    if (moved && FRows > 0) {
        emit dataChanged(index(0, 0), index(FRows - 1, std::max(0, columnCount() - 1)));
        emit headerDataChanged(Qt::Vertical, 0, FRows - 1);
    }
}

void TGridWindowModel::SourceRowsChanged() {
    // The rows under the window may be other records now.
    const int top = FTop;
    ShowRows(FTop, FWanted);
    // If the clamp moved the top, ShowRows has already announced the new contents. For example,
    // top 8 with 5 records left becomes top 4.
    if (top == FTop && FRows > 0) emit dataChanged(index(0, 0), index(FRows - 1, std::max(0, columnCount() - 1)));
}

// Cuts the changed range to the window. With FTop 10 and 5 rows, source rows 12 to 20 become
// window rows 2 to 4; a range wholly outside gives first > last and is dropped.
void TGridWindowModel::SourceDataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight) {
    const int first = std::max(TopLeft.row(), FTop) - FTop;
    const int last = std::min(BottomRight.row(), FTop + FRows - 1) - FTop;
    if (first <= last) emit dataChanged(index(first, TopLeft.column()), index(last, BottomRight.column()));
}

QModelIndex TGridWindowModel::SourceIndex(const QModelIndex& Index) const {
    // The source can already be shorter than the window, before its rowsRemoved signal has been
    // handled.
    if (!Index.isValid() || Index.row() >= FRows || FTop + Index.row() >= FSource.rowCount()) return {};
    return FSource.index(FTop + Index.row(), Index.column());
}

int TGridWindowModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : FRows; }

int TGridWindowModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : FSource.columnCount();
}

QVariant TGridWindowModel::data(const QModelIndex& Index, int Role) const {
    const QModelIndex source = SourceIndex(Index);
    return source.isValid() ? FSource.data(source, Role) : QVariant();
}

QVariant TGridWindowModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    return FSource.headerData(Orientation == Qt::Vertical ? FTop + Section : Section, Orientation, Role);
}

Qt::ItemFlags TGridWindowModel::flags(const QModelIndex& Index) const {
    const QModelIndex source = SourceIndex(Index);
    return source.isValid() ? FSource.flags(source) : QAbstractTableModel::flags(Index);
}

// Emits nothing itself; the source's own dataChanged comes back through SourceDataChanged.
bool TGridWindowModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    const QModelIndex source = SourceIndex(Index);
    return source.isValid() && FSource.setData(source, Value, Role);
}

}  // namespace converter
