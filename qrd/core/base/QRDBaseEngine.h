#pragma once
// The storage-independent base of the engine's core: the schema definitions and
// their stream forms, record buffer field access and the BLOB value blocks.

#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordBuffer.h"
