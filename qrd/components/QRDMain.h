#pragma once
// The current engine's components: parameter editors, sessions, the database
// component, the client messages, the datasets and tables.

#include "qrd/components/QRDClientMessages.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/components/QRDBlobStream.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/components/QRDBatchMove.h"
#include "qrd/components/QRDQuery.h"
