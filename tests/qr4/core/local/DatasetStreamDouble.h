#pragma once
// A dataset's BLOB stream as the data-access layer makes one, owned by the test: on
// creation it links itself to a local BLOB stream with its release hook; its writes go
// to the local stream; its release (the hook, or its destruction while still linked)
// unlinks it and closes the field through the cursor with the visible field number.

#include <cstdint>

#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/core/base/QR4Cursor.h"

namespace qr4::local_test {

class TDatasetStreamDouble : public TQR4Stream {
public:
    TDatasetStreamDouble(TQR4Cursor& Cursor, int32_t VisibleFieldNo, TQR4Stream* Local)
        : FCursor(Cursor), FFieldNo(VisibleFieldNo), FLocal(static_cast<TQR4LocalBLOBStream*>(Local)) {
        FLocal->SetUserBLOBStream(this, [this] { Release(); });
    }
    ~TDatasetStreamDouble() override {
        if (FLocal != nullptr) {
            FLocal->SetUserBLOBStream(nullptr);
            Release();
        }
    }

    int64_t Read(void* Buffer, int64_t Count) override { return FLocal->Read(Buffer, Count); }
    int64_t Write(const void* Buffer, int64_t Count) override { return FLocal->Write(Buffer, Count); }
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override { return FLocal->Seek(Offset, Origin); }
    void SetSize(int64_t NewSize) override { FLocal->SetSize(NewSize); }

    bool Linked() const { return FLocal != nullptr; }
    int Releases = 0;

private:
    void Release() {
        ++Releases;
        FLocal = nullptr;
        FCursor.InternalCloseBLOB(FFieldNo);
    }

    TQR4Cursor& FCursor;
    int32_t FFieldNo;
    TQR4LocalBLOBStream* FLocal;
};

}  // namespace qr4::local_test
