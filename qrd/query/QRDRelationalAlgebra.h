#pragma once
// The relational operators of query execution, together.

#include "qrd/expressions/QRDSelectList.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDRecordComparison.h"
#include "qrd/query/QRDSetOperators.h"
#include "qrd/query/QRDAOJoin.h"
#include "qrd/query/QRDAOGroupBy.h"
#include "qrd/query/QRDAOUnion.h"
