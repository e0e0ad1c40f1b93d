#pragma once
// Temporary files: created with mkstemp in $TMPDIR (else /tmp), named "QRD…",
// mode 0600, and removed when their owner releases them.

#include <string>

#include "platform/os/File.h"

namespace platform {

class TempFile {
public:
    TempFile() = default;
    ~TempFile();  // releases without raising
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates a new, empty temporary file open for reading and writing;
    // raises platform::EOSError on failure.
    static TempFile Create();
    // The folder temporary files go to: $TMPDIR when set and not empty, else /tmp.
    static std::string Folder();

    bool IsOpen() const { return FFile.IsOpen(); }
    int Descriptor() const { return FFile.Descriptor(); }
    const std::string& Path() const { return FFile.Path(); }
    File& GetFile() { return FFile; }

    // Closes and removes the file; nothing when already released.
    void Release() noexcept;

private:
    File FFile;
};

}  // namespace platform
