#pragma once
// The page layer of the current engine: pages and their header, page arrays, the
// abstract page manager and the memory and temporary page managers. The page caches
// and the cache thread have their own header, QRDCache.h, included here once present.

#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/pages/QRDPageManager.h"
#include "qrd/storage/pages/QRDTemporaryPageManager.h"

#if __has_include("qrd/storage/pages/QRDCache.h")
#include "qrd/storage/pages/QRDCache.h"
#endif
