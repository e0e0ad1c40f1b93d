#pragma once
// The stream through which a BLOB field of a dataset component reads and writes
// its content. It wraps the engine stream the dataset's cursor opens on the field
// of the current record and forwards reading, writing, seeking and sizing to it.
//
// Ownership: the caller that made the stream owns it (CreateBlobStream returns it
// as a unique_ptr); the cursor owns the engine stream. Destroying the component
// stream closes the field in the cursor, which writes a write stream's content
// into the record buffer, and tells the field it changed when anything was
// written. When the cursor lets go of the engine stream first (the record is
// posted or cancelled while the stream is open), the component stream detaches
// itself and closes the field then; it reads and writes nothing afterwards.

#include <cstdint>

#include "platform/db/DBTypes.h"
#include "platform/db/Fields.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDDataSet;

class TQRDBlobStream : public TQRDStream {
public:
    // 10106 when writing on a read-only dataset, 11633 for a field of a dataset
    // that is no dataset component; then the errors of OpenFieldBLOBStream and of
    // IsWideMemoField. A write stream starts empty.
    TQRDBlobStream(platform::TField* Field, platform::TBlobStreamMode Mode);
    ~TQRDBlobStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    // Marks the engine stream modified when anything was written.
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    // Marks the engine stream modified when its size is then NewSize.
    void SetSize(int64_t NewSize) override;
    // Size := Position.
    void Truncate();

    platform::TField* Field() const { return FField; }
    TQRDDataSet* DataSet() const { return FDataSet; }
    bool WideMemo() const { return FWideMemo; }
    // The engine stream; nil once the cursor has let go of it.
    TQRDStream* EngineStream() const { return FBlobStream; }

private:
    // The cursor lets go of the engine stream: detach, keep its Modified flag and
    // close the field through the dataset.
    void Release();
    TQRDStream& Engine() const;

    TQRDStream* FBlobStream = nullptr;
    platform::TField* FField = nullptr;
    TQRDDataSet* FDataSet = nullptr;
    bool FWideMemo = false;
    bool FClosed = false;
};

// Opens the engine stream on Field of the dataset's current record: 10108 without
// a cursor, 10111 for a writing mode outside edit and insert.
TQRDStream* OpenFieldBLOBStream(TQRDDataSet& DataSet, platform::TField& Field, platform::TBlobStreamMode Mode);

}  // namespace qrd
