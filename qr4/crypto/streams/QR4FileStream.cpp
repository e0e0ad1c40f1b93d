// The file stream of the older engine.

#include <cerrno>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {

namespace {

// "Cannot create file. FileName = %s"
constexpr int32_t MsgCannotCreateFile = 64394;
// "Cannot open file. FileName = %s, Mode = %d"
constexpr int32_t MsgCannotOpenFile = 64395;

// Both the length of the zero buffer and the step of the loop in ZeroFill, so a write never reads
// past the buffer.
constexpr int64_t kZeroFillPiece = 4096;

// What a mode word asks for. Valid false only marks a refused mode; OpenFile does the raising, so
// a bad mode and a failed open give the same error.
struct OpenRequest {
    bool Valid = true;
    platform::FileAccess Access = platform::FileAccess::Read;
    platform::FileShare Share = platform::FileShare::None;
};

// The ANSI-name constructor: the platform's mode table.
OpenRequest AnsiOpenRequest(uint16_t mode) {
    OpenRequest r;
    // Only bits 0-1 and 4-7 may be set. QR4ModeCreate fails this test too, which does no harm
    // because OpenFile handles creation before it looks at Valid.
    if ((mode & 0xFF0C) != 0) return OpenRequest{false};
    switch (mode & 0x0003) {
        case 0: r.Access = platform::FileAccess::Read; break;
        case 1: r.Access = platform::FileAccess::Write; break;
        case 2: r.Access = platform::FileAccess::ReadWrite; break;
        default: return OpenRequest{false};
    }
    // The mode says what is denied, FileShare what is left to others: $22 opens for read and write
    // and lets others read. $50 and above are refused.
    switch (mode & 0x00F0) {
        case 0x00:
        case 0x10: r.Share = platform::FileShare::None; break;
        case 0x20: r.Share = platform::FileShare::Read; break;
        case 0x30: r.Share = platform::FileShare::Write; break;
        case 0x40: r.Share = platform::FileShare::ReadWrite; break;
        default: return OpenRequest{false};
    }
    return r;
}

// The wide-name constructor: bit by bit, so $30 shares nothing and $FF00 shares all.
OpenRequest WideOpenRequest(uint16_t mode) {
    OpenRequest r;
    // No mode is refused here. Bit 1 wins over bit 0, so access value 3 means read and write,
    // while the ANSI table rejects it.
    if (mode == QR4ModeCreate || (mode & 0x0002) != 0)
        r.Access = platform::FileAccess::ReadWrite;
    else if ((mode & 0x0001) != 0)
        r.Access = platform::FileAccess::Write;
    else
        r.Access = platform::FileAccess::Read;
    // Bit $10 is tested first, which is why $30 is exclusive. With neither bit set everything is
    // shared, so a mode without share bits differs from the ANSI table, where it shares nothing.
    if ((mode & 0x0010) != 0)
        r.Share = platform::FileShare::None;
    else if ((mode & 0x0020) != 0)
        r.Share = platform::FileShare::Read;
    else
        r.Share = platform::FileShare::ReadWrite;
    return r;
}

void OpenFile(platform::File& file, const std::string& path, uint16_t mode, const OpenRequest& request,
              platform::FileShare createShare) {
    if (mode == QR4ModeCreate) {
        try {
            file.Open(path, platform::FileAccess::ReadWrite, createShare, platform::FileDisposition::CreateOrTruncate);
        } catch (const platform::EOSError&) {
            RaiseQR4Error(QR4ErrCannotCreateFile, MsgCannotCreateFile, {platform::Utf8ToWide(path)});
        }
        return;
    }
    try {
        // Thrown only to reach the handler below, which turns it into QR4ErrCannotOpenFile with
        // the name and mode.
        if (!request.Valid) throw platform::EOSError(EINVAL, "open " + path);
        file.Open(path, request.Access, request.Share, platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError&) {
        RaiseQR4Error(QR4ErrCannotOpenFile, MsgCannotOpenFile, {platform::Utf8ToWide(path), static_cast<int>(mode)});
    }
}

}  // namespace

TQR4FileStream::TQR4FileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName), FMode(Mode) {
    FBlockSize = QR4DefaultStreamBlockSize;
    // A file created through this constructor is exclusive; the wide-name one passes its own share
    // value, which for QR4ModeCreate is read and write.
    OpenFile(FFile, FileName, Mode, AnsiOpenRequest(Mode), platform::FileShare::None);
}

TQR4FileStream::TQR4FileStream(const std::u16string& FileName, uint16_t Mode)
    : FUnicodeFileName(FileName), FMode(Mode) {
    FBlockSize = QR4DefaultStreamBlockSize;
    const OpenRequest request = WideOpenRequest(Mode);
    // The file layer takes UTF-8, so the name is converted for opening. FFileName stays empty in
    // this form.
    OpenFile(FFile, platform::WideToUtf8(FileName), Mode, request, request.Share);
}

int64_t TQR4FileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    try {
        // The offset is passed with each transfer, so FPosition is the stream's only position. It
        // moves by the bytes really read, and a failure leaves it alone; the caller sees 0, just
        // as at the end of the file.
        const size_t got = FFile.ReadAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        FPosition += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    } catch (const platform::EOSError&) {
        return 0;
    }
}

int64_t TQR4FileStream::ReadGatheredAt(int64_t Offset, const platform::File::Room* Pieces, size_t Count) {
    // A negative offset would turn into a huge unsigned one in the cast.
    if (Offset < 0) return 0;
    try {
        return static_cast<int64_t>(FFile.ReadGatheredAt(static_cast<uint64_t>(Offset), Pieces, Count));
    } catch (const platform::EOSError&) {
        return 0;
    }
}

int64_t TQR4FileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    try {
        const size_t put = FFile.WriteAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        FPosition += static_cast<int64_t>(put);
        return static_cast<int64_t>(put);
    } catch (const platform::EOSError&) {
        return 0;
    }
}

int64_t TQR4FileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = FPosition; break;
        case platform::soEnd: base = GetSize(); break;
    }
    int64_t target = 0;
    // Overflow and negative targets leave the position as it was: from 10, moving by -20 returns
    // 10. A target past the end is accepted.
    if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
    return FPosition;
}

int64_t TQR4FileStream::GetSize() { return static_cast<int64_t>(FFile.Size()); }

void TQR4FileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw platform::EOSError(EINVAL, "set size " + FFile.Path());
    // The file changes first, so when this throws the position is still the old one.
    FFile.SetSize(static_cast<uint64_t>(NewSize));
    if (FPosition > NewSize) FPosition = NewSize;
}

void TQR4FileStream::ZeroFill() {
    const std::vector<uint8_t> zeros(kZeroFillPiece, 0);
    const int64_t size = GetSize();
    // Write has no offset argument and continues at FPosition, so filling must start by moving it
    // to 0. The old position is not put back.
    FPosition = 0;
    // The last piece is cut to the rest: 10000 bytes go out as 4096, 4096 and 1808.
    for (int64_t done = 0; done < size; done += kZeroFillPiece) Write(zeros.data(), std::min(kZeroFillPiece, size - done));
}

}  // namespace qr4
