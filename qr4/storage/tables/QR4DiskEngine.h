#pragma once
// The disk engine of the older engine: the storage families of the database file and
// its pages, and the disk database over them.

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
