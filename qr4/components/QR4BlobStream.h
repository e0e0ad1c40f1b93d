#pragma once
// The stream through which the platform's BLOB, memo and graphic fields, and the
// dataset's own value operations, read and write the BLOB of one field of the record of
// the dataset's current state. It wraps the engine BLOB stream the cursor opens for the
// field (and owns) and records whether the data changed.
//
// The caller owns the stream. The engine stream refers back to it and carries a release
// hook: when the cursor closes the field's streams first (post, cancel, close), the
// hook runs the closing steps and detaches the wrapper; the destructor runs them only
// when no release came first. Closing: the changed flag is taken over, the BLOB is
// written back through the dataset's CloseBlob, and a changed field is marked modified
// with a field-change notification (an error of which goes to the exception handler).
// Close runs the closing steps and lets a write-back error out; the destructor runs
// them only when neither Close nor a release came first, and hands such an error to
// the exception handler. A closed or released stream refuses every operation with
// 10108 "Nil pointer occured". (An engine stream written without this wrapper has no
// hook: the post frees it without writing its value back.)

#include <cstdint>

#include "platform/db/DBTypes.h"
#include "platform/db/Fields.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {

class TQR4DataSet;

class TQR4BlobStream : public TQR4Stream {
public:
    // 10106 for a writing mode on a read-only dataset, 11633 for a field of another
    // dataset class, 10108 without cursor, 10111 for a writing mode outside dsInsert
    // and dsEdit. bmWrite empties the BLOB.
    TQR4BlobStream(platform::TField* Field, platform::TBlobStreamMode Mode);
    ~TQR4BlobStream() override;

    std::string ClassName() const override { return "TQR4BlobStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    // The size becomes the current position.
    void Truncate();
    // The closing steps, once; nothing after a release or an earlier Close.
    void Close();
    // Not yet closed or released.
    bool Attached() const { return FBlobStream != nullptr; }

private:
    TQR4Stream& Engine() const;
    // The closing steps: the changed flag taken over, the wrapper detached, the BLOB
    // closed through the dataset, a changed field marked and notified.
    void CloseSteps();

    TQR4Stream* FBlobStream = nullptr;  // the cursor's; nil once closed
    platform::TField* FField = nullptr;
    TQR4DataSet* FDataSet = nullptr;
};

}  // namespace qr4
