#pragma once
// The storage-independent base of the engine's core: the schema definitions and
// their stream forms.

#include "qrd/core/base/QRDMetaDefs.h"
