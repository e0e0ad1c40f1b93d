/*
 * Moves blocks between memory and streams, turning a short transfer or a failed seek into an
 * engine error, and supplies algorithm-name lookup, file-existence tests and temporary files.
 * Temporary names depend on TempFolder: QR4CompressionStartUp fills it, GetTemporaryFileName
 * builds on it and throws while it is empty, and QR4CompressionShutDown empties it again.
 */
#include "qr4/foundation/QR4Compression.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/File.h"
#include "platform/os/TempFile.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int32_t MsgCannotWrite = 64387;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int32_t MsgCannotSetPosition = 64415;

}  // namespace

// The position is taken before the write, so the error tells where the block began, not where a
// short write stopped.
void WriteBufferToStream(const void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t written = Stream.Write(Buffer, Size);
    if (written != Size)
        RaiseQR4Error(ErrorCode, MsgCannotWrite, {position, Stream.Size(), Size, written});
}

void ReadBufferFromStream(void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t read = Stream.Read(Buffer, Size);
    if (read != Size) RaiseQR4Error(ErrorCode, MsgCannotRead, {position, Stream.Size(), Size, read});
}

void SetStreamPosition(platform::TStream& Stream, int64_t Position, int32_t ErrorCode) {
    const int64_t old = Stream.Position();
    // Success is judged by reading the position back; the old one is kept for the message.
    Stream.SetPosition(Position);
    if (Stream.Position() != Position)
        RaiseQR4Error(ErrorCode, MsgCannotSetPosition, {Position, old, Stream.Size()});
}

// ---- Algorithm names, files and temporary names ----

std::u16string TempFolder;

TQR4CompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    const std::string upper = platform::UpperCaseAnsi(Name);
    // The table is compared as it stands with the upper-cased name, so its entries have to be
    // upper case to be found. An unknown name gives qcaNone, not an error.
    for (size_t i = 0; i < CompressionAlgorithmNames.size(); ++i)
        if (CompressionAlgorithmNames[i] == upper) return static_cast<TQR4CompressionAlgorithm>(i);
    return qcaNone;
}

std::string CompressionAlgorithmToStr(TQR4CompressionAlgorithm Algorithm) {
    const auto index = static_cast<size_t>(Algorithm);
    if (index >= CompressionAlgorithmNames.size()) return std::string();
    return std::string(CompressionAlgorithmNames[index]);
}

bool AnsiFileExists(const char* FileName) {
    if (FileName == nullptr || *FileName == '\0') return false;
    return platform::FileExists(FileName);
}

bool WideFileExists(const char16_t* FileName) {
    if (FileName == nullptr || *FileName == u'\0') return false;
    return platform::FileExists(platform::WideToUtf8(FileName));
}

bool FileExistsEx(const std::string& FileName, const std::u16string& UnicodeFileName) {
    // A non-empty Unicode name decides alone; the ANSI name is not tried when that file is
    // missing.
    if (!UnicodeFileName.empty()) return WideFileExists(UnicodeFileName.c_str());
    if (!FileName.empty()) return AnsiFileExists(FileName.c_str());
    return false;
}

void GetTemporaryFileName(std::u16string& FileName) {
    FileName.clear();
    if (TempFolder.empty()) throw platform::EOSError(ENOENT, "create temporary file: no temporary folder");
    std::string pattern = platform::WideToUtf8(TempFolder) + "QRDXXXXXX";
    // mkstemp replaces the six X in place and creates the file, so the name is already taken on
    // disk when the caller gets it.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw platform::EOSError(error, "create temporary file " + pattern);
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    FileName = platform::Utf8ToWide(pattern);
}

void QR4CompressionStartUp() {
    std::string folder = platform::TempFile::Folder();
    // GetTemporaryFileName appends its pattern directly, so /tmp has to become /tmp/ here.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    TempFolder = platform::Utf8ToWide(folder);
}

void QR4CompressionShutDown() { TempFolder.clear(); }

}  // namespace qr4
