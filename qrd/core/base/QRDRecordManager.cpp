/*
 * Gives the record manager's optional operations their defaults: updating and deleting report
 * false, and the loading and saving operations leave their arguments untouched.
 */
#include "qrd/core/base/QRDRecordManager.h"

namespace qrd {

bool TQRDBaseRecordManager::UpdateRecord(uint8_t*, const TQRDRecordID&, int32_t) { return false; }
bool TQRDBaseRecordManager::DeleteRecord(TQRDRecordID&, int32_t) { return false; }
void TQRDBaseRecordManager::LoadFromStream(platform::TStream&) {}
void TQRDBaseRecordManager::SaveToStream(platform::TStream&) {}
void TQRDBaseRecordManager::AddLoadedRecord(uint8_t*, int32_t&) {}

}  // namespace qrd
