#pragma once
// The disk engine of the current format: the file's header records, the disk page
// manager and the free-space maps, and (once present) the internal files and the
// system directory kept inside the database.

#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDFreeSpaceManager.h"

#if __has_include("qrd/storage/pages/QRDInternalFile.h")
#include "qrd/storage/pages/QRDInternalFile.h"
#endif
#if __has_include("qrd/storage/pages/QRDActiveSessionFile.h")
#include "qrd/storage/pages/QRDActiveSessionFile.h"
#endif
#if __has_include("qrd/storage/pages/QRDSystemDirectory.h")
#include "qrd/storage/pages/QRDSystemDirectory.h"
#endif
#include "qrd/storage/pages/QRDActiveSessionFile.h"
