#include "converter/window/DBGrid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <initializer_list>

#include "converter/core/HexDump.h"
#include "converter/window/QtText.h"
#include "converter/window/SlotGuard.h"
#include "converter/window/ValueViewer.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"
#include "platform/os/Stream.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace converter {

// A header of the grid whose layout the grid asks for itself; its tooltips are the
// grid's.
class TGridHeaderView : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
    void ScheduleLayout() { scheduleDelayedItemsLayout(); }
    std::function<QString(int Section)> ToolTip;

protected:
    bool viewportEvent(QEvent* Event) override {
        if (Event->type() == QEvent::ToolTip && ToolTip) {
            auto* help = static_cast<QHelpEvent*>(Event);
            const int section = logicalIndexAt(help->pos());
            const QString text = section < 0 ? QString() : ToolTip(section);
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), text, this);
            return true;
        }
        return QHeaderView::viewportEvent(Event);
    }
};

// Draws a cell on one line: a text that does not fit is cut with "…", in the middle
// for numbers (an exponent stays visible) and at the end for other texts.
class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(TDataSetModel& Model, QObject* Parent) : QStyledItemDelegate(Parent), FModel(Model) {}

    // The width the text of a cell drawn with Option has.
    static int TextRoom(const QStyleOptionViewItem& Option) {
        const QWidget* widget = Option.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &Option, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return std::max(0, textRect.width() - 2 * margin);
    }
    // How much wider a cell must be for its whole text.
    int Shortfall(QStyleOptionViewItem& Option, const QModelIndex& Index) const {
        initStyleOption(&Option, Index);
        return std::max(0, Option.fontMetrics.horizontalAdvance(Option.text) - TextRoom(Option));
    }

    // The option a cell of the window's Index is drawn with, its text cut to fit.
    void CutOption(QStyleOptionViewItem& Option, const QModelIndex& Index, int Column) const {
        initStyleOption(&Option, Index);
        Option.features &= ~QStyleOptionViewItem::WrapText;
        const int width = TextRoom(Option);
        // A text as wide as its room is whole (eliding alone may cut it when its glyphs
        // are fractions of a pixel wide).
        if (Option.fontMetrics.horizontalAdvance(Option.text) > width)
            Option.text = FModel.ColumnKind(Column) == TCellKind::Number
                              ? CutNumber(Option.fontMetrics, Option.text, width)
                              : Option.fontMetrics.elidedText(Option.text, Qt::ElideRight, width);
        Option.textElideMode = Qt::ElideNone;
    }

    // A number cut in the middle: its exponent stays whole, its digits are cut after
    // their start.
    static QString CutNumber(const QFontMetrics& Metrics, const QString& Text, int Width) {
        if (Metrics.horizontalAdvance(Text) <= Width) return Text;
        const qsizetype exponent = Text.lastIndexOf(QLatin1Char('E'), -1, Qt::CaseInsensitive);
        if (exponent > 0) {
            const QString tail = Text.mid(exponent);
            const QString head = Metrics.elidedText(Text.left(exponent) + QChar(0x2026), Qt::ElideRight,
                                                    Width - Metrics.horizontalAdvance(tail));
            // Room for at least one digit before the mark.
            if (head.size() >= 2 && head.endsWith(QChar(0x2026))) return head + tail;
        }
        return Metrics.elidedText(Text, Qt::ElideMiddle, Width);
    }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QStyleOptionViewItem option = Option;
        CutOption(option, Index, Index.column());
        const QWidget* widget = option.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
    }

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        return QStyledItemDelegate::createEditor(Parent, Option, Index);
    }

private:
    TDataSetModel& FModel;
};

namespace {

QString ToQString(const std::u16string& Text) { return WideToQString(Text); }

bool IsMemo(platform::TFieldType Type) {
    return Type == platform::ftMemo || Type == platform::ftFmtMemo || Type == platform::ftWideMemo ||
           Type == platform::ftOraClob;
}

TCellKind KindOf(const platform::TField& Field) {
    switch (Field.DataType()) {
        case platform::ftSmallint: case platform::ftInteger: case platform::ftLargeint: case platform::ftWord:
        case platform::ftShortint: case platform::ftByte: case platform::ftLongWord: case platform::ftAutoInc:
        case platform::ftFloat: case platform::ftCurrency: case platform::ftBCD: case platform::ftExtended:
        case platform::ftSingle:
            return TCellKind::Number;
        case platform::ftBytes: case platform::ftVarBytes: return TCellKind::Bytes;
        default: break;
    }
    if (Field.IsBlob()) return IsMemo(Field.DataType()) ? TCellKind::Memo : TCellKind::Blob;
    return TCellKind::Text;
}

// The most characters and bytes of a memo a cell shows and reads.
constexpr size_t MemoCellChars = 100;
constexpr int64_t MemoCellBytes = 400;

// A memo's start: its text up to the first line break, at most MemoCellChars
// characters, followed by "…" when the text goes on.
void MemoCellInto(platform::TDataSet& Set, platform::TField& Field, std::u16string& Text) {
    const std::unique_ptr<platform::TStream> stream = Set.CreateBlobStream(&Field, platform::bmRead);
    char bytes[MemoCellBytes];
    const int64_t read = stream->Read(bytes, MemoCellBytes);
    const bool more = stream->Size() > read;
    if (Field.DataType() == platform::ftWideMemo) {
        Text.resize(static_cast<size_t>(read) / 2);
        for (size_t i = 0; i < Text.size(); ++i)
            Text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                            static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    } else {
        Text = platform::AnsiToWide(std::string_view(bytes, static_cast<size_t>(read)));
    }
    size_t end = std::min(Text.find_first_of(u"\r\n"), MemoCellChars);
    const bool goesOn = end < Text.size() || more;
    if (end < Text.size()) Text.resize(end);
    if (goesOn) Text += u'\u2026';
}

// What a cell shows for a field of the active record, into Text; Null is set for a
// NULL value. The text classes write into Text's room, so a row read into the same
// strings as the row before allocates nothing for them.
void CellTextInto(platform::TDataSet& Set, platform::TField& Field, std::u16string& Text, uint8_t& Null) {
    Null = Field.IsNull() ? 1 : 0;
    if (Null != 0) {
        Text.clear();
        return;
    }
    switch (KindOf(Field)) {
        case TCellKind::Blob: {
            const int64_t size = static_cast<platform::TBlobField&>(Field).BlobSize();
            Text = u"(BLOB) " + platform::Utf8ToWide(std::to_string(size)) + (size == 1 ? u" byte" : u" bytes");
            break;
        }
        case TCellKind::Memo: MemoCellInto(Set, Field, Text); break;
        case TCellKind::Bytes:
            Text = platform::Utf8ToWide(BytesToHex(static_cast<platform::TBytesField&>(Field).AsBytes()));
            break;
        default: Field.AsStringInto(Text); break;
    }
}

// The grid's column header. Its sections are one line of a field name each, so its
// height depends only on the font and the style: it is measured once for them, not
// from every section's text each time the grid opens a table. The table view takes
// only the height from it.
class TGridHeader : public TGridHeaderView {
public:
    explicit TGridHeader(QWidget* Parent) : TGridHeaderView(Qt::Horizontal, Parent) {}

    QSize sizeHint() const override {
        if (count() == 0) return QHeaderView::sizeHint();
        if (!FHint.isValid()) FHint = QHeaderView::sizeHint();
        return FHint;
    }

protected:
    void changeEvent(QEvent* Event) override {
        if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) FHint = QSize();
        QHeaderView::changeEvent(Event);
    }

private:
    mutable QSize FHint;
};

// Keeps a scroll bar's settings across a step that may change them and that the
// caller sets again afterwards: the bar signals nothing meanwhile and has its former
// settings back at the end, so that only a real change of them is signalled then
// (every signalled change of the range posts an event to the scroll area).
class TScrollBarKeeper {
public:
    explicit TScrollBarKeeper(QScrollBar& Bar)
        : FBar(Bar),
          FBlocker(&Bar),
          FMinimum(Bar.minimum()),
          FMaximum(Bar.maximum()),
          FPageStep(Bar.pageStep()),
          FSingleStep(Bar.singleStep()),
          FValue(Bar.value()) {}
    ~TScrollBarKeeper() {
        FBar.setRange(FMinimum, FMaximum);
        FBar.setPageStep(FPageStep);
        FBar.setSingleStep(FSingleStep);
        FBar.setValue(FValue);
    }
    TScrollBarKeeper(const TScrollBarKeeper&) = delete;
    TScrollBarKeeper& operator=(const TScrollBarKeeper&) = delete;

private:
    QScrollBar& FBar;
    const QSignalBlocker FBlocker;
    const int FMinimum, FMaximum, FPageStep, FSingleStep, FValue;
};

}  // namespace

// The model's link to its data source: the dataset's events become model updates.
class TDataSetModel::TLink : public platform::TDataLink {
public:
    explicit TLink(TDataSetModel& Model) : FModel(Model) {}

protected:
    void ActiveChanged() override {
        FModel.Reload();
        emit FModel.ActiveChanged();
    }
    void DataSetChanged() override {
        // The grid's own move to a row changes no data: the rows held stay.
        if (!FModel.FReading && !FModel.FMoving) FModel.Reload();
    }
    void DataSetScrolled(int) override {
        if (FModel.FReading || FModel.FMoving) return;
        // Moved by other means (a navigator, the program): found again when asked.
        FModel.ForgetActiveRow();
        emit FModel.ActiveRowChanged(FModel.ActiveRow());
    }
    void RecordChanged(platform::TField*) override {
        if (!FModel.FReading) FModel.RecordChanged();
    }

private:
    TDataSetModel& FModel;
};

TDataSetModel::TDataSetModel(QObject* Parent) : QAbstractTableModel(Parent), FLink(std::make_unique<TLink>(*this)) {}

TDataSetModel::~TDataSetModel() {
    // Leave the source quietly: no model updates while the model goes.
    FReading = true;
    FLink.reset();
}

platform::TDataSource* TDataSetModel::DataSource() const { return FLink->DataSource(); }

void TDataSetModel::SetDataSource(platform::TDataSource* Value) {
    FLink->SetDataSource(Value);
    FPeakRows = 0;
    Reload();
}

platform::TDataSet* TDataSetModel::LiveDataSet() const {
    platform::TDataSet* set = FLink->Active() ? FLink->DataSet() : nullptr;
    if (set == nullptr || !set->Active() || set->ControlsDisabled()) return nullptr;
    return set;
}

bool TDataSetModel::CanRead() const {
    const platform::TDataSet* set = LiveDataSet();
    return set != nullptr && set->State() == platform::dsBrowse && !FReading;
}

void TDataSetModel::Reload() {
    QStringList headers;
    std::vector<bool> editable;
    std::vector<TCellKind> kinds;
    int rows = 0;
    ForgetActiveRow();
    if (platform::TDataSet* set = LiveDataSet()) {
        const bool canModify = set->CanModify();
        for (int i = 0; i < set->Fields().Count(); ++i) {
            const platform::TField* field = set->Fields()[i];
            headers.push_back(ToQString(field->FieldName()));
            editable.push_back(canModify && !field->ReadOnly() && !field->IsBlob());
            kinds.push_back(KindOf(*field));
        }
        rows = static_cast<int>(std::clamp<int64_t>(set->RecordCount(), 0, INT_MAX));
    }
    if (headers != FHeaders || kinds != FKinds) {
        beginResetModel();
        FHeaders = headers;
        FEditable = editable;
        FKinds = kinds;
        FRowCount = rows;
        DropRows();
        endResetModel();
        return;
    }
    // The same columns: keep the view's place, change only the rows at the end.
    FEditable = editable;
    DropRows();
    if (rows < FRowCount) {
        beginRemoveRows(QModelIndex(), rows, FRowCount - 1);
        FRowCount = rows;
        endRemoveRows();
    } else if (rows > FRowCount) {
        beginInsertRows(QModelIndex(), FRowCount, rows - 1);
        FRowCount = rows;
        endInsertRows();
    }
    if (FRowCount > 0 && !FHeaders.isEmpty())
        emit dataChanged(index(0, 0), index(FRowCount - 1, static_cast<int>(FHeaders.size()) - 1));
    emit ActiveRowChanged(ActiveRow());
}

void TDataSetModel::RecordChanged() {
    const int row = ActiveRow();
    platform::TDataSet* set = LiveDataSet();
    if (row < 0 || row >= FRowCount || set == nullptr) return;
    try {
        KeepRead(row, *set);
    } catch (...) {
        return;
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QModelIndex TDataSetModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Parent.isValid() || Row < 0 || Column < 0 || Row >= FRowCount || Column >= FHeaders.size()) return {};
    return createIndex(Row, Column);
}

int TDataSetModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : FRowCount; }

int TDataSetModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FHeaders.size());
}

QVariant TDataSetModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid()) return {};
    const int column = Index.column();
    if (Role == Qt::TextAlignmentRole)
        return ColumnKind(column) == TCellKind::Number ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    if (Role != Qt::DisplayRole && Role != Qt::EditRole && Role != Qt::FontRole && Role != Qt::ForegroundRole)
        return {};
    const int row = Index.row();
    const TRowTexts* texts = HeldRow(row);
    if (texts == nullptr && CanRead() && !FReadsHeld) {
        const int first = row - row % FetchBlock;
        ReadRange(first, std::min(first + FetchBlock, FRowCount) - 1);
        texts = HeldRow(row);
    }
    if (texts == nullptr || column < 0 || column >= texts->Count()) return {};
    const QString text = texts->Cell(column);
    if (!text.isNull()) return Role == Qt::DisplayRole || Role == Qt::EditRole ? QVariant(text) : QVariant();
    // NULL: dimmed italic "NULL", edited as an empty text.
    switch (Role) {
        case Qt::DisplayRole: return QStringLiteral("NULL");
        case Qt::EditRole: return QString(QLatin1String(""));
        case Qt::FontRole: {
            QFont font;
            font.setItalic(true);
            return font;
        }
        default: return QGuiApplication::palette().color(QPalette::PlaceholderText);
    }
}

TCellKind TDataSetModel::ColumnKind(int Column) const {
    return Column >= 0 && static_cast<size_t>(Column) < FKinds.size() ? FKinds[static_cast<size_t>(Column)]
                                                                      : TCellKind::Text;
}

platform::TField* TDataSetModel::Field(int Column) const {
    platform::TDataSet* set = LiveDataSet();
    if (set == nullptr || Column < 0 || Column >= set->Fields().Count()) return nullptr;
    return set->Fields()[Column];
}

const TRowTexts* TDataSetModel::HeldRow(int Row) const {
    // A view asks for a row's cells one after another: the row found last answers
    // again without a search while it is held.
    if (Row == FLastRow) return FLastTexts;
    const auto held = FRows.find(Row);
    if (held == FRows.end()) return nullptr;
    FLastRow = Row;
    FLastTexts = &held->second;
    return FLastTexts;
}

QVariant TDataSetModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Role != Qt::DisplayRole) return {};
    if (Orientation == Qt::Vertical) return Section + 1;
    return Section >= 0 && Section < FHeaders.size() ? QVariant(FHeaders[Section]) : QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& Index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(Index);
    const size_t column = static_cast<size_t>(Index.column());
    if (Index.isValid() && column < FEditable.size() && FEditable[column]) result |= Qt::ItemIsEditable;
    return result;
}

bool TDataSetModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    platform::TDataSet* set = LiveDataSet();
    if (!Index.isValid() || Role != Qt::EditRole || set == nullptr) return false;
    if (ActiveRow() != Index.row() && !MoveToRow(Index.row())) return false;
    const QString text = Value.toString();
    platform::TField* field = set->Fields()[Index.column()];
    // An empty editor on a NULL cell leaves it NULL.
    if (text.isEmpty() && field->IsNull()) return true;
    if (ColumnKind(Index.column()) == TCellKind::Bytes) return SetBytes(*set, Index.column(), text);
    try {
        if (set->State() == platform::dsBrowse) set->Edit();
        field->SetAsString(text.toStdU16String());
    } catch (...) {
        ShowError(std::current_exception());
        Cancel(*set);
        return false;
    }
    return true;
}

bool TDataSetModel::SetBytes(platform::TDataSet& Set, int Column, const QString& Text) {
    std::vector<uint8_t> bytes;
    if (!HexToBytes(Text.toStdU16String(), bytes)) {
        if (ErrorBox()) ErrorBox()(nullptr, QString::fromLatin1(BytesTypingError));
        Cancel(Set);
        return false;
    }
    try {
        if (Set.State() == platform::dsBrowse) Set.Edit();
        auto& field = static_cast<platform::TBytesField&>(*Set.Fields()[Column]);
        if (bytes.empty())
            field.Clear();
        else
            field.SetAsBytes(bytes);
    } catch (...) {
        ShowError(std::current_exception());
        Cancel(Set);
        return false;
    }
    return true;
}

int TDataSetModel::KnownActiveRow() const {
    if (FActiveKnown) return FActive;
    platform::TDataSet* set = LiveDataSet();
    if (set == nullptr || set->State() == platform::dsInsert || FRowCount == 0) return -1;
    // At either end the row is known without numbering the record.
    if (set->BOF()) {
        SetActiveRow(0);
    } else if (set->Eof()) {
        SetActiveRow(FRowCount - 1);
    } else {
        // A record of a row held (a navigator's step stays near the rows shown).
        const platform::TBookmark mark = set->GetBookmark();
        if (mark.empty()) return -1;
        for (const auto& [row, held] : FMarks)
            if (held == mark) {
                SetActiveRow(row);
                break;
            }
    }
    return FActiveKnown ? FActive : -1;
}

int TDataSetModel::ActiveRow() const {
    const int known = KnownActiveRow();
    if (known >= 0 || FActiveKnown) return known;
    platform::TDataSet* set = LiveDataSet();
    if (set == nullptr || set->State() == platform::dsInsert || FRowCount == 0) return -1;
    // Numbered once for each move by other means.
    const int64_t recNo = set->RecNo();
    SetActiveRow(recNo > 0 && recNo <= FRowCount ? static_cast<int>(recNo - 1) : -1);
    return FActive;
}

bool TDataSetModel::PostPendingEdit() {
    platform::TDataSet* set = LiveDataSet();
    if (set == nullptr || (set->State() != platform::dsEdit && set->State() != platform::dsInsert)) return true;
    try {
        set->Post();
        return true;
    } catch (...) {
        ShowError(std::current_exception());
        Cancel(*set);
        return false;
    }
}

bool TDataSetModel::MoveToRow(int Row) {
    const bool posted = PostPendingEdit();
    platform::TDataSet* set = LiveDataSet();
    if (set == nullptr || Row < 0 || Row >= FRowCount) return false;
    FMoving = true;
    try {
        const int current = KnownActiveRow();
        const auto held = FMarks.find(Row);
        if (Row == current) {
        } else if (Row == FRowCount - 1) {
            set->Last();  // the jump to the end; cheaper than numbering the record
        } else if (Row == 0) {
            set->First();
        } else if (current >= 0 && std::abs(Row - current) <= FetchBlock) {
            set->MoveBy(Row - current);
        } else if (held != FMarks.end() && !held->second.empty()) {
            set->GotoBookmark(held->second);
        } else {
            set->SetRecNo(Row + 1);
        }
        SetActiveRow(Row);
    } catch (...) {
        FMoving = false;
        ForgetActiveRow();
        ShowError(std::current_exception());
        return false;
    }
    FMoving = false;
    return posted;
}

void TDataSetModel::Prefetch(int First, int Last) const {
    if (!CanRead() || FRowCount == 0) return;
    First = std::clamp(First, 0, FRowCount - 1);
    Last = std::clamp(Last, First, std::min(FRowCount - 1, First + MaxFetchedRows - 1));
    while (First <= Last && FRows.count(First) != 0) ++First;
    while (Last >= First && FRows.count(Last) != 0) --Last;
    if (First <= Last) ReadRange(First, Last);
}

void TDataSetModel::ReadRange(int First, int Last) const {
    platform::TDataSet& set = *LiveDataSet();
    MakeRoom(Last - First + 1, (First + Last) / 2);
    FReading = true;
    // The record to come back to: an end is reached again as such (which keeps BOF or
    // Eof as they were), any other record by its bookmark.
    const bool atFirst = set.BOF();
    const bool atLast = !atFirst && set.Eof();
    platform::TBookmark mark;
    set.DisableControls();
    try {
        if (!atFirst && !atLast) mark = set.GetBookmark();
        ReadForward(set, First, Last, atFirst ? 0 : atLast ? FRowCount - 1 : KnownActiveRow());
    } catch (...) {
        // A row that cannot be read shows empty; it is not asked for again until the
        // dataset changes.
        const std::vector<std::u16string> empty(FHeaders.size());
        for (int row = First; row <= Last; ++row)
            if (FRows.count(row) == 0) Keep(row, TRowTexts(empty, static_cast<int>(FHeaders.size())));
    }
    try {
        if (atFirst)
            set.First();
        else if (atLast)
            set.Last();
        else
            set.GotoBookmark(mark);
    } catch (...) {
    }
    set.EnableControls();
    FReading = false;
}

void TDataSetModel::ReadForward(platform::TDataSet& Set, int First, int Last, int Cursor) const {
    Seek(Set, First, Cursor);
    for (int row = First; row <= Last; ++row) {
        KeepRead(row, Set);
        if (row == Last) break;
        Set.Next();
        if (Set.Eof()) break;
    }
}

void TDataSetModel::Seek(platform::TDataSet& Set, int Row, int Cursor) const {
    const int last = FRowCount - 1;
    if (Row == 0) {
        // At the first record already when BOF is set (after opening or First).
        if (!Set.BOF()) Set.First();
    } else if (Row == last) {
        // At the end already when Eof is set (after Last, as the grid's jump there leaves it).
        if (!Set.Eof()) Set.Last();
    } else if (Cursor >= 0 && std::abs(Row - Cursor) <= FetchBlock) {
        if (Row != Cursor) Set.MoveBy(Row - Cursor);
    } else if (Row <= FetchBlock) {
        Set.First();
        Set.MoveBy(Row);
    } else if (last - Row <= FetchBlock) {
        // Near the end: from the last record, so that the last screen is never numbered.
        Set.Last();
        Set.MoveBy(Row - last);
    } else {
        // Anywhere else one jump; in index order it costs time in proportion to Row.
        Set.SetRecNo(Row + 1);
    }
}

void TDataSetModel::Keep(int Row, TRowTexts Texts) const {
    FRows.insert_or_assign(Row, std::move(Texts));
    FPeakRows = std::max(FPeakRows, static_cast<int>(FRows.size()));
}

void TDataSetModel::MakeRoom(int Needed, int Near) const {
    const int excess = static_cast<int>(FRows.size()) + Needed - MaxFetchedRows;
    if (excess <= 0) return;
    std::vector<int> rows;
    rows.reserve(FRows.size());
    for (const auto& held : FRows) rows.push_back(held.first);
    // The rows farthest from Near go first.
    const auto distance = [Near](int Row) { return std::abs(Row - Near); };
    std::nth_element(rows.begin(), rows.begin() + (std::min<size_t>(static_cast<size_t>(excess), rows.size()) - 1),
                     rows.end(), [&](int a, int b) { return distance(a) > distance(b); });
    for (size_t i = 0; i < static_cast<size_t>(excess) && i < rows.size(); ++i) DropRow(FRows.find(rows[i]));
}

void TDataSetModel::DropRows() const {
    while (!FRows.empty()) DropRow(FRows.begin());
}

void TDataSetModel::DropRow(std::unordered_map<int, TRowTexts>::const_iterator Row) const {
    if (Row == FRows.end()) return;
    if (Row->first == FLastRow) FLastRow = -1;
    FMarks.erase(Row->first);
    if (FRows.size() + FSpareRows.size() > static_cast<size_t>(MaxFetchedRows) ||
        Row->second.Room() > MaxSpareUnits) {
        FRows.erase(Row);
        return;
    }
    if (FSpareRows.capacity() == 0) FSpareRows.reserve(static_cast<size_t>(MaxFetchedRows));
    FSpareRows.push_back(FRows.extract(Row));
}

void TDataSetModel::KeepRead(int Row, platform::TDataSet& Set) const {
    ReadCells(Set);
    FMarks[Row] = Set.GetBookmark();
    const int columns = static_cast<int>(FHeaders.size());
    if (const auto held = FRows.find(Row); held != FRows.end()) {
        held->second.Assign(FCells, columns, FNulls);
        return;
    }
    if (FSpareRows.empty()) {
        Keep(Row, TRowTexts(FCells, columns, FNulls));
        return;
    }
    auto spare = std::move(FSpareRows.back());
    FSpareRows.pop_back();
    spare.mapped().Assign(FCells, columns, FNulls);
    spare.key() = Row;
    FRows.insert(std::move(spare));
    FPeakRows = std::max(FPeakRows, static_cast<int>(FRows.size()));
}

void TDataSetModel::ReadCells(platform::TDataSet& Set) const {
    const int count = std::min(Set.Fields().Count(), static_cast<int>(FHeaders.size()));
    FCells.resize(static_cast<size_t>(count));
    FNulls.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        CellTextInto(Set, *Set.Fields()[i], FCells[static_cast<size_t>(i)], FNulls[static_cast<size_t>(i)]);
}

void TDataSetModel::Cancel(platform::TDataSet& Set) {
    try {
        Set.Cancel();
    } catch (...) {
    }
}

void TDataSetModel::ShowError(const std::exception_ptr& Error) {
    if (ErrorBox()) ErrorBox()(nullptr, ExceptionText(Error));
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(QWidget* Parent)
    : QTableView(Parent), FModel(new TDataSetModel(this)), FWindow(new TGridWindowModel(*FModel, this)) {
    FColumnHeader = new TGridHeader(this);
    FColumnHeader->setSectionsClickable(horizontalHeader()->sectionsClickable());
    FColumnHeader->setHighlightSections(horizontalHeader()->highlightSections());
    setHorizontalHeader(FColumnHeader);
    FRowHeader = new TGridHeaderView(Qt::Vertical, this);
    FRowHeader->setSectionsClickable(verticalHeader()->sectionsClickable());
    FRowHeader->setHighlightSections(verticalHeader()->highlightSections());
    setVerticalHeader(FRowHeader);
    setModel(FWindow);
    FDelegate = new TGridDelegate(*FModel, this);
    setItemDelegate(FDelegate);
    // One line per cell: a wrapped number would show only its first digits.
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    FColumnHeader->setSortIndicatorShown(false);
    FColumnHeader->setSortIndicator(-1, Qt::AscendingOrder);
    FColumnHeader->ToolTip = [this](int Section) { return HeaderToolTip(Section); };
    FColumnHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FColumnHeader, &QHeaderView::sectionClicked, this, [this](int Section) {
        RunGuarded(this, [&] { HeaderClicked(Section); });
    });
    connect(FColumnHeader, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
        RunGuarded(this, [&] {
            const std::unique_ptr<QMenu> menu = HeaderMenu();
            if (menu) menu->exec(FColumnHeader->viewport()->mapToGlobal(Pos));
        });
    });
    FDragPause = new QTimer(this);
    FDragPause->setSingleShot(true);
    FDragPause->setInterval(150);
    connect(FDragPause, &QTimer::timeout, this, &TDBGrid::ReadHeldRows);
    connect(verticalScrollBar(), &QAbstractSlider::sliderMoved, this, &TDBGrid::ThumbMoved);
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, &TDBGrid::ReadHeldRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // Rows of one height: the window's size and the scroll bar follow from it.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
    // The window's row numbers change with every move of the window. The view and
    // its headers lay themselves out again on any change of header data, which the
    // row numbers need only while they are shown (the row header's width follows its
    // texts); the headers still take every change themselves.
    for (const QObject* view : std::initializer_list<const QObject*>{this, FColumnHeader, FRowHeader})
        disconnect(FWindow, SIGNAL(headerDataChanged(Qt::Orientation,int,int)), view, SLOT(_q_headerDataChanged()));
    connect(FWindow, &QAbstractItemModel::headerDataChanged, this, &TDBGrid::HeaderDataChanged);
    connect(FModel, &TDataSetModel::ActiveRowChanged, this, &TDBGrid::FollowDataSet);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::ModelReset);
    connect(FModel, &TDataSetModel::ActiveChanged, this, &TDBGrid::TableOpened);
    connect(FModel, &QAbstractItemModel::rowsInserted, this, &TDBGrid::Refit);
    connect(FModel, &QAbstractItemModel::rowsRemoved, this, &TDBGrid::Refit);
}

TDBGrid::~TDBGrid() = default;

int TDBGrid::TopRow() const { return FWindow->Top(); }

int TDBGrid::RowAt(int Y) const {
    const int row = rowAt(Y);
    return row < 0 ? -1 : FWindow->Top() + row;
}

int TDBGrid::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? FWindow->Top() + current.row() : -1;
}

void TDBGrid::GoToRow(int Row, int Column) {
    if (Row < 0 || Row >= FModel->rowCount()) return;
    ScrollToRow(Row);
    setCurrentIndex(FWindow->index(FWindow->WindowRow(Row), Column < 0 ? FColumn : Column));
}

void TDBGrid::ScrollToRow(int Row, ScrollHint Hint) {
    const int full = FullRows();
    int top = FWindow->Top();
    switch (Hint) {
        case PositionAtTop: top = Row; break;
        case PositionAtBottom: top = Row - full + 1; break;
        case PositionAtCenter: top = Row - (full - 1) / 2; break;
        default:
            if (Row < top)
                top = Row;
            else if (Row >= top + full)
                top = Row - full + 1;
            break;
    }
    ScrollWindowTo(top);
}

void TDBGrid::scrollTo(const QModelIndex& Index, ScrollHint Hint) {
    if (!Index.isValid()) return;
    const int row = FWindow->Top() + Index.row();
    const int column = Index.column();
    // While the view's current cell is put on the followed record, the window stays.
    if (!FFollowing) ScrollToRow(row, Hint);
    const int shown = FWindow->WindowRow(row);
    if (shown < 0) return;
    // The view scrolls sideways itself; its vertical scrolling is the window's.
    {
        const QScopedValueRollback<bool> syncing(FSyncing, true);
        QTableView::scrollTo(FWindow->index(shown, column), Hint);
    }
    SyncScrollBar();
}

int TDBGrid::RowHeight() const { return std::max(1, verticalHeader()->defaultSectionSize()); }

int TDBGrid::FullRows() const { return std::max(1, viewport()->height() / RowHeight()); }

int TDBGrid::ShownRows() const { return std::max(1, (viewport()->height() + RowHeight() - 1) / RowHeight()); }

int TDBGrid::LastTop() const { return std::max(0, FModel->rowCount() - FullRows()); }

void TDBGrid::Refit() {
    if (FFitting) return;
    const QScopedValueRollback<bool> fitting(FFitting, true);
    FWindow->SetWindow(std::min(FWindow->Top(), LastTop()), ShownRows());
    SyncScrollBar();
    SyncCurrent();
}

void TDBGrid::ScrollWindowTo(int Top) {
    Top = std::clamp(Top, 0, LastTop());
    if (Top != FWindow->Top()) {
        CloseEditor();
        FWindow->SetWindow(Top, ShownRows());
        // A key's move leaves the view's current cell to the view, which replaces it
        // at once (moveCursor).
        if (!FMovingCursor) SyncCurrent();
        viewport()->update();
    }
    SyncScrollBar();
}

void TDBGrid::SyncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    {
        const QScopedValueRollback<bool> syncing(FSyncing, true);
        bar->setRange(0, LastTop());
        bar->setPageStep(FullRows());
        bar->setSingleStep(1);
        bar->setValue(FWindow->Top());
    }
    // The window's first row is always at the viewport's top.
    if (verticalHeader()->offset() != 0) verticalHeader()->setOffset(0);
}

void TDBGrid::SyncCurrent() {
    const int shown = FCurrent < 0 ? -1 : FWindow->WindowRow(FCurrent);
    const QModelIndex wanted = shown < 0 ? QModelIndex() : FWindow->index(shown, FColumn);
    if (wanted == currentIndex()) return;
    const QScopedValueRollback<bool> following(FFollowing, true);
    if (wanted.isValid()) {
        setCurrentIndex(wanted);
    } else {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void TDBGrid::CloseEditor() {
    if (state() != EditingState) return;
    // Leaving the cell commits the editor's text and closes it, as a move does.
    const QScopedValueRollback<bool> following(FFollowing, true);
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TDBGrid::paintEvent(QPaintEvent* Event) {
    const int shown = FWindow->rowCount();
    if (shown > 0 && !FModel->ReadsHeld()) {
        FModel->Prefetch(FWindow->Top(), FWindow->Top() + shown - 1);
        // A table just opened: its columns fit the first screen's texts, read now. On
        // every other screen they widen for texts that do not fit.
        if (FFitPending) {
            FFitPending = false;
            FitColumns();
        } else {
            GrowColumns();
        }
    }
    QTableView::paintEvent(Event);
}

void TDBGrid::ThumbMoved() {
    FModel->SetReadsHeld(true);
    FDragPause->start();
}

void TDBGrid::ReadHeldRows() {
    FDragPause->stop();
    if (!FModel->ReadsHeld()) return;
    FModel->SetReadsHeld(false);
    viewport()->update();
}

QModelIndex TDBGrid::WindowIndex(int Row, int Column) const {
    const int shown = FWindow->WindowRow(Row);
    return shown < 0 ? QModelIndex() : FWindow->index(shown, Column);
}

void TDBGrid::SetDragPause(int Milliseconds) { FDragPause->setInterval(Milliseconds); }

void TDBGrid::SetHooks(TGridHooks Hooks) {
    FHooks = std::move(Hooks);
    SyncSortIndicator();
}

void TDBGrid::SyncSortIndicator() {
    const QString order = FHooks.Order ? FHooks.Order() : QString();
    int column = -1;
    if (!order.isEmpty() && FHooks.Indexes) {
        for (const TGridIndex& index : FHooks.Indexes()) {
            if (index.Name.compare(order, Qt::CaseInsensitive) != 0 || index.Fields.isEmpty()) continue;
            for (int i = 0; i < FModel->columnCount(); ++i)
                if (FModel->headerData(i, Qt::Horizontal).toString().compare(index.Fields.front(), Qt::CaseInsensitive) == 0)
                    column = i;
            break;
        }
    }
    FColumnHeader->setSortIndicatorShown(column >= 0);
    FColumnHeader->setSortIndicator(column, Qt::AscendingOrder);
}

QString TDBGrid::HeaderToolTip(int Column) const {
    if (Column < 0 || Column >= FModel->columnCount() || !FHooks.Indexes) return {};
    const QString field = FModel->headerData(Column, Qt::Horizontal).toString();
    for (const TGridIndex& index : FHooks.Indexes())
        if (!index.Fields.isEmpty() && index.Fields.front().compare(field, Qt::CaseInsensitive) == 0) return {};
    return QStringLiteral("No index starts with %1").arg(field);
}

void TDBGrid::HeaderClicked(int Column) {
    if (Column >= 0 && Column < FModel->columnCount() && FHooks.Indexes && FHooks.SetOrder) {
        const QString field = FModel->headerData(Column, Qt::Horizontal).toString();
        for (const TGridIndex& index : FHooks.Indexes()) {
            if (index.Fields.isEmpty() || index.Fields.front().compare(field, Qt::CaseInsensitive) != 0) continue;
            FHooks.SetOrder(index.Name);
            break;
        }
    }
    // The header turns its indicator itself on a click; it shows the rows' order.
    SyncSortIndicator();
}

std::unique_ptr<QMenu> TDBGrid::HeaderMenu() {
    if (!FHooks.Indexes || !FHooks.SetOrder || FModel->columnCount() == 0) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    const QString order = FHooks.Order ? FHooks.Order() : QString();
    const auto add = [&](const QString& Text, const QString& Name) {
        QAction* action = menu->addAction(Text);
        action->setCheckable(true);
        action->setChecked(Name.compare(order, Qt::CaseInsensitive) == 0);
        connect(action, &QAction::triggered, this, [this, Name] {
            RunGuarded(this, [&] {
                FHooks.SetOrder(Name);
                SyncSortIndicator();
            });
        });
    };
    add(QStringLiteral("Stored order"), QString());
    for (const TGridIndex& index : FHooks.Indexes())
        add(QStringLiteral("%1 (%2)").arg(index.Name, index.Fields.join(QStringLiteral(", "))), index.Name);
    return menu;
}

std::unique_ptr<QMenu> TDBGrid::CellMenu(int Row, int Column) {
    if (Row < 0 || Row >= FModel->rowCount() || Column < 0 || Column >= FModel->columnCount()) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    QAction* view = menu->addAction(QStringLiteral("View value\u2026"));
    connect(view, &QAction::triggered, this, [this, Row, Column] { RunGuarded(this, [&] { ViewValue(Row, Column); }); });
    return menu;
}

TValueViewer* TDBGrid::ViewValue(int Row, int Column) {
    if (Row < 0 || Row >= FModel->rowCount()) return nullptr;
    GoToRow(Row, Column);
    if (FModel->ActiveRow() != Row) return nullptr;
    platform::TField* field = FModel->Field(Column);
    if (field == nullptr) return nullptr;
    const QString table = FHooks.TableName ? FHooks.TableName() : QString();
    TValueViewer* viewer = OpenValueViewer(window(), table, Row, *field);
    return viewer;
}

QString TDBGrid::ShownText(int Row, int Column) const {
    const QModelIndex index = WindowIndex(Row, Column);
    if (!index.isValid()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    FDelegate->CutOption(option, index, Column);
    return option.text;
}

QString TDBGrid::CellToolTip(int Row, int Column) const {
    const QModelIndex index = WindowIndex(Row, Column);
    if (!index.isValid()) return {};
    const QString whole = index.data(Qt::DisplayRole).toString();
    return ShownText(Row, Column) == whole ? QString() : whole;
}

void TDBGrid::FitColumns() {
    const int shown = FWindow->rowCount();
    if (shown > 0) FModel->Prefetch(FWindow->Top(), FWindow->Top() + shown - 1);
    const int columns = FModel->columnCount();
    FFitWidths.assign(static_cast<size_t>(columns), -1);
    for (int column = 0; column < columns; ++column) FitColumn(column, shown, false);
    FGrownTop = FWindow->Top();
    FGrownRows = shown;
}

void TDBGrid::GrowColumns() {
    const int shown = FWindow->rowCount();
    if (FWindow->Top() == FGrownTop && shown == FGrownRows) return;
    FGrownTop = FWindow->Top();
    FGrownRows = shown;
    const int cap = MaxColumnChars * fontMetrics().averageCharWidth();
    const int columns = std::min(FModel->columnCount(), static_cast<int>(FFitWidths.size()));
    for (int column = 0; column < columns; ++column) {
        const int width = FColumnHeader->sectionSize(column);
        // A column sized otherwise than by the fit (by the user) keeps its width.
        if (width == FFitWidths[static_cast<size_t>(column)] && width < cap) FitColumn(column, shown, true);
    }
}

void TDBGrid::RedrawHeaderLater() {
    // The columns change while the grid draws: the header, drawn in the same pass,
    // may keep parts of its old picture (the header repaints only right of a widened
    // section's old end), so it is drawn again whole once this pass is over.
    QTimer::singleShot(0, FColumnHeader->viewport(), qOverload<>(&QWidget::update));
}

void TDBGrid::FitColumn(int Column, int Shown, bool Grow) {
    const int cap = MaxColumnChars * fontMetrics().averageCharWidth();
    const int was = FColumnHeader->sectionSize(Column);
    int width = FColumnHeader->sectionSizeHint(Column);
    for (int row = 0; row < Shown; ++row) {
        const QModelIndex index = FWindow->index(row, Column);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        width = std::max(width, FDelegate->sizeHint(option, index).width());
    }
    width = std::min(width, cap);
    if (Grow) width = std::max(width, FColumnHeader->sectionSize(Column));
    if (width != FColumnHeader->sectionSize(Column)) FColumnHeader->resizeSection(Column, width);
    // The style may give a cell's text less room than its size hint says.
    int shortfall = 0;
    for (int row = 0; row < Shown; ++row) {
        const QModelIndex index = FWindow->index(row, Column);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        shortfall = std::max(shortfall, FDelegate->Shortfall(option, index));
    }
    if (shortfall > 0) FColumnHeader->resizeSection(Column, std::min(width + shortfall, cap));
    FFitWidths[static_cast<size_t>(Column)] = FColumnHeader->sectionSize(Column);
    if (FColumnHeader->sectionSize(Column) != was) RedrawHeaderLater();
}

void TDBGrid::TableOpened() {
    FFitPending = FModel->columnCount() > 0;
    FFitWidths.clear();
    SyncSortIndicator();
}

bool TDBGrid::viewportEvent(QEvent* Event) {
    if (Event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(Event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? CellToolTip(FWindow->Top() + index.row(), index.column()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
        return true;
    }
    return QTableView::viewportEvent(Event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* Event) {
    const QModelIndex index = indexAt(Event->position().toPoint());
    if (index.isValid() && Event->button() == Qt::LeftButton) {
        const TCellKind kind = FModel->ColumnKind(index.column());
        if (kind == TCellKind::Blob || kind == TCellKind::Memo) {
            const int row = FWindow->Top() + index.row();
            const int column = index.column();
            RunGuarded(this, [&] { ViewValue(row, column); });
            return;
        }
    }
    QTableView::mouseDoubleClickEvent(Event);
}

void TDBGrid::contextMenuEvent(QContextMenuEvent* Event) {
    const QModelIndex index = indexAt(Event->pos());
    if (!index.isValid()) return;
    RunGuarded(this, [&] {
        const std::unique_ptr<QMenu> menu = CellMenu(FWindow->Top() + index.row(), index.column());
        if (menu) menu->exec(Event->globalPos());
    });
}

void TDBGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
    // The view also moves its current cell when the window's rows change under it;
    // those moves are not the user's: the window stays and so does the dataset.
    if (FFollowing || FWindow->Changing()) {
        const QScopedValueRollback<bool> following(FFollowing, true);
        QTableView::currentChanged(Current, Previous);
        return;
    }
    QTableView::currentChanged(Current, Previous);
    if (!Current.isValid()) return;
    FColumn = Current.column();
    const int row = FWindow->Top() + Current.row();
    if (row == FCurrent) return;
    FCurrent = row;
    FModel->MoveToRow(row);
    // Posting on the way reloads the rows and follows the record left; the grid stays
    // on the row chosen, as the dataset does.
    FCurrent = row;
    SyncCurrent();
}

QModelIndex TDBGrid::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
    const int records = FModel->rowCount();
    const int columns = FWindow->columnCount();
    if (records == 0 || columns == 0) return {};
    int row = std::clamp(FCurrent, 0, records - 1);
    int column = std::clamp(FColumn, 0, columns - 1);
    const bool control = Modifiers.testFlag(Qt::ControlModifier);
    switch (Action) {
        case MoveUp: --row; break;
        case MoveDown: ++row; break;
        case MovePageUp: row -= FullRows(); break;
        case MovePageDown: row += FullRows(); break;
        case MoveLeft: --column; break;
        case MoveRight: ++column; break;
        case MoveHome:
            column = 0;
            if (control) row = 0;
            break;
        case MoveEnd:
            column = columns - 1;
            if (control) row = records - 1;
            break;
        case MoveNext:
            if (++column == columns) {
                column = 0;
                row = row + 1 == records ? 0 : row + 1;
            }
            break;
        case MovePrevious:
            if (--column < 0) {
                column = columns - 1;
                row = row == 0 ? records - 1 : row - 1;
            }
            break;
    }
    row = std::clamp(row, 0, records - 1);
    column = std::clamp(column, 0, columns - 1);
    // The window moves first; the view then makes the returned cell current, and the
    // dataset follows it there. Meanwhile the view's current cell stays where it was
    // (the view replaces it and its selection in one step), unless it is the returned
    // cell itself: then it is first put on its record (or none), or the view would see
    // no move.
    {
        const QScopedValueRollback<bool> moving(FMovingCursor, true);
        ScrollToRow(row);
    }
    const QModelIndex result = FWindow->index(FWindow->WindowRow(row), column);
    if (result == currentIndex()) SyncCurrent();
    return result;
}

void TDBGrid::scrollContentsBy(int Dx, int Dy) {
    QTableView::scrollContentsBy(Dx, 0);
    if (Dy != 0 && !FSyncing) ScrollWindowTo(verticalScrollBar()->value());
}

void TDBGrid::updateGeometries() {
    // While the window's rows are reset (a table opened or closed) the headers ask for
    // a layout as their columns change. The reset posts the view's layout anyway; it
    // runs once, when the view is next asked for a place (following the current
    // record) or at the next event loop, instead of once more here.
    if (FWindow->Resetting()) {
        scheduleDelayedItemsLayout();
        return;
    }
    {
        const QScopedValueRollback<bool> syncing(FSyncing, true);
        // The view sets the vertical scroll bar to the window's rows; the grid sets it
        // to the dataset's rows just after.
        const TScrollBarKeeper keeper(*verticalScrollBar());
        QTableView::updateGeometries();
    }
    if (FFitting)
        SyncScrollBar();
    else
        Refit();
}

void TDBGrid::HeaderDataChanged(Qt::Orientation Orientation) {
    const bool rowNumbers = Orientation == Qt::Vertical;
    if (!rowNumbers || !FRowHeader->isHidden()) {
        scheduleDelayedItemsLayout();
        FRowHeader->ScheduleLayout();
    }
    // The column header shows no row numbers.
    if (!rowNumbers) FColumnHeader->ScheduleLayout();
}

void TDBGrid::ModelReset() {
    // Other columns, perhaps fewer: the current cell starts in the first again.
    FCurrent = -1;
    FColumn = 0;
    Refit();
    FollowDataSet(FModel->ActiveRow());
    SyncSortIndicator();
}

void TDBGrid::FollowDataSet(int Row) {
    if (Row < 0 || Row >= FModel->rowCount()) return;
    if (Row != FCurrent) {
        FCurrent = Row;
        ScrollToRow(Row);
    }
    SyncCurrent();
}

}  // namespace converter
