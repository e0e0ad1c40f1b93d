#pragma once
// A stand-in for the component BLOB stream a dataset wraps around a cursor's
// local BLOB stream. Header-only, so the cursor tests of the layers above can
// use it.

#include <cstdint>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"

namespace qrd::core_test {

// Attaches itself to a local BLOB stream with a release hook. Released, it
// detaches, counts the release and closes its field through the cursor, as the
// component stream's dataset would; it then holds no reference to the engine
// stream. Its owner frees it; freeing an attached one releases it first.
// Reads and writes go to the engine stream while attached.
class TFakeUserBLOBStream : public TQRDStream {
public:
    // VisibleFieldNo is the field's number among the cursor's visible fields.
    TFakeUserBLOBStream(TQRDLocalBLOBStream* EngineStream, TQRDCursor* Cursor, int32_t VisibleFieldNo)
        : FEngineStream(EngineStream), FCursor(Cursor), FVisibleFieldNo(VisibleFieldNo) {
        FEngineStream->SetUserBLOBStream(this, [this] { Released(); });
    }
    ~TFakeUserBLOBStream() override {
        try {
            if (FEngineStream != nullptr) FEngineStream->ReleaseUserBLOBStream();
        } catch (...) {
        }
    }

    int64_t Read(void* Buffer, int64_t Count) override { return FEngineStream->Read(Buffer, Count); }
    int64_t Write(const void* Buffer, int64_t Count) override { return FEngineStream->Write(Buffer, Count); }
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override {
        return FEngineStream->Seek(Offset, Origin);
    }
    void SetSize(int64_t NewSize) override { FEngineStream->SetSize(NewSize); }

    TQRDLocalBLOBStream* EngineStream() const { return FEngineStream; }
    int32_t ReleaseCount() const { return FReleaseCount; }

private:
    void Released() {
        ++FReleaseCount;
        FEngineStream = nullptr;
        if (FCursor != nullptr) FCursor->InternalCloseBLOB(FVisibleFieldNo);
    }

    TQRDLocalBLOBStream* FEngineStream;
    TQRDCursor* FCursor;
    int32_t FVisibleFieldNo;
    int32_t FReleaseCount = 0;
};

}  // namespace qrd::core_test
