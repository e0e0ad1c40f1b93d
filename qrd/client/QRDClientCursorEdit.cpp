// The client cursor's editing: the edit lock, cancel, post and delete on the server, with
// the server's answer fitted into the record cache.

#include <exception>

#include "platform/text/Unicode.h"
#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {
constexpr int32_t CceMsgNilPointer = 64980;  // "Nil pointer occured"
}

void TQRDClientCursor::InternalEdit() {
    // The record the dataset edits is the one of its buffer, whatever was fetched last.
    TakeBookmarkRecordID();
    WriteInternalEditRequest(BeginCommand(qrcrqInternalEdit), {FCursorID, CurrentRecordID});
    ChangeExchange();
    // The edit starts from the record as stored now, as a local edit reads it again: a
    // post of the old values would undo a change another session made meanwhile.
    const std::vector<uint8_t> record =
        ReadInternalEditAnswer(ClientSession().ReceivedCommandDataStream(), FRecordSize);
    EndCommand();
    if (record.empty() || FCurrentRecordBuffer == nullptr) return;
    ReadRecordBuffer(record, FCurrentRecordBuffer);
    GetCalcFieldsAndBookMarkData(false);
}

void TQRDClientCursor::InternalCancel(bool ToInsert) {
    ClearBLOBStreams(true);
    // A cancelled edit's BLOB values never reach a later post.
    DropBLOBCache();
    if (!ToInsert) TakeBookmarkRecordID();
    WriteInternalCancelRequest(BeginCommand(qrcrqInternalCancel), {FCursorID, ToInsert, CurrentRecordID});
    if (RepeatedExchange()) EndCommand();
}

void TQRDClientCursor::InternalPost(bool ToInsert) {
    if (FCurrentRecordBuffer == nullptr) RaiseQRDError(ErrCursorPostNoBuffer, CceMsgNilPointer);
    if (!ToInsert) TakeBookmarkRecordID();
    ClearBLOBStreams(true);
    TQRDInternalPostRequest request;
    request.CursorID = FCursorID;
    request.ToInsert = ToInsert;
    request.CurrentRecordID = CurrentRecordID;
    request.IndexID = FIndexID;
    request.CurrentRecord = WriteRecordBuffer(FCurrentRecordBuffer);
    request.NoOldRecord = FEditRecordBuffer == nullptr;
    if (!request.NoOldRecord) request.EditRecord = WriteRecordBuffer(FEditRecordBuffer);
    SendModifiedBLOBValues(request.BLOBValues);
    WriteInternalPostRequest(BeginCommand(qrcrqInternalPost), request);
    ChangeExchange();
    // The values wait until the server took them: a refused post keeps them for the next.
    DropBLOBCache();
    TQRDRecordChangeAnswer answer;
    ReadInternalPostAnswer(ClientSession().ReceivedCommandDataStream(), answer, FRecordSize);
    EndCommand();
    FirstPosition = answer.FirstPosition;
    LastPosition = answer.LastPosition;
    CurrentRecordID = answer.CurrentRecordID;
    ReadRecordBuffer(answer.Record, FCurrentRecordBuffer);
    if (FCache != nullptr)
        FCache->InternalPost(ToInsert, answer.SingleRecordInCache, answer.RecNo, answer.RecordCount, answer.State);
    if (ToInsert) GetCalcFieldsAndBookMarkData(true);
}

void TQRDClientCursor::InternalDelete() {
    FErrorMessage.clear();
    TakeBookmarkRecordID();
    const TQRDRecordID oldRecordID = CurrentRecordID;
    WriteInternalDeleteRequest(BeginCommand(qrcrqInternalDelete), {FCursorID, CurrentRecordID, FIndexID});
    const auto request = static_cast<int32_t>(qrcrqInternalDelete);
    if (!ExecuteRemoteCommand(*FSession, true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered, {request});
    FErrorCode = 0;
    try {
        CheckRemoteReply(*FSession, qrcrplOperationSucceed);
    } catch (const std::exception& e) {
        // The dataset reports the refusal from ErrorCode and ErrorMessage.
        FErrorCode = ClientCursorDeleteRefused;
        FErrorMessage = platform::Utf8ToWide(e.what());
        EndCommand();
        return;
    }
    TQRDRecordChangeAnswer answer;
    ReadInternalDeleteAnswer(ClientSession().ReceivedCommandDataStream(), answer, FRecordSize);
    EndCommand();
    FirstPosition = answer.FirstPosition;
    LastPosition = answer.LastPosition;
    CurrentRecordID = answer.CurrentRecordID;
    if (DeleteAnswerHasRecord(answer.RecNo, answer.RecordCount)) ReadRecordBuffer(answer.Record, FCurrentRecordBuffer);
    if (FCache != nullptr)
        FCache->InternalDelete(oldRecordID, answer.SingleRecordInCache, answer.RecNo, answer.RecordCount, answer.State);
}

}  // namespace qrd
