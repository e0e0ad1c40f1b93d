// The data-aware grid: a table view over a dataset reached through a data source.
//
// TDataSetModel reports one row per record of the dataset (its RecordCount) and one
// column per field, and reads the rows it is asked for through the dataset's own
// navigation. It keeps only a window of fetched rows (at most MaxFetchedRows), so a
// table of any size opens and scrolls without holding its records. While the
// dataset's controls are disabled it never touches the dataset: it answers from the
// rows it holds and refreshes when the controls come back.
//
// Editing a cell edits the dataset: Edit, the field's text, and Post when the grid
// leaves the row. An error is shown in the error box and the edit cancelled.
//
// A cell shows one line: NULL as "NULL" in the placeholder style, a BLOB by its size,
// a memo by the start of its first line, bytes in hexadecimal (edited so too); number
// cells are right-aligned. The model knows the row of the dataset's record from its
// own moves and from the rows it holds, so that a dataset in index order (where the
// record number costs time in proportion to the position) is numbered only when the
// record moved by other means.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "converter/window/GridWindow.h"
#include "converter/window/RowTexts.h"
#include "platform/db/DBTypes.h"

namespace platform {
class TDataSet;
class TDataSource;
class TField;
}  // namespace platform

class QMenu;
class QTimer;

namespace converter {

class TGridHeaderView;
class TGridDelegate;
class TValueViewer;

// What a column holds, for its display.
enum class TCellKind : uint8_t { Text, Number, Blob, Memo, Bytes };

// The text of the error box for a Bytes cell typed with anything but hexadecimal pairs.
inline constexpr const char* BytesTypingError = "A Bytes value is typed as hexadecimal digits, two for each byte";

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The most rows the model holds at once.
    static constexpr int MaxFetchedRows = 512;
    // Rows read together when the view asks for a row the model does not hold.
    static constexpr int FetchBlock = 64;

    explicit TDataSetModel(QObject* Parent = nullptr);
    ~TDataSetModel() override;

    platform::TDataSource* DataSource() const;
    void SetDataSource(platform::TDataSource* Value);

    // The cell's index when the model has it (as QAbstractTableModel's, without
    // asking the model's row and column counts through virtual calls).
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

    // Reads the rows First..Last that the model does not hold, in one pass.
    void Prefetch(int First, int Last) const;
    // Rows held now, and the most held at any time since the dataset was bound.
    int FetchedRows() const { return static_cast<int>(FRows.size()); }
    int PeakFetchedRows() const { return FPeakRows; }
    // Rows dropped and kept for the next rows read; with the rows held, at most
    // MaxFetchedRows.
    int SpareRows() const { return static_cast<int>(FSpareRows.size()); }

    // The dataset's active record as a row; -1 when it has none.
    int ActiveRow() const;
    // Moves the dataset to Row (a pending edit is posted on the way); an error goes to
    // the error box, the edit is cancelled, and false is answered.
    bool MoveToRow(int Row);
    // Posts a pending edit or insert; an error goes to the error box and the edit is
    // cancelled.
    bool PostPendingEdit();

    TCellKind ColumnKind(int Column) const;
    // The live dataset's field of Column; nullptr when there is none.
    platform::TField* Field(int Column) const;
    // While set, rows the model does not hold are not read (they show empty).
    void SetReadsHeld(bool Value) { FReadsHeld = Value; }
    bool ReadsHeld() const { return FReadsHeld; }

signals:
    // The dataset's active record moved to Row (by a navigator or the program).
    void ActiveRowChanged(int Row);
    // The dataset was opened (or closed): the grid lays its columns out for it.
    void ActiveChanged();

private:
    class TLink;
    friend class TLink;

    platform::TDataSet* LiveDataSet() const;
    // The dataset may be read now: bound, active, controls enabled, browsing.
    bool CanRead() const;
    // Takes the columns and row count from the dataset and drops every held row.
    void Reload();
    void RecordChanged();
    void ReadRange(int First, int Last) const;
    void ReadForward(platform::TDataSet& Set, int First, int Last, int Cursor) const;
    // Places the dataset on Row (0-based) without events to the links.
    // Cursor is the dataset's row now when known, else -1.
    void Seek(platform::TDataSet& Set, int Row, int Cursor) const;
    // The active record's row as the model knows it without numbering the record (-1
    // when it does not).
    int KnownActiveRow() const;
    void ForgetActiveRow() const { FActiveKnown = false; }
    void SetActiveRow(int Row) const {
        FActive = Row;
        FActiveKnown = true;
    }
    void Keep(int Row, TRowTexts Texts) const;
    // Keeps the dataset's record as Row, its texts written into the row's block, a
    // spare row's or a new one.
    void KeepRead(int Row, platform::TDataSet& Set) const;
    void MakeRoom(int Needed, int Near) const;
    // Drops every held row or the one of the position given; a dropped row is kept as
    // a spare for the next rows read while held and spare rows together stay within
    // MaxFetchedRows.
    void DropRows() const;
    void DropRow(std::unordered_map<int, TRowTexts>::const_iterator Row) const;
    // The texts of Row when the model holds it; nullptr otherwise.
    const TRowTexts* HeldRow(int Row) const;
    // Reads the record's cells' texts into FCells.
    void ReadCells(platform::TDataSet& Set) const;
    bool SetBytes(platform::TDataSet& Set, int Column, const QString& Text);
    void Cancel(platform::TDataSet& Set);
    void ShowError(const std::exception_ptr& Error);

    std::unique_ptr<TLink> FLink;
    QStringList FHeaders;
    std::vector<bool> FEditable;
    std::vector<TCellKind> FKinds;
    int FRowCount = 0;
    mutable std::unordered_map<int, TRowTexts> FRows;
    // Rows dropped with their blocks, taken again for the next rows read instead of
    // making new ones (a block larger than MaxSpareUnits is not kept).
    static constexpr qsizetype MaxSpareUnits = 1024;
    mutable std::vector<std::unordered_map<int, TRowTexts>::node_type> FSpareRows;
    // The row HeldRow found last (-1: none) and its texts; a held row's texts stay in
    // place until the row is dropped.
    mutable int FLastRow = -1;
    mutable const TRowTexts* FLastTexts = nullptr;
    mutable std::vector<std::u16string> FCells;  // the row being read
    mutable std::vector<uint8_t> FNulls;         // its NULL cells
    // The bookmarks of the rows held: a record the dataset moved to by other means is
    // found among them without numbering it.
    mutable std::unordered_map<int, std::vector<uint8_t>> FMarks;
    mutable int FActive = -1;
    mutable bool FActiveKnown = false;
    bool FReadsHeld = false;
    mutable int FPeakRows = 0;
    mutable bool FReading = false;
    bool FMoving = false;  // the grid moves the dataset to a row
};

// An index the grid may order its rows by: its name and fields.
struct TGridIndex {
    QString Name;
    QStringList Fields;
};

// What the grid asks of its owner about the table it shows; each may be empty.
struct TGridHooks {
    // The table's indexes, in the order the header tries them.
    std::function<std::vector<TGridIndex>()> Indexes;
    // The index the rows are in; empty for stored order.
    std::function<QString()> Order;
    // Orders the rows by an index, or in stored order for an empty name.
    std::function<void(const QString&)> SetOrder;
    // The table's name, for the value viewer's title.
    std::function<QString()> TableName;
};

// The grid's view holds only the rows on the screen (TGridWindowModel); its vertical
// scroll bar runs over the dataset's rows, and the keys, the wheel, clicks and the
// scroll bar move the window and the dataset's record as if the view held every row.
class TDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TDBGrid(QWidget* Parent = nullptr);
    ~TDBGrid() override;

    platform::TDataSource* DataSource() const { return FModel->DataSource(); }
    void SetDataSource(platform::TDataSource* Value) { FModel->SetDataSource(Value); }
    TDataSetModel& Model() const { return *FModel; }

    // The dataset's row shown at the top, and the one at height Y of the viewport (-1
    // below the last row).
    int TopRow() const;
    int RowAt(int Y) const;
    // The dataset's row the grid's current cell is in; -1 when it shows none.
    int CurrentRow() const;
    // Makes the cell at the dataset's Row current, as a click on it does (the dataset
    // follows); Column -1 keeps the current column.
    void GoToRow(int Row, int Column = -1);
    // Scrolls the dataset's Row into the window, placed as Hint says.
    void ScrollToRow(int Row, ScrollHint Hint = EnsureVisible);

    void scrollTo(const QModelIndex& Index, ScrollHint Hint = EnsureVisible) override;

    void SetHooks(TGridHooks Hooks);
    // How long the dragged thumb must rest before the rows there are read (ms).
    void SetDragPause(int Milliseconds);
    // Puts the header's sort indicator on the first field of the rows' index.
    void SyncSortIndicator();
    // Makes each column as wide as the widest of its header and its texts on the
    // screen, at most MaxColumnChars average character widths.
    static constexpr int MaxColumnChars = 40;
    void FitColumns();
    // Widens the columns that still have the width the fit gave them to the texts on
    // the screen now (within the same cap); a column resized since keeps its width.
    // The grid does this on each screen it draws after the first.
    void GrowColumns();
    // The text a cell of the dataset's Row shows (cut with "…" when it does not fit),
    // and its tooltip: the whole text when it was cut, else empty.
    QString ShownText(int Row, int Column) const;
    QString CellToolTip(int Row, int Column) const;
    // A column header's tooltip: empty when an index starts with its field.
    QString HeaderToolTip(int Column) const;
    // The header click: orders by an index whose first field is the column's.
    void HeaderClicked(int Column);
    // The header's menu ("Stored order" and every index) and a cell's ("View value…").
    std::unique_ptr<QMenu> HeaderMenu();
    std::unique_ptr<QMenu> CellMenu(int Row, int Column);
    // Opens the value viewer on the field of Column of the dataset's Row (the dataset
    // moves there); nullptr when it cannot.
    TValueViewer* ViewValue(int Row, int Column);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    QModelIndex WindowIndex(int Row, int Column) const;
    void TableOpened();
    void ThumbMoved();
    void ReadHeldRows();
    // Fits Column to its header and the texts of the Shown rows of the window; with
    // Grow it never becomes narrower.
    void FitColumn(int Column, int Shown, bool Grow);
    void RedrawHeaderLater();
    int RowHeight() const;
    // Rows wholly on the screen (at least one), and rows drawn at all.
    int FullRows() const;
    int ShownRows() const;
    int LastTop() const;
    // Fits the window to the viewport and the dataset's row count.
    void Refit();
    void ScrollWindowTo(int Top);
    void SyncScrollBar();
    // Puts the view's current cell on the followed record, or none when it is off the
    // window.
    void SyncCurrent();
    // Commits and closes an open editor before its row changes records.
    void CloseEditor();
    // A change of the window's header data: the layout it may need.
    void HeaderDataChanged(Qt::Orientation Orientation);
    void ModelReset();
    void FollowDataSet(int Row);

    TDataSetModel* FModel;
    TGridWindowModel* FWindow;
    TGridHeaderView* FColumnHeader;
    TGridHeaderView* FRowHeader;
    TGridDelegate* FDelegate;
    TGridHooks FHooks;
    // While the scroll bar's thumb is dragged only the window moves; the rows are read
    // when the drag pauses or ends.
    QTimer* FDragPause;
    int FCurrent = -1;    // the dataset's row the grid follows
    int FColumn = 0;      // the current column, kept while the current row is off the window
    bool FFollowing = false;
    bool FSyncing = false;  // the view's own updates of the scroll bar are not scrolls
    bool FFitting = false;
    bool FMovingCursor = false;  // a key's move of the window (moveCursor)
    bool FFitPending = false;    // the columns fit the texts of the next screen drawn
    std::vector<int> FFitWidths;  // each column's width as the fit left it
    int FGrownTop = -1;           // the screen the columns were last fitted to
    int FGrownRows = -1;
};

}  // namespace converter
