// The client cursor's searches, filters and ranges. The server evaluates them; a filter or
// a range answers the first block of the new set, which replaces the cache's window.

#include <span>

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDRemoteCommands.h"

namespace qrd {

namespace {

// The key values of a Locate: each element of a variant array (by position), else the
// value itself.
std::vector<std::unique_ptr<TQRDVariant>> CcsLocateValues(const platform::Variant& KeyValues) {
    std::vector<std::unique_ptr<TQRDVariant>> values;
    // Each value gets its own TQRDVariant, owned by the list and later by the request.
    const auto add = [&](const platform::Variant& value) {
        auto v = std::make_unique<TQRDVariant>();
        v->SetAsVariant(value);
        values.push_back(std::move(v));
    };
    // An array holding 5 and 7 gives two key values in that order, to be matched with KeyFields by
    // position; a plain 5 gives a list of one.
    if (KeyValues.Kind() == platform::VariantKind::VariantArray) {
        for (const platform::Variant& item : KeyValues.Items()) add(item);
    } else if (KeyValues.Kind() == platform::VariantKind::ByteArray) {
        // A byte array counts as an array of numbers, not as one binary value: the bytes 1 and 2
        // become two key values.
        for (uint8_t byte : KeyValues.Bytes()) add(platform::Variant::FromUInt8(byte));
    } else {
        add(KeyValues);
    }
    return values;
}

}  // namespace

// The window is replaced only after the server accepted the filter; if the exchange raises, the
// cached records stay.
void TQRDClientCursor::ActivateFilters(const std::u16string& FilterText, bool CaseInsensitive, bool PartialKey) {
    WriteActivateFiltersRequest(BeginCommand(qrcrqActivateFilters), {FCursorID, FilterText, CaseInsensitive, PartialKey});
    ChangeExchange();
    LoadAnsweredBlock();
    EndCommand();
}

void TQRDClientCursor::DeactivateFilters() {
    // While an SQL filter expression is set, the call does nothing and the server is not asked.
    if (FSQLFilterExpression != nullptr) return;
    WriteDeactivateFiltersRequest(BeginCommand(qrcrqDeactivateFilters), FCursorID);
    ChangeExchange();
    LoadAnsweredBlock();
    EndCommand();
}

// A hit moves the cursor and fills the current buffer. A miss leaves the record ID, the position
// flags and the buffer as they were.
bool TQRDClientCursor::Locate(const std::u16string& KeyFields, const platform::Variant& KeyValues,
                              bool CaseInsensitive, bool PartialKey) {
    TQRDLocateRequest request;
    request.CursorID = FCursorID;
    request.IndexID = FIndexID;
    request.KeyFields = KeyFields;
    request.CaseInsensitive = CaseInsensitive;
    request.PartialKey = PartialKey;
    request.Values = CcsLocateValues(KeyValues);
    WriteLocateRequest(BeginCommand(qrcrqLocate), request);
    bool found = false;
    if (QuestionExchange()) {
        TQRDLocateAnswer answer;
        ReadLocateAnswer(ClientSession().ReceivedCommandDataStream(), answer, FRecordSize);
        CurrentRecordID = answer.CurrentRecordID;
        // The copy is skipped when no current buffer is set, but the cursor still takes the new
        // position.
        ReadRecordBuffer(answer.Record, FCurrentRecordBuffer);
        // The cursor now stands on a record, so neither end flag may survive; both are sent with
        // the next block request.
        FirstPosition = false;
        LastPosition = false;
        found = true;
    }
    EndCommand();
    return found;
}

// Unlike Locate, the answer holds only the record ID. The current buffer therefore still shows the
// old record after a hit, until the record is fetched.
bool TQRDClientCursor::FindKey(TQRDSearchCondition SearchCondition) {
    TQRDFindKeyRequest request;
    request.CursorID = FCursorID;
    request.IndexID = FIndexID;
    request.SearchCondition = SearchCondition;
    request.KeyFieldCount = FKeyFieldCount;
    // The key buffer has KeyBufferSize bytes; the writer adds the last byte of the record.
    if (FKeyBuffer != nullptr) request.KeyBuffer = std::span<const uint8_t>(FKeyBuffer, static_cast<size_t>(FKeyBufferSize));
    // The key buffer is passed as a view, not a copy, so FKeyBuffer must stay valid until the
    // request is written.
    WriteFindKeyRequest(BeginCommand(qrcrqFindKey), request);
    bool found = false;
    if (QuestionExchange()) {
        CurrentRecordID = ReadFindKeyAnswer(ClientSession().ReceivedCommandDataStream());
        FirstPosition = false;
        LastPosition = false;
        found = true;
    }
    EndCommand();
    return found;
}

void TQRDClientCursor::ResetRange() {
    WriteResetRangeRequest(BeginCommand(qrcrqResetRange), FCursorID);
    ChangeExchange();
    // The buffers are cleared only once the server has dropped the range, so a failed exchange
    // leaves the range marked as applied.
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    LoadAnsweredBlock();
    EndCommand();
}

// Either bound may be null, which leaves that side without a key. A bound that is given must have
// FKeyBufferSize bytes, however few key fields its count names.
void TQRDClientCursor::ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                                  int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
    const auto key = [&](const uint8_t* Buffer) {
        return Buffer != nullptr ? std::span<const uint8_t>(Buffer, static_cast<size_t>(FKeyBufferSize))
                                 : std::span<const uint8_t>();
    };
    TQRDApplyRangeRequest request;
    request.CursorID = FCursorID;
    request.IndexID = FIndexID;
    request.StartExclusive = StartExclusive;
    request.EndExclusive = EndExclusive;
    request.StartKeyFieldCount = StartKeyFieldCount;
    request.EndKeyFieldCount = EndKeyFieldCount;
    // The flag is sent beside the key, so a bound that was not given is marked explicitly and not
    // only by an empty span.
    request.NoStartBuffer = StartBuffer == nullptr;
    request.StartKeyBuffer = key(StartBuffer);
    request.NoEndBuffer = EndBuffer == nullptr;
    request.EndKeyBuffer = key(EndBuffer);
    WriteApplyRangeRequest(BeginCommand(qrcrqApplyRange), request);
    // The range fields below are set after this call, so a refused range leaves the previous
    // settings in place.
    ChangeExchange();
    // The range is the server's; the buffers say that one is applied.
    FRangeStartBuffer = StartBuffer;
    // The caller's pointers are stored, not the bytes behind them.
    FRangeEndBuffer = EndBuffer;
    FRangeStartKeyFieldCount = StartKeyFieldCount;
    FRangeEndKeyFieldCount = EndKeyFieldCount;
    FRangeStartExclusive = StartExclusive;
    FRangeEndExclusive = EndExclusive;
    // The first block of the range takes the place of the old window, whose records may lie
    // outside the bounds.
    LoadAnsweredBlock();
    EndCommand();
}

}  // namespace qrd
