#include "qrd/components/QRDRecordCopy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

constexpr int32_t MsgFieldCopiedWithNull = 64932;
constexpr int32_t MsgRecordNotImported = 64933;
constexpr int32_t MsgCannotRetrieveRecord = 65062;
constexpr int32_t MsgCannotRetrieveFirst = 65063;
constexpr int32_t MsgOperationAborted = 65064;

std::u16string Text(int32_t Id, std::initializer_list<platform::FormatArg> Args = {}) {
    const std::u16string_view pattern = QRDMessageText(Id);
    if (Args.size() == 0) return std::u16string(pattern);
    return platform::Format(pattern, Args).value_or(std::u16string(pattern));
}

// How a matched pair moves its value, decided once when the fields are matched.
enum class TCopyKind : uint8_t {
    Assign,    // the destination field's Assign (NULL clears)
    Native,    // Assign's native bytes, moved between two datasets of this engine directly
    Blob,      // Assign's BLOB bytes, read from a dataset of this engine without a stream
    Same,      // Assign's native bytes through the two fields, its checks made once
    Extended,  // as this engine's value: both sides are aftExtended
    LargeInt,  // the destination is a TLargeintField: through AsLargeInt
    Bytes,     // the destination is a TBytesField: through AsString
};

struct TQRDFieldCopyRecord {
    platform::TField* src;
    platform::TField* Dest;
    int32_t Index;
    const TQRDAdvFieldDef* AdvFldDef;  // nil when the carry-over is off
    TCopyKind Kind;
    bool DestLargeInt;                 // the destination is a TLargeintField
    bool Autoinc;                      // an autoincrement value of the carry-over
};

// Whether Field is an aftExtended field of a dataset of this engine. The layer sees
// such a field as a double, which would round the 80-bit value.
bool IsExtendedField(const TQRDDataSet* DataSet, const platform::TField* Field) {
    if (DataSet == nullptr || DataSet->Handle() == nullptr || DataSet->AdvFieldDefs() == nullptr) return false;
    const int32_t fieldNo = Field->FieldNo() - 1;
    const TQRDAdvFieldDefs& defs = *DataSet->AdvFieldDefs();
    return Field->FieldKind() == platform::fkData && fieldNo >= 0 && fieldNo < defs.Count() &&
           defs.GetFieldDef(fieldNo)->DataType == aftExtended;
}

// One copy's working state.
class TRecordCopy {
public:
    TRecordCopy(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                TQRDTableOperation Operation, std::u16string& Log, const TQRDCopyProgress& Progress)
        : FSource(Source), FDest(Dest), FOperation(Operation), FLog(Log), FProgress(Progress),
          FProgressSide(ProgressOnSource ? Source : Dest) {}

    void Run(bool MatchByName, const TQRDWideStringList* FieldNames);
    int64_t PostedCount() const { return FPosted; }

private:
    bool Report(double Progress) { return ReportCopyProgress(FProgressSide, FOperation, Progress, FProgress); }
    void MatchFields(bool MatchByName, const TQRDWideStringList* FieldNames);
    void CopyRecords();
    void CopyField(const TQRDFieldCopyRecord& Pair);
    void CopyNative(const TQRDFieldCopyRecord& Pair);
    bool IsNativePair(const platform::TField* Source, const platform::TField* Dest) const;
    bool IsBlobPair(const platform::TField* Source, const platform::TField* Dest) const;
    void CopyBlob(const TQRDFieldCopyRecord& Pair);
    static bool IsSamePair(const platform::TField* Source, const platform::TField* Dest);
    void CopySame(const TQRDFieldCopyRecord& Pair);
    void CopyExtended(const TQRDFieldCopyRecord& Pair);
    static void ClearAfterFailure(platform::TField& Field);
    void RecordAutoinc(const TQRDFieldCopyRecord& Pair);
    void Close();

    platform::TDataSet& FSource;
    platform::TDataSet& FDest;
    TQRDTableOperation FOperation;
    std::u16string& FLog;
    const TQRDCopyProgress& FProgress;
    platform::TDataSet& FProgressSide;

    std::vector<TQRDFieldCopyRecord> FPairs;
    int64_t FRecNo = 1;
    int64_t FPosted = 0;
    int32_t FRecordCount = 0;
    int32_t FLastPercent = 0;
    platform::TBookmark FBookmark;
    TQRDDataSet* FCarryOverDest = nullptr;  // set while the carry-over is on
    TQRDDataSet* FSourceSet = nullptr;      // Source and Dest when they are datasets of this engine
    TQRDDataSet* FDestSet = nullptr;
    std::vector<int64_t> FLargest, FSmallest;
    std::vector<uint8_t> FNativeBuffer;     // one native value of the Native pairs
    std::vector<uint8_t> FBlobBytes;        // one value of the Blob pairs
    bool FFirstAutoinc = true;
};

void TRecordCopy::Run(bool MatchByName, const TQRDWideStringList* FieldNames) {
    FLog.clear();
    FSource.CheckBrowseMode();
    FRecordCount = static_cast<int32_t>(FSource.RecordCount());
    if (Report(0)) {
        FLog = Text(MsgOperationAborted);
        return;
    }
    FBookmark = FSource.GetBookmark();
    auto* dest = dynamic_cast<TQRDDataSet*>(&FDest);
    if ((FOperation == tbopImport || FOperation == tbopRestructure || FOperation == tbopRepair) && dest != nullptr &&
        dest->Handle() != nullptr && dest->AdvFieldDefs() != nullptr) {
        FCarryOverDest = dest;
        FLargest.assign(static_cast<size_t>(FDest.Fields().Count()), 0);
        FSmallest.assign(FLargest.size(), 0);
        dest->Handle()->SetDirectSetAutoInc(true);
    }
    try {
        bool first = true;
        try {
            FSource.First();
        } catch (const platform::Exception&) {
            FLog += Text(MsgCannotRetrieveFirst);
            first = false;
        }
        if (first) {
            MatchFields(MatchByName, FieldNames);
            CopyRecords();
        }
    } catch (...) {
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
    Close();
}

void TRecordCopy::MatchFields(bool MatchByName, const TQRDWideStringList* FieldNames) {
    const TQRDAdvFieldDefs* adv = FCarryOverDest != nullptr ? FCarryOverDest->AdvFieldDefs() : nullptr;
    const auto advAt = [adv](int32_t i) -> const TQRDAdvFieldDef* {
        return adv != nullptr && i < adv->Count() ? adv->GetFieldDef(i) : nullptr;
    };
    FSourceSet = dynamic_cast<TQRDDataSet*>(&FSource);
    FDestSet = dynamic_cast<TQRDDataSet*>(&FDest);
    const auto pair = [this, &advAt](platform::TField* Source, platform::TField* Dest, int32_t Index) {
        const bool largeInt = dynamic_cast<platform::TLargeintField*>(Dest) != nullptr;
        TCopyKind kind = TCopyKind::Assign;
        if (IsExtendedField(FSourceSet, Source) && IsExtendedField(FDestSet, Dest))
            kind = TCopyKind::Extended;
        else if (largeInt)
            kind = TCopyKind::LargeInt;
        else if (dynamic_cast<platform::TBytesField*>(Dest) != nullptr)
            kind = TCopyKind::Bytes;
        else if (IsNativePair(Source, Dest))
            kind = TCopyKind::Native;
        else if (IsBlobPair(Source, Dest))
            kind = TCopyKind::Blob;
        else if (IsSamePair(Source, Dest))
            kind = TCopyKind::Same;
        if (kind == TCopyKind::Native || kind == TCopyKind::Same)
            FNativeBuffer.resize(std::max({FNativeBuffer.size(), static_cast<size_t>(Dest->DataSize()), size_t{1}}));
        const TQRDAdvFieldDef* adv = advAt(Index);
        FPairs.push_back(
            {Source, Dest, Index, adv, kind, largeInt, adv != nullptr && IsAutoincFieldType(adv->DataType)});
    };
    for (int p = 0; p < FSource.Fields().Count(); ++p) {
        platform::TField* source = FSource.Fields()[p];
        if (MatchByName) {
            const int i = FDest.FieldDefs().IndexOf(source->FieldName());
            if (i < 0 || i >= FDest.FieldDefs().Count()) continue;
            platform::TField* dest = FDest.FindField(source->FieldName());
            if (dest != nullptr) pair(source, dest, i);
        } else {
            int i = p;
            if (FieldNames != nullptr && FieldNames->Count() > 0 && p < FieldNames->Count())
                i = FDest.FieldDefs().IndexOf(FieldNames->GetStrings(p));
            if (i >= 0 && i < FDest.Fields().Count()) pair(source, FDest.Fields()[i], i);
        }
    }
}

// A pair that Assign moves by its native bytes (the same field class and data size,
// no BLOB) between data fields of two datasets of this engine.
bool TRecordCopy::IsNativePair(const platform::TField* Source, const platform::TField* Dest) const {
    if (FSourceSet == nullptr || FDestSet == nullptr) return false;
    if (Source->DataSet() != FSourceSet || Dest->DataSet() != FDestSet) return false;
    if (Source->FieldKind() != platform::fkData || Dest->FieldKind() != platform::fkData) return false;
    return !Source->IsBlob() && !Dest->IsBlob() && Source->DataSize() == Dest->DataSize() &&
           typeid(*Source) == typeid(*Dest);
}

// A pair of BLOB fields of one field class (no memo conversion) whose source is a
// data field of a dataset of this engine: Assign's read of the source's bytes.
bool TRecordCopy::IsBlobPair(const platform::TField* Source, const platform::TField* Dest) const {
    if (FSourceSet == nullptr || Source->DataSet() != FSourceSet) return false;
    if (Source->FieldKind() != platform::fkData || !Source->IsBlob() || !Dest->IsBlob()) return false;
    return typeid(*Source) == typeid(*Dest) && dynamic_cast<const platform::TBlobField*>(Dest) != nullptr;
}

// A pair that Assign would move by its native bytes (the same field class and data
// size, no BLOB destination), whatever datasets hold the two fields.
bool TRecordCopy::IsSamePair(const platform::TField* Source, const platform::TField* Dest) {
    return !Dest->IsBlob() && Source->DataSize() == Dest->DataSize() && typeid(*Source) == typeid(*Dest);
}

void TRecordCopy::CopyRecords() {
    while (!FSource.Eof()) {
        FDest.Insert();
        for (const TQRDFieldCopyRecord& pair : FPairs) {
            try {
                CopyField(pair);
            } catch (const platform::Exception& e) {
                FLog += Text(MsgFieldCopiedWithNull, {FRecNo, pair.src->FieldName(), e.Message()});
                ClearAfterFailure(*pair.Dest);
            }
        }
        try {
            FDest.Post();
            ++FPosted;
        } catch (const platform::Exception& e) {
            FLog += Text(MsgRecordNotImported, {FRecNo, e.Message()});
            FDest.Cancel();
        }
        ++FRecNo;
        try {
            FSource.Next();
        } catch (const platform::Exception&) {
            FLog += u"\r\n" + Text(MsgCannotRetrieveRecord, {FRecNo, FRecNo - 1});
            return;
        }
        // Without a count (unknown or 0) no progress is computed: 0 and 100 only.
        if (FRecordCount <= 0) continue;
        const double progress = static_cast<double>(FRecNo) * 100 / FRecordCount;
        const int32_t percent = static_cast<int32_t>(std::trunc(progress));
        if (percent > FLastPercent) {
            if (Report(progress)) {
                FLog += u"\r\n" + Text(MsgOperationAborted);
                return;
            }
            FLastPercent = percent;
        }
    }
}

// The log says the field was copied as NULL: a default or a value half set must
// not stay behind.
void TRecordCopy::ClearAfterFailure(platform::TField& Field) {
    try {
        Field.Clear();
    } catch (const platform::Exception&) {
    }
}

// A NULL source value clears the destination field; Assign does that itself.
void TRecordCopy::CopyField(const TQRDFieldCopyRecord& Pair) {
    if (Pair.Kind == TCopyKind::Native) {
        CopyNative(Pair);
    } else if (Pair.Kind == TCopyKind::Blob) {
        CopyBlob(Pair);
    } else if (Pair.Kind == TCopyKind::Same) {
        CopySame(Pair);
    } else if (Pair.Kind == TCopyKind::Assign) {
        Pair.Dest->Assign(Pair.src);
    } else if (Pair.src->IsNull()) {
        Pair.Dest->Clear();
    } else if (Pair.Kind == TCopyKind::Extended) {
        CopyExtended(Pair);
    } else if (Pair.Kind == TCopyKind::LargeInt) {
        Pair.Dest->SetAsLargeInt(Pair.src->AsLargeInt());
    } else {
        Pair.Dest->SetAsString(Pair.src->AsString());
    }
    if (Pair.Autoinc) RecordAutoinc(Pair);
}

// What Assign does for one field class and data size: the source field's read of
// its native bytes (which answers NULL too), then their write, here asked of the
// destination dataset itself. A read-only destination goes through Assign, which
// refuses it.
void TRecordCopy::CopyNative(const TQRDFieldCopyRecord& Pair) {
    if (Pair.Dest->ReadOnly()) {
        Pair.Dest->Assign(Pair.src);
        return;
    }
    uint8_t* buffer = FNativeBuffer.data();
    std::memset(buffer, 0, static_cast<size_t>(Pair.Dest->DataSize()));
    const bool value = Pair.src->GetData(buffer, true);
    FDestSet->SetFieldData(Pair.Dest, value ? buffer : nullptr, true);
}

// What Assign does for two BLOB fields of one class: NULL clears, else the source's
// bytes are written through the destination's SetAsBytes.
void TRecordCopy::CopyBlob(const TQRDFieldCopyRecord& Pair) {
    if (!FSourceSet->ReadBlobValue(*Pair.src, FBlobBytes)) {
        Pair.Dest->Clear();
        return;
    }
    static_cast<platform::TBlobField*>(Pair.Dest)->SetAsBytes(FBlobBytes);
}

// What Assign does for such a pair once its checks have passed: one read of the native
// bytes into a zeroed buffer (which answers NULL too), then their write through the
// destination field. A field's native read and write only hand the value to its
// dataset, so they are asked of the datasets directly; a source field in its
// OnValidate (it reads the value under validation) and a read-only destination (its
// write refuses or passes by the dataset's state) still go through the fields.
void TRecordCopy::CopySame(const TQRDFieldCopyRecord& Pair) {
    uint8_t* buffer = FNativeBuffer.data();
    std::memset(buffer, 0, static_cast<size_t>(Pair.Dest->DataSize()));
    platform::TDataSet* from = Pair.src->DataSet();
    const bool value = from != nullptr && !Pair.src->Validating() ? from->GetFieldData(Pair.src, buffer)
                                                                   : Pair.src->GetData(buffer, true);
    if (!value) {
        Pair.Dest->Clear();
        return;
    }
    platform::TDataSet* into = Pair.Dest->DataSet();
    if (into != nullptr && !Pair.Dest->ReadOnly())
        into->SetFieldData(Pair.Dest, buffer);
    else
        Pair.Dest->SetData(buffer, true);
}

// The value goes over in its 10 stored bytes, not through the layer's double.
void TRecordCopy::CopyExtended(const TQRDFieldCopyRecord& Pair) {
    TQRDVariant value(bftUnknown);
    FSourceSet->GetFieldValue(value, Pair.src->FieldNo() - 1, false, true);
    FDestSet->SetFieldValue(value, Pair.Dest->FieldNo() - 1, false);
}

void TRecordCopy::RecordAutoinc(const TQRDFieldCopyRecord& Pair) {
    const int64_t value = Pair.DestLargeInt ? Pair.Dest->AsLargeInt() : Pair.Dest->AsInteger();
    const size_t f = static_cast<size_t>(Pair.Index);
    if (f >= FLargest.size()) return;
    if (Pair.AdvFldDef->AutoincIncrement >= 0) {
        if (FFirstAutoinc || value > FLargest[f]) FLargest[f] = value;
    } else {
        if (FFirstAutoinc || value < FSmallest[f]) FSmallest[f] = value;
    }
    FFirstAutoinc = false;
}

void TRecordCopy::Close() {
    if (FCarryOverDest != nullptr) {
        TQRDDataSet* dest = FCarryOverDest;
        FCarryOverDest = nullptr;
        try {
            auto* table = dynamic_cast<TQRDTable*>(dest);
            const TQRDAdvFieldDefs* adv = dest->AdvFieldDefs();
            if (!FFirstAutoinc && table != nullptr) {
                for (int32_t f = 0; f < adv->Count() && static_cast<size_t>(f) < FLargest.size(); ++f) {
                    const TQRDAdvFieldDef* def = adv->GetFieldDef(f);
                    if (!IsAutoincFieldType(def->DataType)) continue;
                    table->SetLastAutoincValue(def->AutoincIncrement >= 0 ? FLargest[static_cast<size_t>(f)]
                                                                          : FSmallest[static_cast<size_t>(f)],
                                               f);
                }
            }
        } catch (...) {
            if (dest->Handle() != nullptr) dest->Handle()->SetDirectSetAutoInc(false);
            throw;
        }
        if (dest->Handle() != nullptr) dest->Handle()->SetDirectSetAutoInc(false);
    }
    try {
        if (!FBookmark.empty()) FSource.GotoBookmark(FBookmark);
    } catch (...) {
    }
    FSource.FreeBookmark(FBookmark);
    Report(100);
}

}  // namespace

bool ReportCopyProgress(platform::TDataSet& Side, TQRDTableOperation Operation, double Progress,
                        const TQRDCopyProgress& Callback) {
    if (Callback) return Callback(Progress);
    auto* table = dynamic_cast<TQRDTable*>(&Side);
    if (table == nullptr) return false;
    bool abort = false;
    DoTableProgress(*table, Operation, abort, Progress);
    return abort;
}

void CopyDataSetRecords(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                        TQRDTableOperation Operation, bool MatchByName, const TQRDWideStringList* FieldNames,
                        std::u16string& Log, const TQRDCopyProgress& Progress, int64_t* Posted) {
    TRecordCopy copy(Source, Dest, ProgressOnSource, Operation, Log, Progress);
    try {
        copy.Run(MatchByName, FieldNames);
    } catch (...) {
        if (Posted != nullptr) *Posted = copy.PostedCount();
        throw;
    }
    if (Posted != nullptr) *Posted = copy.PostedCount();
}

}  // namespace qrd
