// How the current engine's statement preparation grows with the statement's length: one
// statement per row, prepared, opened, read and closed per iteration over a one-row table.
//   RepeatedNames/N   SELECT x, x, ..., x FROM one   (N result columns of one name, each
//                     named anew in the result: x, one_x, one_x_1, ...)
//   SumTerms/N        SELECT 1 + 1 + ... + 1 FROM one   (N terms)
//   ConcatParts/N     SELECT 'a' || 'b' || ... FROM one   (N parts)
// Each family runs at three sizes doubling from one to the next; the time should grow at
// most linearly (t(2N) / t(N) about 2). Run the Release build, pinned to one core.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/platform/os/TempFolder.h"

namespace {

class World {
public:
    static World& Get() {
        static World world;
        return world;
    }

private:
    World() {
        qrd::StartUpQuery();
        Database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        Database->SetDatabaseName("QPARSE");
        Database->SetDatabaseFileNameAnsi(Folder / "parse.qrd");
        Database->CreateDatabase();
        Database->Open();
        for (const char16_t* text : {u"CREATE TABLE one (x INTEGER)", u"INSERT INTO one (x) VALUES (1)"}) {
            qrd::TQRDQuery query(nullptr);
            query.SetDatabaseName("QPARSE");
            query.SQL()->SetText(text);
            query.ExecSQL();
        }
    }

    platform_test::TempFolder Folder;
    std::unique_ptr<qrd::TQRDDatabase> Database;
};

void RunStatement(benchmark::State& State, const std::u16string& Text) {
    World::Get();
    for (auto _ : State) {
        qrd::TQRDQuery query(nullptr);
        query.SetDatabaseName("QPARSE");
        query.SQL()->SetText(Text);
        query.Open();
        benchmark::DoNotOptimize(query.RecordCount());
        query.Close();
    }
}

void RepeatedNames(benchmark::State& State) {
    std::u16string text = u"SELECT x";
    for (int64_t i = 1; i < State.range(0); ++i) text += u", x";
    RunStatement(State, text + u" FROM one");
}

void SumTerms(benchmark::State& State) {
    std::u16string text = u"SELECT 1";
    for (int64_t i = 1; i < State.range(0); ++i) text += u" + 1";
    RunStatement(State, text + u" FROM one");
}

void ConcatParts(benchmark::State& State) {
    std::u16string text = u"SELECT 'a'";
    for (int64_t i = 1; i < State.range(0); ++i) text += u" || 'b'";
    RunStatement(State, text + u" FROM one");
}

}  // namespace

BENCHMARK(RepeatedNames)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(SumTerms)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConcatParts)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
