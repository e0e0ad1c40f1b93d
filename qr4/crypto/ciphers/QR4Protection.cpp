/*
 * Runs data through a chain of reference-counted protections. CodeBuffer and CodeStream bracket
 * the work with StartAction and FinishAction and pass the bytes through ProcessData in between;
 * here those three only forward to the next link, so a transformation comes from classes that
 * override them. CodeFile and CodeAnsiString wrap their data in streams and leave the work to
 * CodeStream. A link owns one counted reference to the next, which SetProtection exchanges and the
 * destructor gives back.
 */
#include "qr4/crypto/ciphers/QR4Protection.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/text/CodePage.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"

namespace qr4 {
namespace {

constexpr int32_t WorkBufferSize = 4096;

// Empty text counts as blank. The cast keeps bytes from 0x80 up from being negative where char is
// signed, which would make them look like blanks.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Whether both names lead to one file on disk (a missing Dest never does).
bool SameFileOnDisk(const std::string& source, const std::string& dest) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(source, dest, ec);
    return !ec && same;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn
// negative.
int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

TProgressHook ProgressHook;

EProtection::EProtection(std::string_view ansiText) : Exception(platform::AnsiToWide(ansiText)) {}

TProtection::TProtection(TProtection* AProtection) : FActions(TPActions::All()) { SetProtection(AProtection); }

TProtection::~TProtection() {
    TProtection* old = std::exchange(FProtection, nullptr);
    Release(old);
}

int32_t TProtection::AddRef(TProtection* obj) {
    if (obj == nullptr) return 0;
    return ++obj->FRefCount;
}

int32_t TProtection::Release(TProtection* obj) {
    if (obj == nullptr) return 0;
    // The count is kept in a local because the object may be gone by the return. Releasing an
    // object that never had a reference takes the count to -1, which also deletes it and reports
    // 0.
    const int32_t count = --obj->FRefCount;
    if (count <= 0) delete obj;
    return count < 0 ? 0 : count;
}

void TProtection::SetProtection(TProtection* P) {
    if (P == FProtection) return;
    // Walks the chain that starts at P before any count changes, so a refused link leaves both
    // chains as they were.
    for (TProtection* link = P; link != nullptr; link = link->FProtection)
        if (link == this) throw EProtection(CircularProtectionText);
    TProtection* old = FProtection;
    // P is referenced before the old link is released, since P may be kept alive only by that old
    // link.
    AddRef(P);
    FProtection = P;
    Release(old);
}

uint16_t TProtection::Identity() const {
    const std::string_view name = ClassName();
    return static_cast<uint16_t>(~UpdateCRC16(0x1234, name.data(), static_cast<int32_t>(name.size())));
}

void TProtection::StartAction(TPAction Action) {
    if (FProtection) FProtection->StartAction(Action);
}

void TProtection::FinishAction(TPAction Action) {
    if (FProtection) FProtection->FinishAction(Action);
}

void TProtection::ProcessData(void* Buffer, int32_t Size, TPAction Action) {
    if (FProtection) FProtection->ProcessData(Buffer, Size, Action);
}

int32_t TProtection::CodeBuffer(void* Buffer, int32_t BufferSize, TPAction Action) {
    // StartAction lies outside the try block: if it raises, FinishAction is not called. Once it
    // has succeeded, FinishAction runs on both the normal and the failing path.
    StartAction(Action);
    try {
        ProcessData(Buffer, BufferSize, Action);
    } catch (...) {
        FinishAction(Action);
        throw;
    }
    FinishAction(Action);
    return BufferSize;
}

void TProtection::CodeStream(platform::TStream* Source, platform::TStream* Dest, int32_t DataSize,
                             TPAction Action) {
    if (Source == nullptr) return;
    if (Dest == nullptr) Dest = Source;
    // A count of zero or more starts at the current position of Source; only a negative one
    // rewinds.
    if (DataSize < 0) {
        DataSize = ToInt32(Source->Size());
        Source->SetPosition(0);
    }
    StartAction(Action);
    auto finish = [&]() {
        ReportProgress(this, 0, 0);
        FinishAction(Action);
    };
    try {
        ReportProgress(this, 0, DataSize);
        std::vector<uint8_t> buffer(WorkBufferSize, 0);
        // Source and Dest may be the same stream with one shared position, so both places are
        // tracked here and restored before each read and write. In place, bytes 0 to 4095 are
        // read, processed and written back before reading resumes at 4096.
        int64_t destPos = Dest->Position();
        int64_t sourcePos = Source->Position();
        int64_t remaining = DataSize;
        while (true) {
            const int64_t wanted = std::min<int64_t>(remaining, WorkBufferSize);
            if (Action != paCalc) Source->SetPosition(sourcePos);
            const int64_t n = wanted > 0 ? Source->Read(buffer.data(), wanted) : 0;
            // Ends when the count is used up or Source runs dry; a short source is not an error.
            if (n <= 0) break;
            if (Action != paCalc) sourcePos = Source->Position();
            ProcessData(buffer.data(), static_cast<int32_t>(n), Action);
            if (Action != paCalc) {
                Dest->SetPosition(destPos);
                Dest->WriteBuffer(buffer.data(), n);
                destPos = Dest->Position();
            }
            remaining -= n;
            ReportProgress(this, ToInt32(DataSize - remaining), DataSize);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TProtection::CodeFile(const std::string& Source, const std::string& Dest, TPAction Action) {
    using platform::TFileStream;
    std::unique_ptr<TFileStream> input;
    std::unique_ptr<TFileStream> output;
    // Dest is opened separately only if it is another file, because creating it over Source would
    // empty the input before it was read. paCalc writes nothing, so it opens Source read-only and
    // ignores Dest.
    if ((!IsBlank(Dest) && !SameFileOnDisk(Source, Dest)) || Action == paCalc) {
        input = std::make_unique<TFileStream>(Source, platform::fmOpenRead | platform::fmShareDenyNone);
        if (Action != paCalc) output = std::make_unique<TFileStream>(Dest, platform::fmCreate);
    } else {
        input = std::make_unique<TFileStream>(Source, platform::fmOpenReadWrite);
    }
    TFileStream* out = output ? output.get() : input.get();
    CodeStream(input.get(), out, ToInt32(input->Size()), Action);
    input->Close();
    if (output) {
        output->SetSize(output->Position());
        output->Close();
    }
}

std::string TProtection::CodeAnsiString(const std::string& Source, TPAction Action, int32_t Format) {
    if (Source.empty()) return {};
    // Format describes the coded side: text is turned into bytes before decoding, while for the
    // other actions the result is turned into text afterwards.
    const std::string data = Action == paDecode ? FormatTextToBytes(Source, Format) : Source;
    platform::TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream.SetPosition(0);
    CodeStream(&stream, &stream, static_cast<int32_t>(stream.Size()), Action);
    std::string bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
    if (Action == paDecode) return bytes;
    return BytesToFormatText(bytes, Format);
}

void ReportProgress(TProtection* Protection, int32_t Current, int32_t Maximum) {
    if (ProgressHook) ProgressHook(Protection, Current, Maximum);
}

}  // namespace qr4
