#pragma once
// The disk engine of the older engine: the storage families of the database file and
// its pages, the disk database over them, and the table page maps and disk record
// manager of its tables.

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
#include "qr4/storage/tables/QR4TablePageMaps.h"
