/*
 * Copies a field's value into a TViewedValue and shows that copy, so an open viewer does not
 * change when the data set moves on. ReadViewedValue chooses by field type which bytes to keep and
 * how they become text. The constructor fills the Text page from the text and the Hex page from a
 * model that reads the bytes in place. SaveAs writes the kept bytes in full, even when the pages
 * show only the first part.
 */
#include "converter/window/ValueViewer.h"

#include <QAbstractListModel>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <memory>

#include "converter/core/HexDump.h"
#include "converter/window/FileDialog.h"
#include "converter/window/QtText.h"
#include "converter/window/SlotGuard.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/os/Stream.h"
#include "platform/text/CodePage.h"

namespace converter {

namespace {

// The dump's lines, each made when the view asks for it.
class THexDumpModel : public QAbstractListModel {
public:
    // Keeps a span, not a copy: the vector must stay alive and unchanged for as long as the view
    // asks for lines.
    THexDumpModel(const std::vector<uint8_t>& Bytes, size_t Shown, QObject* Parent)
        : QAbstractListModel(Parent), FBytes(Bytes.data(), std::min(Shown, Bytes.size())) {}

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
        // A list has no nested rows, so a valid parent has none.
        return Parent.isValid() ? 0 : static_cast<int>(HexDumpLineCount(FBytes.size()));
    }
    QVariant data(const QModelIndex& Index, int Role) const override {
        if (!Index.isValid() || Role != Qt::DisplayRole) return {};
        return QString::fromLatin1(HexDumpLine(FBytes, static_cast<size_t>(Index.row())));
    }

private:
    std::span<const uint8_t> FBytes;
};

// Serves BLOBs that are not memos; memos are decoded by their field type without this UTF-8 test.
QString DecodeBytes(std::span<const uint8_t> Bytes) {
    if (IsUtf8Text(Bytes))
        return QString::fromUtf8(reinterpret_cast<const char*>(Bytes.data()), static_cast<qsizetype>(Bytes.size()));
    return WideToQString(
        platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())));
}

QString SizeText(const TViewedValue& Value) {
    const size_t size = Value.Bytes.size();
    QString text = QStringLiteral("%1 %2").arg(size).arg(size == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    if (Value.IsMemo) {
        // Counted in UCS-4 so that a surrogate pair is one character: an emoji outside the basic
        // plane takes two units in the QString but counts as 1.
        const qsizetype chars = Value.Text.toUcs4().size();
        text += QStringLiteral(", %1 %2").arg(chars).arg(chars == 1 ? QStringLiteral("character")
                                                                    : QStringLiteral("characters"));
    }
    return text;
}

}  // namespace

// Value is moved from here on, so the body reads FValue only.
TValueViewer::TValueViewer(QWidget* Parent, TViewedValue Value) : QDialog(Parent), FValue(std::move(Value)) {
    setObjectName(QStringLiteral("ValueViewer"));
    setWindowTitle(FValue.Title);
    auto* layout = new QVBoxLayout(this);
    auto* size = new QLabel(SizeText(FValue), this);
    size->setObjectName(QStringLiteral("lSize"));
    layout->addWidget(size);
    // A value of exactly 16,777,216 bytes is shown whole and gets no note.
    if (FValue.Bytes.size() > ShownLimit) {
        auto* cut = new QLabel(QStringLiteral("Showing the first %1 of %2 bytes").arg(ShownLimit).arg(FValue.Bytes.size()),
                               this);
        cut->setObjectName(QStringLiteral("lShown"));
        layout->addWidget(cut);
    }
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    FPages = new QTabWidget(this);
    FPages->setObjectName(QStringLiteral("tcPages"));
    auto* text = new QPlainTextEdit(FPages);
    text->setObjectName(QStringLiteral("mText"));
    text->setReadOnly(true);
    text->setPlainText(FValue.Text);
    FPages->addTab(text, QStringLiteral("Text"));
    auto* hex = new QListView(FPages);
    hex->setObjectName(QStringLiteral("lvHex"));
    // At the limit the dump has 16,777,216 / 16 = 1,048,576 lines. With uniform sizes the view
    // measures one of them instead of having the model make them all.
    hex->setUniformItemSizes(true);
    hex->setFont(fixed);
    // setModel does not take ownership, so the view is also made the model's parent. The model
    // refers to FValue.Bytes, not to the parameter.
    hex->setModel(new THexDumpModel(FValue.Bytes, ShownLimit, hex));
    FPages->addTab(hex, QStringLiteral("Hex"));
    // The indexes follow the order of the addTab calls above.
    FPages->setCurrentIndex(FValue.OpensOnText ? 0 : 1);
    layout->addWidget(FPages, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(QStringLiteral("Save As\u2026"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("bnSaveAs"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise open the save dialog.
    save->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("bnClose"));
    connect(save, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { SaveAs(); }); });
    // The Close button has the reject role, so its click arrives here as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 480);
}

// A cancelled or absent file dialog gives false without a message; an existing file is
// overwritten.
bool TValueViewer::SaveAs() {
    std::string name;
    if (!SaveFileDialog() || !SaveFileDialog()(this, "Save value", name)) return false;
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(FValue.Bytes.data()), static_cast<std::streamsize>(FValue.Bytes.size()));
    // Closing flushes the buffer, so a write that fails only then, for example on a full disk, is
    // still seen by the check below.
    if (file) file.close();
    if (!file) {
        if (ErrorBox()) ErrorBox()(this, QStringLiteral("Cannot write the file %1").arg(QString::fromStdString(name)));
        return false;
    }
    return true;
}

TViewedValue ReadViewedValue(const QString& Table, int Row, platform::TField& Field) {
    TViewedValue value;
    // Row 0 is titled "row 1".
    value.Title = QStringLiteral("%1.%2, row %3").arg(Table, WideToQString(Field.FieldName())).arg(Row + 1);
    const platform::TFieldType type = Field.DataType();
    // A NULL memo still counts as a memo, so its size line reads "0 bytes, 0 characters".
    if (Field.IsNull()) {
        value.IsMemo = type == platform::ftMemo || type == platform::ftFmtMemo || type == platform::ftWideMemo;
        return value;
    }
    if (Field.IsBlob()) {
        const std::unique_ptr<platform::TStream> stream =
            Field.DataSet()->CreateBlobStream(&Field, platform::bmRead);
        // A negative size is taken as 0.
        value.Bytes.resize(static_cast<size_t>(std::max<int64_t>(stream->Size(), 0)));
        size_t read = 0;
        // Read may return less than asked for, so it is repeated from where it stopped. If the
        // stream ends early, the resize below drops the unread tail.
        while (read < value.Bytes.size()) {
            const int64_t got = stream->Read(value.Bytes.data() + read, static_cast<int64_t>(value.Bytes.size() - read));
            if (got <= 0) break;
            read += static_cast<size_t>(got);
        }
        value.Bytes.resize(read);
        // Only this part is decoded to text; Bytes keeps the rest for SaveAs.
        const std::span<const uint8_t> shown(value.Bytes.data(), std::min(read, TValueViewer::ShownLimit));
        if (type == platform::ftWideMemo) {
            value.IsMemo = true;
            // The length is in UTF-16 units, so an odd last byte is left out: 5 bytes give 2
            // units.
            value.Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(shown.data()),
                                            static_cast<qsizetype>(shown.size() / 2));
        } else if (type == platform::ftMemo || type == platform::ftFmtMemo) {
            value.IsMemo = true;
            value.Text = WideToQString(
                platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size())));
        } else {
            // Bytes that are not UTF-8 text open on the Hex page, though the Text page is filled
            // as well.
            value.OpensOnText = IsUtf8Text(shown);
            value.Text = DecodeBytes(shown);
        }
        return value;
    }
    if (type == platform::ftBytes || type == platform::ftVarBytes) {
        // The type test above is what permits this cast. The Text page shows the bytes as
        // hexadecimal digits.
        value.Bytes = static_cast<platform::TBytesField&>(Field).AsBytes();
        value.Text = QString::fromStdString(BytesToHex(value.Bytes));
        value.OpensOnText = false;
        return value;
    }
    value.Text = WideToQString(Field.AsString());
    // These fields have no raw bytes here, so the Hex page, the size and the saved file use the
    // UTF-8 form of the text: "é" becomes C3 A9, 2 bytes.
    const QByteArray utf8 = value.Text.toUtf8();
    value.Bytes.assign(utf8.begin(), utf8.end());
    return value;
}

TValueViewer* OpenValueViewer(QWidget* Parent, const QString& Table, int Row, platform::TField& Field) {
    auto* viewer = new TValueViewer(Parent, ReadViewedValue(Table, Row, Field));
    // Closing by Escape or the Close button also deletes the viewer, since QDialog's done honors
    // this attribute. The returned pointer is valid only until then.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
    // The viewer takes the keyboard at once, so that Escape closes it without a click
    // into it first.
    viewer->raise();
    viewer->activateWindow();
    // The name must match the one set in the constructor; otherwise the page does not get the
    // focus.
    if (auto* pages = viewer->findChild<QTabWidget*>(QStringLiteral("tcPages")); pages && pages->currentWidget())
        pages->currentWidget()->setFocus(Qt::ActiveWindowFocusReason);
    return viewer;
}

}  // namespace converter
