// The rows a grid shows: a window of consecutive rows of a TDataSetModel.
//
// A table view keeps per-row state for every row its model reports (its vertical
// header holds one section per row), so the grid hands its view only the rows that
// fit on the screen. Row r of this model is row Top() + r of the dataset's model; the
// grid moves the window as it scrolls. Everything else (columns, texts, flags,
// editing) is the dataset's model's.
#pragma once

#include <QAbstractTableModel>

namespace converter {

class TDataSetModel;

class TGridWindowModel : public QAbstractTableModel {
    Q_OBJECT

public:
    TGridWindowModel(TDataSetModel& Source, QObject* Parent);

    // The dataset's row shown in the window's first row.
    int Top() const { return FTop; }
    // Shows up to Count rows from the dataset's row Top (cut at the dataset's end).
    void SetWindow(int Top, int Count);
    // The window's row of the dataset's Row; -1 when the window does not show it.
    int WindowRow(int Row) const;
    // The window's rows are being changed (the view may move its current cell then).
    bool Changing() const { return FChanging; }
    // The window is being reset with the dataset's model (its columns may change).
    bool Resetting() const { return FResetting; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

private:
    QModelIndex SourceIndex(const QModelIndex& Index) const;
    // The dataset's model changed its rows: the window keeps its place where it can.
    void SourceRowsChanged();
    void SourceDataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight);
    void ShowRows(int Top, int Count);

    TDataSetModel& FSource;
    int FTop = 0;
    int FRows = 0;
    int FWanted = 0;
    bool FChanging = false;  // the rows asked for last, kept across the dataset's resets
    bool FResetting = false;
};

}  // namespace converter
