#pragma once
// Helpers of the disk engine tests: whole-file bytes, a database made by the page
// manager, and a clock that records every pause of a wait.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/storage/pages/QRDDiskEngine.h"

namespace disk_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
    if (offset >= bytes.size()) return {};
    const size_t end = std::min(bytes.size(), offset + count);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

inline void PutInt32(Bytes& bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

inline int32_t GetInt32(const Bytes& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

inline qrd::TQRDLockParams DefaultLockParams() { return qrd::TQRDLockParams{1000, 1}; }

// A plain database of 4096-byte pages made and closed by a page manager.
inline void MakeDatabase(const std::string& path, uint16_t extentPageCount = 8, uint32_t maxSessionCount = 100000) {
    qrd::TQRDDiskPageManager manager(DefaultLockParams());
    manager.CreateAndOpenDatabase(path, u"", maxSessionCount, 4096, extentPageCount, true);
    manager.CloseDatabase();
}

inline std::unique_ptr<qrd::TQRDDiskPageManager> OpenDatabase(const std::string& path, bool exclusive = true,
                                                              const std::string& password = "") {
    auto manager = std::make_unique<qrd::TQRDDiskPageManager>(DefaultLockParams());
    manager->CryptoInfo().SetPassword(password);
    bool readOnly = false;
    manager->OpenDatabase(path, u"", readOnly, exclusive, false);
    return manager;
}

// Every pause lands here and moves the time on by its length; a hook may act after a
// given number of pauses.
class RecordingClock : public platform::Clock {
public:
    explicit RecordingClock(uint32_t start) : FNow(start) {}
    uint32_t Ticks() override { return FNow.load(); }
    void Sleep(uint32_t milliseconds) override {
        Pauses.push_back(milliseconds);
        FNow += milliseconds;
        if (Hook && Pauses.size() == HookAfter) Hook();
    }

    std::vector<uint32_t> Pauses;
    size_t HookAfter = 0;
    std::function<void()> Hook;

private:
    std::atomic<uint32_t> FNow;
};

}  // namespace disk_test
