#pragma once
// The abstract cursor, the abstract session with its named objects and the
// SQL-processor base.

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4SQLProcessor.h"
#include "qr4/core/base/QR4Session.h"
