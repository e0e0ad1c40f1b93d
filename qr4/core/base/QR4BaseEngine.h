#pragma once
// The storage-independent base of the older engine's core: the schema definitions and
// their stream forms with the definition lists and the record layout, record-buffer
// field access and the backup body, the record, field and sequence manager bases, the
// database data with its registry, the table data, and the record of creators through
// which this layer makes objects of higher ones.

#include "qr4/core/base/QR4BackupBody.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4Transaction.h"
