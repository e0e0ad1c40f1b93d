#pragma once
// The answers of the aggregate benchmarks of both engines: a number or a text, a
// GROUP_CONCAT list kept sorted (the engines' orders differ), and the agreement of two
// answers (floating results within a relative 1e-9).

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#ifdef QRD_BENCH_SQLITE
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#endif

namespace bench {

struct Answer {
    bool null = false;
    bool number = false;
    double value = 0;
    std::string text;
};

using Answers = std::vector<Answer>;

inline Answer NullAnswer() { return {true, false, 0, {}}; }

inline Answer Number(double v) { return {false, true, v, {}}; }

// A text answer; with List the comma-separated items sorted.
inline Answer Text(std::string t, bool List) {
    if (List) {
        std::vector<std::string> items;
        size_t start = 0;
        for (;;) {
            const size_t end = t.find(',', start);
            items.push_back(t.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        std::sort(items.begin(), items.end());
        t.clear();
        for (const auto& item : items) t += item + ",";
    }
    return {false, false, 0, t};
}

// The text answers read as lists, their items sorted: done after the timed loop, so
// that the sides are timed producing their answers, not sorting them.
inline void SortLists(Answers& a) {
    for (Answer& x : a)
        if (!x.null && !x.number) x = Text(x.text, true);
}

inline bool Agree(const Answer& a, const Answer& b) {
    if (a.null || b.null) return a.null == b.null;
    if (a.number != b.number) return false;
    if (!a.number) return a.text == b.text;
    const double scale = std::max(std::fabs(a.value), std::fabs(b.value));
    return std::fabs(a.value - b.value) <= 1e-9 * std::max(scale, 1e-300);
}

inline bool AllAgree(const Answers& a, const Answers& b) {
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i) same = Agree(a[i], b[i]);
    return same;
}

#ifdef QRD_BENCH_SQLITE
// Runs the statement to its first row, reads the row as answers (texts as they are) and
// resets the statement.
inline Answers StepAnswers(sqlite3_stmt* Statement) {
    Answers answers;
    sqlite3_step(Statement);
    for (int i = 0; i < sqlite3_column_count(Statement); ++i) {
        const int type = sqlite3_column_type(Statement, i);
        if (type == SQLITE_NULL) answers.push_back(NullAnswer());
        else if (type == SQLITE_TEXT)
            answers.push_back(Text(reinterpret_cast<const char*>(sqlite3_column_text(Statement, i)), false));
        else answers.push_back(Number(sqlite3_column_double(Statement, i)));
    }
    sqlite3_reset(Statement);
    return answers;
}

// Times the statement's run to its row; the answers of the last run, lists sorted.
inline Answers TimeStatement(benchmark::State& State, sqlite3* Db, const char* Sql, bool List) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr);
    Answers answers;
    for (auto _ : State) answers = StepAnswers(statement);
    sqlite3_finalize(statement);
    if (List) SortLists(answers);
    return answers;
}
#endif

}  // namespace bench
