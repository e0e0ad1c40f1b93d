#pragma once
// The engine's containers: growable Int32/Int64/record-ID arrays, pointer lists,
// index scan conditions and the hash array.

#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDHashArray.h"
#include "qrd/foundation/QRDList.h"
#include "qrd/foundation/QRDScanConditions.h"
