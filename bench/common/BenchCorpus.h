#pragma once
// Fixed-seed input data for the compression benchmarks, the same bytes in
// every program and every run:
//   kind 0  record-like text ("ID=<number>;<word>" lines, CR LF ended);
//   kind 1  random bytes, which no coder can shrink.

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

inline constexpr int CorpusText = 0;
inline constexpr int CorpusRandom = 1;

inline Bytes MakeCorpus(int kind, size_t size) {
    std::mt19937 engine(42);
    Bytes bytes;
    if (kind == CorpusText) {
        static const char* const kWords[] = {"alpha", "beta", "Customer", "Invoice", "London", "NULL"};
        std::string text;
        while (text.size() < size) {
            text += "ID=" + std::to_string(engine() % 100000) + ";" + kWords[engine() % 6] + "\r\n";
        }
        bytes.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    } else {
        bytes.resize(size);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(engine() >> 24);
    }
    return bytes;
}

// Made once per kind and size; the reference stays valid for the whole run.
inline const Bytes& Corpus(int kind, size_t size) {
    static std::map<std::pair<int, size_t>, Bytes> cache;
    auto found = cache.find({kind, size});
    if (found == cache.end()) found = cache.emplace(std::make_pair(kind, size), MakeCorpus(kind, size)).first;
    return found->second;
}

}  // namespace bench
