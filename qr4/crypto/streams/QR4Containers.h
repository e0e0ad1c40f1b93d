#pragma once
// The older engine's containers: growable Int32, Int64 and record-id arrays, index-scan
// conditions, the hash array, the block-header index of a compressed BLOB stream, the
// bit array and the sorted string-pointer list.

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/crypto/streams/QR4BitsArray.h"
#include "qr4/crypto/streams/QR4BlockHeadersArray.h"
#include "qr4/foundation/QR4HashArray.h"
#include "qr4/foundation/QR4ScanConditions.h"
#include "qr4/foundation/QR4SortedStringPtrArray.h"
