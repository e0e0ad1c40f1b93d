#pragma once
// The client unit: the remote command set, the client's connection editors, the client
// session, its record cache and the client cursor.

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientRecordCache.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDRemoteCommands.h"
