#pragma once
// A grid and a navigator on one data source over a table of the current engine: ID
// Integer (primary index) and NAME String(20) = "N" + ID, IDs 1 to Rows (or fields and
// rows of the test's own, ID among them).

#include <memory>

#include "converter/window/DBGrid.h"
#include "converter/window/DBNavigator.h"
#include "converter/window/SlotGuard.h"
#include "platform/db/DataSource.h"
#include "tests/converter/core/ConverterFixture.h"

namespace converter_test {

class GridTest : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        SavedErrorBox = converter::ErrorBox();
        converter::ErrorBox() = [this](QWidget*, const QString& Text) { Boxes.push_back(Text); };
    }
    void TearDown() override {
        Navigator.reset();
        Grid.reset();
        Source.reset();
        Table.reset();
        Db.reset();
        converter::ErrorBox() = SavedErrorBox;
        ConverterTest::TearDown();
    }

    // Opens T of Rows records, its fields and rows IdName's unless given.
    void OpenTable(int Rows, const std::vector<TTableField>& Fields = IdName(), const TFill& Fill = FillIdName) {
        const std::string path = PathOf("grid.qdb");
        MakeCurrent(path, [&](qrd::TQRDDatabase& Made) {
            AddTable5(Made, "T", Fields, Rows, Fill, [](qrd::TQRDTable& T) {
                T.IndexDefs().Add(u"PK_T", u"ID", platform::TIndexOptions{platform::ixPrimary});
            });
        });
        Db = std::make_unique<qrd::TQRDDatabase>(nullptr);
        Db->SetDatabaseName("GRID");
        Db->SetDatabaseFileName(platform::Utf8ToWide(path));
        Db->Open();
        Table = std::make_unique<qrd::TQRDTable>(nullptr);
        Table->SetDatabaseName("GRID");
        Table->SetTableName(u"T");
        Table->SetIndexName(u"PK_T");
        Table->Open();
        Source = std::make_unique<platform::TDataSource>(nullptr);
        Source->SetDataSet(Table.get());
        Grid = std::make_unique<converter::TDBGrid>();
        Grid->resize(400, 300);
        Grid->SetDataSource(Source.get());
        Navigator = std::make_unique<converter::TDBNavigator>();
        Navigator->SetDataSource(Source.get());
        Grid->show();
    }

    converter::TDataSetModel& Model() const { return Grid->Model(); }
    QString Cell(int Row, int Column) const { return Model().data(Model().index(Row, Column)).toString(); }
    static QString Name(int Id) { return QStringLiteral("N%1").arg(Id); }

    std::unique_ptr<qrd::TQRDDatabase> Db;
    std::unique_ptr<qrd::TQRDTable> Table;
    std::unique_ptr<platform::TDataSource> Source;
    std::unique_ptr<converter::TDBGrid> Grid;
    std::unique_ptr<converter::TDBNavigator> Navigator;
    converter::TErrorBoxFn SavedErrorBox;
    QStringList Boxes;
};

}  // namespace converter_test
