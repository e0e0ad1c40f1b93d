#pragma once
// The disk engine of the older engine: the storage families of the database file and
// its pages, the disk database over them, and the table page maps, disk record manager
// and disk table of its tables.
//
// Between processes: a file has one writing process and any number of reading ones. A
// reader sees each change the writer applied at its next operation outside read locks
// and transactions, since it then reads the table's page-map file and the changed pages
// again. Format 4 stores no table, record or read lock: these live in one process. A
// read lock freezes its own process's view of the page maps and the record count, and
// nothing stops another process's writer meanwhile.

#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4FreeSpaceManager.h"
#include "qr4/storage/pages/QR4InternalFiles.h"
#include "qr4/storage/pages/QR4LockRetries.h"
#include "qr4/storage/pages/QR4Page.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/pages/QR4TableFiles.h"
#include "qr4/storage/pages/QR4TableLocksManager.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4DiskRecordOwner.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"
#include "qr4/storage/tables/QR4TablePageMaps.h"
