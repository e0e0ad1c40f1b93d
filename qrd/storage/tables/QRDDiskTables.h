#pragma once
// The disk engine's table storage: the table list, the stored-functions file and the
// table lock files, on top of the paged database file of the layer below.

#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/tables/QRDDiskStoredFunctionManager.h"
#include "qrd/storage/tables/QRDTableListFile.h"
#include "qrd/storage/tables/QRDTableLockFile.h"
