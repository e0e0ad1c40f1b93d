#pragma once
// The relational operators that execute the older engine's queries, in one include.

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/query/QR4AO.h"
#include "qr4/query/QR4AOGroupBy.h"
#include "qr4/query/QR4AOJoin.h"
#include "qr4/query/QR4AOTable.h"
#include "qr4/query/QR4AOUnion.h"
#include "qr4/query/QR4RecordComparison.h"
