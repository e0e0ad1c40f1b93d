#pragma once
// The storage-independent base of the older engine's core: the database data with
// its registry and the table data.

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4TableData.h"
