/*
 * Gives byte-stream access to a file through positional reads and writes, with FPosition as the
 * stream's own record of where it stands. Both constructors turn the mode word into an access and
 * share request, each by its own rules, and pass it to OpenFile. Failed opens raise engine errors,
 * whereas a platform error during a read or write yields a count of 0. Write also reports its
 * range to Written, which can ask the platform to start writing back finished stretches.
 */
#include <cerrno>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Must be compared with the whole mode before OpenRequest::Valid is looked at, because the ANSI
// mapping refuses these high bits.
constexpr uint16_t kCreateMode = 0xFF00;
constexpr int64_t kZeroFillChunk = 4096;

struct OpenRequest {
    bool Valid = true;
    platform::FileAccess Access = platform::FileAccess::Read;
    platform::FileShare Share = platform::FileShare::None;
};

// The ANSI-name constructor: the platform's own mode table.
OpenRequest AnsiOpenRequest(uint16_t mode) {
    OpenRequest r;
    // Bits outside the access and share fields make the request invalid. For example 0x0042 passes
    // and gives ReadWrite access with ReadWrite sharing, while 0x0142 is refused.
    if ((mode & 0xFF0C) != 0) return OpenRequest{false};
    switch (mode & 0x0003) {
        case 0: r.Access = platform::FileAccess::Read; break;
        case 1: r.Access = platform::FileAccess::Write; break;
        case 2: r.Access = platform::FileAccess::ReadWrite; break;
        default: return OpenRequest{false};
    }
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

// The wide-name constructor: a mapping of its own, bit by bit.
OpenRequest WideOpenRequest(uint16_t mode) {
    OpenRequest r;
    // Bit 0x0002 is tested first, so an access value of 3 opens as ReadWrite here, where the ANSI
    // mapping refuses it. No mode is invalid in this mapping.
    if (mode == kCreateMode || (mode & 0x0002) != 0)
        r.Access = platform::FileAccess::ReadWrite;
    else if ((mode & 0x0001) != 0)
        r.Access = platform::FileAccess::Write;
    else
        r.Access = platform::FileAccess::Read;
    // The lowest share bit wins, so results differ from the ANSI table: 0x30 gives None here but
    // Write there, and 0x00 gives ReadWrite here but None there.
    if ((mode & 0x0010) != 0)
        r.Share = platform::FileShare::None;
    else if ((mode & 0x0020) != 0)
        r.Share = platform::FileShare::Read;
    else
        r.Share = platform::FileShare::ReadWrite;
    return r;
}

[[noreturn]] void RaiseCreateFailed(const std::string& path) {
    RaiseQRDError(QRDErrCannotCreateFile, QRDMsgCannotCreateFileName, {platform::Utf8ToWide(path)});
}

[[noreturn]] void RaiseOpenFailed(const std::string& path, uint16_t mode) {
    RaiseQRDError(QRDErrCannotOpenFile, QRDMsgCannotOpenFileMode,
                  {platform::Utf8ToWide(path), static_cast<int>(mode)});
}

void OpenFile(platform::File& file, const std::string& path, uint16_t mode, const OpenRequest& request,
              platform::FileShare createShare) {
    // Creating ignores request.Access and request.Share and uses createShare, so both constructors
    // get ReadWrite access but may share differently.
    if (mode == kCreateMode) {
        try {
            file.Open(path, platform::FileAccess::ReadWrite, createShare, platform::FileDisposition::CreateOrTruncate);
        } catch (const platform::EOSError&) {
            RaiseCreateFailed(path);
        }
        return;
    }
    if (!request.Valid) RaiseOpenFailed(path, mode);
    try {
        file.Open(path, request.Access, request.Share, platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError&) {
        RaiseOpenFailed(path, mode);
    }
}

}  // namespace

TQRDFileStream::TQRDFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName), FMode(Mode) {
    OpenFile(FFile, FileName, Mode, AnsiOpenRequest(Mode), platform::FileShare::None);
}

TQRDFileStream::TQRDFileStream(const std::u16string& FileName, uint16_t Mode)
    : FUnicodeFileName(FileName), FMode(Mode) {
    const OpenRequest request = WideOpenRequest(Mode);
    // For the create mode neither 0x10 nor 0x20 is set, so request.Share is ReadWrite; the ANSI
    // constructor creates with None.
    OpenFile(FFile, platform::WideToUtf8(FileName), Mode, request, request.Share);
}

int64_t TQRDFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    try {
        const size_t got = FFile.ReadAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        FPosition += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    } catch (const platform::EOSError&) {
        // FPosition has not moved at this point. The caller gets the same 0 as at the end of the
        // file.
        return 0;
    }
}

int64_t TQRDFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    try {
        const size_t put = FFile.WriteAt(static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count));
        // Written needs the offset where this write began, so it is called before FPosition
        // advances. It gets the count really written, not the count asked for.
        Written(FPosition, static_cast<int64_t>(put));
        FPosition += static_cast<int64_t>(put);
        return static_cast<int64_t>(put);
    } catch (const platform::EOSError&) {
        return 0;
    }
}

int64_t TQRDFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case platform::soBeginning: base = 0; break;
        case platform::soCurrent: base = FPosition; break;
        case platform::soEnd: base = GetSize(); break;
    }
    int64_t target = 0;
    // An overflowing or negative target leaves the position alone: from 10, an offset of -20 with
    // soCurrent still returns 10. A target beyond the end is accepted.
    if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
    return FPosition;
}

int64_t TQRDFileStream::GetSize() { return static_cast<int64_t>(FFile.Size()); }

void TQRDFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw platform::EOSError(EINVAL, "set size " + FFile.Path());
    const int64_t position = FPosition;
    FFile.SetSize(static_cast<uint64_t>(NewSize));
    // Shrinking pulls the position back to the new end, growing keeps it: at position 100, a new
    // size of 40 gives 40 and a new size of 500 gives 100.
    FPosition = NewSize < position ? NewSize : position;
}

void TQRDFileStream::SetWriteBehind(int64_t Step) {
    FWriteBehindStep = Step > 0 ? Step : 0;
    // The run starts at the current position, so bytes written before this call are not part of
    // the first request.
    FWriteBehindFrom = FPosition;
}

// Sequential writes gather into one request per Step bytes; a write elsewhere starts a
// new run from itself.
void TQRDFileStream::Written(int64_t From, int64_t Count) {
    if (FWriteBehindStep == 0 || Count <= 0) return;
    // Going backward, or starting more than one step past the run's start, begins a new run; a
    // smaller forward gap stays inside the current one.
    if (From < FWriteBehindFrom || From - FWriteBehindFrom > FWriteBehindStep) FWriteBehindFrom = From;
    const int64_t end = From + Count;
    // With a step of 100, writes of 60 at 0 and at 60 behave so: the first ends at 60 and returns,
    // the second ends at 120, requests bytes 0 to 120 and starts the next run at 120.
    if (end - FWriteBehindFrom < FWriteBehindStep) return;
    FFile.StartWriteBack(static_cast<uint64_t>(FWriteBehindFrom), static_cast<uint64_t>(end - FWriteBehindFrom));
    FWriteBehindFrom = end;
}

void TQRDFileStream::ZeroFill() {
    const std::vector<uint8_t> zeros(kZeroFillChunk, 0);
    const int64_t size = GetSize();
    FPosition = 0;
    for (int64_t done = 0; done < size; done += kZeroFillChunk) {
        // The last piece is cut to what remains, so the file does not grow: 10000 bytes go out as
        // 4096, 4096 and 1808.
        const int64_t chunk = size - done < kZeroFillChunk ? size - done : kZeroFillChunk;
        Write(zeros.data(), chunk);
    }
    FPosition = size;
}

}  // namespace qrd
