#pragma once
// The in-memory engine of the older engine: the memory record store, and the memory
// tables and databases with their stream forms.

#include "qr4/storage/tables/QR4MemoryRecordManager.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
