// The value viewer: a read-only dialog over one field's value of the current record.
//
// Its "Text" page shows a memo's text, or a BLOB's bytes as UTF-8 when they are valid
// UTF-8 without NUL bytes and as Windows-1252 otherwise; its "Hex" page shows the
// bytes as a hexadecimal dump, one line per sixteen bytes, made only for the lines on
// the screen. A value over ShownLimit bytes shows its first ShownLimit bytes; "Save
// As…" writes the whole value (a memo's stored bytes).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

class QLabel;
class QListView;
class QPlainTextEdit;
class QTabWidget;

namespace platform {
class TField;
}

namespace converter {

// What the viewer shows: the value's bytes and how they are text.
struct TViewedValue {
    QString Title;
    std::vector<uint8_t> Bytes;
    // The text page's text; its characters are counted for a memo.
    QString Text;
    bool IsMemo = false;
    // The viewer opens on its Text page (else on Hex).
    bool OpensOnText = true;
};

class TValueViewer : public QDialog {
    Q_OBJECT

public:
    // The most bytes shown.
    static constexpr size_t ShownLimit = 16u * 1024 * 1024;

    TValueViewer(QWidget* Parent, TViewedValue Value);

    const TViewedValue& Value() const { return FValue; }
    // Asks for a file name through SaveFileDialog() and writes the value's bytes there;
    // an error goes to the error box. True when written.
    bool SaveAs();

private:
    TViewedValue FValue;
    QTabWidget* FPages;
};

// The value of Field of the current record, as the viewer shows it, titled
// "<table>.<field>, row <n>" (Row counted from 0).
TViewedValue ReadViewedValue(const QString& Table, int Row, platform::TField& Field);
// Opens a viewer on it, not modal, deleted when closed.
TValueViewer* OpenValueViewer(QWidget* Parent, const QString& Table, int Row, platform::TField& Field);

}  // namespace converter
