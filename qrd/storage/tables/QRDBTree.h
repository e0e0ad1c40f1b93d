#pragma once
// The B-tree index of the current engine: keys and key paths, nodes and their
// controllers, and the index object.

#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDBTreeKeys.h"
#include "qrd/storage/tables/QRDBTreePage.h"
