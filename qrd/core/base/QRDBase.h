#pragma once
// The interfaces the components and the client call: the abstract cursor with
// its record buffer layout, the abstract session with its named objects, and the
// base of the SQL processors.

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/core/base/QRDSession.h"
