#pragma once
// The table as the disk record manager and its page maps see it: its id and name, the
// database data that leads to the page manager, the field definitions, the page
// synchronisation test, the table's search and open settings, and the BLOB value blocks
// that a memory record buffer refers to. The disk table implements it.

#include <cstdint>
#include <string>

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4DiskRecordOwner {
public:
    virtual ~TQR4DiskRecordOwner() = default;

    virtual int32_t TableID() const = 0;
    virtual std::string TableName() const = 0;
    // Nil when the table has no database data.
    virtual TQR4DatabaseData* DatabaseData() const = 0;
    virtual TQR4FieldDefs& FieldDefs() const = 0;
    // The callable passed with every GetPage of the table's pages.
    virtual TQR4IsPageSynchronizationRequired IsSynchronizationRequired() const = 0;
    // How many ranges a search for room may read (1 .. 100).
    virtual int32_t RandomSearchRetryCount() const { return 10; }
    // Whether the table is open exclusively.
    virtual bool Exclusive() const { return false; }

    // A modified BLOB field of a memory record buffer holds a 32-bit handle in its first
    // 4 bytes. The value block behind it comes from the engine memory manager: Int32
    // NumBlocks, Int64 UncompressedSize, then the bytes of the value's block stream.
    // Nil when the handle names no block.
    virtual uint8_t* BLOBValueBlock(uint32_t Handle) const = 0;
    // Frees the block (zero-filled first while encryption is in use) and the handle.
    virtual void ReleaseBLOBValueBlock(uint32_t Handle) = 0;
};

}  // namespace qr4
