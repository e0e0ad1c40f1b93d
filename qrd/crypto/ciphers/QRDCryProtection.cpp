/*
 * Runs data through a chain of protection objects, the base class passing each call on to the next
 * object in the chain. Files and strings are turned into streams and end up in CodeStream, which
 * works chunk by chunk between one BeginAction and one EndAction; CodeBuffer does the same for a
 * single block of memory. Strings also pass through the string formats, before coding for paDecode
 * and after it otherwise. The progress hook is shared by the whole process, and buffers that may
 * hold plain data are wiped after use.
 */
#include "qrd/crypto/ciphers/QRDCryProtection.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qrd/crypto/ciphers/QRDCryStringFormats.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

namespace qrd {

namespace {

constexpr int64_t ChunkSize = 4096;

void ReportProgress(int64_t current, int64_t maximal) {
    const TProgressHook& hook = ProgressHook();
    if (hook.Proc != nullptr) hook.Proc(hook.Object, current, maximal);
}

bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Wipes a string's bytes (it may hold plain data) and empties it.
void Forget(std::string& s) noexcept { WipeByteString(s); }

}  // namespace

TProgressHook& ProgressHook() {
    static TProgressHook hook;
    return hook;
}

TProtection::TProtection(std::shared_ptr<TProtection> AProtection) { SetProtection(std::move(AProtection)); }

std::string_view TProtection::ClassName() const { return "TProtection"; }

uint16_t TProtection::Identity(std::string_view ClassName) {
    // The complement is computed as an int, so the cast cuts it back to 16 bits: 0x1234 would
    // become 0xFFFFEDCB and then 0xEDCB. The value depends on the name alone, so changing a
    // ClassName changes the identity.
    return static_cast<uint16_t>(~CalcCRC16(0x1234, ClassName.data(), static_cast<int>(ClassName.size())));
}

void TProtection::SetProtection(std::shared_ptr<TProtection> Value) {
    if (Value == FProtection) return;
    // The new chain is walked before anything is assigned, so a refused value leaves the old link
    // in place. A loop would make the forwarding calls below recurse without end and keep the
    // shared pointers alive forever.
    for (const TProtection* p = Value.get(); p != nullptr; p = p->FProtection.get())
        if (p == this) throw EProtection(u"Circular Protection detected, Protection Object is invalid.");
    FProtection = std::move(Value);
}

void TProtection::BeginAction(TPAction Action) {
    if (FProtection) FProtection->BeginAction(Action);
}

void TProtection::EndAction(TPAction Action) {
    if (FProtection) FProtection->EndAction(Action);
}

void TProtection::ProcessBuffer(void* Buffer, int Size, TPAction Action) {
    if (FProtection) FProtection->ProcessBuffer(Buffer, Size, Action);
}

int TProtection::CodeBuffer(void* Buffer, int BufferSize, TPAction Action) {
    BeginAction(Action);
    try {
        ProcessBuffer(Buffer, BufferSize, Action);
    } catch (...) {
        EndAction(Action);
        throw;
    }
    // Kept outside the try block, so an exception from EndAction itself does not lead to a second
    // EndAction.
    EndAction(Action);
    return BufferSize;
}

void TProtection::CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                             TPAction Action) {
    if (Source == nullptr) return;
    if (Dest == nullptr) Dest = Source;
    if (DataSize < 0) {
        Source->SetPosition(0);
        DataSize = Source->Size();
    }
    // Both positions are remembered and set again before each read and write, because Source and
    // Dest may be one stream with one position. In place, a chunk goes back where it was read, so
    // unread data stays intact. For 10000 bytes the chunks are 4096, 4096 and 1808.
    int64_t sourcePos = Source->Position();
    int64_t destPos = Dest->Position();

    std::vector<uint8_t> chunk(static_cast<std::size_t>(std::min(ChunkSize, std::max<int64_t>(DataSize, 1))));
    auto finish = [&] {
        ReportProgress(0, 0);
        WipeBuffer(chunk.data(), static_cast<std::ptrdiff_t>(chunk.size()));
    };

    BeginAction(Action);
    try {
        ReportProgress(0, DataSize);
        int64_t done = 0;
        while (done < DataSize) {
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(chunk.size()), DataSize - done);
            Source->SetPosition(sourcePos);
            const int64_t got = Source->Read(chunk.data(), want);
            // A source that ends before DataSize bytes stops the loop without an error.
            if (got <= 0) break;
            sourcePos += got;
            ProcessBuffer(chunk.data(), static_cast<int>(got), Action);
            if (Action != paCalc) {
                Dest->SetPosition(destPos);
                Dest->WriteBuffer(chunk.data(), got);
                destPos += got;
            }
            done += got;
            ReportProgress(done, DataSize);
        }
    } catch (...) {
        finish();
        EndAction(Action);
        throw;
    }
    finish();
    EndAction(Action);
}

void TProtection::CodeFile(const std::string& Source, const std::string& Dest, TPAction Action) {
    using namespace platform;
    // File names are compared exactly: Linux names are case-sensitive.
    if (Source != Dest && (!IsBlank(Dest) || Action == paCalc)) {
        TFileStream source(Source, fmOpenRead | fmShareDenyNone);
        if (Action == paCalc) {
            CodeStream(&source, nullptr, -1, Action);
            return;
        }
        TFileStream dest(Dest, fmCreate);
        CodeStream(&source, &dest, -1, Action);
        dest.SetSize(dest.Position());
        dest.Close();
    } else {
        TFileStream source(Source, fmOpenReadWrite);
        CodeStream(&source, nullptr, -1, Action);
        source.Close();
    }
}

std::string TProtection::CodeAnsiString(const std::string& Source, TPAction Action, int Format) {
    if (Source.empty()) return {};
    std::string data = Action == paDecode ? ConvertFromStringFormat(Source, Format) : Source;
    platform::TMemoryStream stream;
    std::string coded;
    try {
        stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        // Writing left the position at the end of the stream; the negative size makes CodeStream
        // go back to 0 first.
        CodeStream(&stream, nullptr, -1, Action);
        if (stream.Size() > 0)
            coded.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    } catch (...) {
        if (stream.Memory() != nullptr) WipeBuffer(stream.Memory(), stream.Size());
        Forget(data);
        throw;
    }
    if (stream.Memory() != nullptr) WipeBuffer(stream.Memory(), stream.Size());
    Forget(data);
    if (Action == paDecode) return coded;
    std::string result = ConvertToStringFormat(coded, Format);
    Forget(coded);
    return result;
}

}  // namespace qrd
