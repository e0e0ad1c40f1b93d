// The converter window's grid over one table of N records beside SQLite (the table of
// ConvertBenchData.h, in the older format, format:4, or the current one, format:5,
// opened in its own order with no index named, as the window opens a table):
// - BM_Grid_FirstScreen: the table component opens on the data source of a TDBGrid
//   that shows ScreenRows rows, and the grid's first screen is produced: the rows the
//   viewport shows are fetched as the grid's paint does (TDataSetModel::Prefetch) and
//   every cell's display text is taken from the model;
// - BM_Grid_LastScreen: on the open table showing its first screen, Ctrl+End moves the
//   grid to the last row (the dataset follows) and the screen there is produced;
// - BM_Grid_PeakMemory: one pass of opening the database, the table, the first screen,
//   the last screen and the first again, for the peak resident memory (VmHWM after
//   writing "5" to /proc/self/clear_refs just before it) and its growth over the
//   resident size at that reset;
// - BM_GridKeyOrder_FirstScreen, BM_GridKeyOrder_LastScreen, BM_GridKeyOrder_MiddleJump:
//   the same table shown in key order (IndexName "PK_T", as a list click now opens a
//   table): open and first screen; Ctrl+End and the last screen; a jump of the scroll
//   bar to the middle row and the screen there. QRD_BENCH_GRID_KEYED_RECORDS sets
//   their record counts (default "1000000");
// - BM_SQLite_Screen: SELECT * FROM t ORDER BY id LIMIT 40 (first:1) or ORDER BY id DESC
//   LIMIT 40 (first:0) through a statement prepared once, every value turned into text.
// The grid's database stays open across iterations, as SQLite's connection does; the
// table is closed outside the timing. Times are the measured steps only: manual time,
// the thread's CPU time of each step. Run one format and count per process
// (--benchmark_filter) for peaks that owe nothing to the runs before.
// QRD_BENCH_GRID_RECORDS sets the record counts as a comma list (default
// "10000,1000000"). The program runs without a display: QT_QPA_PLATFORM is "offscreen"
// unless the environment names another platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/converter/ConvertBenchData.h"
#include "converter/window/DBGrid.h"
#include "platform/db/DataSource.h"

namespace converter {
namespace {

using namespace bench_data;

constexpr int ScreenRows = 40;
constexpr int Columns = 4;

std::vector<int64_t> GridRecordCounts() { return RecordCounts("QRD_BENCH_GRID_RECORDS", "10000,1000000"); }

void GridArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"format", "records"});
    for (const int64_t n : GridRecordCounts())
        for (const int64_t format : {4, 5}) B->Args({format, n});
}

void KeyedArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"format", "records"});
    for (const int64_t n : RecordCounts("QRD_BENCH_GRID_KEYED_RECORDS", "1000000"))
        for (const int64_t format : {4, 5}) B->Args({format, n});
}

// The calling thread's CPU time in seconds (user and system). Every measured step runs
// in this thread, and the shared machine's load, which makes the wall clock
// meaningless for steps of microseconds, does not count in it.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The table's database open in one engine, its table component (not yet open; in the
// table's own order, as the window opens it) on a data source bound to a grid that
// shows ScreenRows rows, as a pane of the window holds them. The IDs of the first and
// the last ScreenRows records are read through the table once, for checking screens.
class TGridPane {
public:
    TGridPane(bool Older, int64_t Records, bool Keyed = false) {
        StartEngines();
        const std::string& path = Source(Older, Records);
        const std::string name = "GRID" + std::to_string(Older ? 4 : 5);
        if (Older) {
            FDb4 = std::make_unique<qr4::TQR4Database>(nullptr);
            FDb4->SetDatabaseName(name);
            FDb4->SetDatabaseFileName(platform::Utf8ToWide(path));
            FDb4->Open();
            auto table = std::make_unique<qr4::TQR4Table>(nullptr);
            table->SetDatabaseName(name);
            table->SetTableName("T");
            if (Keyed) table->SetIndexName("PK_T");
            FTable = std::move(table);
        } else {
            FDb5 = std::make_unique<qrd::TQRDDatabase>(nullptr);
            FDb5->SetDatabaseName(name);
            FDb5->SetDatabaseFileName(platform::Utf8ToWide(path));
            FDb5->Open();
            auto table = std::make_unique<qrd::TQRDTable>(nullptr);
            table->SetDatabaseName(name);
            table->SetTableName(u"T");
            if (Keyed) table->SetIndexName(u"PK_T");
            FTable = std::move(table);
        }
        FirstIds = EndIds(false);
        LastIds = EndIds(true);
        FSource.SetDataSet(FTable.get());
        FGrid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FGrid.SetDataSource(&FSource);
        FGrid.show();
        // Sized with the column header as an open table has it (without columns it has
        // no height), so that exactly ScreenRows whole rows show.
        FTable->Open();
        QCoreApplication::processEvents();
        FGrid.resize(800, 2 * FGrid.frameWidth() + FGrid.horizontalHeader()->height() +
                              ScreenRows * FGrid.verticalHeader()->defaultSectionSize());
        QCoreApplication::processEvents();
        FTable->Close();
        QCoreApplication::processEvents();
    }
    ~TGridPane() {
        if (FTable->Active()) FTable->Close();
    }
    TGridPane(const TGridPane&) = delete;
    TGridPane& operator=(const TGridPane&) = delete;

    platform::TDataSet& Table() { return *FTable; }
    TDBGrid& Grid() { return FGrid; }

    // The display texts of the rows the grid shows now, row by row, as its paint reads
    // them.
    std::vector<QString> Screen() {
        TDataSetModel& model = FGrid.Model();
        std::vector<QString> texts;
        const int first = FGrid.RowAt(0);
        if (first < 0) return texts;
        int last = FGrid.RowAt(FGrid.viewport()->height() - 1);
        if (last < 0) last = model.rowCount() - 1;
        model.Prefetch(first, last);
        texts.reserve(static_cast<size_t>((last - first + 1) * model.columnCount()));
        for (int row = first; row <= last; ++row)
            for (int column = 0; column < model.columnCount(); ++column)
                texts.push_back(model.data(model.index(row, column)).toString());
        return texts;
    }

    // Opens the table and lets the grid show its first screen, as a click on the table
    // list does.
    void OpenAndShow() {
        FTable->Open();
        (void)Screen();
        QCoreApplication::processEvents();
    }

    // Ctrl+End: the grid's current row becomes the last, and the view scrolls there.
    void JumpToEnd() {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QCoreApplication::sendEvent(&FGrid, &key);
    }
    void JumpToStart() {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
        QCoreApplication::sendEvent(&FGrid, &key);
    }

    // A jump of the scroll bar that puts Row at the top of the screen.
    void JumpTo(int Row) { FGrid.verticalScrollBar()->setValue(Row); }

    std::vector<QString> FirstIds, LastIds;

private:
    // The IDs of the first or last ScreenRows records, in the table's order.
    std::vector<QString> EndIds(bool AtEnd) {
        std::vector<QString> ids(ScreenRows);
        FTable->Open();
        if (AtEnd) FTable->Last();
        for (int i = 0; i < ScreenRows && !(AtEnd ? FTable->BOF() : FTable->Eof()); ++i) {
            ids[static_cast<size_t>(AtEnd ? ScreenRows - 1 - i : i)] =
                QString::fromStdU16String(FTable->Fields()[0]->AsString());
            if (AtEnd)
                FTable->Prior();
            else
                FTable->Next();
        }
        FTable->Close();
        return ids;
    }

    std::unique_ptr<qr4::TQR4Database> FDb4;
    std::unique_ptr<qrd::TQRDDatabase> FDb5;
    std::unique_ptr<platform::TDataSet> FTable;
    platform::TDataSource FSource{nullptr};
    TDBGrid FGrid;
};

// Why a screen does not show the records of Ids; empty when it does.
std::string ScreenFault(const std::vector<QString>& Texts, const std::vector<QString>& Ids) {
    if (Texts.size() != static_cast<size_t>(ScreenRows * Columns))
        return "the screen holds " + std::to_string(Texts.size()) + " cells";
    for (size_t row = 0; row < Ids.size(); ++row)
        if (Texts[row * Columns] != Ids[row])
            return "row " + std::to_string(row) + " shows ID " + Texts[row * Columns].toStdString() + ", not " +
                   Ids[row].toStdString();
    return {};
}

// Ends the run with an error unless Screen shows the records of Ids.
bool Shows(benchmark::State& State, const std::vector<QString>& Screen, const std::vector<QString>& Ids,
           const std::string& What) {
    const std::string fault = ScreenFault(Screen, Ids);
    if (!fault.empty()) State.SkipWithError((What + ": " + fault).c_str());
    return fault.empty();
}

void BM_Grid_FirstScreen(benchmark::State& State) {
    TGridPane pane(State.range(0) == 4, State.range(1));
    for (auto _ : State) {
        const double start = ThreadSeconds();
        pane.Table().Open();
        const std::vector<QString> screen = pane.Screen();
        State.SetIterationTime(ThreadSeconds() - start);
        pane.Table().Close();
        if (!Shows(State, screen, pane.FirstIds, "first screen")) break;
    }
}

// Ctrl+End and the last screen, in stored order or in the primary index's order.
void RunLastScreen(benchmark::State& State, bool KeyOrder) {
    TGridPane pane(State.range(0) == 4, State.range(1), KeyOrder);
    for (auto _ : State) {
        pane.OpenAndShow();
        const double start = ThreadSeconds();
        pane.JumpToEnd();
        const std::vector<QString> screen = pane.Screen();
        State.SetIterationTime(ThreadSeconds() - start);
        pane.Table().Close();
        if (!Shows(State, screen, pane.LastIds, "last screen")) break;
    }
}

void BM_Grid_LastScreen(benchmark::State& State) {
    RunLastScreen(State, false);
}

void BM_Grid_PeakMemory(benchmark::State& State) {
    const bool older = State.range(0) == 4;
    (void)Source(older, State.range(1));  // made before the measure
    TPeakMemory memory;
    for (auto _ : State) {
        memory.Start();
        const double start = ThreadSeconds();
        TGridPane pane(older, State.range(1));
        pane.OpenAndShow();
        pane.JumpToEnd();
        const std::vector<QString> last = pane.Screen();
        pane.JumpToStart();
        const std::vector<QString> first = pane.Screen();
        State.SetIterationTime(ThreadSeconds() - start);
        memory.Stop();
        if (!Shows(State, last, pane.LastIds, "last screen") || !Shows(State, first, pane.FirstIds, "first screen"))
            break;
    }
    State.counters["peak_rss_MiB"] = memory.Peak;
    State.counters["peak_growth_MiB"] = memory.Growth;
}

void BM_GridKeyOrder_FirstScreen(benchmark::State& State) {
    TGridPane pane(State.range(0) == 4, State.range(1), true);
    for (auto _ : State) {
        const double start = ThreadSeconds();
        pane.Table().Open();
        const std::vector<QString> screen = pane.Screen();
        State.SetIterationTime(ThreadSeconds() - start);
        pane.Table().Close();
        if (!Shows(State, screen, pane.FirstIds, "first screen")) break;
    }
}

void BM_GridKeyOrder_LastScreen(benchmark::State& State) {
    RunLastScreen(State, true);
}

void BM_GridKeyOrder_MiddleJump(benchmark::State& State) {
    TGridPane pane(State.range(0) == 4, State.range(1), true);
    const int middle = static_cast<int>(State.range(1) / 2);
    std::vector<QString> ids(ScreenRows);
    for (int i = 0; i < ScreenRows; ++i) ids[static_cast<size_t>(i)] = QString::number(middle + i + 1);
    for (auto _ : State) {
        pane.OpenAndShow();
        const double start = ThreadSeconds();
        pane.JumpTo(middle);
        const std::vector<QString> screen = pane.Screen();
        State.SetIterationTime(ThreadSeconds() - start);
        pane.Table().Close();
        if (!Shows(State, screen, ids, "middle screen")) break;
    }
}

BENCHMARK(BM_GridKeyOrder_FirstScreen)->Apply(KeyedArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridKeyOrder_LastScreen)->Apply(KeyedArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridKeyOrder_MiddleJump)->Apply(KeyedArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grid_FirstScreen)->Apply(GridArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grid_LastScreen)->Apply(GridArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grid_PeakMemory)->Apply(GridArgs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE

void SQLiteArgs(benchmark::internal::Benchmark* B) {
    B->ArgNames({"first", "records"});
    for (const int64_t n : GridRecordCounts())
        for (const int64_t first : {1, 0}) B->Args({first, n});
}

void BM_SQLite_Screen(benchmark::State& State) {
    const bool first = State.range(0) != 0;
    const int64_t records = State.range(1);
    bench::SQLitePeer db(SQLiteSource(records));
    sqlite3_stmt* query = db.Prepare(first ? "SELECT * FROM t ORDER BY id LIMIT 40"
                                           : "SELECT * FROM t ORDER BY id DESC LIMIT 40");
    for (auto _ : State) {
        const double start = ThreadSeconds();
        std::vector<std::string> texts;
        texts.reserve(ScreenRows * Columns);
        while (sqlite3_step(query) == SQLITE_ROW)
            for (int column = 0; column < Columns; ++column)
                texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, column)));
        sqlite3_reset(query);
        State.SetIterationTime(ThreadSeconds() - start);
        if (texts.size() != static_cast<size_t>(ScreenRows * Columns) ||
            texts[0] != std::to_string(first ? 1 : records)) {
            State.SkipWithError("the query did not give the expected screen");
            break;
        }
    }
    sqlite3_finalize(query);
}
BENCHMARK(BM_SQLite_Screen)->Apply(SQLiteArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);

#endif  // QRD_BENCH_SQLITE

}  // namespace
}  // namespace converter

// Widgets need their application object before the first benchmark runs.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
