#pragma once
// The key-order fixture of the grid's tests: table Keys with ID (primary index
// PK_Keys), Name (index IX_Name) and Note (no index), its records inserted in a fixed
// shuffled order of IDs, in a database of either format; and table components of
// both engines that count how often the record number is read and set.

#include <QHeaderView>
#include <QLabel>
#include <algorithm>
#include <numeric>
#include <random>

#include "tests/converter/window/WindowFixture.h"

namespace converter_test {

// A table component that counts its record-number reads and jumps.
template <class TBase>
class TCountingTable : public TBase {
public:
    using TBase::TBase;
    int RecNoReads = 0;
    int RecNoSets = 0;
    void SetRecNo(int64_t Value) override {
        ++RecNoSets;
        TBase::SetRecNo(Value);
    }

protected:
    int64_t GetRecNo() override {
        ++RecNoReads;
        return TBase::GetRecNo();
    }
};

class KeysWindowTest : public MainWindowTest, public testing::WithParamInterface<int> {
protected:
    static constexpr int Records = 5000;

    // The IDs in the order they were inserted.
    static const std::vector<int>& ShuffledIds() {
        static const std::vector<int> ids = [] {
            std::vector<int> made(Records);
            std::iota(made.begin(), made.end(), 1);
            std::shuffle(made.begin(), made.end(), std::mt19937(74));
            return made;
        }();
        return ids;
    }
    // Name orders the records differently from ID: a permutation of 0..Records-1.
    static int NameNumber(int Id) { return static_cast<int>((static_cast<int64_t>(Id) * 3001) % Records); }
    static QString NameOf(int Id) { return QStringLiteral("N%1").arg(NameNumber(Id), 5, 10, QLatin1Char('0')); }

    static void Fill(platform::TDataSet& Table, int Row) {
        const int id = ShuffledIds()[static_cast<size_t>(Row)];
        Table.FieldByName(u"ID")->SetAsInteger(id);
        Table.FieldByName(u"Name")->SetAsString(NameOf(id).toStdU16String());
        Table.FieldByName(u"Note")->SetAsString(u"note " + platform::Utf8ToWide(std::to_string(id)));
    }
    static std::vector<TTableField> KeysFields() {
        return {{"ID", qr4::aftInteger}, {"Name", qr4::aftString, 20}, {"Note", qr4::aftString, 20}};
    }

    bool Older() const { return GetParam() == 4; }
    const char* FileEdit() const { return Older() ? "eDB4File" : "eDB5File"; }
    const char* OpenButton() const { return Older() ? "bn4OpenClose" : "bn5BetaOpenClose"; }
    const char* TableList() const { return Older() ? "lb4Tables" : "lb5Tables"; }
    const char* GridName() const { return Older() ? "DBGrid1" : "DBGrid2"; }
    const char* CaptionName() const { return Older() ? "lGrid1Caption" : "lGrid2Caption"; }

    // Makes the Keys database of the pane's format, puts counting table components into
    // the core and shows Keys in the pane.
    void OpenKeys() {
        Path = PathOf(Older() ? "keys.qdb" : "keys_6.qdb");
        const auto define = [](auto& T) {
            T.IndexDefs().Add(u"PK_Keys", u"ID", platform::TIndexOptions{platform::ixPrimary});
            T.IndexDefs().Add(u"IX_Name", u"Name", platform::TIndexOptions{});
        };
        if (Older())
            MakeOlder(Path, [&](qr4::TQR4Database& Db) { AddTable4(Db, "Keys", KeysFields(), Records, Fill, define); });
        else
            MakeCurrent(Path, [&](qrd::TQRDDatabase& Db) { AddTable5(Db, "Keys", KeysFields(), Records, Fill, define); });
        UseCountingTables();
        Type(FileEdit(), Path);
        Click(OpenButton());
        ClickItem(TableList(), 0);
        Settle();
    }
    void UseCountingTables() {
        Window->SetForm(nullptr);
        auto older = std::make_unique<TCountingTable<qr4::TQR4Table>>(nullptr);
        older->SetDatabaseName("QRD4");
        older->SetExclusive(true);
        older->AfterOpen = Form->QRD4Table->AfterOpen;
        older->AfterClose = Form->QRD4Table->AfterClose;
        Counting4 = older.get();
        Form->QRD4Table = std::move(older);
        auto current = std::make_unique<TCountingTable<qrd::TQRDTable>>(nullptr);
        current->SetDatabaseName("QRD5");
        current->SetExclusive(true);
        current->AfterOpen = Form->QRD5Table->AfterOpen;
        current->AfterClose = Form->QRD5Table->AfterClose;
        current->OnProgress = Form->QRD5Table->OnProgress;
        Counting5 = current.get();
        Form->QRD5Table = std::move(current);
        Window->SetForm(Form.get());
    }
    int RecNoReads() const { return Older() ? Counting4->RecNoReads : Counting5->RecNoReads; }
    int RecNoSets() const { return Older() ? Counting4->RecNoSets : Counting5->RecNoSets; }
    void ResetCounts() {
        Counting4->RecNoReads = Counting4->RecNoSets = 0;
        Counting5->RecNoReads = Counting5->RecNoSets = 0;
    }

    converter::TDBGrid& Grid() const { return Find<converter::TDBGrid>(GridName()); }
    QString Caption() const { return Find<QLabel>(CaptionName()).text(); }
    // Draws the grid, as the screen would (the rows shown are read then).
    void Settle() const {
        QCoreApplication::processEvents();
        (void)Grid().viewport()->grab();
    }
    int Column(const QString& Name) const {
        for (int i = 0; i < Grid().Model().columnCount(); ++i)
            if (Grid().Model().headerData(i, Qt::Horizontal).toString() == Name) return i;
        return -1;
    }
    QString Cell(int Row, const QString& Field) const {
        const auto& model = Grid().Model();
        return model.data(model.index(Row, Column(Field))).toString();
    }
    // The rows wholly on the screen.
    std::pair<int, int> ShownRows() const {
        const int top = Grid().TopRow();
        const int bottom = Grid().RowAt(Grid().viewport()->height() - Grid().rowHeight(0));
        return {top, bottom < 0 ? Grid().Model().rowCount() - 1 : bottom};
    }
    void Key(int KeyCode, Qt::KeyboardModifiers Modifiers = {}, int Times = 1) const {
        for (int i = 0; i < Times; ++i) QTest::keyClick(&Grid(), static_cast<Qt::Key>(KeyCode), Modifiers);
        Settle();
    }
    void ClickHeader(int Section) const {
        QHeaderView& header = *Grid().horizontalHeader();
        const QPoint at(header.sectionViewportPosition(Section) + header.sectionSize(Section) / 2, header.height() / 2);
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at);
        Settle();
    }

    std::string Path;
    TCountingTable<qr4::TQR4Table>* Counting4 = nullptr;
    TCountingTable<qrd::TQRDTable>* Counting5 = nullptr;
};

}  // namespace converter_test
