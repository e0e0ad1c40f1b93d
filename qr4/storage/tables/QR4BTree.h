#pragma once
// The B-tree index of the older engine: keys and key paths, nodes and their
// controllers, and the index object.

#include "qr4/storage/tables/QR4BTreeControllers.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeKeys.h"
#include "qr4/storage/tables/QR4BTreePage.h"
