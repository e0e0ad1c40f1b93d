#pragma once
// The storage-independent base of the older engine's core: the schema definitions
// and their stream forms, the definition lists and the record layout.

#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/core/base/QR4BackupBody.h"
