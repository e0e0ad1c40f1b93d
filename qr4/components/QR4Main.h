#pragma once
// The older engine's components: every header of the family.

#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4BlobStream.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4DefConverters.h"
