#pragma once
// The disk engine's table storage: the table list, the stored-functions file, the
// table lock files, the disk database object, the tables' page maps and records, on top of
// the paged database file of the layer below.

#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "qrd/storage/tables/QRDDiskStoredFunctionManager.h"
#include "qrd/storage/tables/QRDDiskTableData.h"
#include "qrd/storage/tables/QRDTableListFile.h"
#include "qrd/storage/tables/QRDTableLockFile.h"
#include "qrd/storage/tables/QRDTablePageMaps.h"
