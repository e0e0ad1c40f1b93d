#pragma once
// Test support of temporary tables: the memory manager's seams set for one test and put
// back, the encryption flag set for one test, and the bytes of a file.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4::temp_test {

// GetFreeMemorySize answers Figure until the scope ends; a refused allocation set
// inside the scope is removed with it.
class FreeMemoryScope {
public:
    explicit FreeMemoryScope(int64_t Figure) { MemoryManager->SetFreeMemoryFigure(Figure); }
    ~FreeMemoryScope() {
        MemoryManager->SetFreeMemoryFigure(-1);
        MemoryManager->RefuseAllocation(0);
    }
    FreeMemoryScope(const FreeMemoryScope&) = delete;
    FreeMemoryScope& operator=(const FreeMemoryScope&) = delete;
};

class EncryptionScope {
public:
    EncryptionScope() : FWas(EncryptionInUse.load()) { EncryptionInUse = true; }
    ~EncryptionScope() { EncryptionInUse = FWas; }
    EncryptionScope(const EncryptionScope&) = delete;
    EncryptionScope& operator=(const EncryptionScope&) = delete;

private:
    bool FWas;
};

inline std::filesystem::path PathOf(const std::u16string& FileName) {
    return std::filesystem::path(platform::WideToUtf8(FileName));
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when Haystack holds the Length bytes at Needle anywhere.
inline bool HoldsRun(const std::vector<uint8_t>& Haystack, const uint8_t* Needle, size_t Length) {
    const std::boyer_moore_horspool_searcher searcher(Needle, Needle + Length);
    return std::search(Haystack.begin(), Haystack.end(), searcher) != Haystack.end();
}

}  // namespace qr4::temp_test
