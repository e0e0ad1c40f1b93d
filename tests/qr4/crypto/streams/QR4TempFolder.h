#pragma once
// A fresh temporary folder for one test: $TMPDIR points at it (and the compression
// unit's TempFolder is read again) while the test runs; removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qr4/crypto/streams/QR4Compression.h"

namespace qr4::test_support {

class ScopedTempFolder {
public:
    ScopedTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qr4strXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
        if (const char* old = ::getenv("TMPDIR")) FOld = old;
        ::setenv("TMPDIR", FPath.c_str(), 1);
        QR4CompressionStartUp();
    }
    ~ScopedTempFolder() {
        if (FOld)
            ::setenv("TMPDIR", FOld->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        QR4CompressionStartUp();
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }
    // The entries of the folder.
    size_t Count() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FPath)) ++n;
        return n;
    }

private:
    std::filesystem::path FPath;
    std::optional<std::string> FOld;
};

}  // namespace qr4::test_support
