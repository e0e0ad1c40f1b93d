#pragma once
// The record copy: every record of one dataset into another through the
// data-access layer's dataset interface, so that it serves any two datasets, of
// this engine or not. Fields are matched once (by name or by position), each
// source record becomes one inserted and posted destination record, and every
// failure is written to a log instead of stopping the copy. When a table is
// imported, restructured or repaired into a dataset of this engine, the highest
// (or, for a negative increment, the lowest) autoincrement value copied becomes
// the destination's last value, so later inserts continue after the copied ones.
// An Extended field between two datasets of this engine moves as the engine's value,
// so its 80 bits arrive whole.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/db/DataSet.h"
#include "qrd/components/QRDTable.h"
#include "qrd/crypto/streams/QRDWideStringList.h"

namespace qrd {

// Receives the progress in percent; returns true to abort the copy.
using TQRDCopyProgress = std::function<bool(double Progress)>;

// Progress goes to Progress when it is given, otherwise to the OnProgress of the
// side ProgressOnSource names (Source when true) when that side is a table
// component of this engine, otherwise nowhere. FieldNames (may be nil) maps the
// source fields by position to destination fields of those names. Log is empty
// when everything was copied; otherwise it holds the failures in their order.
// Posted (may be nil) receives the number of records this copy posted.
void CopyDataSetRecords(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                        TQRDTableOperation Operation, bool MatchByName, const TQRDWideStringList* FieldNames,
                        std::u16string& Log, const TQRDCopyProgress& Progress = {}, int64_t* Posted = nullptr);

// The progress relay of one copy: Progress when given, else the OnProgress of
// Side when it is a table component of this engine. Returns the abort request.
bool ReportCopyProgress(platform::TDataSet& Side, TQRDTableOperation Operation, double Progress,
                        const TQRDCopyProgress& Callback);

}  // namespace qrd
