#pragma once
// The older engine's dataset components: start-up, sessions, parameter editors, the
// database component, the public definitions and their converters, the dataset, its
// BLOB stream, the table component with its whole-table transfers, restructure and
// repair, the record copy, the batch move and the query component, and the database's
// rebuild, transfers and backup file.

#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4Backup.h"
#include "qr4/components/QR4BatchMove.h"
#include "qr4/components/QR4BlobStream.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4ParamsEditors.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/components/QR4Session.h"
#include "qr4/components/QR4Table.h"
