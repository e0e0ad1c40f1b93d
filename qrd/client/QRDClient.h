#pragma once
// The client unit: the remote command set, the client's connection editors, the client
// session, its record cache, the client cursor and the client SQL processor.

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientRecordCache.h"
#include "qrd/client/QRDClientSQLProcessor.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDRemoteCommands.h"
