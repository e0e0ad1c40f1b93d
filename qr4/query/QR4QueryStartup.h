#pragma once
// The start-up of query processing: QR4QueryStartup, QR4QueryShutdown and their guard
// are declared with the processor they register.

#include "qr4/query/QR4SQLProcessor.h"
