#pragma once
// The storage-independent base of the engine's core: the schema definitions and
// their stream forms, record buffer field access, the BLOB value blocks and the
// backup body, the database data and its registry, the table data with its
// record, field, index, sequence and constraint managers, the index object, the
// record bitmap and record caches, the table lock manager and the lockable table
// data, the stored-function catalog as the core sees it, and the creators of
// objects of the layers above.

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDBackupBody.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/base/QRDRecordCaches.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableLockManager.h"
#include "qrd/core/base/QRDTableManagers.h"
