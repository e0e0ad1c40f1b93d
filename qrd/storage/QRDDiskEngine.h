#pragma once
// The disk engine of the current format: the file's header records, the disk page
// manager and the free-space maps, and (once present) the internal files and the
// system directory kept inside the database.

#include "qrd/storage/QRDDBHeader.h"
#include "qrd/storage/QRDDiskPageManager.h"
#include "qrd/storage/QRDFreeSpaceManager.h"

#if __has_include("qrd/storage/QRDInternalFile.h")
#include "qrd/storage/QRDInternalFile.h"
#endif
#if __has_include("qrd/storage/QRDActiveSessionFile.h")
#include "qrd/storage/QRDActiveSessionFile.h"
#endif
#if __has_include("qrd/storage/QRDSystemDirectory.h")
#include "qrd/storage/QRDSystemDirectory.h"
#endif
#include "qrd/storage/QRDActiveSessionFile.h"
