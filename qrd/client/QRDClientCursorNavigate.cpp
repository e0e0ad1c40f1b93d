// The client cursor's navigation: steps and record numbers served by the record cache,
// blocks of records fetched from the server when the window does not hold the record.

#include <memory>

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDRemoteCommands.h"

namespace qrd {

// FirstPosition, LastPosition and CurrentRecordID travel together, so the server can take the step
// from where this client stands.
TQRDCursorPosition TQRDClientCursor::WriteCursorPosition(TQRDGetRecordMode GetRecordMode) const {
    return {FCursorID, GetRecordMode, FirstPosition, LastPosition, CurrentRecordID, FIndexID};
}

// Without an answer this returns grrError and leaves the position as it was; a refusal raises from
// RepeatedExchange instead.
TQRDGetRecordResult TQRDClientCursor::LoadRecords(TQRDGetRecordMode GetRecordMode, bool Refresh) {
    TQRDMemoryStream& sent = BeginCommand(qrcrqLoadRecords);
    // The cache settles its record count before AllocatedRecords is read for the request.
    FCache->CalculateNumRecords();
    WriteLoadRecordsRequest(sent, {WriteCursorPosition(GetRecordMode), FCache->AllocatedRecords(), Refresh});
    if (!RepeatedExchange()) return grrError;
    TQRDLoadRecordsAnswer answer;
    ReadLoadRecordsAnswer(ClientSession().ReceivedCommandDataStream(), answer, *FCache);
    if (answer.Result != grrError) CleanCachedRecords();
    FirstPosition = answer.FirstPosition;
    LastPosition = answer.LastPosition;
    CurrentRecordID = answer.CurrentRecordID;
    EndCommand();
    return answer.Result;
}

// The cache answers first, and only grrReloadCache leads to the server. That request carries the
// step itself, so the cache is then asked with grmCurrent: asking for grmNext again would move two
// records instead of one.
TQRDGetRecordResult TQRDClientCursor::GetRecordBuffer(TQRDGetRecordMode GetRecordMode) {
    if (!FIsOpen || FCache == nullptr) return grrError;
    TQRDGetRecordResult result = FCache->GetRecordBuffer(GetRecordMode);
    if (result == grrReloadCache) {
        result = LoadRecords(GetRecordMode, false);
        if (result == grrOK) result = FCache->GetRecordBuffer(grmCurrent);
    }
    if (result == grrOK) GetCalcFieldsAndBookMarkData(false);
    return result;
}

// A number the cache can serve needs no exchange. Otherwise the server's block is loaded and the
// second SetRecNo places the cache in it.
void TQRDClientCursor::SetRecNo(int64_t Value) {
    if (!FIsOpen || FCache == nullptr) return;
    if (FCache->SetRecNo(Value)) return;
    WriteSetRecNoRequest(BeginCommand(qrcrqSetRecNo), {FCursorID, Value, FIndexID});
    ChangeExchange();
    LoadAnsweredBlock();
    EndCommand();
    FCache->SetRecNo(Value);
}

int64_t TQRDClientCursor::GetRecNo() {
    if (!FIsOpen || FCache == nullptr) return -1;
    return FCache->GetRecNo();
}

int64_t TQRDClientCursor::GetRecordCount() {
    if (!FIsOpen || FCache == nullptr) return -1;
    return FCache->GetRecordCount();
}

// A new cache with the old limits replaces the window, and InternalFirst then puts the cursor back
// at the start.
void TQRDClientCursor::ForgetRecords() {
    DropBLOBCache();
    if (FCache != nullptr) {
        const int32_t minRecords = FCache->MinRecords();
        const int32_t maxRecords = FCache->MaxRecords();
        FCache = std::make_unique<TQRDClientRecordCache>(minRecords, maxRecords, this);
    }
    InternalFirst();
}

void TQRDClientCursor::InternalRefresh() {
    if (!FIsOpen || FCache == nullptr) return;
    LoadRecords(grmCurrent, true);
}

// Only a yes from the cache is final; a no, or no cache at all, is checked with the server.
bool TQRDClientCursor::IsRecordExists() {
    if (FCache != nullptr && FCache->IsRecordExists()) return true;
    WriteIsRecordExistsRequest(BeginCommand(qrcrqIsRecordExists), {FCursorID, CurrentRecordID});
    const bool yes = QuestionExchange();
    EndCommand();
    return yes;
}

}  // namespace qrd
